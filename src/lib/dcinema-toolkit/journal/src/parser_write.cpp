// The writers of the LDB document.
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <string>

#include "dcinema-toolkit/xml_text.h"
#include "journal/parser.h"
#include "ldb_internal.h"

namespace {

// Writes text as XML character data (the toolkit's xml_text_write): &, < and > as
// entities, and " too when quotes is set; characters readers change as references; bytes
// that UTF-8 and XML 1.0 cannot carry as characters they can.
void writeEscaped(FILE *out, const char *text, bool quotes)
{
    xml_text_write(out, text, quotes ? XML_TEXT_CONTENT_QUOTES : XML_TEXT_CONTENT);
}

// One line "<indent><Tag>text</Tag>\n".
void writeElement(FILE *out, const char *indent, const char *tag, const char *text)
{
    std::fprintf(out, "%s<%s>", indent, tag);
    writeEscaped(out, text, false);
    std::fprintf(out, "</%s>\n", tag);
}

// A null text leaves the element out, while an empty text still writes an empty element.
void writeOptional(FILE *out, const char *indent, const char *tag, const char *text)
{
    if (text)
        writeElement(out, indent, tag, text);
}

// The casts matter: the ctype functions are undefined for negative values, which bytes from 0x80
// up have where char is signed.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool isNameChar(char c)
{
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// A value type's name is written as the Value element's attribute text; only a single
// attribute NAME="TEXT" keeps the element well formed.
bool isOneAttribute(const char *text)
{
    const char *c = text;
    if (!isNameStart(*c))
        return false;
    while (isNameChar(*c))
        ++c;
    // The second test runs only when the first has matched, so nothing behind the text's
    // terminator is read.
    if (*c++ != '=' || *c++ != '"')
        return false;
    while (*c && *c != '"' && *c != '<' && *c != '&')
        ++c;
    // The closing quote must be the last character: xsi:type="string" passes, while a="1" b="2"
    // stops at the quote after 1 and fails on the space behind it. A text halted by < or & fails
    // here as well.
    return c[0] == '"' && c[1] == '\0';
}

// Writes a type name that is one attribute NAME="TEXT" (isOneAttribute): the name and the
// quotes as they are, the text as an attribute value, so that it reads back as it was.
void writeAttribute(FILE *out, const char *attribute)
{
    // isOneAttribute has ruled out a quote in the name, so the first one opens the value. For
    // xsi:type="string" it is at index 9: ten characters go out as they are, and the value is the
    // remaining seven less the closing quote, string.
    const char *open = std::strchr(attribute, '"');
    std::fwrite(attribute, 1, size_t(open - attribute) + 1, out);
    const std::string value(open + 1, std::strlen(open + 1) - 1);
    xml_text_write(out, value.c_str(), XML_TEXT_ATTRIBUTE);
    std::fputc('"', out);
}

}  // namespace

extern "C" int LDB_TYPE_T_is_attribute(const char *text) { return text && isOneAttribute(text) ? 1 : 0; }

namespace {

void writeProperty(FILE *out, const LDB_PROPERTY_LIST *property)
{
    std::fputs("        <LDBProperty>\n", out);
    writeElement(out, "          ", "Name", property->name ? property->name : "");
    // Without a type, a value or a type name in attribute form, the property keeps its name but
    // gets an empty, untyped Value.
    if (property->type && property->value && isOneAttribute(property->type->name)) {
        // The type name is a whole attribute; its value, too, is written as characters.
        std::fputs("          <Value ", out);
        writeAttribute(out, property->type->name);
        std::fputc('>', out);
        writeEscaped(out, property->value, true);
        std::fputs("</Value>\n", out);
    } else {
        std::fputs("          <Value></Value>\n", out);
    }
    std::fputs("        </LDBProperty>\n", out);
}

// A missing name becomes empty text, so the class, type, subtype and priority elements are written
// even when the record lacks them.
const char *nameOf(const LDB_TYPE_T *value) { return value && value->name ? value->name : ""; }

void writeRecord(FILE *out, const LDB_RECORD_LIST *record)
{
    const char *const indent = "      ";
    std::fputs("    <LDBRecord>\n", out);
    std::fprintf(out, "%s<Id>%" PRIu64 "</Id>\n", indent, record->id);
    std::fprintf(out, "%s<Timestamp>%" PRId64 "</Timestamp>\n", indent, record->timestamp);
    writeElement(out, indent, "Class", nameOf(record->event_class));
    writeElement(out, indent, "EventType", nameOf(record->event_type));
    writeElement(out, indent, "EventSubtype", nameOf(record->event_subtype));
    writeElement(out, indent, "Priority", nameOf(record->priority));
    writeOptional(out, indent, "Creator", record->creator);
    writeOptional(out, indent, "Keyword", record->keyword);
    // The record's own text wins over the identifier of its device; with neither, the element is
    // left out.
    const char *device = record->device_source_id;
    if (!device && record->device)
        device = record->device->identifier;
    writeOptional(out, indent, "DeviceSourceId", device);
    writeOptional(out, indent, "ErrorCode", record->errcode);
    writeOptional(out, indent, "Reserved", record->reserved);
    // The head is a list node that carries no property of its own. A missing or empty list writes
    // no LDBPropertyList element at all.
    const LDB_PROPERTY_LIST *head = record->properties;
    if (head && !ldb::listEmpty(&head->list)) {
        std::fputs("      <LDBPropertyList>\n", out);
        // The cast from node to property needs the list member to be the first one of
        // LDB_PROPERTY_LIST.
        for (const list_head *l = head->list.next; l != &head->list; l = l->next)
            writeProperty(out, reinterpret_cast<const LDB_PROPERTY_LIST *>(l));
        std::fputs("      </LDBPropertyList>\n", out);
    }
    std::fputs("    </LDBRecord>\n", out);
}

}  // namespace

// Leaves the LDB and LDBRecordList elements open; LDB_serialize_footer closes them, so the two
// belong around the records of one document.
extern "C" int LDB_serialize_header(LDB_SERIALIZER_T *context, const char *name)
{
    LDB_ASSERT_GIVEN(context);
    LDB_ASSERT_GIVEN(context->out);
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<LDB \n"
               "  xmlns:dcml=\"" LDB_XMLNS_DCML "\"\n"
               "  xmlns:xs=\"" LDB_XMLNS_XS "\"\n"
               "  xmlns:xsi=\"" LDB_XMLNS_XSI "\"\n"
               "  xmlns:ldb=\"" LDB_XMLNS_LDB "\">\n",
               context->out);
    if (name)
        writeElement(context->out, "  ", "Name", name);
    std::fputs("  <LDBRecordList>\n", context->out);
    return 0;
}

