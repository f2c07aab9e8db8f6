// 9-pin frames, VDCP commands and the management channel over UDP, against device-sim.
#include "peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace pintest;

namespace {

// These are the command bytes without a checksum. The library appends 0x20 + 0x01 = 0x21, which is
// why the tests expect 200121 on the wire.
const uint8_t kPlay[] = {0x20, 0x01};

// Builds the 10 header bytes as 20 hex digits: type, payload length, a two-byte sub field and four
// zero bytes. The length is printed in hex, so a payload of 10 bytes reads 000a.
std::string header(const char *type, size_t length, const char *sub = "0000")
{
    char b[16];
    snprintf(b, sizeof(b), "%04zx", length);
    return std::string(type) + b + sub + "00000000";
}

// A 9-pin frame in a datagram of type 0x0001.
std::string s9p_datagram(const std::string &frame)
{
    // The length field counts bytes, not hex digits: "100111" is three bytes, so the header reads
    // 0001 0003 0000 00000000.
    return header("0001", bytes(frame).size()) + squash(frame);
}

// A VDCP frame (STX, count, bytes, checksum).
std::string vdcp(const std::string &body)
{
    auto b = bytes(body);
    uint8_t sum = 0;
    for (uint8_t v : b)
        sum = (uint8_t)(sum + v);
    // The count byte covers the body alone, without STX, itself or the checksum.
    std::vector<uint8_t> f{0x02, (uint8_t)b.size()};
    f.insert(f.end(), b.begin(), b.end());
    // The checksum brings the body's sum to zero modulo 256. For the body 1201 the sum is 0x13 and
    // the checksum 0xed, giving the frame 02021201ed.
    f.push_back((uint8_t)(0 - sum));
    return hex(f.data(), f.size());
}

std::string vdcp_datagram(const std::string &frame)
{
    // The layout is that of a 9-pin datagram; the type 0005 alone marks the payload as VDCP.
    return header("0005", bytes(frame).size()) + squash(frame);
}

// Each case runs one exchange against its own peer and checks the return value, the stored error
// code, the kept reply and the request that went out. Error 1 stands for a bad checksum, 3 for a
// malformed reply and 5 for no reply at all.
TEST(PincmdUdpTransport, ReplyCases)
{
    // Each bad reply breaks one rule only. 210122 has a right checksum (21 + 01 = 22), but its low
    // nibble announces one data byte that is not there. The extended reply e6 02 00 bd 20 41 06 is
    // handed on in short form as 60 bd 20 41 06: e6 becomes 60, the count and the zero byte are
    // dropped, and the checksum stays as received.
    const struct {
        const char *what;
        std::string answer;
        int result, error;
        const char *reply;
    } cases[] = {
        {"acknowledge", "send " + s9p_datagram("100111") + "\n", 0, 0, "100111"},
        {"nibble 0 frame", "send " + s9p_datagram("200121") + "\n", 0, 0, "200121"},
        {"bad checksum", "send " + s9p_datagram("200122") + "\n", -1, 1, ""},
        {"length against nibble", "send " + s9p_datagram("210122") + "\n", -1, 3, ""},
        {"12-byte datagram", "send 0001 0002 000000000000 1001\n", -1, 3, ""},
        {"length above 256", "send 0001 0101 000000000000 100111\n", -1, 3, ""},
        {"length beyond the datagram", "send 0001 0005 000000000000 100111\n", -1, 3, ""},
        {"silence", "", -1, 5, ""},
        {"extended reply", "send " + s9p_datagram("e60200bd204106") + "\n", 0, 0, "60bd204106"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The script takes the request before it answers. With an empty answer it sends nothing,
        // and the call has to run into its timeout.
        Peer p("udp", "recv\n" + c.answer);
        EXPECT_EQ(v1handler_raw_cmd(p.h, kPlay, 2), c.result);
        // Reading the error also clears it, so it can be checked only once per call.
        EXPECT_EQ(v1handler_get_error(p.h), c.error);
        // The kept reply is replaced only by a successful receive, so after a failure there is
        // nothing new to compare.
        if (c.result == 0)
            EXPECT_EQ(last_reply(p.h), c.reply);
        auto log = p.log(1);
        // An ASSERT leaves the whole test function, so log[0] is not read from an empty log, but
        // the remaining cases are skipped too.
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0], s9p_datagram("200121"));
    }
}

