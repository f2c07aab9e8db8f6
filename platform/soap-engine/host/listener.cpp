/*
 * Opens the listening sockets of the common port and probes whether the port is free. The probe
 * must run before the first Listener is made, since a socket of this same process would make it
 * fail too. Each failure closes the socket and is thrown with the system's reason.
 */
#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace soapengine::host {

Listener::Listener(unsigned port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without this option the second worker's bind on the same port would fail, so a failure here
    // ends the construction.
    if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
        // The reason is taken before close(), which may change errno.
        std::string reason = std::string("SO_REUSEPORT: ") + std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error(reason);
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, kBacklog) != 0) {
        std::string reason = std::string("bind port ") + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error(reason);
    }
}

Listener::~Listener() { ::close(fd_); }

void Listener::ensurePortFree(unsigned port) {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The probe leaves SO_REUSEPORT unset, so this bind fails even where the listening socket of
    // another host has set it.
    int result = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    ::close(probe);
    if (result != 0) throw std::runtime_error("bind port " + std::to_string(port) + ": " + std::strerror(error));
}

}  // namespace soapengine::host
