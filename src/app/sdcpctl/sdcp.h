// SDCP exchange and tunnelled requests of sdcpctl.
//
// One request is one SdcpPacket sent over a connected TCP socket and answered by exactly one
// reply packet, which overwrites the request in the same buffer. Apart from the direct read
// of the error status (item 0xA0A1), every request goes to SDCP item 0x7000, whose data
// carries a tunnel packet of the projector's internal command protocol (framed by 0xA5 and
// 0x5A, protected by an XOR checksum).
//
// Every request operation clears the packet, builds the request, exchanges it and checks the
// reply. It returns 0 (or the value read) on success and -1 on failure; the reason of a
// failure has been appended to the calling thread's error text unless the operation says
// otherwise. A reply too short to hold the bytes an operation reads from it fails the
// operation with "Message too short (should be at least N)" and "message length: L".
// Nothing allocates memory. Single-threaded use per socket.
#ifndef SDCP_H
#define SDCP_H

#include <cstddef>
#include <cstdint>

// One request or reply: 10-byte header, then at most 255 data bytes. Big-endian fields.
struct SdcpPacket {
    uint8_t version;       // 0x02 in a request
    uint8_t category;      // 0x0A in a request
    char community[4];     // the community setting
    uint8_t command;       // request: SDCP_SET or SDCP_GET; reply: SDCP_OK or NG
    uint8_t item[2];       // SDCP_ITEM_TUNNEL or SDCP_ITEM_ERROR_STATUS
    uint8_t length;        // number of data bytes
    uint8_t data[255];     // tunnel packet or reply data
} __attribute__((packed));
static_assert(sizeof(SdcpPacket) == 265, "SDCP packet: 10-byte header and 255 data bytes");

enum : uint8_t { SDCP_SET = 0x00, SDCP_GET = 0x01, SDCP_OK = 0x01 };
enum : uint16_t { SDCP_ITEM_TUNNEL = 0x7000, SDCP_ITEM_ERROR_STATUS = 0xA0A1 };
enum { SDCP_HEADER_SIZE = 10, SDCP_DATA_MAX = 255 };

// Tunnel packet layout (offsets into SdcpPacket::data).
enum {
    TUNNEL_AREA = 146,         // the area cleared before a tunnel packet is built
    TUNNEL_GROUP = 11,
    TUNNEL_DIRECTION = 12,
    TUNNEL_BODY = 17,          // first body byte; checksum at 17 + n, end byte at 18 + n
    TUNNEL_OVERHEAD = 19,      // a tunnel packet is n + 19 bytes long
};
enum : uint8_t {
    TUNNEL_START = 0xA5,
    TUNNEL_END = 0x5A,
    TUNNEL_WRITE = 0x00,
    TUNNEL_READ = 0x01,
    GROUP_ADJUST = 0x00,
    GROUP_STATUS = 0x01,
    GROUP_MEMORY = 0x03,
    GROUP_REMOTE_KEY = 0x17,
    GROUP_20 = 0x20,
    GROUP_FUNCTION_PROPERTY = 0x30,
};

// Waiting for the projector: each read waits at most this long.
constexpr int SDCP_READ_WAIT_MS = 1500;

// The community sent in every request: "IKRK" until changed. Takes the first 4 characters
// of community, which must hold at least 4. Not thread-safe; set it before any request.
void sdcp_set_community(const char *community);
const char *sdcp_community(void);  // 4 characters, not zero-terminated

// The calling thread's error text: at most 1023 characters, empty at start.
// error_append formats a message, puts a newline before it when the text is not empty,
// appends it and cuts the whole at 1023 characters; with no format it appends nothing.
// Each returns the text, which lives as long as the thread.
enum { SDCP_ERROR_TEXT_SIZE = 1024 };
const char *error_append(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *error_text(void);
void error_clear(void);

// Waits until fd is readable, for at most ms milliseconds (0 polls once). Returns a positive
// count when readable, 0 when the time ran out, a negative value on error (with its
// diagnostics on standard output and standard error).
int selectin(int fd, int ms);

// Sends the request that packet holds and leaves the reply in it. 0 when the reply says OK.
// Input already waiting is dropped first (only what is waiting when the call begins).
int sdcp_exchange(int fd, SdcpPacket *packet);

// Adjustment items (16-bit values). sdcp_adj_get returns the value (0..65535; the caller
// decides whether it is signed) or -1.
int sdcp_adj_set(int fd, SdcpPacket *packet, uint16_t item, uint16_t value);
int sdcp_adj_get(int fd, SdcpPacket *packet, uint16_t item);

// Status items. sdcp_data_set writes at most 8 bytes (more: -1 at once, no message).
// sdcp_data_get asks for max bytes and copies min(max, reply byte 16) bytes from reply byte
// 17 into dest, which must hold max bytes: dest[1] is the item, dest[2] the reply's length
// byte, dest[3] the first data byte. A reply naming another item: -1 with no message.
int sdcp_data_set(int fd, SdcpPacket *packet, uint8_t item, const uint8_t *bytes, size_t count);
int sdcp_data_get(int fd, SdcpPacket *packet, uint8_t item, uint8_t max, uint8_t *dest);
// Sends count bytes (count + 3 below 128, otherwise -1 at once, no message) and copies the
// echoed bytes (as many as reply byte 19 says, at most dest_size) into dest.
int sdcp_data_echo(int fd, SdcpPacket *packet, uint8_t item, const uint8_t *bytes, size_t count,
                   uint8_t *dest, size_t dest_size);

// Remote-control key, in the press form (non-zero press) or the release form.
int sdcp_key(int fd, SdcpPacket *packet, int press, uint8_t code);

// Stored functions 0..20. Argument errors give -1 at once without a message.
int sdcp_func_store(int fd, SdcpPacket *packet, unsigned function, unsigned action);
int sdcp_func_control(int fd, SdcpPacket *packet, int flag, unsigned operation, uint8_t value,
                      uint8_t argument, uint16_t parameter);
// Reads property 0..3 of a function: copies L + 2 bytes from reply byte 17 (L being reply
// byte 19) into dest, never more than dest_size - 1, and always leaves a zero byte after
// them, so that dest + 3 is a text. dest[0] is the property, dest[2] the length byte.
int sdcp_prop_get(int fd, SdcpPacket *packet, unsigned function, unsigned property, uint8_t *dest,
                  size_t dest_size);
// Writes property 0 or 1 of a function as a text of at most 30 characters.
int sdcp_prop_set(int fd, SdcpPacket *packet, unsigned function, unsigned property, const char *text);

// A read of group 0x20 (selector 0..4); returns the 16-bit value or -1.
int sdcp_group20_get(int fd, SdcpPacket *packet, unsigned selector, uint16_t parameter);

// Direct SDCP read of the error status: copies min(max, reply data length) bytes into dest.
int sdcp_error_status(int fd, SdcpPacket *packet, uint8_t max, uint8_t *dest);

// Texts of an NG reply (error class and code) and of a tunnel result pair.
const char *sdcp_error_string(uint8_t error_class, uint8_t code);
const char *tunnel_result_string(uint8_t high, uint8_t low);

#endif
