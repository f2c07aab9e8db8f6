// A connection from the test to projector-sim, and the expected bytes of requests.
#ifndef SDCP_TEST_SUPPORT_H
#define SDCP_TEST_SUPPORT_H

#include "projector_sim_testing.h"
#include "sdcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace sdcp_testing {

using projector_testing::ProjectorSim;

inline int connect_to(const std::string &address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&peer), sizeof(peer)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The hex of a whole tunnelled request: SDCP header with the default community, then the
// tunnel packet of group, direction and body (hex), with its checksum and end byte.
inline std::string tunnel_request(int command, int group, int direction, const std::string &body_hex)
{
    std::string tunnel = "a5" "01000100010300010001";
    char buf[16];
    size_t n = body_hex.size() / 2;
    snprintf(buf, sizeof(buf), "%02x%02x80%02x00%02x", group, direction, static_cast<unsigned>(n + 2),
             static_cast<unsigned>(n));
    tunnel += buf;
    tunnel += body_hex;
    unsigned sum = 0;
    for (size_t i = 2; i < tunnel.size(); i += 2)
        sum ^= std::stoul(tunnel.substr(i, 2), nullptr, 16);
    snprintf(buf, sizeof(buf), "%02x5a", sum);
    tunnel += buf;
    snprintf(buf, sizeof(buf), "%02x7000%02x", command, static_cast<unsigned>(n + 19));
    return std::string("020a494b524b") + buf + tunnel;
}

// projector-sim on a loopback address and one connection to it; a fresh error text.
class SdcpPeer : public ::testing::Test {
protected:
    void start(const std::string &state, std::vector<std::string> extra = {})
    {
        sim_.reset(new ProjectorSim("sdcp", "127.0.0.3", 53600, state, extra));
        ASSERT_TRUE(sim_->ready());
        fd_ = connect_to("127.0.0.3", 53600);
        ASSERT_GE(fd_, 0);
        error_clear();
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    std::unique_ptr<ProjectorSim> sim_;
    int fd_ = -1;
    SdcpPacket packet_;
};

}  // namespace sdcp_testing

#endif
