// Handle operations and the 9-pin device commands of the device-control library.
#include "v1handler_internal.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// ---- the command tables ----

// Table A: simple commands, each answered by an acknowledge; indexed by selector.
const S9P_ROW_T kSimple[] = {
    {"stop", {0x20, 0x00}, 2, S9P_REPLY_ACK, -1, -1},
    {"play", {0x20, 0x01}, 2, S9P_REPLY_ACK, -1, -1},
    {"record", {0x20, 0x02}, 2, S9P_REPLY_ACK, -1, -1},
    {"standby_on", {0x20, 0x05}, 2, S9P_REPLY_ACK, -1, -1},
    {"standby_off", {0x20, 0x04}, 2, S9P_REPLY_ACK, -1, -1},
    {"eject", {0x20, 0x0F}, 2, S9P_REPLY_ACK, -1, -1},
    {"fast_forward", {0x20, 0x10}, 2, S9P_REPLY_ACK, -1, -1},
    {"rewind", {0x20, 0x20}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_a010", {0xA0, 0x10}, 2, S9P_REPLY_ACK, -1, -1},
    {"in_reset", {0x40, 0x20}, 2, S9P_REPLY_ACK, -1, -1},
    {"out_reset", {0x40, 0x21}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_a006", {0xA0, 0x06}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_a007", {0xA0, 0x07}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_a001", {0xA0, 0x01}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_3007", {0x30, 0x07}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_3004", {0x30, 0x04}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_asap", {0x34, 0x09, 'A', 'S', 'A', 'P'}, 6, S9P_REPLY_ACK, -1, -1},
    {"cmd_211401", {0x21, 0x14, 0x01}, 3, S9P_REPLY_ACK, -1, -1},
    {"cmd_212401", {0x21, 0x24, 0x01}, 3, S9P_REPLY_ACK, -1, -1},
    {"cmd_2061", {0x20, 0x61}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_2060", {0x20, 0x60}, 2, S9P_REPLY_ACK, -1, -1},
};

// Table B: queries; selector, row. Selector 30 answers an IPv4 address text.
struct SenseRow {
    // The selectors have a gap between 33 and 40, so a row is found by comparing this value and
    // not by its position.
    int selector;
    S9P_ROW_T row;
};
// In each row the last two values are the first and second reply byte to expect, with -1 for a
// byte that is not checked. The 7N and 8N rules do not consult the first of them, because they
// test the high nibble instead.
const SenseRow kSense[] = {
    {0, {"sense_status", {0x61, 0x20, 0x0A}, 3, S9P_REPLY_7N, -1, 0x20}},
    {1, {"sense_61c100", {0x61, 0xC1, 0x00}, 3, S9P_REPLY_7N, -1, -1}},
    {2, {"sense_60b1", {0x60, 0xB1}, 2, S9P_REPLY_7N, -1, -1}},
    {3, {"sense_6095", {0x60, 0x95}, 2, S9P_REPLY_7N, -1, -1}},
    {4, {"sense_610c04", {0x61, 0x0C, 0x04}, 3, S9P_REPLY_7N, -1, -1}},
    {5, {"sense_60b2", {0x60, 0xB2}, 2, S9P_REPLY_7N, -1, -1}},
    {6, {"sense_60aa", {0x60, 0xAA}, 2, S9P_REPLY_7N, -1, -1}},
    {7, {"sense_a01c", {0xA0, 0x1C}, 2, S9P_REPLY_8N, -1, -1}},
    {8, {"sense_a021", {0xA0, 0x21}, 2, S9P_REPLY_8N, -1, -1}},
    {9, {"sense_61c101", {0x61, 0xC1, 0x01}, 3, S9P_REPLY_7N, -1, 0xC1}},
    {10, {"sense_device_type", {0x00, 0x11}, 2, S9P_REPLY_EXACT, 0x12, 0x11}},
    {11, {"sense_6031", {0x60, 0x31}, 2, S9P_REPLY_7N, -1, -1}},
    {12, {"sense_603c", {0x60, 0x3C}, 2, S9P_REPLY_7N, -1, -1}},
    {13, {"sense_602e", {0x60, 0x2E}, 2, S9P_REPLY_7N, -1, -1}},
    {14, {"sense_6038", {0x60, 0x38}, 2, S9P_REPLY_7N, -1, -1}},
    {15, {"sense_603e", {0x60, 0x3E}, 2, S9P_REPLY_7N, -1, -1}},
    {16, {"sense_6036", {0x60, 0x36}, 2, S9P_REPLY_7N, -1, -1}},
    {17, {"sense_6033", {0x60, 0x33}, 2, S9P_REPLY_7N, -1, -1}},
    {18, {"sense_6050", {0x60, 0x50}, 2, S9P_REPLY_7N, -1, -1}},
    {19, {"sense_6078", {0x60, 0x78}, 2, S9P_REPLY_7N, -1, -1}},
    {20, {"sense_6090", {0x60, 0x90}, 2, S9P_REPLY_7N, -1, -1}},
    {21, {"sense_6091", {0x60, 0x91}, 2, S9P_REPLY_7N, -1, -1}},
    {22, {"sense_619401", {0x61, 0x94, 0x01}, 3, S9P_REPLY_7N, -1, -1}},
    {23, {"sense_60a2", {0x60, 0xA2}, 2, S9P_REPLY_7N, -1, -1}},
    {24, {"sense_609f", {0x60, 0x9F}, 2, S9P_REPLY_7N, -1, -1}},
    {25, {"sense_60a1", {0x60, 0xA1}, 2, S9P_REPLY_7N, -1, -1}},
    {26, {"sense_60a8", {0x60, 0xA8}, 2, S9P_REPLY_7N, -1, -1}},
    {27, {"sense_60a9", {0x60, 0xA9}, 2, S9P_REPLY_7N, -1, -1}},
    {28, {"sense_60ad", {0x60, 0xAD}, 2, S9P_REPLY_7N, -1, -1}},
    {29, {"sense_60ae", {0x60, 0xAE}, 2, S9P_REPLY_7N, -1, -1}},
    {30, {"sense_address", {0x60, 0xB3}, 2, S9P_REPLY_7N, -1, -1}},
    {31, {"sense_60b4", {0x60, 0xB4}, 2, S9P_REPLY_7N, -1, -1}},
    {32, {"sense_60b0", {0x60, 0xB0}, 2, S9P_REPLY_7N, -1, -1}},
    {33, {"sense_60b5", {0x60, 0xB5}, 2, S9P_REPLY_7N, -1, -1}},
    {40, {"sense_61b000", {0x61, 0xB0, 0x00}, 3, S9P_REPLY_7N, -1, 0xB0}},
};

// Tables C and D: one row per request form of an operation; the operation adds its
// arguments behind the row's bytes.
const S9P_ROW_T kOps[] = {
    {"set_2aac", {0x2A, 0xAC}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_4496", {0x44, 0x96}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_4497", {0x44, 0x97}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_40c2", {0x40, 0xC2}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_40c3", {0x40, 0xC3}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_40c4", {0x40, 0xC4}, 2, S9P_REPLY_ACK, -1, -1},
    {"cmd_40c5", {0x40, 0xC5}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_41c1", {0x41, 0xC1}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_41c0", {0x41, 0xC0}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_3110", {0x31, 0x10}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_current_field", {0x24, 0x9D}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_44b4", {0x44, 0xB4}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_44b5", {0x44, 0xB5}, 2, S9P_REPLY_ACK, -1, -1},
    {"auto_mode_on", {0x40, 0x41}, 2, S9P_REPLY_ACK, -1, -1},
    {"auto_mode_off", {0x40, 0x40}, 2, S9P_REPLY_ACK, -1, -1},
    {"loop_mode_on", {0x41, 0xB7, 0x01}, 3, S9P_REPLY_ACK, -1, -1},
    {"loop_mode_off", {0x41, 0xB7, 0x00}, 3, S9P_REPLY_ACK, -1, -1},
    {"cc_mode_on", {0x40, 0x01}, 2, S9P_REPLY_ACK, -1, -1},
    {"cc_mode_off", {0x40, 0x00}, 2, S9P_REPLY_ACK, -1, -1},
    {"var_speed_forward", {0x21, 0x12}, 2, S9P_REPLY_ACK, -1, -1},
    {"var_speed_reverse", {0x21, 0x22}, 2, S9P_REPLY_ACK, -1, -1},
    {"shuttle_forward", {0x21, 0x13}, 2, S9P_REPLY_ACK, -1, -1},
    {"shuttle_reverse", {0x21, 0x23}, 2, S9P_REPLY_ACK, -1, -1},
    {"jog_forward", {0x21, 0x11}, 2, S9P_REPLY_ACK, -1, -1},
    {"jog_reverse", {0x21, 0x21}, 2, S9P_REPLY_ACK, -1, -1},
    {"step_forward", {0x21, 0x14}, 2, S9P_REPLY_ACK, -1, -1},
    {"step_reverse", {0x21, 0x24}, 2, S9P_REPLY_ACK, -1, -1},
    {"select_id", {0xA8, 0x10}, 2, S9P_REPLY_ACK, -1, -1},
    {"cue", {0x20, 0x31}, 2, S9P_REPLY_ACK, -1, -1},
    {"cue_tc", {0x24, 0x31}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_4014", {0x40, 0x14}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_4014_tc", {0x44, 0x14}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_4014_id", {0x48, 0x14}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_4014_tc_id", {0x4C, 0x14}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_a820", {0xA8, 0x20}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_4015", {0x40, 0x15}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_4015_tc", {0x44, 0x15}, 2, S9P_REPLY_ACK, -1, -1},
    {"set_a811", {0xA8, 0x11}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a004", {0xA0, 0x04}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a004_tc", {0xA4, 0x04}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a004_id", {0xA8, 0x04}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a004_tc_id", {0xAC, 0x04}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a005", {0xA0, 0x05}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a005_tc", {0xA4, 0x05}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a002", {0xA0, 0x02}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a002_tc", {0xA4, 0x02}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a002_id", {0xA8, 0x02}, 2, S9P_REPLY_ACK, -1, -1},
    {"preset_a002_tc_id", {0xAC, 0x02}, 2, S9P_REPLY_ACK, -1, -1},
    // Table D
    {"sense_tc_610c04", {0x61, 0x0C, 0x04}, 3, S9P_REPLY_7N, -1, -1},
    {"sense_tc_a01c", {0xA0, 0x1C}, 2, S9P_REPLY_8N, -1, -1},
    {"sense_61c102", {0x61, 0xC1, 0x02}, 3, S9P_REPLY_EXACT, 0x74, 0xC1},
    {"sense_capture", {0x60, 0xB2}, 2, S9P_REPLY_EXACT, 0x7A, 0xB2},
    {"sense_61b300", {0x61, 0xB3, 0x00}, 3, S9P_REPLY_7N, -1, 0xB3},
    {"sense_61b301", {0x61, 0xB3, 0x01}, 3, S9P_REPLY_7N, -1, 0xB3},
    {"sense_61b302", {0x61, 0xB3, 0x02}, 3, S9P_REPLY_7N, -1, 0xB3},
    {"sense_61bb00", {0x61, 0xBB, 0x00}, 3, S9P_REPLY_7N, -1, 0xBB},
    {"sense_61bb01", {0x61, 0xBB, 0x01}, 3, S9P_REPLY_7N, -1, 0xBB},
    {"sense_61b400", {0x61, 0xB4, 0x00}, 3, S9P_REPLY_7N, -1, 0xB4},
    {"sense_61b401", {0x61, 0xB4, 0x01}, 3, S9P_REPLY_7N, -1, 0xB4},
    {"sense_61b402", {0x61, 0xB4, 0x02}, 3, S9P_REPLY_7N, -1, 0xB4},
    {"sense_61bc00", {0x61, 0xBC, 0x00}, 3, S9P_REPLY_7N, -1, 0xBC},
    {"sense_61bc01", {0x61, 0xBC, 0x01}, 3, S9P_REPLY_7N, -1, 0xBC},
    {"sense_629a", {0x62, 0x9A}, 2, S9P_REPLY_EXACT, 0x7C, 0x9A},
    {"sense_61c0", {0x61, 0xC0}, 2, S9P_REPLY_7N, -1, 0xC0},
    {"sense_status_range", {0x61, 0x20}, 2, S9P_REPLY_7N, -1, 0x20},
    {"sense_a014", {0xA0, 0x14}, 2, S9P_REPLY_EXACT, 0x88, 0x14},
    {"sense_a015", {0xA0, 0x15}, 2, S9P_REPLY_EXACT, 0x88, -1},
    {"sense_a818", {0xA8, 0x18}, 2, S9P_REPLY_EXACT, 0x81, 0x18},
    {"sense_69c103", {0x69, 0xC1, 0x03}, 3, S9P_REPLY_EXACT, 0x74, 0xC1},
    {"sense_ext_bd", {0x60, 0xBD, 0x20}, 3, S9P_REPLY_7N, -1, 0xBD},
    {"sense_ext_be", {0x60, 0xBE, 0x10}, 3, S9P_REPLY_7N, -1, 0xBE},
};

// Finds a row that must exist. Some names are put together at run time, in preset_cmd() and
// sense_family(), so a renamed row is not caught by the compiler but only here. The reference
// points into the static tables and stays valid.
const S9P_ROW_T &op(const char *name)
{
    const S9P_ROW_T *r = s9p_row(name);
    FXASSERT(r != nullptr);
    return *r;
}

// A request frame: the row's bytes, then the arguments, then the checksum.
struct Request {
    uint8_t bytes[S9P_FRAME_MAX];
    // Counts the bytes without the checksum, which build() adds.
    int count = 0;
    explicit Request(const S9P_ROW_T &row)
    {
        memcpy(bytes, row.request, row.request_len);
        count = row.request_len;
    }
    Request &u8(uint8_t v)
    {
        // One place stays free for the checksum. Bytes beyond that are dropped without a report,
        // so callers keep their arguments within the frame size.
        if (count < S9P_FRAME_MAX - 1)
            bytes[count++] = v;
        return *this;
    }
    // The high byte goes first: 0x1234 is appended as 12 34. The calls return the request itself,
    // so arguments can be chained in wire order.
    Request &be16(uint16_t v) { return u8((uint8_t)(v >> 8)).u8((uint8_t)v); }
    Request &be32(uint32_t v) { return be16((uint16_t)(v >> 16)).be16((uint16_t)v); }
    Request &raw(const uint8_t *p, int n)
    {
        for (int i = 0; i < n; ++i)
            u8(p[i]);
        return *this;
    }
    Request &tc(const char *text)
    {
        uint8_t b[4];
        tc_to_bcd(b, text);
        return raw(b, 4);
    }
    Request &id(const char *text)
    {
        // Exactly eight characters are appended: a longer text is cut, a shorter one padded with
        // spaces, and null gives eight spaces. "AB" becomes 41 42 and six times 20.
        for (int i = 0; i < 8; ++i)
            u8(text && i < (int)strlen(text) ? (uint8_t)text[i] : (uint8_t)' ');
        return *this;
    }
    void build(S9P_FRAME_T *f) const
    {
        // Unlike s9p_misc(), this does not compare the low nibble of the first byte with the
        // number of data bytes. The row has to fit its arguments already, as 2A AC does for ten
        // bytes.
        memset(f, 0, sizeof(*f));
        memcpy(f->data, bytes, (size_t)count);
        f->data[count] = s9p_sum(bytes, count);
        f->length = (uint16_t)(count + 1);
    }
};

// Tests a received frame against the reply rule of a row. It looks at the first two bytes only;
// echoed sub bytes and data counts are checked by the callers.
bool matches(const S9P_ROW_T &row, const S9P_FRAME_T &r)
{
    if (r.length < 1)
        return false;
    switch (row.reply_rule) {
    case S9P_REPLY_ACK:
        return r.data[0] == 0x10;
    case S9P_REPLY_7N:
    case S9P_REPLY_8N: {
        // Any low nibble passes here, since it only tells the number of data bytes: 74 and 7A both
        // satisfy the 7N rule.
        int group = row.reply_rule == S9P_REPLY_7N ? 0x70 : 0x80;
        if ((r.data[0] & 0xF0) != group)
            return false;
        return row.reply_r1 < 0 || r.data[1] == row.reply_r1;
    }
    default:
        return r.data[0] == row.reply_r0 && (row.reply_r1 < 0 || r.data[1] == row.reply_r1);
    }
}

// Sends the request and receives one reply into *reply: 0, -1 when a transfer failed,
// kCheckFailed when the reply does not match the row (error 3).
const int kCheckFailed = -2;

// Core of the table-driven commands: builds the frame, sends it, receives the answer and tests it
// against the row. With via_misc the frame goes through s9p_misc(), which also rejects a request
// whose low nibble disagrees with its length. Whichever way it fails, the handle's error code is
// set.
int exchange(V1HANDLER_T *h, const Request &req, const S9P_ROW_T &row, S9P_FRAME_T *reply,
             bool via_misc = false)
{
    S9P_FRAME_T f;
    // Cleared first, so that after a failed send the caller holds zeros and not stack contents.
    memset(reply, 0, sizeof(*reply));
    if (via_misc) {
        if (s9p_misc(&f, req.bytes, req.count) != 0) {
            // s9p_misc() does not know the handle and reports in the frame, so the code is copied
            // over.
            h->error = f.error;
            return -1;
        }
    } else {
        req.build(&f);
    }
    // A transfer failure has already stored its own code in the handle, so none is set here.
    if (v1handler_send_s9p(h, &f, reply) != 0)
        return -1;
    if (!matches(row, *reply)) {
        h->error = V1_ERR_PROTOCOL;
        return kCheckFailed;
    }
    return 0;
}

// For checks that go beyond matches(): a reply that fitted its row but has the wrong echo or too
// little data ends with the same code as a mismatch.
int check_failed(V1HANDLER_T *h)
{
    h->error = V1_ERR_PROTOCOL;
    return kCheckFailed;
}

// Folds both failure codes into -1, the only failure value the public functions return.
int ack_cmd(V1HANDLER_T *h, const Request &req, const S9P_ROW_T &row, bool via_misc = false)
{
    S9P_FRAME_T reply;
    return exchange(h, req, row, &reply, via_misc) == 0 ? 0 : -1;
}

// A command of fixed bytes answered by an acknowledge; the code of exchange().
int simple_code(V1HANDLER_T *h, const char *name)
{
    S9P_FRAME_T reply;
    // The request is the bare row and passes the length check of s9p_misc(), so the row must hold
    // all its data bytes. 41 B7 01 does: nibble 1, one data byte.
    return exchange(h, Request(op(name)), op(name), &reply, true);
}

int simple(V1HANDLER_T *h, const char *name) { return simple_code(h, name) == 0 ? 0 : -1; }

// Null and the empty string both count as an omitted argument.
bool given(const char *s) { return s && *s; }

// n data bytes of a reply from offset `from`, bounded by what arrived.
int reply_data(const S9P_FRAME_T &r, int from, int n)
{
    // The length includes the checksum, hence the 1. A seven-byte frame read from offset 2 has 7 -
    // 1 - 2 = 4 data bytes, and a first byte that claims six still gives four.
    int avail = (int)r.length - 1 - from;
    if (avail < 0)
        avail = 0;
    return n < avail ? n : avail;
}

// Four decimal digits, one per nibble, most significant first: 12 34 gives 1234.
int bcd_number(uint8_t hi, uint8_t lo)
{
    return (hi >> 4) * 1000 + (hi & 0xF) * 100 + (lo >> 4) * 10 + (lo & 0xF);
}

uint32_t be32(const uint8_t *p)
{
    // The casts come before the shifts because a byte is promoted to a signed int, and a value of
    // 0x80 or more shifted by 24 would not fit it.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// A signed speed: forward or reverse row, speed byte of the magnitude.
int speed_cmd(V1HANDLER_T *h, const char *forward, const char *reverse, int percent)
{
    // The sign only picks the row. At -100 the reverse row is sent with the speed byte for 100,
    // which is 64; zero goes out as forward with speed 0.
    const S9P_ROW_T &row = op(percent < 0 ? reverse : forward);
    return ack_cmd(h, Request(row).u8(s9p_speed(percent < 0 ? -percent : percent)), row);
}

// Optional timecode and identifier pick the row: none, tc, id, tc and id.
int preset_cmd(V1HANDLER_T *h, const char *base, const char *tc, const char *id)
{
    char name[48];
    // The suffixes must match the row names, timecode before identifier: "preset_4014" with both
    // gives "preset_4014_tc_id". A base without identifier rows, such as "cue", must be called
    // with a null id.
    snprintf(name, sizeof(name), "%s%s%s", base, given(tc) ? "_tc" : "", given(id) ? "_id" : "");
    const S9P_ROW_T &row = op(name);
    Request req(row);
    // The arguments follow in the order of the suffixes, four bytes and then eight, which is why
    // the rows with both have the low nibble C.
    if (given(tc))
        req.tc(tc);
    if (given(id))
        req.id(id);
    return ack_cmd(h, req, row, !given(tc) && !given(id));
}

// The echoing queries 61 xx ss: the reply echoes xx ss; n - skip bytes from r2 + skip.
int echo_sense(V1HANDLER_T *h, const char *name, void *buffer, int skip, const char *failure)
{
    const S9P_ROW_T &row = op(name);
    S9P_FRAME_T r;
    int e = exchange(h, Request(row), row, &r);
    // The row has covered the first two reply bytes. Here at least one data byte is required and
    // it must repeat the requested sub byte, so the answer to another sub query is not accepted.
    if (e == 0 && ((r.data[0] & 0x0F) < 1 || r.data[2] != row.request[2]))
        e = check_failed(h);
    if (e != 0) {
        // The message is for a wrong answer only; a failed transfer stays quiet.
        if (e == kCheckFailed && failure)
            printf("%s\n", failure);
        return -1;
    }
    // The echoed sub byte is itself the first data byte. With skip 0 it is handed to the caller,
    // with skip 1 it is left out: a reply 74 B3 01 aa bb cc then yields the three bytes aa bb cc.
    // As the nibble is at least 1 and skip at most 1, the count cannot become negative.
    int n = reply_data(r, 2 + skip, (r.data[0] & 0x0F) - skip);
    if (buffer)
        memcpy(buffer, r.data + 2 + skip, (size_t)n);
    // The count is returned without a buffer too. A nibble limits it to 15 bytes, which is the
    // room a caller must provide.
    return n;
}

} // namespace

extern "C" {

// The tables are searched in turn and the first match wins, so a name has to be unique across all
// three.
const S9P_ROW_T *s9p_row(const char *name)
{
    if (!name)
        return nullptr;
    for (const auto &r : kSimple)
        if (strcmp(r.name, name) == 0)
            return &r;
    for (const auto &r : kSense)
        if (strcmp(r.row.name, name) == 0)
            return &r.row;
    for (const auto &r : kOps)
        if (strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

// ---- handle ----

V1HANDLER_T *v1handler_create(void)
{
    // calloc clears the error code, the timings and the kept frames, so only fields with another
    // start value are set below.
    V1HANDLER_T *h = (V1HANDLER_T *)calloc(1, sizeof(V1HANDLER_T));
    if (!h)
        return nullptr;
    h->cnxn.kind = CNXN_NONE;
    // Zero is a valid descriptor, so a cleared field would look like an open socket.
    h->cnxn.sock = -1;
    h->cnxn.peer_len = (int)sizeof(h->cnxn.peer);
    h->timeout = 60;
    h->extended_gop = 1;
    return h;
}

void v1handler_destroy(V1HANDLER_T *h)
{
    if (!h)
        return;
    // The connection lives inside the handle and has to be closed before the memory goes.
    v1handler_close(h);
    free(h);
}

void v1handler_close(V1HANDLER_T *h) { cnxn_close(&h->cnxn); }

static int open_socket(V1HANDLER_T *h, const char *address, const char *port, int kind)
{
    // The old connection is closed before the new one is tried, so a failed open does not leave
    // the former connection in use.
    v1handler_close(h);
    if (cnxn_open_socket(&h->cnxn, address, port, kind) != 0) {
        // Every failure to open a socket is stored as this one code; the return value of the lower
        // call is not kept.
        h->error = V1_ERR_INVALID;
        return -1;
    }
    // A successful open puts back the default, so a caller's own timeout must be set after
    // opening.
    h->timeout = 60;
    return 0;
}

int v1handler_open_tcp(V1HANDLER_T *h, const char *address, const char *port)
{
    return open_socket(h, address, port, CNXN_TCP);
}

int v1handler_open_udp(V1HANDLER_T *h, const char *address, const char *port)
{
    return open_socket(h, address, port, CNXN_UDP);
}

int v1handler_open_serial(V1HANDLER_T *h, const char *device)
{
    v1handler_close(h);
    int e = cnxn_open_serial(&h->cnxn, device);
    if (e != 0) {
        // The serial open returns its error code negated, so the cause is kept here, unlike for
        // sockets.
        h->error = -e;
        return -1;
    }
    h->timeout = 60;
    return 0;
}

void v1handler_set_timeout(V1HANDLER_T *h, unsigned int ms) { h->timeout = ms; }
unsigned int v1handler_get_timeout(V1HANDLER_T *h) { return h->timeout; }

// Reads and clears. A successful command does not reset the code, so an error stays until it is
// fetched here and may belong to an earlier call.
int v1handler_get_error(V1HANDLER_T *h)
{
    int e = h->error;
    h->error = 0;
    return e;
}

int v1handler_init(void) { return 0; }
void v1handler_exit(void) {}

int v1handler_send_frame(V1HANDLER_T *h, S9P_FRAME_T *f)
{
    TICK_T t;
    tick_start(&t);
    int r = cnxn_send_s9p(&h->cnxn, f, (int)h->timeout);
    // The duration is stored for failed sends as well, while the sent frame is kept only after
    // success.
    h->send_ms = (unsigned int)tick_elapsed_ms(&t);
    if (r == 0)
        h->last_sent = *f;
    else
        h->error = f->error;
    return r;
}

int v1handler_rcv_frame(V1HANDLER_T *h, S9P_FRAME_T *f)
{
    TICK_T t;
    tick_start(&t);
    // On failure the previous reply stays in last_reply, so it is current only after a return of
    // 0.
    int r = cnxn_rcv_s9p(&h->cnxn, f, (int)h->timeout);
    h->rcv_ms = (unsigned int)tick_elapsed_ms(&t);
    if (r == 0)
        h->last_reply = *f;
    else
        h->error = f->error;
    return r;
}

// ---- frames ----

uint8_t s9p_sum(const uint8_t *bytes, int count)
{
    // The sum runs modulo 256: 61 + 20 + 0A gives 8B, and a carry beyond eight bits is dropped.
    uint8_t s = 0;
    for (int i = 0; i < count; ++i)
        s = (uint8_t)(s + bytes[i]);
    return s;
}

// Turns command bytes into a frame and checks them. The count excludes the checksum and must be
// from 1 to S9P_FRAME_MAX - 1, so that the checksum still fits. Errors go into the frame, because
// no handle is passed in.
int s9p_misc(S9P_FRAME_T *f, const uint8_t *bytes, int count)
{
    memset(f, 0, sizeof(*f));
    if (count < 1 || count > S9P_FRAME_MAX - 1) {
        printf("s9p_misc: invalid arg\n");
        f->error = V1_ERR_INVALID;
        return -1;
    }
    memcpy(f->data, bytes, (size_t)count);
    f->data[count] = s9p_sum(bytes, count);
    f->length = (uint16_t)(count + 1);
    // From E0 upward the frame is extended and carries its data count in a byte of its own, so the
    // nibble rule below does not apply.
    if (bytes[0] >= 0xE0)
        return 0;
    // The low nibble counts the data bytes behind the two command bytes: 21 10 55 has nibble 1 and
    // three bytes. A lone byte below E0 fails here too, as at least two are needed.
    if (count != (bytes[0] & 0x0F) + 2) {
        printf("s9p_misc: invalid arg\n");
        f->error = V1_ERR_INVALID;
        return -1;
    }
    return 0;
}

// Rewrites a short command in extended form: 60 BD 20 becomes E6 01 00 BD 20 C4. The high nibble
// of the first byte moves down, its low nibble is dropped, and the second byte counts the data.
// Two bytes are read whatever the count says, so the input must hold at least two.
void s9p_ext_frame(S9P_FRAME_T *f, const uint8_t *bytes, int count)
{
    memset(f, 0, sizeof(*f));
    if (count < 2)
        count = 2;
    // The extended form adds two header bytes and the checksum, so three places are kept free;
    // longer input is cut.
    if (count > S9P_FRAME_MAX - 3)
        count = S9P_FRAME_MAX - 3;
    f->data[0] = (uint8_t)(0xE0 | (bytes[0] >> 4));
    f->data[1] = (uint8_t)(count - 2);
    f->data[2] = 0;
    f->data[3] = bytes[1];
    memcpy(f->data + 4, bytes + 2, (size_t)(count - 2));
    f->data[count + 2] = s9p_sum(f->data, count + 2);
    f->length = (uint16_t)(count + 3);
}

// Packs a number into four decimal digits, clipping it to 0 through 9999 first: 1234 becomes
// 0x1234, and 12000 becomes 0x9999.
uint16_t s9p_bcd4(int v)
{
    if (v < 0)
        v = 0;
    if (v > 9999)
        v = 9999;
    return (uint16_t)(((v / 1000) << 12) | (((v / 100) % 10) << 8) | (((v / 10) % 10) << 4) |
                      (v % 10));
}

uint8_t s9p_speed(int percent)
{
    if (percent <= 0)
        return 0;
    // Up to 100 the scale is logarithmic and the fraction is cut off: 100 gives 32 * 2 = 64, and
    // 50 gives 32 * 1.699 = 54.4, sent as 54.
    if (percent <= 100)
        return (uint8_t)(int)(32.0 * (log10(percent / 100.0) + 2.0));
    // Above 100 the value moves in fixed steps: 101 to 149 still give 64, 150 gives 74, 350 gives
    // 86, and 750 or more gives 96.
    if (percent < 150)
        return 64;
    if (percent < 350)
        return 74;
    if (percent < 750)
        return 86;
    return 96;
}

// One round trip without judging the answer. When the send fails, no receive is tried and the
// reply is left as it was.
int v1handler_send_s9p(V1HANDLER_T *h, S9P_FRAME_T *request, S9P_FRAME_T *reply)
{
    if (v1handler_send_frame(h, request) != 0)
        return -1;
    return v1handler_rcv_frame(h, reply);
}

// The reply is not handed out; after success it is found in the handle's last_reply. No row is
// consulted, so any well-formed answer counts as success.
int v1handler_raw_cmd(V1HANDLER_T *h, const uint8_t *bytes, int count)
{
    S9P_FRAME_T f, reply;
    if (s9p_misc(&f, bytes, count) != 0)
        return -1;
    return v1handler_send_s9p(h, &f, &reply);
}

int v1handler_raw_ext_cmd(V1HANDLER_T *h, const uint8_t *bytes, int count)
{
    S9P_FRAME_T f, reply;
    // There is no length error on this path, since s9p_ext_frame() clips the count instead of
    // rejecting it.
    s9p_ext_frame(&f, bytes, count);
    return v1handler_send_s9p(h, &f, &reply);
}

// ---- table A and B ----

int v1handler_cmd(V1HANDLER_T *h, int selector)
{
    // The selector is the position in kSimple, so inserting or moving a row changes what callers
    // send. An unknown selector returns -1 without touching the error code.
    if (selector < 0 || selector >= (int)(sizeof(kSimple) / sizeof(kSimple[0])))
        return -1;
    return simple(h, kSimple[selector].name);
}

int v1handler_sense(V1HANDLER_T *h, int selector, void *buffer)
{
    const S9P_ROW_T *row = nullptr;
    for (const auto &r : kSense)
        if (r.selector == selector)
            row = &r.row;
    // An unknown selector ends here, with nothing sent and no error code set.
    if (!row)
        return -1;
    S9P_FRAME_T r;
    if (exchange(h, Request(*row), *row, &r, true) != 0)
        return -1;
    // The low nibble gives the number of data bytes, limited to what arrived.
    int n = reply_data(r, 2, r.data[0] & 0x0F);
    // The row of selector 40 tests only the first two reply bytes, so the echo of its sub byte 00
    // is tested here.
    if (selector == 40 && (n < 1 || r.data[2] != 0x00))
        return check_failed(h), -1;
    if (selector == 30 && n < 4) // the address is four data bytes, not the checksum after fewer
        return check_failed(h), -1;
    if (selector == 30) {
        char text[16];
        int len = snprintf(text, sizeof(text), "%d.%d.%d.%d", r.data[2], r.data[3], r.data[4],
                           r.data[5]);
        if (buffer)
            memcpy(buffer, text, (size_t)len + 1);
        return len;
    }
    if (buffer) {
        memcpy(buffer, r.data + 2, (size_t)n);
        // Replies of two or more bytes get a zero behind them, so the buffer needs up to 16 bytes.
        // A one-byte reply gets none, and a single byte of room is enough for it.
        if (n > 1)
            ((uint8_t *)buffer)[n] = 0;
    }
    return n;
}

// ---- table C ----

int v1handler_set_2aac(V1HANDLER_T *h, int a, uint32_t b, uint32_t c)
{
    const S9P_ROW_T &row = op("set_2aac");
    // The arguments make 2 + 4 + 4 = 10 bytes, the A in the row's 2A. Only the first is turned
    // into decimal digits; the other two go out as plain 32-bit values.
    return ack_cmd(h, Request(row).be16(s9p_bcd4(a)).be32(b).be32(c), row);
}

int v1handler_set_4496(V1HANDLER_T *h, int a, int b)
{
    const S9P_ROW_T &row = op("set_4496");
    return ack_cmd(h, Request(row).be16(s9p_bcd4(a)).be16(s9p_bcd4(b)), row);
}

int v1handler_set_4497(V1HANDLER_T *h, int a, int b)
{
    const S9P_ROW_T &row = op("set_4497");
    return ack_cmd(h, Request(row).be16(s9p_bcd4(a)).be16(s9p_bcd4(b)), row);
}

int v1handler_cmd_40c2(V1HANDLER_T *h) { return simple(h, "cmd_40c2"); }
int v1handler_cmd_40c3(V1HANDLER_T *h) { return simple(h, "cmd_40c3"); }
int v1handler_cmd_40c4(V1HANDLER_T *h) { return simple(h, "cmd_40c4"); }
int v1handler_cmd_40c5(V1HANDLER_T *h) { return simple(h, "cmd_40c5"); }

int v1handler_set_41c1(V1HANDLER_T *h, uint8_t v)
{
    const S9P_ROW_T &row = op("set_41c1");
    return ack_cmd(h, Request(row).u8(v), row);
}

int v1handler_set_41c0(V1HANDLER_T *h, uint8_t v, const uint8_t *bytes, int k)
{
    // The value v and up to 14 further bytes make 15, the most a low nibble can count. A null
    // pointer is accepted only with k = 0, when nothing is read from it.
    if (k < 0 || k > 14 || (k > 0 && !bytes)) {
        h->error = V1_ERR_INVALID;
        return -1;
    }
    const S9P_ROW_T &row = op("set_41c0");
    Request req(row);
    // The row holds 41 for v alone, and every further byte raises the nibble: k = 2 gives 43, k =
    // 14 gives 4F. This must agree with the bytes appended next, as s9p_misc() checks the two
    // against each other.
    req.bytes[0] = (uint8_t)(0x41 + k);
    req.u8(v).raw(bytes, k);
    return ack_cmd(h, req, row, true);
}

int v1handler_set_3110(V1HANDLER_T *h, uint8_t v)
{
    const S9P_ROW_T &row = op("set_3110");
    return ack_cmd(h, Request(row).u8(v), row);
}

int v1handler_preset_current_field(V1HANDLER_T *h, uint32_t v)
{
    const S9P_ROW_T &row = op("preset_current_field");
    S9P_FRAME_T f, r;
    Request(row).be32(v).build(&f);
    // Sending and receiving are done separately here, not through exchange(), so that each step
    // can print its own message; both functions store the error code themselves.
    if (v1handler_send_frame(h, &f) != 0) {
        printf("v1handler_send_s9p failed in %s:%d\n", "v1handler", 2000);
        return -1;
    }
    if (v1handler_rcv_frame(h, &r) != 0) {
        printf("v1handler_send_s9p failed in %s:%d\n", "v1handler", 2005);
        return -1;
    }
    if (!matches(row, r)) {
        printf("preset current field failed\n");
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    return 0;
}

int v1handler_set_44b4(V1HANDLER_T *h, uint32_t v)
{
    const S9P_ROW_T &row = op("set_44b4");
    return ack_cmd(h, Request(row).be32(v), row);
}

int v1handler_set_44b5(V1HANDLER_T *h, uint32_t v)
{
    const S9P_ROW_T &row = op("set_44b5");
    return ack_cmd(h, Request(row).be32(v), row);
}

int v1handler_auto_mode(V1HANDLER_T *h, int on) { return simple(h, on ? "auto_mode_on" : "auto_mode_off"); }

int v1handler_loop_mode(V1HANDLER_T *h, int on)
{
    // simple_code() is used instead of simple() because the message belongs to a wrong answer
    // only, and simple() would hide the difference.
    int r = simple_code(h, on ? "loop_mode_on" : "loop_mode_off");
    if (r == kCheckFailed)
        printf("loopmode failed\n");
    return r == 0 ? 0 : -1;
}

int v1handler_cc_mode(V1HANDLER_T *h, int on)
{
    int r = simple_code(h, on ? "cc_mode_on" : "cc_mode_off");
    if (r == kCheckFailed)
        printf("ccmode failed\n");
    return r == 0 ? 0 : -1;
}

int v1handler_var_speed(V1HANDLER_T *h, int percent)
{
    return speed_cmd(h, "var_speed_forward", "var_speed_reverse", percent);
}

int v1handler_shuttle(V1HANDLER_T *h, int percent)
{
    return speed_cmd(h, "shuttle_forward", "shuttle_reverse", percent);
}

int v1handler_jog(V1HANDLER_T *h, int percent)
{
    return speed_cmd(h, "jog_forward", "jog_reverse", percent);
}

int v1handler_step(V1HANDLER_T *h, int value)
{
    const S9P_ROW_T &row = op(value < 0 ? "step_reverse" : "step_forward");
    // The magnitude is sent as it is, without the speed scale: -3 sends 21 24 03. One byte is
    // sent, so only the low eight bits of the value count.
    return ack_cmd(h, Request(row).u8((uint8_t)(value < 0 ? -value : value)), row);
}

int v1handler_select_id(V1HANDLER_T *h, const char *id)
{
    const S9P_ROW_T &row = op("select_id");
    return ack_cmd(h, Request(row).id(id), row);
}

// Cue has rows with and without a timecode but none with an identifier, so null is passed for it.
int v1handler_cue(V1HANDLER_T *h, const char *tc) { return preset_cmd(h, "cue", tc, nullptr); }

int v1handler_preset_4014(V1HANDLER_T *h, const char *tc, const char *id)
{
    return preset_cmd(h, "preset_4014", tc, id);
}

int v1handler_set_a820(V1HANDLER_T *h, const uint8_t *bytes8)
{
    static const uint8_t spaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const S9P_ROW_T &row = op("set_a820");
    // Eight bytes are read from the caller without looking for a terminator, unlike Request::id(),
    // so a shorter text has to be padded first.
    return ack_cmd(h, Request(row).raw(bytes8 ? bytes8 : spaces, 8), row);
}

int v1handler_preset_4015(V1HANDLER_T *h, const char *tc) { return preset_cmd(h, "preset_4015", tc, nullptr); }

int v1handler_set_a811(V1HANDLER_T *h, const char *tc1, const char *tc2)
{
    const S9P_ROW_T &row = op("set_a811");
    // Both timecodes are part of the request; there is no shorter row for leaving one out.
    // Together they are the eight data bytes of A8.
    return ack_cmd(h, Request(row).tc(tc1).tc(tc2), row);
}

int v1handler_preset_a004(V1HANDLER_T *h, const char *tc, const char *id)
{
    return preset_cmd(h, "preset_a004", tc, id);
}

int v1handler_preset_a005(V1HANDLER_T *h, const char *tc) { return preset_cmd(h, "preset_a005", tc, nullptr); }

int v1handler_preset_a002(V1HANDLER_T *h, const char *tc, const char *id)
{
    return preset_cmd(h, "preset_a002", tc, id);
}

// ---- table D ----

int v1handler_sense_tc(V1HANDLER_T *h, int selector, char *tc)
{
    // The second reply byte tells which kind of timecode came back; these are the values accepted
    // for selector 4.
    static const uint8_t kTimecodeKinds[] = {0x00, 0x01, 0x04, 0x05, 0x06, 0x07,
                                             0x0C, 0x14, 0x15, 0x16, 0x17};
    if (selector != 4 && selector != 7)
        return -1;
    const S9P_ROW_T &row = op(selector == 4 ? "sense_tc_610c04" : "sense_tc_a01c");
    S9P_FRAME_T r;
    if (exchange(h, Request(row), row, &r, true) != 0)
        return -1;
    // Only selector 4 gets this check. For selector 7 the second reply byte is not examined.
    if (selector == 4 && !memchr(kTimecodeKinds, r.data[1], sizeof(kTimecodeKinds)))
        return check_failed(h), -1;
    if ((r.data[0] & 0x0F) < 4) // a timecode is four data bytes
        return check_failed(h), -1;
    if (tc)
        tc_from_bcd(tc, r.data + 2);
    return 0;
}

// The exact first byte 74 promises four data bytes, read as two four-digit decimal numbers: 12 34
// 00 56 gives 1234 and 56.
int v1handler_sense_61c102(V1HANDLER_T *h, int *first, int *second)
{
    const S9P_ROW_T &row = op("sense_61c102");
    S9P_FRAME_T r;
    if (exchange(h, Request(row), row, &r, true) != 0)
        return -1;
    if (first)
        *first = bcd_number(r.data[2], r.data[3]);
    if (second)
        *second = bcd_number(r.data[4], r.data[5]);
    return 0;
}

int v1handler_sense_capture(V1HANDLER_T *h, uint8_t *bytes10)
{
    const S9P_ROW_T &row = op("sense_capture");
    S9P_FRAME_T r;
    int e = exchange(h, Request(row), row, &r, true);
    if (e != 0) {
        // After a mismatch the frame still holds the unexpected answer, so its first two bytes can
        // be printed.
        if (e == kCheckFailed)
            printf("sense capture failed %02x.%02x\n", r.data[0], r.data[1]);
        return -1;
    }
    if (bytes10)
        memcpy(bytes10, r.data + 2, 10);
    return 10;
}

static int sense_family(V1HANDLER_T *h, const char *family, uint8_t sub, uint8_t max_sub,
                        void *buffer, const char *failure_02)
{
    // Checked before the name is built, because a sub value without a row would make op() fail.
    if (sub > max_sub)
        return -1;
    char name[32];
    // The sub value is added as two hex digits: family "61b3" with sub 1 gives "sense_61b301",
    // which must exist in kOps.
    snprintf(name, sizeof(name), "sense_%s%02x", family, sub);
    // Sub 1 returns the data without the echoed byte; subs 0 and 2 return it as the first byte.
    // The failure message applies to sub 2 alone.
    return echo_sense(h, name, buffer, sub == 1 ? 1 : 0, sub == 2 ? failure_02 : nullptr);
}

int v1handler_sense_61b3(V1HANDLER_T *h, uint8_t sub, void *buffer)
{
    return sense_family(h, "61b3", sub, 2, buffer, nullptr);
}
int v1handler_sense_61bb(V1HANDLER_T *h, uint8_t sub, void *buffer)
{
    return sense_family(h, "61bb", sub, 1, buffer, nullptr);
}
int v1handler_sense_61b4(V1HANDLER_T *h, uint8_t sub, void *buffer)
{
    return sense_family(h, "61b4", sub, 2, buffer, "sense startup ainfo failed");
}
int v1handler_sense_61bc(V1HANDLER_T *h, uint8_t sub, void *buffer)
{
    return sense_family(h, "61bc", sub, 1, buffer, nullptr);
}

int v1handler_sense_629a(V1HANDLER_T *h, int v, uint32_t *a, uint32_t *b, int *c, int *d)
{
    const S9P_ROW_T &row = op("sense_629a");
    S9P_FRAME_T r;
    // The reply must start with 7C, twelve data bytes: two 32-bit values at offsets 2 and 6, then
    // two decimal numbers at 10 and 12. The output pointers may be null one by one.
    if (exchange(h, Request(row).be16(s9p_bcd4(v)), row, &r) != 0)
        return -1;
    if (a)
        *a = be32(r.data + 2);
    if (b)
        *b = be32(r.data + 6);
    if (c)
        *c = bcd_number(r.data[10], r.data[11]);
    if (d)
        *d = bcd_number(r.data[12], r.data[13]);
    return 0;
}

// Sends a request with its arguments and returns the reply's data bytes, at most 15, without a
// terminator. No echo beyond the second reply byte is checked.
static int sense_n(V1HANDLER_T *h, const S9P_ROW_T &row, const Request &req, void *buffer)
{
    S9P_FRAME_T r;
    if (exchange(h, req, row, &r) != 0)
        return -1;
    int n = reply_data(r, 2, r.data[0] & 0x0F);
    if (buffer)
        memcpy(buffer, r.data + 2, (size_t)n);
    return n;
}

int v1handler_sense_61c0(V1HANDLER_T *h, uint8_t v, void *buffer)
{
    const S9P_ROW_T &row = op("sense_61c0");
    return sense_n(h, row, Request(row).u8(v), buffer);
}

int v1handler_sense_status(V1HANDLER_T *h, int start, int count, void *buffer)
{
    const S9P_ROW_T &row = op("sense_status_range");
    // Start and count share one byte, four bits each: start 0 with count 10 gives 0A, the same
    // request as selector 0 of kSense. Higher bits are cut off.
    return sense_n(h, row, Request(row).u8((uint8_t)(((start & 0x0F) << 4) | (count & 0x0F))),
                   buffer);
}

static int sense_two_values(V1HANDLER_T *h, const char *name, uint8_t *bytes8)
{
    const S9P_ROW_T &row = op(name);
    S9P_FRAME_T r;
    int e = exchange(h, Request(row), row, &r, true);
    if (e != 0) {
        // A reply starting with 80 carries no data bytes and is told apart from other mismatches.
        // This overwrites the code that exchange() has just stored, so it has to come after it.
        if (e == kCheckFailed && r.data[0] == 0x80)
            h->error = V1_ERR_NOT_FOUND;
        return -1;
    }
    if (bytes8)
        memcpy(bytes8, r.data + 2, 8);
    return 0;
}

int v1handler_sense_a014(V1HANDLER_T *h, uint8_t *bytes8) { return sense_two_values(h, "sense_a014", bytes8); }
int v1handler_sense_a015(V1HANDLER_T *h, uint8_t *bytes8) { return sense_two_values(h, "sense_a015", bytes8); }

// The eight-character identifier fills the data part of the A8 request, and the reply 81 18
// carries the single byte returned here.
int v1handler_sense_a818(V1HANDLER_T *h, const char *id, uint8_t *out)
{
    const S9P_ROW_T &row = op("sense_a818");
    S9P_FRAME_T r;
    if (exchange(h, Request(row).id(id), row, &r) != 0)
        return -1;
    if (out)
        *out = r.data[2];
    return 0;
}

int v1handler_sense_69c103(V1HANDLER_T *h, const char *id, char *tc)
{
    const S9P_ROW_T &row = op("sense_69c103");
    S9P_FRAME_T r;
    if (exchange(h, Request(row).id(id), row, &r) != 0)
        return -1;
    if (tc)
        tc_from_bcd(tc, r.data + 2);
    return 0;
}

// Sends a query in extended form, with or without the eight identifier bytes. With them the count
// byte is 9: the row's sub byte and the identifier.
static int ext_sense(V1HANDLER_T *h, const char *name, const uint8_t *id8, S9P_FRAME_T *r)
{
    const S9P_ROW_T &row = op(name);
    Request req(row);
    if (id8)
        req.raw(id8, 8);
    S9P_FRAME_T f;
    s9p_ext_frame(&f, req.bytes, req.count);
    if (v1handler_send_s9p(h, &f, r) != 0)
        return -1;
    // Four bytes are the least that can hold the two command bytes, the echoed sub byte and the
    // checksum. ext_sense() thereby guarantees its callers that length - 4 is not negative.
    if (r->length < 4 || !matches(row, *r) || r->data[2] != row.request[2])
        return check_failed(h), -1;
    return 0;
}

int v1handler_sense_ext_bd(V1HANDLER_T *h, const uint8_t *id8, uint8_t *bytes16)
{
    S9P_FRAME_T r;
    if (ext_sense(h, "sense_ext_bd", id8, &r) != 0)
        return -1;
    // Twenty bytes are three leading bytes, 16 of data and the checksum. Any other length that
    // passed the checks returns 0 and leaves the buffer alone.
    if (r.length != 20)
        return 0;
    if (bytes16)
        memcpy(bytes16, r.data + 3, 16);
    return 16;
}

int v1handler_sense_ext_be(V1HANDLER_T *h, const uint8_t *id8, char *buffer, int capacity)
{
    S9P_FRAME_T r;
    if (ext_sense(h, "sense_ext_be", id8, &r) != 0)
        return -1;
    int len = r.length - 4;
    if (buffer && capacity > 0) {
        // One place is kept for the terminator. Ten bytes into a capacity of 8 copies seven, while
        // the return value stays 10, so a result of capacity or more tells the caller that the
        // text was cut.
        int n = len < capacity - 1 ? len : capacity - 1;
        memcpy(buffer, r.data + 3, (size_t)n);
        buffer[n] = 0;
        buffer[capacity - 1] = 0;
    }
    return len;
}

} // extern "C"
