// Mini-XML helpers and the xml_parser_ element trees over small fixtures.
#include "dcinema-toolkit/mxml_helpers.h"
#include "dcinema-toolkit/xml_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "capture.h"

// Counts the parent steps the toolkit takes: this definition stands in front of Mini-XML's
// own, which it calls.
unsigned long parent_steps = 0;

// C linkage gives this the same symbol name as the library's function, so the dynamic linker can
// bind callers to it. It counts the call and passes the node on unchanged.
extern "C" mxml_node_t *mxmlGetParent(mxml_node_t *node)
{
    using Get = mxml_node_t *(*)(mxml_node_t *);
    // RTLD_NEXT looks behind this program in the load order; a plain call by name would come back
    // here without end. It needs Mini-XML as a shared library. Being static, the lookup is done
    // once.
    static const Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "mxmlGetParent"));
    ++parent_steps;
    return real(node);
}

namespace {

struct MxmlDeleter {
    // Frees the node together with everything below it, so a test must not delete parts of an
    // owned tree's memory again.
    void operator()(mxml_node_t *n) const { mxmlDelete(n); }
};
using Mxml = std::unique_ptr<mxml_node_t, MxmlDeleter>;

struct TreeDeleter {
    // Releases the whole element tree through the toolkit's own function, so each test that holds
    // a Tree also exercises deletion.
    void operator()(xml_parser_node *n) const { xml_parser_node_delete(n); }
};
using Tree = std::unique_ptr<xml_parser_node, TreeDeleter>;

Mxml load_text_mode(const char *xml)
{
    // In text mode Mini-XML splits character data into one node per word, with a flag for white
    // space before it. The string helpers have to join these nodes again.
    return Mxml(mxmlLoadString(nullptr, xml, MXML_TEXT_CALLBACK));
}

// The document's top element itself when it has that name, else the first one below.
mxml_node_t *element(const Mxml &doc, const char *name)
{
    // The search starts below the node it is given and would miss the top element, so that one is
    // compared first.
    if (mxmlGetType(doc.get()) == MXML_ELEMENT && strcmp(mxmlGetElement(doc.get()), name) == 0)
        return doc.get();
    return mxmlFindElement(doc.get(), doc.get(), name, nullptr, nullptr, MXML_DESCEND);
}

TEST(TkMxmlHelpers, CopyStringJoinsWordsAndCuts)
{
    Mxml doc = load_text_mode("<r><a>hello   big\n world</a><b> lead</b><c></c><d>abcdefghij klmnop</d>"
                              "<e>&lt;x&gt; &amp;</e></r>");
    ASSERT_TRUE(doc);
    // Worked example for "d" with size 18: the first word gives 10 characters, below 18 - 7 = 11,
    // so collecting goes on. The blank and "klm" then fill up to 18 - 4 = 14.
    struct Case {
        const char *name;
        size_t size;
        const char *expected;
    } cases[] = {
        {"a", 255, "hello big world"},
        {"b", 255, " lead"},  // a leading blank is kept as one
        {"c", 255, ""},
        {"e", 255, "<x> &"},
        {"d", 255, "abcdefghij klmnop"},
        {"d", 14, "abcdefghij"},  // stops at 14 - 7 collected characters
        {"d", 12, "abcdefgh"},    // each piece cut at 12 - 4
        {"d", 18, "abcdefghij klm"},  // the blank counts, the cut is at 14
        {"a", 3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        char buf[256];
        // The filler makes a missing terminator visible, since the comparison would then run on
        // into '#' characters.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(copy_string_from_child(element(doc, c.name), buf, c.size), buf);
        EXPECT_STREQ(buf, c.expected);
    }
    // A null node must still overwrite the old content, leaving an empty string.
    char buf[8] = "stale";
    EXPECT_STREQ(copy_string_from_child(nullptr, buf, sizeof buf), "");

    // The journal reader's 255-byte buffers hold at most 251 characters.
    std::string words;
    // 100 times five characters make 500, about twice what the buffer can hold.
    for (int i = 0; i < 100; ++i)
        words += "word ";
    Mxml big = load_text_mode(("<a>" + words + "</a>").c_str());
    char journal[255];
    copy_string_from_child(element(big, "a"), journal, sizeof journal);
    EXPECT_LE(strlen(journal), 251u);
    // 248 is 255 - 7, where collecting stops; one word with its blank, five characters, is allowed
    // as slack.
    EXPECT_GE(strlen(journal), 248u - 5);
}

TEST(TkMxmlHelpers, StringsOfChildren)
{
    Mxml doc = load_text_mode("<r><a> one two </a><b/><c><x/>tail</c></r>");
    // Just the first word, without its leading blank. dup_string_from_child below joins the whole
    // text instead.
    EXPECT_STREQ(get_string_from_child(element(doc, "a")), "one");
    // An element without text gives null here, but an empty string from dup_string_from_child.
    EXPECT_EQ(get_string_from_child(element(doc, "b")), nullptr);
    // The text follows a child element, so the helper has to step over nodes that are not text.
    EXPECT_STREQ(get_string_from_child(element(doc, "c")), "tail");
    EXPECT_EQ(get_string_from_child(nullptr), nullptr);
    for (auto [name, expected] : {std::pair<const char *, const char *>{"a", " one two "}, {"b", ""}}) {
        char *dup = dup_string_from_child(element(doc, name));
        ASSERT_NE(dup, nullptr);
        EXPECT_STREQ(dup, expected);
        // The duplicate belongs to the caller, who releases it with free().
        free(dup);
    }
    // Even a null node yields an allocated empty string, so callers can free the result without a
    // check.
    char *none = dup_string_from_child(nullptr);
    EXPECT_STREQ(none, "");
    free(none);
}

TEST(TkMxmlHelpers, IntFromChild)
{
    // In "long", 62 blanks and "42" fill exactly 64 characters; the ten sevens behind them lie
    // past the cut and must not change the value.
    const std::string xml = "<cfg><outputFeed><id>  -12abc</id><deep><rate>+48000</rate></deep></outputFeed>"
                            "<empty/><word>x</word><big>99999999999</big><long>" +
                            std::string(62, ' ') + "42" + std::string(10, '7') + "</long></cfg>";
    // Opaque mode keeps an element's text as one node with its blanks, unlike the text mode used
    // above.
    Mxml doc(mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK));
    ASSERT_TRUE(doc);
    mxml_node_t *root = element(doc, "cfg");
    struct Case {
        const char *name;
        // -1 stands for a missing or empty element, 0 for text that has no number, and a value
        // that is too large is held at 2147483647. "rate" lies two levels below outputFeed, so the
        // search covers deeper levels.
        int expected;
    } cases[] = {{"id", -12}, {"rate", 48000}, {"empty", -1}, {"missing", -1}, {"word", 0}, {"big", 2147483647},
                   {"long", 42}};  // only the first 64 characters count
    for (const Case &c : cases)
        EXPECT_EQ(mxml_int_from_child(root, c.name), c.expected) << c.name;
    EXPECT_EQ(mxml_int_from_child(nullptr, "id"), -1);
    EXPECT_EQ(mxml_int_from_child(element(doc, "id"), "id"), -1);  // only below the element
}

TEST(TkMxmlHelpers, FormatterIndentsByAncestors)
{
    // The declaration node is the parent of the top element and counts as an ancestor, which is
    // why <pmt> is already indented by two.
    mxml_node_t *xml = mxmlNewXML("1.0");
    mxml_node_t *root = mxmlNewElement(xml, "pmt");
    mxml_node_t *version = mxmlNewElement(root, "pmt_version");
    mxmlNewOpaque(mxmlNewElement(version, "pid"), "256");
    mxmlNewElement(version, "elt");
    char *text = mxmlSaveAllocString(xml, mxml_formatter);
    ASSERT_NE(text, nullptr);
    // "pid" holds text alone, so its closing tag stays on the same line; "pmt_version" has element
    // children, so its closing tag gets a line of its own.
    EXPECT_STREQ(text, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n  <pmt>\n    <pmt_version>\n      <pid>256</pid>\n"
                       "      <elt />\n    </pmt_version>\n  </pmt>\n");
    free(text);
    mxmlDelete(xml);

    // A parentless node: nothing, or a line feed after a previous sibling.
    mxml_node_t *lone = mxmlNewElement(MXML_NO_PARENT, "lone");
    EXPECT_EQ(mxml_formatter(lone, MXML_WS_BEFORE_OPEN), nullptr);
    EXPECT_EQ(mxml_formatter(lone, MXML_WS_AFTER_OPEN), nullptr);
    EXPECT_EQ(mxml_formatter(lone, MXML_WS_AFTER_CLOSE), nullptr);
    mxmlDelete(lone);

    mxml_node_t *top = mxmlNewElement(MXML_NO_PARENT, "l0");
    mxml_node_t *at = top;
    // Builds downwards, each new element becoming the parent of the next, so the last one has 16
    // ancestors.
    for (int depth = 1; depth <= 16; ++depth)
        at = mxmlNewElement(at, "l");
    // Sixteen ancestors would give 32 blanks; the cap of 14 levels holds it at 28.
    EXPECT_STREQ(mxml_formatter(at, MXML_WS_BEFORE_OPEN), ("\n" + std::string(28, ' ')).c_str());
    EXPECT_EQ(mxml_formatter(at, MXML_WS_BEFORE_CLOSE), nullptr);  // no element child
    mxmlDelete(top);
}

// A chain of depth elements below the declaration line, each on its own line indented by
// two spaces per ancestor up to the cap; ancestors counts the first element's ancestors.
std::string indented_chain(int depth, int ancestors, int cap)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    // With one ancestor and a cap of 14, level 0 gives 2 blanks, and from level 13 on it stays at
    // 28.
    auto indent = [&](int level) { return "\n" + std::string(size_t(2 * std::min(level + ancestors, cap)), ' '); };
    for (int level = 0; level < depth; ++level)
        text += indent(level) + "<d>";
    text += "leaf</d>";
    // Starts at depth - 2 because the innermost closing tag was written right behind "leaf".
    for (int level = depth - 2; level >= 0; --level)
        text += indent(level) + "</d>";
    return text + "\n";
}

