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
        out_ = testing::internal::GetCapturedStdout();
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
    std::string out_;  // what the responder wrote on standard output, after finish()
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

// A frame as the peer's side of the protocol writes it: the key of the kind byte, the long form
// with three length bytes, and the value.
std::vector<uint8_t> frame(uint8_t kind, const std::vector<uint8_t> &value, uint8_t first = 0x06)
{
    std::vector<uint8_t> f = {first, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x02, 0x07, 0x02, 0x02, kind, 0, 0, 0,
                              0x83, uint8_t(value.size() >> 16), uint8_t(value.size() >> 8), uint8_t(value.size())};
    f.insert(f.end(), value.begin(), value.end());
    return f;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> bytes(size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); }

std::vector<uint8_t> text(const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); }

// What a broken or hostile peer sends, one frame a row: each is answered as its row says or
// not at all, and the next request is answered all the same.
TEST_F(SmpteServe, HostileFramesAreRefusedOrAnsweredAndTheExchangeGoesOn)
{
    const std::vector<uint8_t> id = {0, 0, 0, 9};
    const std::vector<uint8_t> time8 = bytes(8, 0);
    struct Row {
        const char *name;
        std::vector<uint8_t> sent;
        size_t answer;  // response length; 0: none
    };
    std::vector<Row> rows;
    for (uint8_t kind : {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A}) {
        rows.push_back({"a value of 0 bytes", frame(kind, {}), 0});
        rows.push_back({"a request identifier cut short", frame(kind, {0, 0, 9}), 0});
    }
    rows.push_back({"an announce of the largest size", frame(0x00, id + time8 + bytes(2015, 'd') + bytes(1, 0)), 47});
    rows.push_back({"a location of the largest size", frame(0x06, id + bytes(4, 1) + bytes(2019, 'l') + bytes(1, 0)), 30});
    rows.push_back({"a status request with bytes up to the largest size", frame(0x04, id + bytes(2024, 0xff)), 30});
    rows.push_back({"a description without its zero byte, control bytes and invalid UTF-8",
                    frame(0x00, id + time8 + text("\x01\xff\xfe\x1b[2J\xc3")), 47});
    rows.push_back({"an output mode without its mode byte", frame(0x08, id), 0});
    rows.push_back({"a timeline claiming 4,294,967,295 extension items",
                    frame(0x0A, id + bytes(4, 1) + bytes(24, 0) + bytes(4, 0xff)), 0});
    rows.push_back({"an extension item claiming 16 MiB",
                    frame(0x0A, id + bytes(4, 1) + bytes(24, 0) + std::vector<uint8_t>{0, 0, 0, 1} + bytes(4, 0) +
                                    std::vector<uint8_t>{0x83, 0xff, 0xff, 0xff}),
                    0});
    rows.push_back({"a timeline cut before its extension count", frame(0x0A, id + bytes(4, 1) + bytes(24, 0)), 0});
    rows.push_back({"an unknown kind", frame(0x0E, id), 0});
    rows.push_back({"a key of another registry", frame(0x04, id, 0x07), 0});
    rows.push_back({"the longest lease", frame(0x02, id + bytes(4, 0xff)), 30});
    rows.push_back({"a lease of 0 seconds", frame(0x02, id + bytes(4, 0)), 30});
    const std::vector<uint8_t> status = frame(0x04, {0, 0, 0, 1});
    // The status request follows each row at once; an answer to the row would come before
    // the status answer (request identifier 1), so no row waits for an answer that never comes.
    std::vector<std::vector<uint8_t>> first, second;  // compared once standard output is no longer captured
    for (const Row &r : rows) {
        fake_.now += 100;  // past the "Processing" time of a location
        send(r.sent.data(), int(r.sent.size()));
        send(status.data(), int(status.size()));
        first.push_back(response());
        second.push_back(r.answer ? response() : std::vector<uint8_t>());
    }
    std::string err = finish();
    EXPECT_EQ(result_, -1);
    auto idOf = [](const std::vector<uint8_t> &m) { return m.size() >= 24 ? m[23] : -1; };
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<uint8_t> &statusAnswer = rows[i].answer ? second[i] : first[i];
        if (rows[i].answer) {
            EXPECT_EQ(first[i].size(), rows[i].answer) << rows[i].name;
            EXPECT_EQ(idOf(first[i]), 9) << rows[i].name;
        }
        EXPECT_EQ(statusAnswer.size() >= 13 ? statusAnswer[12] : -1, 0x05) << "after " << rows[i].name;
        EXPECT_EQ(idOf(statusAnswer), 1) << "after " << rows[i].name;
    }
    for (const char *refusal : {"[error] parse announce request failure\n", "[error] parse new_lease request failure\n",
                                "[error] parse get_status request failure\n",
                                "[error] parse set_location request failure\n",
                                "[error] parse output_mode request failure\n", "[error] parse update_timeline failure\n",
                                "[error] Unknown request\n"})
        EXPECT_NE(err.find(refusal), std::string::npos) << refusal;
}

