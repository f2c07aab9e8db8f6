// The listening socket that the master binds and every worker accepts on.
#pragma once

#include <string>

namespace soapengine::host {

class Listener {
public:
    // Binds 0.0.0.0:port (non-blocking, backlog kBacklog); throws std::runtime_error naming
    // the failed call when it cannot.
    explicit Listener(unsigned port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int fd() const { return fd_; }

    static constexpr int kBacklog = 256;

private:
    int fd_;
};

}  // namespace soapengine::host
