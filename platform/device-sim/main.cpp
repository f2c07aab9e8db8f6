// device-sim: plays the 9-pin protocol server (TCP), the protocol server's UDP peer and a
// 9-pin or VDCP device on a serial line (a pty pair), as a script tells it.
//
//   device-sim tcp --listen ADDR:PORT --script FILE --log FILE
//   device-sim udp --listen ADDR:PORT --script FILE --log FILE
//   device-sim serial --link PATH --script FILE --log FILE
//
// The log file appears once the peer is ready (listening, bound, linked); every read or
// datagram is logged as one line of lowercase hex, and "aliv N" after count-aliv.
//
// Script: one action a line, '#' starts a comment. HEX is hexadecimal bytes, spaces allowed.
//   send HEX                    write the bytes (udp: a datagram to the last sender)
//   send2 HEX                   udp: the datagram from a second socket
//   reply TAG LEN PARAM [HEX]   tcp: a tagged record, '_' in TAG for a space
//   trickle GAPMS HEX           write one byte at a time, GAPMS between them
//   sleep MS
//   record                      tcp: read one record (12 bytes, and the payload of "s9p ")
//   read N                      read exactly N bytes (tcp, serial)
//   recv                        udp: receive one datagram
//   recv2                       udp: receive one datagram on the second socket
//   count-aliv MS               tcp: read records for MS ms, log how many were "aliv"
//   await-aliv N                tcp: read records until N were "aliv", log "aliv N MS", MS
//                               the time since the action before began
//   close                       tcp: close the connection
// After the script: tcp reads and logs until the client closes; udp and serial wait to be
// ended.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kReadLimitMs = 10000;

std::vector<uint8_t> hex_bytes(const std::string &text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (isxdigit((unsigned char)c))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    return out;
}

class Sim {
public:
    explicit Sim(const std::string &log_path) : log_path_(log_path) {}

    void ready() { log_ = fopen(log_path_.c_str(), "w"); }

    void log_hex(const uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            fprintf(log_, "%02x", p[i]);
        fprintf(log_, "\n");
        fflush(log_);
    }

    void log_line(const std::string &s)
    {
        fprintf(log_, "%s\n", s.c_str());
        fflush(log_);
    }

    // Reads exactly n bytes from fd within the read limit; false on end or time-out.
    static bool read_exact(int fd, uint8_t *buf, size_t n, int limit_ms = kReadLimitMs)
    {
        size_t got = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (got < n) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0)
                return false;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return false;
            ssize_t r = read(fd, buf + got, n - got);
            if (r <= 0)
                return false;
            got += (size_t)r;
        }
        return true;
    }

    static void write_all(int fd, const std::vector<uint8_t> &b)
    {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t w = write(fd, b.data() + off, b.size() - off);
            if (w <= 0)
                return;
            off += (size_t)w;
        }
    }

    FILE *log_ = nullptr;

private:
    std::string log_path_;
};

bool split_addr(const std::string &s, sockaddr_in *a)
{
    auto colon = s.rfind(':');
    if (colon == std::string::npos)
        return false;
    memset(a, 0, sizeof(*a));
    a->sin_family = AF_INET;
    a->sin_port = htons((uint16_t)std::stoi(s.substr(colon + 1)));
    return inet_pton(AF_INET, s.substr(0, colon).c_str(), &a->sin_addr) == 1;
}

std::vector<std::string> script_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
        auto hash = l.find('#');
        if (hash != std::string::npos)
            l.erase(hash);
        if (l.find_first_not_of(" \t\r") != std::string::npos)
            out.push_back(l);
    }
    return out;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void trickle(int fd, int gap, const std::vector<uint8_t> &bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            sleep_ms(gap);
        Sim::write_all(fd, {bytes[i]});
    }
}

// The actions every mode that writes a byte stream shares; false when op is none of them.
bool stream_action(int fd, const std::string &op, const std::string &rest)
{
    if (op == "send") {
        Sim::write_all(fd, hex_bytes(rest));
    } else if (op == "trickle") {
        std::istringstream args(rest);
        int gap = 0;
        args >> gap;
        std::string hex;
        std::getline(args, hex);
        trickle(fd, gap, hex_bytes(hex));
    } else if (op == "sleep") {
        sleep_ms(std::stoi(rest));
    } else {
        return false;
    }
    return true;
}

