// The logger's hex dump, the rwc_cc display and the bounds of the text-command handler.
#include "captionctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Blank lines are kept as empty entries, while the line end that closes the text adds none, so the
// sizes compared below are true line counts.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// A log line without its time: "[Mon Jan  1 00:00:00 2027] [Info   ] text" gives
// "[Info   ] text".
std::string untimed(const std::string &line)
{
    // The day may be padded with a space, as in "Jan  1". Being static, the pattern is compiled
    // once and not for each line.
    static const std::regex stamp(R"(^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] )");
    std::smatch m;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
    return m.suffix();
}

TEST(CaptionDump, FullAndShortLinesFollowTheTemplate)
{
    unsigned char data[20];
    // Twenty bytes make one full line, 'A' to 'P', and a short one holding the values 0 to 3.
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(i < 16 ? 'A' + i : i - 16);
    data[3] = 0x7f;
    testing::internal::CaptureStdout();
    cc_dump_hex("> ", data, sizeof(data));
    std::vector<std::string> got = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(got.size(), 2u);
    // The literal is split after \x7f because E and F are hex digits and would be read as part of
    // the escape. The text column passes 0x7f through but shows the bytes 0 to 3 as dots.
    EXPECT_EQ(got[0], "> 0000: 41 42 43 7f-45 46 47 48-49 4a 4b 4c-4d 4e 4f 50 ; ABC\x7f"
                      "EFGHIJKLMNOP");
    // The offset is in hex, so 0010 is byte 16. Missing bytes are padded in both columns to keep
    // the lines aligned.
    EXPECT_EQ(got[1], "> 0010: 00 01 02 03-           -           -            ; ....            ");
}

