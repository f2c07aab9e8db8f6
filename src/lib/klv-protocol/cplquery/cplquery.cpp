// cplquery: lists the compositions held by the KLV command server, one UUID a line.
#include <getopt.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "dcinema-toolkit/uuid_text.h"
#include "klv/klv_commands.h"

namespace {

constexpr const char *KLV_SERVICE = "11730";

const char *const USAGE_LINES[] = {
    "This program retrieves list of available CPLs on the system",
    "Usage: ",
    "-h --help       prints this help",
    "-a --address    KLV server address",
};

// Stream callbacks over the socket whose descriptor IOCtx points at. End of stream is a
// failure for the protocol layer.
int klvsrvRead(void *ctx, void *buffer, uint32_t max)
{
    ssize_t n = read(*static_cast<int *>(ctx), buffer, max);
    return n == 0 ? -1 : static_cast<int>(n);
}

int klvsrvWrite(void *ctx, const void *data, uint32_t n)
{
    return static_cast<int>(write(*static_cast<int *>(ctx), data, n));
}

void printUsage()
{
    for (const char *line : USAGE_LINES)
        std::printf("%s\n", line);
}

}  // namespace

// Connects to the KLV server at host (port 11730, IPv4, first resolved address only).
// Returns the socket descriptor, or -1 after printing why.
int klvsrv_connect(const char *host)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *result = nullptr;
    int rc = getaddrinfo(host, KLV_SERVICE, &hints, &result);
    if (rc != 0) {
        std::fprintf(stderr, "klvsrv_connect: getaddrinfo error %d : %s\n", rc, gai_strerror(rc));
        return -1;
    }
    int fd = socket(result->ai_family, result->ai_socktype, result->ai_protocol);
    if (fd < 0) {
        std::perror("klvsrv_connect: socket error");
        freeaddrinfo(result);
        return fd;
    }
    if (connect(fd, result->ai_addr, result->ai_addrlen) < 0) {
        std::perror("klvsrv_connect: connect error");
        close(fd);
        fd = -1;
    }
    freeaddrinfo(result);
    return fd;
}

// Closes the connection; false after reporting a failure.
bool klvsrv_close(int fd)
{
    if (close(fd) < 0) {
        std::perror("klvsrv_close: Closing KLV server connection failed\n");
        return false;
    }
    return true;
}

// Runs one GETCPLLIST exchange on fd and prints the compositions; false when it failed.
// The reply's storage is left to the process exit.
bool getCPLList(int fd)
{
    PROTOCOL protocol;
    ProtocolInit(&protocol, ProtocolPackerTbl, &KLVFixedOps, nullptr);
    protocol.IOCtx = &fd;
    protocol.IORead = klvsrvRead;
    protocol.IOWrite = klvsrvWrite;

    CMD_GETCPLLIST request;
    CMD_GETCPLLIST_Init(&request);
    REPLY_GETCPLLIST reply;
    if (ProtocolCmd_GETCPLLIST(&protocol, &request, &reply) != 0) {
        std::fprintf(stderr, "getCPLList: KLV server communication failed\n");
        return false;
    }
    char text[DCINEMA_UUID_TEXT_LENGTH + 1];
    for (uint32_t i = 0; i < reply.CplIdsCount; ++i) {
        dcinema_uuid_unparse(reply.CplIds[i].Uuid, text);
        std::printf("%04lu:\t%s\n", static_cast<unsigned long>(i), text);
    }
    REPLY_GETCPLLIST_Free(&reply);
    return true;
}

int main(int argc, char **argv)
{
    static const struct option LONG_OPTIONS[] = {
        {"help", no_argument, nullptr, 'h'},
        {"address", required_argument, nullptr, 'a'},
        {nullptr, 0, nullptr, 0},
    };
    // A server that goes away while the request is written must fail the write, not
    // kill the program.
    std::signal(SIGPIPE, SIG_IGN);

    const char *address = nullptr;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "ha:", LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
        case 'h':
            printUsage();
            break;
        case 'a':
            address = optarg;
            break;
        default:
            std::fprintf(stderr, "Unrecognized option\n");
            return 1;
        }
    }
    if (!address)
        return 0;

    int fd = klvsrv_connect(address);
    if (fd < 0) {
        std::fprintf(stderr, "Connection with the server failed\n");
        return 1;
    }
    if (!getCPLList(fd))
        return 1;
    std::fflush(stdout);
    return klvsrv_close(fd) ? 0 : 1;
}
