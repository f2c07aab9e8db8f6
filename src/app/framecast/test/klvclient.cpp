// klvclient: a client of the frame server. Connects a video and an audio port, reads the
// element pairs of each frame, checks keys and BER lengths and prints one line per frame:
// "frame N clip C id F type T audio A video V" (A and V the data sizes). With -o the picture
// data go to a file, one after the other (-r: the ring's frames only, no black frame).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "framecast.h"

namespace {

const char *const USAGE =
    "usage: klvclient [-a ADDR] [-p VIDEO_PORT] [-q AUDIO_PORT|-] [-n FRAMES] [-o FILE] [-d DELAY_US] [-s] [-r] [-m RING_FRAMES]\n";

int connect_to(const char *address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1)
        return -1;
    for (int tries = 0; tries < 200; ++tries) {
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) == 0)
            return fd;
        usleep(50000);
    }
    close(fd);
    return -1;
}

bool read_all(int fd, uint8_t *into, size_t n)
{
    while (n > 0) {
        ssize_t got = recv(fd, into, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        n -= size_t(got);
    }
    return true;
}

// One element: key, BER, value. false at the end of the stream or on a bad element.
bool element(int fd, const uint8_t *key, std::vector<uint8_t> &value, const char *what)
{
    uint8_t head[17];
    if (!read_all(fd, head, 17))
        return false;
    if (memcmp(head, key, 16) != 0) {
        fprintf(stderr, "klvclient: bad %s key\n", what);
        return false;
    }
    uint8_t ber[4] = {head[16], 0, 0, 0};
    int extra = ber[0] == 0x81 ? 1 : ber[0] == 0x82 ? 2 : ber[0] == 0x83 ? 3 : -1;
    if (extra < 0) {
        fprintf(stderr, "klvclient: bad %s BER %02x\n", what, ber[0]);
        return false;
    }
    if (!read_all(fd, ber + 1, size_t(extra)))
        return false;
    long length = framecast::ber_decode(ber, nullptr, nullptr);
    value.resize(size_t(length));
    return read_all(fd, value.data(), value.size());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    std::string address = "127.0.0.1", output;
    int video_port = 4242, audio_port = -2;
    long frames = 0, delay = 0, ring_max = 0, ring_seen = 0;
    bool summary = false, ring_only = false;
    int option;
    while ((option = getopt(argc, argv, "a:p:q:n:o:d:srm:")) != -1) {
        switch (option) {
        case 'a': address = optarg; break;
        case 'p': video_port = atoi(optarg); break;
        case 'q': audio_port = strcmp(optarg, "-") == 0 ? -1 : atoi(optarg); break;
        case 'n': frames = atol(optarg); break;
        case 'o': output = optarg; break;
        case 'd': delay = atol(optarg); break;
        case 's': summary = true; break;
        case 'r': ring_only = true; break;
        case 'm': ring_max = atol(optarg); break;
        default: fputs(USAGE, stderr); return 2;
        }
    }
    if (optind != argc) {  // no operands
        fputs(USAGE, stderr);
        return 2;
    }
    if (audio_port == -2)
        audio_port = video_port + 1;
    int video = connect_to(address.c_str(), video_port);
    if (video < 0) {
        fprintf(stderr, "klvclient: cannot connect to %s:%d\n", address.c_str(), video_port);
        return 1;
    }
    usleep(100000);  // the video connection takes the slot first
    int audio = audio_port > 0 ? connect_to(address.c_str(), audio_port) : -1;
    FILE *out = output.empty() ? nullptr : fopen(output.c_str(), "wb");
    std::vector<uint8_t> ah, ad, vh, vd;
    long n = 0;
    unsigned long long bytes = 0;
    for (; frames == 0 || n < frames; ++n) {
        if (audio >= 0 && !(element(audio, framecast::AUDIO_HEADER_KEY, ah, "audio header") && ah.size() == 128 &&
                            element(audio, framecast::AUDIO_DATA_KEY, ad, "audio data")))
            break;
        if (!(element(video, framecast::VIDEO_HEADER_KEY, vh, "video header") && vh.size() == 128 &&
              element(video, framecast::VIDEO_DATA_KEY, vd, "video data")))
            break;
        bytes += vd.size() + ad.size();
        long long clip = framecast::get64(vh.data()), id = framecast::get64(vh.data() + 8);
        uint32_t type = framecast::get32(vh.data() + 36);
        // Synthetic pictures carry their frame ID; the first byte is its low byte.
        int mark = vd.empty() ? -1 : vd[0];
        int silent = 1;
        for (uint8_t b : ad)
            if (b) { silent = 0; break; }
        if (out && !(ring_only && clip == -1)) {
            fwrite(vd.data(), 1, vd.size(), out);
            fflush(out);
        }
        if (!summary)
            printf("frame %ld clip %lld id %lld type %u audio %zu video %zu mark %d silent %d\n", n, clip, id,
                   type, audio >= 0 ? ad.size() : 0, vd.size(), mark, silent);
        if (!summary)
            fflush(stdout);
        if (delay)
            usleep(useconds_t(delay));
        if (clip != -1 && ring_max && ++ring_seen >= ring_max) {
            ++n;
            break;
        }
    }
    if (summary)
        printf("frames %ld bytes %llu\n", n, bytes);
    fflush(stdout);
    if (out)
        fclose(out);
    return 0;
}
