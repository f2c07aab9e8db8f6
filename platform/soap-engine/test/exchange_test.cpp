// One SOAP exchange without HTTP: envelopes in, operation and peer to the service, response
// or fault envelope out; refused documents never reach the service.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "service_library.h"
#include "soap_engine_testkit.h"
#include "soap_exchange.h"
#include "xml_limits.h"

using namespace soapengine::host;
using soapengine::testkit::TestEnv;

namespace {

constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";

// The body starts with a line break and two blanks, so the engine has to pass over white space
// text before it finds the operation's element.
std::string envelope(const char* soapUri, const std::string& body) {
    return std::string("<s:Envelope xmlns:s=\"") + soapUri + "\"><s:Header/><s:Body>\n  " + body +
           "</s:Body></s:Envelope>";
}

// A skeleton that records what the engine handed it.
struct Recorder {
    axis2_svc_skeleton_t skeleton;  // first: the engine sees only this
    int invokes = 0;
    int faults = 0;
    std::string operation, operationUri, peer, contentName;
    std::thread::id invokeThread, faultThread;
    bool fail = false;
    bool detachedFaultNode = true;  // on_fault answers a detached tree instead of a child
};

// The cast holds only while skeleton stays the first member and each skeleton handed in sits
// inside a Recorder, as the fixture's does.
Recorder* recorderOf(axis2_svc_skeleton_t* s) { return reinterpret_cast<Recorder*>(s); }

// Copies what it reads into the Recorder's own strings, because run expects the request's memory
// to be released before the test looks at them. There are no null checks on the way to the name:
// the exchange must supply an operation context, an operation and the peer property, or the test
// crashes here.
axiom_node_t* recordInvoke(axis2_svc_skeleton_t* s, const axutil_env_t* env, axiom_node_t* node, axis2_msg_ctx_t* ctx) {
    Recorder* r = recorderOf(s);
    ++r->invokes;
    r->invokeThread = std::this_thread::get_id();
    const axutil_qname_t* qname = axis2_op_get_qname(axis2_op_ctx_get_op(axis2_msg_ctx_get_op_ctx(ctx, env), env), env);
    r->operation = axutil_qname_get_localpart(qname, env);
    const char* uri = axutil_qname_get_uri(qname, env);
    // An operation without a namespace may give a null URI, which must not reach std::string.
    r->operationUri = uri ? uri : "";
    r->peer = static_cast<char*>(axutil_property_get_value(axis2_msg_ctx_get_property(ctx, env, "peer_ip_addr"), env));
    r->contentName = axiom_element_get_localname(static_cast<axiom_element_t*>(axiom_node_get_data_element(node, env)), env);
    if (r->fail) {
        // Setting the error and returning null is what makes the engine turn to on_fault. The echo
        // service reports failure in the same way.
        AXIS2_ERROR_SET(env->error, 2757, AXIS2_FAILURE);
        return nullptr;
    }
    // Answer with the request's own content element: the engine must take it over safely.
    return node;
}

// Returns the fault element either as a tree of its own or as a node already linked under parent.
// The engine has to accept both forms and still write the element once.
axiom_node_t* recordFault(axis2_svc_skeleton_t* s, const axutil_env_t* env, axiom_node_t* parent) {
    Recorder* r = recorderOf(s);
    ++r->faults;
    r->faultThread = std::this_thread::get_id();
    axiom_node_t* node = nullptr;
    axiom_namespace_t* ns = axiom_namespace_create(env, "urn:smi:v1_0", "n");
    axiom_element_create(env, r->detachedFaultNode ? nullptr : parent, "fault", ns, &node);
    return node;
}

// The slots are init, invoke, on_fault and free, then one more, as the echo service's table fills
// them. The fixture owns the skeleton as a plain member, so free stays null: there is no block to
// give back to the allocator.
const axis2_svc_skeleton_ops_t kRecorderOps = {nullptr, recordInvoke, recordFault, nullptr, nullptr};

class SoapEngineExchange : public ::testing::Test {
protected:
    // Only the two fields of the skeleton need setting by hand; the other members of Recorder have
    // defaults or start empty.
    SoapEngineExchange() {
        recorder.skeleton.ops = &kRecorderOps;
        recorder.skeleton.func_array = nullptr;
    }

    // Sends one request straight to exchange and compares the allocator's live blocks before and
    // after, so tests that go through here also check for leaks on their success, refusal or fault
    // path. The request carries only a pointer and a length for the body, which therefore has to
    // outlive the call.
    SoapReply run(const std::string& body, const std::string& action = "", const std::string& type = "text/xml") {
        ServiceEndpoint endpoint{&recorder.skeleton, env.env()->allocator, env.log().log()};
        long before = env.allocator().liveBlocks();
        SoapReply reply = exchange(endpoint, {body.data(), body.size(), action, type, "127.0.0.2"});
        EXPECT_EQ(env.allocator().liveBlocks(), before) << "every request's memory is returned";
        return reply;
    }