// Deep trees cost each node no more parent steps than the indentation cap, and the bytes
// written stay those of the indentation rule.
TEST(TkMxmlHelpers, FormatterCountsAncestorsOnlyUpToTheCap)
{
    // Far deeper than the cap, so that counting to the root would stand out clearly in the number
    // of steps.
    const int depth = 3000;
    mxml_node_t *xml = mxmlNewXML("1.0");
    mxml_node_t *at = xml;
    for (int level = 0; level < depth; ++level)
        at = mxmlNewElement(at, "d");
    mxmlNewOpaque(at, "leaf");
    // Reset after building the tree, so that only steps taken while saving are counted; the total
    // is copied right afterwards.
    parent_steps = 0;
    char *text = mxmlSaveAllocString(xml, mxml_formatter);
    unsigned long steps = parent_steps;
    ASSERT_NE(text, nullptr);
    // The declaration is the outermost element's ancestor.
    EXPECT_EQ(std::string(text), indented_chain(depth, 1, 14));
    // Two passes of mxmlSaveAllocString, two calls per element and pass, each of at most
    // cap steps (counted to the root instead, a chain of 3,000 takes millions).
    EXPECT_LE(steps, 8ul * (depth + 1) * (14 + 2)) << "parent steps for " << depth << " elements";
    free(text);
    mxmlDelete(xml);
}

