// Builders of the SDCP requests and the checks of their replies.
#include "sdcp.h"

#include <cstring>

namespace {

// Exactly four bytes without a terminator, shared by the whole process. sdcp_header copies them
// into each request, so a change applies from the next request on.
char community_setting[4] = {'I', 'K', 'R', 'K'};

const uint8_t kTunnelFixedHeader[10] = {0x01, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01};

// Reply offsets counted from the first byte of the reply data.
enum {
    // A write's reply must hold 19 bytes for this pair to be read; check_result tests that first.
    REPLY_RESULT = 17,       // result pair of a write, bytes 17 and 18
    REPLY_COUNT = 16,        // status read: number of bytes to copy from byte 17
    REPLY_ITEM = 18,         // status read: the item read
    REPLY_LENGTH = 19,       // length byte of status, echo and property replies
    REPLY_DATA = 20,         // first data byte of an echo
    // The same byte as REPLY_LENGTH: what it means depends on the kind of request that was sent.
    REPLY_ADJ_STATUS = 19,   // adjustment read: 1 item error, 2 value error
    REPLY_ADJ_VALUE = 24,
    REPLY_G20_STATUS = 20,
    REPLY_G20_VALUE = 23,
};

enum { FUNCTION_MAX = 20, PROPERTY_TEXT_MAX = 30, DATA_SET_MAX = 8, ECHO_BODY_LIMIT = 128 };

// High byte first whatever the host's byte order: 0x0102 is stored as 01 02. get16 is the inverse.
void put16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

uint16_t get16(const uint8_t *at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

// Starts a tunnel request: clears the packet, writes the tunnel header. The body goes to
// the returned address.
uint8_t *tunnel_begin(SdcpPacket *packet, uint8_t group, uint8_t direction)
{
    // The clearing also supplies body bytes that a request counts but does not set: sdcp_key sends
    // six bytes and sets three, so the rest go out as zero.
    memset(packet, 0, sizeof(*packet));
    uint8_t *t = packet->data;
    t[0] = TUNNEL_START;
    memcpy(t + 1, kTunnelFixedHeader, sizeof(kTunnelFixedHeader));
    t[TUNNEL_GROUP] = group;
    t[TUNNEL_DIRECTION] = direction;
    t[13] = 0x80;
    return t + TUNNEL_BODY;
}

void sdcp_header(SdcpPacket *packet, uint8_t command, uint16_t item, uint8_t length)
{
    packet->version = 0x02;
    packet->category = 0x0A;
    memcpy(packet->community, community_setting, sizeof(packet->community));
    packet->command = command;
    put16(packet->item, item);
    packet->length = length;
}

// Ends a tunnel request of body length n (n + 19 <= TUNNEL_AREA) and exchanges it.
int tunnel_exchange(int fd, SdcpPacket *packet, uint8_t command, size_t n)
{
    uint8_t *t = packet->data;
    // The lengths must be in place before the sum, which covers them. For a body of 2 bytes, t[14]
    // is 4, t[16] is 2, and the XOR runs over t[1] to t[18]. The start byte is left out.
    t[14] = static_cast<uint8_t>(n + 2);
    t[15] = 0x00;
    t[16] = static_cast<uint8_t>(n);
    uint8_t sum = 0;
    for (size_t i = 1; i <= 16 + n; ++i)
        sum ^= t[i];
    t[TUNNEL_BODY + n] = sum;
    t[TUNNEL_BODY + n + 1] = TUNNEL_END;
    sdcp_header(packet, command, SDCP_ITEM_TUNNEL, static_cast<uint8_t>(n + TUNNEL_OVERHEAD));
    // The reply comes back in the same packet, so after this call the request is gone and callers
    // read packet->data as the reply.
    return sdcp_exchange(fd, packet);
}

// A reply must carry every byte an operation reads from it: a shorter one would be read from
// what is left of the request in the buffer.
bool reply_holds(const SdcpPacket *packet, size_t needed)
{
    if (packet->length >= needed)
        return true;
    error_append("Message too short (should be at least %d)", static_cast<int>(needed));
    error_append("message length: %d", packet->length);
    return false;
}

int check_result(const SdcpPacket *packet)
{
    if (!reply_holds(packet, REPLY_RESULT + 2))
        return -1;
    uint8_t high = packet->data[REPLY_RESULT], low = packet->data[REPLY_RESULT + 1];
    // Both bytes must be zero for success; any other pair becomes error text.
    if (high == 0x00 && low == 0x00)
        return 0;
    error_append("%s", tunnel_result_string(high, low));
    return -1;
}

// 1 and 2 in an adjustment read's status byte; otherwise the value at value_at.
int adjustment_value(const SdcpPacket *packet, size_t status_at, size_t value_at)
{
    // The value takes two bytes, so 26 are needed for an adjustment read and 25 for group 20. The
    // status byte lies before the value in both, so one test covers it too.
    if (!reply_holds(packet, value_at + 2))
        return -1;
    switch (packet->data[status_at]) {
    case 0x01:
        error_append("Adjustement Item Error");
        return -1;
    case 0x02:
        error_append("Adjustement Value Error");
        return -1;
    // Results run from 0 to 65535, which keeps -1 free to mean failure.
    default:
        return get16(packet->data + value_at);
    }
}

size_t min_size(size_t a, size_t b)
{
    return a < b ? a : b;
}

// A status-item request: body 0x00, the item, a count, then count bytes when given (a read
// of max bytes gives none).
int status_exchange(int fd, SdcpPacket *packet, uint8_t direction, uint8_t item, const uint8_t *bytes,
                    size_t count)
{
    // The direction in the tunnel header tells a read from a write; the SDCP command is SDCP_SET
    // for both.
    uint8_t *body = tunnel_begin(packet, GROUP_STATUS, direction);
    body[0] = 0x00;
    body[1] = item;
    body[2] = static_cast<uint8_t>(count);
    // A read puts its maximum in body[2] but carries no bytes, so its body is 3 long. A write of 4
    // bytes has a body of 7.
    size_t carried = bytes ? count : 0;
    if (carried > 0)
        memcpy(body + 3, bytes, carried);
    return tunnel_exchange(fd, packet, SDCP_SET, carried + 3);
}

}  // namespace

void sdcp_set_community(const char *community)
{
    // Reads four bytes whatever the text's length, so the caller must supply at least that many.
    memcpy(community_setting, community, sizeof(community_setting));
}

const char *sdcp_community(void)
{
    // The live array, not a copy: callers must take four bytes and not look for a terminator.
    return community_setting;
}

int sdcp_adj_set(int fd, SdcpPacket *packet, uint16_t item, uint16_t value)
{
    uint8_t *body = tunnel_begin(packet, GROUP_ADJUST, TUNNEL_WRITE);
    // Item 0x58 with value 0xFFFE gives the body 00 58 02 FF FE.
    put16(body, item);
    body[2] = 0x02;
    put16(body + 3, value);
    if (tunnel_exchange(fd, packet, SDCP_SET, 5) != 0)
        return -1;
    return check_result(packet);
}

int sdcp_adj_get(int fd, SdcpPacket *packet, uint16_t item)
{
    uint8_t *body = tunnel_begin(packet, GROUP_ADJUST, TUNNEL_READ);
    put16(body, item);
    if (tunnel_exchange(fd, packet, SDCP_SET, 2) != 0)
        return -1;
    return adjustment_value(packet, REPLY_ADJ_STATUS, REPLY_ADJ_VALUE);
}

int sdcp_data_set(int fd, SdcpPacket *packet, uint8_t item, const uint8_t *bytes, size_t count)
{
    // Refused before anything is sent. A null pointer is accepted when count is 0, and the body is
    // then just the three leading bytes.
    if (count > DATA_SET_MAX || (count > 0 && bytes == nullptr))
        return -1;
    if (status_exchange(fd, packet, TUNNEL_WRITE, item, bytes, count) != 0)
        return -1;
    return check_result(packet);
}

int sdcp_data_get(int fd, SdcpPacket *packet, uint8_t item, uint8_t max, uint8_t *dest)
{
    if (status_exchange(fd, packet, TUNNEL_READ, item, nullptr, max) != 0)
        return -1;
    if (!reply_holds(packet, REPLY_ITEM + 1))
        return -1;
    if (packet->data[REPLY_ITEM] != item)
        return -1;
    // The smallest of three limits: what dest can take, what the projector reports, and what the
    // data area holds. With max 32 and a count byte of 7, reply bytes 17 to 23 are copied.
    size_t count = min_size(min_size(max, packet->data[REPLY_COUNT]), SDCP_DATA_MAX - REPLY_RESULT);
    if (!reply_holds(packet, REPLY_RESULT + count))
        return -1;
    // Copying starts at byte 17, not at the data, so dest[1] is the item, dest[2] the length and
    // dest[3] the first data byte; StatusReader relies on this. Bytes of dest beyond count are
    // left alone.
    memcpy(dest, packet->data + REPLY_RESULT, count);
    return 0;
}

int sdcp_data_echo(int fd, SdcpPacket *packet, uint8_t item, const uint8_t *bytes, size_t count,
                   uint8_t *dest, size_t dest_size)
{
    // The body with its three leading bytes must stay below 128, so at most 124 bytes can be
    // echoed.
    if (count + 3 >= ECHO_BODY_LIMIT || (count > 0 && bytes == nullptr))
        return -1;
    if (status_exchange(fd, packet, TUNNEL_READ, item, bytes, count) != 0)
        return -1;
    if (!reply_holds(packet, REPLY_LENGTH + 1))
        return -1;
    size_t echoed = min_size(min_size(packet->data[REPLY_LENGTH], dest_size), SDCP_DATA_MAX - REPLY_DATA);
    if (!reply_holds(packet, REPLY_DATA + echoed))
        return -1;
    // Unlike sdcp_data_get, this copies from the first data byte, without the leading ones. The
    // number copied is not returned.
    memcpy(dest, packet->data + REPLY_DATA, echoed);
    return 0;
}

int sdcp_key(int fd, SdcpPacket *packet, int press, uint8_t code)
{
    uint8_t *body = tunnel_begin(packet, GROUP_REMOTE_KEY, TUNNEL_WRITE);
    body[0] = press ? 0x40 : 0x85;
    body[1] = press ? 0x54 : 0x5A;
    body[2] = code;
    if (tunnel_exchange(fd, packet, SDCP_SET, 6) != 0)
        return -1;
    return check_result(packet);
}

int sdcp_func_store(int fd, SdcpPacket *packet, unsigned function, unsigned action)
{
    if (action > 1 || function > FUNCTION_MAX)
        return -1;
    uint8_t *body = tunnel_begin(packet, GROUP_MEMORY, TUNNEL_WRITE);
    // Three bytes are set and five sent; the last two are the zeros from tunnel_begin. The result
    // is that of the exchange alone.
    body[0] = static_cast<uint8_t>(action);
    body[1] = 0x1D;
    body[2] = static_cast<uint8_t>(function);
    return tunnel_exchange(fd, packet, SDCP_SET, 5);
}

int sdcp_func_control(int fd, SdcpPacket *packet, int flag, unsigned operation, uint8_t value,
                      uint8_t argument, uint16_t parameter)
{
    // Operation 30 is accepted only with flag 0. Note that flag is inverted on the wire: 0 is sent
    // as 1, anything else as 0.
    if (operation != 0 && operation != 29 && !(operation == 30 && flag == 0))
        return -1;
    uint8_t *body = tunnel_begin(packet, GROUP_MEMORY, TUNNEL_WRITE);
    body[0] = flag == 0 ? 1 : 0;
    body[1] = static_cast<uint8_t>(operation);
    // Operation 0 uses value and parameter, 29 uses argument, and 30 uses none of them; unused
    // places are filled with 0xFF, not zero.
    if (operation == 0) {
        body[2] = value;
        put16(body + 3, parameter);
    } else if (operation == 29) {
        body[2] = argument;
        body[3] = 0xFF;
        body[4] = 0xFF;
    } else {
        memset(body + 2, 0xFF, 3);
    }
    if (tunnel_exchange(fd, packet, SDCP_SET, 5) != 0)
        return -1;
    return check_result(packet);
}

int sdcp_prop_get(int fd, SdcpPacket *packet, unsigned function, unsigned property, uint8_t *dest,
                  size_t dest_size)
{
    // A dest_size of 0 is refused because dest_size - 1 below would wrap to a huge limit.
    if (property > 3 || function > FUNCTION_MAX || dest_size == 0)
        return -1;
    uint8_t *body = tunnel_begin(packet, GROUP_FUNCTION_PROPERTY, TUNNEL_READ);
    body[0] = static_cast<uint8_t>(property);
    body[1] = static_cast<uint8_t>(function);
    if (tunnel_exchange(fd, packet, SDCP_SET, 2) != 0)
        return -1;
    const uint8_t *reply = packet->data;
    if (!reply_holds(packet, REPLY_LENGTH + 1))
        return -1;
    // The reply must name the property and function asked for, so an answer to another request is
    // not taken for this one.
    if (reply[REPLY_RESULT] != property || reply[REPLY_RESULT + 1] != function) {
        error_append("Incorrect answer");
        return -1;
    }
    // The projector does not send the text's terminator: keep one inside dest.
    size_t count = min_size(min_size(reply[REPLY_LENGTH] + 2u, dest_size - 1), SDCP_DATA_MAX - REPLY_RESULT);
    if (!reply_holds(packet, REPLY_RESULT + count))
        return -1;
    memcpy(dest, reply + REPLY_RESULT, count);
    // For a length byte of 7, nine bytes are copied: property, function, length and six
    // characters, with the zero at dest[9]. Into 32 bytes at most 31 are copied, so the zero still
    // fits.
    dest[count] = 0;
    return 0;
}

int sdcp_prop_set(int fd, SdcpPacket *packet, unsigned function, unsigned property, const char *text)
{
    if (text == nullptr || property > 1 || function > FUNCTION_MAX)
        return -1;
    // Looking at one character more than allowed is enough to tell a text that is too long,
    // without reading further.
    size_t length = strnlen(text, PROPERTY_TEXT_MAX + 1);
    if (length > PROPERTY_TEXT_MAX)
        return -1;
    uint8_t *body = tunnel_begin(packet, GROUP_FUNCTION_PROPERTY, TUNNEL_WRITE);
    body[0] = static_cast<uint8_t>(property);
    body[1] = static_cast<uint8_t>(function);
    // The length byte is one more than the text: six characters give 7 here and a body of nine
    // bytes. No terminator is counted in the body.
    body[2] = static_cast<uint8_t>(length + 1);
    memcpy(body + 3, text, length);
    return tunnel_exchange(fd, packet, SDCP_SET, length + 3);
}

int sdcp_group20_get(int fd, SdcpPacket *packet, unsigned selector, uint16_t parameter)
{
    if (selector > 4)
        return -1;
    uint8_t *body = tunnel_begin(packet, GROUP_20, TUNNEL_READ);
    // One bit per selector, counted downwards: selector 0 sends 0x10, selector 4 sends 0x01.
    body[0] = static_cast<uint8_t>(1u << (4 - selector));
    put16(body + 1, parameter);
    if (tunnel_exchange(fd, packet, SDCP_GET, 3) != 0)
        return -1;
    return adjustment_value(packet, REPLY_G20_STATUS, REPLY_G20_VALUE);
}

int sdcp_error_status(int fd, SdcpPacket *packet, uint8_t max, uint8_t *dest)
{
    // This request has no tunnel part, so the packet is cleared here instead of in tunnel_begin,
    // and the length is 0.
    memset(packet, 0, sizeof(*packet));
    sdcp_header(packet, SDCP_GET, SDCP_ITEM_ERROR_STATUS, 0);
    if (sdcp_exchange(fd, packet) != 0)
        return -1;
    // The status starts at the first data byte. A short reply leaves the rest of dest untouched,
    // so the caller clears it beforehand.
    memcpy(dest, packet->data, min_size(max, packet->length));
    return 0;
}