    TestEnv env;
    Recorder recorder;
};

// The body element is setMuteRequest in all cases, so getGain can only come from the action
// parameter of the content type, which shows that an action wins over the body. With an empty,
// quoted empty or absent action the name comes from the body element, less its "Request" ending:
// setMuteRequest gives setMute.
TEST_F(SoapEngineExchange, FindsTheOperationFromTheActionOrTheBodyElement) {
    struct Case {
        const char* soapUri;
        const char* action;
        const char* contentType;
        const char* operation;
    };
    const Case cases[] = {
        {kSoap11, "\"http://smi.example/kq/ws/smi/v1_0/setMute\"", "text/xml", "setMute"},
        {kSoap11, "urn:setMute", "text/xml; charset=utf-8", "setMute"},
        {kSoap11, "\"\"", "text/xml", "setMute"},
        {kSoap11, "", "text/xml", "setMute"},
        {kSoap12, "", "application/soap+xml; charset=utf-8; action=\"urn:getGain\"", "getGain"},
        {kSoap12, "", "application/soap+xml", "setMute"},
    };
    for (const Case& c : cases) {
        SoapReply reply = run(envelope(c.soapUri, "<n:setMuteRequest xmlns:n=\"urn:smi:v1_0\"><shouldBeMuted>true"
                                                  "</shouldBeMuted></n:setMuteRequest>"),
                              c.action, c.contentType);
        EXPECT_EQ(reply.httpStatus, 200) << reply.body;
        EXPECT_EQ(recorder.operation, c.operation) << c.action << " " << c.contentType;
        // The namespace is expected for getGain too, though its action "urn:getGain" does not
        // contain it.
        EXPECT_EQ(recorder.operationUri, "urn:smi:v1_0");
        EXPECT_EQ(recorder.peer, "127.0.0.2");
        EXPECT_EQ(recorder.contentName, "setMuteRequest");
        // recordInvoke returned the request's own element, so it must come back under a new
        // envelope of the same SOAP version. The match is exact from Envelope to end tag, hence
        // the white space that preceded the element in the request must be gone.
        EXPECT_NE(reply.body.find(std::string("<soapenv:Envelope xmlns:soapenv=\"") + c.soapUri + "\"><soapenv:Body>"
                                  "<n:setMuteRequest xmlns:n=\"urn:smi:v1_0\"><shouldBeMuted>true</shouldBeMuted>"
                                  "</n:setMuteRequest></soapenv:Body></soapenv:Envelope>"),
                  std::string::npos)
            << reply.body;
        // Comparing the pointers is enough because the table holds the constant kSoap12 itself.
        // rfind with position 0 tests for a prefix, so a charset may follow the media type.
        EXPECT_EQ(reply.contentType.rfind(c.soapUri == kSoap12 ? "application/soap+xml" : "text/xml", 0), 0u);
    }
}

// The action names a usable operation throughout, so a refusal can only come from the document.
// Such faults go out with status 500 for the text/xml cases and 400 for application/soap+xml. The
// last case has a Body, but in the SOAP 1.1 namespace inside a 1.2 envelope, and that does not
// count as one.
TEST_F(SoapEngineExchange, RefusesWhatIsNoSoapRequestWithoutCallingTheService) {
    struct Case {
        std::string body;
        const char* contentType;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>", "text/xml", 500, "not well-formed"},
        {"", "text/xml", 500, "not well-formed"},
        {"<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + envelope(kSoap11, "<a>&x;</a>"), "text/xml", 500,
         "document type declarations are not allowed"},
        {"<Envelope><Body><a/></Body></Envelope>", "text/xml", 500, "not a SOAP 1.1 or 1.2 envelope"},
        {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header/></s:Envelope>", "text/xml", 500,
         "no Body element"},
        {envelope(kSoap11, "  <!-- nothing -->  "), "text/xml", 500, "holds no element"},
        {"<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>", "application/soap+xml", 400,
         "not well-formed"},
        {"<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><b:Body xmlns:b=\"" + std::string(kSoap11) +
             "\"><a/></b:Body></s:Envelope>", "application/soap+xml", 400, "no Body element"},
    };
    for (const Case& c : cases) {
        SoapReply reply = run(c.body, "urn:setMute", c.contentType);
        EXPECT_EQ(reply.httpStatus, c.status) << c.body;
        EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
        // SOAP 1.1 calls the sender's fault Client and SOAP 1.2 calls it Sender, so either name
        // may appear.
        EXPECT_TRUE(reply.body.find("soapenv:Client") != std::string::npos ||
                    reply.body.find("soapenv:Sender") != std::string::npos)
            << reply.body;
    }
    // The recorder is shared by the whole table, so one check after the loop covers all its cases.
    EXPECT_EQ(recorder.invokes, 0);
    EXPECT_EQ(recorder.faults, 0);
}

// A request element with n attributes, or nested n levels deep below the envelope's Body.
std::string withAttributes(size_t n) {
    std::string element = "<n:setMuteRequest xmlns:n=\"urn:smi:v1_0\"";
    // Starts at 1 because the namespace declaration already counts as one attribute: n = 3 adds a1
    // and a2. The result is right only for n of at least 1.
    for (size_t i = 1; i < n; ++i) element += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return element + "/>";
}

// Collects start and end tags separately and joins them, so nested(2) is <d><d></d></d> and
// nested(0) is empty.
std::string nested(size_t levels) {
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) {
        open += "<d>";
        close += "</d>";
    }
    return open + close;
}

