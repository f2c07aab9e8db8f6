// Object model: reading fixtures, navigating, building trees and writing them out.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "axiom.h"
#include "soap_engine_testkit.h"

using soapengine::testkit::TestEnv;

namespace {

// Exercises the XML object model through its C functions: trees are parsed or built by hand,
// navigated and changed, then written out and compared with exact text. Each test makes its own
// TestEnv, which carries the allocator and the last error number. Two tests also compare the
// number of live blocks with a baseline, so whatever they create must be freed before the final
// check. Refused input is judged by a null root together with the error number.
constexpr const char* kXsi = "http://www.w3.org/2001/XMLSchema-instance";

// A parsed tree freed with the test.
struct Parsed {
    const axutil_env_t* env;
    // Null when parsing failed; tests check this before they navigate.
    axiom_node_t* root;
    Parsed(const axutil_env_t* e, const std::string& xml) : env(e), root(axiom_node_create_from_buffer(e, xml.c_str())) {}
    // Needs the environment, so a Parsed must be declared after its TestEnv, which is then
    // destroyed later. Nodes below root must not be freed separately unless they are taken out of
    // the tree.
    ~Parsed() { axiom_node_free_tree(root, env); }
};

// The text belongs to the caller, so it is copied into a std::string and then given back to the
// allocator. A null result turns into a visible marker, which makes the comparison fail with a
// readable message.
std::string written(const axutil_env_t* env, axiom_node_t* node) {
    char* text = axiom_node_to_string(node, env);
    std::string result = text ? text : "<null>";
    AXIS2_FREE(env->allocator, text);
    return result;
}

// The data pointer is untyped and what it points to depends on the node type, so the type is
// checked before the cast. Text and comment nodes give null, which elements() uses as its filter.
axiom_element_t* elementOf(axiom_node_t* node, const axutil_env_t* env) {
    return axiom_node_get_node_type(node, env) == AXIOM_ELEMENT
               ? static_cast<axiom_element_t*>(axiom_node_get_data_element(node, env))
               : nullptr;
}

// The element children of a node.
std::vector<axiom_node_t*> elements(axiom_node_t* node, const axutil_env_t* env) {
    // Keeps document order, so an index counts elements only, skipping white space and comments.
    std::vector<axiom_node_t*> result;
    for (axiom_node_t* c = axiom_node_get_first_child(node, env); c; c = axiom_node_get_next_sibling(c, env))
        if (elementOf(c, env)) result.push_back(c);
    return result;
}

// The tests rely on the order of the five child elements: uuid 0, name 1, config 2, status 3,
// empty 4. The white space between them matters too, since it becomes text nodes and is expected
// back in the output.
const char* kFixture =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<n:getVeltoConfigInfoResponse xmlns:n=\"urn:smi:v1_0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <!-- the configuration in force -->\n"
    "  <uuid xsi:nil=\"true\"/>\n"
    "  <name nil=\"1\" lang=\"en\">velto<!-- split -->_config.xml</name>\n"
    "  <config><![CDATA[<room/>]]> &amp; &#65;</config>\n"
    "  <status xmlns=\"urn:smi:types\" xsi:type=\"n0:lastVeltoConfigPushStatus\">PENDING</status>\n"
    "  <empty></empty>\n"
    "</n:getVeltoConfigInfoResponse>";

// Checks one parsed fixture from the root down: node order, namespaces, attribute lookup, texts
// and searches by name.
TEST(SoapEngineAxiom, ReadsNamespacesAttributesTextsAndComments) {
    TestEnv env;
    Parsed doc(env, kFixture);
    // Stops here on failure, with the parser's message, because everything below needs a root.
    ASSERT_NE(doc.root, nullptr) << axutil_error_get_message(env.env()->error);
    axiom_element_t* root = elementOf(doc.root, env);
    EXPECT_STREQ(axutil_qname_to_string(axiom_element_get_qname(root, env, doc.root), env),
                 "getVeltoConfigInfoResponse|urn:smi:v1_0|n");

    // Children in document order: white space, comment, white space, element ...
    axiom_node_t* first = axiom_node_get_first_child(doc.root, env);
    // The line break and two spaces after the root's start tag form a text node of their own,
    // which ends where the comment begins.
    EXPECT_EQ(axiom_node_get_node_type(first, env), AXIOM_TEXT);
    EXPECT_STREQ(axiom_text_get_value(static_cast<axiom_text_t*>(axiom_node_get_data_element(first, env)), env), "\n  ");
    axiom_node_t* comment = axiom_node_get_next_sibling(first, env);
    EXPECT_EQ(axiom_node_get_node_type(comment, env), AXIOM_COMMENT);
    EXPECT_STREQ(axiom_comment_get_value(static_cast<axiom_comment_t*>(axiom_node_get_data_element(comment, env)), env),
                 " the configuration in force ");

    auto children = elements(doc.root, env);
    // Must hold before the indexing below, which goes up to children[4].
    ASSERT_EQ(children.size(), 5u);
    // Skips the leading text and comment, unlike the plain first child.
    EXPECT_EQ(axiom_node_get_first_element(doc.root, env), children[0]);
    axiom_element_t* uuid = elementOf(children[0], env);
    axiom_element_t* name = elementOf(children[1], env);
    axiom_element_t* config = elementOf(children[2], env);
    axiom_element_t* status = elementOf(children[3], env);

    // Unqualified children have no namespace; the default namespace applies to status.
    EXPECT_EQ(axiom_element_get_namespace(uuid, env, children[0]), nullptr);
    // The text form ends after the URI because a default namespace has no prefix.
    EXPECT_STREQ(axutil_qname_to_string(axiom_element_get_qname(status, env, children[3]), env), "status|urn:smi:types");

    // Lookup by name: "prefix:local" for prefixed attributes, "local" for plain ones.
    struct Lookup {
        axiom_element_t* element;
        const char* name;
        // Null means that the lookup must find nothing.
        const char* value;
    };
    // The element uuid has only the prefixed nil and name only the plain one, so trying both
    // spellings on both shows that neither stands in for the other.
    const Lookup lookups[] = {
        {uuid, "nil", nullptr},          {uuid, "xsi:nil", "true"}, {name, "nil", "1"},
        {name, "xsi:nil", nullptr},      {name, "lang", "en"},      {status, "type", nullptr},
        {status, "xsi:type", "n0:lastVeltoConfigPushStatus"},       {config, "nil", nullptr},
    };
    for (const Lookup& l : lookups) {
        const char* value = axiom_element_get_attribute_value_by_name(l.element, env, l.name);
        if (l.value)
            EXPECT_STREQ(value, l.value) << l.name;
        else
            EXPECT_EQ(value, nullptr) << l.name;
    }

    // The attribute table is keyed by the qualified name's text form.
    axutil_hash_t* attributes = axiom_element_get_all_attributes(uuid, env);
    ASSERT_NE(attributes, nullptr);
    std::vector<std::string> keys;
    // This element has a single attribute, so the order in which the table is walked doesn't
    // matter.
    for (axutil_hash_index_t* hi = axutil_hash_first(attributes, env); hi; hi = axutil_hash_next(env, hi)) {
        const void* key = nullptr;
        void* value = nullptr;
        axutil_hash_this(hi, &key, nullptr, &value);
        keys.push_back(static_cast<const char*>(key));
        EXPECT_STREQ(axiom_attribute_get_localname(static_cast<axiom_attribute_t*>(value), env), "nil");
    }
    // The key has the local|uri|prefix form of axutil_qname_to_string, with the full namespace URI
    // in the middle.
    EXPECT_EQ(keys, std::vector<std::string>{std::string("nil|") + kXsi + "|xsi"});
    // An element without attributes gives null, not an empty table.
    EXPECT_EQ(axiom_element_get_all_attributes(config, env), nullptr);
    // Its text form ends in other while the table key ends in xsi, so a lookup by key text alone
    // would miss the attribute.
    axutil_qname_t* nilName = axutil_qname_create(env, "nil", kXsi, "other");
    EXPECT_STREQ(axiom_element_get_attribute_value(uuid, env, nilName), "true") << "prefix not compared";
    // The lookup leaves the name with the caller, who frees it.
    axutil_qname_free(nilName, env);

    // Texts: joined across comments, CDATA and entities decoded, NULL without a text child.
    EXPECT_STREQ(axiom_element_get_text(name, env, children[1]), "velto_config.xml");
    // The CDATA part, the ampersand entity and character reference 65, the letter A, come back as
    // one plain string.
    EXPECT_STREQ(axiom_element_get_text(config, env, children[2]), "<room/> & A");
    EXPECT_EQ(axiom_element_get_text(uuid, env, children[0]), nullptr);
    // A start tag followed at once by its end tag creates no text node, so the result is null, not
    // an empty string.
    EXPECT_EQ(axiom_element_get_text(elementOf(children[4], env), env, children[4]), nullptr);

    axutil_qname_t* wanted = axutil_qname_create(env, "status", "urn:smi:types", nullptr);
    axiom_node_t* found = nullptr;
    // The return value is the element, while found receives its node; both are checked against the
    // same child.
    EXPECT_EQ(axiom_element_get_first_child_with_qname(root, env, wanted, doc.root, &found), status);
    EXPECT_EQ(found, children[3]);
    axutil_qname_free(wanted, env);
    // The declaration sits on the root, so the search that starts at uuid has to climb. The null
    // prefix leaves the match to the URI alone.
    axiom_namespace_t* xsi = axiom_element_find_namespace(uuid, env, children[0], kXsi, nullptr);
    ASSERT_NE(xsi, nullptr);
    EXPECT_STREQ(axiom_namespace_get_prefix(xsi, env), "xsi");
}

// The first writing may change the notation, but reading that text and writing it again must
// reproduce it exactly.
TEST(SoapEngineAxiom, WritesWhatItReadAndReadsWhatItWrote) {
    TestEnv env;
    Parsed doc(env, kFixture);
    std::string once = written(env, doc.root);
    // Three notations change: CDATA becomes escaped text, the character reference becomes A, and
    // the empty tag pair becomes one self-closing tag. The XML declaration isn't written, whereas
    // white space and comments survive.
    EXPECT_EQ(once,
              "<n:getVeltoConfigInfoResponse xmlns:n=\"urn:smi:v1_0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
              "  <!-- the configuration in force -->\n"
              "  <uuid xsi:nil=\"true\"/>\n"
              "  <name nil=\"1\" lang=\"en\">velto<!-- split -->_config.xml</name>\n"
              "  <config>&lt;room/&gt; &amp; A</config>\n"
              "  <status xmlns=\"urn:smi:types\" xsi:type=\"n0:lastVeltoConfigPushStatus\">PENDING</status>\n"
              "  <empty/>\n"
              "</n:getVeltoConfigInfoResponse>");
    Parsed again(env, once);
    ASSERT_NE(again.root, nullptr);
    EXPECT_EQ(written(env, again.root), once);

    // A subtree written alone declares the namespaces it uses.
    axiom_node_t* status = elements(doc.root, env)[3];
    EXPECT_EQ(written(env, status),
              "<status xmlns=\"urn:smi:types\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xsi:type=\"n0:lastVeltoConfigPushStatus\">PENDING</status>");
}

TEST(SoapEngineAxiom, BuildsDocumentsWithDataSourcesWrittenVerbatim) {
    TestEnv env;
    // Taken after TestEnv exists, so the blocks of the environment itself don't count.
    long baseline = env.allocator().liveBlocks();
    // The document pattern of the service's bindings.
    axiom_namespace_t* ns = axiom_namespace_create(env, "urn:smi:v1_1", "n");
    axiom_node_t* docNode = nullptr;
    axiom_element_t* doc = axiom_element_create(env, nullptr, "getBitstreamInfoResponse", ns, &docNode);
    ASSERT_NE(doc, nullptr);
    // Sets the namespace that the element already has; the expected output still shows a single
    // declaration of n.
    EXPECT_EQ(axiom_element_set_namespace(doc, env, ns, docNode), AXIS2_SUCCESS);
    axiom_namespace_t* xsi = axiom_namespace_create(env, kXsi, "xsi");
    // The element takes over xsi, so the test neither frees it nor uses it again.
    EXPECT_EQ(axiom_element_declare_namespace_assume_param_ownership(doc, env, xsi), AXIS2_SUCCESS);
    axiom_namespace_t* types = axiom_namespace_create(env, "urn:smi:types", "n0");
    EXPECT_EQ(axiom_element_declare_namespace_assume_param_ownership(doc, env, types), AXIS2_SUCCESS);
    // The type attribute in the schema-types namespace under the prefix xsi, as the
    // bindings make it: the prefix is already bound on the element, so it is written as is.
    axiom_namespace_t* typeNs = axiom_namespace_create(env, "urn:smi:types", "xsi");
    axiom_attribute_t* type = axiom_attribute_create(env, "type", "bitstreamInfo", typeNs);
    EXPECT_EQ(axiom_element_add_attribute(doc, env, type, docNode), AXIS2_SUCCESS);

    axiom_node_t* sourceNode = nullptr;
    // The source becomes a child node of docNode and goes when that tree is freed.
    axiom_data_source_t* source = axiom_data_source_create(env, docNode, &sourceNode);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(axiom_node_get_data_element(sourceNode, env), source);
    // The stream belongs to the data source and isn't freed here.
    axutil_stream_t* stream = axiom_data_source_get_stream(source, env);
    const std::string raw = "<info xsi:type=\"bitstreamInfo\"><n0:lfeChannelCount>1</n0:lfeChannelCount></info>";
    // These bytes must appear unescaped in the output. They use n0 and xsi without declaring them,
    // so the enclosing element has to declare both.
    axutil_stream_write(stream, env, raw.data(), raw.size());

    std::string out = written(env, docNode);
    EXPECT_EQ(out,
              "<n:getBitstreamInfoResponse xmlns:n=\"urn:smi:v1_1\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:n0=\"urn:smi:types\" xsi:type=\"bitstreamInfo\">" + raw + "</n:getBitstreamInfoResponse>");
    {
        // The inner scope frees the second tree before the live blocks are counted; otherwise its
        // blocks would still be included.
        Parsed reread(env, out);
        EXPECT_NE(reread.root, nullptr) << "well-formed";
    }

    // A second declaration of a bound prefix for another URI is refused; the tree keeps it.
    axiom_namespace_t* clash = axiom_namespace_create(env, "urn:other", "n0");
    // The prefix n0 is already bound to the types URI on this element.
    EXPECT_EQ(axiom_element_declare_namespace(doc, env, docNode, clash), AXIS2_FAILURE);
    axiom_namespace_free(clash, env);  // held by the tree: no effect
    axiom_namespace_free(ns, env);

    // Also releases the attribute, the data source and the namespaces held by the tree.
    axiom_node_free_tree(docNode, env);
    EXPECT_EQ(env.allocator().liveBlocks(), baseline) << "namespaces shared in the tree are freed once";
}

TEST(SoapEngineAxiom, UnqualifiedChildOfDefaultNamespaceIsWrittenWithEmptyDeclaration) {
    TestEnv env;
    axiom_node_t* root = nullptr;
    // The null prefix makes this the default namespace, which would also cover child elements.
    axiom_element_create(env, nullptr, "echo", axiom_namespace_create(env, "urn:echo", nullptr), &root);
    axiom_node_t* child = nullptr;
    // Without a namespace of its own, the child has to cancel the default one, or a reader would
    // place it in the parent's namespace.
    axiom_element_t* element = axiom_element_create(env, root, "peer", nullptr, &child);
    axiom_element_set_text(element, env, "a<b", child);
    // Replaces the first text instead of adding to it; only this value shows up in the output.
    axiom_element_set_text(element, env, "127.0.0.2", child);
    // The carriage return has to be written as a character reference, because an XML parser turns
    // a raw one into a line feed. Tabs and quotes can stay as they are in element text.
    axiom_text_create(env, root, "tab\there \"q\"\r", nullptr);
    axiom_comment_create(env, root, " note ", nullptr);
    // In an attribute the quote would end the value and a raw line feed would be read back as a
    // space, so both have to be escaped.
    axiom_attribute_t* attr = axiom_attribute_create(env, "v", "\"<&>\"\n", nullptr);
    axiom_element_add_attribute(element, env, attr, child);
    std::string out = written(env, root);
    EXPECT_EQ(out,
              "<echo xmlns=\"urn:echo\"><peer xmlns=\"\" v=\"&quot;&lt;&amp;&gt;&quot;&#10;\">127.0.0.2</peer>"
              "tab\there \"q\"&#13;<!-- note --></echo>");
    Parsed reread(env, out);
    ASSERT_NE(reread.root, nullptr);
    axiom_node_t* peer = axiom_node_get_first_element(reread.root, env);
    EXPECT_EQ(axiom_element_get_namespace(elementOf(peer, env), env, peer), nullptr);
    // Every special character, the line feed included, has to survive the round trip.
    EXPECT_STREQ(axiom_element_get_attribute_value_by_name(elementOf(peer, env), env, "v"), "\"<&>\"\n");
    // This tree was built by hand, so no Parsed object frees it.
    axiom_node_free_tree(root, env);
}

// Moves nodes around one small tree, checking the links through the written text, and then frees a
// very deep one.
TEST(SoapEngineAxiom, RelinksNodesAndFreesDeepTrees) {
    TestEnv env;
    long baseline = env.allocator().liveBlocks();
    axiom_node_t *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    axiom_element_create(env, nullptr, "a", nullptr, &a);
    axiom_element_create(env, a, "b", nullptr, &b);
    axiom_element_create(env, a, "c", nullptr, &c);
    // Starts as a separate root, so the insertion below has to join two trees.
    axiom_element_create(env, nullptr, "d", nullptr, &d);
    EXPECT_EQ(axiom_node_insert_sibling_before(c, env, d), AXIS2_SUCCESS);
    EXPECT_EQ(written(env, a), "<a><b/><d/><c/></a>");
    // Adding a node that already has a parent unlinks it there first, so d shows up once.
    EXPECT_EQ(axiom_node_add_child(b, env, d), AXIS2_SUCCESS) << "moves d";
    EXPECT_EQ(written(env, a), "<a><b><d/></b><c/></a>");
    // At this point a contains b, which contains d, so a can't go below d.
    EXPECT_EQ(axiom_node_add_child(d, env, a), AXIS2_FAILURE) << "no cycles";
    // Detaching keeps c alive with its contents, and the caller gets the same pointer back for
    // reuse.
    EXPECT_EQ(axiom_node_detach(c, env), c);
    EXPECT_EQ(axiom_node_get_parent(c, env), nullptr);
    EXPECT_EQ(axiom_node_get_last_child(a, env), b);
    EXPECT_EQ(axiom_node_insert_sibling_after(b, env, c), AXIS2_SUCCESS);
    EXPECT_EQ(axiom_node_get_previous_sibling(c, env), b);
    EXPECT_EQ(written(env, a), "<a><b><d/></b><c/></a>");
    // Freeing an inner node unlinks it from a and takes d along, so neither b nor d may be used
    // afterwards.
    axiom_node_free_tree(b, env);
    EXPECT_EQ(written(env, a), "<a><c/></a>");
    axiom_node_free_tree(a, env);

    axiom_node_t* top = nullptr;
    axiom_element_create(env, nullptr, "deep", nullptr, &top);
    axiom_node_t* at = top;
    // The old value of at is passed as the parent before the call overwrites it with the new node,
    // so each pass goes one level deeper. With the top element this makes 200001 levels, enough to
    // exhaust a usual stack if freeing took one call per level.
    for (int i = 0; i < 200000; ++i) axiom_element_create(env, at, "x", nullptr, &at);
    axiom_node_free_tree(top, env);
    // Covers both trees, since the baseline was taken before the first.
    EXPECT_EQ(env.allocator().liveBlocks(), baseline);
}

TEST(SoapEngineAxiom, RefusesMalformedDocuments) {
    TestEnv env;
    // Includes input without any element, unclosed and mismatched tags, two roots, a repeated
    // attribute, an unbound prefix and an undefined entity.
    const char* cases[] = {"", "plain text", "<a>", "<a></b>", "<a/><b/>", "<a x='1' x='2'/>", "<p:a/>",
                           "<a>&undefined;</a>", "<?xml version=\"1.0\"?>"};
    for (const char* xml : cases) {
        // Clears the number left by the previous case, so that the check below sees only this one.
        env.resetError();
        Parsed doc(env, xml);
        EXPECT_EQ(doc.root, nullptr) << xml;
        EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_XML_PARSE_FAILED) << xml;
        EXPECT_NE(std::string(axutil_error_get_message(env.env()->error)).find("not well-formed"), std::string::npos);
    }
}

// A document type must be refused as such, with an error number different from the one for
// malformed text.
TEST(SoapEngineAxiom, RefusesDocumentTypesWithoutReadingEntities) {
    TestEnv env;
    // The file really exists, so a missing file can't be the reason for a refusal.
    const std::string secretPath = ::testing::TempDir() + "soap_engine_secret.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // parsing.
    std::ofstream(secretPath) << "TOP-SECRET";
    // Covers a bare declaration, an external entity, an external subset, a parameter entity and
    // nested entities. In the last case y is six times x, or 12 characters, and its three uses
    // would expand to 36.
    const std::string cases[] = {
        "<!DOCTYPE a><a/>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secretPath + "\">]><a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"file://" + secretPath + "\"><a/>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + secretPath + "\"> %p;]><a/>",
        "<!DOCTYPE a [<!ENTITY x \"xx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;\">]><a>&y;&y;&y;</a>",
    };
    for (const std::string& xml : cases) {
        env.resetError();
        Parsed doc(env, xml);
        EXPECT_EQ(doc.root, nullptr) << xml;
        EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_XML_DOCTYPE_NOT_ALLOWED) << xml;
    }
}

}  // namespace
