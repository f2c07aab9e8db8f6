// The SDCP layer against projector-sim: request bytes, reply checks, exchange failures and
// the error text.
#include "sdcp_test_support.h"

#include "hostile_peer.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

using namespace sdcp_testing;

namespace {

// Drives the SDCP functions over real sockets and checks what they send, what they return and what
// they leave in the error text. The fixture's tests talk to a simulator started with the state
// below, and setState changes its values or makes it fail in a chosen way. The hostile tests
// replace it with a peer that follows a script of reads, sends and pauses, for replies that are
// cut, stalled or endless. The last tests need no projector. Error text adds up from call to call,
// so a test either clears it between failures or expects the joined lines.
const char kState[] =
    "adj 02 5\n"
    "status 02 03\n"
    "status 2d 00\n"
    "name 3 Scope\n"
    "errors 0102\n";

class SdcpLayer : public SdcpPeer {
protected:
    // The expected numbers below rest on this state: adjustment 0x02 reads 5, status item 0x02
    // holds the byte 0x03, function 3 is called Scope and the error bytes are 01 02.
    void SetUp() override { start(kState); }
};

TEST_F(SdcpLayer, EveryRequestIsBuiltByteForByte)
{
    // Thirty characters is the longest name that goes out; the refusal test shows 31 turned away.
    // In hexadecimal it is 6e, the letter n, thirty times.
    const std::string thirty(30, 'n');
    std::string thirty_hex;
    for (size_t i = 0; i < thirty.size(); ++i)
        thirty_hex += "6e";
    struct Case {
        const char *what;
        std::function<int(int, SdcpPacket *)> op;
        // The whole request in hexadecimal, in the form the simulator records it.
        std::string request;
        int result;
    };
    // In the packets written out whole, the tenth byte counts what follows: 0x15 is 21 bytes, so
    // the adjustment read is 31 bytes long, the number the scripted peers further down wait for.
    // The other tunnelled requests are put together by tunnel_request, whose last argument is the
    // payload. The property write carries 0x1f, or 31, for 30 characters.
    const Case cases[] = {
        // The two packets of the protocol description, written out whole.
        {"16-bit read of adjustment 0x02", [](int fd, SdcpPacket *p) { return sdcp_adj_get(fd, p, 0x02); },
         "020a494b524b00700015a5010001000103000100010001800400020002875a", 5},
        {"adjustment 0x02 set to 5", [](int fd, SdcpPacket *p) { return sdcp_adj_set(fd, p, 0x02, 5); },
         "020a494b524b00700018a5010001000103000100010000800700050002020005855a", 0},
        {"adjustment set of -1", [](int fd, SdcpPacket *p) { return sdcp_adj_set(fd, p, 0x62, 0xFFFF); },
         tunnel_request(0, 0x00, 0, "006202ffff"), 0},
        {"status write", [](int fd, SdcpPacket *p) { const uint8_t b[2] = {7, 8}; return sdcp_data_set(fd, p, 0x2D, b, 2); },
         tunnel_request(0, 0x01, 0, "002d020708"), 0},
        {"status read", [](int fd, SdcpPacket *p) { uint8_t d[32]; return sdcp_data_get(fd, p, 0x02, 32, d); },
         tunnel_request(0, 0x01, 1, "000220"), 0},
        {"echo", [](int fd, SdcpPacket *p) { const uint8_t b[4] = {1, 2, 3, 4}; uint8_t d[4]; return sdcp_data_echo(fd, p, 0x70, b, 4, d, 4); },
         tunnel_request(0, 0x01, 1, "00700401020304"), 0},
        {"key press", [](int fd, SdcpPacket *p) { return sdcp_key(fd, p, 1, 0x2E); },
         tunnel_request(0, 0x17, 0, "40542e000000"), 0},
        {"key release", [](int fd, SdcpPacket *p) { return sdcp_key(fd, p, 0, 0x7F); },
         tunnel_request(0, 0x17, 0, "855a7f000000"), 0},
        {"function store", [](int fd, SdcpPacket *p) { return sdcp_func_store(fd, p, 3, 1); },
         tunnel_request(0, 0x03, 0, "011d030000"), 0},
        {"function recall form", [](int fd, SdcpPacket *p) { return sdcp_func_store(fd, p, 20, 0); },
         tunnel_request(0, 0x03, 0, "001d140000"), 0},
        {"function control 0", [](int fd, SdcpPacket *p) { return sdcp_func_control(fd, p, 0, 0, 7, 0, 0x1234); },
         tunnel_request(0, 0x03, 0, "0100071234"), 0},
        {"function control 29", [](int fd, SdcpPacket *p) { return sdcp_func_control(fd, p, 1, 29, 0, 9, 0); },
         tunnel_request(0, 0x03, 0, "001d09ffff"), 0},
        {"function control 30", [](int fd, SdcpPacket *p) { return sdcp_func_control(fd, p, 0, 30, 0, 0, 0); },
         tunnel_request(0, 0x03, 0, "011effffff"), 0},
        {"property read", [](int fd, SdcpPacket *p) { uint8_t d[32]; return sdcp_prop_get(fd, p, 3, 0, d, sizeof(d)); },
         tunnel_request(0, 0x30, 1, "0003"), 0},
        {"property write of 30 characters",
         [&](int fd, SdcpPacket *p) { return sdcp_prop_set(fd, p, 4, 0, thirty.c_str()); },
         tunnel_request(0, 0x30, 0, "00041f" + thirty_hex), 0},
        {"group 0x20 read", [](int fd, SdcpPacket *p) { return sdcp_group20_get(fd, p, 1, 0x0102); },
         tunnel_request(1, 0x20, 1, "080102"), 0},
        {"error status", [](int fd, SdcpPacket *p) { uint8_t d[32]; return sdcp_error_status(fd, p, 32, d); },
         "020a494b524b01a0a100", 0},
    };
    for (const auto &c : cases) {
        // The count before the call shows that the operation sent exactly one request, and that
        // the last one recorded is its own.
        size_t before = sim_->requests().size();
        EXPECT_EQ(c.op(fd_, &packet_), c.result) << c.what << ": " << error_text();
        auto requests = sim_->requests();
        // Has to stop the test on a mismatch, since the next line reads the last element.
        ASSERT_EQ(requests.size(), before + 1) << c.what;
        EXPECT_EQ(requests.back(), c.request) << c.what;
    }
    // The tenth byte is the length. Around its payload the tunnel adds 19 bytes: 2 give 0x15 (21),
    // 5 give 0x18 (24), and here 3 + 30 = 33 give 0x34 (52).
    EXPECT_EQ(tunnel_request(0, 0x30, 0, "00041f" + thirty_hex).substr(18, 2), "34");  // n = 33
    // Successful calls must add nothing to the error text.
    EXPECT_STREQ(error_text(), "");
}

TEST_F(SdcpLayer, RepliesAreReadAtTheirOffsets)
{
    uint8_t dest[32] = {};
    ASSERT_EQ(sdcp_data_get(fd_, &packet_, 0x02, 32, dest), 0);
    EXPECT_EQ(dest[1], 0x02);  // the item
    EXPECT_EQ(dest[2], 1);     // the reply's length byte
    EXPECT_EQ(dest[3], 0x03);  // the first data byte

    const uint8_t sent[4] = {0x11, 0x22, 0x33, 0x44};
    // Larger than the size of 2 passed below, so that a write past the limit would show in the
    // third byte.
    uint8_t echoed[8] = {};
    ASSERT_EQ(sdcp_data_echo(fd_, &packet_, 0x70, sent, 4, echoed, 2), 0);
    EXPECT_EQ(echoed[0], 0x11);
    EXPECT_EQ(echoed[1], 0x22);
    EXPECT_EQ(echoed[2], 0);  // never more than dest holds

    uint8_t errors[32] = {};
    // The state holds two error bytes, but one is asked for; the second must keep its initial 0.
    ASSERT_EQ(sdcp_error_status(fd_, &packet_, 1, errors), 0);
    EXPECT_EQ(errors[0], 0x01);
    EXPECT_EQ(errors[1], 0x00);  // at most max bytes

    // Property 0 of function 3 is "Scope": the text without its terminator arrives, and the
    // destination keeps one; a destination too small for it is cut, still terminated.
    uint8_t name[9];
    // Filled with 0xFF so that a terminator found afterwards must have been written by the call.
    // Nine bytes are three leading bytes, the five letters of Scope and the terminator.
    memset(name, 0xFF, sizeof(name));
    ASSERT_EQ(sdcp_prop_get(fd_, &packet_, 3, 0, name, sizeof(name)), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(name + 3), "Scope");
    // Six bytes leave room for three leading bytes, two letters and the terminator, hence "Sc".
    uint8_t small[6];
    memset(small, 0xFF, sizeof(small));
    ASSERT_EQ(sdcp_prop_get(fd_, &packet_, 3, 0, small, sizeof(small)), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(small + 3), "Sc");

    // Adjustment status bytes 1 and 2.
    sim_->setState("adj 10 7 1\nadj 11 7 2\nadj 12 0xfffe\n");
    // The optional third number in the state is the status sent with the value. A status other
    // than 0 fails the read although a value came along.
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x10), -1);
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x11), -1);
    // Two failures without a clear between them: the messages are joined by a line break, without
    // one at the end.
    EXPECT_STREQ(error_text(), "Adjustement Item Error\nAdjustement Value Error");
    // Comes back as 65534, not as -2, so that a negative result can only mean failure. Callers
    // that want a signed value cast it themselves.
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x12), 0xFFFE);
}

