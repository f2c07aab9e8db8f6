// A TCP client's commands cut out of its byte stream, and its answers kept until its
// connection takes them.
#include "client_stream.h"

#include <sys/socket.h>
#include <unistd.h>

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
            clear();
            return -1;
        }
        taken(static_cast<size_t>(sent));
    }
    return 0;
}

void qrnsignal_outbox::taken(size_t sent)
{
    kept.erase(0, sent);
    while (sent > 0 && !lines.empty()) {
        size_t part = std::min(sent, lines.front());
        lines.front() -= part;
        sent -= part;
        if (lines.front() == 0) {
            lines.pop_front();
            firstLength = lines.empty() ? 0 : lines.front();
        }
    }
}

void qrnsignal_outbox::keep(const char *line, size_t length, size_t sent)
{
    if (sent >= length)
        return;
    if (lines.empty())
        firstLength = length;
    kept.append(line + sent, length - sent);
    lines.push_back(length - sent);
}

void qrnsignal_outbox::clear()
{
    kept.clear();
    lines.clear();
    firstLength = 0;
}

void qrnsignal_outbox_reset_at_exit(const qrnsignal_outbox *outbox, int socket)
{
    if (outbox->midLine()) {
        linger reset{1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
}

void qrnsignal_outbox_close(qrnsignal_outbox *outbox, int socket)
{
    qrnsignal_outbox_reset_at_exit(outbox, socket);
    close(socket);
    outbox->clear();
}

int qrnsignal_outbox_send(qrnsignal_outbox *outbox, int socket, const char *line, size_t length)
{
    if (!outbox->kept.empty()) {
        // Behind the kept lines, so that the client reads the lines in order and each one whole.
        if (outbox->kept.size() + length > QRNSIGNAL_BACKLOG)
            return -1;
        outbox->keep(line, length, 0);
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
    outbox->keep(line, length, static_cast<size_t>(sent));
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
