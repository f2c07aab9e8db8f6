// 1000 raw 9-pin exchanges (v1handler_raw_cmd over TCP) against a peer that answers at once,
// side by side with the floor: a bare blocking send/recv of the same 15-byte record and
// 15-byte reply on loopback. Mean and p99 latency and CPU time of the calling thread per
// exchange; the waits of the library must not spin.
//
//   build/bench/pincmd_exchange_bench [exchanges]
#include "v1handler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Header and payload in one record: bytes 4 to 7 give a payload length of 3, and the payload 10 01
// 11 is a whole 9-pin frame. The low nibble of 0x10 announces no data bytes, and 0x10 + 0x01 =
// 0x11 is its checksum.
const uint8_t kReply[15] = {'s', '9', 'p', ' ', 0, 0, 0, 3, 0, 0, 0, 0, 0x10, 0x01, 0x11};

// TCP may hand over a record in pieces, so the reads are added up until n bytes are in. A close or
// an error gives false, which is how serve learns that its client has gone.
bool read_exact(int fd, uint8_t *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

// Answers every "s9p " record with an acknowledge at once, until the client closes.
void serve(int listener)
{
    int c = accept(listener, nullptr, nullptr);
    int one = 1;
    // Without this option the kernel may hold back small writes to merge them, and that delay
    // would show up in the measured latency.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    uint8_t head[12], payload[256];
    while (read_exact(c, head, 12)) {
        // The length is big-endian, so 0 0 0 3 means three payload bytes. Records with another
        // tag, such as the "aliv" ones cnxn_rcv_data sends while it waits, are read as a bare
        // header and get no answer.
        uint32_t len = ((uint32_t)head[4] << 24) | (head[5] << 16) | (head[6] << 8) | head[7];
        if (memcmp(head, "s9p ", 4) == 0 && (len > sizeof(payload) || !read_exact(c, payload, len)))
            break;
        if (memcmp(head, "s9p ", 4) == 0 && write(c, kReply, sizeof(kReply)) != sizeof(kReply))
            break;
    }
    close(c);
}

// Binds to port 0, so the kernel picks a free port and getsockname reports it. The socket already
// listens on return, so a client can connect before the peer thread has reached accept.
int listen_loopback(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof(a));
    listen(s, 1);
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return s;
}

// The clock counts the calling thread alone: the peer thread's work stays out, a sleeping wait
// costs almost nothing and a spinning one shows up in full.
double thread_cpu_us()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

struct Result {
    double mean_us, p99_us, cpu_us;
    int failures;
};

template <typename F> Result measure(int n, F exchange)
{
    std::vector<double> lat;
    // Reserved before the clocks start, so that growing the vector does not fall into a measured
    // exchange.
    lat.reserve((size_t)n);
    int failures = 0;
    double cpu0 = thread_cpu_us();
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (!exchange())
            ++failures;
        lat.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    double cpu = (thread_cpu_us() - cpu0) / n;
    double sum = 0;
    for (double v : lat)
        sum += v;
    std::sort(lat.begin(), lat.end());
    // The p99 is picked from the sorted list by index: 1000 exchanges give index 990, a single one
    // gives index 0.
    return {sum / n, lat[(size_t)(n * 99 / 100)], cpu, failures};
}

} // namespace

int main(int argc, char **argv)
{
    // atoi turns text that is no number into 0, which the next check replaces by 1000; n is
    // therefore at least 1 for the divisions in measure.
    int n = argc > 1 ? atoi(argv[1]) : 1000;
    if (n < 1)
        n = 1000;
    trace_set_level(0); // the benchmark's output only

    int port;
    int ls = listen_loopback(&port);
    std::thread library_peer(serve, ls);
    V1HANDLER_T *h = v1handler_create();
    if (v1handler_open_tcp(h, "127.0.0.1", std::to_string(port).c_str()) != 0) {
        fprintf(stderr, "cannot connect to the peer\n");
        return 1;
    }
    v1handler_set_timeout(h, 1000);
    const uint8_t play[] = {0x20, 0x01};
    Result lib = measure(n, [&] { return v1handler_raw_cmd(h, play, 2) == 0; });
    v1handler_destroy(h);
    // The handler goes first because serve leaves its loop when the connection ends; joining
    // before that would wait forever.
    library_peer.join();
    close(ls);

    ls = listen_loopback(&port);
    std::thread floor_peer(serve, ls);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&a, sizeof(a)) != 0) {
        fprintf(stderr, "cannot connect to the floor peer\n");
        return 1;
    }
    const uint8_t request[15] = {'s', '9', 'p', ' ', 0, 0, 0, 3, 0, 0, 0, 0, 0x20, 0x01, 0x21};
    Result bare = measure(n, [&] {
        uint8_t reply[15];
        return send(s, request, sizeof(request), 0) == (ssize_t)sizeof(request) &&
               read_exact(s, reply, sizeof(reply));
    });
    close(s);
    floor_peer.join();
    close(ls);

    printf("%d exchanges of a 15-byte record and its 15-byte reply on loopback\n", n);
    printf("%-28s %10s %10s %14s %9s\n", "", "mean us", "p99 us", "cpu us/exch", "failures");
    printf("%-28s %10.1f %10.1f %14.2f %9d\n", "v1handler_raw_cmd (TCP)", lib.mean_us, lib.p99_us,
           lib.cpu_us, lib.failures);
    printf("%-28s %10.1f %10.1f %14.2f %9d\n", "floor: blocking send/recv", bare.mean_us, bare.p99_us,
           bare.cpu_us, bare.failures);
    printf("%-28s %10.2f %10.2f %14.2f\n", "ratio library / floor", lib.mean_us / bare.mean_us,
           lib.p99_us / bare.p99_us, lib.cpu_us / bare.cpu_us);
    // Failed exchanges decide the exit status; the timings do not.
    return lib.failures || bare.failures ? 1 : 0;
}