// The arguments are checked before anything is written to the socket. The count at the end proves
// it: the simulator has seen one request, that of the one accepted call.
TEST_F(SdcpLayer, RefusedArgumentsFailAtOnceWithoutAMessage)
{
    const std::string long31(31, 'x');
    uint8_t d[32];
    const uint8_t nine[9] = {};
    const uint8_t bytes[128] = {};
    // Several of these lie just past values that the first test sends: function 21 after 20, a
    // name of 31 characters after 30, and control 30 with a first argument of 1, where 0 was
    // accepted.
    const std::function<int()> refusals[] = {
        [&] { return sdcp_data_set(fd_, &packet_, 0x2D, nine, 9); },
        [&] { return sdcp_data_echo(fd_, &packet_, 0x70, bytes, 125, d, sizeof(d)); },
        [&] { return sdcp_func_store(fd_, &packet_, 21, 1); },
        [&] { return sdcp_func_store(fd_, &packet_, 3, 2); },
        [&] { return sdcp_func_control(fd_, &packet_, 0, 5, 0, 0, 0); },
        [&] { return sdcp_func_control(fd_, &packet_, 1, 30, 0, 0, 0); },
        [&] { return sdcp_prop_get(fd_, &packet_, 21, 0, d, sizeof(d)); },
        [&] { return sdcp_prop_get(fd_, &packet_, 3, 4, d, sizeof(d)); },
        [&] { return sdcp_prop_set(fd_, &packet_, 3, 0, nullptr); },
        [&] { return sdcp_prop_set(fd_, &packet_, 3, 2, "name"); },
        [&] { return sdcp_prop_set(fd_, &packet_, 21, 0, "name"); },
        [&] { return sdcp_prop_set(fd_, &packet_, 3, 0, long31.c_str()); },
        [&] { return sdcp_group20_get(fd_, &packet_, 5, 0); },
    };
    for (const auto &refuse : refusals)
        EXPECT_EQ(refuse(), -1);
    // The callers get -1 and no explanation, so a program that wants to tell its user more has to
    // check the arguments itself.
    EXPECT_STREQ(error_text(), "");
    // The largest echo (n = 127) goes out.
    EXPECT_EQ(sdcp_data_echo(fd_, &packet_, 0x70, bytes, 124, d, sizeof(d)), 0);
    EXPECT_EQ(sim_->requests().size(), 1u);
}

