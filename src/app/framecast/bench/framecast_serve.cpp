// framecast_serve: bytes a second that framecast delivers to clients reading both of their
// connections flat out while ringfeeder keeps the queue filled (1 MiB pictures, 48 kHz
// audio), beside a bare loopback sender that sends the same element bytes with a plain
// blocking send loop (same 2 MiB send buffer) to the same reader; one client, then four.
// By hand, in the sandbox: scripts/sandbox build/bench/framecast_serve
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framecast.h"
#include "test_process.h"


namespace {

constexpr int SECONDS = 10;
constexpr size_t PICTURE = 1 << 20;
constexpr size_t AUDIO = 1920 * 18;  // 25 frames a second, 6 channels of 24 bits

constexpr int STOP_LIMIT_MS = 10000;  // after SIGTERM, before SIGKILL

// Starts args with standard output to /dev/null.
std::unique_ptr<testsupport::ChildProcess> spawn(const std::vector<std::string> &args)
{
    return std::make_unique<testsupport::ChildProcess>(args, testsupport::outputTo("/dev/null", ""));
}

int connect_to(int port)
{
    for (int tries = 0; tries < 100; ++tries) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) == 0)
            return fd;
        close(fd);
        usleep(50000);
    }
    return -1;
}

// Reads both connections flat out until stop; the bytes read.
void reader(int video, int audio, std::atomic<bool> &stop, std::atomic<unsigned long long> &bytes)
{
    std::vector<char> buffer(1 << 20);
    struct pollfd p[2] = {{video, POLLIN, 0}, {audio, POLLIN, 0}};
    while (!stop) {
        if (poll(p, 2, 100) <= 0)
            continue;
        for (auto &one : p)
            if (one.revents & POLLIN) {
                ssize_t n = recv(one.fd, buffer.data(), buffer.size(), 0);
                if (n > 0)
                    bytes += size_t(n);
            }
    }
}

double measure(const std::vector<std::pair<int, int>> &connections)
{
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> bytes{0};
    std::vector<std::thread> readers;
    for (auto [video, audio] : connections)
        readers.emplace_back(reader, video, audio, std::ref(stop), std::ref(bytes));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the join
    unsigned long long start = bytes;
    std::this_thread::sleep_for(std::chrono::seconds(SECONDS));
    unsigned long long end = bytes;
    stop = true;
    for (auto &t : readers)
        t.join();
    return double(end - start) / SECONDS;
}

double framecast_rate(int clients)
{
    std::vector<std::pair<int, int>> connections;
    for (int i = 0; i < clients; ++i) {
        int video = connect_to(4242);
        usleep(50000);
        connections.emplace_back(video, connect_to(4243));
    }
    usleep(500000);
    double rate = measure(connections);
    for (auto [v, a] : connections)
        close(v), close(a);
    usleep(300000);
    return rate;
}

// The bare sender: the same element bytes, blocking send, 2 MiB send buffer.
double bare_rate(int clients)
{
    std::vector<uint8_t> video(20 + PICTURE, 0x55), audio(20 + AUDIO, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    std::vector<std::pair<int, int>> connections;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1, size = framecast::SOCKET_SEND_BUFFER;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(7000);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<struct sockaddr *>(&local), sizeof local);
    listen(listener, 16);
    for (int i = 0; i < clients; ++i) {
        int pair[2];
        for (int k = 0; k < 2; ++k) {
            int client = connect_to(7000);
            pair[k] = client;
            int server = accept(listener, nullptr, nullptr);
            const std::vector<uint8_t> *data = k == 0 ? &video : &audio;
            senders.emplace_back([server, data, &stop] {
                while (!stop) {
                    ssize_t n = send(server, data->data(), data->size(), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                }
                close(server);
            });
        }
        connections.emplace_back(pair[0], pair[1]);
    }
    double rate = measure(connections);
    stop = true;
    for (auto [v, a] : connections)
        close(v), close(a);
    for (auto &t : senders)
        t.join();
    close(listener);
    return rate;
}

}  // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    auto fc = spawn({FRAMECAST_PATH, "-p", "4242"});
    auto feeder = spawn({RINGFEEDER_PATH, "--picture", std::to_string(PICTURE), "--fill", "100", "--fps", "2000"});
    usleep(1500000);
    for (int clients : {1, 4}) {
        double served = framecast_rate(clients);
        double bare = bare_rate(clients);
        printf("%d client%s: framecast %.1f MB/s, bare sender %.1f MB/s, ratio %.2f\n", clients,
               clients > 1 ? "s" : "", served / 1e6, bare / 1e6, bare > 0 ? served / bare : 0.0);
        fflush(stdout);
    }
    feeder->terminate(SIGTERM, STOP_LIMIT_MS);
    fc->stop(SIGKILL);
    return 0;
}
