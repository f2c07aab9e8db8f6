// captionctl's command line, connection and receive loop.
#include "captionctl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The receive-only modes: every receive handed to the mode's handler by itself.
int receiveLoop(const cc_options *o, int socket)
{
    char buffer[CC_RECV_MAX + 1];
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket, &set);
        timeval tv{1, 0};
        if (select(socket + 1, &set, nullptr, nullptr, &tv) <= 0)
            continue;
        ssize_t n = recv(socket, buffer, CC_RECV_MAX, 0);
        if (n <= 0) {
            cc_log(CC_LOG_INFO, "Connection failed, exit.\n");
            return 0;
        }
        if (o->mode == CC_MODE_RWC)
            cc_show_rwc(o, buffer, static_cast<size_t>(n));
        else
            cc_parse_default(o, buffer, static_cast<size_t>(n));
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
