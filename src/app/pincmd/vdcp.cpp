// VDCP frames on serial lines and in UDP datagrams, and the fixed VDCP commands.
#include "v1handler_internal.h"

#include <stdio.h>
#include <string.h>

namespace {

// Turns VDCP commands into frames, sends them over the handler's connection and reduces the
// replies to 0, a byte count or -1. A typed command finds its row in kVdcp, appends its arguments
// to a Request and passes both to exchange, which frames, sends, receives and checks the reply
// against the row. The sense functions then read the payload out of the accepted frame.
// vdcp_raw_cmd skips the table and the check. The handler carries the timeout in, and the error
// code and the last frames out.
enum { kAck = S9P_REPLY_ACK, kData = S9P_REPLY_EXACT };

// request[0] holds the command type in its high nibble; the unit fills the low one.
// Acknowledged commands; the first seven are vdcp_cmd's selectors (see kCmdSelectors).
const S9P_ROW_T kVdcp[] = {
    {"vdcp_stop", {0x10, 0x00}, 2, kAck, -1, -1},
    {"vdcp_play", {0x10, 0x01}, 2, kAck, -1, -1},
    {"vdcp_record", {0x10, 0x02}, 2, kAck, -1, -1},
    {"vdcp_still", {0x10, 0x04}, 2, kAck, -1, -1},
    {"vdcp_step", {0x10, 0x06}, 2, kAck, -1, -1},
    {"vdcp_cmd_2u29", {0x20, 0x29}, 2, kAck, -1, -1},
    {"vdcp_continue", {0x10, 0x05}, 2, kAck, -1, -1},
    {"vdcp_jog", {0x10, 0x07}, 2, kAck, -1, -1},
    {"vdcp_var_play", {0x10, 0x08}, 2, kAck, -1, -1},
    {"vdcp_port_select", {0x20, 0x22}, 2, kAck, -1, -1},
    {"vdcp_cue", {0x20, 0x23}, 2, kAck, -1, -1},
    {"vdcp_cue_with_data", {0x20, 0x23}, 2, kAck, -1, -1},
    {"vdcp_record_init", {0x20, 0x24}, 2, kAck, -1, -1},
    {"vdcp_record_init_with_data", {0x20, 0x25}, 2, kAck, -1, -1},
    {"vdcp_delete_id", {0x20, 0x26}, 2, kAck, -1, -1},
    // data replies: STX, then CMD-1 as sent and CMD-2 | 0x80
    {"vdcp_port_status", {0x30, 0x01}, 2, kData, 0x02, 0x81},
    {"vdcp_sense_0", {0x30, 0x05, 0x43}, 3, kData, 0x02, 0x85},
    {"vdcp_sense_1", {0x30, 0x05, 0x24}, 3, kData, 0x02, 0x85},
    {"vdcp_sense_4", {0x30, 0x06, 0x01}, 3, kData, 0x02, 0x86},
    {"vdcp_sense_9", {0x30, 0x07}, 2, kData, 0x02, 0x87},
    {"vdcp_id_duration", {0x30, 0x14}, 2, kData, 0x02, 0x94},
    {"vdcp_sense_list", {0x30, 0x11}, 2, kData, 0x02, 0x91},
    {"vdcp_sense_next", {0x30, 0x02}, 2, kData, 0x02, 0x82},
};

// Selector numbers have gaps (0 to 4, 8, 17), so vdcp_cmd searches this list instead of indexing
// kVdcp.
struct CmdSelector {
    int selector;
    const char *name;
};
const CmdSelector kCmdSelectors[] = {
    {0, "vdcp_stop"}, {1, "vdcp_play"}, {2, "vdcp_record"}, {3, "vdcp_still"},
    {4, "vdcp_step"}, {8, "vdcp_cmd_2u29"}, {17, "vdcp_continue"},
};

// For names written as literals in this file. A name must match a kVdcp entry, since the pointer
// is dereferenced right after the assertion. The reference is to the table entry itself, which
// exchange relies on when it compares addresses.
const S9P_ROW_T &row(const char *name)
{
    const S9P_ROW_T *r = vdcp_row(name);
    FXASSERT(r != nullptr);
    return *r;
}

// Command bytes without STX, count or checksum, which vdcp_frame adds later. The appending methods
// return the object so that calls can be chained in the order the arguments go on the wire.
struct Request {
    uint8_t bytes[S9P_FRAME_MAX];
    int count = 0;
    Request(const S9P_ROW_T &r, int unit)
    {
        memcpy(bytes, r.request, r.request_len);
        // Only the low four bits of the unit survive: unit 3 turns 0x30 into 0x33, and unit 17 is
        // sent as 1.
        bytes[0] = (uint8_t)(bytes[0] | (unit & 0x0F));
        count = r.request_len;
    }
    Request &u8(uint8_t v)
    {
        // The same limit as in vdcp_frame; bytes past it are dropped without an error.
        if (count < 252)
            bytes[count++] = v;
        return *this;
    }
    // An id takes exactly eight bytes: "CLIP1" gets three trailing blanks, a longer text is cut,
    // and null gives eight blanks.
    Request &id(const char *text)
    {
        for (int i = 0; i < 8; ++i)
            u8(text && i < (int)strlen(text) ? (uint8_t)text[i] : (uint8_t)' ');
        return *this;
    }
    Request &tc(const char *text)
    {
        uint8_t b[4];
        tc_to_bcd(b, text);
        for (uint8_t v : b)
            u8(v);
        return *this;
    }
};

// Exchanges the request; 0 when the reply passes the row's check, -1 otherwise (a failed
// check is error 3).
int exchange(V1HANDLER_T *h, const S9P_ROW_T &r, const Request &req, S9P_FRAME_T *reply)
{
    S9P_FRAME_T f;
    vdcp_frame(&f, req.bytes, req.count);
    // Callers pass an uninitialised frame, so it is cleared before anything is received into it.
    memset(reply, 0, sizeof(*reply));
    // Both calls have already set h->error when they fail.
    if (vdcp_send_frame(h, &f) != 0 || vdcp_rcv_frame(h, reply) != 0)
        return -1;
    bool ok;
    // An acknowledgement is the single byte 0x04 with no frame around it. A data reply must repeat
    // the first byte sent, unit included: a request 33 07 needs 33 87 at bytes 2 and 3.
    if (r.reply_rule == kAck)
        ok = reply->length == 1 && reply->data[0] == 0x04;
    else
        ok = reply->length >= 4 && reply->data[0] == 0x02 && reply->data[3] == r.reply_r1 &&
             (reply->data[2] == req.bytes[0] ||
              // the port status answers under any unit
              (&r == vdcp_row("vdcp_port_status") && (reply->data[2] & 0xF0) == 0x30));
    if (!ok) {
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    return 0;
}

int ack(V1HANDLER_T *h, const S9P_ROW_T &r, const Request &req)
{
    S9P_FRAME_T reply;
    return exchange(h, r, req, &reply);
}

// Data bytes of a reply from `from`, at most `n`, bounded by what arrived.
int bounded(const S9P_FRAME_T &r, int from, int n)
{
    // The last byte is the checksum and is left out: a 13-byte reply read from byte 4 offers 13 -
    // 1 - 4 = 8 bytes.
    int avail = (int)r.length - 1 - from;
    if (n > avail)
        n = avail;
    return n < 0 ? 0 : n;
}

// count - 2 bytes from byte 4 and a terminator; a count of 4 or less is error 11.
int sense_text(V1HANDLER_T *h, const char *name, int unit, void *buffer)
{
    const S9P_ROW_T &r = row(name);
    S9P_FRAME_T reply;
    if (exchange(h, r, Request(r, unit), &reply) != 0)
        return -1;
    int count = reply.data[1];
    if (count <= 4) {
        h->error = V1_ERR_NOT_FOUND;
        return -1;
    }
    // The count byte covers the two command bytes as well, so a count of 10 means 8 bytes of text.
    // The buffer needs one byte more than that for the terminator.
    int n = bounded(reply, 4, count - 2);
    if (buffer) {
        memcpy(buffer, reply.data + 4, (size_t)n);
        ((uint8_t *)buffer)[n] = 0;
    }
    return n;
}

} // namespace

extern "C" {

// Null for a null or unknown name. The result points into the static table, so it stays valid and
// the same name gives the same address.
const S9P_ROW_T *vdcp_row(const char *name)
{
    if (!name)
        return nullptr;
    for (const auto &r : kVdcp)
        if (strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

// Builds STX, count, the bytes and a checksum that brings the sum of bytes and checksum to 0
// modulo 256. Stop for unit 1 is 11 00, framed as 02 02 11 00 EF with length 5. A count outside 0
// to 252 is clamped.
void vdcp_frame(S9P_FRAME_T *f, const uint8_t *bytes, int count)
{
    memset(f, 0, sizeof(*f));
    if (count < 0)
        count = 0;
    if (count > 252)
        count = 252;
    f->data[0] = 0x02;
    f->data[1] = (uint8_t)count;
    memcpy(f->data + 2, bytes, (size_t)count);
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum = (uint8_t)(sum + bytes[i]);
    f->data[count + 2] = (uint8_t)(0 - sum);
    f->length = (uint16_t)(count + 3);
}

int vdcp_send_frame(V1HANDLER_T *h, S9P_FRAME_T *f)
{
    if (cnxn_send_vdcp(&h->cnxn, f, (int)h->timeout) != 0) {
        h->error = f->error;
        return -1;
    }
    // Reached only after a successful send, so a failed one leaves the previous frame here.
    h->last_sent = *f;
    return 0;
}

int vdcp_rcv_frame(V1HANDLER_T *h, S9P_FRAME_T *f)
{
    if (cnxn_rcv_vdcp(&h->cnxn, f, (int)h->timeout) != 0) {
        h->error = f->error;
        return -1;
    }
    // Stored before exchange checks the reply, so a reply refused there can still be inspected
    // here.
    h->last_reply = *f;
    return 0;
}

// Succeeds on whatever reply vdcp_rcv_frame accepts; the caller finds its content in
// h->last_reply.
int vdcp_raw_cmd(V1HANDLER_T *h, const uint8_t *bytes, int count)
{
    S9P_FRAME_T f, reply;
    vdcp_frame(&f, bytes, count);
    if (vdcp_send_frame(h, &f) != 0)
        return -1;
    return vdcp_rcv_frame(h, &reply);
}

// An unknown selector gives -1 with nothing sent and h->error unchanged.
int vdcp_cmd(V1HANDLER_T *h, int selector, int unit)
{
    for (const auto &s : kCmdSelectors)
        if (s.selector == selector)
            return ack(h, row(s.name), Request(row(s.name), unit));
    return -1;
}

int vdcp_jog(V1HANDLER_T *h, int unit, int v)
{
    const S9P_ROW_T &r = row("vdcp_jog");
    Request req(r, unit);
    // Small speeds go as one two's complement byte, -1 as FF. Others take four bytes, high byte
    // first: 300 becomes 00 00 01 2C. The unsigned casts keep the shifts well defined for negative
    // values.
    if (v >= -127 && v <= 127)
        req.u8((uint8_t)v);
    else
        req.u8((uint8_t)((uint32_t)v >> 24)).u8((uint8_t)((uint32_t)v >> 16))
            .u8((uint8_t)((uint32_t)v >> 8)).u8((uint8_t)v);
    return ack(h, r, req);
}

int vdcp_var_play(V1HANDLER_T *h, int unit, int percent)
{
    const S9P_ROW_T &r = row("vdcp_var_play");
    // The speed is split into whole multiples and a remainder scaled by 5/2: 250 percent gives 2
    // and 50 * 5 / 2 = 125, followed by a zero byte.
    int whole = percent / 100;
    return ack(h, r, Request(r, unit).u8((uint8_t)whole).u8((uint8_t)(((percent - 100 * whole) * 5) / 2)).u8(0));
}

int vdcp_port_select(V1HANDLER_T *h, int unit, int port)
{
    const S9P_ROW_T &r = row("vdcp_port_select");
    // A negative port is sent as sign and magnitude, unlike the jog speed: -3 becomes 0x83.
    return ack(h, r, Request(r, unit).u8(port < 0 ? (uint8_t)(0x80 | (-port & 0x7F)) : (uint8_t)port));
}

int vdcp_cue(V1HANDLER_T *h, int unit, const char *id)
{
    const S9P_ROW_T &r = row("vdcp_cue");
    return ack(h, r, Request(r, unit).id(id));
}

// Uses the same command bytes as vdcp_cue; the two time codes lengthen the request from 10 bytes
// to 18.
int vdcp_cue_with_data(V1HANDLER_T *h, int unit, const char *id, const char *tc_in, const char *tc_out)
{
    const S9P_ROW_T &r = row("vdcp_cue_with_data");
    return ack(h, r, Request(r, unit).id(id).tc(tc_in).tc(tc_out));
}

int vdcp_record_init(V1HANDLER_T *h, int unit, const char *id)
{
    const S9P_ROW_T &r = row("vdcp_record_init");
    return ack(h, r, Request(r, unit).id(id));
}

int vdcp_record_init_with_data(V1HANDLER_T *h, int unit, const char *id, const char *tc_in,
                               const char *tc_out)
{
    const S9P_ROW_T &r = row("vdcp_record_init_with_data");
    return ack(h, r, Request(r, unit).id(id).tc(tc_in).tc(tc_out));
}

int vdcp_delete_id(V1HANDLER_T *h, int unit, const char *id)
{
    const S9P_ROW_T &r = row("vdcp_delete_id");
    return ack(h, r, Request(r, unit).id(id));
}

int vdcp_port_status(V1HANDLER_T *h, int port, int v, int unit)
{
    const S9P_ROW_T &r = row("vdcp_port_status");
    S9P_FRAME_T reply;
    Request req(r, unit);
    req.u8(port < 0 ? (uint8_t)(0x80 | (-port & 0x7F)) : (uint8_t)port).u8((uint8_t)v);
    if (exchange(h, r, req, &reply) != 0)
        return -1;
    // Two command bytes and one status byte make the count 3; with STX, count and checksum the
    // frame has 6 bytes.
    if (reply.data[1] != 0x03 || (reply.data[2] & 0xF0) != 0x30 || reply.length < 6) {
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    // A well-formed reply with any status but 1 is reported as a permission error, apart from
    // protocol errors.
    if (reply.data[4] != 0x01) {
        h->error = V1_ERR_PERMISSION;
        return -1;
    }
    return 0;
}

// Kinds 0 and 1 copy raw bytes without a terminator, 4 writes a time code and 9 terminated text.
// Another kind returns -1 with nothing sent and h->error unchanged. A null buffer still runs the
// exchange.
int vdcp_sense(V1HANDLER_T *h, int kind, int unit, void *buffer)
{
    uint8_t *out = (uint8_t *)buffer;
    S9P_FRAME_T reply;
    switch (kind) {
    case 0:
    case 1: {
        const S9P_ROW_T &r = row(kind == 0 ? "vdcp_sense_0" : "vdcp_sense_1");
        if (exchange(h, r, Request(r, unit), &reply) != 0)
            return -1;
        int count = reply.data[1];
        if (count < 3) {
            h->error = V1_ERR_PROTOCOL;
            return -1;
        }
        // The payload starts after byte 4, which is skipped, so a count of 8 leaves 8 - 3 = 5
        // bytes.
        int n = bounded(reply, 5, count - 3);
        if (out)
            memcpy(out, reply.data + 5, (size_t)n);
        return n;
    }
    case 4: {
        const S9P_ROW_T &r = row("vdcp_sense_4");
        if (exchange(h, r, Request(r, unit), &reply) != 0)
            return -1;
        // The count of 7 is two command bytes, the skipped byte 4 and four time code bytes; the
        // whole frame then has 10.
        if (reply.data[1] != 0x07 || reply.length < 10) {
            h->error = V1_ERR_PROTOCOL;
            return -1;
        }
        if (out)
            tc_from_bcd((char *)out, reply.data + 5);
        return 11;
    }
    case 9: {
        const S9P_ROW_T &r = row("vdcp_sense_9");
        if (exchange(h, r, Request(r, unit), &reply) != 0)
            return -1;
        int count = reply.data[1];
        if (count <= 2) {
            h->error = V1_ERR_PROTOCOL;
            return -1;
        }
        int n = bounded(reply, 5, count - 3);
        // With a count of 3 there is no text: the result is 0 and the buffer keeps its old
        // content.
        if (out && count > 3) {
            memcpy(out, reply.data + 5, (size_t)n);
            out[n] = 0;
        }
        return n;
    }
    default:
        return -1;
    }
}

int vdcp_id_duration(V1HANDLER_T *h, int unit, const char *id, char *tc)
{
    const S9P_ROW_T &r = row("vdcp_id_duration");
    S9P_FRAME_T reply;
    if (exchange(h, r, Request(r, unit).id(id), &reply) != 0)
        return -1;
    if (tc) {
        // A reply of another shape is no error here: the time code is set by tc_zero and the
        // result is still 0.
        if (reply.data[1] == 6 && reply.length >= 9)
            tc_from_bcd(tc, reply.data + 4);
        else
            tc_zero(tc);
    }
    return 0;
}

int vdcp_sense_list(V1HANDLER_T *h, int unit, void *buffer) { return sense_text(h, "vdcp_sense_list", unit, buffer); }
int vdcp_sense_next(V1HANDLER_T *h, int unit, void *buffer) { return sense_text(h, "vdcp_sense_next", unit, buffer); }

} // extern "C"
