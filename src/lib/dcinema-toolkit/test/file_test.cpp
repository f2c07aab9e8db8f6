// File helpers with their size limits, ISO 8601 text, hex dumps, UUID text and Base64.
#include "dcinema-toolkit/base64.h"
#include "dcinema-toolkit/datetime.h"
#include "dcinema-toolkit/file.h"
#include "dcinema-toolkit/hexdump.h"
#include "dcinema-toolkit/uuid_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "capture.h"
#include "test_files.h"

namespace {

// Tests the toolkit's small text helpers, mostly through tables of inputs and expected results.
// The file tests write a file into a temporary directory, call a reader or writer on it and
// compare the return code, the buffer and the bytes on disk. Buffers and result variables are
// filled with a marker such as '#' or 99 first, so that a missing terminator, an unwanted write or
// an untouched result shows up. The date, hex dump, UUID and Base64 tests need no fixture; the hex
// dump runs in a child process because it prints to standard output.
class TkFile : public ::testing::Test {
protected:

    std::string make(const std::string &name, const std::string &content)
    {
        std::string path = dir_ + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the content is in the file
        // before a reader opens it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    mode_t mode_of(const std::string &path)
    {
        struct stat st;
        // Keeps the permission, set-id and sticky bits and drops the file type; a failed stat()
        // gives 0.
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    std::string missing() const { return dir_ + "/missing"; }

    testsupport::TempDir tmp_{"tk_file"};  // removed with all it holds after the test
    std::string dir_ = tmp_.path();
};

TEST_F(TkFile, StringAndTextReadersCutAndLimit)
{
    const std::string long_text = std::string(3000, 'x');
    // The size includes the terminator: "abcdefghij" with size 5 leaves "abcd". The string reader
    // also stops before the line end, CR included, while the text reader keeps all lines.
    struct Case {
        const char *content;
        size_t size;
        const char *as_string;  // read_string_from_file
        const char *as_text;    // read_text_from_file
    } cases[] = {
        {"RAID\n", 16, "RAID", "RAID\n"},
        {"NAS\r\nmore\n", 16, "NAS", "NAS\r\nmore\n"},
        {"abcdefghij", 5, "abcd", "abcd"},
        {"", 16, "", ""},
        {"\nsecond", 16, "", "\nsecond"},
    };
    for (const Case &c : cases) {
        std::string path = make("f", c.content);
        char buf[64];
        memset(buf, '#', sizeof buf);
        ASSERT_EQ(read_string_from_file(path.c_str(), buf, c.size), 0);
        EXPECT_STREQ(buf, c.as_string);
        ASSERT_EQ(read_text_from_file(path.c_str(), buf, c.size), 0);
        EXPECT_STREQ(buf, c.as_text);
    }
    // At most 2,047 bytes are read from the file.
    std::string path = make("long", long_text);
    std::string big(4096, '#');
    // With 3,000 bytes in the file and room for 4,096, neither of them cuts the text; only the
    // read limit does.
    ASSERT_EQ(read_text_from_file(path.c_str(), &big[0], big.size()), 0);
    EXPECT_EQ(strlen(big.c_str()), size_t(FILE_READ_MAX));

    char buf[8];
    EXPECT_EQ(read_string_from_file(missing().c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(read_text_from_file(missing().c_str(), buf, sizeof buf), -1);
    // A size of 0 leaves no room even for the terminator, so the call fails although the file
    // exists.
    EXPECT_EQ(read_text_from_file(path.c_str(), buf, 0), -1);
}

TEST_F(TkFile, LoadStringZeroFillsAndTakesFirstLine)
{
    struct Case {
        const char *content;
        size_t size;
        const char *expected;
    } cases[] = {
        {"ref244\r\n", 64, "ref244"},
        {"fader\nother\n", 64, "fader"},
        {"abcdefgh", 5, "abc"},  // at most size - 2 characters
        {"", 64, ""},
    };
    for (const Case &c : cases) {
        std::string path = make("rs232", c.content);
        char buf[64];
        memset(buf, '#', sizeof buf);
        ASSERT_EQ(load_string_from_file(path.c_str(), buf, c.size), 0);
        EXPECT_STREQ(buf, c.expected);
        // Everything behind the text must be zero up to the given size, not just one terminator.
        for (size_t i = strlen(buf); i < c.size; ++i)
            EXPECT_EQ(buf[i], '\0') << i;
    }
    char buf[8];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(load_string_from_file(missing().c_str(), buf, sizeof buf), -1);
    // The buffer is cleared even when the file cannot be opened, so the caller is left with an
    // empty string.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
}

TEST_F(TkFile, NumberReaders)
{
    // The two readers differ at the edges: 4294967295 fits a uint32_t but overflows int,
    // 4294967296 overflows both, and -17 is refused by the unsigned reader instead of wrapping
    // round. Leading blanks and text after the number are accepted.
    struct Case {
        const char *content;
        int integer_rc;
        int integer;
        int uint_rc;
        uint32_t uint;
    } cases[] = {
        {"42\n", 0, 42, 0, 42},
        {"  -17 MB/s\n", 0, -17, -1, 0},
        {"+5", 0, 5, 0, 5},
        {"1000\n2000\n", 0, 1000, 0, 1000},
        {"4294967295\n", -1, 0, 0, 4294967295u},
        {"4294967296\n", -1, 0, -1, 0},
        {"none\n", -1, 0, -1, 0},
        {"", -1, 0, -1, 0},
        {"\n7", -1, 0, 0, 7},  // the integer reader takes the first line only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = make("n", c.content);
        int integer = 99;
        uint32_t uint = 99;
        EXPECT_EQ(read_integer_from_file(path.c_str(), &integer), c.integer_rc);
        EXPECT_EQ(load_uint32_from_file(path.c_str(), &uint), c.uint_rc);
        // A failed read must leave the caller's variable as it was, here at 99.
        EXPECT_EQ(integer, c.integer_rc == 0 ? c.integer : 99);
        EXPECT_EQ(uint, c.uint_rc == 0 ? c.uint : 99u);
    }
    // Only the first 255 bytes count for load_uint32_from_file.
    std::string path = make("padded", std::string(255, ' ') + "12");
    uint32_t uint = 0;
    EXPECT_EQ(load_uint32_from_file(path.c_str(), &uint), -1);
    int integer = 0;
    EXPECT_EQ(read_integer_from_file(missing().c_str(), &integer), -1);
    EXPECT_EQ(load_uint32_from_file(missing().c_str(), &uint), -1);
}

TEST_F(TkFile, WritersCreateTruncateAndSetModes)
{
    // Fixes the process-wide mask so that the mode check does not depend on the environment: 0664
    // without 022 is 0644.
    umask(022);
    std::string path = dir_ + "/ioband";
    ASSERT_EQ(save_uint32_to_file(path.c_str(), 4000000000u), 0);
    EXPECT_EQ(slurp(path), "4000000000\n");
    EXPECT_EQ(mode_of(path), 0644u);  // 0664 under the umask
    // A shorter number shows that the old content is cut off; without truncation the file would
    // read "7", then a line with the eight zeros left over.
    ASSERT_EQ(save_uint32_to_file(path.c_str(), 7), 0);
    EXPECT_EQ(slurp(path), "7\n");

    std::string cookie = dir_ + "/cookie";
    ASSERT_EQ(write_text_to_file(cookie.c_str(), 0600, "session=abc"), 0);
    EXPECT_EQ(slurp(cookie), "session=abc");
    EXPECT_EQ(mode_of(cookie), 0600u);
    ASSERT_EQ(write_text_to_file(cookie.c_str(), 0600, "x"), 0);
    EXPECT_EQ(slurp(cookie), "x");

    std::string flag = make("throttle", "old content");
    ASSERT_EQ(touch_file(flag.c_str(), 0666), 0);
    // Touching an existing file empties it, not just updates its times.
    EXPECT_EQ(slurp(flag), "");

    std::string nowhere = dir_ + "/no/such/dir/file";
    EXPECT_EQ(save_uint32_to_file(nowhere.c_str(), 1), -1);
    EXPECT_EQ(write_text_to_file(nowhere.c_str(), 0600, "x"), -1);
    EXPECT_EQ(touch_file(nowhere.c_str(), 0600), -1);
    EXPECT_EQ(write_text_to_file(cookie.c_str(), 0600, nullptr), -1);
    // A short write is a failure, not a success.
    EXPECT_EQ(write_text_to_file("/dev/full", 0600, "x"), -1);
}

TEST(TkDatetime, FormatsWithOffset)
{
    // Offsets are seconds east of UTC and move the clock time as well as the suffix: 23:30:17 with
    // -19800 becomes 18:00:17-05:30. With 3659 the odd 59 seconds are dropped from both, so the
    // result equals that for 3600.
    struct Case {
        time_t time;
        long offset;
        const char *expected;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {1766705417, 0, "2025-12-25T23:30:17+00:00"},
        {1766705417, 3600, "2025-12-26T00:30:17+01:00"},
        {1766705417, -5 * 3600 - 1800, "2025-12-25T18:00:17-05:30"},
        {1766705417, 3659, "2025-12-26T00:30:17+01:00"},  // whole minutes only
    };
    for (const Case &c : cases) {
        char buf[DATETIME_TEXT_SIZE];
        EXPECT_STREQ(datetime_format_offset(c.time, buf, c.offset), c.expected);
        // Without a buffer the text is allocated, and the caller must free it.
        char *allocated = datetime_format_offset(c.time, nullptr, c.offset);
        ASSERT_NE(allocated, nullptr);
        EXPECT_STREQ(allocated, c.expected);
        free(allocated);
    }
}

TEST(TkHexdump, LinesOfSixteenWithCharacters)
{
    auto r = tktest::run_in_child([] {
        // The literal is split after \xff because a hex escape takes every hex digit that follows,
        // and A, B and C are hex digits. The data is 19 bytes without the terminator: one full
        // line and three bytes.
        const char data[] = "Hello, world!\x01\x7f\xff" "ABC";
        hexdump(data, sizeof data - 1);
    });
    EXPECT_EQ(r.out,
              "0x0000: 48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 01 7f ff Hello, world!...\n"
              "0x0010: 41 42 43                                        ABC\n");
    auto wide = tktest::run_in_child([] {
        // The last byte lies at offset 0x10000, too large for four digits; the offsets then have
        // six digits from the first line on.
        std::string data(65536 + 1, 'z');
        hexdump(data.data(), data.size());
    });
    EXPECT_EQ(wide.out.substr(0, 9), "0x000000:");
    EXPECT_NE(wide.out.find("\n0x010000: 7a "), std::string::npos);
}

TEST(TkUuidText, LowerCaseGroups)
{
    const unsigned char uuid[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                    0x0f, 0xed, 0xcb, 0xa9, 0x87, 0x65, 0x43, 0x21};
    char buf[37];
    memset(buf, '#', sizeof buf);
    // The result counts the 36 characters without the terminator, so the buffer needs 37 bytes.
    EXPECT_EQ(dcinema_uuid_unparse(uuid, buf), 36);
    EXPECT_STREQ(buf, "12345678-9abc-def0-0fed-cba987654321");
}

TEST(TkUuidText, MatchesPrintfOnRandomValues)
{
    // The fixed seed gives the same values in each run, so a failing round can be repeated.
    unsigned seed = 20261226;
    for (int round = 0; round < 2000; ++round) {
        unsigned char uuid[16];
        for (auto &b : uuid)
            b = static_cast<unsigned char>(rand_r(&seed) >> 7);
        // The first two rounds replace the random bytes with the extremes, all zero and all 0xFF.
        if (round < 2)
            memset(uuid, round ? 0xFF : 0x00, sizeof uuid);
        char expected[64];
        snprintf(expected, sizeof expected,
                 "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid[0], uuid[1],
                 uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9], uuid[10], uuid[11],
                 uuid[12], uuid[13], uuid[14], uuid[15]);
        char buf[40];
        memset(buf, '#', sizeof buf);
        ASSERT_EQ(dcinema_uuid_unparse(uuid, buf), 36);
        ASSERT_STREQ(buf, expected) << "round " << round;
        ASSERT_EQ(buf[37], '#') << "wrote beyond the 37 bytes";
    }
}

TEST(TkBase64, Rfc4648Vectors)
{
    // Lengths 0 to 6 cover each remainder by three: "f" leaves one byte and needs "==", "fo"
    // leaves two and needs "=", "foo" needs none.
    const char *vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto &v : vectors) {
        char *encoded = base64_encode_alloc(v[0], strlen(v[0]));
        ASSERT_NE(encoded, nullptr);
        EXPECT_STREQ(encoded, v[1]);
        free(encoded);

        unsigned char out[16];
        size_t count = 99;
        ASSERT_EQ(base64_decode_n(out, &count, v[1], sizeof out), 0) << v[1];
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), count), v[0]);
    }
}

