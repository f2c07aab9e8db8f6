// Command line of the host.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace soapengine::host {

struct Options {
    static constexpr unsigned kDefaultThreads = 8;
    static constexpr size_t kDefaultMaxBody = 4 * 1024 * 1024;  // bytes of a request body
    static constexpr unsigned kMaxWorkers = 64;
    static constexpr unsigned kMaxThreads = 256;
    static constexpr unsigned kDefaultRequestTimeout = 30;
    static constexpr unsigned kMaxRequestTimeout = 3600;

    unsigned port = 0;
    unsigned workers = 0;
    std::string service;  // path of the service library
    unsigned threads = kDefaultThreads;  // request threads per worker
    size_t maxBody = kDefaultMaxBody;
    unsigned requestTimeout = kDefaultRequestTimeout;  // seconds for a request's headers and body
};

extern const char* const kUsage;

// Parses argv; on a fault writes the reason and the usage to standard error and returns nothing.
std::optional<Options> parseOptions(int argc, char** argv);

}  // namespace soapengine::host
