// udpsend: sends UDP datagrams for the stream receiver's tests and benchmark.
//
//   udpsend [-f FILE] [-s SIZE[,SIZE...]] [-r MBITPS|max] [-n COUNT] [-t SECONDS]
//           [-l LOCAL_ADDRESS] ADDRESS PORT
//
// The datagrams carry FILE's bytes in order (sending ends at the file's end) or, without
// -f, the counting pattern of udp_pattern.h. Their sizes follow the list in turn (default
// 1316, seven transport-stream packets; 0 sends empty datagrams). -r paces the sending
// at that many megabits a second (default max: flat out); -n and -t end it after a count
// or a time. -l sends out of the interface of that local address (IP_MULTICAST_IF) and
// binds to it. At the end it prints "sent <datagrams> datagrams, <bytes> bytes, <errors>
// errors". Status 0, or 2 for a usage error, 1 for a socket or file error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "stream_writer_support.h"
#include "udp_pattern.h"

namespace {

constexpr size_t MAX_DATAGRAM = 65507;
constexpr size_t DEFAULT_SIZE = 1316;

const char USAGE[] =
    "usage: udpsend [-f FILE] [-s SIZE[,SIZE...]] [-r MBITPS|max] [-n COUNT] [-t SECONDS] [-l LOCAL_ADDRESS] "
    "ADDRESS PORT\n";

[[noreturn]] void usage(const char *why)
{
    fprintf(stderr, "udpsend: %s\n%s", why, USAGE);
    exit(2);
}

unsigned long long number(const char *text, unsigned long long limit, const char *what)
{
    long long value = 0;
    if (!streamwriter::parseNumber(text, 0, (long long)limit, value))
        usage((std::string("bad ") + what + " '" + text + "'").c_str());
    return (unsigned long long)value;
}

struct in_addr address_of(const char *text)
{
    struct in_addr a {};
    if (inet_pton(AF_INET, text, &a) != 1)
        usage((std::string("bad address '") + text + "'").c_str());
    return a;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    const char *file = nullptr, *local = nullptr;
    std::vector<size_t> sizes;
    double rate = 0;  // megabits a second; 0: flat out
    unsigned long long count = 0, seconds = 0;
    int option;
    while ((option = getopt(argc, argv, "f:s:r:n:t:l:")) != -1) {
        switch (option) {
        case 'f': file = optarg; break;
        case 's': {
            std::string list = optarg;
            size_t start = 0;
            for (;;) {
                size_t comma = list.find(',', start);
                sizes.push_back(size_t(number(list.substr(start, comma - start).c_str(), MAX_DATAGRAM, "size")));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            break;
        }
        case 'r':
            if (strcmp(optarg, "max") != 0) {
                rate = atof(optarg);
                if (rate <= 0)
                    usage("bad rate");
            }
            break;
        case 'n': count = number(optarg, UINT32_MAX, "count"); break;
        case 't': seconds = number(optarg, 86400, "time"); break;
        case 'l': local = optarg; break;
        default: usage("unknown option");
        }
    }
    if (argc - optind != 2)
        usage("ADDRESS and PORT are needed");
    if (!file && count == 0 && seconds == 0)
        usage("a pattern needs -n or -t");
    if (sizes.empty())
        sizes.push_back(DEFAULT_SIZE);

    struct sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_addr = address_of(argv[optind]);
    target.sin_port = htons(uint16_t(number(argv[optind + 1], 65535, "port")));

    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        perror("udpsend: socket");
        return 1;
    }
    if (local) {
        struct in_addr from = address_of(local);
        struct sockaddr_in bound {};
        bound.sin_family = AF_INET;
        bound.sin_addr = from;
        if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof from) != 0 ||
            bind(s, reinterpret_cast<struct sockaddr *>(&bound), sizeof bound) != 0) {
            perror("udpsend: local address");
            return 1;
        }
    }
    FILE *input = nullptr;
    if (file && !(input = fopen(file, "rb"))) {
        perror("udpsend: file");
        return 1;
    }

    std::vector<uint8_t> datagram(MAX_DATAGRAM);
    unsigned long long sent = 0, bytes = 0, errors = 0;
    const double start = streamwriter::monotonicSeconds();
    const double end = seconds ? start + double(seconds) : 0;
    for (uint32_t n = 0; count == 0 || n < count; ++n) {
        if (end && streamwriter::monotonicSeconds() >= end)
            break;
        size_t size = sizes[n % sizes.size()];
        if (input) {
            size = fread(datagram.data(), 1, size, input);
            if (size == 0 && sizes[n % sizes.size()] != 0)
                break;
        } else {
            udptest::fill_pattern(datagram.data(), size, n);
        }
        if (sendto(s, datagram.data(), size, 0, reinterpret_cast<struct sockaddr *>(&target), sizeof target) < 0) {
            ++errors;
        } else {
            ++sent;
            bytes += size;
        }
        streamwriter::pace(start, bytes, (long long)(rate * 1e6 / 8));
    }
    printf("sent %llu datagrams, %llu bytes, %llu errors\n", sent, bytes, errors);
    if (input)
        fclose(input);
    close(s);
    return 0;
}
