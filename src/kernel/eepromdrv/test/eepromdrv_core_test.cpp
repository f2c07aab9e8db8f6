// The EEPROM driver's core against the chip model.
#include "eeprom_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The data messages of a run, without the status polls and write enables around them.
Lines dataMessages(const EepromBench &b)
{
    // Whole lines are compared, so a data message that merely contains 05 or 06 is kept.
    Lines out;
    for (const auto &l : b.spi) {
        if (l != "spi tx 05 rx 1" && l != "spi tx 06")
            out.push_back(l);
    }
    return out;
}

TEST(EepromdrvCore, ReadsSplitAtBlockBoundaries)
{
    struct Case {
        unsigned off;
        size_t len;
        Lines messages;
    };
    // The first case covers bytes 100 to 399: 28 up to the boundary at 128, two full blocks, then
    // 16 from 384, which add up to 300. The third reads the last byte of the chip, and the last
    // expects no data message at all.
    const Case cases[] = {
        {100, 300,
         {"spi tx 03 00 00 64 rx 28", "spi tx 03 00 00 80 rx 128", "spi tx 03 00 01 00 rx 128",
          "spi tx 03 00 01 80 rx 16"}},
        {128, 128, {"spi tx 03 00 00 80 rx 128"}},
        {0x1FFFF, 1, {"spi tx 03 01 ff ff rx 1"}},
        {5, 0, {}},
    };
    for (const auto &c : cases) {
        EepromBench b;
        // The spare byte keeps the buffer non-empty in the zero-length case.
        std::vector<u8> buf(c.len + 1);
        // Starts at a wrong value, so the check below also proves that a read of length 0 sets it.
        size_t retlen = 99;
        EXPECT_EQ(eepromdrv_core_read(&b.ops, c.off, c.len, &retlen, buf.data()), 0);
        EXPECT_EQ(retlen, c.len);
        EXPECT_EQ(dataMessages(b), c.messages) << c.off;
    }
}

TEST(EepromdrvCore, WritesSplitAtBlockBoundariesWithWriteEnableBeforeEachPart)
{
    EepromBench b;
    std::vector<u8> data(128, 0xAB);
    size_t retlen = 0;
    // Bytes 128 to 255 are exactly one block: one status poll, one write enable, one program.
    ASSERT_EQ(eepromdrv_core_write(&b.ops, 128, 128, &retlen, data.data()), 0);
    EXPECT_EQ(retlen, 128u);
    ASSERT_EQ(b.spi.size(), 3u);
    EXPECT_EQ(b.spi[0], "spi tx 05 rx 1");
    EXPECT_EQ(b.spi[1], "spi tx 06");
    EXPECT_EQ(b.spi[2].substr(0, 19), "spi tx 02 00 00 80 ");

    EepromBench two;
    // One byte further on, the same length crosses the boundary at 256: 127 bytes from 129, then a
    // single byte at 0x100, each part with its own poll and enable.
    ASSERT_EQ(eepromdrv_core_write(&two.ops, 129, 128, &retlen, data.data()), 0);
    EXPECT_EQ(retlen, 128u);
    ASSERT_EQ(two.spi.size(), 6u);
    EXPECT_EQ(two.spi[1], "spi tx 06");
    // Each data byte adds three characters to the line, a space and two hex digits.
    EXPECT_EQ(two.spi[2].size(), std::string("spi tx 02 00 00 81").size() + 127 * 3);
    EXPECT_EQ(two.spi[3], "spi tx 05 rx 1");
    EXPECT_EQ(two.spi[4], "spi tx 06");
    EXPECT_EQ(two.spi[5], "spi tx 02 00 01 00 ab");
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(two.chip.array()[129 + i], 0xAB);
    // The write covers 129 to 256, so the bytes on either side must still read as erased.
    EXPECT_EQ(two.chip.array()[128], 0xFF);
    EXPECT_EQ(two.chip.array()[257], 0xFF);
}