// A refusal carries two bytes, a class and a code. The class picks the words before the colon and
// the code those after it.
TEST_F(SdcpLayer, NgRepliesAppendTheirTextAndLength)
{
    struct Row {
        int error_class, code;
        const char *text;
    };
    // Known classes also appear with a code that they do not list, to reach their own "Unknown
    // Error". The last row has an unknown class, and its text comes without a prefix.
    const Row rows[] = {
        {0x01, 0x01, "Item error: Invalid Item"},
        {0x01, 0x02, "Item error: Invalid Item Request"},
        {0x01, 0x03, "Item error: Invalid Length"},
        {0x01, 0x04, "Item error: Invalid Data"},
        {0x01, 0x11, "Item error: Short Data"},
        {0x01, 0x80, "Item error: Not Applicable Item"},
        {0x01, 0x05, "Item error: Unknown Error"},
        {0x02, 0x01, "Community error: Different Community"},
        {0x02, 0x00, "Community error: Unknown Error"},
        {0x10, 0x01, "Request error: Invalid Version"},
        {0x10, 0x02, "Request error: Invalid Category"},
        {0x10, 0x03, "Request error: Invalid Request"},
        {0x10, 0x11, "Request error: Short Header"},
        {0x10, 0x12, "Request error: Short Community"},
        {0x10, 0x13, "Request error: Short Command"},
        {0x10, 0x14, "Request error: Unknown Error"},
        {0x20, 0x01, "Network error: Timeout"},
        {0x20, 0x02, "Network error: Unknown Error"},
        {0xF0, 0x01, "Communication error: Timeout"},
        {0xF0, 0x10, "Communication error: Check Sum Error"},
        {0xF0, 0x20, "Communication error: Framing Error"},
        {0xF0, 0x30, "Communication error: Parity Error"},
        {0xF0, 0x40, "Communication error: Over Run Error"},
        {0xF0, 0x50, "Communication error: Other Communication Error"},
        {0xF0, 0xF0, "Communication error: Unknown Response"},
        {0xF0, 0x02, "Communication error: Unknown Error"},
        {0xF1, 0x10, "NVRAM error: Read Error"},
        {0xF1, 0x20, "NVRAM error: Write Error"},
        {0xF1, 0x30, "NVRAM error: Unknown Error"},
        {0x03, 0x01, "Unknown Error"},
    };
    for (const auto &r : rows) {
        char fail[32];
        snprintf(fail, sizeof(fail), "fail ng:%02x:%02x\n", r.error_class, r.code);
        sim_->setState(fail);
        // The comparison below is with the whole text, so the row before must not remain in it.
        error_clear();
        EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x02), -1);
        EXPECT_EQ(std::string(error_text()), std::string(r.text) + "\nmessage length: 2") << fail;
    }
    // Three data bytes instead of two. The length is judged before the bytes are read as class and
    // code, so no class text appears.
    sim_->setState("fail ng3\n");
    error_clear();
    EXPECT_EQ(sdcp_adj_set(fd_, &packet_, 0x02, 1), -1);
    EXPECT_STREQ(error_text(), "Message invalid length (should be 2)\nmessage length: 3");
}

