// The canonical writer against xmllint's canonicaliser, through the c14n tool and the
// library; the loader's element values and errors; the commented string writer and the
// ordinary save beside Mini-XML's own.
#include "mxml-c14n/mxml_c14n.h"
#include "mxml-c14n/mxml_c14n_load.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

// Drives a canonical XML writer as a command-line tool and as a library, and checks its bytes
// against xmllint or against literal strings. Tool tests put each document in a temporary file and
// go through run(), which returns the exit status and both output streams; library tests parse
// with load() and serialise with canonical() or the save functions. Because xmllint always keeps
// comments, the comment-free mode is compared with xmllint's form of a second document from which
// the comments were taken beforehand. The last test compares another writer with Mini-XML's own
// save on random trees from a fixed seed. The tests need xmllint on PATH and a writable /tmp.
struct Result {
    int status = -1;
    std::string out, err;
};

// Runs args (argv[0] looked up on PATH) and collects its output.
Result run(const std::vector<std::string> &args)
{
    constexpr int RUN_LIMIT_MS = 60000;  // longest a program may run before it is killed
    const testsupport::RunResult run = testsupport::run(args, RUN_LIMIT_MS);
    Result r;
    r.status = run.status;
    r.out = run.out;
    r.err = run.err;
    return r;
}

