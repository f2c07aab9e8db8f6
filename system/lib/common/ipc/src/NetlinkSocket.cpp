/*
 * Wraps the netlink system calls used by the connection. Interrupted sends and receives are
 * retried here, and other failures reach the caller through errno or an error code.
 */
#include "NetlinkSocket.h"

#include <cerrno>

#include <unistd.h>

namespace ipc {
namespace netlink {

int openBound(const sockaddr_nl& address)
{
    // Close-on-exec keeps the bus socket from leaking into programs the process starts.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, BUS_PROTOCOL);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // close may overwrite errno, and the caller needs the reason bind failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool setReceiveQueue(int fd, int bytes)
{
    // The forced request may exceed the system limit but needs a privilege; the ordinary one is
    // the fallback.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) == 0)
        return true;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
}

bool sendFrame(int fd, const msghdr& message)
{
    ssize_t sent;
    do {
        sent = ::sendmsg(fd, &message, 0);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0;
}

boost::system::error_code receiveFrame(int fd, unsigned char* buffer, std::size_t size,
                                       std::size_t& received)
{
    received = 0;
    ssize_t n;
    do {
        // Non-blocking for this call only, whatever the descriptor's own mode. A datagram longer
        // than size is cut to size.
        n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return boost::system::error_code(errno, boost::system::system_category());
    received = static_cast<std::size_t>(n);
    return boost::system::error_code();
}

}  // namespace netlink
}  // namespace ipc
