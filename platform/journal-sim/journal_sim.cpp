// Stand-in for the appliance's journal daemon, for tests and the demo. It listens where
// the journal daemon client connects: the local stream socket "/tmp/.LDB-unix", whose
// bytes it appends to a capture file, and TCP port 12195 on 127.0.0.1, where it answers
// the ping call and pushes files to registered listeners.
//
//   journal-sim [--capture FILE] [--read normal|slow|stall|close-after=N]
//               [--ping pong|silent|other|zero] [--push FILE]... [--chunk N] [--junk TEXT]
//               [--close-after-push]
//
// Every connection and what was recognised on it is logged on standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The main thread parses the options, opens the capture target and both listening sockets, then
// accepts local stream connections itself while a detached thread accepts the TCP ones. Each
// accepted connection gets its own detached thread: serveUnix copies what it reads through
// capture, and serveTcp collects text until it equals a known call and answers it. The options and
// the capture descriptor are set before the first thread starts and only read afterwards, so they
// need no lock, while the capture output and the log are shared and have a mutex each.
const char *const UNIX_PATH = "/tmp/.LDB-unix";
constexpr int TCP_PORT = 12195;
constexpr size_t CALL_LIMIT = 65536;  // bytes read while looking for a call

// The calls are matched byte for byte with no XML parsing, so every space and the tab in these
// strings count: a client that spaces its call differently is not recognised.
const std::string REGISTER_CALL =
    "<?xml version=\"1.0\" ?><methodCall> <methodName>svc.registerForNotification</methodName></methodCall>";
// Form of the registration that carries one string parameter. Whatever stands between this head
// and the tail is accepted and shows up only in the log.
const std::string REGISTER_HEAD =
    "<?xml version=\"1.0\" ?><methodCall> <methodName>svc.registerForNotification</methodName>   <params>\t  "
    "<param><value><string>";
const std::string REGISTER_TAIL = "</string></value></param>   </params></methodCall>";
const std::string PING_CALL = "<?xml version=\"1.0\" ?><methodCall> <methodName>svc.ping</methodName></methodCall>";

// Filled once by parseOptions. The closeAfter limit counts only when read is "close-after", the
// form in which parseOptions stores "close-after=N".
struct Options {
    std::string capture;          // empty: standard output
    std::string read = "normal";  // normal, slow, stall, close-after=N
    size_t closeAfter = 0;
    std::string ping = "pong";
    std::vector<std::string> push;
    size_t chunk = 0;             // 0: each file whole
    std::string junk;
    bool closeAfterPush = false;
};

Options options;
int captureFd = 1;
std::mutex captureMutex;
std::mutex logMutex;

void log(const std::string &line)
{
    std::lock_guard<std::mutex> guard(logMutex);
    std::fprintf(stderr, "journal-sim: %s\n", line.c_str());
}

// The usage on standard error with status 2, or (asked for) on standard output with 0.
void usage(std::FILE *out = stderr, int status = 2)
{
    // Ends the process through exit, which parseOptions relies on: its branches have no error
    // return after calling this.
    std::fprintf(out, "usage: journal-sim [--capture FILE] [--read normal|slow|stall|close-after=N]\n"
                         "                   [--ping pong|silent|other|zero] [--push FILE]... [--chunk N] [--junk TEXT]\n"
                         "                   [--close-after-push]\n");
    std::exit(status);
}

void parseOptions(int argc, char **argv)
{
    // Help is recognised only as the sole argument; next to others it falls through to the
    // unknown-option branch and exits with status 2.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        usage(stdout, 0);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i onto it, so that the loop does not read
        // the value as an option. An option at the end of the line without its value ends in
        // usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (arg == "--capture")
            options.capture = value();
        else if (arg == "--read") {
            options.read = value();
            if (options.read.rfind("close-after=", 0) == 0) {
                // The prefix is 12 characters long, so "close-after=100" parses "100" and gives
                // closeAfter 100. Text that is not a number gives 0, which closes each connection
                // before anything is read.
                options.closeAfter = std::strtoul(options.read.c_str() + 12, nullptr, 10);
                options.read = "close-after";
            } else if (options.read != "normal" && options.read != "slow" && options.read != "stall")
                usage();
        } else if (arg == "--ping") {
            options.ping = value();
            if (options.ping != "pong" && options.ping != "silent" && options.ping != "other" &&
                options.ping != "zero")
                usage();
        } else if (arg == "--push")
            options.push.push_back(value());
        else if (arg == "--chunk")
            options.chunk = std::strtoul(value().c_str(), nullptr, 10);
        else if (arg == "--junk")
            options.junk = value();
        else if (arg == "--close-after-push")
            options.closeAfterPush = true;
        else
            usage();
    }
}

void capture(const char *data, size_t n)
{
    // Held for the whole buffer, so that blocks from connections served at the same time do not
    // mix even when write takes a block in parts.
    std::lock_guard<std::mutex> guard(captureMutex);
    while (n > 0) {
        const ssize_t w = write(captureFd, data, n);
        if (w <= 0)
            return;
        data += w;
        n -= size_t(w);
    }
}

// One connection of the logger side.
void serveUnix(int fd, int number)
{
    log("unix: connection " + std::to_string(number) + " (" + options.read + ")");
    // With nobody reading, the client's data stays in the socket buffers until they are full and
    // its sends block or fail.
    if (options.read == "stall") {
        pause();  // holds the connection without reading
        return;
    }
    size_t total = 0;
    char buffer[4096];
    if (options.read == "slow")
        usleep(500000);  // lets the sender's buffer fill first
    for (;;) {
        size_t want = sizeof buffer;
        // Caps the read at what is left of the limit, so total never passes closeAfter and the
        // subtraction cannot wrap. With a limit of 5000 and full reads, the first takes 4096
        // bytes, the second at most 904, and then want is 0 and the loop ends.
        if (options.read == "close-after")
            want = std::min(want, options.closeAfter - total);
        if (want == 0)
            break;
        const ssize_t n = read(fd, buffer, want);
        if (n <= 0)
            break;
        capture(buffer, size_t(n));
        total += size_t(n);
        if (options.read == "slow")
            usleep(2000);
    }
    log("unix: connection " + std::to_string(number) + " closed after " + std::to_string(total) + " bytes");
    close(fd);
}

