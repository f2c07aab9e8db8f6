// The link driver's core against the chip model.
#include "hdbt_bench.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Looking for the prefix with rfind at position 0 matches only lines that begin with "log ", so
// the transfer lines drop out; substr(4) then leaves the bare text for comparison.
Lines logs(const HdbtBench &b)
{
    Lines out;
    for (const auto &l : b.lines) {
        if (l.rfind("log ", 0) == 0)
            out.push_back(l.substr(4));
    }
    return out;
}

const std::string kDetected = "detected valens firmware version 0x50c21 (2019/6/14).";
const std::string kInvalid = "error: the firmware is not a valid Quorin firmware.";

TEST(HdbtlinkCore, ProbeBranches)
{
    struct Case {
        const char *name;
        HdbtChip::Settings settings;
        int result;
        Lines logs;
    };
    // Each case starts from the default settings and changes one of them, so a different result
    // can only come from that setting.
    auto with = [](auto change) {
        HdbtChip::Settings s;
        change(s);
        return s;
    };
    // The rows follow the order of the probe's checks. A failure in the identity or date query
    // gives -ENODEV with no log line, while a later failure comes after the detected line and
    // gives -EINVAL. Fallback 0xF0 passes and 0x03 does not, so the high four bits alone do not
    // count as fallback mode.
    const Case cases[] = {
        {"valid", {}, 0, {kDetected}},
        {"identity reply not 0x64", with([](auto &s) { s.replyByte = 0x65; }), -ENODEV, {}},
        {"identity query fails", with([](auto &s) { s.failQuery = "F5:01"; }), -ENODEV, {}},
        {"date query fails", with([](auto &s) { s.failQuery = "F5:02"; }), -ENODEV, {}},
        {"fallback mode", with([](auto &s) { s.fallback = 0x03; }), -EINVAL,
         {kDetected, "warning: fallback mode is enabled", kInvalid}},
        {"fallback high bits only", with([](auto &s) { s.fallback = 0xF0; }), 0, {kDetected}},
        {"fallback query fails", with([](auto &s) { s.failQuery = "F2:01"; }), -EINVAL,
         {kDetected, "failed to read fallback mode", kInvalid}},
        {"remote write off", with([](auto &s) { s.remoteWrite = 0; }), -EINVAL,
         {kDetected, "warning: remote memory write is disabled", kInvalid}},
        {"remote write query fails", with([](auto &s) { s.failQuery = "F9:02"; }), -EINVAL,
         {kDetected, "failed to read remote memory write status", kInvalid}},
    };
    for (const auto &c : cases) {
        // A new bench for each case keeps the recorded lines of one case out of the next.
        HdbtBench b(c.settings);
        EXPECT_EQ(hdbtlink_core_probe(&b.ops), c.result) << c.name;
        EXPECT_EQ(logs(b), c.logs) << c.name;
    }
}

TEST(HdbtlinkCore, VersionTextIsQueriedAnewEachTime)
{
    HdbtChip::Settings s;
    s.id = 0xDEADBEEF;
    s.year = 2021, s.month = 12, s.day = 3;
    HdbtBench b(s);
    hdbtlink_version v;
    ASSERT_EQ(hdbtlink_get_version(&b.ops, &v), 0);
    char text[128];
    snprintf(text, sizeof(text), HDBTLINK_VERSION_FORMAT, v.id, v.year, v.month, v.day, v.date_n);
    // date_n packs the date as year, month and day from the high bits down: 2021 is 0x7e5, 12 is
    // 0x0c and 3 is 0x03, which gives 0x7e50c03.
    EXPECT_STREQ(text, "id: 0xdeadbeef\ndate: 2021/12/3\ndate_n: 0x7e50c03\n");
    ASSERT_EQ(hdbtlink_get_version(&b.ops, &v), 0);
    // Two calls at two queries each, identity and date, make 4; a cached version would leave the
    // count at 2.
    EXPECT_EQ(b.chip.queries(), 4);
    EXPECT_EQ(b.lines[0], "i2c send f5 01");
    // The reply is the byte 0x64 followed by the id with its high byte first.
    EXPECT_EQ(b.lines[1], "i2c recv 5 64 de ad be ef");

    // The same failing date query that the probe reports as -ENODEV comes back from
    // hdbtlink_get_version as -EIO.
    s.failQuery = "F5:02";
    HdbtBench failing(s);
    EXPECT_EQ(hdbtlink_get_version(&failing.ops, &v), -EIO);
}