TEST(TkBase64, BinaryRoundTripAndDecodingRules)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    char *encoded = base64_encode_alloc(bytes.data(), bytes.size());
    ASSERT_NE(encoded, nullptr);
    std::string spaced;
    // A line break after every 10 characters falls inside groups of four too, since 10 is no
    // multiple of 4, so the decoder has to carry a partial group across it.
    for (size_t i = 0; encoded[i]; ++i)
        spaced += std::string(1, encoded[i]) + (i % 10 == 9 ? "\r\n" : "");
    free(encoded);
    unsigned char out[256];
    size_t count = 0;
    ASSERT_EQ(base64_decode_n(out, &count, spaced.c_str(), sizeof out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), count), bytes);

    // Room is counted in decoded bytes: "Zm9vYmFy" gives 6 and fails with 5. Padding may be left
    // out entirely, as in "Zg", but if present it must be complete and end the text. A lone "Z"
    // carries 6 bits, less than one byte.
    struct Case {
        const char *text;
        size_t room;
        int rc;
        size_t count;
    } cases[] = {
        {"Zm9v YmFy", 6, 0, 6},  {"Zm9vYmFy", 5, -1, 0}, {"Zm9vYg==", 3, -1, 0},
        {"Zm9v*mFy", 16, -1, 0}, {"Zm=9v", 16, -1, 0},    {"Zg=", 16, -1, 0},
        {"Z", 16, -1, 0},        {"Zg", 16, 0, 1},       {"Zm9vYg==Zm9v", 16, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t n = 99;
        EXPECT_EQ(base64_decode_n(out, &n, c.text, c.room), c.rc);
        // A failed decode reports 0 bytes, even if valid groups came before the error.
        EXPECT_EQ(n, c.count);
    }
}

}  // namespace