// A peer that keeps sending datagrams (a flood from four threads on the server's socket)
// does not hold a frame back: the drain of waiting datagrams ends and the frame goes out
// while the flood goes on.
TEST(PincmdUdpTransport, AFloodOfDatagramsDoesNotHoldTheFrameBack)
{
    int server = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(5000);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, (sockaddr *)&at, sizeof(at)), 0);
    V1HANDLER_T *h = v1handler_create();
    ASSERT_EQ(v1handler_open_udp(h, "127.0.0.1", "5000"), 0);
    // This must follow the open, because a successful open sets the timeout back to 60 ms.
    v1handler_set_timeout(h, 100);
    // A first exchange, so that the client has an address to flood.
    S9P_FRAME_T f;
    s9p_misc(&f, kPlay, 2);
    ASSERT_EQ(v1handler_send_frame(h, &f), 0);
    uint8_t buf[512];
    sockaddr_in client = {};
    socklen_t len = sizeof(client);
    // The sender address filled in here is the target of the flood threads, so this receive has to
    // come before they start.
    ASSERT_GT(recvfrom(server, buf, sizeof(buf), 0, (sockaddr *)&client, &len), 0);

    // The flood consists of well-formed acknowledges, so the client cannot discard it as malformed
    // data.
    const auto ack = bytes(s9p_datagram("100111"));
    std::atomic<bool> stop{false};
    std::atomic<bool> arrived{false};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 4; ++i)
        flooders.emplace_back([&] {
            // The time limit lets the flood end by itself. A send that waited for silence would
            // then return late instead of hanging the test.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!stop && std::chrono::steady_clock::now() < end)
                sendto(server, ack.data(), ack.size(), 0, (sockaddr *)&client, sizeof(client));
        });
    // The flood goes out from this socket and does not make it readable, so poll wakes only for
    // the client's second frame.
    std::thread watcher([&] {
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, 5000) == 1)
            arrived = !stop;
    });
    // The pause lets datagrams pile up in the client's receive queue before the second send has to
    // drain it.
    usleep(50000); // the flood is on
    // From here on the checks are EXPECT, not ASSERT: leaving the function while a std::thread is
    // still joinable would terminate the program.
    EXPECT_EQ(v1handler_send_frame(h, &f), 0);
    watcher.join();
    EXPECT_TRUE(arrived) << "the frame went out only after the flood";
    // The flag is set after the watcher has finished, so the threads are not told to stop while it
    // still waits for the frame.
    stop = true;
    // The threads hold the socket, the datagram and the address by reference, so they are joined
    // before the socket is closed and the locals go away.
    for (auto &t : flooders)
        t.join();
    v1handler_destroy(h);
    close(server);
}

// Datagrams left waiting are dropped before the next send; the peer that answered gets
// the next request.
TEST(PincmdUdpTransport, StaleDatagramsAndTheAnsweringPeer)
{
    // The script uses two sockets. The first request arrives on the first socket and is answered
    // from the second; the second request must arrive on the second and is answered from the
    // first, which moves the client back. The frame 200121 and the two-byte datagram 0001 then
    // stay unread until the third request.
    Peer p("udp", "recv\nsend2 " + s9p_datagram("100111") + "\nrecv2\nsend " +
                      s9p_datagram("100111") + "\nsend " + s9p_datagram("200121") +
                      "\nsend 0001\nsleep 50\nrecv\nsend " + s9p_datagram("21105586") + "\n");
    EXPECT_EQ(v1handler_raw_cmd(p.h, kPlay, 2), 0); // answered from the second socket
    const uint8_t stop[] = {0x20, 0x00};
    EXPECT_EQ(v1handler_raw_cmd(p.h, stop, 2), 0); // goes to the second socket
    EXPECT_EQ(last_reply(p.h), "100111");
    // The 30 ms are shorter than the script's sleep of 50, so the leftovers are already queued
    // while the answer to the third request is still to come.
    usleep(30000); // two stale datagrams and a malformed one wait now
    const uint8_t status[] = {0x21, 0x10, 0x55};
    EXPECT_EQ(v1handler_raw_cmd(p.h, status, 3), 0);
    EXPECT_EQ(v1handler_get_error(p.h), 0);
    // The waiting 200121 is a valid frame. Without the drain it would be taken as the answer and
    // the call would still return 0, so the reply's content is what proves the drain.
    EXPECT_EQ(last_reply(p.h), "21105586");
    auto log = p.log(3);
    ASSERT_EQ(log.size(), 3u);
    // Log entry 1 is the stop request, with the checksum 20 + 00 = 20. Its arrival through recv2
    // shows that the client followed the answering socket.
    EXPECT_EQ(log[1], s9p_datagram("200020"));
    EXPECT_EQ(log[2], s9p_datagram("21105586"));
}