// Each limit is tried at its last accepted and first refused value where the table has a pair.
// nested(254) plus Envelope and Body makes 256 levels and is served, while nested(255) makes 257
// and is refused.
TEST_F(SoapEngineExchange, DocumentsOverTheShapeLimitsAreRefusedBeforeAnyTreeIsBuilt) {
    struct Case {
        std::string content;
        const char* reason;  // nullptr: served
    };
    std::string manyNodes;
    // Counting from 0 up to and including 100000 gives 100001 elements, over the limit before the
    // envelope is even counted.
    for (int i = 0; i <= 100000; ++i) manyNodes += "<a/>";
    // Envelope and Body are two levels of the document; xmlns:n is the first attribute.
    const Case cases[] = {
        {withAttributes(256), nullptr},
        {withAttributes(257), "XML element has more than 256 attributes"},
        {nested(254), nullptr},
        {nested(255), "XML document nests deeper than 256 levels"},
        {"<n:setMuteRequest xmlns:n=\"urn:smi:v1_0\">" + manyNodes + "</n:setMuteRequest>",
         "XML document has more than 100000 nodes"},
    };
    for (const Case& c : cases) {
        // Log and invoke count start afresh for each case; otherwise a line or a call from an
        // earlier case could satisfy or spoil the checks below.
        env.log().clear();
        recorder.invokes = 0;
        const std::string body = envelope(kSoap11, c.content);
        long before = env.allocator().allocations();
        SoapReply reply = run(body, "urn:setMute");
        if (!c.reason) {
            EXPECT_EQ(reply.httpStatus, 200) << c.content.substr(0, 80);
            EXPECT_EQ(recorder.invokes, 1);
            continue;
        }
        EXPECT_EQ(reply.httpStatus, 500);
        // The expected text stops right after the reason, so the fault string may go on with
        // further detail.
        EXPECT_NE(reply.body.find(std::string("<faultcode>soapenv:Client</faultcode><faultstring>") + c.reason),
                  std::string::npos)
            << reply.body.substr(0, 300);
        EXPECT_TRUE(env.log().has(std::string("request from 127.0.0.2 refused: ") + c.reason)) << c.reason;
        EXPECT_EQ(recorder.invokes, 0);
        // Only the fault's own few blocks: no tree of the request was built.
        EXPECT_LT(env.allocator().allocations() - before, 100) << c.reason;
    }
}

