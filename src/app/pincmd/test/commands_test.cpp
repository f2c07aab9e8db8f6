// The 9-pin device commands (simple commands, queries, acknowledged commands and decoding
// queries) as data: operation and arguments -> request bytes, scripted reply -> result.
#include "peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace pintest;

namespace {

// The frame with its checksum appended.
std::string framed(const std::string &text)
{
    // bytes() skips everything that is not a hex digit, so the space near the end of the AC 04
    // request does no harm.
    auto b = bytes(text);
    // An empty text stays empty. Without this test it would become a lone checksum byte 00, and a
    // silent device would no longer look silent.
    if (b.empty())
        return "";
    uint8_t sum = 0;
    // The sum wraps at 256. For 24 9d 11 22 33 44 it passes 0x127, goes on as 0x27 and ends as 6b,
    // which is then appended.
    for (uint8_t v : b)
        sum = (uint8_t)(sum + v);
    b.push_back(sum);
    return hex(b.data(), b.size());
}

using Call = std::function<int(V1HANDLER_T *, std::string &)>;

// One row of a table, filled by position, so the field order is part of every case below. The
// request and reply pointers are not owned. Text built with c_str() has to live until run()
// returns, which a temporary inside the run() call does.
struct OpCase {
    const char *name;
    Call call;
    const char *request; // without checksum; "" when nothing may be sent
    const char *reply;   // without checksum; "" for a silent device
    // The return value: -1 on failure. On success it is 0 for plain commands and a byte or
    // character count for many queries.
    int result;
    // The code read from the handle after the call. In these tables 3 goes with a refusal or a
    // reply of the wrong kind, 5 with no reply, 8 with a bad argument and 11 with an item not
    // found. A selector that does not exist fails with 0.
    int error;
    std::string out;     // what the operation handed back
    std::string printed; // its messages on standard output
};

// An eight-byte identifier and its hex spelling below. Expected requests are built from the hex
// form, so change both together, along with the "ABCDEFGH" literals in the cases.
const uint8_t kId8[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
const char kIdHex[] = "4142434445464748";

// Wraps a query chosen by selector. Selector 30 hands back text, the others bytes shown as hex.
Call sense(int selector)
{
    return [selector](V1HANDLER_T *h, std::string &out) {
        char buf[256] = {};
        int r = v1handler_sense(h, selector, buf);
        // With two or more bytes, one byte past the count is shown too: a result of 2 for ab cd
        // gives "abcd00". The buffer starts zeroed, so that last byte reads 00 unless the call
        // wrote something else there. A single byte is shown alone, and 0 or -1 gives an empty
        // string.
        out = selector == 30 ? std::string(buf) : hex((uint8_t *)buf, r > 1 ? r + 1 : r > 0 ? r : 0);
        return r;
    };
}

// For operations that hand nothing back. The output string stays empty, so these cases expect "".
Call noout(std::function<int(V1HANDLER_T *)> f)
{
    return [f](V1HANDLER_T *h, std::string &) { return f(h); };
}

// For operations that fill a byte buffer. Leave fixed at -1 when the return value is the byte
// count. Pass the size when success returns 0, as for A0 14, where 8 bytes are shown although the
// result is 0.
Call buffer_out(std::function<int(V1HANDLER_T *, uint8_t *)> f, int fixed = -1)
{
    return [f, fixed](V1HANDLER_T *h, std::string &out) {
        uint8_t buf[256] = {};
        int r = f(h, buf);
        int n = fixed >= 0 ? fixed : r;
        // After a failure the buffer is not looked at, so these cases do not check whether a
        // failed call left bytes in it.
        out = r >= 0 ? hex(buf, (size_t)(n < 0 ? 0 : n)) : "";
        return r;
    };
}

// For operations that write a terminated string. The buffer is copied out after failures as well,
// so a failing case with "" also checks that no text was left behind.
Call text_out(std::function<int(V1HANDLER_T *, char *)> f)
{
    return [f](V1HANDLER_T *h, std::string &out) {
        char buf[64] = {};
        int r = f(h, buf);
        out = buf;
        return r;
    };
}

// Plays each case against its own device-sim and a new handle. Both use one fixed port, so the
// cases have to run one after the other. The function must return void because it uses ASSERT_GE,
// which leaves it on failure and skips the remaining cases.
void run(const std::vector<OpCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The script records the request first and then answers, if the case has a reply. Without
        // a reply line the operation runs into the timeout set by Peer.
        std::string script = "record\n";
        if (*c.reply)
            script += s9p_reply(framed(c.reply));
        // A case that must send nothing gets an empty script.
        Peer p("tcp", *c.request ? script : "");
        std::string out;
        // Only the call itself runs under capture. The checks come after it has ended, so their
        // failure messages are not swallowed.
        testing::internal::CaptureStdout();
        int r = c.call(p.h, out);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        // Read before finish() closes the handle. Reading also resets the code to 0, so it can be
        // checked just once per call.
        EXPECT_EQ(v1handler_get_error(p.h), c.error);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(printed, c.printed);
        // finish() closes the handle and waits for device-sim to end, so the log is complete when
        // it is compared.
        auto log = p.finish();
        if (*c.request) {
            // Guards the access to log[0] when nothing arrived.
            ASSERT_GE(log.size(), 1u);
            // The log line holds the record header as well as the frame. Request "2000" is
            // expected as 73397020, length 00000003, 00000000, then 200020. Later log lines are
            // not compared.
            EXPECT_EQ(log[0], s9p_record(framed(c.request)));
        } else {
            EXPECT_TRUE(log.empty());
        }
    }
}

// Commands chosen by selector, which succeed on the acknowledge 10 01. The low nibble of the first
// byte counts the data bytes: 34 09 is followed by the four letters of ASAP.
TEST(PincmdCommands, SimpleCommands)
{
    auto cmd = [](int s) { return noout([s](V1HANDLER_T *h) { return v1handler_cmd(h, s); }); };
    // A refusal (11 12) and a data reply both end as error 3, while silence is error 5. Selector
    // 21 fails before anything is sent and leaves the error at 0.
    run({
        {"stop", cmd(0), "2000", "1001", 0, 0, "", ""},
        {"play, acknowledged", cmd(1), "2001", "1001", 0, 0, "", ""},
        {"play, refused", cmd(1), "2001", "111204", -1, 3, "", ""},
        {"eject", cmd(5), "200f", "1001", 0, 0, "", ""},
        {"in reset", cmd(9), "4020", "1001", 0, 0, "", ""},
        {"ASAP", cmd(16), "340941534150", "1001", 0, 0, "", ""},
        {"selector 17", cmd(17), "211401", "1001", 0, 0, "", ""},
        {"selector 20", cmd(20), "2060", "1001", 0, 0, "", ""},
        {"data reply where an acknowledge is due", cmd(0), "2000", "7120aa", -1, 3, "", ""},
        {"silent device", cmd(1), "2001", "", -1, 5, "", ""},
        {"selector outside", cmd(21), "", "", -1, 0, "", ""},
    });
}

// Queries chosen by selector. The reply has to carry the expected code, not just a plausible
// length: 7a 20 is accepted for the status query, 7a 21 with the same ten bytes is not.
TEST(PincmdCommands, Queries)
{
    // The result counts what was handed back, so the address c0 a8 01 0a gives 12, the length of
    // its text. Selector 40 also needs its argument byte 00 echoed; 05 in that place is error 3.
    // Selectors have gaps: 34 is refused although 40 works.
    run({
        {"status 0-9", sense(0), "61200a", "7a2000010203040506070809", 10, 0,
         "0001020304050607080900", ""},
        {"status under another code", sense(0), "61200a", "7a2100010203040506070809", -1, 3, "",
         ""},
        {"device type", sense(10), "0011", "1211abcd", 2, 0, "abcd00", ""},
        {"device type, other reply", sense(10), "0011", "7211abcd", -1, 3, "", ""},
        {"address", sense(30), "60b3", "74b3c0a8010a", 12, 0, "192.168.1.10", ""},
        {"8n query", sense(7), "a01c", "841c01020304", 4, 0, "0102030400", ""},
        {"8n query answered 7n", sense(7), "a01c", "741c01020304", -1, 3, "", ""},
        {"one byte, no terminator", sense(2), "60b1", "71b155", 1, 0, "55", ""},
        {"selector 22", sense(22), "619401", "729401aa", 2, 0, "01aa00", ""},
        {"selector 40", sense(40), "61b000", "71b000", 1, 0, "00", ""},
        {"selector 40, wrong echo", sense(40), "61b000", "71b005", -1, 3, "", ""},
        {"acknowledge to a query", sense(1), "61c100", "1001", -1, 3, "", ""},
        {"selector 9 under another code", sense(9), "61c101", "71c201", -1, 3, "", ""},
        {"selector outside", sense(34), "", "", -1, 0, "", ""},
    });
}

// Commands with arguments, checked for how each argument is packed. Decimal numbers go out as BCD
// (1234 becomes 12 34), 32-bit values high byte first. Timecodes are reversed, so 01:02:03:04
// becomes 04 03 02 01, and missing leading fields are zero: "1:2" becomes 02 01 00 00.
TEST(PincmdCommands, AcknowledgedCommands)
{
    // CLIP1 padded with three spaces to the fixed eight bytes. A longer identifier is cut instead:
    // ABCDEFGHIJ is sent as ABCDEFGH.
    std::string id = std::string("a810") + "434c495031202020";
    // The lambdas below hold this array by reference, which works because run() finishes before
    // the test returns.
    uint8_t data14[14];
    for (int i = 0; i < 14; ++i)
        data14[i] = (uint8_t)i;
    // Optional arguments change the count nibble: 40 14 carries nothing, 44 14 a timecode, 48 14
    // an identifier and 4c 14 both, 4 + 8 = 12 bytes. In 41 C0 the leading 05 counts too, so 13
    // bytes give 4e and 14 give 4f. For speeds the sign picks the second byte, 12 forwards and 22
    // backwards, and the data byte holds the size. Messages differ by operation: a silent device
    // makes the field preset print a line, but cc mode prints nothing.
    run({
        {"2A AC", noout([](V1HANDLER_T *h) { return v1handler_set_2aac(h, 1234, 0x01020304, 0xA0B0C0D0); }),
         "2aac123401020304a0b0c0d0", "1001", 0, 0, "", ""},
        {"44 96", noout([](V1HANDLER_T *h) { return v1handler_set_4496(h, 12, 3456); }), "449600123456",
         "1001", 0, 0, "", ""},
        {"40 C3", noout(v1handler_cmd_40c3), "40c3", "1001", 0, 0, "", ""},
        {"41 C1", noout([](V1HANDLER_T *h) { return v1handler_set_41c1(h, 7); }), "41c107", "1001", 0,
         0, "", ""},
        {"41 C0, no bytes", noout([](V1HANDLER_T *h) { return v1handler_set_41c0(h, 5, nullptr, 0); }),
         "41c005", "1001", 0, 0, "", ""},
        {"4E C0, 13 bytes", noout([&](V1HANDLER_T *h) { return v1handler_set_41c0(h, 5, data14, 13); }),
         "4ec005000102030405060708090a0b0c", "1001", 0, 0, "", ""},
        {"4F C0, 14 bytes", noout([&](V1HANDLER_T *h) { return v1handler_set_41c0(h, 5, data14, 14); }),
         "4fc005000102030405060708090a0b0c0d", "1001", 0, 0, "", ""},
        {"31 10", noout([](V1HANDLER_T *h) { return v1handler_set_3110(h, 2); }), "311002", "1001", 0, 0,
         "", ""},
        {"preset current field", noout([](V1HANDLER_T *h) { return v1handler_preset_current_field(h, 0x11223344); }),
         "249d11223344", "1001", 0, 0, "", ""},
        {"preset current field, refused", noout([](V1HANDLER_T *h) { return v1handler_preset_current_field(h, 1); }),
         "249d00000001", "111201", -1, 3, "", "preset current field failed\n"},
        {"preset current field, silent", noout([](V1HANDLER_T *h) { return v1handler_preset_current_field(h, 1); }),
         "249d00000001", "", -1, 5, "", "v1handler_send_s9p failed in v1handler:2005\n"},
        {"44 B5", noout([](V1HANDLER_T *h) { return v1handler_set_44b5(h, 1); }), "44b500000001", "1001",
         0, 0, "", ""},
        {"auto mode on", noout([](V1HANDLER_T *h) { return v1handler_auto_mode(h, 1); }), "4041", "1001",
         0, 0, "", ""},
        {"auto mode off", noout([](V1HANDLER_T *h) { return v1handler_auto_mode(h, 0); }), "4040",
         "1001", 0, 0, "", ""},
        {"loop mode, refused", noout([](V1HANDLER_T *h) { return v1handler_loop_mode(h, 1); }), "41b701",
         "111201", -1, 3, "", "loopmode failed\n"},
        {"cc mode off, refused", noout([](V1HANDLER_T *h) { return v1handler_cc_mode(h, 0); }), "4000",
         "111201", -1, 3, "", "ccmode failed\n"},
        {"cc mode, silent", noout([](V1HANDLER_T *h) { return v1handler_cc_mode(h, 1); }), "4001", "", -1,
         5, "", ""},
        {"speed 100 %", noout([](V1HANDLER_T *h) { return v1handler_var_speed(h, 100); }), "211240",
         "1001", 0, 0, "", ""},
        {"speed -10 %", noout([](V1HANDLER_T *h) { return v1handler_var_speed(h, -10); }), "212220",
         "1001", 0, 0, "", ""},
        {"shuttle 150 %", noout([](V1HANDLER_T *h) { return v1handler_shuttle(h, 150); }), "21134a",
         "1001", 0, 0, "", ""},
        {"jog -1 %", noout([](V1HANDLER_T *h) { return v1handler_jog(h, -1); }), "212100", "1001", 0, 0,
         "", ""},
        {"step -3", noout([](V1HANDLER_T *h) { return v1handler_step(h, -3); }), "212403", "1001", 0, 0,
         "", ""},
        {"step 5", noout([](V1HANDLER_T *h) { return v1handler_step(h, 5); }), "211405", "1001", 0, 0, "",
         ""},
        {"identifier", noout([](V1HANDLER_T *h) { return v1handler_select_id(h, "CLIP1"); }), id.c_str(),
         "1001", 0, 0, "", ""},
        {"long identifier", noout([](V1HANDLER_T *h) { return v1handler_select_id(h, "ABCDEFGHIJ"); }),
         "a8104142434445464748", "1001", 0, 0, "", ""},
        {"cue", noout([](V1HANDLER_T *h) { return v1handler_cue(h, nullptr); }), "2031", "1001", 0, 0,
         "", ""},
        {"cue with timecode", noout([](V1HANDLER_T *h) { return v1handler_cue(h, "1:2"); }), "243102010000",
         "1001", 0, 0, "", ""},
        {"40 14", noout([](V1HANDLER_T *h) { return v1handler_preset_4014(h, nullptr, nullptr); }), "4014",
         "1001", 0, 0, "", ""},
        {"44 14", noout([](V1HANDLER_T *h) { return v1handler_preset_4014(h, "01:02:03:04", nullptr); }),
         "441404030201", "1001", 0, 0, "", ""},
        {"48 14", noout([](V1HANDLER_T *h) { return v1handler_preset_4014(h, nullptr, "ABCDEFGH"); }),
         "48144142434445464748", "1001", 0, 0, "", ""},
        {"4C 14", noout([](V1HANDLER_T *h) { return v1handler_preset_4014(h, "01:02:03:04", "AB"); }),
         "4c14040302014142202020202020", "1001", 0, 0, "", ""},
        {"A8 20", noout([](V1HANDLER_T *h) { return v1handler_set_a820(h, kId8); }),
         "a8204142434445464748", "1001", 0, 0, "", ""},
        {"44 15", noout([](V1HANDLER_T *h) { return v1handler_preset_4015(h, "10:20:30:15"); }),
         "441515302010", "1001", 0, 0, "", ""},
        {"A8 11", noout([](V1HANDLER_T *h) { return v1handler_set_a811(h, "1:0", "2:0"); }),
         "a8110001000000020000", "1001", 0, 0, "", ""},
        {"AC 04", noout([](V1HANDLER_T *h) { return v1handler_preset_a004(h, "5", "X"); }),
         "ac040500000058202020202020 20", "1001", 0, 0, "", ""},
        {"A0 05", noout([](V1HANDLER_T *h) { return v1handler_preset_a005(h, nullptr); }), "a005", "1001",
         0, 0, "", ""},
        {"A8 02", noout([](V1HANDLER_T *h) { return v1handler_preset_a002(h, nullptr, "ABCDEFGH"); }),
         "a8024142434445464748", "1001", 0, 0, "", ""},
    });
}

// With the leading 05, fifteen bytes make sixteen, one more than the count nibble can hold. The
// call must fail with error 8 and leave the log empty.
TEST(PincmdCommands, RefusedCountSendsNothing)
{
    uint8_t data15[15] = {};
    run({
        {"41 C0 with 15 bytes", noout([&](V1HANDLER_T *h) { return v1handler_set_41c0(h, 5, data15, 15); }),
         "", "", -1, 8, "", ""},
    });
}

// Queries whose replies are decoded into text, numbers or trimmed bytes. A reply of the right
// shape for another argument must be rejected, such as 74 02 after a request for kind 04.
TEST(PincmdCommands, DecodingQueries)
{
    // Named strings, so that the c_str() pointers taken in the table stay valid while run() uses
    // them.
    std::string id_req = std::string("a818") + kIdHex;
    std::string tc_req = std::string("69c103") + kIdHex;
    // An echoed argument is checked and may be cut off: 73 b3 01 aa bb gives two bytes, aa bb, but
    // 72 b3 00 cc gives 00 cc. In a timecode, 44 is frame 04 with the 0x40 bit set, shown as a
    // semicolon. Extended frames count in their second byte, including the byte after the code:
    // 0x11 is 1 + 16 data bytes. With room for 4 characters, the 60 BE text is cut to "HEL" while
    // the result still reports 5.
    run({
        {"timecode, 61 0C 04", text_out([](V1HANDLER_T *h, char *b) { return v1handler_sense_tc(h, 4, b); }),
         "610c04", "740404030201", 0, 0, "01:02:03:04", ""},
        {"timecode of another kind", text_out([](V1HANDLER_T *h, char *b) { return v1handler_sense_tc(h, 4, b); }),
         "610c04", "740204030201", -1, 3, "", ""},
        {"timecode, A0 1C", text_out([](V1HANDLER_T *h, char *b) { return v1handler_sense_tc(h, 7, b); }),
         "a01c", "841c44030201", 0, 0, "01:02:03;04", ""},
        {"two numbers", [](V1HANDLER_T *h, std::string &out) {
             // Both numbers are joined into one string so that the table can compare them: BCD 12
             // 34 56 78 reads as "1234 5678".
             int a = 0, b = 0;
             int r = v1handler_sense_61c102(h, &a, &b);
             out = std::to_string(a) + " " + std::to_string(b);
             return r;
         },
         "61c102", "74c112345678", 0, 0, "1234 5678", ""},
        {"capture", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_capture(h, b); }),
         "60b2", "7ab200010203040506070809", 10, 0, "00010203040506070809", ""},
        {"capture, other reply", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_capture(h, b); }),
         "60b2", "71b200", -1, 3, "", "sense capture failed 71.b2\n"},
        {"61 B3 01", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_61b3(h, 1, b); }),
         "61b301", "73b301aabb", 2, 0, "aabb", ""},
        {"61 B3 00", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_61b3(h, 0, b); }),
         "61b300", "72b300cc", 2, 0, "00cc", ""},
        {"61 BC 01, wrong echo", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_61bc(h, 1, b); }),
         "61bc01", "72bc02aa", -1, 3, "", ""},
        {"61 B4 02, wrong echo", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_61b4(h, 2, b); }),
         "61b402", "72b403aa", -1, 3, "", "sense startup ainfo failed\n"},
        {"61 BB 02 does not exist", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_61bb(h, 2, b); }),
         "", "", -1, 0, "", ""},
        {"62 9A", [](V1HANDLER_T *h, std::string &out) {
             // The twelve reply bytes split into two 32-bit numbers, high byte first, and two
             // four-digit BCD numbers.
             uint32_t a = 0, b = 0;
             int c = 0, d = 0;
             int r = v1handler_sense_629a(h, 1234, &a, &b, &c, &d);
             out = std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                   std::to_string(d);
             return r;
         },
         "629a1234", "7c9a000000010000000212345678", 0, 0, "1 2 1234 5678", ""},
        {"61 C0", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_61c0(h, 3, b); }),
         "61c003", "72c0aabb", 2, 0, "aabb", ""},
        {"status range", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_status(h, 0, 10, b); }),
         "61200a", "72200102", 2, 0, "0102", ""},
        {"A0 14", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_a014(h, b); }, 8),
         "a014", "88140102030405060708", 0, 0, "0102030405060708", ""},
        {"A0 14 not found", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_a014(h, b); }, 8),
         "a014", "8014", -1, 11, "", ""},
        {"A0 15", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_a015(h, b); }, 8),
         "a015", "88150102030405060708", 0, 0, "0102030405060708", ""},
        {"A0 15 not found", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_a015(h, b); }, 8),
         "a015", "8015", -1, 11, "", ""},
        {"A8 18", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_a818(h, "ABCDEFGH", b); }, 1),
         id_req.c_str(), "811807", 0, 0, "07", ""},
        {"69 C1 03", text_out([](V1HANDLER_T *h, char *b) { return v1handler_sense_69c103(h, "ABCDEFGH", b); }),
         tc_req.c_str(), "74c104030201", 0, 0, "01:02:03:04", ""},
        {"extended 60 BD", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_ext_bd(h, nullptr, b); }),
         "e60100bd20", "e71100bd20000102030405060708090a0b0c0d0e0f", 16, 0,
         "000102030405060708090a0b0c0d0e0f", ""},
        {"extended 60 BD, short", buffer_out([](V1HANDLER_T *h, uint8_t *b) { return v1handler_sense_ext_bd(h, kId8, b); }),
         (std::string("e60900bd20") + kIdHex).c_str(), "e70100bd20", 0, 0, "", ""},
        {"extended 60 BE", text_out([](V1HANDLER_T *h, char *b) { return v1handler_sense_ext_be(h, nullptr, b, 4); }),
         "e60100be10", "e70600be1048454c4c4f", 5, 0, "HEL", ""},
        {"extended 60 BE, other code", text_out([](V1HANDLER_T *h, char *b) { return v1handler_sense_ext_be(h, nullptr, b, 4); }),
         "e60100be10", "e70600bd1048454c4c4f", -1, 3, "", ""},
    });
}

} // namespace
