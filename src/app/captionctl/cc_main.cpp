// captionctl's command line, connection and receive loop.
#include "captionctl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kBanner[] = "captionctl version 1.0";

void usage()
{
    printf("\n%s\n--\n", kBanner);
    printf("Captionctl receives and displays subtitles from remote server.\n");
    printf("usage: captionctl.out [-i <ip>] [-h]  in default_cc closed caption mode\n");
    printf("usage: captionctl.out [-i <ip>] [-h] [-rwc] in rwc_cc closed caption mode\n");
    printf("usage: captionctl.out [-i <ip>] [-h] [-smpte] in smpte closed caption mode\n");
    printf("\t-i | --ip: \tIP address of the closed caption server.\n");
    printf("\t-h | --help: \tprint help message.\n");
    fflush(nullptr);
}

enum class Parsed { Run, Help, Bad };

bool is(const char *arg, const char *shortName, const char *longName)
{
    return strcmp(arg, shortName) == 0 || (longName != nullptr && strcmp(arg, longName) == 0);
}

void replace(char **field, const char *value)
{
    free(*field);
    *field = strdup(value);
}

Parsed parse(int argc, char **argv, cc_options *o)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        bool takesValue = is(arg, "-i", "--ip") || is(arg, "-s", "--serial") || is(arg, "-l", "--lang");
        if (takesValue && i + 1 >= argc)
            return Parsed::Bad;
        if (is(arg, "-i", "--ip")) {
            replace(&o->ip, argv[++i]);
        } else if (is(arg, "-s", "--serial")) {
            replace(&o->serial, argv[++i]);
        } else if (is(arg, "-l", "--lang")) {
            o->lang = atoi(argv[++i]);
        } else if (is(arg, "-rwc", nullptr)) {
            o->mode = CC_MODE_RWC;
        } else if (is(arg, "-smpte", nullptr)) {
            o->mode = CC_MODE_SMPTE;
        } else if (is(arg, "-v", nullptr)) {
            ++o->verbose;
        } else if (is(arg, "-hf", nullptr)) {
            o->hf = 1;
        } else if (is(arg, "-h", "--help")) {
            return Parsed::Help;
        } else {
            return Parsed::Bad;
        }
    }
    return Parsed::Run;
}

int portOf(int mode)
{
    return mode == CC_MODE_RWC ? CC_PORT_RWC : mode == CC_MODE_SMPTE ? CC_PORT_SMPTE : CC_PORT_DEFAULT;
}

constexpr size_t kSizeFieldRoom = 24;     // bytes in which a command's first comma must come
constexpr long kLongestCommand = 65536;   // a command announcing more is refused

// What the server has sent of the receive-only modes, taken from its byte stream so that a
// command or a record that TCP cut is shown once, whole, as if it had come in one receive.
class ReceiveStream {
public:
    explicit ReceiveStream(const cc_options *o) : options_(o) {}

    void received(const char *data, size_t length)
    {
        if (options_->mode != CC_MODE_RWC && options_->verbose)
            cc_log(CC_LOG_INFO, "RAW: '%s'\n\n", cc_printable(data, length).c_str());
        held_.append(data, length);
        size_t used = options_->mode == CC_MODE_RWC ? records(false) : commands(false);
        held_.erase(0, used);
    }

    // The server closed: what is held is shown as the last record, or reported as a command cut short.
    void closed()
    {
        if (options_->mode == CC_MODE_RWC)
            records(true);
        else
            commands(true);
        held_.clear();
    }

private:
    // Hands bytes to a handler with the room for the zero byte it puts after them.
    template <typename Handler>
    void hand(Handler handler, const cc_options *o, size_t from, size_t length)
    {
        std::vector<char> piece(held_.begin() + static_cast<long>(from),
                                held_.begin() + static_cast<long>(from + length));
        piece.push_back('\0');
        handler(o, piece.data(), length);
    }

    size_t records(bool last)
    {
        size_t at = 0;
        for (; held_.size() - at >= CC_RWC_RECORD; at += CC_RWC_RECORD)
            hand(cc_show_rwc, options_, at, CC_RWC_RECORD);
        if (last && at < held_.size())
            hand(cc_show_rwc, options_, at, held_.size() - at);
        return at;
    }

