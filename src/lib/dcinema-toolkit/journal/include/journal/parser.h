/* The LDB document, in which every journal record travels: its writers, its reader, and the
 * incremental parser that cuts complete documents out of a byte stream.
 *
 * Texts are written with &, < and > escaped (property values also "), so that any text
 * gives a well-formed document; texts without those characters are written as they are. */
#ifndef JOURNAL_PARSER_H
#define JOURNAL_PARSER_H

#include <stdint.h>
#include <stdio.h>

#include "journal/ldb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Namespaces of the LDB root element. */
#define LDB_XMLNS_DCML "http://www.smpte-ra.org/schemas/433/2008/dcmlTypes/"
#define LDB_XMLNS_XS "http://www.w3.org/2001/XMLSchema"
#define LDB_XMLNS_XSI "http://www.w3.org/2001/XMLSchema-instance"
#define LDB_XMLNS_LDB "http://www.quorin.net/schemas/1.0/LDB"

/* The largest document the incremental parser collects (1 MiB). */
#define LDB_XML_PARSER_MAX_CAPACITY 0x100000u
/* The state of a parser whose document outgrew LDB_XML_PARSER_MAX_CAPACITY: it returns
 * nothing until it is reset. */
#define LDB_XML_PARSER_STATE_OVERFLOW 3
/* The parser's buffer grows in steps of this size. */
#define LDB_XML_PARSER_STEP 4096u

typedef struct LDB_SERIALIZER_T LDB_SERIALIZER_T;

/* The writers of one document; an absent writer is skipped. */
struct LDB_SERIALIZER_T {
    int (*header)(LDB_SERIALIZER_T *context, const char *name);
    int (*footer)(LDB_SERIALIZER_T *context);
    int (*records)(LDB_SERIALIZER_T *context, const LDB_RECORD_LIST *records);
    FILE *out; /* the output stream */
};

/* Writes the declaration, the root start with its namespaces, the Name line when name is
 * given, and the list start; returns 0. */
int LDB_serialize_header(LDB_SERIALIZER_T *context, const char *name);
/* Writes every record of the list; returns 0. */
int LDB_RECORD_LIST_serialize_with_context(LDB_SERIALIZER_T *context,
                                           const LDB_RECORD_LIST *records);
/* Writes the list end and the root end; returns 0. */
int LDB_serialize_footer(LDB_SERIALIZER_T *context);
/* Calls the header, record-list and footer writers of context in that order; returns 0, or
 * the first result other than 0, which stops the sequence. */
int LDB_serialize_with_context(const char *name, const LDB_RECORD_LIST *records,
                               LDB_SERIALIZER_T *context);
/* Writes a whole document (name may be NULL) to out; returns 0. */
int LDB_serialize(const char *name, const LDB_RECORD_LIST *records, FILE *out);
/* Writes only the records of the list; returns 0. */
int LDB_RECORD_LIST_serialize(const LDB_RECORD_LIST *records, FILE *out);

/* Reads one document from in. *records (when given) receives a new record list, possibly
 * empty, with unresolved name values; *name (when given) a copy of the journal name or NULL.
 * Texts are cut to 251 characters and their runs of blanks shrink to one. Returns 0, or -1
 * when the stream holds no XML or no LDB element. */
int LDB_deserialize(FILE *in, LDB_RECORD_LIST **records, char **name);

/* Cuts complete documents ("<?xml" ... "</LDB>") out of a byte stream. */
typedef struct LDB_XML_PARSER_T {
    uint32_t capacity; /* usable size of buffer */
    char *buffer;      /* the collected bytes of the current document, kept terminated */
    uint32_t length;   /* bytes collected */
    int32_t state;     /* 0 seeking "<?xml", 1 seeking "<LDB", 2 seeking "</LDB>",
                        * LDB_XML_PARSER_STATE_OVERFLOW once a document outgrew the limit */
    int32_t matched;   /* characters of the sought pattern matched so far */
} LDB_XML_PARSER_T;

/* A zeroed parser. */
LDB_XML_PARSER_T *LDB_XML_PARSER_T_create(void);
/* Frees the buffer and zeroes the parser. */
void LDB_XML_PARSER_T_reset(LDB_XML_PARSER_T *parser);
/* Resets and frees the parser; returns 0. */
int LDB_XML_PARSER_T_delete(LDB_XML_PARSER_T *parser);
/* Feeds the terminated text buf. Returns a complete document (the parser's buffer, valid
 * until the next call) and sets *rest to the first character after it, or returns NULL when
 * buf ends first (the partial document stays for the next call). Call again with *rest
 * until NULL comes back. A document beyond 1 MiB is never returned: once the limit is
 * reached, the state is LDB_XML_PARSER_STATE_OVERFLOW and calls return NULL until the
 * parser is reset. */
char *LDB_XML_PARSER_T_parse(LDB_XML_PARSER_T *parser, const char *buf, const char **rest);

#ifdef __cplusplus
}
#endif

#endif
