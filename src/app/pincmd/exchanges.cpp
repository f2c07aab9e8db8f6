// The protocol server's own exchanges over TCP (version, GOP upload and download, disk
// information, item fetch) and the management channel over UDP.
#include "v1handler_internal.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

namespace {

// Runs question and answer exchanges with the server through the connection held in the handle. A
// TCP exchange builds a record, sends it with send_record, reads the answer into the same variable
// and checks its four-character tag. Fetches that announce a length then send a second, get-data
// record before the block is read. The UDP functions use one MGMT_PACKET_T for both request and
// answer. TCP failures return -1 with the reason in h->error, while the UDP functions here report
// through their return value alone.
const int kDataTimeout = 5000; // ms, every data block

// Sends a command record after discarding waiting input; error in the handle.
int send_record(V1HANDLER_T *h, CNXN_CMD_T *r)
{
    // A late answer to an earlier, abandoned request would otherwise be read as the answer to this
    // one.
    cnxn_flush(&h->cnxn);
    if (cnxn_send_cmd(&h->cnxn, r, (int)h->timeout) != 0) {
        h->error = r->error;
        return -1;
    }
    return 0;
}

int rcv_record(V1HANDLER_T *h, CNXN_CMD_T *r)
{
    if (cnxn_rcv_cmd(&h->cnxn, r, (int)h->timeout) != 0) {
        h->error = r->error;
        return -1;
    }
    return 0;
}

// Receives exactly n bytes of a block; error in the handle.
int rcv_block(V1HANDLER_T *h, void *buffer, uint32_t n)
{
    // Blocks have their own 5000 ms limit instead of h->timeout, which covers single records and
    // may be far shorter.
    int got = cnxn_rcv_data(&h->cnxn, buffer, (int)n, kDataTimeout);
    if (got < 0) {
        // cnxn_rcv_data reports failure as a negated code; h->error holds it as a positive one.
        h->error = -got;
        return -1;
    }
    return 0;
}

// Compares exactly four bytes, so the tag needs no terminator and padding blanks count, as in "ver
// ".
bool tagged(const CNXN_CMD_T &r, const char *tag) { return memcmp(r.tag, tag, 4) == 0; }

unsigned tag_number(const CNXN_CMD_T &r)
{
    // The uint8_t casts stop characters above 0x7f from sign-extending over the other bytes.
    // "cggp" becomes 0x63676770, which the traces print in hex.
    return ((unsigned)(uint8_t)r.tag[0] << 24) | ((unsigned)(uint8_t)r.tag[1] << 16) |
           ((unsigned)(uint8_t)r.tag[2] << 8) | (uint8_t)r.tag[3];
}

// One management request and its answer in the same packet: the datagram's size, or -1.
int mgmt_exchange(V1HANDLER_T *h, MGMT_PACKET_T *p, int sub, const void *data, int length)
{
    // Clearing the whole packet keeps stack contents out of the unused fields and payload.
    memset(p, 0, sizeof(*p));
    p->sub = htons((uint16_t)sub);
    // With length 0, data may be null and is not touched.
    if (length > 0)
        memcpy(p->payload, data, (size_t)length);
    p->length = (uint16_t)length;
    if (mgmt_send_cmd(&h->cnxn, p, (int)h->timeout) != 0)
        return -1;
    // The answer overwrites the request, so callers must take everything they need from p as
    // answer data.
    return mgmt_rcv(&h->cnxn, p, (int)h->timeout);
}

// Payload bytes of an answer: the least of its length field, what arrived and the capacity.
int mgmt_payload(const MGMT_PACKET_T *p, int size, int capacity)
{
    int n = ntohs(p->length);
    // Ten bytes of the datagram are header. A 30-byte datagram whose length field claims 200
    // yields 20 payload bytes, so nothing beyond the received data is copied.
    if (n > size - 10)
        n = size - 10;
    if (n > capacity)
        n = capacity;
    // A datagram shorter than its header, or a negative capacity, gives 0 rather than a negative
    // size for memcpy.
    return n < 0 ? 0 : n;
}

} // namespace