// The argument is the list's head and is not written itself; an empty list writes nothing.
extern "C" int LDB_RECORD_LIST_serialize_with_context(LDB_SERIALIZER_T *context, const LDB_RECORD_LIST *records)
{
    LDB_ASSERT_GIVEN(context);
    LDB_ASSERT_GIVEN(context->out);
    LDB_ASSERT_GIVEN(records);
    for (const list_head *l = records->list.next; l != &records->list; l = l->next)
        writeRecord(context->out, reinterpret_cast<const LDB_RECORD_LIST *>(l));
    return 0;
}

extern "C" int LDB_serialize_footer(LDB_SERIALIZER_T *context)
{
    LDB_ASSERT_GIVEN(context);
    LDB_ASSERT_GIVEN(context->out);
    std::fputs("  </LDBRecordList>\n</LDB>\n", context->out);
    return 0;
}

// A null callback skips its part. The first nonzero result is returned at once, so after a failure
// the later parts, the footer among them, are not written.
extern "C" int LDB_serialize_with_context(const char *name, const LDB_RECORD_LIST *records,
                                          LDB_SERIALIZER_T *context)
{
    LDB_ASSERT_GIVEN(records);
    LDB_ASSERT_GIVEN(context);
    int rc = 0;
    if (context->header && (rc = context->header(context, name)) != 0)
        return rc;
    if (context->records && (rc = context->records(context, records)) != 0)
        return rc;
    if (context->footer && (rc = context->footer(context)) != 0)
        return rc;
    return 0;
}

extern "C" int LDB_serialize(const char *name, const LDB_RECORD_LIST *records, FILE *out)
{
    // The members are given by position: header, footer, records, out.
    LDB_SERIALIZER_T context = {LDB_serialize_header, LDB_serialize_footer, LDB_RECORD_LIST_serialize_with_context,
                                out};
    return LDB_serialize_with_context(name, records, &context);
}

// Writes the bare LDBRecord elements, without header or footer. The callbacks can stay null
// because the record writer uses just the output.
extern "C" int LDB_RECORD_LIST_serialize(const LDB_RECORD_LIST *records, FILE *out)
{
    LDB_SERIALIZER_T context = {nullptr, nullptr, nullptr, out};
    return LDB_RECORD_LIST_serialize_with_context(&context, records);
}
