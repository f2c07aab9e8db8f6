// projector-sim: stand-in for the projectors that sdcpctl and projstatus talk to.
//
//   projector-sim sdcp --listen ADDR:PORT --state FILE [--fail MODE] [--community XXXX] --log FILE
//       An SDCP projector. Serves one connection after another. Each request is checked
//       (header, community, item, tunnel framing and checksum; a bad one gets an NG reply)
//       and answered at the offsets the client reads. The state file is read again whenever
//       it has changed; writes change the state and rewrite it. Lines of the state file:
//           adj ITEM VALUE [STATUS]   adjustment item (hex), value (decimal or 0x..), the
//                                     reply's status byte (1 item error, 2 value error)
//           status ITEM HEX...        data bytes of a status item
//           prop FUNC PROP HEX...     data bytes of a function property (decimal numbers)
//           name FUNC TEXT            property 0 of a function
//                                     (a property read's length byte is its size + 1)
//           errors HEX...             the error status bytes (item 0xA0A1)
//           fail MODE                 as --fail; overrides it while the line is there
//       Item 0x70 echoes the bytes it is sent. Failure modes:
//           ng:CC:DD      every request gets an NG reply with error class CC and code DD
//           ng3           every request gets an NG reply with 3 data bytes
//           silent        requests are read and never answered
//           stall         a reply header announcing 20 data bytes, then nothing
//           close         each connection is closed before its request
//           extra:N       N more bytes follow each reply, in the same send
//           result:HH:LL  tunnelled writes answer the result pair HH LL
//           echo-stop:N   echo requests after the first N get an NG reply
//           wrong-item    status and property reads answer for another item
//       Log lines: "connected", "> HEX" (each request), "< HEX" (each reply), "closed".
//
//   projector-sim series3 --listen ADDR:PORT [--reply TEXT] --log FILE
//       A Series-3 projector: reads a request (up to the second ")" or 200 ms of silence),
//       logs "request TEXT", answers TEXT (C escapes \n \r \t \\ \0) or, without --reply,
//       closes without answering. Serves one connection after another.
//
// Once it listens it writes "projector-sim: listening on ADDR:PORT" on standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string &message)
{
    fprintf(stderr, "projector-sim: %s\n", message.c_str());
    exit(1);
}

const char USAGE[] =
    "usage: projector-sim sdcp|series3 --listen ADDR:PORT --log FILE [--state FILE] [--fail MODE]\n"
    "                     [--community TEXT] [--reply TEXT]\n";

// A usage error: the reason and the usage on standard error, status 2.
[[noreturn]] void usage_error(const std::string &message)
{
    fprintf(stderr, "projector-sim: %s\n%s", message.c_str(), USAGE);
    exit(2);
}

FILE *log_file = nullptr;

void log_line(const std::string &line)
{
    fprintf(log_file, "%s\n", line.c_str());
    fflush(log_file);
}

std::string hex(const uint8_t *data, size_t length)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(two, sizeof(two), "%02x", data[i]);
        out += two;
    }
    return out;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        default: out += text[i]; break;
        }
    }
    return out;
}

int listen_on(const std::string &where)
{
    size_t colon = where.rfind(':');
    if (colon == std::string::npos)
        fail("--listen needs ADDR:PORT");
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(atoi(where.c_str() + colon + 1)));
    if (inet_pton(AF_INET, where.substr(0, colon).c_str(), &addr.sin_addr) != 1)
        fail("bad address " + where);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0)
        fail("bind " + where + ": " + strerror(errno));
    if (listen(fd, 4) != 0)
        fail("listen: " + std::string(strerror(errno)));
    fprintf(stderr, "projector-sim: listening on %s\n", where.c_str());
    return fd;
}