// ---- VDCP ----

using Call = std::function<int(V1HANDLER_T *, std::string &)>;

// Adapts a command that has no output. The text argument stays untouched, so such cases expect an
// empty out.
Call ack(std::function<int(V1HANDLER_T *)> f)
{
    return [f](V1HANDLER_T *h, std::string &) { return f(h); };
}

// Adapts a query that fills a buffer. In text mode the buffer is read as a C string even when the
// call returns 0, which the identifier duration needs; otherwise the returned count decides how
// many bytes are shown as hex.
Call data(std::function<int(V1HANDLER_T *, uint8_t *)> f, bool text = false)
{
    return [f, text](V1HANDLER_T *h, std::string &out) {
        uint8_t buf[256];
        // The fill value makes a terminator written by the library visible: a zero right behind
        // the data can only come from the call.
        memset(buf, 0xEE, sizeof(buf));
        int r = f(h, buf);
        if (r < 0)
            out = "";
        else if (text)
            out = std::string((char *)buf, strnlen((char *)buf, 255));
        else
            out = r > 0 ? hex(buf, (size_t)r + (buf[r] == 0 ? 1 : 0)) : "";
        return r;
    };
}

// One VDCP exchange. The request is compared as a complete frame, so a wrong count or checksum
// fails the case as well as a wrong body.
struct VdcpCase {
    const char *what;
    Call call;
    std::string request; // the frame
    std::string reply;   // the reply frame, "" for none
    int result, error;
    std::string out;
};

void run_vdcp(const std::vector<VdcpCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty reply leaves only "recv" in the script, and the call ends with error 5.
        Peer p("udp", "recv\n" + (c.reply.empty() ? "" : "send " + vdcp_datagram(c.reply) + "\n"));
        std::string out;
        EXPECT_EQ(c.call(p.h, out), c.result);
        EXPECT_EQ(v1handler_get_error(p.h), c.error);
        EXPECT_EQ(out, c.out);
        auto log = p.log(1);
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0], vdcp_datagram(c.request));
    }
}

// Success is the single byte 04, without STX or checksum. A 05 answer and a data frame both give
// error 3.
TEST(PincmdVdcp, AcknowledgedCommands)
{
    // The unit number ends up in the low nibble of the first command byte: selector 1 on unit 2
    // sends 12 01.
    auto cmd = [](int s, int unit) { return ack([s, unit](V1HANDLER_T *h) { return vdcp_cmd(h, s, unit); }); };
    // The rows pin down the argument encodings. Jog 200 goes out as four bytes, 000000c8, but -5
    // as the single byte fb. Port -3 is 83, the top bit carrying the sign. Identifiers are padded
    // with spaces to eight characters. Timecodes are sent with their last field first, so 1:0:5:0
    // becomes 00 05 00 01.
    run_vdcp({
        {"play on unit 2", cmd(1, 2), "02021201ed", "04", 0, 0, ""},
        {"play, refused", cmd(1, 2), "02021201ed", "0501", -1, 3, ""},
        {"stop", cmd(0, 0), vdcp("1000"), "04", 0, 0, ""},
        {"selector 3", cmd(3, 1), vdcp("1104"), "04", 0, 0, ""},
        {"selector 8", cmd(8, 1), vdcp("2129"), "04", 0, 0, ""},
        {"selector 17", cmd(17, 0), vdcp("1005"), "04", 0, 0, ""},
        {"silent", cmd(1, 0), vdcp("1001"), "", -1, 5, ""},
        {"data reply to a command", cmd(1, 0), vdcp("1001"), vdcp("1081"), -1, 3, ""},
        {"jog 200", ack([](V1HANDLER_T *h) { return vdcp_jog(h, 0, 200); }), vdcp("1007000000c8"), "04", 0, 0, ""},
        {"jog -5", ack([](V1HANDLER_T *h) { return vdcp_jog(h, 0, -5); }), vdcp("1007fb"), "04", 0, 0, ""},
        {"variable play 150 %", ack([](V1HANDLER_T *h) { return vdcp_var_play(h, 0, 150); }), vdcp("1008017d00"), "04", 0, 0, ""},
        {"port -3", ack([](V1HANDLER_T *h) { return vdcp_port_select(h, 0, -3); }), vdcp("202283"), "04", 0, 0, ""},
        {"cue", ack([](V1HANDLER_T *h) { return vdcp_cue(h, 0, "CLIP"); }), vdcp("2023434c495020202020"), "04", 0, 0, ""},
        {"cue with data", ack([](V1HANDLER_T *h) { return vdcp_cue_with_data(h, 0, "CLIP", "1:0:0:0", "1:0:5:0"); }),
         vdcp("2023434c4950202020200000000100050001"), "04", 0, 0, ""},
        {"record init", ack([](V1HANDLER_T *h) { return vdcp_record_init(h, 3, "AB"); }), vdcp("23244142202020202020"), "04", 0, 0, ""},
        {"record init with data", ack([](V1HANDLER_T *h) { return vdcp_record_init_with_data(h, 0, "AB", "1", "2"); }),
         vdcp("2025414220202020202001000000" "02000000"), "04", 0, 0, ""},
        {"delete", ack([](V1HANDLER_T *h) { return vdcp_delete_id(h, 0, "AB"); }), vdcp("20264142202020202020"), "04", 0, 0, ""},
    });
}