TEST(TkXmlParser, SerializerCountsAncestorsOnlyUpToTheCap)
{
    const int depth = 3000;
    // The top element has no declaration node above it, so the expected text is built with 0
    // ancestors, not 1 as for the formatter.
    Tree root(xml_parser_node_create(nullptr, "d", nullptr));
    xml_parser_node *at = root.get();
    // The root is level 0, so the loop adds 2999 elements. The last one alone gets a value; the
    // others hold just their child.
    for (int level = 1; level < depth; ++level)
        at = xml_parser_node_create(at, "d", level + 1 == depth ? "leaf" : nullptr);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    parent_steps = 0;
    EXPECT_GT(xml_parser_serialize_to_stream(root.get(), out), 0);
    unsigned long steps = parent_steps;
    // The buffer and size of a memory stream are settled by a flush or close, so this must come
    // before text and size are read. The buffer is freed separately afterwards.
    fclose(out);
    EXPECT_EQ(std::string(text, size), indented_chain(depth, 0, 32));
    // Two passes, a few callback calls per element and pass, each of at most cap + 1 steps.
    EXPECT_LE(steps, 8ul * (depth + 1) * (32 + 2)) << "parent steps for " << depth << " elements";
    free(text);
}

// Shared by the loading and path search tests. The two "func" elements differ on purpose: one has
// "row", the other the snmp values, so a path can fail in the first and succeed in the second.
const char *FIXTURE = R"(<?xml version="1.0"?>
<!-- reply of the storage unit -->
<QDocRoot version="1.0">
  <authPassed><![CDATA[1]]></authPassed>
  <func>
    <name>share</name>
    <ownContent><row>a</row></ownContent>
  </func>
  <func>
    <name>snmp</name>
    <ownContent>
      <snmp_enable>1</snmp_enable>
      <snmp_port> 161 </snmp_port>
      <snmp_community>pub&amp;lic</snmp_community>
    </ownContent>
  </func>
  <empty/>
</QDocRoot>
)";