// A write can be accepted at the SDCP level and still fail inside the tunnel, where the reply
// brings a result of its own in two bytes.
TEST_F(SdcpLayer, TunnelResultsOfWrites)
{
    struct Row {
        int high, low;
        const char *text;
    };
    // The last two rows fall back to the general text: 01:02 has no entry, and 00:01 shows that a
    // high byte of 0 alone does not make a success.
    const Row rows[] = {
        {0x01, 0x01, "Undefined Command"}, {0x01, 0x04, "Size Error"},    {0x01, 0x05, "Select Error"},
        {0x01, 0x06, "Range Error"},       {0x01, 0x0A, "Not Applicable"}, {0x01, 0x0C, "Data Error"},
        {0xF0, 0x10, "Check Sum Erron"},   {0xF0, 0x20, "Framing Error"},  {0xF0, 0x30, "Parity Error"},
        {0xF0, 0x40, "Over Run Error"},    {0xF0, 0x50, "Other Communication Error"},
        {0x01, 0x02, "Unknown Error"},     {0x00, 0x01, "Unknown Error"},
    };
    const uint8_t byte = 0;
    for (const auto &r : rows) {
        char fail[32];
        snprintf(fail, sizeof(fail), "fail result:%02x:%02x\n", r.high, r.low);
        sim_->setState(fail);
        error_clear();
        EXPECT_EQ(sdcp_adj_set(fd_, &packet_, 0x07, 1), -1) << fail;
        EXPECT_EQ(sdcp_data_set(fd_, &packet_, 0x2D, &byte, 1), -1) << fail;
        EXPECT_EQ(sdcp_key(fd_, &packet_, 1, 0x24), -1) << fail;
        // Three writes fail in a row and append one line each, so the same text is expected three
        // times.
        EXPECT_EQ(std::string(error_text()), std::string(r.text) + "\n" + r.text + "\n" + r.text) << fail;
    }
    // Memory and property writes look at the SDCP status only.
    error_clear();
    // The simulator still answers with the failing result of the last row, 00:01, and both calls
    // succeed in spite of it.
    EXPECT_EQ(sdcp_func_store(fd_, &packet_, 1, 1), 0);
    EXPECT_EQ(sdcp_prop_set(fd_, &packet_, 1, 0, "x"), 0);
    EXPECT_STREQ(error_text(), "");
}

