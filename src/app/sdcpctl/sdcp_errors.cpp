// The error text of the calling thread and the texts of NG replies and tunnel results.
#include "sdcp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Collects error messages for each thread separately and turns numeric error codes into words.
// error_append adds one line at a time to the thread's buffer, error_text reads it without
// emptying it, and error_clear starts afresh, so messages pile up until that call. The two string
// functions only search constant tables; sdcp_exchange passes the result of one of them on to
// error_append.
thread_local char error_buffer[SDCP_ERROR_TEXT_SIZE];

// code is wider than the 8-bit codes compared with it, so -1 cannot collide with a real code.
struct ErrorRow {
    uint8_t error_class;
    int code;  // -1: any other code of the class
    const char *text;
};

// NG replies: (error class, error code). The last row of a class catches its other codes.
const ErrorRow kSdcpErrors[] = {
    {0x01, 0x01, "Item error: Invalid Item"},
    {0x01, 0x02, "Item error: Invalid Item Request"},
    {0x01, 0x03, "Item error: Invalid Length"},
    {0x01, 0x04, "Item error: Invalid Data"},
    {0x01, 0x11, "Item error: Short Data"},
    {0x01, 0x80, "Item error: Not Applicable Item"},
    {0x01, -1, "Item error: Unknown Error"},
    {0x02, 0x01, "Community error: Different Community"},
    {0x02, -1, "Community error: Unknown Error"},
    {0x10, 0x01, "Request error: Invalid Version"},
    {0x10, 0x02, "Request error: Invalid Category"},
    {0x10, 0x03, "Request error: Invalid Request"},
    {0x10, 0x11, "Request error: Short Header"},
    {0x10, 0x12, "Request error: Short Community"},
    {0x10, 0x13, "Request error: Short Command"},
    {0x10, -1, "Request error: Unknown Error"},
    {0x20, 0x01, "Network error: Timeout"},
    {0x20, -1, "Network error: Unknown Error"},
    {0xF0, 0x01, "Communication error: Timeout"},
    {0xF0, 0x10, "Communication error: Check Sum Error"},
    {0xF0, 0x20, "Communication error: Framing Error"},
    {0xF0, 0x30, "Communication error: Parity Error"},
    {0xF0, 0x40, "Communication error: Over Run Error"},
    {0xF0, 0x50, "Communication error: Other Communication Error"},
    {0xF0, 0xF0, "Communication error: Unknown Response"},
    {0xF0, -1, "Communication error: Unknown Error"},
    {0xF1, 0x10, "NVRAM error: Read Error"},
    {0xF1, 0x20, "NVRAM error: Write Error"},
    {0xF1, -1, "NVRAM error: Unknown Error"},
};

struct ResultRow {
    uint8_t high, low;
    const char *text;
};

// Result pairs of tunnelled writes other than 0x00 0x00.
const ResultRow kTunnelResults[] = {
    {0x01, 0x01, "Undefined Command"},
    {0x01, 0x04, "Size Error"},
    {0x01, 0x05, "Select Error"},
    {0x01, 0x06, "Range Error"},
    {0x01, 0x0A, "Not Applicable"},
    {0x01, 0x0C, "Data Error"},
    {0xF0, 0x10, "Check Sum Erron"},
    {0xF0, 0x20, "Framing Error"},
    {0xF0, 0x30, "Parity Error"},
    {0xF0, 0x40, "Over Run Error"},
    {0xF0, 0x50, "Other Communication Error"},
};

const char kUnknownError[] = "Unknown Error";

}  // namespace

const char *error_append(const char *format, ...)
{
    // A null format adds nothing and just returns the text so far.
    if (format == nullptr)
        return error_buffer;
    // Formatting into a separate array lets an argument point at the current error text without
    // being overwritten while it is read.
    char message[SDCP_ERROR_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof(message), format, ap);
    va_end(ap);
    size_t used = strlen(error_buffer);
    // One byte is held back for the terminator. With a 10-byte buffer and 4 used, room is 5; the
    // separator takes one and 4 message bytes fit, leaving index 9 for the zero.
    size_t room = sizeof(error_buffer) - 1 - used;
    if (used != 0 && room > 0) {
        error_buffer[used++] = '\n';
        --room;
    }
    // A message that does not fit is cut silently; with a full buffer nothing is copied and the
    // terminator is rewritten in place.
    size_t take = strnlen(message, room);
    memcpy(error_buffer + used, message, take);
    error_buffer[used + take] = '\0';
    return error_buffer;
}

const char *error_text(void)
{
    return error_buffer;
}

void error_clear(void)
{
    error_buffer[0] = '\0';
}

const char *sdcp_error_string(uint8_t error_class, uint8_t code)
{
    // The first match wins, so a -1 row must follow the exact rows of its class. (0x01, 0x05)
    // falls through to "Item error: Unknown Error", while class 0x03 has no row and gets the
    // general text.
    for (const auto &row : kSdcpErrors)
        if (row.error_class == error_class && (row.code == code || row.code < 0))
            return row.text;
    return kUnknownError;
}

const char *tunnel_result_string(uint8_t high, uint8_t low)
{
    // Both bytes must match. The success pair 0x00 0x00 has no row and would come back as "Unknown
    // Error", so callers test for success first.
    for (const auto &row : kTunnelResults)
        if (row.high == high && row.low == low)
            return row.text;
    return kUnknownError;
}
