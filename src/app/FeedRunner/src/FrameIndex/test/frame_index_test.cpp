// Frame index file: header bytes, big-endian records, GOP distance marking.
#include "FrameIndex/frame_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Gives each test an empty index file of its own, reached only through fd_.
class FrameIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        char path[] = "/tmp/fr_index_XXXXXX";
        fd_ = mkstemp(path);
        ASSERT_GE(fd_, 0);
        // The name goes at once; the open descriptor keeps the file alive until TearDown closes
        // it, so nothing is left behind when a test fails.
        unlink(path);
    }
    void TearDown() override { close(fd_); }

    // Reads the raw bytes with pread, past the functions under test and without moving the file
    // offset they seek with.
    std::vector<uint8_t> bytesAt(off_t offset, size_t n)
    {
        std::vector<uint8_t> out(n);
        EXPECT_EQ(pread(fd_, out.data(), n, offset), ssize_t(n));
        return out;
    }
    void writeFlags(const std::vector<uint8_t> &flags)
    {
        for (size_t n = 0; n < flags.size(); ++n) {
            FrameIndexRecord r;
            frame_index_record_init(&r);
            r.flags = flags[n];
            // A tag per frame, 0xE0 for frame 0, 0xE1 for frame 1, which distances() checks again:
            // marking must carry spare unchanged and must not mix up records.
            r.spare = uint8_t(0xE0 + n);
            ASSERT_EQ(frame_index_write_record(fd_, n, &r), 0);
        }
    }
    std::vector<uint8_t> distances(size_t count, int which)
    {
        std::vector<uint8_t> out;
        for (size_t n = 0; n < count; ++n) {
            FrameIndexRecord r;
            EXPECT_EQ(frame_index_read_record(fd_, n, &r), 0);
            out.push_back(which == 1 ? r.distance1 : r.distance2);
            EXPECT_EQ(r.spare, uint8_t(0xE0 + n));
        }
        return out;
    }

    int fd_ = -1;
};

TEST_F(FrameIndex, HeaderWithAndWithoutInfo)
{
    ASSERT_EQ(frame_index_write_header(fd_, nullptr), 0);
    std::vector<uint8_t> expected(512, 0);
    const uint8_t start[] = {0x28, 0x10, 0x42, 0x29, 0, 0, 0, 1};
    std::copy(start, start + 8, expected.begin());
    // The record size is two bytes at offset 24, so its low byte, 24, lands at 25.
    expected[25] = 24;
    EXPECT_EQ(bytesAt(0, 512), expected);

    // The nines fill the unused field and must not turn up in the header. The four values and the
    // record size take 8 + 4 + 2 + 2 + 2 = 18 bytes, offsets 8 to 25.
    FrameIndexInfo info = {{9, 9, 9, 9, 9, 9, 9, 9}, 0x0102030405060708ull, 0x11223344, 0x5566, 0x7788};
    ASSERT_EQ(frame_index_write_header(fd_, &info), 0);
    const uint8_t values[] = {1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 24};
    std::copy(values, values + sizeof values, expected.begin() + 8);
    EXPECT_EQ(bytesAt(0, 512), expected);
}

TEST_F(FrameIndex, RecordsAreBigEndianAtTheirOffsets)
{
    FrameIndexRecord r = {0x0102030405060708ull, 0x090A0B0C, 0x0D0E0F10, 0x01, 2, 3, 0xEE};
    ASSERT_EQ(frame_index_write_record(fd_, 2, &r), 0);
    // 20 bytes of fields and four zero bytes that fill the record up to 24.
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                           1, 2, 3, 0xEE, 0, 0, 0, 0};
    EXPECT_EQ(bytesAt(512 + 48, 24), expected);
    FrameIndexRecord back;
    ASSERT_EQ(frame_index_read_record(fd_, 2, &back), 0);
    EXPECT_EQ(back.value_a, r.value_a);
    EXPECT_EQ(back.value_b, r.value_b);
    EXPECT_EQ(back.value_c, r.value_c);
    EXPECT_EQ(back.spare, 0xEE);

    FrameIndexRecord fresh;
    frame_index_record_init(&fresh);
    EXPECT_EQ(fresh.flags, 1);
    EXPECT_EQ(fresh.distance1 + fresh.distance2 + fresh.spare, 0);
}

