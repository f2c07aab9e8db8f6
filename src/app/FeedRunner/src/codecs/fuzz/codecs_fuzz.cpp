// Feeds one packet to every stream parser of the player: the MPEG-2 header scans, the
// H.264 parameter set and picture scans on a persistent context, the VC-1 splitter and
// the AC-3 burst wrapper. None may read outside the packet.
#include "codecs/h264_slice.h"
#include "codecs/mpeg2_headers.h"
#include "codecs/spdif.h"
#include "codecs/vc1_parser.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that any read past the packet is caught.
    std::vector<uint8_t> packet(data, data + size);
    const uint8_t *p = packet.data();
    int n = static_cast<int>(size);
    Mpeg2SequenceInfo sequence = {};
    mpeg2_parse_sequence_header(p, n, &sequence);
    Mpeg2GopInfo gop = {};
    mpeg2_parse_gop_header(p, n, &gop);
    int32_t picture[8] = {};
    mpeg2_parse_picture_header(p, n, picture);
    int code = 0;
    mpeg2_find_picture_or_header(p, n, &code);

    static H264Dec_t stream;  // parameter sets carry over between inputs, as in a stream
    auto probe = std::make_unique<H264Dec_t>();
    memset(probe.get(), 0, sizeof(H264Dec_t));
    h264_find_sps(p, size, probe.get());
    h264_scan_picture(p, size, &stream);
    h264_is_key_picture(p, size);

    static Vc1Parser_t vc1;
    if (!vc1.valid)
        vc1_parser_init(&vc1);
    vc1_parse_buffer(p, n, &vc1);

    static SpdifContext_t spdif;
    if (!spdif.out.start)
        spdif_init(&spdif);
    spdif_encode(&spdif, p, n);
    return 0;
}
