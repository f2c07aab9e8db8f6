// The LDB document: its exact text, its well-formedness for any text, reading it back, and
// the incremental parser.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "journal_test_support.h"

using namespace ldbtest;

namespace {

const char *const HEADER = DOCUMENT_HEAD;

// A record with every optional element and two properties.
LDB_RECORD_LIST *fullRecord(LDB_RECORD_LIST *list)
{
    LDB_RECORD_LIST *r = addRecord(list, -5, "key word", {}, "dev=", "Security", "Warning");
    // The largest unsigned 64-bit value, next to a negative timestamp. A writer that printed the
    // id as signed would give -1, and one that printed the timestamp as unsigned would give a huge
    // number.
    r->id = 18446744073709551615ull;
    r->creator = strdup("creator");
    r->errcode = strdup("E-12");
    r->reserved = strdup("spare");
    LDB_PROPERTY_LIST_create_ex(r->properties, "count", &LDB_TYPE_T_xsi_integer, "42");
    LDB_PROPERTY_LIST_create_ex(r->properties, "uuid", &LDB_TYPE_T_dcml_UUIDType, "urn:uuid:1");
    return r;
}

std::string writeFile(const std::string &path, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path reaches the program that reads it.
    std::ofstream(path) << text;
    return path;
}

// Reads a document through a temporary stream.
int deserialize(const std::string &text, LDB_RECORD_LIST **records, char **name)
{
    // fmemopen takes a non-const pointer, but mode "r" doesn't write through it. The text has to
    // outlive the stream, which also holds for a temporary argument, since that lives until the
    // call's full expression ends.
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    const int rc = LDB_deserialize(in, records, name);
    fclose(in);
    return rc;
}

}  // namespace

TEST(LdbDocument, GoldenTexts)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    fullRecord(list);
    // The counterpart of the full record: no keyword, device, creator, error code, reserved text
    // or properties. The expected text shows that such elements are left out altogether, the
    // property list included, rather than written empty.
    LDB_RECORD_LIST *plain = addRecord(list, 7, nullptr, {}, nullptr);
    plain->id = 2;
    EXPECT_EQ(serialize("Quorin", list), std::string(HEADER) +
                                             "  <Name>Quorin</Name>\n"
                                             "  <LDBRecordList>\n"
                                             "    <LDBRecord>\n"
                                             "      <Id>18446744073709551615</Id>\n"
                                             "      <Timestamp>-5</Timestamp>\n"
                                             "      <Class>Security</Class>\n"
                                             "      <EventType>Playback</EventType>\n"
                                             "      <EventSubtype>SPLStart</EventSubtype>\n"
                                             "      <Priority>Warning</Priority>\n"
                                             "      <Creator>creator</Creator>\n"
                                             "      <Keyword>key word</Keyword>\n"
                                             "      <DeviceSourceId>dev=</DeviceSourceId>\n"
                                             "      <ErrorCode>E-12</ErrorCode>\n"
                                             "      <Reserved>spare</Reserved>\n"
                                             "      <LDBPropertyList>\n"
                                             "        <LDBProperty>\n"
                                             "          <Name>count</Name>\n"
                                             "          <Value xsi:type=\"integer\">42</Value>\n"
                                             "        </LDBProperty>\n"
                                             "        <LDBProperty>\n"
                                             "          <Name>uuid</Name>\n"
                                             "          <Value dcml:type=\"UUIDType\">urn:uuid:1</Value>\n"
                                             "        </LDBProperty>\n"
                                             "      </LDBPropertyList>\n"
                                             "    </LDBRecord>\n"
                                             "    <LDBRecord>\n"
                                             "      <Id>2</Id>\n"
                                             "      <Timestamp>7</Timestamp>\n"
                                             "      <Class>Security</Class>\n"
                                             "      <EventType>Playback</EventType>\n"
                                             "      <EventSubtype>SPLStart</EventSubtype>\n"
                                             "      <Priority>Information</Priority>\n"
                                             "    </LDBRecord>\n"
                                             "  </LDBRecordList>\n"
                                             "</LDB>\n");
    // An empty list still gets its opening and closing LDBRecordList tags, while a null name drops
    // the Name element.
    LDB_RECORD_LIST *empty = LDB_RECORD_LIST_create(nullptr);
    const std::string tail = "  <LDBRecordList>\n  </LDBRecordList>\n</LDB>\n";
    EXPECT_EQ(serialize("SMPTE", empty), std::string(HEADER) + "  <Name>SMPTE</Name>\n" + tail);
    EXPECT_EQ(serialize(nullptr, empty), std::string(HEADER) + tail);

    // The records alone, and the device's identifier when the record names none itself.
    plain->device = LDB_DEVICE_LIST_create(nullptr);
    plain->device->identifier = strdup("from-device");
    // Removes the full record, so that plain is the only one left and the text has to start with
    // it.
    LDB_RECORD_delete(LDB_RECORD_LIST_first(list));
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    LDB_RECORD_LIST_serialize(list, out);
    fclose(out);
    // The first 17 characters are four blanks, the 11 of the tag, a line feed and one blank of the
    // next line. They show that neither a declaration nor a list element comes before the record.
    EXPECT_EQ(std::string(text, size).substr(0, 17), "    <LDBRecord>\n ");
    EXPECT_NE(std::string(text, size).find("      <DeviceSourceId>from-device</DeviceSourceId>\n"), std::string::npos);
    free(text);
    // The device was created outside any list and only attached to the record, so the test
    // releases it itself.
    LDB_DEVICE_LIST_delete_single(plain->device);
    LDB_RECORD_LIST_delete(list);
    LDB_RECORD_LIST_delete(empty);
}

