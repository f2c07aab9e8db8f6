/*
 * Turns the command line into an Options value. parseOptions() walks the arguments with
 * getopt_long and passes each number through parseNumber(), which checks its form and range. The
 * first bad argument ends the parsing: a message and the usage go to standard error and the result
 * is empty. Required options are checked only after the loop, so their order is free.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace soapengine::host {

const char* const kUsage =
    "usage: soap-engine-host --port PORT --workers COUNT --service LIBRARY [--threads COUNT] [--max-body BYTES]\n"
    "       [--request-timeout SECONDS]\n";

namespace {

bool parseNumber(const char* text, unsigned long long min, unsigned long long max, unsigned long long& out) {
    // strtoull accepts a minus sign and wraps the value round: "-18446744073709551615" would come
    // out as 1 and pass a range check.
    if (!text || !*text || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    // "80x" fails because end stops at the x, and 70000 fails as a port because it is above 65535.
    // On failure out keeps its former value.
    if (errno || *end || value < min || value > max) return false;
    out = value;
    return true;
}

std::optional<Options> refuse(const char* what, const char* value) {
    // A null value stands for a required option that was not given.
    std::fprintf(stderr, "soap-engine-host: invalid %s: %s\n%s", what, value ? value : "(missing)", kUsage);
    return std::nullopt;
}

}  // namespace

std::optional<Options> parseOptions(int argc, char** argv) {
    static const option kLong[] = {{"port", required_argument, nullptr, 'p'},
                                   {"workers", required_argument, nullptr, 'w'},
                                   {"service", required_argument, nullptr, 's'},
                                   {"threads", required_argument, nullptr, 't'},
                                   {"max-body", required_argument, nullptr, 'm'},
                                   {"request-timeout", required_argument, nullptr, 'r'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    Options options;
    unsigned long long value = 0;
    // getopt keeps its position in a global; resetting it lets the function start from the first
    // argument at each call.
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "p:w:s:t:m:r:h", kLong, nullptr)) != -1;) {
        switch (c) {
            case 'p':
                if (!parseNumber(optarg, 1, 65535, value)) return refuse("port", optarg);
                options.port = static_cast<unsigned>(value);
                break;
            case 'w':
                if (!parseNumber(optarg, 1, Options::kMaxWorkers, value)) return refuse("worker count", optarg);
                options.workers = static_cast<unsigned>(value);
                break;
            case 's': options.service = optarg; break;
            case 't':
                if (!parseNumber(optarg, 1, Options::kMaxThreads, value)) return refuse("thread count", optarg);
                options.threads = static_cast<unsigned>(value);
                break;
            case 'm':
                // The upper bound is 1073741824 bytes, or 1 GiB.
                if (!parseNumber(optarg, 1, 1ull << 30, value)) return refuse("body limit", optarg);
                options.maxBody = static_cast<size_t>(value);
                break;
            case 'r':
                if (!parseNumber(optarg, 1, Options::kMaxRequestTimeout, value)) return refuse("request timeout", optarg);
                options.requestTimeout = static_cast<unsigned>(value);
                break;
            // Help was asked for, so the usage goes to standard output and the program ends here
            // with success, without returning to the caller.
            case 'h': std::fputs(kUsage, stdout); std::exit(0);
            default: std::fputs(kUsage, stderr); return std::nullopt;
        }
    }
    // getopt_long leaves words that belong to no option at the end, so a stray one is refused and
    // not ignored.
    if (optind < argc) return refuse("argument", argv[optind]);
    // parseNumber() accepts nothing below 1 for the port and the worker count, so 0 means that the
    // option was not given. An empty service name counts as missing too.
    if (options.port == 0) return refuse("port", nullptr);
    if (options.workers == 0) return refuse("worker count", nullptr);
    if (options.service.empty()) return refuse("service library", nullptr);
    return options;
}

}  // namespace soapengine::host
