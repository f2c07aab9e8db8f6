// The GPIO service's datagrams.
#include "sgpio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A datagram is this 8-byte tag, the type in 4 bytes at offset 8, and the body from offset 12.
// sgpio_send and sgpio_receive must keep to the same layout.
constexpr char kTag[8] = {'S', 'G', 'P', 'I', 'O', 0, 0, 0};
constexpr size_t kTypeOffset = 8;
constexpr size_t kBodyOffset = 12;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The monotonic clock keeps a change of the system time from stretching or cutting a wait in
// sgpio_receive.
long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

struct sgpio_reply {
    int socket;
};

// Null for a type other than 1 or 2 and when memory runs out. The body starts zeroed; the caller
// releases the record with sgpio_free_record.
sgpio_record *sgpio_new_record(uint32_t type)
{
    if (type != 1 && type != 2)
        return nullptr;
    auto *r = static_cast<sgpio_record *>(calloc(1, sizeof(sgpio_record)));
    if (r)
        r->type = type;
    return r;
}

uint32_t sgpio_record_type(const sgpio_record *record) { return record ? record->type : 0; }

void sgpio_free_record(sgpio_record *record) { free(record); }

// Opens a socket for each datagram and keeps no state. The record stays the caller's. 0 means the
// system took the whole datagram, not that the service received it.
int sgpio_send(const sgpio_record *record)
{
    if (record == nullptr || (record->type != 1 && record->type != 2))
        return -1;
    uint8_t datagram[SGPIO_DATAGRAM] = {};
    memcpy(datagram, kTag, sizeof(kTag));
    uint32_t type = record->type;
    // Byte by byte, so the layout does not depend on the host's byte order: type 2 becomes 2, 0,
    // 0, 0.
    for (int i = 0; i < 4; ++i)
        datagram[kTypeOffset + i] = static_cast<uint8_t>(type >> (8 * i));  // little-endian
    if (type == 1) {
        memcpy(datagram + kBodyOffset, record->u.payload, sizeof(record->u.payload));
    } else {
        memcpy(datagram + kBodyOffset, record->u.text, SGPIO_TEXT - 1);
        datagram[kBodyOffset + SGPIO_TEXT - 1] = 0;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in to = loopback(SGPIO_PORT);
    ssize_t n = sendto(s, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    shutdown(s, SHUT_RDWR);
    close(s);
    return n == static_cast<ssize_t>(sizeof(datagram)) ? 0 : -1;
}

// Bound to the loopback address, so only senders on this host reach it. The caller ends it with
// sgpio_close.
sgpio_reply *sgpio_open_reply(void)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return nullptr;
    int on = 1;
    sockaddr_in at = loopback(SGPIO_REPLY_PORT);
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(s, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0) {
        close(s);
        return nullptr;
    }
    auto *r = static_cast<sgpio_reply *>(calloc(1, sizeof(sgpio_reply)));
    if (r == nullptr) {
        close(s);
        return nullptr;
    }
    r->socket = s;
    return r;
}

// Waits up to ms milliseconds for one datagram. A datagram of the wrong size or tag is used up and
// ends the call with -1. With 0, *out can still be null, for an unknown type or lack of memory;
// otherwise the caller frees the record.
int sgpio_receive(sgpio_reply *reply, sgpio_record **out, int ms)
{
    *out = nullptr;
    if (reply == nullptr)
        return -1;
    long long deadline = nowMs() + ms;
    for (;;) {
        // Recomputed after each interruption: with ms 100 and a signal after 30, the next poll
        // waits 70. A negative timeout would make poll wait without limit, hence the floor of 0.
        long long left = deadline - nowMs();
        if (left < 0)
            left = 0;
        pollfd p{reply->socket, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        break;
    }
    // One byte more than a datagram, so that a longer one shows as a wrong size instead of being
    // cut to the right one.
    uint8_t datagram[SGPIO_DATAGRAM + 1];
    ssize_t n = recv(reply->socket, datagram, sizeof(datagram), 0);
    if (n != SGPIO_DATAGRAM || memcmp(datagram, kTag, sizeof(kTag)) != 0)
        return -1;
    uint32_t type = datagram[8] | (datagram[9] << 8) | (datagram[10] << 16) | (uint32_t(datagram[11]) << 24);
    sgpio_record *r = sgpio_new_record(type);
    if (r != nullptr) {
        if (type == 1) {
            memcpy(r->u.payload, datagram + kBodyOffset, sizeof(r->u.payload));
        } else {
            memcpy(r->u.text, datagram + kBodyOffset, SGPIO_TEXT);
            // The sender's text may lack a zero byte, so the last one is set here.
            r->u.text[SGPIO_TEXT - 1] = '\0';
        }
    }
    *out = r;
    return 0;
}

// Takes null, and frees the reply along with its socket; the pointer must not be used afterwards.
void sgpio_close(sgpio_reply *reply)
{
    if (reply == nullptr)
        return;
    shutdown(reply->socket, SHUT_RDWR);
    close(reply->socket);
    free(reply);
}
