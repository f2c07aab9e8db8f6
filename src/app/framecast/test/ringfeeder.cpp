// ringfeeder: plays the live stream player's output for the frame server's tests. Creates
// rings 1233 and 1236 and writes frames with the player's own writeAVFrame, ready flag 1
// while it writes. Synthetic frames (picture bytes carry the frame ID) or, with --ts, one
// frame per MPEG-2 picture of the video PID read from ring 1230, with silent audio.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "MediaStreams/AVHeaderRecord.h"
#include "MediaStreams/CircularBuffer.h"
#include "MediaStreams/FrameOutput.h"
#include "feedrunner_paths.h"
#include "framecast.h"

namespace {

// Feeds the two AV rings under command-line control. main parses the words into the Feeder's
// Settings, opens the rings, sets the ready flag and passes the Feeder to run_synthetic or run_ts.
// Both send a frame by calling pace and then write, and write advances the counters from which the
// next due time, the audio size and the next frame ID come. The frame server's statistics come
// back through stats(), for --fill and for the torn fault. A signal only sets g_stop, which ends
// the loops, so main still lowers the ready flag before it returns.
const char *const USAGE =
    "usage: ringfeeder [--frames N] [--fps R | --fill N] [--gop PATTERN] [--picture BYTES]\n"
    "                  [--rate NUM/DEN] [--channels N] [--clip ID] [--first-id N] [--ready 0|1]\n"
    "                  [--pause-at N --pause-ms MS] [--fault KIND@FRAME]... [--linger] [--ts]\n"
    "  faults: badkey, torn, shortber, gap, clip, hostile, noaudio\n";

// The handler may do no more than set a flag of this type. Every loop that waits tests it, so
// SIGTERM leads to a normal return from main and the Feeder's destructor runs.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Settings {
    long frames = 0;  // 0: until stopped
    double fps = 25;
    // Negative means pace by fps. With --fill N, fps still applies until slot 0 is synchronised.
    int fill = -1;
    std::string gop = "IBBPBBPBBPBB";
    size_t picture = 4096;
    uint32_t rate_num = 25, rate_den = 1;
    uint32_t channels = 6;
    int64_t clip = 1;
    int64_t first_id = 1;
    int ready = 1;
    // Frame indexes count from 0, so -1 matches no frame and there is no pause.
    long pause_at = -1, pause_ms = 0;
    // Keyed by frame index, not by frame ID. A multimap, because --fault may name the same frame
    // more than once.
    std::multimap<long, std::string> faults;
    bool linger = false;
    bool ts = false;
};

const framecast::FRAMECAST_OUT_T *g_stats = nullptr;

// Maps the frame server's statistics read-only at the first call that finds them and keeps the
// mapping for the life of the process. Until then each call tries again and returns null, so the
// feeder can be started before the server.
const framecast::FRAMECAST_OUT_T *stats()
{
    if (!g_stats) {
        int fd = shm_open(framecast::STATS_SHM_NAME, O_RDONLY, 0);
        if (fd < 0)
            return nullptr;
        void *map = mmap(nullptr, sizeof(framecast::FRAMECAST_OUT_T), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map != MAP_FAILED)
            g_stats = static_cast<const framecast::FRAMECAST_OUT_T *>(map);
    }
    return g_stats;
}

void sleep_us(long us)
{
    // Split because nanosleep refuses a nanosecond part of a full second or more: 1500000 us
    // becomes 1 s and 500000000 ns. A signal ends the sleep early, and the callers' loops then see
    // g_stop.
    struct timespec t = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&t, nullptr);
}

struct Feeder {
    CCircularBuffer data, records;
    FrameOutput out;
    Settings set;
    long written = 0;
    int64_t clip;
    int64_t frame_id;
    struct timespec start;
    std::vector<uint8_t> video, audio;  // the elements being written

    // Call once, after the options are parsed: the running clip and frame ID are copied from the
    // settings here, and the clock that pace measures against starts here.
    int open()
    {
        if (data.Init(feedrunner::AV_DATA_RING_CAPACITY, feedrunner::RING_KEY_AV_DATA, true,
                      feedrunner::AV_DATA_RING_BLOCK_SIZE) != 0 ||
            records.Init(feedrunner::AV_HEADER_RING_CAPACITY, feedrunner::RING_KEY_AV_HEADERS, true,
                         feedrunner::AV_HEADER_RING_BLOCK_SIZE) != 0) {
            fprintf(stderr, "ringfeeder: cannot create rings 1233 and 1236\n");
            return -1;
        }
        // out points at this object's own members, so a Feeder must not be copied or moved after
        // this. The run functions take it by reference.
        out.avData = &data;
        out.avHeaders = &records;
        clip = set.clip;
        frame_id = set.first_id;
        clock_gettime(CLOCK_MONOTONIC, &start);
        return 0;
    }