TEST_F(TempDir, MarkupCharactersInEveryTextStayWellFormed)
{
    // Holds all five characters that XML has predefined entities for, so one text tries them all
    // in each place it is put.
    const char *nasty = "a<b & c>d \"q\" 'x'";
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *r = LDB_RECORD_LIST_create(list);
    r->event_class = LDB_TYPE_T_create(nasty);
    r->event_type = LDB_TYPE_T_create(nasty);
    r->event_subtype = LDB_TYPE_T_create(nasty);
    r->priority = LDB_TYPE_T_create(nasty);
    for (char **text : {&r->creator, &r->keyword, &r->device_source_id, &r->errcode, &r->reserved})
        *text = strdup(nasty);
    LDB_PROPERTY_LIST_create_ex(r->properties, nasty, &LDB_TYPE_T_xsi_string, nasty);
    // Value types that are not one attribute NAME="TEXT" are left out.
    for (const char *type : {"x=\"1\" onload=\"2\"", "x=\"<\"", "x=\"&\"", "x", "=\"v\"", "x=\"v\"\"", "x=\"v\"/"}) {
        // The types break the form in different ways: a second attribute, a raw less-than or
        // ampersand in the value, no value at all, no name, and a stray quote or slash after the
        // closing quote.
        LDB_TYPE_T *t = LDB_TYPE_T_create(type);
        LDB_PROPERTY_LIST_create_ex(r->properties, "typed", t, "v");
        LDB_TYPE_T_delete(t);
    }
    const std::string doc = serialize(nasty, list);
    // xmllint exits with a non-zero status when the document isn't well-formed, which makes it a
    // judge independent of the library's own reader.
    EXPECT_EQ(ldbtest::run({"xmllint", "--noout", writeFile(path("doc.xml"), doc)}).status, 0) << doc;
    EXPECT_NE(doc.find("<Name>a&lt;b &amp; c&gt;d \"q\" 'x'</Name>"), std::string::npos) << doc;
    // Quotes are escaped in a property's value but stay raw in the journal's name above. XML
    // allows both in element text. The apostrophe stays raw in both places.
    EXPECT_NE(doc.find("<Value xsi:type=\"string\">a&lt;b &amp; c&gt;d &quot;q&quot; 'x'</Value>"), std::string::npos);
    size_t bare = 0;
    for (size_t at = doc.find("<Value></Value>"); at != std::string::npos; at = doc.find("<Value></Value>", at + 1))
        ++bare;
    EXPECT_EQ(bare, 7u) << doc;

    LDB_RECORD_LIST *back = nullptr;
    char *name = nullptr;
    ASSERT_EQ(deserialize(doc, &back, &name), 0);
    EXPECT_STREQ(name, nasty);
    LDB_RECORD_LIST *b = LDB_RECORD_LIST_first(back);
    // The list is circular and back is its head, so a first element equal to the head would mean
    // that no record was read.
    ASSERT_NE(b, back);
    for (const char *text : {b->event_class->name, b->priority->name, b->creator, b->reserved, b->errcode})
        EXPECT_STREQ(text, nasty);
    // The head's next link leads to the first property, the one created with the markup text. The
    // cast works only while the link is the first member of the property structure.
    EXPECT_STREQ(reinterpret_cast<LDB_PROPERTY_LIST *>(b->properties->list.next)->value, nasty);
    free(name);
    LDB_RECORD_LIST_delete(back);
    LDB_RECORD_LIST_delete(list);
}

