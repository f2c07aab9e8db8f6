/* Texts written into XML documents as characters that XML 1.0 can hold, in UTF-8. */
#ifndef DCINEMA_TOOLKIT_XML_TEXT_H
#define DCINEMA_TOOLKIT_XML_TEXT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the zero-terminated text to out as XML character data: every UTF-8 sequence of a
 * character that XML 1.0 allows is written byte for byte, a byte outside such a sequence is
 * taken as ISO-8859-1 and written as that character's UTF-8, and every character that XML 1.0
 * cannot hold (control characters other than tab, line feed and carriage return, U+FFFE,
 * U+FFFF) is written as U+FFFD. The ampersand and the angle brackets become entity
 * references, and so does the double quotation mark when quotes is not 0. Valid UTF-8 of
 * allowed characters without special characters comes out unchanged. Returns 0, or -1 when
 * writing failed. */
int xml_text_write(FILE *out, const char *text, int quotes);

#ifdef __cplusplus
}
#endif

#endif
