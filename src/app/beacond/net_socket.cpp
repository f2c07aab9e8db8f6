/*
 * Wraps the socket calls with two ways of treating failure. Setup calls pass a negative result to
 * fail, which ends the process, so their callers can use the result unchecked. Transfers go
 * through repeat and hand errors other than an interruption back with errno set. net_accept
 * combines both, while net_shutdown returns the plain result.
 */
#include "net_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// errno is saved first because perror may change it before exit uses it.
[[noreturn]] void fail(const char *call)
{
    int error = errno;
    perror(call);
    exit(error);
}

// Makes the same call again after each EINTR; the lambdas capture by reference, so the arguments
// are those of the first attempt.
template <typename Call>
ssize_t repeat(Call call)
{
    ssize_t rc;
    do
        rc = call();
    while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

int net_socket(int domain, int type, int protocol)
{
    int fd = socket(domain, type, protocol);
    if (fd < 0)
        fail("socket");
    return fd;
}

int net_bind(int fd, const struct sockaddr *address, socklen_t length)
{
    int rc = bind(fd, address, length);
    if (rc < 0)
        fail("bind");
    return rc;
}

int net_listen(int fd, int backlog)
{
    int rc = listen(fd, backlog);
    if (rc < 0)
        fail("listen");
    return rc;
}

int net_accept(int fd, struct sockaddr *address, socklen_t *length)
{
    int rc = int(repeat([&] { return ssize_t(accept(fd, address, length)); }));
    if (rc < 0)
        fail("accept");
    return rc;
}

int net_setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    int rc = setsockopt(fd, level, name, value, length);
    if (rc < 0)
        fail("setsockopt");
    return rc;
}

ssize_t net_recv(int fd, void *buffer, size_t size)
{
    return repeat([&] { return recv(fd, buffer, size, 0); });
}

// Reads until size bytes have arrived or the peer closes. For size 10, a first read of 4 makes the
// next one ask for 6 at offset 4; a close at that point returns 4. An error returns -1 even after
// a partial read.
ssize_t net_recv_all(int fd, void *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = repeat([&] { return recv(fd, static_cast<char *>(buffer) + done, size - done, 0); });
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

ssize_t net_send(int fd, const void *buffer, size_t size)
{
    return repeat([&] { return send(fd, buffer, size, 0); });
}

ssize_t net_sendto(int fd, const void *buffer, size_t size, int flags, const struct sockaddr *to,
                   socklen_t length)
{
    return repeat([&] { return sendto(fd, buffer, size, flags, to, length); });
}

ssize_t net_recvfrom(int fd, void *buffer, size_t size, int flags, struct sockaddr *from, socklen_t *length)
{
    return repeat([&] { return recvfrom(fd, buffer, size, flags, from, length); });
}

int net_shutdown(int fd, int how)
{
    return shutdown(fd, how);
}