TEST(HdbtlinkCore, RawReadCountRules)
{
    HdbtChip::Settings s;
    s.raw = {1, 2, 3, 4, 5, 6};
    HdbtBench b(s);
    u8 page[256];
    EXPECT_EQ(hdbtlink_rawrd_show(&b.ops, &b.state, page), 0) << "count 0 at probe";
    EXPECT_TRUE(b.lines.empty()) << "nothing read from the chip";

    // Only the first byte is taken as the count. The two 9s are ignored, yet the store returns 3
    // because the whole write counts as consumed.
    const u8 four[] = {4, 9, 9};
    EXPECT_EQ(hdbtlink_rawrd_store(&b.state, four, sizeof(four)), 3);
    EXPECT_EQ(hdbtlink_rawrd_show(&b.ops, &b.state, page), 4);
    EXPECT_EQ(page[3], 4);
    EXPECT_EQ(hdbtlink_rawrd_show(&b.ops, &b.state, page), 4) << "the count stays";
    EXPECT_EQ(logs(b), (Lines{"hdbtlink: received 4 of 4 bytes", "hdbtlink: received 4 of 4 bytes"}));

    // A write of length 0 leaves the count at 4, whereas a one-byte write of value 0 sets it to 0
    // and so turns reading off again.
    EXPECT_EQ(hdbtlink_rawrd_store(&b.state, four, 0), 0) << "an empty write keeps the count";
    EXPECT_EQ(hdbtlink_rawrd_show(&b.ops, &b.state, page), 4);
    const u8 zero[] = {0};
    EXPECT_EQ(hdbtlink_rawrd_store(&b.state, zero, 1), 1);
    EXPECT_EQ(hdbtlink_rawrd_show(&b.ops, &b.state, page), 0);
}

TEST(HdbtlinkCore, RawWrites)
{
    HdbtBench b;
    const u8 data[] = {0x10, 0x20, 0x30};
    // An empty write is refused before any transfer or log line, unlike the empty rawrd store,
    // which returns 0.
    EXPECT_EQ(hdbtlink_rawwr_store(&b.ops, data, 0), -EIO);
    EXPECT_TRUE(b.lines.empty());
    EXPECT_EQ(hdbtlink_rawwr_store(&b.ops, data, sizeof(data)), 3);
    EXPECT_EQ(b.lines, (Lines{"i2c send 10 20 30", "log hdbtlink: sent 3 of 3 bytes"}));
    ASSERT_EQ(b.chip.rawWrites().size(), 1u);
    EXPECT_EQ(b.chip.rawWrites()[0], (std::vector<uint8_t>{0x10, 0x20, 0x30}));
}

TEST(HdbtlinkCore, FailedRawSendIsEio)
{
    // A two-byte write that looks like a failing query stands in for a failed transfer.
    HdbtChip::Settings s;
    // The bytes F5 01 match this setting, so the chip's send returns -5; the core logs that raw
    // value and returns -EIO.
    s.failQuery = "F5:01";
    HdbtBench b(s);
    const u8 data[] = {0xF5, 0x01};
    EXPECT_EQ(hdbtlink_rawwr_store(&b.ops, data, 2), -EIO);
    EXPECT_EQ(logs(b), (Lines{"hdbtlink: sent -5 of 2 bytes"}));
}

// A transfer that moved less than asked is not taken as whole: a raw read that got fewer
// bytes than the count, and a raw send that moved part of the buffer, are -EIO.
TEST(HdbtlinkCore, ShortRawTransfersAreEio)
{
    HdbtChip::Settings s;
    // The chip has two bytes to give while the count asks for four, so the receive returns 2 and
    // the show must not pass that off as a good read.
    s.raw = {1, 2};
    HdbtBench b(s);
    u8 page[256];
    const u8 four[] = {4};
    ASSERT_EQ(hdbtlink_rawrd_store(&b.state, four, 1), 1);
    EXPECT_EQ(hdbtlink_rawrd_show(&b.ops, &b.state, page), -EIO);
    EXPECT_EQ(logs(b), (Lines{"hdbtlink: received 2 of 4 bytes"}));

    // The copy keeps the context and the log callback of b, so log lines still land in b.lines;
    // only the send is replaced, and it claims 2 of the 3 bytes.
    hdbtlink_ops shortSend = b.ops;
    shortSend.send = [](void *, const u8 *, int len) { return len - 1; };
    const u8 data[] = {0x10, 0x20, 0x30};
    // Drops the lines of the short read, so that the last comparison sees the send's log line
    // alone.
    b.lines.clear();
    EXPECT_EQ(hdbtlink_rawwr_store(&shortSend, data, sizeof(data)), -EIO);
    EXPECT_EQ(logs(b), (Lines{"hdbtlink: sent 2 of 3 bytes"}));
}

}  // namespace