    // main calls this with the --ready value before the first frame and with 0 at the end, also
    // when the run has failed.
    void ready(uint32_t value)
    {
        data.setStatus(value);
        records.setStatus(value);
    }

    // Paces the next frame: the fill of slot 0's queue once it is synchronised, else a rate.
    void pace()
    {
        const framecast::FRAMECAST_OUT_T *synced = set.fill >= 0 ? stats() : nullptr;
        if (synced && synced->slot[0].synchronised.load()) {
            int count = int(feedrunner::AV_HEADER_RING_CAPACITY / framecast::RECORD_SIZE);
            while (!g_stop) {
                const framecast::FRAMECAST_OUT_T *s = stats();
                int read = s ? int(s->slot[0].read_index.load()) : 0;
                int write = int((records.header()->writeOffset / framecast::RECORD_SIZE) % count);
                // Records written but not yet read, counted round the ring. With 100 records,
                // write at 3 and read at 98, (3 + 100 - 98) % 100 is 5; adding count keeps the
                // difference from going negative.
                if ((write + count - read) % count < set.fill)
                    return;
                sleep_us(200);
            }
            return;
        }
        if (set.fps <= 0)
            return;
        // The due time is counted from the start and not from the last frame, so small errors
        // don't add up: frame 50 at 25 fps is due at 2.0 s. After a pause the late frames go out
        // without waiting until the schedule is met again.
        double due = double(written) / set.fps;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed = double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
        if (due > elapsed)
            sleep_us(long((due - elapsed) * 1e6));
    }

    // Writes one frame; picture type and bytes given.
    int write(uint32_t type, const uint8_t *picture, size_t picture_size, bool has_audio, bool short_ber)
    {
        // An element is a 16-byte key, a 4-byte BER length and the value. 0x83 says that three
        // length bytes follow, so 4096 picture bytes give 83 00 10 00, and a value must stay under
        // 16 MiB.
        video.resize(20 + picture_size);
        memcpy(video.data(), framecast::VIDEO_DATA_KEY, 16);
        video[16] = 0x83;
        video[17] = uint8_t(picture_size >> 16);
        video[18] = uint8_t(picture_size >> 8);
        video[19] = uint8_t(picture_size);
        memcpy(video.data() + 20, picture, picture_size);
        // The index passed is the count of frames written, not the frame ID, so a gap or another
        // --first-id does not shift the sample counts. Without audio the element is still written,
        // with a length of 0.
        uint32_t samples = has_audio ? uint32_t(framecast::audio_samples_per_frame(set.rate_num, int(written), set.rate_den)) : 0;
        // Three bytes for a sample of one channel: 1920 samples on 6 channels make 34560 bytes,
        // written below as 83 00 87 00.
        uint32_t audio_size = samples * 3 * set.channels;
        audio.resize(20 + audio_size);
        memcpy(audio.data(), framecast::AUDIO_DATA_KEY, 16);
        // 0x10 is a short-form length, which claims 16 bytes in one byte. The element keeps its
        // real size and layout, so only this byte is wrong.
        audio[16] = short_ber ? 0x10 : 0x83;
        audio[17] = uint8_t(audio_size >> 16);
        audio[18] = uint8_t(audio_size >> 8);
        audio[19] = uint8_t(audio_size);
        // The | 1 matters when the low byte of the ID is 0: ID 256 gives the byte 1, where a zero
        // would look like silence to klvclient.
        memset(audio.data() + 20, int(frame_id | 1) & 0xFF, audio_size);  // never silent

        VideoFrameDescriptor v;
        v.clipId = clip;
        v.frameNumber = uint64_t(frame_id);
        v.width = 1920;
        v.height = 1080;
        v.rateNum = set.rate_num;
        v.rateDen = set.rate_den;
        v.pictureType = type;
        v.pictureBytes = uint32_t(picture_size);
        AudioFrameDescriptor a;
        a.clipId = clip;
        a.frameNumber = uint64_t(frame_id);
        a.channels = set.channels;
        a.dataBytes = audio_size;
        a.rateNum = set.rate_num;
        a.rateDen = set.rate_den;
        // The descriptors carry the sizes of the values alone, while the element sizes passed here
        // include the 20 bytes of key and length.
        int rc = writeAVFrame(out, v, video.data(), video.size(), a, audio.data(), audio.size());
        if (rc != 0) {
            fprintf(stderr, "ringfeeder: %s\n", out.message.c_str());
            return -1;
        }
        // Advanced only after a successful write, so a failed frame uses up neither an index nor
        // an ID.
        ++written;
        ++frame_id;
        return 0;
    }

