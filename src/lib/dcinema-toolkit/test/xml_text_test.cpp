// xml_text_write: what UTF-8 and XML 1.0 cannot carry becomes what they can; the rest is
// written as it is, with the special characters as entities.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "dcinema-toolkit/xml_text.h"

namespace {

std::string written(const char *text, int quotes)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    EXPECT_EQ(xml_text_write(out, text, quotes), 0);
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer);
    return result;
}

TEST(XmlText, WritesCharactersXmlCanHold)
{
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        const char *in;
        int quotes;
        std::string out;
    };
    const Case cases[] = {
        {"a<b&c>\"d'", 1, "a&lt;b&amp;c&gt;&quot;d'"},
        {"a\"b", 0, "a\"b"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xac\t\n", 0, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xac\t\n"},
        // What readers change comes as references: CR and U+FEFF in content, in attribute
        // values tab and line feed too; what is escaped already stays as it is.
        {"a\r\nb\xef\xbb\xbf\t", 0, "a&#13;\nb&#xFEFF;\t"},
        {"a\r\nb\xef\xbb\xbf\t\"", 1, "a&#13;\nb&#xFEFF;\t&quot;"},
        {"\ta\r\nb\xef\xbb\xbf\"&amp;", XML_TEXT_ATTRIBUTE, "&#9;a&#13;&#10;b&#xFEFF;&quot;&amp;amp;"},
        {"\xef\xbb\xbe\xef\xbb\xbf", 0, "\xef\xbb\xbe&#xFEFF;"},
        {"Caf\xe9", 0, "Caf\xc3\xa9"},
        {"x\xc3", 0, "x\xc3\x83"},
        {"k\x01\x1b\x7f", 0, "k" + fffd + fffd + "\x7f"},
        {"\xef\xbf\xbe", 0, fffd},
        {"\xed\xa0\x80", 0, "\xc3\xad\xc2\xa0\xc2\x80"},
        {"\xc0\xaf<", 0, "\xc3\x80\xc2\xaf&lt;"},
        {"", 0, ""},
        // Texts of nothing but what readers change, and those beside broken sequences.
        {"", XML_TEXT_ATTRIBUTE, ""},
        {"\r", XML_TEXT_ATTRIBUTE, "&#13;"},
        {"\xef\xbb\xbf\xef\xbb\xbf", XML_TEXT_ATTRIBUTE, "&#xFEFF;&#xFEFF;"},
        {"\xc3\r\xef\xbb", 0, "\xc3\x83&#13;\xc3\xaf\xc2\xbb"},
        {"\xe2\x82\r\n", XML_TEXT_ATTRIBUTE, "\xc3\xa2\xc2\x82&#13;&#10;"},
        {"\"\t", 7, "&quot;\t"},  // an unknown mode writes element content with quotes
    };
    for (const Case &c : cases)
        EXPECT_EQ(written(c.in, c.quotes), c.out) << c.in;
}

TEST(XmlText, RefusesWhatItCannotWrite)
{
    EXPECT_EQ(xml_text_write(nullptr, "a", 0), -1);
    EXPECT_EQ(xml_text_write(stdout, nullptr, 0), -1);
}

}  // namespace
