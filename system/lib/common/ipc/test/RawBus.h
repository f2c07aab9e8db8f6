#pragma once
// Test-side access to the bus without the library: a raw netlink socket of the bus protocol
// bound to all groups, crafted datagrams, and running an event loop until something happened.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/netlink.h>

#include <boost/asio/io_service.hpp>

namespace ipc {
namespace test {

class RawBusSocket {
public:
    // port 0: the kernel assigns one.
    explicit RawBusSocket(uint32_t port = 0)
    {
        fd = ::socket(AF_NETLINK, SOCK_RAW, 16);
        if (fd < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_nl address;
        std::memset(&address, 0, sizeof(address));
        address.nl_family = AF_NETLINK;
        address.nl_pid = port;
        address.nl_groups = 0xFFFFFFFFu;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
        int queue = 16 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof(queue));
    }
    ~RawBusSocket() { ::close(fd); }
    RawBusSocket(const RawBusSocket&) = delete;
    RawBusSocket& operator=(const RawBusSocket&) = delete;

    // The next datagram, or false when none arrives within timeoutMs.
    bool receive(std::vector<unsigned char>& datagram, int timeoutMs = 3000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        datagram.resize(65536);
        const ssize_t n = ::recv(fd, datagram.data(), datagram.size(), 0);
        if (n < 0)
            return false;
        datagram.resize(static_cast<std::size_t>(n));
        return true;
    }

    // Sends bytes as one datagram to the kernel with all groups, as bus members do.
    void send(const std::vector<unsigned char>& datagram)
    {
        sockaddr_nl to;
        std::memset(&to, 0, sizeof(to));
        to.nl_family = AF_NETLINK;
        to.nl_groups = 0xFFFFFFFFu;
        if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0)
            throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
    }

    int fd;
};

inline void put32(std::vector<unsigned char>& bytes, std::size_t at, uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

inline uint32_t get32(const std::vector<unsigned char>& bytes, std::size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

inline uint16_t get16(const std::vector<unsigned char>& bytes, std::size_t at)
{
    uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

// A bus frame as a member would send it, with a chosen netlink type and sender.
inline std::vector<unsigned char> busFrame(uint32_t type, uint32_t version, const std::vector<unsigned char>& payload,
                                           uint32_t sender = 1, uint16_t netlinkType = 0)
{
    const uint32_t length = (static_cast<uint32_t>(payload.size()) + 31u) & ~3u;
    std::vector<unsigned char> frame(length, 0);
    put32(frame, 0, length);
    std::memcpy(frame.data() + 4, &netlinkType, 2);
    put32(frame, 12, sender);
    put32(frame, 16, type);
    put32(frame, 20, version);
    put32(frame, 24, static_cast<uint32_t>(payload.size()));
    if (!payload.empty())
        std::memcpy(frame.data() + 28, payload.data(), payload.size());
    return frame;
}

// Runs the loop in short slices until done() holds or limit has passed; whether it holds.
inline bool runUntil(boost::asio::io_service& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace test
}  // namespace ipc
