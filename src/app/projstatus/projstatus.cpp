// projstatus: asks a Series-3 projector for its lamp or dowser state over its TCP text
// protocol and prints the answer as a bare number for a calling script.
//
// One connection, one request, one reply, no retry. Exit status 0 on success (also when the
// reply holds no status token), 255 on any failure (a status token without a number that
// fits an int after it among them), 0 or 255 after the usage text.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

enum { TEXT_SIZE = 1024, PASSWORD_MAX = 8, EXIT_FAILED = 255, TIMEOUT_S = 3 };

// The password replaces the default when this file exists; it must belong to root and be
// readable by root alone.
const char kPasswordFile[] = "/quorin/etc/projstatus_password";
const char kDefaultPassword[] = "Kv7rLm2q";
const char kUser[] = "SecretService";

int socket_fd = -1;

void usage(const char *program)
{
    printf("Usage:\n  %s: -h\n", program);
    printf("Usage:\n  %s: <projectorname> <ip> <port> <COMMANDS>\n", program);
    printf("              COMMANDS:\n"
           "                        get-dowser-status\n"
           "                        get-lamp-status\n"
           "Restrictions:\n"
           "              valid for: Christie Series-3\n");
}

void close_socket()
{
    if (socket_fd >= 0) {
        close(socket_fd);
        socket_fd = -1;
    }
}

// Fills password (PASSWORD_MAX + 1 bytes) from the password file, or with the default when
// there is none. Writes a line on standard error and returns false when the file is refused.
bool loadPassword(char *password)
{
    int fd = open(kPasswordFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        struct stat st;
        if (lstat(kPasswordFile, &st) != 0) {
            strcpy(password, kDefaultPassword);
            return true;
        }
        fprintf(stderr, "projstatus: cannot read %s\n", kPasswordFile);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        fprintf(stderr, "projstatus: %s must be a regular file of root with no group or other permissions\n",
                kPasswordFile);
        close(fd);
        return false;
    }
    char line[PASSWORD_MAX + 3];
    ssize_t n = read(fd, line, sizeof(line) - 1);
    close(fd);
    if (n < 0)
        n = 0;
    line[n] = '\0';
    line[strcspn(line, "\r\n")] = '\0';
    size_t length = strlen(line);
    if (length < 1 || length > PASSWORD_MAX) {
        fprintf(stderr, "projstatus: the password in %s must hold 1 to %d characters\n", kPasswordFile,
                PASSWORD_MAX);
        return false;
    }
    memcpy(password, line, length + 1);
    return true;
}

const char *queryOf(const char *command)
{
    if (strcasecmp(command, "get-lamp-status") == 0)
        return "(PWR ?)";
    if (strcasecmp(command, "get-dowser-status") == 0)
        return "(SHU ?)";
    return nullptr;
}

int buildRequest(char *request, const char *command, const char *password)
{
    const char *query = queryOf(command);
    if (query == nullptr)
        return -1;
    memset(request, 0, TEXT_SIZE);
    snprintf(request, TEXT_SIZE, "(UID \"%s\" \"%s\")%s", kUser, password, query);
    return 0;
}

int openSocket(const char *address, const char *port_text)
{
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof(peer));
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(atoi(port_text)));
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1)
        return -1;
    socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0)
        return -1;
    struct timeval tv = {TIMEOUT_S, 0};
    if (setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        fprintf(stderr, "%s(): setsockopt(SO_RCVTIMEO) failed!\n", "openSocket");
    if (setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
        fprintf(stderr, "%s(): setsockopt(SO_SNDTIMEO) failed!\n", "openSocket");
    if (connect(socket_fd, reinterpret_cast<struct sockaddr *>(&peer), sizeof(peer)) != 0) {
        close_socket();
        return -1;
    }
    return 0;
}

int sendRequest(const char *request)
{
    size_t length = strlen(request);
    ssize_t sent = send(socket_fd, request, length, MSG_NOSIGNAL);
    if (sent < 0 || static_cast<size_t>(sent) < length) {
        close_socket();
        return -1;
    }
    return 0;
}

time_t monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// The reply, zero-terminated (at most TEXT_SIZE - 1 bytes arrive). TCP may cut it anywhere:
// pieces are received until its closing parenthesis has come, the projector closes, the text
// is full, a receive waits in vain (its 3-second time-out) or 3 seconds have passed since the
// first receive began; what came by then is the reply.
// The result is the number of bytes, or the first receive's result when nothing came.
int receiveReply(char *reply)
{
    memset(reply, 0, TEXT_SIZE);
    size_t have = 0;
    ssize_t n = 0;
    // A projector that trickles its reply gets no more than one time-out past the first one.
    const time_t start = monotonicSeconds();
    while (have < TEXT_SIZE - 1 && (have == 0 || monotonicSeconds() - start < TIMEOUT_S)) {
        n = recv(socket_fd, reply + have, TEXT_SIZE - 1 - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        if (memchr(reply + have - static_cast<size_t>(n), ')', static_cast<size_t>(n)) != nullptr)
            break;
    }
    close_socket();
    return have > 0 ? static_cast<int>(have) : static_cast<int>(n);
}

// The status value of a token: its leading decimal digits (after blanks and a sign), what
// follows them ignored. False when there are no digits or they do not fit an int.
bool readValue(const char *token, int *value)
{
    const char *p = token;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    long long v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > INT_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Prints the number after a SHU or PWR token. -1 when the token has no usable value after it.
int printStatus(char *reply)
{
    char *save = nullptr;
    const char *token = strtok_r(reply, "(! ", &save);
    if (token == nullptr || (strcasecmp(token, "SHU") != 0 && strcasecmp(token, "PWR") != 0))
        return 0;
    const char *text = strtok_r(nullptr, "(! ", &save);
    int value;
    if (text == nullptr || !readValue(text, &value))
        return -1;
    printf("%d", value);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "-h") == 0) {
        usage(argv[0]);
        return 0;
    }
    if (argc != 5) {
        usage(argv[0]);
        return EXIT_FAILED;
    }
    const char *address = argv[2], *port = argv[3], *command = argv[4];
    if (queryOf(command) == nullptr) {
        usage(argv[0]);
        return EXIT_FAILED;
    }
    char password[PASSWORD_MAX + 1];
    if (!loadPassword(password))
        return EXIT_FAILED;
    char request[TEXT_SIZE];
    buildRequest(request, command, password);
    memset(password, 0, sizeof(password));

    char reply[TEXT_SIZE];
    if (openSocket(address, port) != 0 || sendRequest(request) != 0)
        return EXIT_FAILED;
    memset(request, 0, sizeof(request));
    if (receiveReply(reply) <= 0)
        return EXIT_FAILED;
    if (printStatus(reply) != 0)
        return EXIT_FAILED;
    fflush(stdout);
    return 0;
}