// A data reply carries the second request byte plus 0x80, so 30 05 is answered by 30 85; any other
// code gives error 3.
TEST(PincmdVdcp, DataReplies)
{
    // In the row whose count runs beyond the frame, the count says 10 but the body has four bytes.
    // The checksum fits the bytes present, and the call returns the one data byte aa. In the
    // checksum row 32 + 85 + 00 + 43 is fa, so 06 would be right and 07 is one off.
    run_vdcp({
        {"port status", ack([](V1HANDLER_T *h) { return vdcp_port_status(h, 1, 2, 0); }), vdcp("30010102"),
         vdcp("318101"), 0, 0, ""},
        {"port status, denied", ack([](V1HANDLER_T *h) { return vdcp_port_status(h, 1, 2, 0); }), vdcp("30010102"),
         vdcp("308100"), -1, 9, ""},
        {"port status, other code", ack([](V1HANDLER_T *h) { return vdcp_port_status(h, 1, 2, 0); }), vdcp("30010102"),
         vdcp("308201"), -1, 3, ""},
        {"sense kind 0", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 0, 0, b); }), vdcp("300543"),
         vdcp("308500aabb"), 2, 0, "aabb"},
        {"sense kind 1", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 1, 0, b); }), vdcp("300524"),
         vdcp("308500cc"), 1, 0, "cc"},
        {"sense kind 0, count below 3", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 0, 0, b); }),
         vdcp("300543"), vdcp("3085"), -1, 3, ""},
        {"sense kind 0, count beyond the frame", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 0, 0, b); }),
         vdcp("300543"), "020a308500aa" + hex(std::vector<uint8_t>{(uint8_t)(0 - (0x30 + 0x85 + 0xaa))}.data(), 1),
         1, 0, "aa"},
        {"checksum error", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 0, 2, b); }), vdcp("320543"),
         "020432850043" "07", -1, 1, ""},
        {"sense kind 4", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 4, 0, b); }, true), vdcp("300601"),
         vdcp("30860004030201"), 11, 0, "01:02:03:04"},
        {"sense kind 4, other count", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 4, 0, b); }, true),
         vdcp("300601"), vdcp("308600040302"), -1, 3, ""},
        {"sense kind 9", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 9, 0, b); }), vdcp("3007"),
         vdcp("3087006162"), 2, 0, "616200"},
        {"acknowledge to a query", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense(h, 9, 0, b); }), vdcp("3007"),
         "04", -1, 3, ""},
        {"identifier duration", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_id_duration(h, 0, "AB", (char *)b); }, true),
         vdcp("30144142202020202020"), vdcp("309404030201"), 0, 0, "01:02:03:04"},
        {"identifier duration, other count", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_id_duration(h, 0, "AB", (char *)b); }, true),
         vdcp("30144142202020202020"), vdcp("309404"), 0, 0, "00:00:00:00"},
        {"list", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense_list(h, 0, b); }, true), vdcp("3011"),
         vdcp("30914142434445"), 5, 0, "ABCDE"},
        {"list, empty", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense_list(h, 0, b); }), vdcp("3011"),
         vdcp("30914142"), -1, 11, ""},
        {"next", data([](V1HANDLER_T *h, uint8_t *b) { return vdcp_sense_next(h, 1, b); }, true), vdcp("3102"),
         vdcp("31825a5a5a"), 3, 0, "ZZZ"},
    });
}

// ---- management channel ----

std::string mgmt(const char *sub, size_t length, const std::string &payload)
{
    return header("0003", length, sub) + squash(payload);
}

