// A handle opened on device-sim over TCP, UDP or a pty, for the transport tests.
#ifndef QUORIN_PINCMD_TEST_PEER_H
#define QUORIN_PINCMD_TEST_PEER_H

#include "device_sim.h"
#include "v1handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pintest {

const char kSerialLink[] = "/tmp/ttyDEV";

class Peer {
public:
    // mode "tcp" or "udp" (127.0.0.1:5000) or "serial" (kSerialLink).
    Peer(const std::string &mode, const std::string &script, unsigned timeout = 200)
        : sim_(mode, mode == "serial" ? kSerialLink : "127.0.0.1:5000", script),
          h(v1handler_create())
    {
        int r = mode == "tcp"   ? v1handler_open_tcp(h, "127.0.0.1", "5000")
                : mode == "udp" ? v1handler_open_udp(h, "127.0.0.1", "5000")
                                : v1handler_open_serial(h, kSerialLink);
        EXPECT_EQ(r, 0) << mode;
        v1handler_set_timeout(h, timeout);
    }
    ~Peer() { v1handler_destroy(h); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // What device-sim read, once it holds n lines.
    std::vector<std::string> log(size_t n) const { return sim_.log(n); }
    // Closes the handle and returns everything device-sim read (TCP: up to the close).
    std::vector<std::string> finish()
    {
        v1handler_close(h);
        sim_.wait(3000);
        return sim_.log();
    }

private:
    DeviceSim sim_;

public:
    V1HANDLER_T *h;
};

inline std::string last_reply(const V1HANDLER_T *h)
{
    return hex(h->last_reply.data, h->last_reply.length);
}

} // namespace pintest

#endif