extern "C" {

int v1handler_cnxn_version(V1HANDLER_T *h, uint32_t *first, uint32_t *second)
{
    CNXN_CMD_T r;
    cnxn_version_command(&r);
    if (send_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_version: cnxn_send_cmd() failure\n");
        return -1;
    }
    if (rcv_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_version: cnxn_rcv_cmd() failure\n");
        return -1;
    }
    if (!tagged(r, "ver ")) {
        trace(200, "v1handler_cnxn_version: protocol err\n");
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    // In this answer len and param carry the two version values, not a block length. Either
    // pointer may be null.
    if (first)
        *first = r.len;
    if (second)
        *second = r.param;
    return 0;
}

// The block is sent only after the server has granted the upload with "pgac". A "pgna" refusal is
// reported as V1_ERR_PERMISSION, so callers can tell it from a garbled answer. Success means the
// block was sent; no further record is read afterwards.
int v1handler_cnxn_put_gop(V1HANDLER_T *h, uint32_t number, const void *data, uint32_t size)
{
    CNXN_CMD_T r;
    cnxn_putgop_command(&r, number, size);
    if (send_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_put_gop: cnxn_send_cmd() failure\n");
        return -1;
    }
    if (rcv_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_put_gop: cnxn_rcv_cmd() failure\n");
        return -1;
    }
    if (tagged(r, "pgna")) {
        trace(200, "v1handler_cnxn_put_gop: got permission denied\n");
        h->error = V1_ERR_PERMISSION;
        return -1;
    }
    if (!tagged(r, "pgac")) {
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    // Calls cnxn_send_data directly because the block follows the granted request without a new
    // record or flush.
    int e = cnxn_send_data(&h->cnxn, data, (int)size, kDataTimeout);
    if (e < 0) {
        trace(200, "v1handler_cnxn_put_gop: cnxn_send_data() failure\n");
        h->error = -e;
        return -1;
    }
    return 0;
}

// The older exchange has no announcing record: the block follows the request at once, so capacity
// must be the exact number of bytes to read.
static int old_get_gop(V1HANDLER_T *h, void *buffer, uint32_t capacity)
{
    CNXN_CMD_T r;
    cnxn_oldgetgop_command(&r);
    if (send_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_old_get_gop: cnxn_send_cmd() failure\n");
        return -1;
    }
    if (rcv_block(h, buffer, capacity) != 0) {
        trace(200, "v1handler_cnxn_old_get_gop: cnxn_rcv_cmd() failure\n");
        return -1;
    }
    return 0;
}

int v1handler_cnxn_get_gop(V1HANDLER_T *h, void *buffer, uint32_t *size, uint32_t capacity)
{
    // The handle decides which exchange is used. The old one reads exactly capacity bytes and
    // leaves *size unwritten.
    if (h->extended_gop <= 0)
        return old_get_gop(h, buffer, capacity);
    CNXN_CMD_T r;
    cnxn_getgop_command(&r);
    if (send_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_get_gop: cnxn_send_cmd() failure\n");
        return -1;
    }
    if (rcv_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_get_gop: cnxn_rcv_cmd() failure\n");
        return -1;
    }
    if (!tagged(r, "cggp")) {
        trace(200, "v1handler_cnxn_get_gop: protocol err (%x)\n", tag_number(r));
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    uint32_t n = r.len;
    // Stored before the capacity check, so a caller refused with V1_ERR_INVALID still learns how
    // large a buffer is needed.
    if (size)
        *size = n;
    if (n > capacity) {
        h->error = V1_ERR_INVALID;
        return -1;
    }
    // The server announces the length first and the block is requested separately, so a block that
    // does not fit is never asked for.
    cnxn_getdata_command(&r);
    if (send_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_get_gop: cnxn_send_cmd#2() failure\n");
        return -1;
    }
    if (rcv_block(h, buffer, n) != 0) {
        trace(200, "v1handler_cnxn_get_gop: cnxn_rcv_data() failure\n");
        return -1;
    }
    return 0;
}

// Capacity is part of the request. Success returns 0 and does not tell the caller how many bytes
// arrived.
int v1handler_cnxn_get_diskinfo(V1HANDLER_T *h, void *buffer, uint32_t capacity)
{
    CNXN_CMD_T r;
    cnxn_diskinfo_command(&r, capacity);
    if (send_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_get_diskinfo: cnxn_send_cmd() failure\n");
        return -1;
    }
    if (rcv_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_get_diskinfo: cnxn_rcv_cmd() failure\n");
        return -1;
    }
    if (!tagged(r, "gfif")) {
        trace(200, "v1handler_cnxn_get_diskinfo: protocol err (%x)\n", tag_number(r));
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    uint32_t n = r.len;
    // The server was told the capacity, so a larger answer counts as a protocol error, not as the
    // caller's V1_ERR_INVALID.
    if (n > capacity) {
        trace(200, "v1handler_cnxn_get_diskinfo: size too big (%d)\n", (int)n);
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    cnxn_getdata_command(&r);
    if (send_record(h, &r) != 0) {
        trace(200, "v1handler_cnxn_get_diskinfo: cnxn_getdata_command() send failure\n");
        return -1;
    }
    if (rcv_block(h, buffer, n) != 0) {
        trace(200, "v1handler_cnxn_get_diskinfo: cnxn_rcv_data() failure\n");
        return -1;
    }
    return 0;
}

// Follows the same two steps as the extended GOP fetch, including *size being set before a too
// small buffer is refused. Its messages go to stdout with printf, so the trace level does not
// silence them.
int v1handler_cnxn_get_item(V1HANDLER_T *h, uint32_t number, void *buffer, uint32_t *size,
                            uint32_t capacity)
{
    CNXN_CMD_T r;
    cnxn_item_command(&r, number);
    if (send_record(h, &r) != 0) {
        printf("send failed\n");
        return -1;
    }
    if (rcv_record(h, &r) != 0) {
        printf("recv failed\n");
        return -1;
    }
    if (!tagged(r, "uuuu")) {
        printf("protocol err\n");
        h->error = V1_ERR_PROTOCOL;
        return -1;
    }
    uint32_t n = r.len;
    if (size)
        *size = n;
    if (n > capacity) {
        printf("size too small\n");
        h->error = V1_ERR_INVALID;
        return -1;
    }
    cnxn_getdata_command(&r);
    if (send_record(h, &r) != 0) {
        printf("send failed\n");
        return -1;
    }
    if (rcv_block(h, buffer, n) != 0) {
        printf("recv failed\n");
        return -1;
    }
    return 0;
}

int mgmt_get_diskinfo(V1HANDLER_T *h, void *buffer, int capacity)
{
    MGMT_PACKET_T p;
    int size = mgmt_exchange(h, &p, 1, nullptr, 0);
    if (size < 0)
        return -1;
    int n = mgmt_payload(&p, size, capacity);
    memcpy(buffer, p.payload, (size_t)n);
    return n;
}

// There is no capacity argument: buffer must have room for MGMT_RCV_MAX - 10 bytes. Returns the
// number of bytes copied, or -1.
int mgmt_get_info(V1HANDLER_T *h, void *buffer)
{
    MGMT_PACKET_T p;
    int size = mgmt_exchange(h, &p, 2, nullptr, 0);
    if (size < 0)
        return -1;
    int n = mgmt_payload(&p, size, MGMT_RCV_MAX - 10);
    memcpy(buffer, p.payload, (size_t)n);
    return n;
}

int mgmt_put(V1HANDLER_T *h, const void *data, int length)
{
    // Null data is accepted only together with length 0.
    if (length < 0 || length > 255 || (length > 0 && !data))
        return -1;
    MGMT_PACKET_T p;
    int size = mgmt_exchange(h, &p, 0, data, length);
    // Only a whole management answer with a clear status is a success.
    if (size < 10 || ntohs(p.type) != UDP_TYPE_MGMT || p.sub != 0)
        return -1;
    return 0;
}

// Unlike the other management calls, a failed receive returns 0, the same value as an empty
// payload; -1 means the send failed or the datagram was shorter than its header. It reads with
// mgmt_rcv_raw and so does not go through mgmt_exchange.
int mgmt_query(V1HANDLER_T *h, int sub, void *buffer, int capacity)
{
    MGMT_PACKET_T p;
    memset(&p, 0, sizeof(p));
    p.sub = htons((uint16_t)sub);
    if (mgmt_send_cmd(&h->cnxn, &p, (int)h->timeout) != 0)
        return -1;
    int size = mgmt_rcv_raw(&h->cnxn, &p, (int)h->timeout);
    if (size < 0)
        return 0;
    if (size < 10)
        return -1;
    int n = mgmt_payload(&p, size, capacity);
    memcpy(buffer, p.payload, (size_t)n);
    return n;
}

// The success value depends on the connection: UDP returns the number of bytes copied, TCP returns
// 0. Other connection kinds return -1.
int v1handler_get_diskinfo(V1HANDLER_T *h, void *buffer, int capacity)
{
    if (h->cnxn.kind == CNXN_UDP)
        return mgmt_get_diskinfo(h, buffer, capacity);
    // A negative capacity becomes 0, since the cast to uint32_t would turn it into a huge one.
    if (h->cnxn.kind == CNXN_TCP)
        return v1handler_cnxn_get_diskinfo(h, buffer, capacity < 0 ? 0 : (uint32_t)capacity) == 0
                   ? 0
                   : -1;
    return -1;
}

} // extern "C"