    // The record just written, inside ring 1236.
    uint8_t *last_record()
    {
        // writeOffset is where the next record goes, so the last one lies just before it. At
        // offset 0 the ring has wrapped and the last record is at the end: with 10 records that is
        // index 9. Valid only after a write and until the next one.
        uint64_t end = records.header()->writeOffset;
        uint64_t at = (end == 0 ? records.header()->capacity / framecast::RECORD_SIZE : end / framecast::RECORD_SIZE) - 1;
        return records.data() + at * framecast::RECORD_SIZE;
    }
};

uint32_t type_of(char c)
{
    return c == 'I' ? 1 : c == 'B' ? 3 : 2;
}

int run_synthetic(Feeder &f)
{
    const Settings &set = f.set;
    std::vector<uint8_t> picture(set.picture);
    for (long n = 0; !g_stop && (set.frames == 0 || n < set.frames); ++n) {
        if (n == set.pause_at)
            sleep_us(set.pause_ms * 1000);
        f.pace();
        // Faults of two sorts: those that change what is written are applied before write, the
        // others are kept in after, since they damage a record that must already be in the ring.
        auto range = set.faults.equal_range(n);
        bool has_audio = true, short_ber = false;
        std::vector<std::string> after;
        for (auto it = range.first; it != range.second; ++it) {
            // One ID is skipped, and the later frames count on from there. A clip fault likewise
            // lasts for the rest of the run, while the frame ID runs on.
            if (it->second == "gap")
                ++f.frame_id;
            else if (it->second == "clip")
                ++f.clip;
            else if (it->second == "noaudio")
                has_audio = false;
            else if (it->second == "shortber")
                short_ber = true;
            else
                after.push_back(it->second);
        }
        // The picture starts with its frame ID (the rest stays as it is).
        for (size_t i = 0; i < picture.size() && i < 8; ++i)
            picture[i] = uint8_t(f.frame_id >> (8 * i));
        if (f.write(type_of(set.gop[size_t(n) % set.gop.size()]), picture.data(), picture.size(), has_audio, short_ber) != 0)
            return 1;
        for (const std::string &fault : after) {
            uint8_t *record = f.last_record();
            if (fault == "badkey") {
                record[0] ^= 0xFF;
            } else if (fault == "hostile") {
                // The video element claimed at the very end of ring 1233.
                framecast::put32(record + 168 + 68, uint32_t(feedrunner::AV_DATA_RING_CAPACITY - 8));
            } else if (fault == "torn") {
                // Damaged until the reader has tried it once (a black frame goes out).
                record[148] ^= 0xFF;
                const framecast::FRAMECAST_OUT_T *s = nullptr;
                while (!g_stop && !(s = stats()))
                    sleep_us(1000);
                // The count is taken while the record is damaged, so a later change means that
                // another black frame has gone out. s is null only if g_stop is set, and then the
                // loop below does not touch it.
                uint32_t black = s ? s->slot[0].black_total.load() : 0;
                int count = int(feedrunner::AV_HEADER_RING_CAPACITY / framecast::RECORD_SIZE);
                int index = int((record - f.records.data()) / framecast::RECORD_SIZE);
                // Both must hold: a new black frame, and the reader standing at this very record.
                // A black frame sent while it stood elsewhere proves nothing. The loop spins
                // without sleeping, so the record is restored soon after; the same XOR brings the
                // byte back.
                while (!g_stop && !(s->slot[0].black_total.load() != black &&
                                    int(s->slot[0].read_index.load()) == index))
                    ;
                record[148] ^= 0xFF;
                (void)count;
            }
        }
    }
    return 0;
}

// Transport stream of ring 1230: PES of the video PID, cut into pictures.
struct TsReader {
    CCircularBuffer ring;
    // Total bytes taken so far, not an offset; it is compared with totalWritten and reduced modulo
    // the capacity only to find a position.
    uint64_t read = 0;
    int pid = -1;
    std::vector<uint8_t> es;
    std::vector<uint8_t> partial;

