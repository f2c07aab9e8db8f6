// The responder over a loopback connection, with its clock and waits replaced.
#include "captionctl.h"
#include "smpte_codec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The test's clock: a settable time; idle waits are recorded and last 30 ms.
struct FakeClock {
    std::atomic<time_t> now{1000};
    std::mutex mutex;
    std::vector<int> idleWaits;

    static time_t getNow(void *c) { return static_cast<FakeClock *>(c)->now.load(); }
    static int wait(void *c, int fd, int seconds, int idle)
    {
        auto *self = static_cast<FakeClock *>(c);
        if (idle) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->idleWaits.push_back(seconds);
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{idle ? 0 : seconds, idle ? 30000 : 0};
        return select(fd + 1, &set, nullptr, nullptr, &tv);
    }
    bool sawIdleWaitOf(int seconds)
    {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!idleWaits.empty() && idleWaits.back() == seconds)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

class SmpteServe : public testing::Test {
protected:
    void SetUp() override
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        socklen_t len = sizeof(addr);
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
        listen(listener, 1);
        peer_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(peer_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        served_ = accept(listener, nullptr, nullptr);
        close(listener);
        clock_ = smpte_clock{FakeClock::getNow, FakeClock::wait, &fake_};
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        thread_ = std::thread([this] { result_ = smpte_serve_with_clock(&options_, served_, &clock_); });
    }

    // Ends the exchange and returns what the responder wrote on standard error.
    std::string finish()
    {
        close(peer_);
        thread_.join();
        close(served_);
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }

    void send(const uint8_t *data, int n) { ASSERT_EQ(write(peer_, data, n), n); }

    // One response, or an empty one when none comes within 500 ms.
    std::vector<uint8_t> response()
    {
        std::vector<uint8_t> out;
        uint8_t buf[2048];
        size_t want = 20;
        while (out.size() < want) {
            pollfd p{peer_, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0)
                return {};
            ssize_t n = read(peer_, buf, want - out.size());
            if (n <= 0)
                return {};
            out.insert(out.end(), buf, buf + n);
            if (out.size() == 20)
                want = 20 + ((out[17] << 16) | (out[18] << 8) | out[19]);
        }
        return out;
    }

    cc_options options_{};
    FakeClock fake_;
    smpte_clock clock_{};
    int peer_ = -1, served_ = -1, result_ = 0;
    std::thread thread_;
};

TEST_F(SmpteServe, StatusIsProcessingForFortySecondsAfterSetLocation)
{
    uint8_t buf[256];
    send(buf, smpte_build_get_status_request(buf, sizeof(buf), 1));
    EXPECT_EQ(response().size(), 30u) << "before any SET_LOCATION";

    fake_.now = 5000;
    send(buf, smpte_build_set_location_request(buf, sizeof(buf), 2, 9, "reel"));
    EXPECT_EQ(response().size(), 30u);

    fake_.now = 5039;
    send(buf, smpte_build_get_status_request(buf, sizeof(buf), 3));
    std::vector<uint8_t> r = response();
    char text[32];
    EXPECT_EQ(smpte_parse_get_status_response(r.data(), r.size(), 3, text, sizeof(text)), -10);
    EXPECT_STREQ(text, "Processing");

    fake_.now = 5040;
    send(buf, smpte_build_get_status_request(buf, sizeof(buf), 4));
    r = response();
    EXPECT_EQ(smpte_parse_get_status_response(r.data(), r.size(), 4, text, sizeof(text)), 30);
    finish();
    EXPECT_EQ(result_, -1);
}

TEST_F(SmpteServe, NewLeaseSetsTheIdleWaitOfAtLeastOneSecond)
{
    EXPECT_TRUE(fake_.sawIdleWaitOf(2)) << "the first lease";
    uint8_t buf[64];
    send(buf, smpte_build_new_lease_request(buf, sizeof(buf), 1, 30));
    EXPECT_EQ(response().size(), 30u);
    EXPECT_TRUE(fake_.sawIdleWaitOf(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few idle waits run out
    send(buf, smpte_build_new_lease_request(buf, sizeof(buf), 2, 0));
    EXPECT_EQ(response().size(), 30u);
    EXPECT_TRUE(fake_.sawIdleWaitOf(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string err = finish();
    EXPECT_NE(err.find("[error] 30 seconds timeout\n"), std::string::npos);
    EXPECT_NE(err.find("[error] 0 seconds timeout\n"), std::string::npos);
    EXPECT_NE(err.find("[error] remote smpte peer disconnected\n"), std::string::npos);
}

TEST_F(SmpteServe, RefusedFramesGetNoAnswerAndTheNextOneDoes)
{
    uint8_t buf[128];
    int n = smpte_build_get_status_request(buf, sizeof(buf), 1);
    buf[16] = 0x82;
    send(buf, 20);  // the header only: nothing of it stays behind
    EXPECT_TRUE(response().empty());
    n = smpte_build_get_status_request(buf, sizeof(buf), 2);
    buf[17] = 0x00, buf[18] = 0x07, buf[19] = 0xED;  // a value of 2,029 bytes
    send(buf, 20);
    EXPECT_TRUE(response().empty());
    send(buf, smpte_build_terminate_lease_request(buf, sizeof(buf), 3));
    EXPECT_TRUE(response().empty());
    const uint8_t ext[16] = {};
    n = smpte_build_update_timeline_request(buf, sizeof(buf), 4, 1, 2, 3, 4, ext);
    buf[60] = 0;  // the extension item's 0x83
    send(buf, n);
    EXPECT_TRUE(response().empty());
    send(buf, smpte_build_output_mode_request(buf, sizeof(buf), 5, 1));
    EXPECT_EQ(response().size(), 30u);
    std::string err = finish();
    EXPECT_NE(err.find("[error] missing expected byte 0x83\n[error] read failure\n"), std::string::npos);
    EXPECT_NE(err.find("[error] buffer underflow: 2049 bytes > maximum size 2048\n"), std::string::npos);
    EXPECT_NE(err.find("[error] Unknown request\n"), std::string::npos);
    EXPECT_NE(err.find("[error] parse update_timeline failure\n"), std::string::npos);
}

}  // namespace
