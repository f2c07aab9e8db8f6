/* Text form of a binary UUID. Named apart from libuuid's uuid_unparse, which programs of
 * the tool side link as well. */
#ifndef DCINEMA_TOOLKIT_UUID_TEXT_H
#define DCINEMA_TOOLKIT_UUID_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Characters of the text form, without the terminating zero byte. */
#define DCINEMA_UUID_TEXT_LENGTH 36

/* Writes the 16 bytes of uuid as 36 lower-case hexadecimal characters in the groups
 * 8-4-4-4-12 separated by "-" and a zero byte into buffer (37 bytes). Returns 36. */
int dcinema_uuid_unparse(const unsigned char uuid[16], char *buffer);

#ifdef __cplusplus
}
#endif

#endif