TEST(TkXmlParser, LoadsTreeWithLeafValues)
{
    Tree root(xml_parser_deserialize_from_string(FIXTURE));
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name, "QDocRoot");
    // An element with child elements has no value; the line breaks between the children do not
    // count as one.
    EXPECT_EQ(root->value, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_STREQ(xml_parser_get_value(root.get(), "authPassed"), "1");
    // An empty leaf gives an empty string, whereas a missing element or one with children gives
    // null.
    EXPECT_STREQ(xml_parser_get_value(root.get(), "empty"), "");
    EXPECT_EQ(xml_parser_get_value(root.get(), "func"), nullptr);  // not a leaf
    EXPECT_EQ(xml_parser_get_value(root.get(), "missing"), nullptr);
    EXPECT_STREQ(xml_parser_get_value_va(root.get(), "func", "name", nullptr), "share");
    // This lookup stays with the first "func", which has no snmp_port, and gives null.
    // xml_parser_node_find_va in the next test does go on to the second.
    EXPECT_EQ(xml_parser_get_value_va(root.get(), "func", "ownContent", "snmp_port", nullptr), nullptr);

    // Children and siblings in document order, with parent links.
    int count = 0;
    for (xml_parser_node *c = root->children; c; c = c->next, ++count)
        EXPECT_EQ(c->parent, root.get());
    // authPassed, two func and empty: white space between elements makes no nodes.
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(root->last_child->name, "empty");
    // Two steps back from "empty" is the first "func", which is also the second child counted from
    // the front.
    EXPECT_EQ(root->last_child->prev->prev, root->children->next);
}

TEST(TkXmlParser, PathSearchBacktracksForwardAndSearchesBackward)
{
    Tree root(xml_parser_deserialize_from_string(FIXTURE));
    ASSERT_TRUE(root);
    // The first func has no snmp_port: the forward search goes on with the second one.
    xml_parser_node *port = xml_parser_node_find_va(root.get(), XML_PARSER_FORWARD, "func", "ownContent",
                                                    "snmp_port", nullptr);
    ASSERT_NE(port, nullptr);
    // Blanks around a value are kept as they stand in the document.
    EXPECT_STREQ(port->value, " 161 ");
    EXPECT_STREQ(xml_parser_node_find_va(root.get(), 1, "func", "ownContent", "snmp_community", nullptr)->value,
                 "pub&lic");
    EXPECT_STREQ(xml_parser_node_find_va(root.get(), 1, "func", "name", nullptr)->value, "share");
    EXPECT_STREQ(xml_parser_node_find_va(root.get(), XML_PARSER_BACKWARD, "func", "name", nullptr)->value, "snmp");
    // The first "func" alone has a "row", so the result is the same whichever end the search
    // starts from.
    EXPECT_STREQ(xml_parser_node_find_va(root.get(), 0, "func", "ownContent", "row", nullptr)->value, "a");
    EXPECT_EQ(xml_parser_node_find_va(root.get(), 1, "func", "missing", nullptr), nullptr);
    // An empty path leads to the starting node itself.
    EXPECT_EQ(xml_parser_node_find_va(root.get(), 1, nullptr), root.get());
    EXPECT_EQ(xml_parser_node_find_va(nullptr, 1, "func", nullptr), nullptr);

    // Walking all children of one name in document order.
    std::string names;
    // Passing null starts the walk at the first match; passing the previous match gives the one
    // after it, and null ends the loop.
    for (xml_parser_node *f = xml_parser_node_find_last(root.get(), nullptr, "func"); f;
         f = xml_parser_node_find_last(root.get(), f, "func"))
        names += xml_parser_get_value(f, "name") + std::string(";");
    EXPECT_EQ(names, "share;snmp;");
    EXPECT_EQ(xml_parser_node_find_child(root.get(), "ownContent"), nullptr);  // direct children only
}

