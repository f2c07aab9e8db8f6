// Frame index file: header, records and the GOP distance marking.
#include "FrameIndex/frame_index.h"

#include "utils/text.h"

#include <cstring>

#include <unistd.h>

namespace {

// Written as the first four bytes of the header, before the version.
const uint8_t MAGIC[4] = {0x28, 0x10, 0x42, 0x29};

void put_be(uint8_t *out, uint64_t value, int width)
{
    // Most significant byte first: 0x1234 at width 2 gives 12 34. Bits of value above the width
    // are dropped.
    for (int i = 0; i < width; ++i)
        out[i] = uint8_t(value >> (8 * (width - 1 - i)));
}

uint64_t get_be(const uint8_t *in, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | in[i];
    return value;
}

// Frame 2 lies at 512 + 24 * 2 = 560. Seeking past the end of the file succeeds, so a record that
// does not exist shows up as a failed read, not here.
bool seek_record(int fd, unsigned long n)
{
    off_t target = off_t(FRAME_INDEX_HEADER_SIZE) + off_t(FRAME_INDEX_RECORD_SIZE) * off_t(n);
    if (lseek(fd, target, SEEK_SET) != target) {
        feedrunner::debugOut("index file lseek failure for frame #%lu\n", n);
        return false;
    }
    return true;
}

}  // namespace

extern "C" void frame_index_record_init(FrameIndexRecord *record)
{
    memset(record, 0, sizeof *record);
    record->flags = FRAME_INDEX_GOP_START;
}

extern "C" int frame_index_write_header(int fd, const FrameIndexInfo *info)
{
    uint8_t header[FRAME_INDEX_HEADER_SIZE] = {};
    memcpy(header, MAGIC, sizeof MAGIC);
    put_be(header + 4, FRAME_INDEX_VERSION, 4);
    // Without info, bytes 8 to 23 stay 0; the record size at byte 24 is written either way.
    if (info) {
        put_be(header + 8, info->value1, 8);
        put_be(header + 16, info->value2, 4);
        put_be(header + 20, info->value3, 2);
        put_be(header + 22, info->value4, 2);
    }
    put_be(header + 24, FRAME_INDEX_RECORD_SIZE, 2);
    if (lseek(fd, 0, SEEK_SET) == 0 && write(fd, header, sizeof header) != ssize_t(sizeof header)) {
        /* not reported */
    }
    return 0;
}

extern "C" int frame_index_read_record(int fd, unsigned long n, FrameIndexRecord *record)
{
    if (!seek_record(fd, n))
        return -1;
    uint8_t raw[FRAME_INDEX_RECORD_SIZE];
    // A short read at the end of the file fails too. The record is filled only after a full read,
    // so on -1 it is unchanged.
    if (read(fd, raw, sizeof raw) != ssize_t(sizeof raw)) {
        feedrunner::debugOut("index file read failure for frame#%lu\n", n);
        return -1;
    }
    record->value_a = get_be(raw, 8);
    record->value_b = uint32_t(get_be(raw + 8, 4));
    record->value_c = uint32_t(get_be(raw + 12, 4));
    record->flags = raw[16];
    record->distance1 = raw[17];
    record->distance2 = raw[18];
    record->spare = raw[19];
    return 0;
}

extern "C" int frame_index_write_record(int fd, unsigned long n, const FrameIndexRecord *record)
{
    if (!seek_record(fd, n))
        return -1;
    uint8_t raw[FRAME_INDEX_RECORD_SIZE] = {};
    put_be(raw, record->value_a, 8);
    put_be(raw + 8, record->value_b, 4);
    put_be(raw + 12, record->value_c, 4);
    raw[16] = record->flags;
    raw[17] = record->distance1;
    raw[18] = record->distance2;
    raw[19] = record->spare;
    if (write(fd, raw, sizeof raw) != ssize_t(sizeof raw)) {
        feedrunner::debugOut("index file write failure for frame #%lu\n", n);
        return -1;
    }
    return 0;
}

// Rewrites the records in place, so a failure midway leaves the earlier frames marked. Frames
// before first are not looked at: the count starts at 0 there even inside a GOP.
extern "C" int frame_index_mark_gops(int fd, unsigned long first, unsigned long last)
{
    if (first > last)
        return 0;
    for (int pass = 0; pass < 2; ++pass) {
        unsigned d = 0;
        for (unsigned long n = first;; ++n) {
            FrameIndexRecord record;
            if (frame_index_read_record(fd, n, &record) != 0)
                return -1;
            if (pass == 0)
                record.distance1 = uint8_t(d);
            else
                record.distance2 = uint8_t(d);
            if (frame_index_write_record(fd, n, &record) != 0)
                return -1;
            // Counted on after the store, so a GOP start holds its distance from the start before
            // it: flags 1 0 0 1 0 give 0 1 2 3 1. Until the first start d stays 0. Only the stored
            // byte wraps, 256 becoming 0.
            d = (record.flags & FRAME_INDEX_GOP_START) ? 1 : d > 0 ? d + 1 : 0;
            // Tested here and not in the loop head, so that last may be the largest unsigned long.
            if (n == last)
                break;
        }
    }
    return 0;
}