    bool attach()
    {
        return ring.attach(feedrunner::RING_KEY_UDP_INPUT,
                           feedrunner::INPUT_RING_CAPACITY + CCircularBuffer::SEGMENT_EXTRA) == 0;
    }

    // New bytes of the ring since the last call.
    size_t take(std::vector<uint8_t> &out)
    {
        const CircularBufferHeader *h = ring.header();
        // The acquire load keeps the copying below from moving ahead of the read of the counter.
        uint64_t total = __atomic_load_n(&h->totalWritten, __ATOMIC_ACQUIRE);
        if (total <= read)
            return 0;
        // The ring as mapped here: the header's capacity is anyone's to write.
        const uint64_t capacity = feedrunner::INPUT_RING_CAPACITY;
        if (total - read > capacity)
            read = total - capacity;  // lapped: keep the newest bytes
        size_t n = size_t(total - read);
        out.resize(n);
        for (size_t i = 0; i < n;) {
            // At most two pieces, because the data may run over the end of the ring: with a
            // capacity of 1000, read at 950 and 100 new bytes, 50 come from the end and 50 from
            // the start.
            uint64_t at = (read + i) % capacity;
            size_t piece = size_t(std::min<uint64_t>(n - i, capacity - at));
            memcpy(out.data() + i, ring.data() + at, piece);
            i += piece;
        }
        read = total;
        return n;
    }

    void packet(const uint8_t *p)
    {
        if (p[0] != 0x47)
            return;
        int packet_pid = ((p[1] & 0x1F) << 8) | p[2];
        bool start = p[1] & 0x40;
        int afc = (p[3] >> 4) & 3;
        size_t pos = 4;
        // 2 is an adaptation field alone and 0 is reserved, so neither has a payload. With 3 the
        // field comes first, its length in p[4].
        if (afc == 2 || afc == 0)
            return;
        if (afc == 3)
            pos += 1 + p[4];
        if (pos >= 188)
            return;
        // The first PES packet with a video stream ID (E0 to EF) fixes the PID for good; packets
        // of other PIDs are dropped from then on.
        if (pid < 0 && start && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1 && (p[pos + 3] & 0xF0) == 0xE0)
            pid = packet_pid;
        if (packet_pid != pid)
            return;
        if (start) {
            if (p[pos] != 0 || p[pos + 1] != 0 || p[pos + 2] != 1)
                return;
            // Skips the PES header: 9 fixed bytes and as many more as the ninth says, so 5 there
            // means 14. Only elementary stream bytes reach es, and pictures can then be found
            // across packet borders.
            pos += 9 + p[pos + 8];
            if (pos > 188)
                return;
        }
        es.insert(es.end(), p + pos, p + 188);
    }
};