// Calls the limit check directly on raw text. An empty result means only that no limit was
// exceeded, not that the text is well-formed: the case with 257 attributes is never closed and
// still gets its reason, while a run of 50 "<" and an empty text get none.
TEST(SoapEngineXmlLimits, CountsOnlyWhatTheReaderWouldBuild) {
    auto attributes = [](size_t n, const char* quote) {
        std::string text = "<e";
        const char* other = quote[0] == '"' ? "'" : "\"";
        // The value holds ">", "/", "<" and the other kind of quote, so a scan that did not follow
        // quotes would end the tag too early. With n = 1 and a double quote the result is <e
        // a0="v>/<'". The tag is left open for the caller to finish.
        for (size_t i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=" + quote + "v>/<" + other + quote;
        return text;
    };
    std::string deep = "<r>";
    for (int i = 0; i < 300; ++i) deep += "<d/>";  // empty elements add no level
    // Comment, CDATA section and processing instruction each hold text that would break a limit if
    // it were read as markup, but none of it makes elements or attributes.
    std::string lookalikes = "<r><!-- " + attributes(300, "'") + " --><![CDATA[" + nested(300) + "]]><?pi " +
                             attributes(300, "\"") + "?></r>";
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {attributes(256, "\"") + "/>", ""},
        {attributes(257, "'") + ">", "XML element has more than 256 attributes"},
        {deep + "</r>", ""},
        {lookalikes, ""},
        {nested(256), ""},
        {nested(257), "XML document nests deeper than 256 levels"},
        {"<r>" + std::string(50, '<') + "</r>", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmlLimitExceeded(c.text.data(), c.text.size()), c.reason) << c.text.substr(0, 60);
}

// Both ways of returning the fault node must give the same bytes, with the element exactly once
// inside detail. The request element has no namespace here, which also takes recordInvoke through
// its empty URI branch.
TEST_F(SoapEngineExchange, FaultDetailHoldsTheNodeOfOnFaultFromTheSameThread) {
    recorder.fail = true;
    for (bool detached : {true, false}) {
        recorder.detachedFaultNode = detached;
        SoapReply reply = run(envelope(kSoap11, "<setGainRequest><gain>5</gain></setGainRequest>"));
        EXPECT_EQ(reply.httpStatus, 500);
        EXPECT_NE(reply.body.find("<faultcode>soapenv:Server</faultcode><faultstring>SOAP service fault</faultstring>"
                                  "<detail><n:fault xmlns:n=\"urn:smi:v1_0\"/></detail>"),
                  std::string::npos)
            << reply.body;
        // Error state may be kept per thread, as the echo service's thread_local flag is, so
        // on_fault has to run where invoke failed.
        EXPECT_EQ(recorder.faultThread, recorder.invokeThread);
    }
    EXPECT_EQ(recorder.invokes, 2);
    EXPECT_EQ(recorder.faults, 2);

    // A failure of the service stays at 500 in SOAP 1.2 as well, unlike the 400 for a document the
    // sender got wrong. detachedFaultNode is still false from the loop, so this node is a child of
    // parent.
    SoapReply reply = run(envelope(kSoap12, "<setGainRequest/>"), "", "application/soap+xml");
    EXPECT_EQ(reply.httpStatus, 500);
    EXPECT_NE(reply.body.find("<soapenv:Code><soapenv:Value>soapenv:Receiver</soapenv:Value></soapenv:Code>"
                              "<soapenv:Reason><soapenv:Text xml:lang=\"en\">SOAP service fault</soapenv:Text>"
                              "</soapenv:Reason><soapenv:Detail><n:fault"),
              std::string::npos)
        << reply.body;
}

TEST_F(SoapEngineExchange, ServesTheEchoServiceLibrary) {
    // Declared before the endpoint, which holds a pointer to its skeleton; the service must stay
    // alive through both exchanges.
    ServiceLibrary service(ECHO_SERVICE_PATH, env.env());
    ServiceEndpoint endpoint{service.skeleton(), env.env()->allocator, env.log().log()};
    std::string body = envelope(kSoap11, "<n:getGainRequest xmlns:n=\"urn:smi:v1_0\"/>");
    SoapReply reply = exchange(endpoint, {body.data(), body.size(), "", "text/xml", "10.1.2.3"});
    EXPECT_EQ(reply.httpStatus, 200);
    // The service puts echo in a default namespace but creates its children without one, so the
    // writer has to cancel the default with xmlns="".
    EXPECT_NE(reply.body.find("<operation xmlns=\"\">getGain</operation><peer xmlns=\"\">10.1.2.3</peer>"),
              std::string::npos)
        << reply.body;

    // The number goes from the request into env->error during invoke and is read back from there
    // in on_fault, so 2733 in the reply shows that nothing reset it in between.
    body = envelope(kSoap11, "<fail><errno>2733</errno></fail>");
    reply = exchange(endpoint, {body.data(), body.size(), "", "text/xml", "10.1.2.3"});
    EXPECT_EQ(reply.httpStatus, 500);
    EXPECT_NE(reply.body.find("<detail><echoFault><errno>2733</errno><sameThread>true</sameThread></echoFault></detail>"),
              std::string::npos)
        << reply.body;
}

// Once blanks and quotes are stripped, the operation is what follows the last separator, be it a
// slash, "#" or ":"; a plain name is kept whole and an empty action gives an empty name.
TEST(SoapEngineExchangeHelpers, OperationOfAction) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"urn:setMute\"", "setMute"}, {"http://h/kq/ws/smi/v1_1/getWayCount", "getWayCount"},
        {"urn:x#getGain", "getGain"},   {"\"\"", ""},
        {"", ""},                       {"  \"plain\" ", "plain"},
    };
    for (const auto& [action, operation] : cases) EXPECT_EQ(operationOfAction(action), operation) << action;
    // The media type is matched without regard to case or parameters, and an empty content type
    // counts as SOAP 1.1.
    EXPECT_EQ(versionOfContentType("Application/SOAP+xml; charset=utf-8"), SoapVersion::Soap12);
    EXPECT_EQ(versionOfContentType("text/xml"), SoapVersion::Soap11);
    EXPECT_EQ(versionOfContentType(""), SoapVersion::Soap11);
}

}  // namespace
