// tscatcher_capture: udpsend at 100 and 400 Mbit/s and flat out, 10 s each, into
// tscatcher and into a bare receive loop (recv into a buffer, nothing else) on the same
// port with the same socket defaults. For each rate: bytes delivered (ring total
// written against bytes received by the bare loop), CPU time per datagram (utime +
// stime), the receive-buffer errors of /proc/net/snmp, and the two ratios.
// Run inside the sandbox: scripts/sandbox build/bench/tscatcher_capture [SECONDS]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../test/tscatcher_test_support.h"
#include "test_process.h"

namespace {

using namespace tstest;

constexpr const char *PORT = "5600";
constexpr double DATAGRAM = 1316;

// RcvbufErrors of the Udp lines of /proc/net/snmp.
long long receiveBufferErrors()
{
    std::istringstream in(readFile("/proc/net/snmp"));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 4, "Udp:") != 0)
            continue;
        std::istringstream fields(line.substr(4));
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        if (names.empty()) {
            names = words;
            continue;
        }
        for (size_t i = 0; i < names.size() && i < words.size(); ++i)
            if (names[i] == "RcvbufErrors")
                return atoll(words[i].c_str());
    }
    return -1;
}

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; fields >> w;)
        f.push_back(w);
    // Fields 14 and 15 of the whole line; f starts at field 3.
    if (f.size() < 13)
        return 0;
    return double(atoll(f[11].c_str()) + atoll(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

volatile sig_atomic_t bare_stop = 0;
void onBareStop(int) { bare_stop = 1; }

// The bare loop in a child: prints "<bytes> <datagrams>" into the pipe when stopped.
pid_t startBareLoop(int *result_fd)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(fds[1]);
        *result_fd = fds[0];
        return pid;
    }
    close(fds[0]);
    struct sigaction action {};
    action.sa_handler = onBareStop;  // no SA_RESTART: the stop interrupts recv
    sigaction(SIGTERM, &action, nullptr);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(atoi(PORT)));
    if (bind(s, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0)
        _exit(1);
    static char buffer[4096];
    unsigned long long bytes = 0, datagrams = 0;
    while (!bare_stop) {
        ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n >= 0) {
            bytes += uint64_t(n);
            ++datagrams;
        }
    }
    dprintf(fds[1], "%llu %llu\n", bytes, datagrams);
    _exit(0);
}

// Runs udpsend; the datagrams it reports sent.
unsigned long long send(const std::string &rate, const std::string &seconds)
{
    constexpr int SEND_LIMIT_MS = 600000;  // far beyond any run's seconds
    const testsupport::RunResult sent =
        testsupport::run({UDPSEND_PATH, "-t", seconds, "-r", rate, "127.0.0.1", PORT}, SEND_LIMIT_MS);
    return sent.out.size() > strlen("sent ") ? strtoull(sent.out.c_str() + strlen("sent "), nullptr, 10) : 0;
}

struct Measure {
    unsigned long long sent = 0;
    double bytes = 0, datagrams = 0, cpu = 0;
    long long rcvbuf_errors = 0;
};

Measure runTscatcher(const std::string &rate, const std::string &seconds)
{
    Measure m;
    unlink("/tmp/snmp/iprecv_pid");
    testsupport::ChildOptions inherited;
    inherited.inheritOut = true;
    testsupport::ChildProcess receiver(TSCATCHER_PATH, {"127.0.0.1", PORT}, inherited);
    const pid_t pid = receiver.pid();
    if (!testsupport::waitUntil([&] { return readFile("/tmp/snmp/iprecv_pid") == std::to_string(pid); }, 5000)) {
        fprintf(stderr, "tscatcher did not start\n");
        exit(1);
    }
    RingView ring;
    long long errors = receiveBufferErrors();
    double cpu = cpuSeconds(pid);
    m.sent = send(rate, seconds);
    usleep(300000);
    m.bytes = double(ring.header()->totalWritten);
    m.datagrams = m.bytes / DATAGRAM;
    m.cpu = cpuSeconds(pid) - cpu;
    m.rcvbuf_errors = receiveBufferErrors() - errors;
    receiver.terminate(SIGTERM, 6000);
    return m;
}

Measure runBareLoop(const std::string &rate, const std::string &seconds)
{
    Measure m;
    int result_fd = -1;
    pid_t pid = startBareLoop(&result_fd);
    usleep(200000);
    long long errors = receiveBufferErrors();
    double cpu = cpuSeconds(pid);
    m.sent = send(rate, seconds);
    usleep(300000);
    m.cpu = cpuSeconds(pid) - cpu;
    m.rcvbuf_errors = receiveBufferErrors() - errors;
    kill(pid, SIGTERM);
    char text[64] = {};
    ssize_t n = read(result_fd, text, sizeof text - 1);
    close(result_fd);
    waitpid(pid, nullptr, 0);
    if (n > 0) {
        unsigned long long bytes = 0, datagrams = 0;
        sscanf(text, "%llu %llu", &bytes, &datagrams);
        m.bytes = double(bytes);
        m.datagrams = double(datagrams);
    }
    return m;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string seconds = argc > 1 ? argv[1] : "10";
    mkdir("/quorin/log", 0755);
    mkdir("/tmp/snmp", 0755);
    printf("%-5s %-9s %10s %14s %9s %11s %9s\n", "rate", "receiver", "sent", "bytes", "delivered", "cpu/dgram",
           "rcvbuf");
    for (const char *rate : {"100", "400", "max"}) {
        Measure t = runTscatcher(rate, seconds);
        Measure b = runBareLoop(rate, seconds);
        auto line = [&](const char *who, const Measure &m) {
            printf("%-5s %-9s %10llu %14.0f %8.2f%% %9.3fus %9lld\n", rate, who, m.sent, m.bytes,
                   m.sent ? 100.0 * m.datagrams / double(m.sent) : 0.0,
                   m.datagrams > 0 ? 1e6 * m.cpu / m.datagrams : 0.0, m.rcvbuf_errors);
        };
        line("tscatcher", t);
        line("bare", b);
        double cpu_t = t.datagrams > 0 ? t.cpu / t.datagrams : 0, cpu_b = b.datagrams > 0 ? b.cpu / b.datagrams : 0;
        // Flat out, the two runs send different counts: the delivered shares compare too.
        double share_t = t.sent ? t.datagrams / double(t.sent) : 0, share_b = b.sent ? b.datagrams / double(b.sent) : 0;
        printf("%-5s ratios: bytes tscatcher/bare %.3f (delivered share %.3f), cpu per datagram tscatcher/bare %.2f\n",
               rate, b.bytes > 0 ? t.bytes / b.bytes : 0.0, share_b > 0 ? share_t / share_b : 0.0,
               cpu_b > 0 ? cpu_t / cpu_b : 0.0);
        fflush(stdout);
    }
    return 0;
}
