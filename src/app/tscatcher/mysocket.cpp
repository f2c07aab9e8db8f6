// Socket calls of the stream receiver.
#include "mysocket.h"

#include <cerrno>
#include <ctime>

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace tscatcher {

// Wraps the receiver's UDP socket calls and adds a receive with a time limit. The receive first
// waits in poll against a monotonic deadline, which changes of the wall clock do not move, and
// calls recvfrom only once poll reports the socket ready.
int64_t monotonic_ms()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int mysocket_open_udp()
{
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int mysocket_set_reuseaddr(int socket, int on)
{
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int mysocket_bind_any(int socket, uint16_t port)
{
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(socket, reinterpret_cast<const struct sockaddr *>(&address), sizeof address);
}

int mysocket_close(int socket)
{
    return close(socket);
}

int mysocket_wait_read_timer(int socket, int timeout_ms)
{
    // Fixed once, so that repeated signals cannot stretch the wait: with 3000 ms given and a
    // signal after 1200 ms, poll is called again with 1800.
    const int64_t deadline = monotonic_ms() + timeout_ms;
    int left = timeout_ms;
    for (;;) {
        struct pollfd entry = {socket, POLLIN, 0};
        int ready = poll(&entry, 1, left);
        if (ready >= 0 || errno != EINTR)
            return ready;
        int64_t remaining = deadline - monotonic_ms();
        if (remaining <= 0)
            return 0;
        left = int(remaining);
    }
}

ssize_t mysocket_recvfrom_timer(int socket, void *buffer, size_t size, int flags, struct sockaddr *from,
                                socklen_t *from_length, int timeout_ms, int *wait_result)
{
    int ready = mysocket_wait_read_timer(socket, timeout_ms);
    // Stored before the early return, because a time-out (0) and a failed wait (negative) give the
    // same return value and only this tells them apart.
    if (wait_result)
        *wait_result = ready;
    if (ready <= 0)
        return MYSOCKET_NOT_READABLE;
    ssize_t length;
    do
        length = recvfrom(socket, buffer, size, flags, from, from_length);
    while (length < 0 && errno == EINTR);
    return length;
}

}  // namespace tscatcher
