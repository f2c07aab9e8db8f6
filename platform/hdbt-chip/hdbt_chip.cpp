/*
 * Turns the C++ settings into the C model's struct and starts the model, then hooks its raw writes
 * so that they collect in rawWrites_.
 */
#include "hdbt_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

HdbtChip::HdbtChip(const Settings &settings)
{
    hdbt_chip_settings s;
    hdbt_chip_default_settings(&s);
    s.id = settings.id;
    s.year = settings.year;
    s.month = settings.month;
    s.day = settings.day;
    s.reply_byte = settings.replyByte;
    s.fallback = settings.fallback;
    s.remote_write = settings.remoteWrite;
    unsigned a = 0, b = 0;
    // "F5:01" sets the query 0xF501; text that does not parse leaves the default, no failure.
    if (!settings.failQuery.empty() && sscanf(settings.failQuery.c_str(), "%2x:%2x", &a, &b) == 2)
        s.fail_query = HDBT_CHIP_QUERY(a, b);
    s.raw_len = static_cast<int>(std::min<size_t>(settings.raw.size(), HDBT_CHIP_RAW_MAX));
    if (s.raw_len > 0)
        memcpy(s.raw, settings.raw.data(), static_cast<size_t>(s.raw_len));
    hdbt_chip_init(&model_, &s);
    // Set after hdbt_chip_init, which zeroes the model and would erase both hooks.
    model_.ctx = this;
    model_.raw_write = [](void *ctx, const uint8_t *buf, int len) {
        static_cast<HdbtChip *>(ctx)->rawWrites_.emplace_back(buf, buf + len);
    };
}