TEST(EepromdrvCore, EraseTheWholeChipOrSingleUnitsOnly)
{
    EepromBench b;
    // An erase leaves 0xFF, so starting from zeros shows exactly which bytes were cleared.
    std::fill(b.chip.array().begin(), b.chip.array().end(), 0x00);
    u64 fail = 0;
    // 100 is not a multiple of the 256-byte erase unit, so the request fails before any message is
    // sent.
    EXPECT_EQ(eepromdrv_core_erase(&b.ops, 0, 100, &fail), -EINVAL);
    EXPECT_TRUE(b.spi.empty());

    // Two units in the middle of a sector: their neighbours keep their bytes.
    ASSERT_EQ(eepromdrv_core_erase(&b.ops, 0x8100, 512, &fail), 0);
    EXPECT_EQ(dataMessages(b), (Lines{"spi tx 42 00 81 00", "spi tx 42 00 82 00"}));
    // 0x8100 plus 512 is 0x8300, the first byte that must keep its zero.
    for (size_t a = 0x8000; a < 0x10000; ++a)
        ASSERT_EQ(b.chip.array()[a], (a >= 0x8100 && a < 0x8300) ? 0xFF : 0x00) << a;

    // A start off a unit boundary would clear the unit holding it: bytes before the request
    // lost, bytes at its end left written. Refused before the chip is touched.
    for (u64 start : {u64(0x8101), u64(0x80FF), u64(0x8180)}) {
        // The starts lie just above a unit boundary, just below one and in the middle of a unit.
        // The length is a valid 256 each time, so only the start can cause the refusal.
        EepromBench off;
        std::fill(off.chip.array().begin(), off.chip.array().end(), 0x00);
        EXPECT_EQ(eepromdrv_core_erase(&off.ops, start, 256, &fail), -EINVAL) << start;
        EXPECT_TRUE(off.spi.empty()) << start;
        EXPECT_EQ(std::count(off.chip.array().begin(), off.chip.array().end(), 0x00), 0x20000) << start;
    }

    EepromBench whole;
    // The full range goes out as one chip erase command instead of 512 unit erases.
    ASSERT_EQ(eepromdrv_core_erase(&whole.ops, 0, 0x20000, &fail), 0);
    EXPECT_EQ(dataMessages(whole), (Lines{"spi tx c7"}));
}

TEST(EepromdrvCore, LockAndUnlockKeepTheOtherStatusBits)
{
    SpiEeprom::Settings s;
    // Locking sets both protect bits, 0x80 | 0x0C = 0x8C, and unlocking clears just those two,
    // back to 0x80.
    s.sr = 0x80;  // WPEN
    EepromBench b(s);
    ASSERT_EQ(eepromdrv_core_lock(&b.ops, 1), 0);
    EXPECT_EQ(b.chip.statusRegister(), 0x8C);
    EXPECT_EQ(b.spi.back(), "spi tx 01 8c");
    ASSERT_EQ(eepromdrv_core_lock(&b.ops, 0), 0);
    EXPECT_EQ(b.chip.statusRegister(), 0x80);
    EXPECT_EQ(b.spi.back(), "spi tx 01 80");
}