// Carriage returns and U+FEFF in every text, and tab, line feed and carriage return in a
// type's attribute value, come back as they were through the library's own reader and
// through expat, which normalises what the writer leaves raw.
TEST_F(TempDir, CharactersReadersNormaliseComeBack)
{
    const std::string bom = "\xef\xbb\xbf";
    // Covers U+FEFF at the start and in the middle, a carriage return before a line feed, and one
    // on its own. Keeping the mark in a string of its own matters before "dle", because a hex
    // escape would take the d as a further digit.
    const std::string text = bom + "lead\r\nmid" + bom + "dle\rend";
    const char *const type = "xsi:type=\"t\tab\nlf\rcr\xef\xbb\xbf\"";
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *r = addRecord(list, 1, text.c_str(), {}, nullptr);
    r->creator = strdup(text.c_str());
    LDB_TYPE_T *t = LDB_TYPE_T_create(type);
    LDB_PROPERTY_LIST_create_ex(r->properties, text.c_str(), t, text.c_str());
    // The type is deleted before the list is written, so the attribute checked below comes from
    // what the property itself holds.
    LDB_TYPE_T_delete(t);
    const std::string doc = serialize(text.c_str(), list);
    // Neither the carriage return nor the bytes of U+FEFF may appear raw. An XML reader turns a
    // raw carriage return into a line feed, so only a character reference brings it back.
    EXPECT_EQ(doc.find('\r'), std::string::npos) << doc;
    EXPECT_EQ(doc.find(bom), std::string::npos) << doc;

    LDB_RECORD_LIST *back = nullptr;
    char *name = nullptr;
    ASSERT_EQ(deserialize(doc, &back, &name), 0);
    LDB_RECORD_LIST *b = LDB_RECORD_LIST_first(back);
    ASSERT_NE(b, back);
    // The reader joins words at raw white space, so the raw line feed becomes a blank.
    const std::string joined = bom + "lead\r mid" + bom + "dle\rend";
    EXPECT_EQ(std::string(name), joined);
    EXPECT_EQ(b->creator, joined);
    EXPECT_EQ(b->keyword, joined);
    auto *p = reinterpret_cast<LDB_PROPERTY_LIST *>(b->properties->list.next);
    EXPECT_EQ(std::string(p->name), joined);
    EXPECT_EQ(std::string(p->value), joined);
    ASSERT_NE(p->type, nullptr);
    // Unlike the texts above, the attribute value comes back exactly, with its line feed. Raw tabs
    // and line feeds in an attribute would be read as blanks, so they too have to be written as
    // references.
    EXPECT_STREQ(p->type->name, type);
    free(name);
    LDB_RECORD_LIST_delete(back);
    LDB_RECORD_LIST_delete(list);

    // expat keeps the raw line feed; every other character comes back from its reference.
    const char *script =
        "import sys, xml.parsers.expat\n"
        "out, text, leaf = [], [], [False]\n"
        "def start(name, attributes):\n"
        "    text.clear()\n"
        "    leaf[0] = True\n"
        "    out.extend(attributes.values() if name == 'Value' else [])\n"
        "def end(name):\n"
        "    if leaf[0]:\n"
        "        out.append(''.join(text))\n"
        "    leaf[0] = False\n"
        "p = xml.parsers.expat.ParserCreate()\n"
        "p.StartElementHandler, p.EndElementHandler, p.CharacterDataHandler = start, end, text.append\n"
        "p.ParseFile(open(sys.argv[1], 'rb'))\n"
        "sys.stdout.buffer.write('|'.join(out).encode('utf-8'))\n";
    // The script prints the text of elements without children only: a start tag sets leaf and an
    // end tag clears it, so a parent's end tag finds it cleared. Attribute values of Value are
    // added at its start tag and therefore come before its text. Writing bytes to the buffer keeps
    // Python from translating line ends.
    const RunResult read = run({"python3", "-c", script, writeFile(path("doc.xml"), doc)});
    ASSERT_EQ(read.status, 0) << read.err;
    const std::string values = "t\tab\nlf\rcr" + bom;
    // The fields follow the document's order: journal name, id 0 (never set here), timestamp 1,
    // the four names, creator, keyword, then the property's name, type value and value. There is
    // no device field, since the record was made with a null device.
    EXPECT_EQ(read.out, text + "|0|1|Security|Playback|SPLStart|Information|" + text + "|" + text + "|" + text + "|" +
                            values + "|" + text);
}

