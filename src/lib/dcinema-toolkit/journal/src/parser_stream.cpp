// The incremental parser that cuts complete LDB documents out of a byte stream.
#include <cstring>

#include "journal/parser.h"
#include "ldb_internal.h"

namespace {

// The pattern each state seeks.
const char *const PATTERNS[] = {"<?xml", "<LDB", "</LDB>"};

}  // namespace

// The block starts zeroed, which is a valid start: state 0, nothing matched and no buffer, so the
// first parse with text allocates one.
extern "C" LDB_XML_PARSER_T *LDB_XML_PARSER_T_create(void)
{
    return static_cast<LDB_XML_PARSER_T *>(
        checked_calloc(1, sizeof(LDB_XML_PARSER_T), "LDB_XML_PARSER_T_create"));
}

extern "C" void LDB_XML_PARSER_T_reset(LDB_XML_PARSER_T *parser)
{
    LDB_ASSERT_GIVEN(parser);
    if (parser->buffer)
        checked_free(parser->buffer, "LDB_XML_PARSER_T_reset");
    // Clearing the whole structure also ends the overflow state and sets the capacity to 0, so the
    // next parse starts a new buffer.
    std::memset(parser, 0, sizeof *parser);
}

extern "C" int LDB_XML_PARSER_T_delete(LDB_XML_PARSER_T *parser)
{
    LDB_ASSERT_GIVEN(parser);
    LDB_XML_PARSER_T_reset(parser);
    checked_free(parser, "LDB_XML_PARSER_T_delete");
    return 0;
}

// Returns the parser's own buffer, which holds the document until the next parse, reset or delete.
// After a document, rest points just behind it in buf and the caller parses again from there; when
// null is returned, rest is left alone.
extern "C" char *LDB_XML_PARSER_T_parse(LDB_XML_PARSER_T *parser, const char *buf, const char **rest)
{
    LDB_ASSERT_GIVEN(parser);
    LDB_ASSERT_GIVEN(buf);
    const size_t n = std::strlen(buf);
    if (n == 0 || parser->state == LDB_XML_PARSER_STATE_OVERFLOW)
        return nullptr;
    // Room for all of buf is made before the loop, so the loop appends without checks; the extra
    // byte of the allocation holds the terminator.
    if (parser->capacity - parser->length < n) {
        size_t capacity = parser->capacity;
        while (capacity - parser->length < n)
            capacity += LDB_XML_PARSER_STEP;
        if (capacity > LDB_XML_PARSER_MAX_CAPACITY) {
            // The document in progress can never be completed; taking later bytes would
            // join its start to another document's end.
            if (parser->state != 0)
                parser->state = LDB_XML_PARSER_STATE_OVERFLOW;
            return nullptr;
        }
        parser->buffer = static_cast<char *>(checked_realloc(parser->buffer, capacity + 1, "LDB_XML_PARSER_T_parse"));
        parser->capacity = uint32_t(capacity);
        parser->buffer[parser->length] = '\0';
    }
    for (const char *c = buf; *c; ++c) {
        const char *pattern = PATTERNS[parser->state];
        const bool continues = *c == pattern[parser->matched];
        if (parser->state == 0 && !continues) {
            parser->length = 0;
            parser->matched = 0;
            continue;
        }
        parser->buffer[parser->length++] = *c;
        // A match must be unbroken: "</LDBRecord>" follows "</LDB>" up to the R, falls back to 0
        // there and does not end the document.
        parser->matched = continues ? parser->matched + 1 : 0;
        if (pattern[parser->matched] != '\0')
            continue;
        parser->matched = 0;
        if (parser->state < 2) {
            ++parser->state;
            continue;
        }
        parser->buffer[parser->length] = '\0';
        if (rest)
            *rest = c + 1;
        parser->length = 0;
        parser->state = 0;
        return parser->buffer;
    }
    parser->buffer[parser->length] = '\0';
    return nullptr;
}