// The reply is whole but names another item than the one asked for. The status read fails without
// a message and the property read adds one, so the order matters: the empty text can be checked
// only before the second call.
TEST_F(SdcpLayer, ARepliedOtherItemFails)
{
    sim_->setState("status 02 03\nname 3 Scope\nfail wrong-item\n");
    uint8_t d[32];
    EXPECT_EQ(sdcp_data_get(fd_, &packet_, 0x02, 32, d), -1);
    EXPECT_STREQ(error_text(), "");
    EXPECT_EQ(sdcp_prop_get(fd_, &packet_, 3, 0, d, sizeof(d)), -1);
    EXPECT_STREQ(error_text(), "Incorrect answer");
}

TEST_F(SdcpLayer, BytesAfterAReplyAreDroppedByTheNextExchange)
{
    sim_->setState("adj 02 5\nadj 07 2\nfail extra:7\n");
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x02), 5);
    // Without the drain before a request, the bytes left over from the first reply would be taken
    // for the header of this one.
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x07), 2);
    EXPECT_EQ(sim_->requests().back(), tunnel_request(0, 0x00, 1, "0007"));
    EXPECT_STREQ(error_text(), "");
}

// True once the peer's end of stream has reached fd (at most ms).
bool peerClosed(int fd, int ms = 5000)
{
    // POLLRDHUP reports the peer's end of stream without reading from the socket. Ordinary data
    // wakes poll as well, and the answer is then false, because only the two hang-up bits are
    // tested.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
}

TEST_F(SdcpLayer, APeerThatClosedFailsTheRequestUnsent)
{
    // The fixture's connection is given up and a new one opened after the failure is set, so that
    // the new connection is the one the simulator closes.
    close(fd_);
    sim_->setState("fail close\n");
    fd_ = connect_to("127.0.0.3", 53600);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(sim_->waitForLog("closed"));
    // The simulator has closed; its end of stream must also have reached this socket, or the
    // request would go out and meet the close on the read instead.
    ASSERT_TRUE(peerClosed(fd_));
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x02), -1);
    // The closed connection is noticed while old input is being flushed, which is why the message
    // speaks of flushing and the simulator has recorded no request.
    EXPECT_STREQ(error_text(), "Could not flush data (Connection refused)");
    EXPECT_TRUE(sim_->requests().empty());
}