TEST(LdbDocument, WrittenRecordsReadBack)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *r = fullRecord(list);
    free(r->keyword);
    // Runs of white space come back as one blank each, and a run at either end shrinks to one
    // blank instead of vanishing. The text is therefore read as " runs of blanks ".
    r->keyword = strdup("  runs   of  blanks ");
    // A property with neither type nor value. Both have to come back as null, shown as "-" below,
    // and not as empty strings.
    LDB_PROPERTY_LIST_create(r->properties)->name = strdup("untyped");
    addRecord(list, 9, nullptr, {}, nullptr)->id = 4;
    LDB_RECORD_LIST *back = nullptr;
    char *name = nullptr;
    ASSERT_EQ(deserialize(serialize("Tmp", list), &back, &name), 0);
    EXPECT_STREQ(name, "Tmp");
    LDB_RECORD_LIST *b = LDB_RECORD_LIST_first(back);
    EXPECT_EQ(b->id, r->id);
    EXPECT_EQ(b->timestamp, -5);
    EXPECT_STREQ(b->event_class->name, "Security");
    // The document carries only the names, so a type read from it has id 0 until something
    // resolves it.
    EXPECT_EQ(b->event_class->id, 0u);
    EXPECT_STREQ(b->priority->name, "Warning");
    EXPECT_STREQ(b->creator, "creator");
    EXPECT_STREQ(b->keyword, " runs of blanks ");
    EXPECT_STREQ(b->device_source_id, "dev=");
    EXPECT_STREQ(b->errcode, "E-12");
    EXPECT_STREQ(b->reserved, "spare");
    std::vector<std::string> properties;
    LDB_PROPERTY_LIST *p;
    LDB_PROPERTY_LIST_foreach(p, b->properties) properties.push_back(
        std::string(p->name) + "|" + (p->type ? p->type->name : "-") + "|" + (p->value ? p->value : "-"));
    EXPECT_EQ(properties, (std::vector<std::string>{"count|xsi:type=\"integer\"|42",
                                                    "uuid|dcml:type=\"UUIDType\"|urn:uuid:1", "untyped|-|-"}));
    LDB_RECORD_LIST *second = LDB_RECORD_LIST_next(b);
    ASSERT_NE(second, back);
    EXPECT_EQ(second->id, 4u);
    EXPECT_EQ(second->creator, nullptr);
    EXPECT_EQ(second->device_source_id, nullptr);
    // The step after the last record leads back to the head, which proves that exactly two records
    // were read.
    EXPECT_EQ(LDB_RECORD_LIST_next(second), back);
    free(name);
    LDB_RECORD_LIST_delete(back);
    LDB_RECORD_LIST_delete(list);
}

