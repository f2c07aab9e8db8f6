// Test helpers: a raw bus member, child processes with their output in a file, and
// parameter files written from record layouts. Used inside the sandbox only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/crc.hpp>

#include "test_process.h"

#ifndef QUORIN_TIME_FACTOR
#define QUORIN_TIME_FACTOR 1
#endif

namespace sktest {

using Clock = std::chrono::steady_clock;

// An upper bound on a wait (a daemon's start): longer in a sanitizer build, whose programs
// run several times slower. Never for a wait that must pass before something is expected.
constexpr int scaledMs(int ms)
{
    return ms * QUORIN_TIME_FACTOR;
}

struct Frame {
    uint32_t type;
    uint32_t version;
    std::vector<unsigned char> payload;

    template <typename T>
    T as() const
    {
        T value;
        std::memset(static_cast<void*>(&value), 0, sizeof(T));
        std::memcpy(static_cast<void*>(&value), payload.data(), std::min(payload.size(), sizeof(T)));
        return value;
    }
    template <typename T>
    bool is() const
    {
        return type == T::type() && version == T::getVersion();
    }
};

// A bus member on its own raw netlink socket (protocol 16, all groups), with a receive
// queue large enough for a whole re-broadcast of the store.
class BusProbe {
public:
    BusProbe()
    {
        fd = socket(AF_NETLINK, SOCK_RAW, 16);
        if (fd < 0)
            throw std::runtime_error("netlink socket");
        int size = 64 * 1024 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
        sockaddr_nl addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = 0xFFFFFFFFu;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            throw std::runtime_error("netlink bind");
    }
    ~BusProbe() { close(fd); }

    void sendRaw(uint32_t type, uint32_t version, const void* data, uint32_t length)
    {
        std::vector<unsigned char> frame((length + 31) & ~3u, 0);
        const uint32_t nlLength = static_cast<uint32_t>(frame.size());
        const uint32_t pid = static_cast<uint32_t>(getpid());
        std::memcpy(&frame[0], &nlLength, 4);
        std::memcpy(&frame[12], &pid, 4);
        std::memcpy(&frame[16], &type, 4);
        std::memcpy(&frame[20], &version, 4);
        std::memcpy(&frame[24], &length, 4);
        std::memcpy(&frame[28], data, length);
        sockaddr_nl dest;
        std::memset(&dest, 0, sizeof(dest));
        dest.nl_family = AF_NETLINK;
        dest.nl_groups = 0xFFFFFFFFu;
        if (sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)) < 0)
            throw std::runtime_error("netlink send");
    }

    template <typename T>
    void send(const T& record)
    {
        sendRaw(T::type(), T::getVersion(), &record, sizeof(T));
    }

    // The next frame within timeoutMs, or false.
    bool receive(Frame& frame, int timeoutMs)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        buffer.resize(40000);  // one buffer for every frame: a re-broadcast is 1,372 of them
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 28)
            return false;
        uint32_t length;
        std::memcpy(&frame.type, &buffer[16], 4);
        std::memcpy(&frame.version, &buffer[20], 4);
        std::memcpy(&length, &buffer[24], 4);
        if (length > static_cast<size_t>(n) - 28)
            length = static_cast<uint32_t>(n - 28);
        frame.payload.assign(buffer.begin() + 28, buffer.begin() + 28 + length);
        return true;
    }

    // Every frame until stop returns true or timeoutMs pass; returns whether stop said so.
    bool collect(std::vector<Frame>& frames, int timeoutMs, const std::function<bool(const Frame&)>& stop)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            Frame frame;
            if (!receive(frame, left > 0 ? left : 0))
                continue;
            frames.push_back(frame);
            if (stop(frame))
                return true;
        }
        return false;
    }

    // Waits for the first frame of T that pred accepts.
    template <typename T>
    bool waitFor(T& value, int timeoutMs, const std::function<bool(const T&)>& pred = [](const T&) { return true; })
    {
        std::vector<Frame> frames;
        return collect(frames, timeoutMs, [&](const Frame& f) {
            if (!f.is<T>())
                return false;
            value = f.as<T>();
            return pred(value);
        });
    }

    void drain()
    {
        Frame frame;
        while (receive(frame, 50)) {
        }
    }

private:
    int fd;
    std::vector<unsigned char> buffer;
};

using testsupport::readFile;
using testsupport::writeFile;

inline bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A program run with an argument vector, its standard output and error in one file
// (emptied before it starts: waitForOutput never sees an earlier run's lines).
class ChildProcess : public testsupport::ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile)
        : testsupport::ChildProcess(argv, testsupport::combinedOutputTo(logFile))
    {
    }

    std::string output() const { return out(); }
    pid_t processId() const { return pid(); }
    // Waits until the output holds text; whether it did within timeoutMs.
    bool waitForOutput(const std::string& text, int timeoutMs) const { return waitForOut(text, timeoutMs); }
    // Number of times text occurs in the output.
    size_t count(const std::string& text) const { return testsupport::countOf(out(), text); }
};

inline uint32_t crc32(const std::string& bytes)
{
    boost::crc_32_type crc;
    crc.process_bytes(bytes.data(), bytes.size());
    return crc.checksum();
}

inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The bytes of a parameter file: type id, version, record and, unless left out, the CRC.
inline std::string parameterFile(uint32_t type, uint32_t version, const void* record, size_t size, bool withCrc = true)
{
    std::string bytes = le32(type) + le32(version) + std::string(static_cast<const char*>(record), size);
    if (withCrc)
        bytes += le32(crc32(bytes));
    return bytes;
}

template <typename T>
std::string parameterFile(const T& record, bool withCrc = true)
{
    return parameterFile(T::type(), T::getVersion(), &record, sizeof(T), withCrc);
}

template <typename T>
T zeroed()
{
    T value;
    std::memset(static_cast<void*>(&value), 0, sizeof(T));
    return value;
}

inline void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace sktest