// Waits of 1.5 s: the projector never answers, or stops after the reply header.
TEST_F(SdcpLayer, ASilentProjectorFailsAfterTheReadWait)
{
    // The numbers in brackets are the result of the read and errno; 110 is ETIMEDOUT on Linux. The
    // descriptor and the time differ from run to run, so any digits match.
    const std::regex read_error(R"(GetResponse: Read error fd: \d+ \(-1 110\) Connection timed out, time: \d+)");
    sim_->setState("fail silent\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x02), -1);
    auto waited = std::chrono::steady_clock::now() - start;
    // Allows 50 ms less than the nominal wait, for timers and clocks that do not agree exactly.
    EXPECT_GE(waited, std::chrono::milliseconds(SDCP_READ_WAIT_MS - 50));
    EXPECT_TRUE(std::regex_match(std::string(error_text()), read_error)) << error_text();
}

TEST_F(SdcpLayer, AReplyHeaderWithoutItsDataFails)
{
    sim_->setState("fail stall\n");
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x02), -1);
    // Two lines: the failed read reports itself, and the exchange adds that the data after the
    // header is what was missing.
    const std::regex text(R"(GetResponse: Read error fd: \d+ \(-1 110\) Connection timed out, time: \d+)"
                          "\nCould not read response message from projector");
    EXPECT_TRUE(std::regex_match(std::string(error_text()), text)) << error_text();
}

TEST_F(SdcpLayer, TheCommunitySettingIsSent)
{
    // The community is a setting of the whole process, not of a connection. It is put back right
    // after the call, before the checks, so that later tests send the usual one.
    sdcp_set_community("ABCD");
    EXPECT_EQ(sdcp_adj_get(fd_, &packet_, 0x02), -1);
    sdcp_set_community("IKRK");
    // Two hexadecimal digits make a byte, so position 4 is the third byte; 41 42 43 44 are the
    // letters ABCD.
    EXPECT_EQ(sim_->requests().back().substr(4, 8), "41424344");
    EXPECT_STREQ(error_text(), "Community error: Different Community\nmessage length: 2");
}