// Keeps a document on disk for as long as the object lives. The path is handed to a child process,
// so the object has to outlive the run() call that uses it, as the locals in xmllint() and c14n()
// do.
class TempFile {
public:
    explicit TempFile(const std::string &text)
    {
        // mkstemp replaces the six X's in place, so this must be a writable array and path can be
        // taken from it only after the call.
        char name[] = "/tmp/c14n-doc.XXXXXX";
        int fd = mkstemp(name);
        path = name;
        // A short write would leave a truncated document, and the later comparison would then fail
        // for a reason unrelated to the writer.
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

// Gives the reference bytes for a document. A non-zero exit is recorded as a failure together with
// xmllint's own message, and --nonet keeps the run from fetching anything over the network.
std::string xmllint(const std::string &document)
{
    TempFile file(document);
    Result r = run({"xmllint", "--nonet", "--c14n", file.path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The arguments end up as tool, options, file, so {"--comments"} runs C14N_TOOL --comments
// /tmp/c14n-doc.XXXXXX with the X's filled in. The status is left to the caller, because the
// failure tests expect a non-zero one.
Result c14n(const std::string &document, std::vector<std::string> options = {})
{
    TempFile file(document);
    options.insert(options.begin(), C14N_TOOL);
    options.push_back(file.path);
    return run(options);
}

// A plain text match that knows nothing of XML structure: it would also cut comment-like text out
// of a CDATA section. It suits DOCUMENTS, which hold no such text; LOOKALIKES spell out their
// comment-free form instead.
std::string withoutComments(const std::string &document)
{
    // [\s\S] also matches line breaks, which a dot would not, and the lazy *? stops at the first
    // end marker: "x<!-- c1 -->y<!--c2-->z" becomes "xyz". An empty comment, <!---->, matches too.
    return std::regex_replace(document, std::regex("<!--[\\s\\S]*?-->"), "");
}

using Doc = std::unique_ptr<mxml_c14n_doc_t, void (*)(mxml_c14n_doc_t *)>;

// The returned Doc owns the parsed document through its deleter, so nodes taken from it are used
// only while the Doc is alive. A failed load is reported with the loader's own message.
Doc load(const std::string &text)
{
    char error[256] = "";
    Doc doc(mxmlC14nLoadString(text.data(), text.size(), error, sizeof error), mxmlC14nDocDelete);
    EXPECT_TRUE(doc) << error;
    return doc;
}

// A null result becomes "(null)", which makes a failed save show up as a mismatch; building a
// std::string from a null pointer would be undefined. The saved text is the caller's to free.
std::string canonical(mxml_node_t *node, int comments = 1, int skip = 0)
{
    char *text = mxmlC14nSaveAllocString(node, comments, skip);
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

// Documents on which the tool must equal xmllint, in both modes.
const struct {
    // Printed with a failure through SCOPED_TRACE, which tells the cases apart inside a single
    // test.
    const char *what;
    std::string document;
} DOCUMENTS[] = {
    {"default and prefixed namespaces",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:a p:x=\"1\" y=\"2\">t</p:a><b xmlns:q=\"urn:q\"><q:c/></b></r>\n"},
    {"redundant and overridden declarations",
     "<r xmlns:ds=\"urn:ds\" xmlns=\"urn:d\"><ds:a xmlns:ds=\"urn:ds\"><ds:b xmlns:ds=\"urn:other\">"
     "<ds:c xmlns:ds=\"urn:ds\"/></ds:b></ds:a><e xmlns=\"urn:d\"/><f xmlns=\"\"><g xmlns=\"\"/></f></r>"},
    {"undeclared default namespace at the top", "<r xmlns=\"\"><a xmlns=\"urn:a\"><b xmlns=\"\"/></a></r>"},
    {"unsorted attributes", "<a b=\"1\" xmlns:z=\"urn:z\" xmlns=\"urn:a\"></a>"},
    {"attributes ordered by namespace, not prefix",
     "<r xmlns:a=\"urn:z\" xmlns:b=\"urn:a\"><e z=\"1\" a:b=\"2\" b:a=\"3\" xml:lang=\"en\" c=\"4\"/></r>"},
    {"entity and character references",
     "<r a=\"&lt;&amp;&quot;&#9;&#10;&#13;x&apos;>\" b='\"'>&amp;&lt;&gt;&quot;&apos;&#xE9;&#233;&#x1F600;&#13;"
     "\xC3\xA9</r>"},
    {"carriage returns", "<r a=\"x\r\ny\tz\">l1\r\nl2\rl3\r\n<b>\r</b></r>\r\n"},
    {"comments in content",
     "<r>x<!-- c1 -->y<a><!--c2--></a><!-- c3 --><b/>z<!--c4-->\n<c>1<!---->2</c></r>"},
    {"empty elements", "<r><a/><b></b><c x=\"1\"/><d>\n</d></r>"},
    {"white space, CDATA and nesting",
     "<?xml version=\"1.0\"?>\n<r>\n  <a>1</a>\n  <b><![CDATA[<x>&]]>]]&gt;</b>\n  <c>\n    <d> two  words </d>\n  </c>\n"
     "</r>\n"},
    {"a signed document",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
     "<CompositionPlaylist xmlns=\"http://www.smpte-ra.org/schemas/429-7/2006/CPL\">\n"
     "  <Id>urn:uuid:0b4e3e1e-6d1b-4f8e-9f8c-2f1a7d2b9a11</Id>\n  <!-- the reels -->\n"
     "  <ReelList><Reel><Id>urn:uuid:1</Id></Reel></ReelList>\n"
     "  <Signer><X509Data xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><X509SerialNumber>5</X509SerialNumber>"
     "</X509Data></Signer>\n"
     "  <dsig:Signature xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">\n    <dsig:SignedInfo>"
     "<dsig:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments\"/>"
     "</dsig:SignedInfo>\n    <dsig:SignatureValue>AbC=</dsig:SignatureValue>\n  </dsig:Signature>\n"
     "</CompositionPlaylist>\n"},
};

// The tool's two modes against xmllint, which always keeps comments: on the document, and
// on the same document without its comments.
void expectXmllintForms(const std::string &document, const std::string &commentless)
{
    Result with = c14n(document, {"--comments"});
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, xmllint(document));
    // Without options the tool drops comments, and the text on both sides has to join up: "x<!--
    // c1 -->y" must come out as "xy", as it does from the document that never had the comment.
    Result without = c14n(document);
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(without.out, xmllint(commentless));
}

TEST(C14nTool, EqualsXmllintWithAndWithoutComments)
{
    for (const auto &d : DOCUMENTS) {
        SCOPED_TRACE(d.what);
        expectXmllintForms(d.document, withoutComments(d.document));
    }
}

// Text that looks like a comment beside real ones: the document, and the same document
// without its real comments.
const struct {
    const char *what;
    // Written by hand, since the pattern in withoutComments() would go wrong here: in
    // "1<![CDATA[<!--]]>2-->3" it would remove everything from "<!--" to "-->", although none of
    // it is a comment.
    std::string document, withoutComments;
} LOOKALIKES[] = {
    {"escaped markers in text", "<r>a&lt;!-- x --&gt;b<!-- real -->c<e>&lt;!--</e>--&gt;</r>",
     "<r>a&lt;!-- x --&gt;bc<e>&lt;!--</e>--&gt;</r>"},
    {"a comment in a CDATA section", "<r><a><![CDATA[<!-- x -->]]></a><!--y--><b>1<![CDATA[<!--]]>2-->3</b></r>",
     "<r><a><![CDATA[<!-- x -->]]></a><b>1<![CDATA[<!--]]>2-->3</b></r>"},
    {"markers in attribute values", "<r a=\"&lt;!-- x --&gt;\" b='--&gt;&lt;!--'><!-- z --><e c=\"--&gt;\"/>t</r>",
     "<r a=\"&lt;!-- x --&gt;\" b='--&gt;&lt;!--'><e c=\"--&gt;\"/>t</r>"},
    {"a real comment between look-alikes after an end tag",
     "<r><e/>&lt;!--<!--c-->--&gt;<f/><![CDATA[<!--]]><!---->x</r>", "<r><e/>&lt;!----&gt;<f/><![CDATA[<!--]]>x</r>"},
};

TEST(C14nTool, TextThatLooksLikeACommentStaysText)
{
    for (const auto &d : LOOKALIKES) {
        SCOPED_TRACE(d.what);
        expectXmllintForms(d.document, d.withoutComments);
    }
    // A text that reads like a comment and the comment itself are different documents.
    for (bool comments : {true, false}) {
        std::vector<std::string> options;
        if (comments)
            options.push_back("--comments");
        // With comments kept, the forms are <r>&lt;!-- x --&gt;</r> and <r><!-- x --></r>; without
        // them the second shrinks to <r></r>. The escaped text has to survive in both modes, so
        // the two outputs differ each time.
        EXPECT_NE(c14n("<r>&lt;!-- x --&gt;</r>", options).out, c14n("<r><!-- x --></r>", options).out);
    }
    // A bare text has no comments: all of it is character data.
    std::string out;
    // The writer hands over one byte per call; returning 0 lets it go on, while -1 makes it fail,
    // as the writer tests below check. The lambda captures nothing, so it converts to a plain
    // function pointer, and the string it fills travels through data.
    auto collect = [](int c, void *data) {
        static_cast<std::string *>(data)->push_back(static_cast<char>(c));
        return 0;
    };
    for (int comments : {0, 1}) {
        // Both rounds share one string; without this the second result would be appended to the
        // first.
        out.clear();
        EXPECT_EQ(mxml_c14n_write_text("a<!-- x -->&b", collect, &out, comments), 0);
        EXPECT_EQ(out, "a&lt;!-- x --&gt;&amp;b");
    }
}

TEST(C14nTool, SkippedSignaturesLeaveTheirFollowingText)
{
    const std::string head = "<r xmlns:ds=\"urn:ds\">\n  <a>1</a>\n  ", tail = "\n  <b>2</b>\n</r>";
    // One signature is prefixed and one uses a default namespace, and the two namespaces differ;
    // both are expected to go. The only comment sits inside the second one, so the two comment
    // modes must give the same result.
    const std::string signatures = "<ds:Signature><ds:SignedInfo>x</ds:SignedInfo></ds:Signature>\n  "
                                   "<Signature xmlns=\"urn:x\"><!-- c --><i/></Signature>";
    const std::string document = head + signatures + tail;
    // The line break and spaces between the signatures follow the first one's end tag, so they
    // belong to the parent's content and stay. Three runs of white space then meet: the end of
    // head, this one and the start of tail.
    const std::string without = head + "\n  " + tail;
    for (bool comments : {true, false}) {
        Result r = c14n(document, comments ? std::vector<std::string>{"--comments", "--skip-signatures"}
                                           : std::vector<std::string>{"--skip-signatures"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, xmllint(without));
    }
    EXPECT_EQ(c14n(document).out, xmllint(withoutComments(document)));  // kept without the option
}

// A subtree written on its own must carry the namespace declarations it inherits, or its prefixes
// would lose their meaning.
TEST(C14nTool, SubtreeCarriesTheDeclarationsInScope)
{
    const std::string document = "<r xmlns=\"urn:d\" xmlns:ds=\"urn:ds\" a=\"1\"><x xmlns:u=\"urn:u\" xmlns:ds=\"urn:ds2\">"
                                 "<ds:SignedInfo Id=\"s\" xmlns:ds=\"urn:ds2\">t<ds:Ref xmlns:ds=\"urn:ds2\"/></ds:SignedInfo>"
                                 "tail</x></r>";
    Result r = c14n(document, {"--element", "ds:SignedInfo"});
    EXPECT_EQ(r.status, 0) << r.err;
    // xmlns comes from r and xmlns:u from x, while ds takes the nearest value, urn:ds2, over the
    // urn:ds of r. The ordinary attribute a="1" of r is not inherited, the repeated declaration on
    // ds:Ref is dropped, and "tail" lies outside the element. Declarations come first, the default
    // one leading, then Id.
    EXPECT_EQ(r.out, "<ds:SignedInfo xmlns=\"urn:d\" xmlns:ds=\"urn:ds2\" xmlns:u=\"urn:u\" Id=\"s\">t<ds:Ref></ds:Ref>"
                     "</ds:SignedInfo>");
    // The document element itself by name; its text after the end tag is never part of it.
    EXPECT_EQ(c14n(document, {"--element", "r"}).out, xmllint(document));
}

TEST(C14nTool, FormsAroundTheFirstBuffer)
{
    // <r>...</r> adds 7 bytes; 8,190 is the longest form the first buffer gives.
    for (size_t length : {8189u, 8190u, 8191u, 8192u, 20000u}) {
        SCOPED_TRACE(length);
        // Start tag (3 bytes) and end tag (4) make up the 7, so length 8,190 takes 8,183 x's. The
        // document is already in canonical form, hence the output has exactly the input's length;
        // 8,191 and above fall on the far side of the first buffer.
        std::string document = "<r>" + std::string(length - 7, 'x') + "</r>";
        Result r = c14n(document);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.size(), length);
        EXPECT_EQ(r.out, xmllint(document));
    }
}

// Fixes the tool's exit statuses: 1 when a document or file cannot be processed, 2 for a wrong
// command line.
TEST(C14nTool, FailuresExitWithOne)
{
    // Each case pairs options and a document with a part of the expected message. In the case of
    // a:q and b:q the names are spelled differently but both mean q in urn:x, so comparing the
    // written names alone would not find the repetition.
    const struct {
        std::vector<std::string> options;
        std::string document;
        // Looked up as a substring of the error output, so text around it, such as a file name,
        // does not matter.
        const char *message;
    } cases[] = {
        {{}, "<r><a></r>", "line 1: end tag \"r\" does not match \"a\""},
        {{}, "<r>\n&nbsp;</r>", "line 2: undefined entity &nbsp;"},
        {{}, "<r>x</r><s/>", "content after the document element"},
        {{}, "<p:r/>", "namespace prefix \"p\" of \"p:r\" is not declared"},
        {{}, "<r a=\"1\" a=\"2\"/>", "attribute \"a\" repeated"},
        {{}, "<r xmlns:a=\"urn:x\" xmlns:b=\"urn:x\" a:q=\"1\" b:q=\"2\"/>",
         "attribute \"b:q\" repeated in its namespace"},
        {{}, "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", "entity and attribute declarations are not supported"},
        {{}, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", "unsupported encoding"},
        {{}, "<r>\xFF</r>", "not valid UTF-8"},
        {{}, "<r><?pi data?></r>", "no canonical form of \"r\""},
        {{"--element", "missing"}, "<r/>", "no element called \"missing\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        Result r = c14n(c.document, c.options);
        EXPECT_EQ(r.status, 1);
        // Nothing may reach the standard output on failure, or a caller could take a partial form
        // for a complete one.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    Result bogus = c14n("<r/>", {"--bogus"});
    EXPECT_EQ(bogus.status, 2) << "a usage error";
    EXPECT_NE(bogus.err.find("usage: c14n"), std::string::npos) << bogus.err;
    // Calls run() directly because c14n() always creates the file it names.
    Result missing = run({C14N_TOOL, "/nonexistent/doc.xml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/doc.xml: No such file or directory"), std::string::npos) << missing.err;
}

TEST(C14nLoader, RecordsTheElementTexts)
{
    // The text is divided by the tag it follows: "a&<!--c-->b" comes after the start of r, "c" and
    // its line break after the end of x, "d" after the start of y and "e" after the end of y.
    Doc doc = load("<?xml version=\"1.0\"?>\n<p:r xmlns:p=\"urn:p\">a&amp;<!--c-->b<x/>c\r\n<y>d</y>e</p:r>\n");
    mxml_node_t *top = mxmlC14nDocTop(doc.get()), *root = mxmlC14nDocRoot(doc.get());
    // The XML declaration is an element whose name is the whole "?xml ...?" string; it is the top
    // of the tree and the document element is its child.
    EXPECT_STREQ(mxmlGetElement(top), "?xml version=\"1.0\"?");
    EXPECT_EQ(mxmlGetParent(root), top);
    mxml_node_t *x = mxmlFindElement(root, root, "x", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *y = mxmlFindElement(root, root, "y", nullptr, nullptr, MXML_DESCEND);
    EXPECT_STREQ(mxml_element_local_name(root), "r");
    // References are decoded but the comment keeps its markup and place, while the opaque node
    // checked below holds only "a&b".
    EXPECT_STREQ(mxml_element_text_after_start(root), "a&<!--c-->b");
    // A missing text is a null pointer, not an empty string; the line break after </p:r> is not
    // recorded.
    EXPECT_EQ(mxml_element_text_after_end(root), nullptr);
    EXPECT_EQ(mxml_element_text_after_start(x), nullptr);
    // XML line-end handling has turned \r\n into \n.
    EXPECT_STREQ(mxml_element_text_after_end(x), "c\n");
    EXPECT_STREQ(mxml_element_text_after_start(y), "d");
    EXPECT_STREQ(mxml_element_text_after_end(y), "e");
    // The ordinary tree: character data as opaque nodes, no comment nodes.
    EXPECT_STREQ(mxmlGetOpaque(mxmlGetFirstChild(root)), "a&b");
    EXPECT_STREQ(mxmlGetOpaque(mxmlGetFirstChild(y)), "d");
    // Elements built in code: local name from the name, no texts.
    mxml_node_t *built = mxmlNewElement(MXML_NO_PARENT, "ds:Signature");
    // The canonical form below lacks this text: a text node added in code is not one of the
    // recorded element texts, and a built element has none of those.
    mxmlNewText(built, 0, "ignored");
    EXPECT_STREQ(mxml_element_local_name(built), "Signature");
    EXPECT_EQ(canonical(built), "<ds:Signature></ds:Signature>");
    mxmlDelete(built);
}

TEST(C14nWriter, SavesAndTheirFailures)
{
    Doc doc = load("<?xml version=\"1.0\"?><r xmlns:ds=\"urn:ds\">a<ds:Signature>s</ds:Signature>b</r>");
    mxml_node_t *root = mxmlC14nDocRoot(doc.get());
    const std::string whole = "<r xmlns:ds=\"urn:ds\">a<ds:Signature>s</ds:Signature>b</r>";
    // "b" is the text after the signature's end tag, so it stays when the signature is skipped and
    // joins "a".
    EXPECT_EQ(canonical(root, 1, 1), "<r xmlns:ds=\"urn:ds\">ab</r>");

    char small[10];
    // The return value is the length of the whole form, 57, even though the ten-byte buffer takes
    // only the nine characters "<r xmlns:" and a terminator. A null buffer of size 0 therefore
    // just measures.
    EXPECT_EQ(mxmlC14nSaveString(root, small, sizeof small, 1, 0), static_cast<int>(whole.size()));
    EXPECT_STREQ(small, whole.substr(0, 9).c_str());
    EXPECT_EQ(mxmlC14nSaveString(root, nullptr, 0, 1, 0), static_cast<int>(whole.size()));

    // The stream and descriptor forms always keep signatures.
    FILE *stream = tmpfile();
    EXPECT_EQ(mxmlC14nSaveFile(root, stream, 1), static_cast<int>(whole.size()));
    char text[256] = {};
    // Switching a stream from writing to reading needs a repositioning call in between, and the
    // reading has to start at the first byte.
    rewind(stream);
    EXPECT_EQ(fread(text, 1, sizeof text - 1, stream), whole.size());
    EXPECT_EQ(text, whole);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nothing reads the pipe until the save has returned. That works because 57 bytes fit into its
    // buffer; a form larger than the pipe's capacity would block here for good.
    EXPECT_EQ(mxmlC14nSaveFd(root, fds[1], 0), static_cast<int>(whole.size()));
    close(fds[1]);
    // Clears what the stream test left behind, which is the same text and would let the comparison
    // below succeed without any data from the pipe.
    memset(text, 0, sizeof text);
    EXPECT_EQ(read(fds[0], text, sizeof text - 1), static_cast<ssize_t>(whole.size()));
    close(fds[0]);
    EXPECT_EQ(text, whole);
    // Opening /dev/full succeeds but writing to it fails with ENOSPC, so this checks that a write
    // error reaches the return value.
    int devFull = open("/dev/full", O_WRONLY);
    EXPECT_EQ(mxmlC14nSaveFd(root, devFull, 0), -1);
    close(devFull);

    // The declaration writes its document element in its place.
    std::string out;
    auto collect = [](int c, void *data) {
        static_cast<std::string *>(data)->push_back(static_cast<char>(c));
        return 0;
    };
    EXPECT_EQ(mxml_c14n_write_node(mxmlC14nDocTop(doc.get()), collect, &out, 1, 0), 0);
    EXPECT_EQ(out, whole);
    EXPECT_EQ(mxml_c14n_write_node(root, [](int, void *) { return -1; }, nullptr, 1, 0), -1);

    // Null, non-elements and a declaration without children.
    mxml_node_t *text_node = mxmlNewText(MXML_NO_PARENT, 0, "t");
    mxml_node_t *declaration = mxmlNewElement(MXML_NO_PARENT, "?xml version=\"1.0\"?");
    // Filled first so that the empty string afterwards proves that a failed save resets the
    // buffer.
    strcpy(small, "garbage");
    EXPECT_EQ(mxmlC14nSaveString(declaration, small, sizeof small, 1, 0), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(mxmlC14nSaveString(nullptr, small, sizeof small, 1, 0), -1);
    EXPECT_EQ(mxmlC14nSaveString(text_node, small, sizeof small, 1, 0), -1);
    EXPECT_EQ(mxmlC14nSaveAllocString(declaration, 1, 0), nullptr);
    // The stream is still open at this point, so the failure can only come from the null node.
    EXPECT_EQ(mxmlC14nSaveFile(nullptr, stream, 1), -1);
    fclose(stream);
    mxmlDelete(text_node);
    mxmlDelete(declaration);
}

TEST(C14nWriter, AttributeHelpers)
{
    Doc doc = load("<r xmlns:ds=\"urn:ds\" z=\"1\"><e b=\"2\" xmlns:z=\"urn:z\" xmlns=\"urn:a\" z:a=\"3\" a=\"4\"/></r>");
    mxml_node_t *root = mxmlC14nDocRoot(doc.get());
    mxml_node_t *e = mxmlFindElement(root, root, "e", nullptr, nullptr, MXML_DESCEND);
    EXPECT_EQ(mxml_attr_equals(root, "xmlns:ds", "urn:ds"), 1);
    EXPECT_EQ(mxml_attr_equals(root, "xmlns:ds", "urn:d"), 0);
    EXPECT_EQ(mxml_attr_equals(root, "xmlns:ds", nullptr), 0);
    // The declaration sits on r, not on e itself, so the answer has to come from looking upwards.
    EXPECT_EQ(mxml_ancestor_declares(e, "xmlns:ds", "urn:ds"), 1);
    EXPECT_EQ(mxml_ancestor_declares(e, "xmlns:u", "urn:ds"), 0);
    mxml_c14n_sort_attrs(e);
    std::string order;
    const char *name = nullptr;
    for (int i = 0; i < mxmlElementGetAttrCount(e); ++i) {
        mxmlElementGetAttrByIndex(e, i, &name);
        order += std::string(name) + " ";
    }
    // The sort reorders the element's own attributes from b, xmlns:z, xmlns, z:a, a. Declarations
    // go first, default before prefixed, then the attributes without a namespace by name, then
    // those in a namespace.
    EXPECT_EQ(order, "xmlns xmlns:z a b z:a ");
}

// A random tree of elements, attributes, texts and opaque strings.
void grow(mxml_node_t *parent, std::mt19937 &random, int depth)
{
    // Holds the characters that need escaping, a space, a non-ASCII letter and a long word, so
    // both escaping and line layout are exercised.
    static const char *const words[] = {"a", "b&c", "<d>", "\"q\"", "long-word-of-text", "x y", "é", "1 < 2"};
    // Gives 0 to n - 1; n must be positive.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int i = 0, n = pick(5); i < n; ++i) {
        // Beyond depth 3 only the cases 0 and 1 can come up, so no further elements are made and
        // the recursion ends: the call at depth 4 is the deepest.
        switch (pick(depth > 3 ? 2 : 4)) {
        case 0: mxmlNewText(parent, pick(2), words[pick(8)]); break;
        case 1: mxmlNewOpaque(parent, words[pick(8)]); break;
        default: {
            mxml_node_t *e = mxmlNewElement(parent, pick(2) ? "element" : "e");
            // An element gets zero to two attributes. The two names differ because setting the
            // same name twice would replace the first value.
            for (int k = 0, m = pick(3); k < m; ++k)
                mxmlElementSetAttr(e, k ? "attribute-name" : "a", words[pick(8)]);
            grow(e, random, depth + 1);
        }
        }
    }
}

// Writes the same node with one of the two writers and returns the text. The commented one is
// reached through its stream form, hence the temporary file.
std::string saved(mxml_node_t *node, bool ours, mxml_save_cb_t ws)
{
    if (!ours) {
        char *text = mxmlSaveAllocString(node, ws);
        std::string s = text ? text : "";
        free(text);
        return s;
    }
    FILE *stream = tmpfile();
    EXPECT_EQ(mxml_save_file_commented(node, stream, ws), 0);
    std::string s;
    rewind(stream);
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = getc(stream)) != EOF;)
        s.push_back(static_cast<char>(c));
    fclose(stream);
    return s;
}

// Supplies white space at three of the four positions, nothing after an opening tag. An element
// without children gets none before its end tag, and a node without a parent gets none before its
// tags.
const char *indent(mxml_node_t *node, int where)
{
    if (where == MXML_WS_BEFORE_OPEN || (where == MXML_WS_BEFORE_CLOSE && mxmlGetFirstChild(node)))
        return mxmlGetParent(node) ? "\n  " : nullptr;
    return where == MXML_WS_AFTER_CLOSE ? "\t" : nullptr;
}

TEST(CommentedSave, EqualsMiniXmlSaveAndKeepsTextsThatLookLikeComments)
{
    std::mt19937 random(29);
    for (int round = 0; round < 200; ++round) {
        mxml_node_t *top = mxmlNewElement(MXML_NO_PARENT, "?xml version=\"1.0\"?");
        grow(mxmlNewElement(top, "root"), random, 0);
        // Compared with and without a white-space callback, as the callback changes where lines
        // break.
        EXPECT_EQ(saved(top, true, indent), saved(top, false, indent)) << round;
        EXPECT_EQ(saved(top, true, nullptr), saved(top, false, nullptr)) << round;
        mxmlDelete(top);
    }
    // A text is character data however it looks; a comment is an element of its own.
    mxml_node_t *e = mxmlNewElement(MXML_NO_PARENT, "title");
    mxmlNewText(e, 0, "a&<!-- kept \"as is\" -->\"<!-- open");
    // Mini-XML writes an element's name between < and > as it stands, which turns this name into a
    // comment.
    mxmlNewElement(e, "!-- real --");
    const std::string text = saved(e, true, nullptr);
    EXPECT_EQ(text, "<title>a&amp;&lt;!-- kept &quot;as is&quot; --&gt;&quot;&lt;!-- open<!-- real --></title>\n");
    EXPECT_EQ(text, saved(e, false, nullptr));
    // The canonical form turns &quot; in text back into a plain quote, keeps &lt; and &gt;, and
    // drops the line break after the end tag.
    EXPECT_EQ(xmllint(text), "<title>a&amp;&lt;!-- kept \"as is\" --&gt;\"&lt;!-- open<!-- real --></title>");
    mxmlDelete(e);
    EXPECT_EQ(mxml_write_commented_string("x", [](int, void *) { return -1; }, nullptr), -1);

    // A loaded document saved again reads back with the same text (its comments are not
    // part of the tree).
    for (const auto &d : LOOKALIKES) {
        SCOPED_TRACE(d.what);
        Doc doc = load(d.document);
        // Canonicalising both sides evens out mere differences of notation, such as a CDATA
        // section against escaped text, so only the content is compared.
        EXPECT_EQ(xmllint(saved(mxmlC14nDocTop(doc.get()), true, nullptr)), xmllint(d.withoutComments));
    }
}

}  // namespace