// In a reply the sub field carries the status: 0000 is success, 0001 makes the call return -1.
TEST(PincmdManagement, Put)
{
    const uint8_t data[3] = {0xa, 0xb, 0xc};
    const struct {
        const char *what;
        std::string answer;
        int result;
    } cases[] = {
        {"status 0", "send " + mgmt("0000", 0, "") + "\n", 0},
        {"status 1", "send " + mgmt("0001", 0, "") + "\n", -1},
        {"6-byte reply", "send 000300000000\n", -1},
        {"another packet type", "send " + header("0001", 0) + "\n", -1},
        {"silence", "", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer p("udp", "recv\n" + c.answer);
        EXPECT_EQ(mgmt_put(p.h, data, 3), c.result);
        // A failed management call is reported by its return value alone; the handle's error code
        // stays 0.
        EXPECT_EQ(v1handler_get_error(p.h), 0);
        auto log = p.log(1);
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0], mgmt("0000", 3, "0a0b0c"));
    }
}

// The returned count is the smallest of the claimed length, the bytes that arrived and the
// caller's capacity: 6 claimed with capacity 4 gives 4, 8 claimed with two bytes present gives 2.
// Silence gives -1 for disk information but 0 for a query.
TEST(PincmdManagement, Fetches)
{
    using Fetch = std::function<int(V1HANDLER_T *, uint8_t *)>;
    Fetch disk = [](V1HANDLER_T *h, uint8_t *b) { return mgmt_get_diskinfo(h, b, 4); };
    Fetch either = [](V1HANDLER_T *h, uint8_t *b) { return v1handler_get_diskinfo(h, b, 4); };
    Fetch info = [](V1HANDLER_T *h, uint8_t *b) { return mgmt_get_info(h, b); };
    // The first argument, 7, is sent as the sub field, which the log check sees as 0007.
    Fetch query = [](V1HANDLER_T *h, uint8_t *b) { return mgmt_query(h, 7, b, 4); };
    const struct {
        const char *what;
        Fetch call;
        const char *sub;
        std::string answer;
        int result;
        const char *out;
    } cases[] = {
        {"disk information", disk, "0001", "send " + mgmt("0000", 3, "112233") + "\n", 3, "112233"},
        {"disk information, capacity", disk, "0001", "send " + mgmt("0000", 6, "112233445566") + "\n", 4, "11223344"},
        {"disk information, length beyond the datagram", disk, "0001", "send " + mgmt("0000", 8, "1122") + "\n", 2, "1122"},
        {"disk information, empty", disk, "0001", "send " + mgmt("0000", 0, "") + "\n", 0, ""},
        {"disk information, 8-byte datagram", disk, "0001", "send 0003000100000000\n", -1, ""},
        {"disk information, silence", disk, "0001", "", -1, ""},
        {"either transport", either, "0001", "send " + mgmt("0000", 2, "abcd") + "\n", 2, "abcd"},
        {"information block", info, "0002", "send " + mgmt("0000", 5, "0102030405") + "\n", 5, "0102030405"},
        {"information block, length beyond", info, "0002", "send " + mgmt("0000", 2000, "0102") + "\n", 2, "0102"},
        {"query", query, "0007", "send " + mgmt("0000", 3, "a1a2a3") + "\n", 3, "a1a2a3"},
        {"query, capacity", query, "0007", "send " + mgmt("0000", 6, "a1a2a3a4a5a6") + "\n", 4, "a1a2a3a4"},
        {"query, silence", query, "0007", "", 0, ""},
        {"query, 4-byte datagram", query, "0007", "send 00030000\n", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer p("udp", "recv\n" + c.answer);
        uint8_t buf[1600] = {};
        int r = c.call(p.h, buf);
        EXPECT_EQ(r, c.result);
        // For 0 and for -1 the buffer is compared as empty text.
        EXPECT_EQ(hex(buf, r > 0 ? (size_t)r : 0), c.out);
        auto log = p.log(1);
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0], mgmt(c.sub, 0, ""));
    }
}

// The first answer is followed by a stray two-byte datagram, which the second put has to remove
// before it sends.
TEST(PincmdManagement, WaitingDatagramsAreFlushed)
{
    Peer p("udp", "recv\nsend " + mgmt("0000", 0, "") + "\nsend 0102\nrecv\nsend " + mgmt("0000", 0, "") + "\n");
    const uint8_t d = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(mgmt_put(p.h, &d, 1), 0);
    usleep(30000);
    EXPECT_EQ(mgmt_put(p.h, &d, 1), 0);
    // The exact comparison also shows that the first put, with nothing waiting, printed no flush
    // message.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mgmt_send_cmd: flush\n");
}

} // namespace