int run_ts(Feeder &f)
{
    TsReader ts;
    while (!g_stop && !ts.attach())
        sleep_us(100000);
    // Start at what is already in the ring.
    std::vector<uint8_t> bytes, carry;
    // cut and scan are offsets into es. Whenever bytes leave its front, both must be moved back
    // with it.
    size_t cut = 0;          // start of the unit being gathered in es
    bool unit_has_picture = false;
    uint32_t unit_type = 0;
    size_t scan = 0;
    struct timespec idle_since;
    clock_gettime(CLOCK_MONOTONIC, &idle_since);
    bool any = false;
    std::vector<uint8_t> silence;
    while (!g_stop) {
        size_t n = ts.take(bytes);
        if (n == 0) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // A picture is normally sent when the next header shows its end, which the last one
            // never gets. Only whole seconds are compared, so the wait is between one and two
            // seconds: idle since 10.9, it ends at 12.0.
            if (any && now.tv_sec - idle_since.tv_sec >= 2 && unit_has_picture && ts.es.size() > cut) {
                // The stream has stopped: the last picture goes out as it is.
                f.pace();
                f.write(unit_type, ts.es.data() + cut, ts.es.size() - cut, true, false);
                ts.es.clear();
                cut = scan = 0;
                unit_has_picture = false;
            }
            if (f.set.frames > 0 && f.written >= f.set.frames)
                break;
            sleep_us(2000);
            continue;
        }
        any = true;
        clock_gettime(CLOCK_MONOTONIC, &idle_since);
        // The ring hands out bytes, not packets. An incomplete packet stays in carry for the next
        // round: of 200 bytes, 188 are parsed and 12 wait.
        carry.insert(carry.end(), bytes.begin(), bytes.begin() + n);
        size_t off = 0;
        for (; off + 188 <= carry.size(); off += 188)
            ts.packet(carry.data() + off);
        carry.erase(carry.begin(), carry.begin() + off);
        std::vector<uint8_t> &es = ts.es;
        // Six bytes are needed, because the picture type is in the sixth. scan is kept between
        // rounds, so a start code cut off at the end of es is found once the rest arrives.
        for (; scan + 6 <= es.size(); ++scan) {
            if (es[scan] != 0 || es[scan + 1] != 0 || es[scan + 2] != 1)
                continue;
            uint8_t code = es[scan + 3];
            if (code != 0xB3 && code != 0xB8 && code != 0x00)
                continue;
            // A sequence header (B3), a group header (B8) or a picture (00) ends the unit only if
            // it already holds a picture. Headers thus go out with the picture that follows them:
            // B3, B8, 00 is one frame, and the next of these codes starts another.
            if (unit_has_picture) {
                f.pace();
                if (f.write(unit_type, es.data() + cut, scan - cut, true, false) != 0)
                    return 1;
                cut = scan;
                unit_has_picture = false;
            }
            if (code == 0x00) {
                unit_has_picture = true;
                // After the 10 bits of temporal reference come the 3 bits of the type, so they are
                // bits 5 to 3 of this byte: 0x10 gives 2, a P picture.
                unit_type = (es[scan + 5] >> 3) & 7;
            }
        }
        // The pictures sent are removed in one go after the scan, so that offsets stay valid
        // during it. With cut at 300 and scan at 1000, scan goes on at 700.
        if (cut > 0) {
            es.erase(es.begin(), es.begin() + cut);
            scan -= cut;
            cut = 0;
        }
    }
    return 0;
}

// Takes a decimal number that fills the whole text: empty text, "12x" and values out of range
// fail. errno is cleared first because strtol sets it only on overflow. value is overwritten even
// on failure.
bool parse_long(const char *text, long &value)
{
    char *end = nullptr;
    errno = 0;
    value = strtol(text, &end, 10);
    return !errno && end != text && !*end;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    Feeder f;
    Settings &set = f.set;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        bool ok = true;
        if (word == "--linger") { set.linger = true; continue; }
        if (word == "--ts") { set.ts = true; continue; }
        if (!value) { ok = false; }
        else if (word == "--frames") ok = parse_long(value, set.frames);
        else if (word == "--fps") { set.fps = atof(value); }
        else if (word == "--fill") { ok = parse_long(value, number); set.fill = int(number); }
        else if (word == "--gop") set.gop = value;
        else if (word == "--picture") { ok = parse_long(value, number) && number > 0; set.picture = size_t(number); }
        else if (word == "--rate") ok = sscanf(value, "%u/%u", &set.rate_num, &set.rate_den) == 2;
        else if (word == "--channels") { ok = parse_long(value, number); set.channels = uint32_t(number); }
        else if (word == "--clip") { ok = parse_long(value, number); set.clip = number; }
        else if (word == "--first-id") { ok = parse_long(value, number); set.first_id = number; }
        else if (word == "--ready") { ok = parse_long(value, number); set.ready = int(number); }
        else if (word == "--pause-at") ok = parse_long(value, set.pause_at);
        else if (word == "--pause-ms") ok = parse_long(value, set.pause_ms);
        else if (word == "--fault") {
            // KIND@FRAME is split at the first @: "torn@5" stores "torn" under frame 5.
            const char *at = strchr(value, '@');
            ok = at && parse_long(at + 1, number);
            if (ok)
                set.faults.emplace(number, std::string(value, size_t(at - value)));
        } else ok = false;
        // An empty pattern is refused here because run_synthetic takes the frame index modulo its
        // length.
        if (!ok || set.gop.empty()) {
            fputs(USAGE, stderr);
            return 2;
        }
        ++i;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    if (f.open() != 0)
        return 1;
    f.ready(uint32_t(set.ready));
    int rc = set.ts ? run_ts(f) : run_synthetic(f);
    printf("ringfeeder: %ld frames written\n", f.written);
    // Standard output into a file is buffered, so without the flush a test could not see this line
    // while the feeder lingers.
    fflush(stdout);
    // Keeps the rings and the ready flag as they are until a signal comes, so a reader can still
    // take the frames left in them.
    while (set.linger && !g_stop)
        sleep_us(50000);
    f.ready(0);
    return rc;
}