// The exchange against a projector written from the protocol alone, one broken or hostile
// answer per case. Each case gets a connection of its own to a scripted peer.
TEST(SdcpHostilePeer, BrokenRepliesFailTheRequestAndNothingIsReadFromTheRequest)
{
    using namespace hostile;
    // The seventh byte tells an accepted reply, 01, from a refused one, 00. The length byte is
    // left off so that the cases can announce a length of their own.
    const std::string okHead = unhex("020a494b524b01 7000");  // OK reply, item 0x7000, then the length
    const std::string ngHead = unhex("020a494b524b00 7000");
    // A whole adjustment read reply (26 data bytes): status 0 at byte 19, value 0x1234 at 24.
    std::string adjData(26, '\0');
    adjData[24] = 0x12;
    adjData[25] = 0x34;
    // The value sits in data bytes 24 and 25, so 26 is the smallest length from which it can be
    // read.
    const std::string adjReply = okHead + std::string(1, 26) + adjData;
    // Serves as a format first and as a regular expression afterwards: the two %s are filled in by
    // err, and the raw string keeps the backslashes for the expression.
    const std::string readError = R"(GetResponse: Read error fd: \d+ \(%s\) %s, time: \d+)";
    auto err = [&](const char *numbers, const char *text) {
        char buf[160];
        snprintf(buf, sizeof(buf), readError.c_str(), numbers, text);
        return std::string(buf);
    };
    const std::string cutData = "\nCould not read response message from projector";
    struct Case {
        const char *what;
        std::vector<Step> steps;
        int result;
        std::string text;  // a regular expression of the whole error text
    };
    // Sends the 36 bytes of the reply one by one with a pause after each, so that the header and
    // the data both have to be collected over many reads.
    std::vector<Step> bytewise{hostile::read(31)};
    for (char ch : adjReply) {
        bytewise.push_back(send(std::string(1, ch)));
        bytewise.push_back(pause(2));
    }
    // A read result of 0 with errno 0 is the peer's orderly close; 104 is a reset. The largest
    // reply announces 255 bytes, 26 + 229. The garbage case is read like a reply: its first ten
    // characters pass for a header, and the tenth, '2', is 0x32 and announces 50 bytes. Seven
    // follow before the close, so the message about missing data appears too.
    const Case cases[] = {
        {"a whole reply", {hostile::read(31), send(adjReply)}, 0x1234, ""},
        {"a reply a byte at a time", bytewise, 0x1234, ""},
        {"the header cut after its first byte", {hostile::read(31), send(adjReply.substr(0, 1)), pause(30), send(adjReply.substr(1))},
         0x1234, ""},
        {"a reply in pieces", {hostile::read(31), send(adjReply.substr(0, 4)), pause(30), send(adjReply.substr(4, 20)), pause(30),
                               send(adjReply.substr(24))},
         0x1234, ""},
        {"five header bytes, then silence", {hostile::read(31), send(okHead.substr(0, 5)), hold()}, -1,
         err("-1 110", "Connection timed out")},
        {"five header bytes, then the close", {hostile::read(31), send(okHead.substr(0, 5)), hostile::close()}, -1,
         err("0 0", "Success")},
        {"the header, part of the data, then a reset", {hostile::read(31), send(adjReply.substr(0, 20)), pause(100), reset()}, -1,
         err("-1 104", "Connection reset by peer") + cutData},
        {"an OK reply without data", {hostile::read(31), send(okHead + std::string(1, '\0'))}, -1,
         "Message too short \\(should be at least 26\\)\nmessage length: 0"},
        {"an OK reply one byte short of the value", {hostile::read(31), send(okHead + std::string(1, 25) + adjData.substr(0, 25))},
         -1, "Message too short \\(should be at least 26\\)\nmessage length: 25"},
        {"an OK reply of the largest size", {hostile::read(31), send(okHead + std::string(1, '\xff') + adjData + std::string(229, 'x'))},
         0x1234, ""},
        {"an NG reply without data", {hostile::read(31), send(ngHead + std::string(1, '\0'))}, -1,
         "Message invalid length \\(should be 2\\)\nmessage length: 0"},
        {"garbage, then the close", {hostile::read(31), send("HTTP/1.1 200 OK\r\n"), hostile::close()}, -1,
         err("0 0", "Success") + cutData},
    };
    // Counted up for every peer, so that a connection cannot meet the listener or leftover state
    // of the case before.
    int port = 53700;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Step> steps = c.steps;
        if (steps.back().kind == Step::Send || steps.back().kind == Step::Pause)
            steps.push_back(hold());  // open until the client has read its reply and closed
        TcpPeer peer("127.0.0.5", ++port, steps);
        int fd = connect_to("127.0.0.5", port);
        ASSERT_GE(fd, 0);
        error_clear();
        SdcpPacket packet;
        EXPECT_EQ(sdcp_adj_get(fd, &packet, 0x02), c.result);
        EXPECT_TRUE(std::regex_match(std::string(error_text()), std::regex(c.text))) << error_text();
        close(fd);
    }

    // Status, echo and property reads and a write, each answered by an OK reply that stops
    // short of what the operation reads: without the check they would read their own request.
    const struct {
        const char *what;
        std::function<int(int, SdcpPacket *)> op;
        // The fewest data bytes the operation accepts. It appears in the expected message, against
        // a length of 0.
        int needed;
    } shortReplies[] = {
        {"status read", [](int fd, SdcpPacket *p) { uint8_t d[32]; return sdcp_data_get(fd, p, 0x02, 32, d); }, 19},
        {"echo", [](int fd, SdcpPacket *p) { const uint8_t b[2] = {1, 2}; uint8_t d[4]; return sdcp_data_echo(fd, p, 0x70, b, 2, d, 4); }, 20},
        {"property read", [](int fd, SdcpPacket *p) { uint8_t d[32]; return sdcp_prop_get(fd, p, 3, 0, d, sizeof(d)); }, 20},
        {"group 0x20 read", [](int fd, SdcpPacket *p) { return sdcp_group20_get(fd, p, 1, 0x0102); }, 25},
        {"key press", [](int fd, SdcpPacket *p) { return sdcp_key(fd, p, 1, 0x2E); }, 19},
    };
    for (const auto &c : shortReplies) {
        SCOPED_TRACE(c.what);
        // These requests differ in length, so the peer waits for the first ten bytes only, then
        // sends a header announcing no data and stays open.
        TcpPeer peer("127.0.0.5", ++port, {hostile::read(10), send(okHead + std::string(1, '\0')), hold()});
        int fd = connect_to("127.0.0.5", port);
        ASSERT_GE(fd, 0);
        error_clear();
        SdcpPacket packet;
        EXPECT_EQ(c.op(fd, &packet), -1);
        EXPECT_EQ(std::string(error_text()),
                  "Message too short (should be at least " + std::to_string(c.needed) + ")\nmessage length: 0");
        close(fd);
    }

    // A status reply that announces more bytes than it carries is refused as well.
    TcpPeer peer("127.0.0.5", ++port,
                 {hostile::read(10), send(okHead + std::string(1, 21) + unhex("a5 01000100010300010001 01 01 80 05 00 20 00 02 01 03")), hold()});
    int fd = connect_to("127.0.0.5", port);
    ASSERT_GE(fd, 0);
    error_clear();
    SdcpPacket packet;
    uint8_t d[32];
    EXPECT_EQ(sdcp_data_get(fd, &packet, 0x02, 32, d), -1);
    // Data byte 16 claims 0x20, or 32, bytes from byte 17 on: 17 + 32 = 49 are needed, and 21
    // came.
    EXPECT_STREQ(error_text(), "Message too short (should be at least 49)\nmessage length: 21");
    close(fd);
}