TEST_F(FrameIndex, MarkingTables)
{
    // Flags of the frames and the distances expected from both passes. The rows cover a start that
    // closes a GOP of three, frames before the first start, starts in a row, and no start at all.
    struct Case {
        std::vector<uint8_t> flags, expected;
    } cases[] = {
        {{1, 0, 0, 1, 0}, {0, 1, 2, 3, 1}},
        {{0, 0, 1, 0}, {0, 0, 0, 1}},
        {{1, 1, 1}, {0, 1, 1}},
        {{0, 0}, {0, 0}},
    };
    for (const Case &c : cases) {
        // The rows differ in length; emptying the file keeps records of the previous row out of
        // the next one.
        ASSERT_EQ(ftruncate(fd_, 0), 0);
        writeFlags(c.flags);
        ASSERT_EQ(frame_index_mark_gops(fd_, 0, c.flags.size() - 1), 0);
        EXPECT_EQ(distances(c.flags.size(), 1), c.expected);
        EXPECT_EQ(distances(c.flags.size(), 2), c.expected);
    }
    // A range inside the file, and an empty range.
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    writeFlags({1, 0, 0, 1, 0});
    // The start at frame 0 lies outside the range, so frames 1 to 3 get 0; frame 3 is itself a
    // start, so frame 4 gets 1.
    ASSERT_EQ(frame_index_mark_gops(fd_, 1, 4), 0);
    EXPECT_EQ(distances(5, 1), (std::vector<uint8_t>{0, 0, 0, 0, 1}));
    EXPECT_EQ(frame_index_mark_gops(fd_, 4, 3), 0);
}

TEST_F(FrameIndex, CountsWrapInTheByte)
{
    std::vector<uint8_t> flags(300, 0);
    flags[0] = 1;
    // Only frame 0 goes through writeFlags; the loop below writes the rest with the same tags,
    // which distances() expects.
    writeFlags(std::vector<uint8_t>(flags.begin(), flags.begin() + 1));
    for (size_t n = 1; n < flags.size(); ++n) {
        FrameIndexRecord r;
        frame_index_record_init(&r);
        r.flags = 0;
        r.spare = uint8_t(0xE0 + n);
        ASSERT_EQ(frame_index_write_record(fd_, n, &r), 0);
    }
    ASSERT_EQ(frame_index_mark_gops(fd_, 0, 299), 0);
    auto d = distances(300, 1);
    EXPECT_EQ(d[255], 255);
    EXPECT_EQ(d[256], 0);
    // The count goes on past the wrap: frame 299 holds 299 - 256 = 43.
    EXPECT_EQ(d[299], 299 - 256);
}

TEST_F(FrameIndex, FailuresReportTheFrame)
{
    writeFlags({1, 0});
    FrameIndexRecord r;
    testing::internal::CaptureStderr();
    // The file has frames 0 and 1. Seeking to frame 3 works and the read finds no bytes, hence a
    // read message and not a seek message.
    EXPECT_EQ(frame_index_read_record(fd_, 3, &r), -1);
    // Frames 0 and 1 are marked, then the first pass stops at frame 2.
    EXPECT_EQ(frame_index_mark_gops(fd_, 0, 2), -1);
    EXPECT_EQ(frame_index_read_record(-1, 1, &r), -1);
    EXPECT_EQ(frame_index_write_record(-1, 1, &r), -1);
    // A descriptor that can seek but not write, to get past seek_record and reach the write
    // failure.
    int readOnly = open("/proc/self/exe", O_RDONLY);
    EXPECT_EQ(frame_index_write_record(readOnly, 1, &r), -1);
    close(readOnly);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("index file read failure for frame#3\n"), std::string::npos) << err;
    EXPECT_NE(err.find("index file read failure for frame#2\n"), std::string::npos) << err;
    EXPECT_NE(err.find("index file lseek failure for frame #1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("index file write failure for frame #1\n"), std::string::npos) << err;
}

}  // namespace
