// Arbitrary bytes through every request parser of the synchronisation protocol.
#include "smpte_codec.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that any read past the input is caught.
    std::vector<uint8_t> in(data, data + size);
    const uint8_t *p = in.data();
    uint32_t id, playout, seconds;
    int32_t t, num, den;
    uint64_t position;
    uint8_t mode, extension[SMPTE_EXTENSION_LENGTH];
    char *text = nullptr;
    if (smpte_parse_announce_request(p, size, &id, &t, &text) >= 0)
        free(text);
    smpte_parse_new_lease_request(p, size, &id, &seconds);
    smpte_parse_get_status_request(p, size, &id);
    text = nullptr;
    if (smpte_parse_set_location_request(p, size, &id, &playout, &text) >= 0)
        free(text);
    smpte_parse_output_mode_request(p, size, &id, &mode);
    smpte_parse_update_timeline_request(p, size, &id, &playout, &position, &num, &den, extension);
    smpte_parse_terminate_lease_request(p, size, &id);
    return 0;
}