// A projector that never stops sending: the drain before a request drops what was waiting
// and the request still goes out (it reaches the peer while it floods).
TEST(SdcpHostilePeer, AFloodingPeerDoesNotHoldTheRequestBack)
{
    using namespace hostile;
    TcpPeer peer("127.0.0.5", 53690, {flood(std::string(65536, '\x5a'), 5000), hold()});
    int fd = connect_to("127.0.0.5", 53690);
    ASSERT_GE(fd, 0);
    // The request must not start before flood data is waiting, or the drain would have nothing to
    // drop. The loop also ends when the flood is over, so it cannot hang on a peer that has
    // stopped.
    while (peer.received().empty() && !peer.floodEnded()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) == 1)  // the flood is arriving
            break;
    }
    error_clear();
    SdcpPacket packet;
    sdcp_adj_get(fd, &packet, 0x02);  // the reply is whatever the flood holds
    // Gives the peer up to 1000 * 5 ms, about 5 s, to finish, since what it received is judged
    // afterwards.
    for (int i = 0; i < 1000 && !peer.floodEnded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(peer.sentDuringFlood()) << "the request never left: " << error_text();
    close(fd);
}

TEST(SdcpErrorText, CollectsMessagesUpTo1023Characters)
{
    error_clear();
    // A null format appends nothing and returns the text collected so far, here empty.
    EXPECT_STREQ(error_append(nullptr), "");
    error_append("first %d", 1);
    EXPECT_STREQ(error_append(nullptr), "first 1");
    error_append("%s", "second");
    EXPECT_STREQ(error_text(), "first 1\nsecond");
    const std::string block(1000, 'b');
    // The text has 14 characters by now. A line break and the first block bring it to 1015,
    // another break to 1016, and 7 characters of the second block fill it to 1023.
    error_append("%s", block.c_str());
    error_append("%s", block.c_str());
    std::string text = error_text();
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.substr(0, 16), "first 1\nsecond\nb");
    error_append("more");
    // A full text stays as it is; neither a line break nor a part of the new message gets in.
    EXPECT_EQ(std::string(error_text()), text);
    error_clear();
    const std::string huge(3000, 'h');
    // A single message longer than the limit is cut in the same way, and the return value is the
    // collected text itself.
    EXPECT_EQ(strlen(error_append("%s", huge.c_str())), 1023u);
    error_clear();
    EXPECT_STREQ(error_text(), "");
}

TEST(SdcpSelectin, WaitsForReadabilityOrTheTime)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A time of 0 looks once and returns without waiting; 0 means that nothing can be read.
    EXPECT_EQ(selectin(pair[0], 0), 0);
    EXPECT_EQ(selectin(pair[0], 20), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    // The byte is already waiting and is not consumed by the call, so even a time of 0 finds it.
    EXPECT_GT(selectin(pair[0], 0), 0);
    close(pair[0]);
    close(pair[1]);
    // The complaint about a bad descriptor goes to standard output, not to the error text, and has
    // to be captured to be checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(selectin(-1, 10), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "selectin(), invalid fd\n");
}

}  // namespace