TEST(TkXmlParser, BuildSerializeAndReload)
{
    Tree root(xml_parser_node_create(nullptr, "MainStorage", nullptr));
    ASSERT_TRUE(root);
    ASSERT_NE(xml_parser_node_create(root.get(), "Type", "NAS"), nullptr);
    xml_parser_node *dirs = xml_parser_node_create(root.get(), "Dirs", nullptr);
    // Contains the characters that need escaping in XML, to prove that they survive writing and
    // loading.
    ASSERT_NE(xml_parser_node_create(dirs, "Main", "/data/<main> & \"co\""), nullptr);
    ASSERT_NE(xml_parser_node_create(root.get(), "Password", nullptr), nullptr);
    // A node without a name is refused.
    EXPECT_EQ(xml_parser_node_create(root.get(), nullptr, "x"), nullptr);

    char path[] = "/tmp/tk_xml_XXXXXX";
    // mkstemp creates the file to reserve a unique name; the descriptor is not needed, as the
    // serializer opens the path itself.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    long written = xml_parser_serialize_to_file(root.get(), path);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(written, long(text.str().size()));
    // A null value is written as an empty element, and after loading it reads as an empty string,
    // so this difference is lost on the way.
    EXPECT_EQ(text.str(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MainStorage>\n  <Type>NAS</Type>\n"
                          "  <Dirs>\n    <Main>/data/&lt;main&gt; &amp; &quot;co&quot;</Main>\n  </Dirs>\n"
                          "  <Password />\n</MainStorage>\n");

    Tree again(xml_parser_deserialize_from_file(path));
    ASSERT_TRUE(again);
    EXPECT_STREQ(xml_parser_get_value_va(again.get(), "Dirs", "Main", nullptr), "/data/<main> & \"co\"");
    EXPECT_STREQ(xml_parser_get_value(again.get(), "Password"), "");
    unlink(path);

    // The directory does not exist. Callers must take zero as well as negative results for
    // failure.
    EXPECT_LE(xml_parser_serialize_to_file(root.get(), "/nonexistent/dir/file.xml"), 0);
    EXPECT_LE(xml_parser_serialize_to_stream(nullptr, stdout), 0);
}

TEST(TkXmlParser, DeleteUnlinksFromParentAndSiblings)
{
    Tree root(xml_parser_deserialize_from_string("<r><a/><b><x><y/></x></b><c/></r>"));
    ASSERT_TRUE(root);
    // Removes "b" with its subtree, after which "a" and "c" must point at each other.
    xml_parser_node_delete(xml_parser_node_find_child(root.get(), "b"));
    EXPECT_STREQ(root->children->next->name, "c");
    EXPECT_EQ(root->last_child->prev, root->children);
    // Deleting the last child has to move the parent's last_child back to "a".
    xml_parser_node_delete(root->last_child);
    EXPECT_EQ(root->last_child, root->children);
    // With the only remaining child gone, both ends of the parent's list must become null, or they
    // would point at freed memory.
    xml_parser_node_delete(root->children);
    EXPECT_EQ(root->children, nullptr);
    EXPECT_EQ(root->last_child, nullptr);
    xml_parser_node_delete(nullptr);
}

TEST(TkXmlParser, DeepDocumentsNeitherRecurseNorCrash)
{
    // A recursive walk would need 200000 nested calls; with a stack of 8 MiB that leaves about 42
    // bytes for each.
    const int depth = 200000;
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<d>";
    xml += "leaf";
    for (int i = 0; i < depth; ++i)
        xml += "</d>";
    Tree root(xml_parser_deserialize_from_string(xml.c_str()));
    if (root) {  // Mini-XML may refuse such a document; neither path may crash
        xml_parser_node *at = root.get();
        // Goes down in a loop for the same reason. The Tree also deletes all the levels when the
        // test ends.
        while (at->children)
            at = at->children;
        EXPECT_STREQ(at->value, "leaf");
    }
}

TEST(TkXmlParser, LoadFailuresAreReported)
{
    auto r = tktest::run_in_child([] {
        printf("%d", xml_parser_deserialize_from_file("/nonexistent.xml") == nullptr);
        char path[] = "/tmp/tk_xml_bad_XXXXXX";
        int fd = mkstemp(path);
        // Ten bytes in which <b> is never closed.
        ssize_t n = write(fd, "<a><b></a>", 10);
        (void)n;
        close(fd);
        printf("%d", xml_parser_deserialize_from_file(path) == nullptr);
        unlink(path);
        printf("%d", xml_parser_deserialize_from_string("<a><b></a>") == nullptr);
        // Well formed but without an element, which is reported by a message of its own.
        printf("%d", xml_parser_deserialize_from_string("<!-- only a comment -->") == nullptr);
        printf("%d\n", xml_parser_deserialize_from_string(nullptr) == nullptr);
    });
    EXPECT_EQ(r.out, "11111\n");
    EXPECT_NE(r.err.find("[ERROR]: Failed to open file '/nonexistent.xml'\n"),
              std::string::npos)
        << r.err;
    // Just the start of the path is compared, because mkstemp chooses the last characters.
    EXPECT_NE(r.err.find("[ERROR]: Failed to load xml from file '/tmp/tk_xml_bad_"),
              std::string::npos);
    EXPECT_NE(r.err.find("[ERROR]: Failed to load xml\n"), std::string::npos);
    EXPECT_NE(r.err.find("[ERROR]: Failed to find first item in xml\n"),
              std::string::npos);
}

}  // namespace
