// caption-sim: stand-in for the closed-caption servers that captionctl connects to.
//
//   caption-sim send --listen ADDR:PORT [--gap MS] CHUNK...
//       The text-command or caption-record server: accepts one client, writes each chunk in
//       one send (TCP_NODELAY) with a pause of MS milliseconds between chunks (default 100),
//       never reads, then closes. A chunk "hex:0a0b..." is given in hex; any other chunk is
//       text with C escapes (\n \r \t \\ \0 \xHH).
//
//   caption-sim smpte --listen ADDR:PORT --script FILE --log FILE [--timeout MS]
//       The asking side of the synchronisation protocol: accepts one client and runs the
//       script, one command a line ("send HEX": send the bytes and read one response;
//       "raw HEX": send without reading; "sleep MS"; "#" starts a comment). Each response is
//       logged as "response LENGTH HEX", a missing one (MS milliseconds, default 1000) as
//       "no response". Closes at the end of the script.
//
// Once it listens it writes "caption-sim: listening on ADDR:PORT" on standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &message)
{
    fprintf(stderr, "caption-sim: %s\n", message.c_str());
    exit(1);
}

std::vector<unsigned char> fromHex(const std::string &text)
{
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : text) {
        if (isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (!isspace(static_cast<unsigned char>(c)))
            fail("not a hex digit in '" + text + "'");
    }
    if (digits.size() % 2 != 0)
        fail("odd number of hex digits in '" + text + "'");
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<unsigned char> unescape(const std::string &text)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out.push_back(static_cast<unsigned char>(c));
            continue;
        }
        char e = text[++i];
        switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case '\\': out.push_back('\\'); break;
        case 'x':
            if (i + 2 < text.size()) {
                out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
                i += 2;
                break;
            }
            fail("short \\x escape in '" + text + "'");
        default: out.push_back(static_cast<unsigned char>(e)); break;
        }
    }
    return out;
}

std::vector<unsigned char> chunkBytes(const std::string &chunk)
{
    return chunk.rfind("hex:", 0) == 0 ? fromHex(chunk.substr(4)) : unescape(chunk);
}

// Listens on ADDR:PORT, says so, and accepts one client.
int acceptOne(const std::string &listen)
{
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos)
        fail("--listen takes ADDR:PORT");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(atoi(listen.c_str() + colon + 1)));
    if (inet_aton(listen.substr(0, colon).c_str(), &addr.sin_addr) == 0)
        fail("bad address " + listen);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(s, 1) != 0)
        fail("cannot listen on " + listen + ": " + strerror(errno));
    fprintf(stderr, "caption-sim: listening on %s\n", listen.c_str());
    int client = accept(s, nullptr, nullptr);
    close(s);
    if (client < 0)
        fail(std::string("accept: ") + strerror(errno));
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return client;
}

void sendAll(int s, const std::vector<unsigned char> &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            fail(std::string("send: ") + strerror(errno));
        sent += static_cast<size_t>(n);
    }
}

// Reads exactly n bytes before the deadline; false when they do not come.
bool readFully(int s, unsigned char *out, size_t n, std::chrono::steady_clock::time_point deadline)
{
    size_t have = 0;
    while (have < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        ssize_t got = recv(s, out + have, n - have, 0);
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

std::string hex(const unsigned char *data, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), "%02x", data[i]);
        out += two;
    }
    return out;
}

int runSend(const std::string &listen, int gapMs, const std::vector<std::string> &chunks)
{
    int client = acceptOne(listen);
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        sendAll(client, chunkBytes(chunks[i]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    close(client);
    return 0;
}

int runSmpte(const std::string &listen, const std::string &script, const std::string &logPath, int timeoutMs)
{
    std::ifstream in(script);
    if (!in)
        fail("cannot read " + script);
    FILE *log = fopen(logPath.c_str(), "a");
    if (log == nullptr)
        fail("cannot write " + logPath);
    int client = acceptOne(listen);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words, rest);
        if (command.empty() || command[0] == '#')
            continue;
        if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(atoi(rest.c_str())));
        } else if (command == "raw" || command == "send") {
            sendAll(client, fromHex(rest));
            if (command == "raw")
                continue;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            std::vector<unsigned char> message(20);
            size_t value = 0;
            bool got = readFully(client, message.data(), 20, deadline);
            if (got) {
                value = (static_cast<size_t>(message[17]) << 16) | (message[18] << 8) | message[19];
                message.resize(20 + value);
                got = readFully(client, message.data() + 20, value, deadline);
            }
            if (got)
                fprintf(log, "response %zu %s\n", message.size(), hex(message.data(), message.size()).c_str());
            else
                fprintf(log, "no response\n");
            fflush(log);
        } else {
            fail("unknown script command '" + command + "'");
        }
    }
    close(client);
    fclose(log);
    return 0;
}

// The usage on standard error with status 2, or (asked for) on standard output with 0.
[[noreturn]] void usage(FILE *out = stderr, int status = 2)
{
    fprintf(out,
            "usage: caption-sim send --listen ADDR:PORT [--gap MS] CHUNK...\n"
            "       caption-sim smpte --listen ADDR:PORT --script FILE --log FILE [--timeout MS]\n");
    exit(status);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        usage();
    std::string mode = argv[1];
    if (mode == "--help" || mode == "-h")
        usage(stdout, 0);
    std::string listen, script, log;
    int gap = 100, timeout = 1000;
    std::vector<std::string> chunks;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--listen")
            listen = value();
        else if (a == "--gap")
            gap = atoi(value().c_str());
        else if (a == "--script")
            script = value();
        else if (a == "--log")
            log = value();
        else if (a == "--timeout")
            timeout = atoi(value().c_str());
        else
            chunks.push_back(a);
    }
    if (listen.empty())
        usage();
    if (mode == "send")
        return runSend(listen, gap, chunks);
    if (mode == "smpte" && !script.empty() && !log.empty() && chunks.empty())
        return runSmpte(listen, script, log, timeout);
    usage();
}
