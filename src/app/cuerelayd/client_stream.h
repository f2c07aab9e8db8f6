// The two byte streams of one TCP client: the commands it sends, cut into whole commands the
// same way however TCP cut its bytes, and the answers its connection has not taken yet.
#ifndef CUERELAYD_CLIENT_STREAM_H
#define CUERELAYD_CLIENT_STREAM_H

#include <stddef.h>

#include <deque>
#include <string>

#include "cuerelayd.h"

// Answer bytes kept for a client: whole lines, the first of which may have gone out in part.
struct qrnsignal_outbox {
    std::string kept;
    std::deque<size_t> lines;  // the length of each kept line (of the first, what is left of it)

    // Sends what is kept, as much as the connection takes now; 0, or -1 (and nothing kept
    // any more) when the connection failed.
    int flush(int socket);
    // Keeps the unsent rest of a line, behind what is kept.
    void keep(const char *line, size_t length, size_t sent);
    void clear();
    bool empty() const { return kept.empty(); }
    // The client has part of a line: closing now must not look like a normal end.
    bool midLine() const { return !lines.empty() && lines.front() < firstLength; }

private:
    // Takes sent bytes off the front of what is kept.
    void taken(size_t sent);

    size_t firstLength = 0;  // the whole length of the first kept line
};

// Closes a client's connection; with a reset when it holds part of a line, so that the peer
// does not read the fragment as the last bytes of a connection that ended normally.
void qrnsignal_outbox_close(qrnsignal_outbox *outbox, int socket);
// Marks a connection that holds part of a line for a reset when the process ends and the
// system closes it.
void qrnsignal_outbox_reset_at_exit(const qrnsignal_outbox *outbox, int socket);

namespace qrnsignal {

// A client's commands out of its byte stream. A command begins with its head, its first 16
// bytes: the size field before their first comma gives its total length. A head without a
// usable size field, or with a total above 16,383, is dropped (its 16 bytes) and the next 16
// bytes are the next head. A command is whole at its total length, or earlier at a line end
// that directly follows its checksum field: a command with "??" for checksum is two bytes
// shorter than its size field says. The bytes after a command are the start of the next one.
class CommandStream {
public:
    void append(const char *data, size_t length);
    // Moves the next whole command into command; false while it is still on its way.
    bool next(std::string *command);
    // Forgets every byte held.
    void clear();

private:
    // The length of the command at the front when it is whole before its total length, else 0.
    size_t earlyEnd();

    std::string bytes_;
    size_t start_ = 0;        // bytes_ before it are taken
    size_t total_ = 0;        // total length of the command at the front; 0 until its head is read
    long checksumEnd_ = -1;   // where its checksum field ends, once its bytes have shown it
    size_t scanned_ = 0;      // bytes of it looked at for a line end
};

}  // namespace qrnsignal

#endif
