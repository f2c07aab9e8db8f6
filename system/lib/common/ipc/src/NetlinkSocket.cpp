#include "NetlinkSocket.h"

#include <cerrno>

#include <unistd.h>

namespace ipc {
namespace netlink {

int openBound(const sockaddr_nl& address)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, BUS_PROTOCOL);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool setReceiveQueue(int fd, int bytes)
{
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) == 0)
        return true;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
}

bool sendFrame(int fd, const msghdr& message)
{
    for (;;) {
        if (::sendmsg(fd, &message, 0) >= 0)
            return true;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            ::usleep(200);  // the receiver's queue is full; it drains in its own time
        else if (errno != EINTR)
            return false;
    }
}

}  // namespace netlink
}  // namespace ipc
