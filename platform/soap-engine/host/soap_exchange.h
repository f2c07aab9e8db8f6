// One SOAP request/response exchange: reads the envelope, finds the operation, invokes the
// service and writes the response or fault envelope. Independent of HTTP.
#pragma once

#include <string>

#include "axis2_svc_skeleton.h"

namespace soapengine::host {

enum class SoapVersion { Soap11, Soap12 };

struct SoapRequest {
    const char* body;          // the request body (need not be terminated)
    size_t bodyLength;
    std::string soapAction;    // SOAPAction header, quotes included as received; may be empty
    std::string contentType;   // Content-Type header; may be empty
    std::string peerAddress;   // client's IP address as text
};

struct SoapReply {
    int httpStatus;
    std::string contentType;
    std::string body;
};

// What the exchange needs of its worker: the skeleton and the allocator and log under which
// each request gets a fresh environment. Used from many request threads at once.
struct ServiceEndpoint {
    axis2_svc_skeleton_t* skeleton;
    axutil_allocator_t* allocator;
    axutil_log_t* log;
};

// Runs one exchange on the calling thread. invoke, and on_fault when invoke returns NULL,
// run on this thread with one fresh environment. Malformed XML, a DOCTYPE, a document that
// is no SOAP envelope or an envelope without body element get a client fault and never
// reach the service.
SoapReply exchange(const ServiceEndpoint& endpoint, const SoapRequest& request);

// A client fault envelope for a request refused before it was read (as for its size).
SoapReply clientFault(int httpStatus, SoapVersion version, const std::string& reason);

// The SOAP version a Content-Type announces (application/soap+xml is 1.2).
SoapVersion versionOfContentType(const std::string& contentType);

// The operation an action names: the text after its last '/', '#' or ':' (quotes removed);
// empty when there is none.
std::string operationOfAction(const std::string& action);

}  // namespace soapengine::host
