// A listening socket that the master binds for a worker. Every worker has its own socket on
// the common port (SO_REUSEPORT), so that the kernel spreads new connections evenly over the
// workers; with one shared socket the last worker to wait takes nearly every connection.
#pragma once

#include <string>

namespace soapengine::host {

class Listener {
public:
    // Binds 0.0.0.0:port (non-blocking, SO_REUSEPORT, backlog kBacklog); throws
    // std::runtime_error naming the failed call when it cannot.
    explicit Listener(unsigned port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int fd() const { return fd_; }

    // Throws std::runtime_error when any socket holds the port already (also one of another
    // host, which SO_REUSEPORT alone would let share it).
    static void ensurePortFree(unsigned port);

    static constexpr int kBacklog = 256;

private:
    int fd_;
};

}  // namespace soapengine::host