// One tagged record from the client: its header, and the payload of "s9p ".
bool read_record(int fd, std::vector<uint8_t> &rec, int limit_ms = kReadLimitMs)
{
    rec.assign(12, 0);
    if (!Sim::read_exact(fd, rec.data(), 12, limit_ms))
        return false;
    if (memcmp(rec.data(), "s9p ", 4) == 0) {
        uint32_t len = ((uint32_t)rec[4] << 24) | ((uint32_t)rec[5] << 16) | (rec[6] << 8) | rec[7];
        if (len > 4096)
            return false;
        rec.resize(12 + len);
        if (!Sim::read_exact(fd, rec.data() + 12, len))
            return false;
    }
    return true;
}

int run_tcp(Sim &sim, const std::string &listen_at, const std::vector<std::string> &script)
{
    sockaddr_in a;
    if (!split_addr(listen_at, &a))
        return 2;
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(ls, (sockaddr *)&a, sizeof(a)) != 0 || listen(ls, 4) != 0) {
        perror("device-sim: listen");
        return 2;
    }
    sim.ready();
    int c = accept(ls, nullptr, nullptr);
    if (c < 0)
        return 2;
    auto previous_start = std::chrono::steady_clock::now();
    for (const auto &line : script) {
        const auto start = std::chrono::steady_clock::now();
        std::istringstream in(line);
        std::string op;
        in >> op;
        std::string rest;
        std::getline(in, rest);
        if (stream_action(c, op, rest)) {
        } else if (op == "reply") {
            std::istringstream args(rest);
            std::string tag;
            uint32_t len = 0, param = 0;
            args >> tag >> len >> param;
            std::string payload;
            std::getline(args, payload);
            for (auto &ch : tag)
                if (ch == '_')
                    ch = ' ';
            std::vector<uint8_t> rec(tag.begin(), tag.end());
            rec.resize(4, ' ');
            for (uint32_t v : {len, param})
                for (int s = 24; s >= 0; s -= 8)
                    rec.push_back((uint8_t)(v >> s));
            auto p = hex_bytes(payload);
            rec.insert(rec.end(), p.begin(), p.end());
            Sim::write_all(c, rec);
        } else if (op == "record") {
            std::vector<uint8_t> rec;
            if (!read_record(c, rec))
                return 1;
            sim.log_hex(rec.data(), rec.size());
        } else if (op == "read") {
            std::vector<uint8_t> buf((size_t)std::stoi(rest));
            if (!Sim::read_exact(c, buf.data(), buf.size()))
                return 1;
            sim.log_hex(buf.data(), buf.size());
        } else if (op == "count-aliv") {
            int ms = std::stoi(rest);
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            int alive = 0;
            for (;;) {
                int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                               end - std::chrono::steady_clock::now())
                               .count();
                std::vector<uint8_t> rec;
                if (left <= 0 || !read_record(c, rec, left))
                    break;
                if (memcmp(rec.data(), "aliv", 4) == 0)
                    ++alive;
            }
            sim.log_line("aliv " + std::to_string(alive));
        } else if (op == "await-aliv") {
            // Arrivals may come late on a busy machine, never early: the time since the
            // action before (the head that started the wait) bounds how fast they were sent.
            int wanted = std::stoi(rest), alive = 0;
            std::vector<uint8_t> rec;
            while (alive < wanted && read_record(c, rec))
                if (memcmp(rec.data(), "aliv", 4) == 0)
                    ++alive;
            long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - previous_start)
                          .count();
            sim.log_line("aliv " + std::to_string(alive) + " " + std::to_string(ms));
        } else if (op == "close") {
            close(c);
            c = -1;
            break;
        }
        previous_start = start;
    }
    if (c >= 0) {
        uint8_t buf[512];
        for (;;) {
            struct pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, kReadLimitMs) <= 0)
                break;
            ssize_t r = read(c, buf, sizeof(buf));
            if (r <= 0)
                break;
            sim.log_hex(buf, (size_t)r);
        }
        close(c);
    }
    return 0;
}

