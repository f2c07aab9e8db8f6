/*
 * Turns the bytes of one request into a SOAP reply. The text is checked against the limits and
 * parsed, the envelope's version and body element are found, and the service's result is wrapped
 * in a new envelope. Refusals before the service runs become client faults, a null result becomes
 * a server fault, and exhausted memory gives a 500 without a body. One environment per request
 * links the steps: its error object carries the service's error number to the fault reason. Stack
 * objects own the trees, so a node must leave one tree before another takes it.
 */
#include "soap_exchange.h"

#include "xml_limits.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

namespace soapengine::host {

namespace {

constexpr const char* kSoap11Uri = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoap12Uri = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kXmlUri = "http://www.w3.org/XML/1998/namespace";
// The fault codes below spell this prefix out inside their text, as in "soapenv:Client", so a
// change here must be made there too.
constexpr const char* kEnvelopePrefix = "soapenv";
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kRequestSuffix = "Request";

const char* uriOf(SoapVersion version) { return version == SoapVersion::Soap12 ? kSoap12Uri : kSoap11Uri; }

const char* contentTypeOf(SoapVersion version) {
    return version == SoapVersion::Soap12 ? "application/soap+xml; charset=UTF-8" : "text/xml; charset=UTF-8";
}

struct EnvDeleter {
    void operator()(axutil_env_t* env) const { axutil_env_free(env); }
};
using EnvPtr = std::unique_ptr<axutil_env_t, EnvDeleter>;

// A detached tree, freed with its owner.
class Tree {
public:
    Tree(const axutil_env_t* env, axiom_node_t* root) : env_(env), root_(root) {}
    ~Tree() { axiom_node_free_tree(root_, env_); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    axiom_node_t* get() const { return root_; }
    // Gives up ownership: get() returns null afterwards and the destructor no longer reaches the
    // tree.
    axiom_node_t* release() { return std::exchange(root_, nullptr); }

private:
    const axutil_env_t* env_;
    axiom_node_t* root_;
};

class MessageContext {
public:
    // Creation can fail, so a caller must test get() before using the context.
    explicit MessageContext(const axutil_env_t* env) : env_(env), ctx_(axis2_msg_ctx_create(env)) {}
    ~MessageContext() { axis2_msg_ctx_free(ctx_, env_); }
    MessageContext(const MessageContext&) = delete;
    MessageContext& operator=(const MessageContext&) = delete;
    axis2_msg_ctx_t* get() const { return ctx_; }

private:
    const axutil_env_t* env_;
    axis2_msg_ctx_t* ctx_;
};

// Gives a request its own error object, so that concurrent requests do not overwrite each other's
// error numbers. The error is freed here only if no environment was made to hold it; the result is
// empty when either creation failed.
EnvPtr requestEnv(const ServiceEndpoint& endpoint) {
    axutil_error_t* error = axutil_error_create(endpoint.allocator);
    axutil_env_t* env = error ? axutil_env_create_with_error_log(endpoint.allocator, error, endpoint.log) : nullptr;
    if (!env) axutil_error_free(error);
    return EnvPtr(env);
}

axiom_element_t* elementOf(axiom_node_t* node, const axutil_env_t* env) {
    return axiom_node_get_node_type(node, env) == AXIOM_ELEMENT
               ? static_cast<axiom_element_t*>(axiom_node_get_data_element(node, env))
               : nullptr;
}

// Matches by namespace URI and local name, not by prefix: a client may write s:Envelope or
// soapenv:Envelope. An element without a namespace never matches.
bool isSoapElement(axiom_node_t* node, const axutil_env_t* env, const char* uri, const char* localname) {
    axiom_element_t* element = elementOf(node, env);
    if (!element) return false;
    axiom_namespace_t* ns = axiom_element_get_namespace(element, env, node);
    return ns && std::strcmp(axiom_namespace_get_uri(ns, env), uri) == 0 &&
           std::strcmp(axiom_element_get_localname(element, env), localname) == 0;
}

// An element in the envelope's namespace (prefix soapenv) under parent.
axiom_node_t* soapElement(const axutil_env_t* env, axiom_node_t* parent, SoapVersion version, const char* name) {
    axiom_namespace_t* ns = axiom_namespace_create(env, uriOf(version), kEnvelopePrefix);
    axiom_node_t* node = nullptr;
    // The namespace goes to the element once that is created; only when creation fails is it still
    // ours to free. The node then stays null, which is how callers notice the failure.
    if (ns && !axiom_element_create(env, parent, name, ns, &node)) axiom_namespace_free(ns, env);
    return node;
}

// Makes an element without a namespace, as SOAP 1.1 requires for faultcode, faultstring and
// detail. A null text leaves the element empty.
axiom_node_t* plainElement(const axutil_env_t* env, axiom_node_t* parent, const char* name, const char* text) {
    axiom_node_t* node = nullptr;
    axiom_element_t* element = axiom_element_create(env, parent, name, nullptr, &node);
    if (element && text) axiom_element_set_text(element, env, text, node);
    return node;
}

// The text of an envelope, or nothing when memory ran out.
bool writeEnvelope(const axutil_env_t* env, axiom_node_t* envelope, std::string& out) {
    char* text = axiom_node_to_string(envelope, env);
    if (!text) return false;
    out = kXmlDeclaration;
    out += text;
    // The text was allocated through the environment, so it must go back to the same allocator;
    // out already holds a copy.
    AXIS2_FREE(env->allocator, text);
    return true;
}

enum class FaultKind { Client, Server };

// Builds Envelope/Body/Fault with code and reason; *detail receives the detail element's node.
axiom_node_t* faultEnvelope(const axutil_env_t* env, SoapVersion version, FaultKind kind, const std::string& reason,
                            axiom_node_t** detail) {
    // Each step runs only if the one before gave a node, so a non-null fault proves that the whole
    // chain exists.
    axiom_node_t* envelope = soapElement(env, nullptr, version, "Envelope");
    axiom_node_t* body = envelope ? soapElement(env, envelope, version, "Body") : nullptr;
    axiom_node_t* fault = body ? soapElement(env, body, version, "Fault") : nullptr;
    bool ok = fault != nullptr;
    if (ok && version == SoapVersion::Soap11) {
        ok = plainElement(env, fault, "faultcode", kind == FaultKind::Client ? "soapenv:Client" : "soapenv:Server") &&
             plainElement(env, fault, "faultstring", reason.c_str());
        // Client faults pass a null detail pointer and so carry no detail element; only a failed
        // service call asks for one.
        if (ok && detail) ok = (*detail = plainElement(env, fault, "detail", nullptr)) != nullptr;
    } else if (ok) {
        // SOAP 1.2 nests the code in Code/Value and the reason in Reason/Text. The same chaining
        // applies, so a non-null text means all four nodes exist and elementOf below finds real
        // elements.
        axiom_node_t* code = soapElement(env, fault, version, "Code");
        axiom_node_t* value = code ? soapElement(env, code, version, "Value") : nullptr;
        axiom_node_t* reasonNode = value ? soapElement(env, fault, version, "Reason") : nullptr;
        axiom_node_t* text = reasonNode ? soapElement(env, reasonNode, version, "Text") : nullptr;
        ok = text != nullptr;
        if (ok) {
            axiom_element_set_text(elementOf(value, env), env,
                                   kind == FaultKind::Client ? "soapenv:Sender" : "soapenv:Receiver", value);
            axiom_element_set_text(elementOf(text, env), env, reason.c_str(), text);
            // SOAP 1.2 requires an xml:lang attribute on the reason's Text element.
            axiom_namespace_t* xml = axiom_namespace_create(env, kXmlUri, "xml");
            axiom_attribute_t* lang = xml ? axiom_attribute_create(env, "lang", "en", xml) : nullptr;
            // An attribute takes over its namespace, so the namespace is freed separately only
            // when no attribute was made.
            if (!lang) axiom_namespace_free(xml, env);
            ok = lang && axiom_element_add_attribute(elementOf(text, env), env, lang, text) == AXIS2_SUCCESS;
        }
        if (ok && detail) ok = (*detail = soapElement(env, fault, version, "Detail")) != nullptr;
    }
    if (!ok) {
        // The parts built so far hang below the envelope, so freeing it frees them too. A node
        // already stored in *detail would go with it, so callers may use detail only when an
        // envelope came back.
        axiom_node_free_tree(envelope, env);
        return nullptr;
    }
    return envelope;
}

int faultStatus(SoapVersion version, FaultKind kind) {
    // Over HTTP, SOAP 1.1 answers faults with 500 whoever is to blame, while SOAP 1.2 answers a
    // sender's fault with 400.
    return (version == SoapVersion::Soap12 && kind == FaultKind::Client) ? 400 : 500;
}

SoapReply outOfMemory(SoapVersion version) {
    // The body stays empty, as building a fault envelope would need the very memory that ran out.
    return {500, contentTypeOf(version), ""};
}

// The status comes from the caller instead of faultStatus, because a refusal at HTTP level, such
// as 413, must keep its own code.
SoapReply clientFaultWithEnv(const axutil_env_t* env, int httpStatus, SoapVersion version, const std::string& reason) {
    Tree envelope(env, faultEnvelope(env, version, FaultKind::Client, reason, nullptr));
    SoapReply reply{httpStatus, contentTypeOf(version), ""};
    if (!envelope.get() || !writeEnvelope(env, envelope.get(), reply.body)) return outOfMemory(version);
    return reply;
}

// The SOAP 1.2 action parameter of a Content-Type ("...; action=\"urn:op\"").
std::string actionOfContentType(const std::string& contentType) {
    // Each ';' starts a parameter, and those that are not action are skipped. For
    // application/soap+xml; charset=UTF-8; action="urn:add" the first ';' leads to charset, the
    // second to action=, whose 7 characters are dropped. The result "urn:add" still has its
    // quotes; operationOfAction removes them.
    for (size_t pos = contentType.find(';'); pos != std::string::npos; pos = contentType.find(';', pos + 1)) {
        size_t start = contentType.find_first_not_of(" \t", pos + 1);
        if (start == std::string::npos) break;
        if (strncasecmp(contentType.c_str() + start, "action=", 7) != 0) continue;
        size_t end = contentType.find(';', start);
        return contentType.substr(start + 7, end == std::string::npos ? std::string::npos : end - start - 7);
    }
    return "";
}

// The operation of a request: the action's last segment, else the body element's name
// without the "Request" that ends the names of request elements.
std::string operationOf(const SoapRequest& request, SoapVersion version, const char* bodyElementName) {
    std::string action =
        version == SoapVersion::Soap12 ? actionOfContentType(request.contentType) : request.soapAction;
    // A SOAP 1.2 client may still send the SOAPAction header of 1.1, so it serves as a second
    // choice when Content-Type names no action.
    if (version == SoapVersion::Soap12 && action.empty()) action = request.soapAction;
    std::string operation = operationOfAction(action);
    if (!operation.empty()) return operation;
    operation = bodyElementName;
    size_t suffix = std::strlen(kRequestSuffix);
    // addRequest has 10 characters and loses the last 7, leaving add. An element named just
    // Request is not longer than the suffix and keeps its name, so this step never yields an empty
    // operation.
    if (operation.size() > suffix && operation.compare(operation.size() - suffix, suffix, kRequestSuffix) == 0)
        operation.resize(operation.size() - suffix);
    return operation;
}

// Fills the message context with what the service may ask for during invoke: the operation's
// qualified name and the client's address. Returns false when a step failed; objects not yet
// handed on are freed here, while the context itself stays with the caller.
bool setUpContext(const axutil_env_t* env, axis2_msg_ctx_t* ctx, const std::string& operation, const char* uri,
                  const std::string& peer) {
    axutil_qname_t* qname = axutil_qname_create(env, operation.c_str(), uri, nullptr);
    axis2_op_t* op = qname ? axis2_op_create_with_qname(env, qname) : nullptr;
    // The name is needed only to create the operation, so it is freed at once, whether or not that
    // worked.
    axutil_qname_free(qname, env);
    axis2_op_ctx_t* opCtx = op ? axis2_op_ctx_create(env, op) : nullptr;
    if (!opCtx) {
        // Without an operation context nothing has taken the operation over, so it is freed here.
        axis2_op_free(op, env);
        return false;
    }
    axis2_msg_ctx_set_op_ctx(ctx, env, opCtx);
    char* address = axutil_strdup(env, peer.c_str());
    // AXIS2_TRUE makes the property own the address. Until the property exists the address must be
    // freed by itself; afterwards freeing the property covers both.
    axutil_property_t* property =
        address ? axutil_property_create_with_args(env, AXIS2_SCOPE_REQUEST, AXIS2_TRUE, nullptr, address) : nullptr;
    if (!property) {
        AXIS2_FREE(env->allocator, address);
        return false;
    }
    if (axis2_msg_ctx_set_property(ctx, env, AXIS2_PEER_IP_ADDR, property) != AXIS2_SUCCESS) {
        axutil_property_free(property, env);
        return false;
    }
    return true;
}

// Whether node lies in the tree below (or is) root.
bool isWithin(axiom_node_t* node, axiom_node_t* root, const axutil_env_t* env) {
    // Climbs the parent links from node, so the cost depends on its depth and not on the size of
    // the tree. The caller uses this to avoid hanging a node below its own descendant.
    for (axiom_node_t* up = node; up; up = axiom_node_get_parent(up, env))
        if (up == root) return true;
    return false;
}

std::string faultReason(const axutil_env_t* env) {
    int number = axutil_error_get_error_number(env->error);
    // Only numbers strictly between the two bounds are looked up as messages. If the service
    // failed without setting an error, or set a number outside that range, the client gets the
    // general text.
    if (number > AXIS2_ERROR_NONE && number < AXIS2_ERROR_LAST) return axutil_error_get_message(env->error);
    return "SOAP service fault";
}

}  // namespace

SoapVersion versionOfContentType(const std::string& contentType) {
    static const char kSoap12Type[] = "application/soap+xml";
    // Compares just the 20 characters of the type, ignoring case, so parameters such as charset do
    // not matter. Other types, and an empty header, count as SOAP 1.1.
    return strncasecmp(contentType.c_str(), kSoap12Type, sizeof kSoap12Type - 1) == 0 ? SoapVersion::Soap12
                                                                                       : SoapVersion::Soap11;
}

std::string operationOfAction(const std::string& action) {
    std::string text = action;
    // Quotes and blanks are stripped in any mixture from both ends before the split, so that a
    // closing quote does not stay on the name.
    while (!text.empty() && (text.front() == '"' || std::isspace(static_cast<unsigned char>(text.front()))))
        text.erase(text.begin());
    while (!text.empty() && (text.back() == '"' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    size_t cut = text.find_last_of("/#:");
    // "urn:calc#add" gives add, and a plain add is returned whole. An action ending in a
    // separator, such as urn:calc/, gives an empty name, which makes operationOf fall back to the
    // body element.
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Serves requests that never reach exchange, so there is no endpoint to borrow from: it sets up an
// allocator of its own and an environment without a log.
SoapReply clientFault(int httpStatus, SoapVersion version, const std::string& reason) {
    axutil_allocator_t* allocator = axutil_allocator_init(nullptr);
    ServiceEndpoint none{nullptr, allocator, nullptr};
    EnvPtr env = allocator ? requestEnv(none) : nullptr;
    SoapReply reply = env ? clientFaultWithEnv(env.get(), httpStatus, version, reason) : outOfMemory(version);
    // The environment's memory came from this allocator, so it must go first; leaving it to the
    // end of the scope would free it through a dead allocator.
    env.reset();
    axutil_allocator_free(allocator);
    return reply;
}

SoapReply exchange(const ServiceEndpoint& endpoint, const SoapRequest& request) {
    // A provisional choice from the header, used for faults until the envelope's own namespace
    // settles the version below.
    SoapVersion version = versionOfContentType(request.contentType);
    // Declared before the trees and the context, and so destroyed after them: their destructors
    // still need the environment.
    EnvPtr envHolder = requestEnv(endpoint);
    if (!envHolder) return outOfMemory(version);
    const axutil_env_t* env = envHolder.get();

    // This must come before the parse, since its purpose is to spare the reader a document that
    // costs too much to build.
    std::string overLimit = xmlLimitExceeded(request.body, request.bodyLength);
    if (!overLimit.empty()) {
        AXIS2_LOG_WARNING(env->log, AXIS2_LOG_SI, "request from %s refused: %s", request.peerAddress.c_str(),
                          overLimit.c_str());
        return clientFaultWithEnv(env, faultStatus(version, FaultKind::Client), version, overLimit);
    }
    Tree requestTree(env, axiom_node_create_from_memory(env, request.body, request.bodyLength));
    if (!requestTree.get()) {
        std::string reason = axutil_error_get_message(env->error);
        AXIS2_LOG_WARNING(env->log, AXIS2_LOG_SI, "request from %s refused: %s", request.peerAddress.c_str(),
                          reason.c_str());
        return clientFaultWithEnv(env, faultStatus(version, FaultKind::Client), version, reason);
    }
    axiom_node_t* root = requestTree.get();
    // The envelope's namespace overrides Content-Type: a SOAP 1.1 envelope sent as
    // application/soap+xml is handled and answered as 1.1, and its operation is then looked up in
    // SOAPAction.
    if (isSoapElement(root, env, kSoap11Uri, "Envelope"))
        version = SoapVersion::Soap11;
    else if (isSoapElement(root, env, kSoap12Uri, "Envelope"))
        version = SoapVersion::Soap12;
    else
        return clientFaultWithEnv(env, faultStatus(version, FaultKind::Client), version,
                                  "Request is not a SOAP 1.1 or 1.2 envelope");

    axiom_node_t* body = nullptr;
    // Passes over a Header or other children and stops at the first Body, which must be in the
    // same namespace as the envelope.
    for (axiom_node_t* child = axiom_node_get_first_child(root, env); child && !body;
         child = axiom_node_get_next_sibling(child, env))
        if (isSoapElement(child, env, uriOf(version), "Body")) body = child;
    if (!body)
        return clientFaultWithEnv(env, faultStatus(version, FaultKind::Client), version,
                                  "SOAP envelope has no Body element");
    axiom_node_t* content = axiom_node_get_first_element(body, env);
    if (!content)
        return clientFaultWithEnv(env, faultStatus(version, FaultKind::Client), version,
                                  "SOAP Body holds no element");

    axiom_element_t* contentElement = elementOf(content, env);
    axiom_namespace_t* contentNs = axiom_element_get_namespace(contentElement, env, content);
    // Uses the version of the envelope, not that of the header, to decide where the action is
    // looked up.
    std::string operation = operationOf(request, version, axiom_element_get_localname(contentElement, env));
    MessageContext context(env);
    if (!context.get() || !setUpContext(env, context.get(), operation,
                                        contentNs ? axiom_namespace_get_uri(contentNs, env) : nullptr,
                                        request.peerAddress))
        return outOfMemory(version);

    axis2_svc_skeleton_t* skeleton = endpoint.skeleton;
    // The content node still belongs to the request tree while the service reads it. The skeleton
    // is shared by all request threads, whereas env and the context belong to this call.
    axiom_node_t* result = skeleton->ops->invoke(skeleton, env, content, context.get());
    SoapReply reply{200, contentTypeOf(version), ""};
    if (result) {
        // The response tree may have been taken from the request tree: make it our own.
        if (result == requestTree.get()) requestTree.release();
        // A service may return a node of the request, as an echo would. Unless it is detached, the
        // request tree would free it as well as the response envelope.
        axiom_node_detach(result, env);
        Tree envelope(env, soapElement(env, nullptr, version, "Envelope"));
        axiom_node_t* responseBody = envelope.get() ? soapElement(env, envelope.get(), version, "Body") : nullptr;
        if (!responseBody) {
            // The detached result has no owner until it is added to the body, so this early return
            // must free it by hand.
            axiom_node_free_tree(result, env);
            return outOfMemory(version);
        }
        // From here the envelope owns the result and frees it on each way out.
        axiom_node_add_child(responseBody, env, result);
        if (!writeEnvelope(env, envelope.get(), reply.body)) return outOfMemory(version);
        return reply;
    }

    // The service failed the request: it supplies the fault's detail on this same thread.
    std::string reason = faultReason(env);
    axiom_node_t* detail = nullptr;
    Tree envelope(env, faultEnvelope(env, version, FaultKind::Server, reason, &detail));
    if (!envelope.get()) return outOfMemory(version);
    // The fault is built first because on_fault receives its detail node as the parent to build
    // under. The reason was also read before this call, so an error number that on_fault sets no
    // longer alters it.
    axiom_node_t* faultNode = skeleton->ops->on_fault ? skeleton->ops->on_fault(skeleton, env, detail) : nullptr;
    // A node already placed directly under detail needs nothing more; another one has to be
    // attached.
    if (faultNode && axiom_node_get_parent(faultNode, env) != detail) {
        // The request's root is about to join the fault envelope, so the request tree must let go
        // of it or it would be freed twice.
        if (faultNode == requestTree.get()) requestTree.release();
        // If the service returned detail itself or one of its ancestors, adding it below detail
        // would close a loop in the tree, so it is left where it is.
        if (!isWithin(detail, faultNode, env)) axiom_node_add_child(detail, env, faultNode);
    }
    // A detail element that got no content is dropped instead of being sent empty; the pointer
    // must not be used after this.
    if (!axiom_node_get_first_child(detail, env)) axiom_node_free_tree(detail, env);
    AXIS2_LOG_INFO(env->log, AXIS2_LOG_SI, "operation %s from %s failed with error %d", operation.c_str(),
                   request.peerAddress.c_str(), axutil_error_get_error_number(env->error));
    reply.httpStatus = faultStatus(version, FaultKind::Server);
    if (!writeEnvelope(env, envelope.get(), reply.body)) return outOfMemory(version);
    return reply;
}

}  // namespace soapengine::host
