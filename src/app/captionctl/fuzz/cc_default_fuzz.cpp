// Arbitrary receives through the text-command handler.
#include "captionctl.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (size > CC_RECV_MAX)
        size = CC_RECV_MAX;
    // The receive and the one byte of room the handler may write into.
    std::vector<char> in(data, data + size);
    in.push_back('\0');
    cc_options options{};
    options.verbose = size > 0 && (data[0] & 1);
    cc_parse_default(&options, in.data(), size);
    return 0;
}