TEST(LdbDocument, ReaderEdgeCases)
{
    const std::string longText(400, 'x');
    // An incomplete record is dropped without failing the read: the fourth case leaves out the
    // first record's priority, still returns 0 and keeps only the second record. A document
    // without a record list is also accepted, with an empty list.
    const struct {
        const char *what;
        std::string doc;
        int rc;
        size_t records;
        const char *name;
    } cases[] = {
        {"not XML", "just text", -1, 0, nullptr},
        {"no LDB element", "<?xml version=\"1.0\"?><Other/>", -1, 0, nullptr},
        {"no record list", "<?xml version=\"1.0\"?><LDB><Name>Quorin</Name></LDB>", 0, 0, "Quorin"},
        {"record missing its priority",
         "<LDB><LDBRecordList><LDBRecord><Id>1</Id><Timestamp>2</Timestamp><Class>C</Class><EventType>T</EventType>"
         "<EventSubtype>S</EventSubtype></LDBRecord><LDBRecord><Id>3</Id><Timestamp>4</Timestamp><Class>C</Class>"
         "<EventType>T</EventType><EventSubtype>S</EventSubtype><Priority>P</Priority></LDBRecord></LDBRecordList></LDB>",
         0, 1, nullptr},
        {"long texts are cut", "<LDB><Name>" + longText + "</Name></LDB>", 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        LDB_RECORD_LIST *records = nullptr;
        char *name = nullptr;
        EXPECT_EQ(deserialize(c.doc, &records, &name), c.rc) << c.what;
        // The list has to be there even when the read returns -1, because the counting and the
        // delete below run for the failing cases too.
        ASSERT_NE(records, nullptr) << c.what;
        size_t n = 0;
        LDB_RECORD_LIST *r;
        LDB_RECORD_LIST_foreach(r, records)++ n;
        EXPECT_EQ(n, c.records) << c.what;
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.what;
        }
        // This case has a null name in the table, so the check above passes it by. Of the 400
        // characters written, the first 251 have to remain.
        if (std::string(c.what) == "long texts are cut") {
            EXPECT_EQ(std::string(name), std::string(251, 'x'));
        }
        // The name stays null where the reader sets none, and free accepts that.
        free(name);
        LDB_RECORD_LIST_delete(records);
    }
}

namespace {

// Feeds chunks to a parser and collects every document that comes out.
std::vector<std::string> feed(LDB_XML_PARSER_T *parser, const std::vector<std::string> &chunks)
{
    std::vector<std::string> documents;
    for (const std::string &chunk : chunks) {
        const char *rest = chunk.c_str();
        // Each call moves rest past what it consumed, and null means that the chunk holds no
        // further complete document. The loop is what gets two documents out of one chunk. The
        // parser keeps an unfinished document between chunks, and also between calls of feed.
        // Chunks are passed without a length, so they can't contain a null character.
        while (const char *doc = LDB_XML_PARSER_T_parse(parser, rest, &rest))
            documents.emplace_back(doc);
    }
    return documents;
}

const std::string DOC = "<?xml version=\"1.0\"?>\n<LDB>\n  <Name>x</Name>\n</LDB>";

// A document of exactly size bytes.
std::string documentOfSize(size_t size)
{
    const std::string head = "<?xml version=\"1.0\"?><LDB><Name>";
    const std::string tail = "</Name></LDB>";
    // Head and tail take 32 and 13 bytes, so 0x100000 gives 1048531 letters between them. A size
    // below 45 would wrap around in the subtraction.
    return head + std::string(size - head.size() - tail.size(), 'n') + tail;
}

std::vector<std::string> chunksOf(const std::string &text, size_t size)
{
    std::vector<std::string> chunks;
    // The last chunk may be shorter than the others, and an empty text gives no chunks. The size
    // has to be above zero, or the loop wouldn't advance.
    for (size_t at = 0; at < text.size(); at += size)
        chunks.push_back(text.substr(at, size));
    return chunks;
}

}  // namespace

