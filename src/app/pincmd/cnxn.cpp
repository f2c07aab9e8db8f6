// Transports of the device-control library: 9-pin frames and VDCP frames over UDP, TCP
// and serial lines, the tagged TCP command records and the management datagrams.
#include "v1handler_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Indexed directly by error code in v1handler_error_text, so the order of the texts has to follow
// the values of the V1_ERR_ constants.
const char *const kErrorTexts[V1_ERR_COUNT] = {
    "No error",
    "Cheksum error",
    "Communication error",
    "Protocol error",
    "Timeout error (send)",
    "Timeout error (receive)",
    "System error",
    "Not connected",
    "Invalid argument",
    "Permission denied",
    "Not implemented",
    "Not found",
    "Unknown error",
};

// The record's byte count is one byte: 12 header bytes and at most 243 of payload.
const int kTcpFrameMax = 255 - CNXN_HEADER_SIZE;

// Shifts fix the byte order on the wire whatever the host's own order: 0x00000003 becomes 0 0 0 3.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t get_be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// A whole decimal number of at most `digits` digits in [lo, hi], nothing else.
bool read_number(const char *&s, int digits, long lo, long hi, long *out)
{
    long v = 0;
    int n = 0;
    while (*s >= '0' && *s <= '9') {
        // Digits are counted before they are added, so v stays within `digits` decimal places and
        // cannot overflow. The caller's pointer moves past the digits read, which lets parse_peer
        // look for the dot or the end next.
        if (++n > digits)
            return false;
        v = v * 10 + (*s++ - '0');
    }
    if (n == 0 || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Four dotted decimal numbers and a decimal port of 1-65535.
bool parse_peer(const char *address, const char *port, struct sockaddr_in *peer)
{
    if (!address || !port)
        return false;
    uint32_t a = 0;
    const char *s = address;
    for (int i = 0; i < 4; ++i) {
        long part;
        if (!read_number(s, 3, 0, 255, &part))
            return false;
        a = (a << 8) | (uint32_t)part;
        if (i < 3 && *s++ != '.')
            return false;
    }
    if (*s)
        return false;
    long p;
    s = port;
    if (!read_number(s, 5, 1, 65535, &p) || *s)
        return false;
    memset(peer, 0, sizeof(*peer));
    peer->sin_family = AF_INET;
    peer->sin_port = htons((uint16_t)p);
    peer->sin_addr.s_addr = htonl(a);
    return true;
}

// Stores the code and yields the -1 that the frame functions return, so an error path is a single
// return statement.
int fail(S9P_FRAME_T *f, int code)
{
    f->error = code;
    return -1;
}

// Reads until `want` bytes are in hand at `buf`, within the stopwatch's time-out.
int serial_fill(int fd, uint8_t *buf, int have, int want, const TICK_T *t, int timeout)
{
    while (have < want) {
        // The clock is tested before each read. With the line settings of cnxn_open_serial a read
        // gives up after 0.1 s with 0 bytes, so the time-out can be overrun by about that much.
        // The result is a positive error code, not -1.
        if (tick_elapsed_ms(t) > (unsigned long)timeout)
            return V1_ERR_TIMEOUT_RCV;
        ssize_t n = read(fd, buf + have, (size_t)(want - have));
        if (n < 0)
            return V1_ERR_COMM;
        if (n == 0)
            ms_sleep(1);
        else
            have += (int)n;
    }
    return 0;
}

// Receives one datagram into buf, taking its source as the peer; size or -1.
int recv_datagram(CNXN_T *c, void *buf, int size)
{
    struct sockaddr_in from;
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(c->sock, buf, (size_t)size, 0, (struct sockaddr *)&from, &len);
    if (n < 0)
        return -1;
    if (len >= sizeof(from)) {
        // The peer is shared state: the next send on this connection goes to the sender of the
        // last datagram received, even if that datagram was being discarded.
        c->peer = from;
        c->peer_len = (int)sizeof(from);
    }
    return (int)n;
}

// Waits for one frame datagram of up to 512 bytes: its size, or -1 with error 5 (nothing
// in time) or 2 (the receive failed) in the frame record.
int await_datagram(CNXN_T *c, uint8_t (&buf)[512], S9P_FRAME_T *f, int timeout)
{
    if (selectin(c->sock, timeout) <= 0)
        return fail(f, V1_ERR_TIMEOUT_RCV);
    int n = recv_datagram(c, buf, sizeof(buf));
    if (n < 0)
        return fail(f, V1_ERR_COMM);
    return n;
}

// The checks every received 9-pin frame passes, and the normalisation of extended frames.
int check_s9p(S9P_FRAME_T *f)
{
    int len = f->length;
    if (len < 1)
        return fail(f, V1_ERR_PROTOCOL);
    // The checksum is tested before the length rules, so a frame damaged in its length bits is
    // normally reported as a checksum error rather than a protocol error.
    if (s9p_sum(f->data, len - 1) != f->data[len - 1])
        return fail(f, V1_ERR_CHECKSUM);
    // The extended form carries its data count in the second byte and has 5 bytes besides the
    // data: a count of 2 makes 7 bytes. The match with `expected` also ensures len is at least 5,
    // which the move below relies on.
    if (f->data[0] >= 0xE0) {
        int expected = len >= 2 ? f->data[1] + 5 : 5;
        if (len != expected) {
            printf("wrong cmdlen: %d vs %d\n", len, expected);
            return fail(f, V1_ERR_PROTOCOL);
        }
        // Rewrites the frame into the short layout: E1 02 xx 11 AA BB CS becomes 10 11 AA BB CS,
        // length 5. The low nibble is now 0 and the checksum is still that of the long form, so
        // afterwards the size must be taken from f->length and the sum must not be tested again.
        f->data[0] = (uint8_t)((f->data[0] & 0x0F) << 4);
        f->data[1] = f->data[3];
        memmove(f->data + 2, f->data + 4, (size_t)(len - 4));
        f->length = (uint16_t)(len - 2);
        return 0;
    }
    // In the short form the low nibble of the first byte counts the data bytes, and two command
    // bytes and the checksum come on top: 0x74 means 4 + 3 = 7 bytes.
    if (len != (f->data[0] & 0x0F) + 3)
        return fail(f, V1_ERR_PROTOCOL);
    return 0;
}

// Waits writable; a socket not writable in time gets a 5 ms pause and one more wait.
bool udp_writable(int sock, int timeout)
{
    if (selectout(sock, timeout) > 0)
        return true;
    ms_sleep(5);
    return selectout(sock, timeout) > 0;
}

// Type and length go out big-endian in the first four bytes; the rest of the header is zero. The
// length counts the frame without the header.
void udp_header(uint8_t *buf, uint16_t type, uint16_t length)
{
    memset(buf, 0, sizeof(UDP_HEADER_T));
    buf[0] = (uint8_t)(type >> 8);
    buf[1] = (uint8_t)type;
    buf[2] = (uint8_t)(length >> 8);
    buf[3] = (uint8_t)length;
}

// A frame behind the 10-byte header, to the peer; send_error when the send fails.
int send_datagram(CNXN_T *c, uint16_t type, S9P_FRAME_T *f, int len, int send_error)
{
    // There is room for the header and the largest frame, so len must not exceed S9P_FRAME_MAX.
    uint8_t buf[sizeof(UDP_HEADER_T) + S9P_FRAME_MAX];
    udp_header(buf, type, (uint16_t)len);
    memcpy(buf + sizeof(UDP_HEADER_T), f->data, (size_t)len);
    if (sendto(c->sock, buf, sizeof(UDP_HEADER_T) + (size_t)len, 0, (struct sockaddr *)&c->peer,
               (socklen_t)c->peer_len) < 0)
        return fail(f, send_error);
    return 0;
}

// A frame on the line after discarding unread input; a short write is error 4.
int serial_write(CNXN_T *c, S9P_FRAME_T *f, int len, int timeout)
{
    c->port->wr_timeout = timeout;
    // A late answer to an earlier command would otherwise be read as the answer to this one.
    tcflush(c->port->fd, TCIFLUSH);
    if (write(c->port->fd, f->data, (size_t)len) < (ssize_t)len)
        return fail(f, V1_ERR_TIMEOUT_SEND);
    return 0;
}

// Common start of the record builders: a bare 12-byte record with both numbers zero and no extra
// data. The tag needs at least four characters, as four are copied without a terminator. The error
// field is left alone; cnxn_send_cmd resets it.
void clear_cmd(CNXN_CMD_T *r, const char *tag)
{
    memset(r->tag, 0, sizeof(r->tag));
    r->len = 0;
    r->param = 0;
    memset(r->payload, 0, sizeof(r->payload));
    r->count = CNXN_HEADER_SIZE;
    r->extra = nullptr;
    r->extra_len = 0;
    memcpy(r->tag, tag, 4);
}

} // namespace

extern "C" {

const char *v1handler_error_text(int code)
{
    if (code < 0 || code >= V1_ERR_COUNT)
        return kErrorTexts[V1_ERR_UNKNOWN];
    // The text is a constant of the library and must not be freed or changed by the caller.
    return kErrorTexts[code];
}

// ---- opening and closing ----

int cnxn_open_socket(CNXN_T *c, const char *address, const char *port, int kind)
{
    struct sockaddr_in peer;
    // Parsing comes first and accepts numeric addresses alone, so a host name fails here without a
    // lookup and before a socket exists.
    if (!parse_peer(address, port, &peer))
        return -1;
    int s = socket(AF_INET, kind == CNXN_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    // TCP connects here, with the system's own time limit. UDP stays unconnected: the peer is just
    // remembered for sendto, so datagrams from other senders are received too.
    if (kind == CNXN_TCP && connect(s, (struct sockaddr *)&peer, sizeof(peer)) != 0) {
        close(s);
        return -1;
    }
    // The connection record is filled in after the last step that can fail, so a failed open
    // leaves it as it was. An open connection has to be closed first, since its socket number is
    // overwritten here.
    c->sock = s;
    c->peer = peer;
    c->peer_len = (int)sizeof(peer);
    c->kind = kind;
    return 0;
}

// Returns 0 or a negated error code, unlike cnxn_open_socket with its plain -1. The port record is
// allocated here and belongs to the connection until cnxn_close frees it.
int cnxn_open_serial(CNXN_T *c, const char *device)
{
    SERIAL_PORT_T *p = (SERIAL_PORT_T *)calloc(1, sizeof(SERIAL_PORT_T));
    if (!p)
        return -V1_ERR_SYSTEM;
    p->fd = device ? open(device, O_RDWR | O_NOCTTY | O_SYNC) : -1;
    if (p->fd < 0) {
        free(p);
        return -V1_ERR_INVALID;
    }
    struct termios t;
    // The settings found on the line are kept so that cnxn_close can put them back.
    if (tcgetattr(p->fd, &p->saved) != 0) {
        close(p->fd);
        free(p);
        return -V1_ERR_INVALID;
    }
    t = p->saved;
    // Ignore break, check parity, any character restarts output. Bytes keep all eight
    // bits: replies carry codes of 0x80 and above.
    t.c_iflag = IGNBRK | INPCK | IXANY;
    t.c_oflag = 0;
    // Eight data bits, odd parity, one stop bit; CLOCAL ignores the modem control lines, so a
    // cable without them works.
    t.c_cflag = CS8 | CREAD | PARENB | PARODD | CLOCAL;
    t.c_lflag = 0;
    // With VMIN 0 and VTIME 1 a read returns after at most 0.1 s, with 0 if nothing came. The
    // receive loops depend on this to get back to their time-out test.
    t.c_cc[VTIME] = 1;
    t.c_cc[VMIN] = 0;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    // Clearing the status flags makes sure the descriptor blocks; in non-blocking mode VTIME would
    // not give the short wait set above.
    if (tcsetattr(p->fd, TCSANOW, &t) != 0 || fcntl(p->fd, F_SETFL, 0) != 0) {
        close(p->fd);
        free(p);
        return -V1_ERR_INVALID;
    }
    p->rd_timeout = 60;
    p->wr_timeout = 60;
    c->port = p;
    c->kind = CNXN_SERIAL;
    return 0;
}

// Resets the record to CNXN_NONE, after which the frame functions answer "Not connected" and a
// second close does nothing.
void cnxn_close(CNXN_T *c)
{
    if (c->kind == CNXN_SERIAL && c->port) {
        if (c->port->fd >= 0) {
            // The old line settings can be restored only while the descriptor is still open, so
            // this comes before close.
            tcsetattr(c->port->fd, TCSANOW, &c->port->saved);
            close(c->port->fd);
        }
        free(c->port);
        c->port = nullptr;
    } else if (c->kind == CNXN_TCP && c->sock >= 0) {
        shutdown(c->sock, SHUT_RDWR);
        close(c->sock);
        c->sock = -1;
    } else if (c->kind == CNXN_UDP && c->sock >= 0) {
        close(c->sock);
        c->sock = -1;
    }
    c->kind = CNXN_NONE;
}

// ---- 9-pin frames ----

int cnxn_send_s9p(CNXN_T *c, S9P_FRAME_T *f, int timeout)
{
    f->error = 0;
    switch (c->kind) {
    case CNXN_SERIAL:
        // Each transport first drops what is still unread, so that the following cnxn_rcv_s9p sees
        // the answer to this frame and not an older one.
        return serial_write(c, f, f->length, timeout);
    case CNXN_TCP: {
        if (f->length > kTcpFrameMax) // would not fit the record
            return fail(f, V1_ERR_INVALID);
        CNXN_CMD_T r;
        cnxn_s9p_command(&r, f);
        cnxn_flush(c);
        if (cnxn_send_cmd(c, &r, timeout) != 0)
            return fail(f, r.error);
        return 0;
    }
    case CNXN_UDP: {
        // Empties the socket one datagram at a time. A malformed frame also counts as dropped and
        // the loop goes on; it ends when nothing is waiting, which the inner call reports as a
        // receive time-out.
        while (selectin(c->sock, 0) > 0) {
            S9P_FRAME_T stale;
            if (cnxn_rcv_s9p(c, &stale, 0) != 0 && stale.error == V1_ERR_TIMEOUT_RCV)
                break;
        }
        if (!udp_writable(c->sock, timeout))
            return fail(f, V1_ERR_TIMEOUT_SEND);
        return send_datagram(c, UDP_TYPE_S9P, f, f->length, V1_ERR_SYSTEM);
    }
    default:
        return fail(f, V1_ERR_NOT_CONNECTED);
    }
}

// Each transport fills f->data and f->length in its own way, then check_s9p judges the frame and
// shortens extended ones. The record is cleared first, so on failure it holds the error code but
// may also hold part of a frame.
int cnxn_rcv_s9p(CNXN_T *c, S9P_FRAME_T *f, int timeout)
{
    memset(f, 0, sizeof(*f));
    switch (c->kind) {
    case CNXN_UDP: {
        uint8_t buf[512];
        int n = await_datagram(c, buf, f, timeout);
        if (n < 0)
            return -1;
        int len = n >= 4 ? (buf[2] << 8) | buf[3] : 0;
        // Ten header bytes and the shortest frame of three make 13, so 12 or fewer are refused.
        // The announced length must be present in full: 7 needs at least 17 bytes received.
        // Surplus bytes at the end are ignored.
        if (n <= 12 || len > S9P_FRAME_MAX || len + 10 > n)
            return fail(f, V1_ERR_PROTOCOL);
        memcpy(f->data, buf + 10, (size_t)len);
        f->length = (uint16_t)len;
        break;
    }
    case CNXN_TCP: {
        CNXN_CMD_T r;
        if (cnxn_rcv_cmd(c, &r, timeout) != 0)
            return fail(f, r.error);
        // The payload of a record with another tag stays unread in the stream until the flush in
        // the next cnxn_send_s9p drops it.
        if (memcmp(r.tag, "s9p ", 4) != 0)
            return fail(f, V1_ERR_COMM);
        int len = (int)(r.len & 0xFFFF);
        if (len > S9P_FRAME_MAX)
            return fail(f, V1_ERR_PROTOCOL);
        // The payload gets a stopwatch of its own after the header's, so a TCP receive can take
        // about twice the time-out in all.
        int n = cnxn_rcv_data(c, f->data, len, timeout);
        if (n < 0)
            return fail(f, -n);
        if (n < len)
            return fail(f, V1_ERR_TIMEOUT_RCV);
        f->length = (uint16_t)len;
        break;
    }
    case CNXN_SERIAL: {
        SERIAL_PORT_T *p = c->port;
        p->rd_timeout = timeout;
        TICK_T t;
        tick_start(&t);
        // Three bytes are the shortest frame and already hold the size of either form: 0x74 gives
        // 4 + 3 = 7, while 0xE1 followed by 0x20 gives 32 + 5 = 37.
        int e = serial_fill(p->fd, f->data, 0, 3, &t, timeout);
        if (e)
            return fail(f, e);
        int total = f->data[0] >= 0xE0 ? f->data[1] + 5 : (f->data[0] & 0x0F) + 3;
        if (total > S9P_FRAME_MAX) {
            // The remainder of the oversized frame is thrown away so that the next receive does
            // not take its middle for the start of a frame.
            tcflush(p->fd, TCIFLUSH);
            return fail(f, V1_ERR_PROTOCOL);
        }
        // The same stopwatch runs on, so the time-out covers the whole frame and not each part.
        e = serial_fill(p->fd, f->data, 3, total, &t, timeout);
        if (e)
            return fail(f, e);
        f->length = (uint16_t)total;
        break;
    }
    default:
        return fail(f, V1_ERR_NOT_CONNECTED);
    }
    return check_s9p(f);
}

// ---- tagged TCP records ----

void cnxn_s9p_command(CNXN_CMD_T *r, const S9P_FRAME_T *f)
{
    clear_cmd(r, "s9p ");
    // The cut to 243 keeps count within its one byte, as 12 + 243 = 255. cnxn_send_s9p refuses
    // longer frames beforehand, so there the cut never shortens a command.
    int len = f->length > kTcpFrameMax ? kTcpFrameMax : f->length;
    r->len = (uint32_t)len;
    memcpy(r->payload, f->data, (size_t)len);
    r->count = (uint8_t)(CNXN_HEADER_SIZE + len);
}

// These commands are complete as a header: the tag says it all and 12 bytes go out.
void cnxn_alive_command(CNXN_CMD_T *r) { clear_cmd(r, "aliv"); }
void cnxn_version_command(CNXN_CMD_T *r) { clear_cmd(r, "ver "); }
void cnxn_getgop_command(CNXN_CMD_T *r) { clear_cmd(r, "cggp"); }
void cnxn_oldgetgop_command(CNXN_CMD_T *r) { clear_cmd(r, "ggop"); }
void cnxn_getdata_command(CNXN_CMD_T *r) { clear_cmd(r, "data"); }

void cnxn_putgop_command(CNXN_CMD_T *r, uint32_t number, uint32_t size)
{
    clear_cmd(r, "pgop");
    // Here len carries a number and not a payload size. That works because cnxn_send_cmd takes the
    // size to send from count, which stays at 12.
    r->len = number;
    r->param = size;
}

void cnxn_diskinfo_command(CNXN_CMD_T *r, uint32_t capacity)
{
    clear_cmd(r, "gfif");
    r->len = capacity;
}

void cnxn_item_command(CNXN_CMD_T *r, uint32_t number)
{
    clear_cmd(r, "uuuu");
    r->len = number;
}

// Lays the record out in a buffer, sends it in as many pieces as the socket takes, then sends the
// extra data. It returns 0, or -1 with the code in r->error.
int cnxn_send_cmd(CNXN_T *c, CNXN_CMD_T *r, int timeout)
{
    r->error = 0;
    if (c->kind == CNXN_NONE) {
        r->error = V1_ERR_NOT_CONNECTED;
        return -1;
    }
    uint8_t buf[CNXN_HEADER_SIZE + CNXN_PAYLOAD_MAX];
    memcpy(buf, r->tag, 4);
    put_be32(buf + 4, r->len);
    put_be32(buf + 8, r->param);
    // A count below the header size is raised to 12, which keeps the payload size from going
    // negative. A count of 15 sends three payload bytes.
    int count = r->count < CNXN_HEADER_SIZE ? CNXN_HEADER_SIZE : r->count;
    memcpy(buf + CNXN_HEADER_SIZE, r->payload, (size_t)(count - CNXN_HEADER_SIZE));
    int sent = 0;
    TICK_T t;
    tick_start(&t);
    while (sent < count) {
        // The test is for more than the time-out, so a time-out of 0, as the alive records use,
        // still gets a try within the first millisecond.
        if (tick_elapsed_ms(&t) > (unsigned long)timeout)
            break;
        int w = selectout(c->sock, timeout);
        if (w < 0)
            break;
        if (w == 0) {
            ms_sleep(1);
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it SIGPIPE
        // would by default end the whole process.
        ssize_t n = send(c->sock, buf + sent, (size_t)(count - sent), MSG_NOSIGNAL);
        if (n < 0) {
            r->error = V1_ERR_SYSTEM;
            return -1;
        }
        sent += (int)n;
    }
    if (sent < count) {
        r->error = V1_ERR_TIMEOUT_SEND;
        return -1;
    }
    if (r->extra_len > 0) {
        // The extra data is read from the caller's memory, which must stay valid until this
        // returns and is not freed here. It has its own time-out, counted from this call.
        int e = cnxn_send_data(c, r->extra, r->extra_len, timeout);
        if (e < 0) {
            r->error = -e;
            return -1;
        }
    }
    return 0;
}

// Reports through its result alone: 0 when all bytes are sent or there are none to send, otherwise
// a negated error code.
int cnxn_send_data(CNXN_T *c, const void *data, int length, int timeout)
{
    if (c->kind == CNXN_NONE)
        return -V1_ERR_NOT_CONNECTED;
    if (length <= 0)
        return 0;
    const uint8_t *p = (const uint8_t *)data;
    int sent = 0;
    TICK_T t;
    tick_start(&t);
    while (sent < length && tick_elapsed_ms(&t) <= (unsigned long)timeout) {
        int w = selectout(c->sock, timeout);
        if (w < 0)
            break;
        if (w == 0) {
            ms_sleep(1);
            continue;
        }
        ssize_t n = send(c->sock, p + sent, (size_t)(length - sent), MSG_NOSIGNAL);
        if (n < 0)
            return -V1_ERR_SYSTEM;
        sent += (int)n;
        if (sent < length) {
            // A partial send means the socket's buffer is full; the pause gives the peer a moment
            // to take data before the next try.
            ms_sleep(1);
            trace(200, "cnxn_send_data: remaining %d bytes\n", length - sent);
        }
    }
    return sent == length ? 0 : -V1_ERR_TIMEOUT_SEND;
}

// Reads the 12 header bytes and nothing beyond them, so a payload stays in the socket for
// cnxn_rcv_data.
int cnxn_rcv_cmd(CNXN_T *c, CNXN_CMD_T *r, int timeout)
{
    if (c->kind == CNXN_NONE) {
        r->error = V1_ERR_NOT_CONNECTED;
        return -1;
    }
    memset(r, 0, sizeof(*r));
    uint8_t head[CNXN_HEADER_SIZE];
    int got = 0;
    int rounds = timeout / 10;
    int slice = timeout < 10 ? timeout : 10;
    int waits = 0;
    TICK_T t;
    tick_start(&t);
    // Ends when both the rounds and the time are used up: 1000 ms means at least 100 waits. A
    // thread held up past its deadline therefore still looks for data that has arrived meanwhile.
    // With a time-out of 0 the clock test allows the first look.
    while (waits < rounds || tick_elapsed_ms(&t) <= (unsigned long)timeout) {
        int w = selectin(c->sock, slice);
        ++waits;
        if (w < 0) {
            trace(200, "cnxn_rcv_cmd: selectin(%d) failed: got %d/%d bytes\n", slice, got,
                  CNXN_HEADER_SIZE);
            r->error = V1_ERR_COMM;
            return -1;
        }
        if (w == 0)
            continue;
        ssize_t n = recv(c->sock, head + got, (size_t)(CNXN_HEADER_SIZE - got), 0);
        if (n < 0) {
            r->error = V1_ERR_COMM;
            return -1;
        }
        if (n == 0) {
            // A closed socket is readable at once each time, so without the pause this loop would
            // spin; the call then ends with a receive time-out.
            ms_sleep(1); // the peer closed: nothing more will come
            continue;
        }
        got += (int)n;
        if (got == CNXN_HEADER_SIZE) {
            memcpy(r->tag, head, 4);
            r->len = get_be32(head + 4);
            r->param = get_be32(head + 8);
            r->count = CNXN_HEADER_SIZE;
            return 0;
        }
    }
    r->error = V1_ERR_TIMEOUT_RCV;
    return -1;
}

// Returns the full size or a negated error code, never a partial count; a size of 0 returns 0
// without touching the socket.
int cnxn_rcv_data(CNXN_T *c, void *buffer, int size, int timeout)
{
    if (c->kind == CNXN_NONE)
        return -V1_ERR_NOT_CONNECTED;
    uint8_t *p = (uint8_t *)buffer;
    int got = 0, last = 0, waits = 0;
    int rounds = timeout / 20;
    TICK_T t;
    tick_start(&t);
    while (got < size) {
        unsigned long elapsed = tick_elapsed_ms(&t);
        // As in cnxn_rcv_cmd, both the number of waits and the clock must have run out, here with
        // 20 ms waits: 1000 ms gives 50 rounds.
        if (waits >= rounds && elapsed > (unsigned long)timeout) {
            trace(200, "cnxn_rcv_data: timeout: got %d/%d bytes in %lu msec\n", got, size,
                  elapsed);
            return -V1_ERR_TIMEOUT_RCV;
        }
        int w = selectin(c->sock, 20);
        ++waits;
        if (w < 0)
            return -V1_ERR_COMM;
        if (w == 0) {
            trace(200, "%s:%d> send alive ret: %d ret2: %d size: %d tm2: %lu tm: %lu\n", "cnxn",
                  565, got, last, size, tick_elapsed_ms(&t), (unsigned long)timeout);
            CNXN_CMD_T alive;
            cnxn_alive_command(&alive);
            // After each 20 ms of silence the peer gets an alive record. The zero time-out keeps
            // this from delaying the receive, and its result is ignored because the next wait or
            // recv shows whether the connection still works.
            cnxn_send_cmd(c, &alive, 0);
            continue;
        }
        ssize_t n = recv(c->sock, p + got, (size_t)(size - got), 0);
        if (n < 0)
            return -V1_ERR_COMM;
        if (n == 0)
            ms_sleep(1); // the peer closed: nothing more will come
        last = (int)n;
        got += (int)n;
    }
    return got;
}

void cnxn_flush(CNXN_T *c)
{
    if (c->kind == CNXN_NONE)
        return;
    // With no port the descriptor is -1, the ioctl fails and nothing is dropped.
    int fd = c->kind == CNXN_SERIAL ? (c->port ? c->port->fd : -1) : c->sock;
    // Only what is waiting now is dropped: a peer that never stops sending cannot hold the
    // command back.
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0)
        waiting = 0;
    uint8_t junk[510];
    // The extra look before each read keeps it from blocking if less is there than was counted.
    // The last read may take more than the count, up to a full buffer.
    for (int dropped = 0; dropped < waiting && selectin(fd, 0) > 0;) {
        ssize_t n = read(fd, junk, sizeof(junk));
        if (n <= 0)
            break;
        dropped += (int)n;
    }
}

// ---- VDCP frames ----

int cnxn_send_vdcp(CNXN_T *c, S9P_FRAME_T *f, int timeout)
{
    f->error = 0;
    // A VDCP frame's length is a single byte here, so the upper half of f->length is ignored.
    int len = f->length & 0xFF;
    switch (c->kind) {
    case CNXN_UDP: {
        // At most one old datagram is dropped, unlike the loop in cnxn_send_s9p.
        if (selectin(c->sock, 0) > 0) {
            S9P_FRAME_T stale;
            cnxn_rcv_vdcp(c, &stale, 0);
        }
        // Only a failed wait stops the send; a socket not writable in time still sends.
        if (selectout(c->sock, timeout) < 0)
            return fail(f, V1_ERR_TIMEOUT_SEND);
        return send_datagram(c, UDP_TYPE_VDCP, f, len, V1_ERR_INVALID);
    }
    case CNXN_SERIAL:
        return serial_write(c, f, len, timeout);
    default:
        return fail(f, V1_ERR_NOT_CONNECTED);
    }
}

int cnxn_rcv_vdcp(CNXN_T *c, S9P_FRAME_T *f, int timeout)
{
    memset(f, 0, sizeof(*f));
    int len = 0;
    switch (c->kind) {
    case CNXN_UDP: {
        uint8_t buf[512];
        int n = await_datagram(c, buf, f, timeout);
        if (n < 0)
            return -1;
        len = n > 3 ? buf[3] : 0;
        // A datagram needs something behind the 10-byte header and all the bytes announced: a
        // length of 5 needs 15. A length of 0 with surplus bytes passes and yields an empty frame
        // with result 0.
        if (n <= 10 || n < len + 10)
            return fail(f, V1_ERR_PROTOCOL);
        memcpy(f->data, buf + 10, (size_t)len);
        break;
    }
    case CNXN_SERIAL: {
        SERIAL_PORT_T *p = c->port;
        p->rd_timeout = timeout;
        TICK_T t;
        tick_start(&t);
        // Each one-byte read waits no longer than the 0.1 s of VTIME, so a longer silence ends the
        // receive with error 5 even when the time-out has not run out.
        if (read(p->fd, f->data, 1) != 1)
            return fail(f, V1_ERR_TIMEOUT_RCV);
        len = 1;
        int total;
        // The first byte decides the size: 0x04 stands alone, 0x05 has one byte after it, and 0x02
        // starts a counted frame.
        if (f->data[0] == 0x04) {
            total = 1;
        } else if (f->data[0] == 0x05) {
            total = 2;
        } else if (f->data[0] == 0x02) {
            for (; len < 3; ++len)
                if (read(p->fd, f->data + len, 1) != 1)
                    return fail(f, V1_ERR_TIMEOUT_RCV);
            if (f->data[1] > 252) { // count + 3 must fit the one-byte length
                tcflush(p->fd, TCIFLUSH);
                return fail(f, V1_ERR_PROTOCOL);
            }
            // Start byte, count byte and checksum come on top of the counted bytes: a count of 2
            // makes 5. With a count of 0 the three bytes are already in, and the length test below
            // refuses the frame.
            total = f->data[1] + 3;
        } else {
            return fail(f, V1_ERR_PROTOCOL);
        }
        while (len < total) {
            if (tick_elapsed_ms(&t) > (unsigned long)timeout)
                return fail(f, V1_ERR_TIMEOUT_RCV);
            if (read(p->fd, f->data + len, 1) != 1)
                return fail(f, V1_ERR_TIMEOUT_RCV);
            ++len;
        }
        break;
    }
    default:
        return fail(f, V1_ERR_NOT_CONNECTED);
    }
    f->length = (uint16_t)(len & 0xFF);
    // Frames starting with 0x04 or 0x05 have no checksum and are accepted as they are. A counted
    // frame needs at least one byte between its count and its checksum, hence 4.
    if (len > 0 && f->data[0] == 0x02) {
        if (len < 4)
            return fail(f, V1_ERR_PROTOCOL);
        uint8_t sum = 0;
        // The sum leaves out the start and count bytes, and the last byte must bring it to zero
        // modulo 256: 02 02 30 01 CF adds 0x30 + 0x01 = 0x31, and 0x31 + 0xCF = 0x100.
        for (int i = 2; i <= len - 2; ++i)
            sum = (uint8_t)(sum + f->data[i]);
        if ((uint8_t)(0 - sum) != f->data[len - 1])
            return fail(f, V1_ERR_CHECKSUM);
    }
    return 0;
}

// ---- management datagrams ----

int mgmt_send_cmd(CNXN_T *c, MGMT_PACKET_T *p, int timeout)
{
    if (c->kind != CNXN_UDP)
        return -1;
    uint16_t length = p->length; // host order on entry
    p->type = htons(UDP_TYPE_MGMT);
    // The caller's packet itself is turned to network order, so length must be set again in host
    // order before the same packet is sent a second time.
    p->length = htons(length);
    // Waiting datagrams are dropped unread by content, so an old answer is not taken for the
    // coming one.
    while (selectin(c->sock, 0) > 0) {
        printf("mgmt_send_cmd: flush\n");
        uint8_t junk[MGMT_RCV_MAX];
        if (recv_datagram(c, junk, sizeof(junk)) < 0)
            break;
    }
    if (!udp_writable(c->sock, timeout))
        return -1;
    // length excludes the 10 header bytes, so the packet must provide length + 10 bytes.
    if (sendto(c->sock, p, (size_t)length + 10, 0, (struct sockaddr *)&c->peer,
               (socklen_t)c->peer_len) < 0)
        return -1;
    return 0;
}

// Returns the datagram's size whatever its content, so short ones get through here. The buffer
// must hold MGMT_RCV_MAX bytes, and the header fields stay in network order.
int mgmt_rcv_raw(CNXN_T *c, MGMT_PACKET_T *p, int timeout)
{
    if (c->kind != CNXN_UDP)
        return -1;
    // Clearing the header keeps a failed receive from leaving the type and length of an earlier
    // packet behind.
    memset(p, 0, 10);
    if (selectin(c->sock, timeout) <= 0)
        return -1;
    int n = recv_datagram(c, p, MGMT_RCV_MAX);
    return n < 0 ? -1 : n;
}

// Adds the minimum size to mgmt_rcv_raw: the caller can read the 10 header bytes after a result
// other than -1, but the length field is not compared with the size received.
int mgmt_rcv(CNXN_T *c, MGMT_PACKET_T *p, int timeout)
{
    int n = mgmt_rcv_raw(c, p, timeout);
    if (n < 10) // nothing, or not even a header
        return -1;
    return n;
}

} // extern "C"