    // Shows every whole command; returns the bytes used. A head that cannot start a command is
    // dropped up to its first comma (or its first 24 bytes without one), so that the next
    // command is found alike however the stream was cut; when those bytes hold a line end, where
    // a command ends, only through their last line end. A run of dropped bytes is reported once.
    size_t commands(bool last)
    {
        cc_options quiet = *options_;
        quiet.verbose = 0;  // the receive was shown raw already
        size_t at = 0;
        while (at < held_.size()) {
            const char *begin = held_.data() + at;
            size_t left = held_.size() - at;
            const char *comma = static_cast<const char *>(memchr(begin, ',', std::min(left, kSizeFieldRoom)));
            if (comma == nullptr) {
                if (left < kSizeFieldRoom && !last)
                    break;
                at += dropped(begin, std::min(left, kSizeFieldRoom));
                continue;
            }
            size_t before = static_cast<size_t>(comma - begin);
            long size = strtol(std::string(begin, before).c_str(), nullptr, 10);
            if (size <= 0 || size > kLongestCommand) {
                at += dropped(begin, before + 1);
                continue;
            }
            size_t length = before + static_cast<size_t>(size);
            if (length > left) {
                if (last)
                    cc_log(CC_LOG_ERROR, "Buffer underrun %d < %d expected.\n", static_cast<int>(left),
                           static_cast<int>(length));
                break;
            }
            hand(cc_parse_default, &quiet, at, length);
            dropping_ = false;
            at += length;
        }
        return at;
    }

    // The bytes a refused head drops out of the first room bytes at begin.
    size_t dropped(const char *begin, size_t room)
    {
        if (!dropping_)
            cc_log(CC_LOG_ERROR, "Invalid command format.\n");
        dropping_ = true;
        const void *lineEnd = memrchr(begin, '\n', room);
        return lineEnd ? static_cast<size_t>(static_cast<const char *>(lineEnd) - begin) + 1 : room;
    }

    const cc_options *options_;
    std::string held_;
    bool dropping_ = false;  // the bytes before were dropped: the run is already reported
};

// The receive-only modes: the stream handed to the mode's handler command by command or record
// by record.
int receiveLoop(const cc_options *o, int socket)
{
    char buffer[CC_RECV_MAX + 1];
    ReceiveStream stream(o);
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket, &set);
        timeval tv{1, 0};
        if (select(socket + 1, &set, nullptr, nullptr, &tv) <= 0)
            continue;
        ssize_t n = recv(socket, buffer, CC_RECV_MAX, 0);
        if (n <= 0) {
            stream.closed();
            cc_log(CC_LOG_INFO, "Connection failed, exit.\n");
            return 0;
        }
        stream.received(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

int cc_connect(const char *address, int port)
{
    if (address == nullptr)
        return -1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        cc_log(CC_LOG_ERROR, "Can't allocate socket.\n");
        return -1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_aton(address, &peer.sin_addr) == 0) {
        cc_log(CC_LOG_ERROR, "inet_aton() failed.\n");
        close(s);
        return -1;
    }
    if (connect(s, reinterpret_cast<sockaddr *>(&peer), sizeof(peer)) != 0) {
        cc_log(CC_LOG_ERROR, "connect() failed.\n");
        close(s);
        return -1;
    }
    cc_log(CC_LOG_INFO, "Connected to %s:%d.\n", address, port);
    return s;
}

int captionctl_main(int argc, char **argv)
{
    cc_options o{};
    Parsed parsed = parse(argc, argv, &o);
    int status = 0;
    if (parsed != Parsed::Run) {
        usage();
        status = parsed == Parsed::Help ? 0 : 255;
    } else {
        int s = cc_connect(o.ip, portOf(o.mode));
        if (s < 0) {
            usage();
        } else if (o.mode == CC_MODE_SMPTE) {
            smpte_serve(&o, s);
            status = 255;
            close(s);
        } else {
            status = receiveLoop(&o, s);
            close(s);
        }
    }
    free(o.ip);
    free(o.serial);
    return status;
}