int accept_one(int listener)
{
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        fail("accept: " + std::string(strerror(errno)));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

bool read_exactly(int fd, uint8_t *dest, size_t count)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = recv(fd, dest + got, count - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// ---- SDCP ----

struct State {
    struct Adjustment {
        uint16_t value;
        uint8_t status;
    };
    std::map<unsigned, Adjustment> adjustments;
    std::map<unsigned, Bytes> status;
    std::map<std::pair<unsigned, unsigned>, Bytes> properties;
    Bytes errors;
    std::string fail;
};

Bytes hex_bytes(std::istringstream &in)
{
    Bytes out;
    for (std::string word; in >> word;)
        for (size_t i = 0; i + 1 < word.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
    return out;
}

State parse_state(const std::string &text)
{
    State s;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string kind;
        if (!(in >> kind) || kind[0] == '#')
            continue;
        if (kind == "adj") {
            std::string item, value;
            unsigned status = 0;
            in >> item >> value >> status;
            s.adjustments[std::stoul(item, nullptr, 16)] = {static_cast<uint16_t>(std::stol(value, nullptr, 0)),
                                                            static_cast<uint8_t>(status)};
        } else if (kind == "status") {
            std::string item;
            in >> item;
            s.status[std::stoul(item, nullptr, 16)] = hex_bytes(in);
        } else if (kind == "prop") {
            unsigned function = 0, property = 0;
            in >> function >> property;
            s.properties[{function, property}] = hex_bytes(in);
        } else if (kind == "name") {
            unsigned function = 0;
            in >> function;
            std::string rest;
            std::getline(in, rest);
            rest.erase(0, rest.find_first_not_of(' '));
            s.properties[{function, 0}] = Bytes(rest.begin(), rest.end());
        } else if (kind == "errors") {
            s.errors = hex_bytes(in);
        } else if (kind == "fail") {
            in >> s.fail;
        }
    }
    return s;
}

std::string format_state(const State &s)
{
    std::ostringstream out;
    char buf[32];
    for (const auto &a : s.adjustments) {
        snprintf(buf, sizeof(buf), "adj %02x 0x%04x %u\n", a.first, a.second.value, a.second.status);
        out << buf;
    }
    for (const auto &st : s.status) {
        snprintf(buf, sizeof(buf), "status %02x ", st.first);
        out << buf << hex(st.second.data(), st.second.size()) << "\n";
    }
    for (const auto &p : s.properties)
        out << "prop " << p.first.first << " " << p.first.second << " " << hex(p.second.data(), p.second.size())
            << "\n";
    if (!s.errors.empty())
        out << "errors " << hex(s.errors.data(), s.errors.size()) << "\n";
    if (!s.fail.empty())
        out << "fail " << s.fail << "\n";
    return out.str();
}

class SdcpProjector {
public:
    SdcpProjector(std::string state_path, std::string fail, std::string community)
        : state_path_(std::move(state_path)), fail_option_(std::move(fail)), community_(std::move(community))
    {
    }

    void serve(int listener)
    {
        for (;;) {
            int fd = accept_one(listener);
            log_line("connected");
            refresh();
            if (mode() == "close") {
                close(fd);
                log_line("closed");
                continue;
            }
            while (request(fd)) {
            }
            close(fd);
            log_line("closed");
        }
    }

private:
    const std::string &mode() const { return state_.fail.empty() ? fail_option_ : state_.fail; }

    bool mode_is(const char *prefix, unsigned *a = nullptr, unsigned *b = nullptr) const
    {
        const std::string &m = mode();
        size_t n = strlen(prefix);
        if (m.compare(0, n, prefix) != 0)
            return false;
        if (a && m.size() > n)
            sscanf(m.c_str() + n, a && b ? "%x:%x" : "%u", a, b);
        return true;
    }

    void refresh()
    {
        std::string text = slurp(state_path_);
        if (text != state_text_) {
            state_ = parse_state(text);
            state_text_ = text;
        }
    }

    void store()
    {
        state_text_ = format_state(state_);
        std::string tmp = state_path_ + ".new";
        std::ofstream(tmp, std::ios::binary) << state_text_;
        rename(tmp.c_str(), state_path_.c_str());
    }

    // Reads and answers one request; false when the connection is to end.
    bool request(int fd)
    {
        uint8_t packet[265];
        if (!read_exactly(fd, packet, 10))
            return false;
        if (!read_exactly(fd, packet + 10, packet[9]))
            return false;
        log_line("> " + hex(packet, 10u + packet[9]));
        refresh();
        if (mode() == "silent")
            return true;
        if (mode() == "stall") {
            uint8_t header[10];
            memcpy(header, packet, 10);
            header[6] = 0x01;
            header[9] = 20;
            send_reply(fd, header, 10);
            return true;
        }
        Bytes reply = answer(packet);
        unsigned extra = 0;
        if (mode_is("extra:", &extra))
            reply.insert(reply.end(), extra, 0xEE);
        send_reply(fd, reply.data(), reply.size());
        return true;
    }

    void send_reply(int fd, const uint8_t *data, size_t length)
    {
        log_line("< " + hex(data, length));
        send(fd, data, length, MSG_NOSIGNAL);
    }

    Bytes header(const uint8_t *request, bool ok, const Bytes &data) const
    {
        Bytes out(request, request + 9);
        out[6] = ok ? 0x01 : 0x00;
        out.push_back(static_cast<uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    Bytes ng(const uint8_t *request, uint8_t error_class, uint8_t code) const
    {
        return header(request, false, {error_class, code});
    }

    Bytes answer(const uint8_t *request)
    {
        unsigned a = 0, b = 0;
        if (mode_is("ng:", &a, &b))
            return ng(request, static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        if (mode() == "ng3")
            return header(request, false, {0x01, 0x01, 0x00});
        if (request[0] != 0x02)
            return ng(request, 0x10, 0x01);
        if (request[1] != 0x0A)
            return ng(request, 0x10, 0x02);
        if (memcmp(request + 2, community_.data(), 4) != 0)
            return ng(request, 0x02, 0x01);
        unsigned item = static_cast<unsigned>(request[7] << 8 | request[8]);
        const uint8_t *data = request + 10;
        size_t length = request[9];
        if (item == 0xA0A1 && request[6] == 0x01)
            return header(request, true, state_.errors);
        if (item != 0x7000)
            return ng(request, 0x01, 0x01);
        static const uint8_t kFixed[10] = {0x01, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x01};
        if (length < 19 || data[0] != 0xA5 || data[length - 1] != 0x5A || memcmp(data + 1, kFixed, 10) != 0 ||
            data[16] + 19u != length || data[14] != data[16] + 2u)
            return ng(request, 0xF0, 0x20);
        uint8_t sum = 0;
        for (size_t i = 1; i < length - 2; ++i)
            sum ^= data[i];
        if (sum != data[length - 2])
            return ng(request, 0xF0, 0x10);
        return tunnel(request, data, length);
    }

    // The reply tunnel: the request's first 17 bytes, then the fields the client reads.
    Bytes tunnel(const uint8_t *request, const uint8_t *t, size_t length)
    {
        uint8_t group = t[11], direction = t[12];
        const uint8_t *body = t + 17;
        size_t n = length - 19;
        Bytes r(t, t + 17);
        auto finish = [&](Bytes &reply) {
            uint8_t sum = 0;
            for (size_t i = 1; i < reply.size(); ++i)
                sum ^= reply[i];
            reply.push_back(sum);
            reply.push_back(0x5A);
            return header(request, true, reply);
        };
        unsigned hh = 0, ll = 0;
        if (direction == 0x00) {
            write(group, body, n);
            uint8_t pair[2] = {0, 0};
            if (mode_is("result:", &hh, &ll)) {
                pair[0] = static_cast<uint8_t>(hh);
                pair[1] = static_cast<uint8_t>(ll);
            }
            r.push_back(pair[0]);
            r.push_back(pair[1]);
            return finish(r);
        }
        bool wrong = mode() == "wrong-item";
        switch (group) {
        case 0x00: {  // adjustment read: item, status, value at 24
            unsigned item = static_cast<unsigned>(body[0] << 8 | body[1]);
            auto it = state_.adjustments.find(item);
            uint8_t status = it == state_.adjustments.end() ? 0x01 : it->second.status;
            uint16_t value = it == state_.adjustments.end() ? 0 : it->second.value;
            r.insert(r.end(), {body[0], body[1], status, 0, 0, 0, 0, static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value)});
            return finish(r);
        }
        case 0x01: {  // status read or echo
            uint8_t item = body[1];
            if (item == 0x70) {
                unsigned stop = 0;
                ++echoes_;
                if (mode_is("echo-stop:", &stop) && echoes_ > stop)
                    return ng(request, 0x01, 0x04);
                r.insert(r.end(), {0x00, item, body[2]});
                r.insert(r.end(), body + 3, body + 3 + body[2]);
                return finish(r);
            }
            auto it = state_.status.find(item);
            if (it == state_.status.end())
                return ng(request, 0x01, 0x01);
            const Bytes &d = it->second;
            r[16] = static_cast<uint8_t>(d.size() + 3);
            r[14] = static_cast<uint8_t>(d.size() + 5);
            r.insert(r.end(), {0x00, static_cast<uint8_t>(wrong ? item ^ 0xFF : item), static_cast<uint8_t>(d.size())});
            r.insert(r.end(), d.begin(), d.end());
            return finish(r);
        }
        case 0x30: {  // function property read
            auto it = state_.properties.find({body[1], body[0]});
            if (it == state_.properties.end())
                return ng(request, 0x01, 0x01);
            const Bytes &d = it->second;
            // The length byte counts itself, as in a property write.
            r.insert(r.end(), {static_cast<uint8_t>(wrong ? body[0] ^ 0x01 : body[0]), body[1],
                               static_cast<uint8_t>(d.size() + 1)});
            r.insert(r.end(), d.begin(), d.end());
            return finish(r);
        }
        case 0x20:  // status byte at 20, value at 23
            r.insert(r.end(), {0, 0, 0, 0, 0, 0, 0, 0});
            return finish(r);
        default:
            return ng(request, 0x01, 0x02);
        }
    }

    void write(uint8_t group, const uint8_t *body, size_t n)
    {
        if (group == 0x00 && n == 5) {
            unsigned item = static_cast<unsigned>(body[0] << 8 | body[1]);
            state_.adjustments[item] = {static_cast<uint16_t>(body[3] << 8 | body[4]), 0};
            store();
        } else if (group == 0x01 && n >= 3) {
            state_.status[body[1]] = Bytes(body + 3, body + 3 + body[2]);
            store();
        } else if (group == 0x30 && n >= 3) {
            state_.properties[{body[1], body[0]}] = Bytes(body + 3, body + n);
            store();
        }
    }

    std::string state_path_;
    std::string fail_option_;
    std::string community_;
    std::string state_text_ = std::string(1, '\0');  // differs from any file at start
    State state_;
    unsigned echoes_ = 0;
};

// ---- Series-3 ----

void serve_series3(int listener, const std::string *reply)
{
    for (;;) {
        int fd = accept_one(listener);
        std::string request;
        int closing = 0;
        char c;
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                break;
            if (recv(fd, &c, 1, 0) <= 0)
                break;
            request += c;
            if (c == ')' && ++closing == 2)
                break;
        }
        log_line("request " + request);
        if (reply) {
            std::string text = unescape(*reply);
            send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        }
        close(fd);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc < 2 || (strcmp(argv[1], "sdcp") != 0 && strcmp(argv[1], "series3") != 0))
        usage_error("a mode, sdcp or series3, is needed");
    std::string mode = argv[1], listen_at, state, fail_mode, log_path, community = "IKRK";
    std::string reply;
    bool have_reply = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            usage_error("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--listen")
            listen_at = v;
        else if (a == "--state")
            state = v;
        else if (a == "--fail")
            fail_mode = v;
        else if (a == "--log")
            log_path = v;
        else if (a == "--community")
            community = v;
        else if (a == "--reply") {
            reply = v;
            have_reply = true;
        } else
            usage_error("unknown option " + a);
    }
    if (listen_at.empty() || log_path.empty())
        usage_error("--listen and --log are required");
    if (community.size() != 4)
        usage_error("--community takes 4 characters");
    log_file = fopen(log_path.c_str(), "a");
    if (!log_file)
        fail("cannot open " + log_path);
    int listener = listen_on(listen_at);
    if (mode == "sdcp") {
        if (state.empty())
            fail("sdcp needs --state");
        SdcpProjector(state, fail_mode, community).serve(listener);
    } else if (mode == "series3") {
        serve_series3(listener, have_reply ? &reply : nullptr);
    }
    fail("unknown mode " + mode);
}
