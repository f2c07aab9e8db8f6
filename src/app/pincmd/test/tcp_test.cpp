// 9-pin frames and the server's exchanges over TCP, against device-sim.
#include "peer.h"

#include "hostile_peer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pintest;

namespace {

// The command without its checksum; 200121 is what must reach the server.
const uint8_t kPlay[] = {0x20, 0x01};

// One scripted answer and what the call must make of it. The script runs on a fresh connection, so
// a broken answer cannot spill into the next case.
struct Case {
    const char *what;
    std::string script;
    int result;
    // In this table 1 is a wrong checksum, 2 a foreign tag, 3 a length that cannot be right and 5
    // an answer that stayed away or stopped short, which includes a closed connection.
    int error;
    const char *reply; // last_reply on success
};

// Over TCP a frame travels behind a 12-byte header: a four-byte tag, the length with its high byte
// first, and a second number. The length is thus known in advance, and 210122 in a record of 3 is
// refused at once with error 3, where a serial line would wait for the fourth byte.
TEST(PincmdTcpTransport, ReplyCases)
{
    // The request is read and logged before the answer goes out. An underscore in a script's tag
    // stands for a space on the wire.
    const std::string req = "record\n";
    const Case cases[] = {
        {"whole reply", req + s9p_reply("100111"), 0, 0, "100111"},
        {"reply in pieces", req + "send 73397020\nsleep 20\nsend 00000003 00000000 10\nsleep 20\n"
                                  "send 0111\n",
         0, 0, "100111"},
        {"nibble 0 frame", req + s9p_reply("200121"), 0, 0, "200121"},
        {"bad checksum", req + s9p_reply("200122"), -1, 1, ""},
        {"length against nibble", req + s9p_reply("210122"), -1, 3, ""},
        {"another tag", req + "reply ver_ 3 0 100111\n", -1, 2, ""},
        {"257 bytes announced", req + "reply s9p_ 257 0\n", -1, 3, ""},
        {"empty frame", req + "reply s9p_ 0 0\n", -1, 3, ""},
        {"fewer bytes than announced", req + "reply s9p_ 4 0 100111\n", -1, 5, ""},
        {"silence", req, -1, 5, ""},
        {"closed", req + "close\n", -1, 5, ""},
        {"extended reply", req + s9p_reply("e60200bd204106"), 0, 0, "60bd204106"},
        {"extended, wrong length", req + s9p_reply("e60300bd204107"), -1, 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer p("tcp", c.script);
        // The library reports a wrong length on standard output, so that text is caught here. The
        // capture ends right after the call, before the checks print anything.
        testing::internal::CaptureStdout();
        EXPECT_EQ(v1handler_raw_cmd(p.h, kPlay, 2), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(v1handler_get_error(p.h), c.error);
        if (c.result == 0)
            EXPECT_EQ(last_reply(p.h), c.reply);
        // The sent frame is kept with its checksum, whether or not the exchange succeeded.
        EXPECT_EQ(hex(p.h->last_sent.data, p.h->last_sent.length), "200121");
        // The frame has 7 bytes, but its count of 3 asks for 3 + 5 = 8.
        if (strcmp(c.what, "extended, wrong length") == 0)
            EXPECT_EQ(out, "wrong cmdlen: 7 vs 8\n");
        // Called when the handle is no longer needed, so that the log covers the whole exchange.
        auto log = p.finish();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0], s9p_record("200121"));
    }
}

// Against a protocol server written from the record format alone: one broken or hostile
// answer per case, on a connection of its own.
TEST(PincmdTcpTransport, HostileServer)
{
    using namespace hostile;
    // Builds the 12-byte header by hand: the tag "s9p ", the length and four zero bytes. The
    // length is free, so it can disagree with the frame that follows.
    auto head = [](uint32_t len) { return unhex("73397020" + be32(len) + "00000000"); };
    // An extended reply of 256 bytes, the most a frame record holds: E6, 251 data bytes.
    std::string longest = unhex("e6fb00bd") + std::string(251, '\x01');
    // Adds the checksum over the 255 bytes so far: e6 + fb + 00 + bd is 670, plus 251 ones is 921,
    // which leaves 99 hex. The frame must be valid in everything else, or the case at the limit
    // would fail for another reason.
    uint8_t sum = 0;
    for (char ch : longest)
        sum = (uint8_t)(sum + (uint8_t)ch);
    longest += (char)sum;
    // The request's size: 12 bytes of header and the frame 20 01 21. A peer that answered earlier
    // would risk having its bytes dropped by the discard before the send.
    const int kRequest = 12 + 3;
    // Hides the outer Case inside this test: the peer takes a list of steps instead of a script.
    struct Case {
        const char *what;
        std::vector<Step> steps;
        int result, error;
        size_t reply_length; // of last_reply, on success
    };
    // The same reply cut by TCP: a byte at a time, its header cut anywhere, header and frame in
    // pieces.
    const std::string reply = head(3) + unhex("100111");
    // Fifteen sends with 4 ms between them take about 60 ms, well inside the 200 ms time-out set
    // below, so a failure here means that the pieces were not joined.
    std::vector<Step> bytewise{hostile::read(kRequest)};
    for (char ch : reply) {
        bytewise.push_back(send(std::string(1, ch)));
        bytewise.push_back(pause(4));
    }
    // Keeps the connection open, so the client has to finish by the length and not by the close.
    bytewise.push_back(hold());
    // Offsets count from the start of the header. Below 12 the cut falls inside the header; 13
    // leaves one frame byte in the first piece, and 14 leaves just the checksum for the second.
    auto cutAt = [&](size_t at) {
        return std::vector<Step>{hostile::read(kRequest), send(reply.substr(0, at)), pause(30), send(reply.substr(at)),
                                 hold()};
    };
    // A close in mid-record gives error 5 like silence, while a reset gives 2. The 50 ms before a
    // reset let the client take in the partial data first. The reply at the limit arrives as 256
    // bytes and is kept as 254, because e6 fb 00 is stored as the single byte 60.
    const Case cases[] = {
        {"a whole reply", {hostile::read(kRequest), send(head(3) + unhex("100111")), hold()}, 0, 0, 3},
        {"a reply a byte at a time", bytewise, 0, 0, 3},
        {"the header cut after 1 byte", cutAt(1), 0, 0, 3},
        {"the header cut after 4 bytes", cutAt(4), 0, 0, 3},
        {"the header cut after 11 bytes", cutAt(11), 0, 0, 3},
        {"the frame cut after its first byte", cutAt(13), 0, 0, 3},
        {"the frame cut before its checksum", cutAt(14), 0, 0, 3},
        {"the header, then silence", {hostile::read(kRequest), send(head(3)), hold()}, -1, 5, 0},
        {"half a header, then the close", {hostile::read(kRequest), send(head(3).substr(0, 6)), hostile::close()}, -1, 5, 0},
        {"half a header, then a reset", {hostile::read(kRequest), send(head(3).substr(0, 6)), pause(50), reset()}, -1, 2, 0},
        {"part of the frame, then the close", {hostile::read(kRequest), send(head(3) + unhex("1001")), hostile::close()}, -1, 5, 0},
        {"part of the frame, then a reset", {hostile::read(kRequest), send(head(3) + unhex("1001")), pause(50), reset()}, -1, 2, 0},
        {"a size of 0", {hostile::read(kRequest), send(head(0)), hold()}, -1, 3, 0},
        {"a size at the limit", {hostile::read(kRequest), send(head(256) + longest), hold()}, 0, 0, 254},
        {"a size past the limit", {hostile::read(kRequest), send(head(257) + longest + "x"), hold()}, -1, 3, 0},
        {"a negative size", {hostile::read(kRequest), send(head(0xFFFFFFFFu) + unhex("100111")), hold()}, -1, 3, 0},
        {"garbage", {hostile::read(kRequest), send("HTTP/1.1 200 OK\r\n\r\n"), hold()}, -1, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TcpPeer peer("127.0.0.1", 5000, c.steps);
        V1HANDLER_T *h = v1handler_create();
        ASSERT_EQ(v1handler_open_tcp(h, "127.0.0.1", "5000"), 0);
        // Shortens the wait of the silent cases. It is set after the open and before the command
        // it has to govern.
        v1handler_set_timeout(h, 200);
        EXPECT_EQ(v1handler_raw_cmd(h, kPlay, 2), c.result);
        EXPECT_EQ(v1handler_get_error(h), c.error);
        if (c.result == 0)
            EXPECT_EQ(h->last_reply.length, c.reply_length);
        // The client's side is closed before the received bytes are examined.
        v1handler_destroy(h);
        // Just the first 15 bytes are compared, since "aliv" records may follow the request while
        // the frame is awaited. The peer's first step reads that many, so they are there.
        EXPECT_EQ(hex(reinterpret_cast<const uint8_t *>(peer.received().data()), kRequest), s9p_record("200121"));
    }

    // Data replies with fewer data bytes than a query decodes: the checksum and the cleared
    // rest of the record are not read as an address or a timecode.
    const struct {
        // The frames are well formed and their checksums match; what is short is the data inside.
        // In 73b3c0a8018f the checksum 8f stands where a fourth address byte would be, and reading
        // it would give a believable but false address.
        const char *what;
        std::function<int(V1HANDLER_T *)> query;
        const char *reply;
        // For the address this is the length of the text: the bytes c0 a8 01 0a make twelve
        // characters in dotted form. A timecode query returns 0 on success.
        int result;
    } shortReplies[] = {
        {"address of four bytes", [](V1HANDLER_T *h) { char t[16]; return v1handler_sense(h, 30, t); }, "74b3c0a8010a9a", 12},
        {"address of no byte", [](V1HANDLER_T *h) { char t[16]; return v1handler_sense(h, 30, t); }, "70b323", -1},
        {"address of three bytes", [](V1HANDLER_T *h) { char t[16]; return v1handler_sense(h, 30, t); }, "73b3c0a8018f", -1},
        {"timecode of four bytes", [](V1HANDLER_T *h) { char t[16]; return v1handler_sense_tc(h, 7, t); }, "841c01020304aa", 0},
        {"timecode of one byte", [](V1HANDLER_T *h) { char t[16]; return v1handler_sense_tc(h, 7, t); }, "811c019e", -1},
        {"timecode of no byte, by 61 0C 04", [](V1HANDLER_T *h) { char t[16]; return v1handler_sense_tc(h, 4, t); }, "700070", -1},
    };
    for (const auto &c : shortReplies) {
        SCOPED_TRACE(c.what);
        std::string frame = unhex(c.reply);
        // Waits for the header alone, which is 12 bytes for whichever query is sent, so the peer
        // need not know how long the query's frame is.
        TcpPeer peer("127.0.0.1", 5000, {hostile::read(12), send(head((uint32_t)frame.size()) + frame), hold()});
        V1HANDLER_T *h = v1handler_create();
        ASSERT_EQ(v1handler_open_tcp(h, "127.0.0.1", "5000"), 0);
        v1handler_set_timeout(h, 200);
        EXPECT_EQ(c.query(h), c.result);
        // Too little data counts as a protocol error, the same code as a wrong length.
        EXPECT_EQ(v1handler_get_error(h), c.result < 0 ? 3 : 0);
        v1handler_destroy(h);
    }
}

// While the frame's bytes are awaited the client sends "aliv" records every 20 ms. device-sim
// sends the bytes after the fourth, which cannot come sooner than 80 ms after the head that
// started the wait (a count in a fixed window would depend on the machine's load).
TEST(PincmdTcpTransport, AliveWhileDataAwaited)
{
    // The time-out of 2000 ms leaves the simulator room to count four records on a slow machine
    // before the client gives up.
    Peer p("tcp", "record\nsend 73397020 00000003 00000000\nawait-aliv 4\nsend 100111\n", 2000);
    EXPECT_EQ(v1handler_raw_cmd(p.h, kPlay, 2), 0);
    EXPECT_EQ(last_reply(p.h), "100111");
    auto log = p.finish();
    ASSERT_GE(log.size(), 2u);
    int alive = 0;
    long ms = 0;
    // The simulator's line holds the number of records and the milliseconds they took; both must
    // parse before they are judged.
    ASSERT_EQ(sscanf(log[1].c_str(), "aliv %d %ld", &alive, &ms), 2) << log[1];
    EXPECT_EQ(alive, 4);
    EXPECT_GE(ms, 4 * 20) << "sent more often than every 20 ms";
}

// The discard before a command drops what is waiting when it begins: input that never ends
// (a flooding peer; here /dev/zero in the connection's place, readable for ever) cannot hold
// the command back.
TEST(PincmdTcpTransport, TheDiscardEndsUnderInputThatNeverEnds)
{
    // The discard runs in a child process because a discard that does not end could not be stopped
    // inside the test itself.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The connection is filled in by hand with the kind and the descriptor, without going
        // through an open.
        CNXN_T c{};
        c.kind = CNXN_TCP;
        c.sock = open("/dev/zero", O_RDONLY);
        cnxn_flush(&c);
        // Leaves without the exit handlers or the buffered output that the child inherited from
        // the test process.
        _exit(0);
    }
    int status = -1;
    // Polls for up to 1000 x 10 ms. waitpid gives 0 while the child runs; once it has ended, the
    // call collects it, fills in the status and stops the loop.
    for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; ++i)
        usleep(10000);
    // Tells the two ways out of the loop apart. A child already collected makes this call return
    // -1 and leaves the status untouched, so the else branch can judge it; 0 means that the child
    // is still running.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the discard did not end in 10 s";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(PincmdTcpTransport, WaitingInputIsDiscardedBeforeSending)
{
    // Without the discard, 00112233 would be read as the tag of the reply and the exchange would
    // fail. The simulator pauses before it records, so the stray bytes are on their way well ahead
    // of the real answer.
    Peer p("tcp", "send 00112233\nsleep 50\nrecord\n" + s9p_reply("100111"));
    usleep(30000); // the stray bytes are waiting
    EXPECT_EQ(v1handler_raw_cmd(p.h, kPlay, 2), 0);
    EXPECT_EQ(last_reply(p.h), "100111");
}

// A record carries at most 243 frame bytes; a longer frame is refused, not cut.
TEST(PincmdTcpTransport, FrameBeyondTheRecord)
{
    Peer p("tcp", "");
    // The wire form is three bytes longer than the input: the leading 60 becomes e6 and a two-byte
    // count, and a checksum is added. So 240 bytes make a frame of 243, and 241 would make 244.
    uint8_t big[250] = {0x60, 0xBD};
    EXPECT_EQ(v1handler_raw_ext_cmd(p.h, big, 240), -1); // a frame of 243 bytes is sent...
    EXPECT_EQ(v1handler_get_error(p.h), 5);              // ...and nobody answers
    EXPECT_EQ(v1handler_raw_ext_cmd(p.h, big, 241), -1);
    EXPECT_EQ(v1handler_get_error(p.h), 8);
    auto log = p.finish();
    // Exactly one record: the refused frame left nothing on the connection, not even a header.
    ASSERT_EQ(log.size(), 1u);
    // The log is hex text, two characters a byte, so 255 bytes show as 510.
    EXPECT_EQ(log[0].size(), 2u * (12 + 243));
}

// VDCP travels on serial lines and in datagrams only.
TEST(PincmdTcpTransport, VdcpIsNotCarried)
{
    Peer p("tcp", "");
    // Refused with error 7 before anything is written, which the empty log below confirms.
    EXPECT_EQ(vdcp_cmd(p.h, 1, 0), -1);
    EXPECT_EQ(v1handler_get_error(p.h), 7);
    EXPECT_TRUE(p.finish().empty());
}

TEST(PincmdTcpTransport, RefusedConnection)
{
    // No server is started here, so the port has no listener and the open itself must fail.
    V1HANDLER_T *h = v1handler_create();
    EXPECT_EQ(v1handler_open_tcp(h, "127.0.0.1", "5000"), -1);
    EXPECT_EQ(v1handler_get_error(h), 8);
    // A failed open leaves the handle as unconnected, with no kind and no descriptor, and it can
    // still be destroyed.
    EXPECT_EQ(h->cnxn.kind, 0);
    EXPECT_EQ(h->cnxn.sock, -1);
    v1handler_destroy(h);
}

// ---- server exchanges ----

TEST(PincmdServerExchange, Version)
{
    {
        // The two numbers of the reply header are the answer itself; no data follows them.
        Peer p("tcp", "record\nreply ver_ 3 7\n");
        uint32_t a = 0, b = 0;
        EXPECT_EQ(v1handler_cnxn_version(p.h, &a, &b), 0);
        EXPECT_EQ(a, 3u);
        EXPECT_EQ(b, 7u);
        // Null for both results is accepted when the caller does not want the numbers.
        EXPECT_EQ(v1handler_cnxn_version(p.h, nullptr, nullptr), -1); // no second answer
        EXPECT_EQ(v1handler_get_error(p.h), 5);
        auto log = p.finish();
        ASSERT_GE(log.size(), 1u);
        // The tag "ver " and two zero numbers.
        EXPECT_EQ(log[0], "766572200000000000000000");
    }
    // A known tag in the wrong place is a protocol error, 3, in these exchanges, whereas a 9-pin
    // reply with a foreign tag gives 2.
    Peer p("tcp", "record\nreply pgac 0 0\n");
    EXPECT_EQ(v1handler_cnxn_version(p.h, nullptr, nullptr), -1);
    EXPECT_EQ(v1handler_get_error(p.h), 3);
}

// A put takes two steps. The header announces the index and the size, and the block follows
// without a header of its own once the server has agreed with "pgac". The refusal "pgna" has its
// own error, 9, so a caller can tell it from a broken exchange.
TEST(PincmdServerExchange, PutGop)
{
    const uint8_t block[5] = {1, 2, 3, 4, 5};
    const struct {
        const char *answer;
        int result, error;
    } cases[] = {{"reply pgac 0 0\nread 5\n", 0, 0},
                 {"reply pgna 0 0\n", -1, 9},
                 {"reply ver_ 0 0\n", -1, 3},
                 {"", -1, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        Peer p("tcp", std::string("record\n") + c.answer);
        EXPECT_EQ(v1handler_cnxn_put_gop(p.h, 42, block, 5), c.result);
        EXPECT_EQ(v1handler_get_error(p.h), c.error);
        auto log = p.finish();
        ASSERT_GE(log.size(), 1u);
        // "pgop", then 42 and 5. The announcement goes out in the failing cases too, since the
        // answer is not known yet.
        EXPECT_EQ(log[0], "70676f70" + be32(42) + be32(5));
        if (c.result == 0) {
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log[1], "0102030405");
        }
    }
}

// A get asks with "cggp", learns the size from the reply, and fetches the bytes with a "data"
// record if they fit. The buffer and the size are shared by the blocks below, which run in order.
TEST(PincmdServerExchange, GetGop)
{
    uint8_t buf[8] = {};
    uint32_t size = 0;
    {
        Peer p("tcp", "record\nreply cggp 4 0\nrecord\nsend a1b2c3d4\n");
        EXPECT_EQ(v1handler_cnxn_get_gop(p.h, buf, &size, sizeof(buf)), 0);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(hex(buf, 4), "a1b2c3d4");
        auto log = p.finish();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], "636767700000000000000000");
        EXPECT_EQ(log[1], "646174610000000000000000");
    }
    {
        // More than the capacity: the size is told, no "data" is sent.
        Peer p("tcp", "record\nreply cggp 9 0\n");
        EXPECT_EQ(v1handler_cnxn_get_gop(p.h, buf, &size, sizeof(buf)), -1);
        EXPECT_EQ(v1handler_get_error(p.h), 8);
        // The caller learns the size it would need, although the call failed with error 8.
        EXPECT_EQ(size, 9u);
        auto log = p.finish();
        EXPECT_EQ(log.size(), 1u);
    }
    {
        Peer p("tcp", "record\nreply gfif 4 0\n");
        EXPECT_EQ(v1handler_cnxn_get_gop(p.h, buf, &size, sizeof(buf)), -1);
        EXPECT_EQ(v1handler_get_error(p.h), 3);
    }
    {
        // The older variant: "ggop", then exactly the capacity with no header.
        Peer p("tcp", "record\nsend 0001020304050607\n");
        p.h->extended_gop = 0;
        // A marker value: this variant receives no size, so the 77 must still be there afterwards.
        // A caller has to know the length as the capacity it passed.
        size = 77;
        EXPECT_EQ(v1handler_cnxn_get_gop(p.h, buf, &size, sizeof(buf)), 0);
        EXPECT_EQ(size, 77u);
        EXPECT_EQ(hex(buf, 8), "0001020304050607");
        auto log = p.finish();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0], "67676f700000000000000000");
    }
}

