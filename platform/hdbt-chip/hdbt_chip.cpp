#include "hdbt_chip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int HdbtChip::send(const uint8_t *buf, int len)
{
    if (len == 2 && (buf[0] == 0xF5 || buf[0] == 0xF2 || buf[0] == 0xF9)) {
        char name[8];
        snprintf(name, sizeof(name), "%02X:%02X", buf[0], buf[1]);
        ++queries_;
        if (settings_.failQuery == name)
            return -EIO;
        const Settings &s = settings_;
        reply_.assign(1, s.replyByte);
        if (buf[0] == 0xF5 && buf[1] == 0x01) {
            reply_.insert(reply_.end(), {uint8_t(s.id >> 24), uint8_t(s.id >> 16), uint8_t(s.id >> 8), uint8_t(s.id)});
        } else if (buf[0] == 0xF5 && buf[1] == 0x02) {
            reply_.insert(reply_.end(), {uint8_t(s.year >> 8), uint8_t(s.year), uint8_t(s.month), uint8_t(s.day)});
        } else if (buf[0] == 0xF2 && buf[1] == 0x01) {
            reply_.push_back(s.fallback);
        } else if (buf[0] == 0xF9 && buf[1] == 0x02) {
            reply_.push_back(s.remoteWrite);
        }
        pending_ = true;
        return len;
    }
    rawWrites_.emplace_back(buf, buf + len);
    return len;
}

int HdbtChip::recv(uint8_t *buf, int len)
{
    if (len < 0)
        return -EINVAL;
    if (pending_) {
        pending_ = false;
        for (int i = 0; i < len; ++i)
            buf[i] = i < static_cast<int>(reply_.size()) ? reply_[i] : 0;
        return len;
    }
    int n = len < static_cast<int>(settings_.raw.size()) ? len : static_cast<int>(settings_.raw.size());
    if (n > 0)
        memcpy(buf, settings_.raw.data(), static_cast<size_t>(n));
    return n;
}