int run_udp(Sim &sim, const std::string &listen_at, const std::vector<std::string> &script)
{
    sockaddr_in a;
    if (!split_addr(listen_at, &a))
        return 2;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (bind(s, (sockaddr *)&a, sizeof(a)) != 0) {
        perror("device-sim: bind");
        return 2;
    }
    sockaddr_in second = a;
    second.sin_port = 0;
    int s2 = socket(AF_INET, SOCK_DGRAM, 0);
    bind(s2, (sockaddr *)&second, sizeof(second));
    sim.ready();
    sockaddr_in client{};
    for (const auto &line : script) {
        std::istringstream in(line);
        std::string op, rest;
        in >> op;
        std::getline(in, rest);
        if (op == "recv" || op == "recv2") {
            int from = op == "recv" ? s : s2;
            struct pollfd p = {from, POLLIN, 0};
            if (poll(&p, 1, kReadLimitMs) <= 0)
                return 1;
            uint8_t buf[2048];
            socklen_t len = sizeof(client);
            ssize_t n = recvfrom(from, buf, sizeof(buf), 0, (sockaddr *)&client, &len);
            if (n < 0)
                return 1;
            sim.log_hex(buf, (size_t)n);
        } else if (op == "send" || op == "send2") {
            auto b = hex_bytes(rest);
            sendto(op == "send" ? s : s2, b.data(), b.size(), 0, (sockaddr *)&client,
                   sizeof(client));
        } else if (op == "sleep") {
            sleep_ms(std::stoi(rest));
        }
    }
    for (;;)
        pause();
}

int run_serial(Sim &sim, const std::string &link, const std::vector<std::string> &script)
{
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        perror("device-sim: openpty");
        return 2;
    }
    unlink(link.c_str());
    if (symlink(ttyname(slave), link.c_str()) != 0) {
        perror("device-sim: symlink");
        return 2;
    }
    sim.ready();
    // The slave stays open here, so the line keeps its settings between clients.
    for (const auto &line : script) {
        std::istringstream in(line);
        std::string op, rest;
        in >> op;
        std::getline(in, rest);
        if (op == "read") {
            std::vector<uint8_t> buf((size_t)std::stoi(rest));
            if (!Sim::read_exact(master, buf.data(), buf.size()))
                return 1;
            sim.log_hex(buf.data(), buf.size());
        } else {
            stream_action(master, op, rest);
        }
    }
    for (;;)
        pause();
}

} // namespace

const char USAGE[] = "usage: device-sim tcp|udp|serial --listen ADDR:PORT|--link PATH --script FILE --log FILE\n";

int main(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc < 2 || (strcmp(argv[1], "tcp") != 0 && strcmp(argv[1], "udp") != 0 && strcmp(argv[1], "serial") != 0)) {
        fputs(USAGE, stderr);
        return 2;
    }
    std::string mode = argv[1], where, script, log;
    for (int i = 2; i < argc; i += 2) {
        std::string opt = argv[i];
        if (i + 1 >= argc) {
            fputs(USAGE, stderr);
            return 2;
        }
        if (opt == "--listen" || opt == "--link") {
            where = argv[i + 1];
        } else if (opt == "--script") {
            script = argv[i + 1];
        } else if (opt == "--log") {
            log = argv[i + 1];
        } else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    if (where.empty() || log.empty()) {
        fprintf(stderr, "device-sim: missing --listen/--link or --log\n");
        fputs(USAGE, stderr);
        return 2;
    }
    Sim sim(log);
    auto lines = script_lines(script);
    if (mode == "tcp")
        return run_tcp(sim, where, lines);
    if (mode == "udp")
        return run_udp(sim, where, lines);
    if (mode == "serial")
        return run_serial(sim, where, lines);
    fprintf(stderr, "device-sim: unknown mode %s\n", mode.c_str());
    return 2;
}
