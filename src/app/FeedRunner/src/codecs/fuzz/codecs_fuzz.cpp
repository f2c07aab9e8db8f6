// Feeds one packet to every stream parser of the player: the MPEG-2 header scans, the
// H.264 parameter set and picture scans on a persistent context, the VC-1 splitter and
// the AC-3 burst wrapper. None may read outside the packet, and all run on a thread with a
// small stack (64 KiB): what a parser needs of it must not grow with what the packet holds.
#include "codecs/h264_slice.h"
#include "codecs/mpeg2_headers.h"
#include "codecs/spdif.h"
#include "codecs/vc1_parser.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace {

constexpr size_t PARSER_STACK = 64 * 1024;

void parseAll(const std::vector<uint8_t> &packet)
{
    const uint8_t *p = packet.data();
    const size_t size = packet.size();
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
}

// One thread with a small stack, started once, parses the packets it is handed.
class SmallStackParser {
public:
    SmallStackParser()
    {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, PARSER_STACK);
        pthread_t thread;
        if (pthread_create(&thread, &attr, &SmallStackParser::main, this) != 0)
            abort();
        pthread_attr_destroy(&attr);
        pthread_detach(thread);
    }
    void parse(const std::vector<uint8_t> &packet)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_packet = &packet;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_packet == nullptr; });
    }

private:
    static void *main(void *self)
    {
        auto *parser = static_cast<SmallStackParser *>(self);
        std::unique_lock<std::mutex> lock(parser->m_mutex);
        for (;;) {
            parser->m_changed.wait(lock, [parser] { return parser->m_packet != nullptr; });
            parseAll(*parser->m_packet);
            parser->m_packet = nullptr;
            parser->m_changed.notify_all();
        }
        return nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::vector<uint8_t> *m_packet = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that any read past the packet is caught.
    std::vector<uint8_t> packet(data, data + size);
    // Never destroyed: its thread waits on it until the process ends.
    static SmallStackParser &parser = *new SmallStackParser;
    parser.parse(packet);
    return 0;
}