// Both block-protect bits: writes and erases refused after the first status read, nothing
// else sent; one bit alone leaves a write or a unit erase to the chip, which programs the
// unprotected part, and refuses a chip erase (the chip would ignore it whole).
TEST(EepromdrvCore, WholeArrayProtectedRefusesWritesAndErasesWithErofs)
{
    const uint8_t data[3] = {1, 2, 3};
    // The first two values have both protect bits set, without and with WPEN; the last two have
    // one bit each, 0x04 alone and 0x08 with WPEN.
    for (uint8_t sr : {0x0C, 0x8C, 0x04, 0x88}) {
        SCOPED_TRACE(sr);
        const bool locked = (sr & 0x0C) == 0x0C;
        const bool anyBit = (sr & 0x0C) != 0;
        SpiEeprom::Settings s;
        s.sr = sr;
        struct Op {
            const char *name;
            int (*run)(EepromBench &, const uint8_t *);
            bool wholeChip;
        };
        const Op ops[] = {
            {"write", [](EepromBench &b, const uint8_t *d) {
                 // A refused write must reset this to 0, which the odd starting value makes
                 // visible.
                 size_t retlen = 99;
                 int ret = eepromdrv_core_write(&b.ops, 200, 3, &retlen, d);
                 EXPECT_EQ(retlen, ret == 0 ? 3u : 0u);
                 return ret;
             }, false},
            {"unit erase", [](EepromBench &b, const uint8_t *) {
                 u64 fail = EEPROMDRV_FAIL_ADDR_UNKNOWN;
                 int ret = eepromdrv_core_erase(&b.ops, 256, 512, &fail);
                 // A refused unit erase names its first unit, 256, as the failing address; a
                 // successful one leaves the variable as it was.
                 EXPECT_EQ(fail, ret ? 256u : EEPROMDRV_FAIL_ADDR_UNKNOWN);
                 return ret;
             }, false},
            {"chip erase", [](EepromBench &b, const uint8_t *) {
                 u64 fail = 0;
                 int ret = eepromdrv_core_erase(&b.ops, 0, 0x20000, &fail);
                 // A failed chip erase has no single failing address, so it reports the unknown
                 // marker. The variable starts at 0 here so that this marker can only come from
                 // the core.
                 EXPECT_EQ(fail, ret ? EEPROMDRV_FAIL_ADDR_UNKNOWN : 0u);
                 return ret;
             }, true},
        };
        for (const Op &op : ops) {
            SCOPED_TRACE(op.name);
            EepromBench b(s);
            const bool refused = op.wholeChip ? anyBit : locked;
            EXPECT_EQ(op.run(b, data), refused ? -EROFS : 0);
            // A refusal may cost one status read and nothing more, not even a write enable. An
            // accepted operation needs at least a poll, an enable and a command.
            if (refused)
                EXPECT_EQ(b.spi, (Lines{"spi tx 05 rx 1"}));
            else
                EXPECT_GT(b.spi.size(), 2u);
        }
        // Reads and the lock itself go on.
        EepromBench b(s);
        // Protection must not block reads, nor the unlock that lifts it.
        uint8_t buf[3];
        size_t retlen = 0;
        EXPECT_EQ(eepromdrv_core_read(&b.ops, 200, 3, &retlen, buf), 0);
        EXPECT_EQ(retlen, 3u);
        EXPECT_EQ(eepromdrv_core_lock(&b.ops, 0), 0);
    }
}

TEST(EepromdrvCore, ChipBusyPastTheTickLimitFailsWithEio)
{
    SpiEeprom::Settings s;
    s.stuckBusy = true;
    EepromBench b(s);
    std::vector<u8> buf(16);
    size_t retlen = 7;
    // The wait ends because each yield adds 100 ticks to the bench clock; without yields in the
    // polling loop the limit would never be reached.
    EXPECT_EQ(eepromdrv_core_read(&b.ops, 0, 16, &retlen, buf.data()), -EIO);
    EXPECT_EQ(retlen, 0u);
    EXPECT_GE(b.ticks, EEPROMDRV_READY_TICKS);
    u64 fail = 0;
    EXPECT_EQ(eepromdrv_core_erase(&b.ops, 0x200, 256, &fail), -EIO);
    // A unit erase that times out reports the unit it was waiting to clear, whereas the chip erase
    // below can only report an unknown address.
    EXPECT_EQ(fail, 0x200u);
    EXPECT_EQ(eepromdrv_core_erase(&b.ops, 0, 0x20000, &fail), -EIO);
    EXPECT_EQ(fail, EEPROMDRV_FAIL_ADDR_UNKNOWN);
    EXPECT_EQ(eepromdrv_core_lock(&b.ops, 1), -EIO);

    // A chip that is busy for a few polls is waited for.
    SpiEeprom::Settings slow;
    slow.busyPolls = 3;
    EepromBench w(slow);
    std::vector<u8> data(4, 1);
    ASSERT_EQ(eepromdrv_core_write(&w.ops, 0, 4, &retlen, data.data()), 0);
    ASSERT_EQ(eepromdrv_core_read(&w.ops, 0, 4, &retlen, buf.data()), 0);
    // The write finds the chip idle and takes three messages: poll, enable, program. The read then
    // polls four times and fetches the data once, eight messages in all.
    EXPECT_EQ(w.spi.size(), 3u + 4u + 1u) << "three polls stay busy, the fourth is ready";
}

