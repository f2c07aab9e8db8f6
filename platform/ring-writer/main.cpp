// ring-writer: plays the writer of an input ring (the stream receiver, and the writer of
// ring 1235). Creates the ring, marks it active, writes a file into it in stream-mode
// writes of 1,316 bytes, then publishes a final writer state.
#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"
#include "stream_writer_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr size_t WRITE_SIZE = 1316;  // seven transport packets, one datagram
constexpr int ACK_WAIT_SECONDS = 10;
// With this final status main polls until a reader sets the writer state back to 0; the other
// statuses are published without waiting.
constexpr int STOP_WITH_ACK = 3;

const char *const USAGE =
    "usage: ring-writer [-k KEY] [-r BYTES_PER_SECOND] [-n LOOPS] [-s STATUS] [-w SECONDS]\n"
    "                   [-p OFFSET:MS]... FILE\n";

}  // namespace

// Exit status 2 means bad arguments, 1 an unreadable file, a ring that could not be created or a
// missing acknowledgement.
int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    long long key = feedrunner::RING_KEY_INPUT, rate = 0, loops = 1, status = 0, linger = 0;
    streamwriter::Pauses pauses;
    int option;
    while ((option = getopt(argc, argv, "k:r:n:s:w:p:")) != -1) {
        bool ok = false;
        switch (option) {
        case 'k': ok = streamwriter::parseNumber(optarg, 1, 0x7FFFFFFF, key); break;
        case 'r': ok = streamwriter::parseNumber(optarg, 0, 1LL << 40, rate); break;
        case 'n': ok = streamwriter::parseNumber(optarg, 0, 1LL << 31, loops); break;
        case 's': ok = streamwriter::parseNumber(optarg, -1, 3, status); break;
        case 'w': ok = streamwriter::parseNumber(optarg, 0, 86400, linger); break;
        case 'p': ok = pauses.add(optarg); break;
        default: break;
        }
        // ok starts out false, so an unknown option, which getopt returns as '?', ends here just
        // like a value out of range.
        if (!ok) {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    if (optind != argc - 1) {
        fputs(USAGE, stderr);
        return 2;
    }
    const char *path = argv[optind];
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "ring-writer: cannot open %s: %s\n", path, strerror(errno));
        return 1;
    }
    // The whole file is held in memory before the ring exists, so file reads cannot disturb the
    // pacing and each loop replays the same bytes.
    std::vector<unsigned char> content;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        content.insert(content.end(), chunk, chunk + n);
    fclose(file);

    CCircularBuffer ring;
    if (ring.init(feedrunner::INPUT_RING_CAPACITY, int(key), true, feedrunner::INPUT_RING_BLOCK_SIZE) != 0) {
        fprintf(stderr, "ring-writer: cannot create ring %lld: %s\n", key, strerror(errno));
        return 1;
    }
    ring.setWriterActive(1);
    double start = streamwriter::monotonicSeconds();
    // Runs on across loops, so pauses and pacing go by the position in the whole stream, not in
    // the file.
    unsigned long long sent = 0;
    for (long long loop = 0; loop < loops; ++loop) {
        for (size_t at = 0; at < content.size(); at += WRITE_SIZE) {
            // The last write of a loop may be short: 26,420 bytes make 20 full writes and one of
            // 100, and the next loop starts again at offset 0 with a full write.
            size_t length = content.size() - at < WRITE_SIZE ? content.size() - at : WRITE_SIZE;
            pauses.before(sent, length, start);
            streamwriter::pace(start, sent, rate);
            ring.write(content.data() + at, length, true);
            sent += length;
        }
    }
    // The cast through int32_t turns -1 into 0xFFFFFFFF, the form in which a reader sees it.
    ring.setWriterActive(uint32_t(int32_t(status)));
    if (status == STOP_WITH_ACK) {
        bool acknowledged = false;
        // 1,000 polls 10 ms apart make up the 10 seconds.
        for (int i = 0; i < ACK_WAIT_SECONDS * 100 && !acknowledged; ++i) {
            acknowledged = ring.writerActive() == 0;
            if (!acknowledged)
                usleep(10000);
        }
        if (!acknowledged) {
            fprintf(stderr, "ring-writer: no reader acknowledged the stop\n");
            return 1;
        }
    }
    // ring lives until main returns, so this keeps the segment attached for readers still fetching
    // the last data and the final state.
    sleep(unsigned(linger));
    return 0;
}