// Requests written from the frame layout, cut in every way TCP may cut them: each is answered
// once and in order. The peer's texts are printed with their control bytes escaped, one line
// per request.
TEST_F(SmpteServe, RequestsCutAnywhereAreAnsweredAlikeAndPeerTextsStayOneLine)
{
    const std::string forged = "a\n[error] forged\r\x1b[2J\x7f";
    const std::string shown = "a\\x0a[error] forged\\x0d\\x1b[2J\\x7f";
    const std::vector<uint8_t> time8 = bytes(8, 0);
    const std::vector<std::vector<uint8_t>> requests = {
        frame(0x00, std::vector<uint8_t>{0, 0, 0, 7} + time8 + text(forged) + bytes(1, 0)),
        frame(0x06, std::vector<uint8_t>{0, 0, 0, 8} + bytes(4, 0) + text(forged) + bytes(1, 0)),
        frame(0x04, {0, 0, 0, 9}),
        frame(0x08, {0, 0, 0, 10, 1}),
    };
    const std::vector<std::pair<uint8_t, size_t>> answers = {{0x01, 47}, {0x07, 30}, {0x05, 40}, {0x09, 30}};
    std::vector<uint8_t> stream;
    for (const auto &r : requests)
        stream = stream + r;
    auto eachCutAt = [&](size_t k) {
        std::vector<std::vector<uint8_t>> pieces;
        for (const auto &r : requests) {
            pieces.emplace_back(r.begin(), r.begin() + static_cast<long>(k));
            pieces.emplace_back(r.begin() + static_cast<long>(k), r.end());
        }
        return pieces;
    };
    std::vector<std::pair<std::string, std::vector<std::vector<uint8_t>>>> cuts = {
        {"one piece", {stream}},
        {"two requests a piece", {requests[0] + requests[1], requests[2] + requests[3]}},
    };
    std::vector<std::vector<uint8_t>> single;
    for (uint8_t b : stream)
        single.push_back({b});
    cuts.push_back({"one byte at a time", single});
    for (size_t k : {1, 16, 17, 19, 20, 21})
        cuts.push_back({"each cut after " + std::to_string(k) + " bytes", eachCutAt(k)});
    std::vector<std::string> failures;  // reported once standard output is no longer captured
    for (const auto &[name, pieces] : cuts) {
        fake_.now += 100;  // past the "Processing" time of the last location
        for (const auto &p : pieces) {
            send(p.data(), int(p.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (size_t i = 0; i < answers.size(); ++i) {
            std::vector<uint8_t> r = response();
            if (r.size() != answers[i].second || r[12] != answers[i].first || r[23] != requests[i][23])
                failures.push_back(name + ": answer " + std::to_string(i) + " of " + std::to_string(r.size()) + " bytes");
        }
    }
    finish();
    EXPECT_TRUE(failures.empty()) << failures.front();
    std::string withTimes = "time:0, desc:'" + shown + "')\n";
    size_t announced = 0, located = 0;
    for (size_t at = out_.find("  ANNOUNCE( " + withTimes); at != std::string::npos;
         at = out_.find("  ANNOUNCE( " + withTimes, at + 1))
        ++announced;
    for (size_t at = out_.find("  SET_LOCATION( 0, '" + shown + "')\n"); at != std::string::npos;
         at = out_.find("  SET_LOCATION( 0, '" + shown + "')\n", at + 1))
        ++located;
    EXPECT_EQ(announced, cuts.size()) << out_;
    EXPECT_EQ(located, cuts.size());
    for (unsigned char c : out_)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "byte " << int(c);
}

// A peer that sends the head of a frame and part of its value, then nothing: the wait for the
// rest ends, what came is dropped, and the next frame is answered; a peer that closes in the
// middle of a frame ends the exchange.
TEST_F(SmpteServe, PeerThatStallsOrClosesInTheMiddleOfAFrame)
{
    const std::vector<uint8_t> status = frame(0x04, {0, 0, 0, 1});
    const std::vector<uint8_t> cut = frame(0x06, bytes(100, 'x'));
    send(cut.data(), 60);
    size_t stalled = response().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the responder's wait for the rest
    send(status.data(), int(status.size()));
    size_t after = response().size();
    send(cut.data(), 30);
    std::string err = finish();
    EXPECT_EQ(result_, -1);
    EXPECT_EQ(stalled, 0u);
    EXPECT_EQ(after, 30u);
    EXPECT_NE(err.find("[warning] select timeout in function smpte_get 0\n[error] read failure\n"), std::string::npos);
    EXPECT_NE(err.find("[error] remote smpte peer disconnected\n"), std::string::npos);
}

}  // namespace