bool sendAll(int fd, const char *data, size_t n)
{
    // A stream socket may accept only part of the data, so the loop goes on from the first unsent
    // byte. MSG_NOSIGNAL turns a client that has gone into a false result instead of a signal.
    while (n > 0) {
        const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened gives an empty string, for which pushFiles sends nothing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void pushFiles(int fd)
{
    // The junk goes out ahead of the first file, so the listener has to get past it to find the
    // pushed data.
    if (!options.junk.empty())
        sendAll(fd, options.junk.data(), options.junk.size());
    for (const std::string &path : options.push) {
        const std::string text = readFile(path);
        // Without a chunk size the step is the whole text, sent in one pass. A 10-byte file with
        // chunk 4 goes out as 4, 4 and 2 bytes.
        const size_t step = options.chunk ? options.chunk : std::max<size_t>(text.size(), 1);
        for (size_t at = 0; at < text.size(); at += step) {
            if (!sendAll(fd, text.data() + at, std::min(step, text.size() - at)))
                return;
            if (options.chunk)
                usleep(200);  // keeps the sends apart
        }
        log("tcp: pushed " + path);
    }
}

// One connection of the XML-RPC side.
void serveTcp(int fd)
{
    log("tcp: connection");
    const int on = 1;
    // Turns off the merging of small sends, which could otherwise join the chunks that pushFiles
    // sends separately.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string received;
    char buffer[4096];
    for (;;) {
        // Tested again after each read, since a call may arrive in pieces. It must make up all
        // that was received: bytes before or after it prevent a match. The size test keeps head
        // and tail from overlapping and the subtraction for the tail's position from wrapping.
        const bool registration =
            received == REGISTER_CALL ||
            (received.size() >= REGISTER_HEAD.size() + REGISTER_TAIL.size() && received.rfind(REGISTER_HEAD, 0) == 0 &&
             received.compare(received.size() - REGISTER_TAIL.size(), REGISTER_TAIL.size(), REGISTER_TAIL) == 0);
        if (registration) {
            log("tcp: registration: " + received);
            pushFiles(fd);
            // Keeps the connection open after the push by reading and dropping input until the
            // client closes.
            if (!options.closeAfterPush)
                while (read(fd, buffer, sizeof buffer) > 0) {
                }
            break;
        }
        if (received == PING_CALL) {
            log("tcp: ping (" + options.ping + ")");
            if (options.ping == "silent") {
                // Holds the connection for six seconds and then closes it with no reply, so a
                // client sees silence first and an end of stream later.
                sleep(6);
            } else {
                const std::string word = options.ping == "other" ? "busy" : "pong";
                // zero: the answer begins with a zero byte
                const std::string reply = std::string(options.ping == "zero" ? 1 : 0, '\0') + "<?xml version=\"1.0\"?><methodResponse><params><param><value><string>" + word +
                                          "</string></value></param></params></methodResponse>";
                sendAll(fd, reply.data(), reply.size());
            }
            break;
        }
        // Checked only after both matches failed. As one read adds up to 4096 bytes, received can
        // grow to 65535 + 4096 = 69631 bytes before this stops it.
        if (received.size() >= CALL_LIMIT) {
            log("tcp: no call in the first " + std::to_string(CALL_LIMIT) + " bytes");
            break;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            log("tcp: closed without a call: " + received);
            break;
        }
        received.append(buffer, size_t(n));
    }
    close(fd);
    log("tcp: connection closed");
}

int listenUnix()
{
    // A socket file left by an earlier run would make bind fail with the address in use.
    unlink(UNIX_PATH);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, UNIX_PATH, sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        std::perror("journal-sim: unix socket");
        std::exit(1);
    }
    return fd;
}

int listenTcp()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Lets a restarted simulator bind the port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(TCP_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        std::perror("journal-sim: tcp socket");
        std::exit(1);
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    parseOptions(argc, argv);
    // Lets a write to a closed pipe, such as standard output used for the capture, return an error
    // to capture instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    if (!options.capture.empty()) {
        // Opened before the sockets listen, so the target is ready for the first connection.
        // Appending keeps what the file already holds.
        captureFd = open(options.capture.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (captureFd < 0) {
            std::perror("journal-sim: capture file");
            return 1;
        }
    }
    const int unixFd = listenUnix();
    const int tcpFd = listenTcp();
    // Logged once both sockets listen, so whoever starts the simulator can take this line as the
    // sign that clients may connect.
    log("listening on " + std::string(UNIX_PATH) + " and 127.0.0.1:" + std::to_string(TCP_PORT));
    std::thread([tcpFd] {
        for (;;) {
            const int fd = accept(tcpFd, nullptr, nullptr);
            if (fd >= 0)
                std::thread(serveTcp, fd).detach();
        }
    }).detach();
    // Runs on the main thread, and returning from here ends the process together with every
    // detached thread. The number only tells connections apart in the log.
    for (int number = 1;; ++number) {
        const int fd = accept(unixFd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            std::perror("journal-sim: accept");
            return 1;
        }
        if (options.read == "slow") {
            const int smallest = 1;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        }
        std::thread(serveUnix, fd, number).detach();
    }
}
