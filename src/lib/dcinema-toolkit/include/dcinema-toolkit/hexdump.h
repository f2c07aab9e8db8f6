/* Hexadecimal dump of a memory area on standard output. */
#ifndef DCINEMA_TOOLKIT_HEXDUMP_H
#define DCINEMA_TOOLKIT_HEXDUMP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prints length bytes of data, 16 per line: the offset ("0x%04x: ", or "0x%06x: " for
 * areas of 65536 bytes or more), each byte as "%02x ", blanks for the missing bytes of the
 * last line, the bytes as characters ("." for unprintable ones) and a line end. */
void hexdump(const void *data, size_t length);

#ifdef __cplusplus
}
#endif

#endif