TEST(CaptionDump, NoPrefixMeansAnEmptyOne)
{
    testing::internal::CaptureStdout();
    cc_dump_hex(nullptr, "x", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0000: 78         -           -           -            ; x               \n");
}

// The caller's format supplies the line end. Labels are padded to seven characters, and a level of
// 7 is shown as Info too.
TEST(CaptionLog, LevelsCarryTheirLabels)
{
    testing::internal::CaptureStdout();
    cc_log(0, "a %d\n", 1);
    cc_log(1, "b\n");
    cc_log(7, "c\n");
    std::vector<std::string> got = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(untimed(got[0]), "[Error  ] a 1");
    EXPECT_EQ(untimed(got[1]), "[Warning] b");
    EXPECT_EQ(untimed(got[2]), "[Info   ] c");
}

TEST(CaptionRwc, ReceiveIsCutIntoRecordsNumberedFromTheSecondByte)
{
    std::string data;
    for (int record = 0; record < 3; ++record) {
        std::string r(153, static_cast<char>('a' + record));
        // A record's number is its second byte less the space character. Steps of five give 0, 5
        // and 10, which a mere counter of records would not produce.
        r[1] = static_cast<char>(' ' + record * 5);
        data += r;
    }
    // 400 bytes are two records of 153 and a rest of 94, which must be shown as well.
    data.resize(400);
    std::vector<char> buf(data.begin(), data.end());
    buf.push_back('#');  // the room the handler writes its zero byte into
    // Zeroed options leave verbose at 0, so no dump lines mix with the records.
    cc_options o{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(cc_show_rwc(&o, buf.data(), 400), 0);
    std::vector<std::string> got = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(untimed(got[0]), "[Info   ] CC(0): '" + data.substr(0, 153) + "'.");
    EXPECT_EQ(untimed(got[1]), "[Info   ] CC(5): '" + data.substr(153, 153) + "'.");
    EXPECT_EQ(untimed(got[2]), "[Info   ] CC(10): '" + data.substr(306, 94) + "'.");
    EXPECT_EQ(std::string(buf.data(), 400), data) << "the bytes are restored";
    EXPECT_EQ(cc_show_rwc(&o, nullptr, 0), -1);
}

TEST(CaptionRwc, VerboseDumpsEachRecord)
{
    // One byte more than the record, for the zero byte the handler writes behind it.
    std::vector<char> buf(154, 'z');
    cc_options o{};
    o.verbose = 2;
    testing::internal::CaptureStdout();
    cc_show_rwc(&o, buf.data(), 153);
    std::vector<std::string> got = lines(testing::internal::GetCapturedStdout());
    // One line for the record and ten for its dump: 153 bytes are nine lines of 16 and one of 9,
    // the last starting at 144, which is 0x90.
    ASSERT_EQ(got.size(), 1u + 10u);
    EXPECT_EQ(got[1].substr(0, 8), "\t\t0000: ");
    EXPECT_EQ(got[10].substr(0, 8), "\t\t0090: ");
}

// Bytes after the receive that an unbounded reader would pick up.
struct Receive {
    // The received bytes, one byte the handler may overwrite, then the bait. The closing zero byte
    // makes even an unbounded string search end inside the buffer.
    std::vector<char> buf;
    // Counts the received bytes alone; this is the bound handed to the handler.
    size_t length;
    explicit Receive(const std::string &data, const std::string &beyond = "=\"LEAKED TimeOut=\"LEAK>")
        : buf(data.begin(), data.end()), length(data.size())
    {
        buf.push_back('#');
        buf.insert(buf.end(), beyond.begin(), beyond.end());
        buf.push_back('\0');
    }
};

// Gives the handler a fresh buffer each time, since it may write into it, and returns the log
// lines. Each line must carry a time stamp.
std::vector<std::string> parse(const std::string &data)
{
    Receive r(data);
    cc_options o{};
    testing::internal::CaptureStdout();
    cc_parse_default(&o, r.buf.data(), r.length);
    std::vector<std::string> out;
    for (const auto &l : lines(testing::internal::GetCapturedStdout()))
        out.push_back(untimed(l));
    return out;
}

// The leading size counts from its comma to the end of the command: ",CCP,TimeOut TimeIn?" is 20
// bytes. A closing question mark stands where the checksum would be. Fields that are not found are
// shown as '(null)'.
TEST(CaptionDefault, ExtractionsStayWithinTheCommand)
{
    // "TimeIn" and "TimeOut" at the very end of an unchecked command, ",CLR," too short
    // for its time: nothing past the command is read.
    EXPECT_EQ(parse("20,CCP,TimeOut TimeIn?"),
              (std::vector<std::string>{"[Info   ] CCP: '(null)'; Timein: '(null)'; Timeout: '(null)' "
                                        "Timenow: '(null)' ReelOffset: '(null)' ."}));
    EXPECT_EQ(parse("6,CLR,?"), (std::vector<std::string>{"[Info   ] CLR Timenow: '(null)'."}));
}

TEST(CaptionDefault, SizesThatCannotHoldACommandStopTheReceive)
{
    const std::vector<std::string> invalid{"[Error  ] Invalid command format."};
    EXPECT_EQ(parse("0,INF,6E\r\n"), invalid);
    EXPECT_EQ(parse("-3,INF,6E\r\n"), invalid);
    EXPECT_EQ(parse("1,"), invalid);
    EXPECT_EQ(parse("no comma here"), invalid);
    EXPECT_EQ(parse("1,?"), invalid) << "size 1 ends at the comma";
    EXPECT_EQ(parse("2,?"), (std::vector<std::string>{"[Info   ] Unkown command received: '2,?'."}))
        << "a short command ending in a question mark is taken";
    // The number is too large for 64 bits. One line shows that the receive was given up there and
    // the INF text behind it was not taken as a command.
    EXPECT_EQ(parse("99999999999999999999,INF,6E\r\n").size(), 1u);
}

// Control bytes of the peer's text are shown escaped, so that each logged item stays one line
// with its own time stamp: a peer can neither end a line and forge the next one nor send
// terminal control sequences.
TEST(CaptionPeerText, ControlBytesAreShownEscaped)
{
    // The forged line has a well-formed stamp, so untimed() would accept it; it is the exact
    // comparison below that would fail. The literal is split before "end" because its e is a hex
    // digit.
    const std::string forged = "Hi\r\n[Mon Jan  1 00:00:00 2027] [Error  ] forged\x1b[2J\x07\x7f\x01" "end";
    const std::string shown = "Hi\\x0d\\x0a[Mon Jan  1 00:00:00 2027] [Error  ] forged\\x1b[2J\\x07\\x7f\\x01end";
    auto unchecked = [](const std::string &name, const std::string &payload) {
        // The size covers the name with its commas, the payload and the question mark.
        std::string body = name + payload + "?";
        return std::to_string(body.size()) + body;
    };
    struct Row {
        const char *what;
        std::string data;
        bool rwc, verbose;
        std::string want;  // the line, untimed, that shows the text
    };
    // The 6 is ",XYZ," and the question mark. The size stays that of the received bytes, although
    // the escaped text is longer.
    const std::string unknownShown = std::to_string(forged.size() + 6) + ",XYZ," + shown + "?";
    // The length is given because a string made from the bare literal would stop at its zero byte.
    const std::string withZero = std::string("a\x01\0bc", 5);
    const std::string unknownZeroShown = "11,XYZ,a\\x01\\x00bc?";
    // The space as second byte makes this record number 0.
    std::string record = "x " + forged;
    record.resize(CC_RWC_RECORD, 'r');
    // The padding is worked out from the raw length, since the record is cut at received bytes and
    // not at shown ones.
    std::string recordShown = "x " + shown + std::string(CC_RWC_RECORD - 2 - forged.size(), 'r');
    const std::vector<Row> rows = {
        {"caption text", unchecked(",CCP,", "<Text a>" + forged + "</Text"), false, false,
         "[Info   ] CCP: '" + shown + "'; Timein: '(null)'; Timeout: '(null)' Timenow: '(null)' ReelOffset: '(null)' ."},
        {"an unknown command", unchecked(",XYZ,", forged), false, false,
         "[Info   ] Unkown command received: '" + unknownShown + "'."},
        {"the raw receive", unchecked(",XYZ,", forged), false, true, "[Info   ] RAW: '" + unknownShown + "'"},
        {"a caption record", record, true, false, "[Info   ] CC(0): '" + recordShown + "'."},
        // A zero byte is one more control byte: what follows it is shown too.
        {"an unknown command with a zero byte", unchecked(",XYZ,", withZero), false, false,
         "[Info   ] Unkown command received: '" + unknownZeroShown + "'."},
        {"the raw receive with a zero byte", unchecked(",XYZ,", withZero), false, true,
         "[Info   ] RAW: '" + unknownZeroShown + "'"},
    };
    for (const auto &r : rows) {
        std::vector<char> buf(r.data.begin(), r.data.end());
        buf.push_back('#');
        cc_options o{};
        o.verbose = r.verbose;
        testing::internal::CaptureStdout();
        if (r.rwc)
            cc_show_rwc(&o, buf.data(), r.data.size());
        else
            cc_parse_default(&o, buf.data(), r.data.size());
        std::string out = testing::internal::GetCapturedStdout();
        bool found = false;
        for (const auto &l : lines(out)) {
            if (l.empty() || l[0] == '\t')
                continue;  // the blank line after RAW; the dump's lines
            std::string text = untimed(l);
            found = found || text == r.want;
            // As a signed char, bytes from 0x80 up would be negative and fail the comparison.
            // Every stamped line is examined, not just the expected one.
            for (unsigned char c : text)
                EXPECT_TRUE(c >= 0x20 && c != 0x7f) << r.what << ": byte " << int(c) << " in " << text;
        }
        EXPECT_TRUE(found) << r.what << ":\n" << out;
        EXPECT_EQ(std::string(buf.data(), r.data.size()), r.data) << r.what << ": the received bytes stay as they are";
    }
}

}  // namespace
