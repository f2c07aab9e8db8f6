/* Texts written into XML documents as characters that XML 1.0 can hold, in UTF-8. */
#ifndef DCINEMA_TOOLKIT_XML_TEXT_H
#define DCINEMA_TOOLKIT_XML_TEXT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How xml_text_write writes a text: as element content, as element content with the double
 * quotation mark as a reference too, or as an attribute value in double quotes. */
#define XML_TEXT_CONTENT 0
#define XML_TEXT_CONTENT_QUOTES 1
#define XML_TEXT_ATTRIBUTE 2

/* Writes the zero-terminated text to out as XML character data that every conforming reader
 * gives back as it was: every UTF-8 sequence of a character that XML 1.0 allows is written
 * byte for byte, a byte outside such a sequence is taken as ISO-8859-1 and written as that
 * character's UTF-8, and every character that XML 1.0 cannot hold (control characters other
 * than tab, line feed and carriage return, U+FFFE, U+FFFF) is written as U+FFFD. The
 * ampersand and the angle brackets become "&amp;", "&lt;" and "&gt;"; the double quotation
 * mark becomes "&quot;" unless mode is XML_TEXT_CONTENT. Characters that readers would
 * change are written as character references: the carriage return as "&#13;" and U+FEFF as
 * "&#xFEFF;" always, and in XML_TEXT_ATTRIBUTE mode also the tab as "&#9;" and the line feed
 * as "&#10;". Any other mode value counts as XML_TEXT_CONTENT_QUOTES. Valid UTF-8 of allowed
 * characters without these characters comes out unchanged. Returns 0, or -1 when writing
 * failed. */
int xml_text_write(FILE *out, const char *text, int mode);

#ifdef __cplusplus
}
#endif

#endif
