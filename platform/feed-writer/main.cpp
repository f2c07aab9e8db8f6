// feed-writer: plays the outside programs that write input feeds. Opens
// "/data/feeds_buffer/ID" as the feed's writer, sets the status to 1, writes a file into
// the feed (wrapping at the end of the data file), then sets the final status. With -u,
// each wrap is made as a writer of another program may make it: the new lap and then, MS
// milliseconds later, the position 0 are stored without the mutex.
#include "feed/feed.h"
#include "feedrunner_paths.h"
#include "stream_writer_support.h"
#include "utils/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr long long DEFAULT_CAPACITY = 67108864;
constexpr long long DEFAULT_CHUNK = 1316;

const char *const USAGE = "usage: feed-writer [-c CAPACITY] [-b CHUNK] [-r BYTES_PER_SECOND] "
                          "[-s STATUS] [-w SECONDS] [-u MS] [-p OFFSET:MS]... ID FILE\n";

// Starts the next lap: with pauseMs below 0 through the library's seek; otherwise the lap
// and the position are stored one after the other, pauseMs apart, without the mutex.
bool wrap(FeedFile<feed::e_Writer> &writer, long long pauseMs)
{
    if (pauseMs < 0)
        return writer.seek(0) >= 0;
    writer.setWriteLap(writer.writeLap() + 1);
    usleep(useconds_t(pauseMs * 1000));
    writer.setWritePosition(0);
    return writer.seek(0) >= 0;  // at 0 already: the file offset only
}

// Writes all of data, wrapping to the start of the data file when it is full.
bool writeWrapping(FeedFile<feed::e_Writer> &writer, const unsigned char *data, size_t length, long long pauseMs)
{
    while (length > 0) {
        ssize_t n = writer.write(data, length);
        if (n < 0)
            return false;
        data += n;
        length -= size_t(n);
        if (length > 0 && !wrap(writer, pauseMs))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    long long capacity = DEFAULT_CAPACITY, chunk = DEFAULT_CHUNK, rate = 0, status = 0, linger = 0, pause = -1;
    int option;
    streamwriter::Pauses pauses;
    while ((option = getopt(argc, argv, "c:b:r:s:w:u:p:")) != -1) {
        bool ok = false;
        switch (option) {
        case 'c': ok = streamwriter::parseNumber(optarg, 1, 1LL << 40, capacity); break;
        case 'b': ok = streamwriter::parseNumber(optarg, 1, 1 << 26, chunk); break;
        case 'r': ok = streamwriter::parseNumber(optarg, 0, 1LL << 40, rate); break;
        case 's': ok = streamwriter::parseNumber(optarg, -0x7FFFFFFFLL, 0x7FFFFFFF, status); break;
        case 'w': ok = streamwriter::parseNumber(optarg, 0, 86400, linger); break;
        case 'u': ok = streamwriter::parseNumber(optarg, 0, 60000, pause); break;
        case 'p': ok = pauses.add(optarg); break;
        default: break;
        }
        if (!ok) {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    long long id = 0;
    if (optind != argc - 2 || !streamwriter::parseNumber(argv[optind], 0, 0x7FFFFFFF, id)) {
        fputs(USAGE, stderr);
        return 2;
    }
    const char *path = argv[optind + 1];
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "feed-writer: cannot open %s: %s\n", path, strerror(errno));
        return 1;
    }
    const std::string name = std::to_string(id);
    const std::string metaDir = std::string(feedrunner::FEED_META_DIR) + name + "/";
    if (mkdir_recursive(metaDir.c_str()) != 0 || mkdir_recursive(feedrunner::FEED_BUFFER_DIR) != 0) {
        fprintf(stderr, "feed-writer: cannot make %s or %s\n", metaDir.c_str(), feedrunner::FEED_BUFFER_DIR);
        fclose(file);
        return 1;
    }
    FeedFile<feed::e_Writer> writer;
    if (writer.openWriter(feedrunner::FEED_BUFFER_DIR + name, uint64_t(capacity)) != 0) {
        fprintf(stderr, "feed-writer: cannot open feed %s\n", name.c_str());
        fclose(file);
        return 1;
    }
    writer.setFeedStatus(feed::e_Running);
    std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
    double start = streamwriter::monotonicSeconds();
    unsigned long long sent = 0;
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        pauses.before(sent, n, start);
        streamwriter::pace(start, sent, rate);
        ok = writeWrapping(writer, buffer.data(), n, pause);
        sent += n;
    }
    fclose(file);
    writer.setFeedStatus(int(status));
    if (!ok) {
        fprintf(stderr, "feed-writer: writing feed %s failed\n", name.c_str());
        return 1;
    }
    sleep(unsigned(linger));
    return 0;
}