TEST(EepromdrvCore, FailedTransferStopsReadAndWriteWithWhatMovedBefore)
{
    SpiEeprom::Settings s;
    s.failTransfer = 4;  // poll, read 28, poll, read 128 (fails)
    EepromBench b(s);
    std::vector<u8> buf(300);
    size_t retlen = 0;
    EXPECT_EQ(eepromdrv_core_read(&b.ops, 100, 300, &retlen, buf.data()), -EIO);
    // Only the 28 bytes up to the boundary at 128 arrived; the failed block adds nothing to the
    // count.
    EXPECT_EQ(retlen, 28u);
    EXPECT_EQ(b.spi.size(), 4u);

    s.failTransfer = 6;  // poll, enable, program 127, poll, enable, program 1 (fails)
    EepromBench w(s);
    EXPECT_EQ(eepromdrv_core_write(&w.ops, 129, 128, &retlen, buf.data()), -EIO);
    // The first part, 129 to 255, was programmed before the failure, so its 127 bytes are still
    // reported.
    EXPECT_EQ(retlen, 127u);
}

TEST(EepromdrvCore, ProbeOutcomes)
{
    struct Case {
        uint8_t signature;
        int failTransfer;
        int result;
        Lines logs;
    };
    // A wrong signature is refused silently, while a failed signature read, the second transfer,
    // is logged. Both give -ENODEV, so the transfer's own error code does not reach the caller.
    const Case cases[] = {
        {0x29, 0, 0, {"eepromdrv: detected EEPROMDRV1024 serial EEPROM"}},
        {0xFF, 0, -ENODEV, {}},
        {0x29, 2, -ENODEV, {"eepromdrv: failed to read the electronic signature."}},
    };
    for (const auto &c : cases) {
        SpiEeprom::Settings s;
        s.signature = c.signature;
        s.failTransfer = c.failTransfer;
        EepromBench b(s);
        EXPECT_EQ(eepromdrv_core_probe(&b.ops), c.result);
        EXPECT_EQ(b.logs, c.logs);
        // The complete message list is checked only where no transfer is set to fail.
        if (!c.failTransfer) {
            EXPECT_EQ(b.spi, (Lines{"spi tx b9", "spi tx ab 00 00 00 rx 1"}));
        }
    }
}

TEST(EepromdrvCore, StatusReadErrorIsLoggedOnTheDevice)
{
    SpiEeprom::Settings s;
    s.failTransfer = 1;
    EepromBench b(s);
    EXPECT_EQ(eepromdrv_read_sr(&b.ops), -EIO);
    // -5 is -EIO, printed as a number by the core's log format.
    EXPECT_EQ(b.logs, (Lines{"error -5 reading SR"}));
}

// Literal values are used on purpose of comparison with the MTD interface: type 3 is MTD_NORFLASH,
// and 0xC00 is MTD_WRITEABLE (0x400) with MTD_BIT_WRITEABLE (0x800). A change to the core's
// constants therefore shows up here.
TEST(EepromdrvCore, MtdDescription)
{
    EXPECT_EQ(eepromdrv_mtd_desc.type, 3);
    EXPECT_EQ(eepromdrv_mtd_desc.flags, 0xC00u);
    EXPECT_EQ(eepromdrv_mtd_desc.size, 0x20000u);
    EXPECT_EQ(eepromdrv_mtd_desc.erasesize, 256u);
    EXPECT_EQ(eepromdrv_mtd_desc.writesize, 1u);
    EXPECT_EQ(eepromdrv_mtd_desc.writebufsize, 128u);
    EXPECT_STREQ(eepromdrv_mtd_desc.name, "EEPROMDRV1024");
}

}  // namespace