TEST(LdbXmlParser, CutsDocumentsOutOfAStream)
{
    // With "<" before DOC, the first less-than starts a match and the second empties the buffer,
    // so "?xml" follows without its less-than and that document is lost. After "garbage <? <x" the
    // failed starts are over before DOC begins, so it is found. The false end "</LD<" needs the
    // opposite care: the search for the end has to begin again at that last less-than. In the
    // split case the third chunk ends the first document and carries three characters of the
    // second.
    const struct {
        const char *what;
        std::vector<std::string> chunks;
        std::vector<std::string> documents;
    } cases[] = {
        {"whole", {DOC}, {DOC}},
        {"one byte chunks", chunksOf(DOC, 1), {DOC}},
        {"two in one chunk with text between", {DOC + "junk\n" + DOC + "tail"}, {DOC, DOC}},
        {"bytes before the declaration", {"garbage <? <x" + DOC}, {DOC}},
        {"second less-than empties the buffer", {"<" + DOC}, {}},
        {"<<?xml loses the document, the next one comes", {"<" + DOC, DOC}, {DOC}},
        {"split across chunks", {DOC.substr(0, 10), DOC.substr(10, 30), DOC.substr(40) + DOC.substr(0, 3), DOC.substr(3)},
         {DOC, DOC}},
        {"a false end inside", {"<?xml?><LDB></LD></LDB>"}, {"<?xml?><LDB></LD></LDB>"}},
        {"empty chunk", {""}, {}},
    };
    for (const auto &c : cases) {
        // A new parser for each case, since text left over from one would otherwise run into the
        // next.
        LDB_XML_PARSER_T *parser = LDB_XML_PARSER_T_create();
        EXPECT_EQ(feed(parser, c.chunks), c.documents) << c.what;
        EXPECT_EQ(LDB_XML_PARSER_T_delete(parser), 0);
    }
}

TEST(LdbXmlParser, DocumentsUpToOneMebibyte)
{
    LDB_XML_PARSER_T *parser = LDB_XML_PARSER_T_create();
    const std::string fits = documentOfSize(0x100000);
    // Chunks of 4095 bytes keep the borders from falling on multiples of 4096, so the buffer has
    // to grow in the middle of a chunk.
    std::vector<std::string> out = feed(parser, chunksOf(fits, 4095));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), fits.size());
    EXPECT_EQ(parser->capacity, 0x100000u);
    EXPECT_EQ(parser->capacity % 4096, 0u);
    // The buffer is kept, so the next document needs no growth.
    EXPECT_EQ(feed(parser, {DOC}), std::vector<std::string>{DOC});
    // Reset gives the buffer back as well as clearing the state, so the next document starts from
    // a capacity of 0.
    LDB_XML_PARSER_T_reset(parser);
    EXPECT_EQ(parser->buffer, nullptr);
    EXPECT_EQ(parser->capacity, 0u);

    // One byte above the limit is enough. The buffer stays at its full capacity, and the parser
    // remains in the overflow state across later calls.
    const std::string over = documentOfSize(0x100000 + 1);
    EXPECT_TRUE(feed(parser, chunksOf(over, 4095)).empty());
    EXPECT_EQ(parser->capacity, 0x100000u);
    EXPECT_EQ(parser->state, LDB_XML_PARSER_STATE_OVERFLOW);
    // Not even a document that would fit comes out, so that no part of the oversized one
    // is ever taken for a document.
    EXPECT_TRUE(feed(parser, {DOC + DOC}).empty());
    // Only the reset leads out of the overflow state here, and the same parser then delivers
    // documents again.
    LDB_XML_PARSER_T_reset(parser);
    EXPECT_EQ(feed(parser, {DOC}), std::vector<std::string>{DOC});
    LDB_XML_PARSER_T_delete(parser);
}
