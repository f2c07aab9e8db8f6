// gpio-sim: stand-in for the appliance's GPIO service.
//
//   gpio-sim --log FILE        binds UDP 127.0.0.1:42002 and appends one line a datagram:
//                              "LENGTH HEX" (lower-case byte pairs); says "gpio-sim: ready" on
//                              standard error once bound
//   gpio-sim --send-reply HEX  sends one datagram of those bytes to 127.0.0.1:42000
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes the port in host byte order and converts port and address to network order, so callers
// pass plain numbers such as 42000.
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

const char USAGE[] = "usage: gpio-sim --log FILE | --send-reply HEX\n";

int usage()
{
    fputs(USAGE, stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    // Both modes take exactly one value, so argv[2] exists from here on.
    if (argc != 3)
        return usage();
    std::string mode = argv[1];
    if (mode == "--send-reply") {
        std::string hex = argv[2];
        std::vector<unsigned char> bytes;
        // Two digits make one byte: "0aff" becomes 0x0a, 0xff.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to = loopback(42000);
        ssize_t n = sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        close(s);
        // Success means the socket took the whole datagram; UDP does not tell whether anybody
        // received it.
        return n == static_cast<ssize_t>(bytes.size()) ? 0 : 1;
    }
    if (mode != "--log")
        return usage();
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = loopback(42002);
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0) {
        perror("gpio-sim: bind");
        return 1;
    }
    // Printed only after bind, so a caller that waits for this line can send at once and have its
    // datagram queued.
    fprintf(stderr, "gpio-sim: ready\n");
    for (;;) {
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv does not cut a
        // datagram short.
        unsigned char buf[65536];
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        if (n < 0)
            continue;
        // Opening and closing per datagram puts each line in the file before the next recv, and a
        // log deleted in between is created anew.
        FILE *log = fopen(argv[2], "a");
        if (log == nullptr)
            continue;
        // Bytes 0a ff give "2 0aff"; an empty datagram still gets its line, with length 0.
        fprintf(log, "%zd ", n);
        for (ssize_t i = 0; i < n; ++i)
            fprintf(log, "%02x", buf[i]);
        fprintf(log, "\n");
        fclose(log);
    }
}
