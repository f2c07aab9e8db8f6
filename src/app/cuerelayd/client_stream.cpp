// A TCP client's commands cut out of its byte stream, and its answers kept until its
// connection takes them.
#include "client_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

bool wouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

int qrnsignal_outbox::flush(int socket)
{
    while (!kept.empty()) {
        ssize_t sent = send(socket, kept.data(), kept.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && wouldWait(errno))
            return 0;
        if (sent <= 0) {
            kept.clear();
            return -1;
        }
        kept.erase(0, static_cast<size_t>(sent));
    }
    return 0;
}

int qrnsignal_outbox_send(qrnsignal_outbox *outbox, int socket, const char *line, size_t length)
{
    if (!outbox->kept.empty()) {
        // Behind the kept lines, so that the client reads the lines in order and each one whole.
        if (outbox->kept.size() + length > QRNSIGNAL_BACKLOG)
            return -1;
        outbox->kept.append(line, length);
        return outbox->flush(socket);
    }
    if (length > QRNSIGNAL_BACKLOG)
        return -1;
    ssize_t sent = send(socket, line, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        if (!wouldWait(errno))
            return -1;
        sent = 0;
    }
    outbox->kept.assign(line + sent, length - static_cast<size_t>(sent));
    return 0;
}

namespace qrnsignal {

void CommandStream::append(const char *data, size_t length)
{
    bytes_.erase(0, start_);
    start_ = 0;
    bytes_.append(data, length);
}

void CommandStream::clear()
{
    bytes_.clear();
    start_ = 0;
    total_ = 0;
}

size_t CommandStream::earlyEnd()
{
    const char *d = bytes_.data() + start_;
    size_t limit = std::min(bytes_.size() - start_, total_);
    if (checksumEnd_ < 0) {
        // Only a line end right after a checksum field ("??" or "0x" and two characters) can
        // end the command: the grammar is read when such a one has come.
        bool candidate = false;
        for (size_t i = std::max<size_t>(scanned_, 6); i < limit && !candidate; ++i) {
            if (d[i - 1] == '\r' && d[i] == '\n')
                candidate = (d[i - 3] == '?' && d[i - 2] == '?') || (d[i - 5] == '0' && d[i - 4] == 'x');
        }
        scanned_ = std::max(scanned_, limit);
        if (!candidate)
            return 0;
        std::string text(d, limit);  // the command's bytes so far, ended by a zero byte
        checksumEnd_ = qrnsignal_checksum_end(text.c_str());
        if (checksumEnd_ < 0)
            return 0;
    }
    size_t end = static_cast<size_t>(checksumEnd_);
    if (end + 2 <= limit && d[end] == '\r' && d[end + 1] == '\n')
        return end + 2;
    return 0;
}

bool CommandStream::next(std::string *command)
{
    for (;;) {
        const char *d = bytes_.data() + start_;
        size_t have = bytes_.size() - start_;
        if (total_ == 0) {
            size_t look = std::min(have, static_cast<size_t>(QRNSIGNAL_HEAD));
            const char *comma = static_cast<const char *>(memchr(d, ',', look));
            long total = comma ? qrnsignal_total_length(d, look) : -1;
            // A size of zero or less leaves no command after the comma.
            if (comma == nullptr || total <= comma - d || total > QRNSIGNAL_TEXT - 1) {
                if (have < QRNSIGNAL_HEAD)
                    return false;  // a head still on its way, dropped once whole
                start_ += QRNSIGNAL_HEAD;
                continue;
            }
            total_ = static_cast<size_t>(total);
            checksumEnd_ = -1;
            scanned_ = 0;
        }
        size_t end = earlyEnd();
        if (end == 0 && have >= total_)
            end = total_;
        if (end == 0)
            return false;
        command->assign(d, end);
        start_ += end;
        total_ = 0;
        return true;
    }
}

}  // namespace qrnsignal