// The request carries the buffer's size, and a reply that announces 5 bytes for a buffer of 4 is a
// protocol error, 3. The GOP exchange reports 8 for a block that is too large.
TEST(PincmdServerExchange, DiskInfo)
{
    uint8_t buf[4] = {};
    {
        Peer p("tcp", "record\nreply gfif 4 0\nrecord\nsend 11223344\n");
        EXPECT_EQ(v1handler_get_diskinfo(p.h, buf, sizeof(buf)), 0);
        EXPECT_EQ(hex(buf, 4), "11223344");
        auto log = p.finish();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0], "67666966" + be32(4) + be32(0));
        EXPECT_EQ(log[1], "646174610000000000000000");
    }
    {
        Peer p("tcp", "record\nreply gfif 5 0\n");
        EXPECT_EQ(v1handler_cnxn_get_diskinfo(p.h, buf, sizeof(buf)), -1);
        EXPECT_EQ(v1handler_get_error(p.h), 3);
    }
    {
        Peer p("tcp", "record\nreply cggp 4 0\n");
        EXPECT_EQ(v1handler_cnxn_get_diskinfo(p.h, buf, sizeof(buf)), -1);
        EXPECT_EQ(v1handler_get_error(p.h), 3);
    }
}

// The item number travels in the first number of the request, and the server answers under the
// same tag with the size. As with a GOP, the bytes come after that.
TEST(PincmdServerExchange, GetItem)
{
    uint8_t buf[4] = {};
    uint32_t size = 0;
    {
        Peer p("tcp", "record\nreply uuuu 3 0\nrecord\nsend 0a0b0c\n");
        EXPECT_EQ(v1handler_cnxn_get_item(p.h, 12, buf, &size, sizeof(buf)), 0);
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(hex(buf, 3), "0a0b0c");
        auto log = p.finish();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0], "75757575" + be32(12) + be32(0));
    }
    // This call also prints a message for the failure, so text and error code are checked as a
    // pair. Five bytes for a buffer of four give 8, a foreign tag 3 and silence 5.
    const struct {
        const char *answer, *out;
        int error;
    } cases[] = {{"reply uuuu 5 0\n", "size too small\n", 8},
                 {"reply ver_ 1 0\n", "protocol err\n", 3},
                 {"", "recv failed\n", 5}};
    for (const auto &c : cases) {
        Peer p("tcp", std::string("record\n") + c.answer);
        testing::internal::CaptureStdout();
        EXPECT_EQ(v1handler_cnxn_get_item(p.h, 1, buf, &size, sizeof(buf)), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(v1handler_get_error(p.h), c.error);
    }
}

} // namespace
