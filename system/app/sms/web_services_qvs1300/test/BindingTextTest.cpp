// The characters every written text becomes: valid UTF-8 kept, other bytes ISO-8859-1, what
// XML 1.0 cannot hold U+FFFD, a cut bus field's last character dropped, a stored document
// decoded by its declaration; and the bindings writing through it.
#include <string>

#include <gtest/gtest.h>

#include "BindingFixture.h"
#include "adb_getSerialNumberResponse.h"
#include "adb_getBitstreamInfoResponse.h"
#include "binding_text.h"

namespace {

using adb::TextOrigin;
using adb::xml_text;

// Table tests push raw bytes through xml_text and compare the UTF-8 that comes back, first for
// plain text and then for stored documents, where a byte order mark or an encoding declaration
// picks the decoder. A last fixture test sets such bytes in a record and serializes it, showing
// that the binding applies the same conversion and then XML escaping. The constant below is the
// replacement character as UTF-8, which the expected strings are built from.
const std::string FFFD = "\xef\xbf\xbd";

// Passes pointer and length, so bytes after an embedded zero still reach the converter.
std::string of(const std::string& bytes, TextOrigin origin = TextOrigin::Text)
{
    return xml_text(bytes.data(), bytes.size(), origin);
}

TEST(BindingText, BytesBecomeCharactersXmlCanHold)
{
    struct Case {
        std::string in;
        TextOrigin origin;
        std::string out;
    };
    // Literals are split, as in "A\x01" "B", because a hex escape swallows every hex digit that
    // follows it. Bytes that do not form valid UTF-8 are converted one by one: 0xE9 becomes C3 A9,
    // and the surrogate ED A0 80 becomes three characters. 0x7F stays, since XML 1.0 allows it.
    const Case cases[] = {
        {"plain <&> text", TextOrigin::Text, "plain <&> text"},
        {"\t\n\r kept", TextOrigin::Text, "\t\n\r kept"},
        {"Caf\xe9", TextOrigin::Text, "Caf\xc3\xa9"},
        {"\xff\x80", TextOrigin::Text, "\xc3\xbf\xc2\x80"},
        {"A\x01" "B\x1f\x7f", TextOrigin::Text, "A" + FFFD + "B" + FFFD + "\x7f"},
        {std::string("a\0b", 3), TextOrigin::Text, "a" + FFFD + "b"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xac", TextOrigin::Text,
         "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xac"},
        {"\xef\xbf\xbe\xef\xbf\xbf", TextOrigin::Text, FFFD + FFFD},          // U+FFFE, U+FFFF
        {"\xed\xa0\x80", TextOrigin::Text, "\xc3\xad\xc2\xa0\xc2\x80"},      // a surrogate: three bytes
        {"\xc0\xaf", TextOrigin::Text, "\xc3\x80\xc2\xaf"},                  // overlong
        {"\xf4\x90\x80\x80", TextOrigin::Text, "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // above U+10FFFF
        {"x\xc3", TextOrigin::Text, "x\xc3\x83"},                            // a short text: Latin-1
        {"", TextOrigin::Text, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(of(c.in, c.origin), c.out) << "'" << c.in << "'";
}

TEST(BindingText, StoredDocumentsByTheirDeclaredEncoding)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<room name=\"";
    // 0x80 tells the decoders apart: windows-1252 makes it the euro sign, E2 82 AC, where
    // ISO-8859-1 would give U+0080. A stray 0xE9 under a UTF-8 or unknown declaration still reads
    // as Latin-1. Byte order marks are consumed, and a high surrogate without its partner becomes
    // one U+FFFD.
    const Case cases[] = {
        {latin + "\xe9t\xe9\"/>", latin + "\xc3\xa9t\xc3\xa9\"/>"},  // the declaration stays text
        {"<?xml version='1.0' encoding = 'latin1' ?><a>\xe9</a>", "<?xml version='1.0' encoding = 'latin1' ?><a>\xc3\xa9</a>"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xe2\x82\xac</a>"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xc3\xa9\xe9</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xc3\xa9\xc3\xa9</a>"},
        {"<?xml version=\"1.0\" encoding=\"x-no-such\"?><a>\xe9</a>", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><a>\xc3\xa9</a>"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\x01</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>" + FFFD + "</a>"},
        {"\xef\xbb\xbf<a>\xc3\xa9</a>", "<a>\xc3\xa9</a>"},                    // UTF-8 mark
        {std::string("\xff\xfe<\0a\0>\0\xe9\0", 10), "<a>\xc3\xa9"},           // UTF-16LE mark
        {std::string("\xfe\xff\0<\xd8\x3c", 6), "<" + FFFD},                   // cut UTF-16BE pair
        {std::string("<a>x\0y</a>", 10), "<a>x" + FFFD + "y</a>"},             // nothing cut at a zero
        {"<a>no declaration \xe9</a>", "<a>no declaration \xc3\xa9</a>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(of(c.in, TextOrigin::Document), c.out) << "'" << c.in << "'";
}

class BindingTextWriting : public bindingtest::BindingTest {};

TEST_F(BindingTextWriting, EveryWrittenTextGoesThroughIt)
{
    adb_getSerialNumberResponse_t* r = adb_getSerialNumberResponse_create(env);
    ASSERT_EQ(adb_getSerialNumberResponse_set_serialNumber(r, env, "S\xe9<\x02"), AXIS2_SUCCESS);
    EXPECT_EQ(text(adb_getSerialNumberResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)),
              "<n:getSerialNumberResponse xmlns:n=\"" SMI_NS_V1_1 "\"><serialNumber>S\xc3\xa9&lt;" + FFFD +
                  "</serialNumber></n:getSerialNumberResponse>");
    // The record must go before the leak count, which includes every block still held.
    adb_getSerialNumberResponse_free(r, env);
    EXPECT_EQ(leaked(), 0);
}

}  // namespace
