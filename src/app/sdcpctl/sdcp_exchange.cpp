// One SDCP exchange over a connected socket, with bounded waits.
#include "sdcp.h"

#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

enum { DRAIN_CHUNK = 128 };

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly count bytes into dest, waiting at most SDCP_READ_WAIT_MS before each read.
// Returns the last read's result on failure (-1 with ETIMEDOUT when the wait ran out, 0
// when the peer closed), else count.
ssize_t read_fully(int fd, uint8_t *dest, size_t count)
{
    size_t got = 0;
    while (got < count) {
        int ready = selectin(fd, SDCP_READ_WAIT_MS);
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (ready < 0)
            return -1;
        errno = 0;
        ssize_t n = recv(fd, dest + got, count - got, 0);
        if (n <= 0)
            return n;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void append_read_error(int fd, ssize_t result)
{
    int error = errno;
    error_append("GetResponse: Read error fd: %d (%d %d) %s, time: %d", fd, static_cast<int>(result),
                 error, strerror(error), static_cast<int>(time(nullptr)));
}

}  // namespace

int selectin(int fd, int ms)
{
    if (fd < 0 || fd >= FD_SETSIZE) {
        printf("%s(), invalid fd\n", "selectin");
        return -1;
    }
    long long noted = now_ms();
    int remaining = ms;
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval tv;
        tv.tv_sec = remaining > 0 ? remaining / 1000 : 0;
        tv.tv_usec = remaining > 0 ? (remaining % 1000) * 1000 : 0;
        int result = select(fd + 1, &readable, nullptr, nullptr, &tv);
        if (result > 0)
            return result;
        if (result < 0) {
            int error = errno;
            printf("selin2 errno: %d\r\n", error);
            if (error != EINTR) {
                errno = error;
                perror("select");
                return result;
            }
        }
        long long now = now_ms();
        long long elapsed = now - noted;
        if (elapsed >= 1) {
            remaining -= static_cast<int>(elapsed);
            noted = now;
        }
        if (remaining <= 0)
            return 0;
    }
}

int sdcp_exchange(int fd, SdcpPacket *packet)
{
    // Late replies to earlier requests, and a peer that has gone, show up here. Only what
    // is waiting now is dropped: a peer that never stops sending cannot hold the request back.
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0)
        waiting = 0;
    uint8_t drain[DRAIN_CHUNK];
    for (int dropped = 0; selectin(fd, 0) > 0;) {
        ssize_t n = recv(fd, drain, sizeof(drain), 0);
        if (n <= 0) {
            error_append("Could not flush data (Connection refused)");
            return -1;
        }
        dropped += static_cast<int>(n);
        if (dropped >= waiting)
            break;
    }

    uint8_t *bytes = reinterpret_cast<uint8_t *>(packet);
    size_t total = SDCP_HEADER_SIZE + packet->length;
    ssize_t sent = send(fd, bytes, total, MSG_NOSIGNAL);
    if (sent < 0 || static_cast<size_t>(sent) < total) {
        error_append("Could not send message to projector");
        return -1;
    }

    ssize_t result = read_fully(fd, bytes, SDCP_HEADER_SIZE);
    if (result != SDCP_HEADER_SIZE) {
        append_read_error(fd, result);
        return -1;
    }
    result = read_fully(fd, packet->data, packet->length);
    if (result != packet->length) {
        append_read_error(fd, result);
        error_append("Could not read response message from projector");
        return -1;
    }

    if (packet->command == SDCP_OK)
        return 0;
    if (packet->length != 2)
        error_append("Message invalid length (should be 2)");
    else
        error_append("%s", sdcp_error_string(packet->data[0], packet->data[1]));
    error_append("message length: %d", packet->length);
    return -1;
}
