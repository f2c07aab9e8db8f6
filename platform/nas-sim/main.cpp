// nas-sim: plays the NAS for tests and the demo. As a web server it answers the CGI
// requests of the NAS client library from a built-in device (or from reply files), logs
// every request, and can drop or delay answers; as a discovery peer it answers the
// broadcast probes that arrive on one interface with datagrams from a file.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>
#include <openssl/evp.h>

#include "device.h"

namespace {

// Runs as one of two programs, chosen in main by option. In server mode libmicrohttpd drives the
// callbacks: on_uri creates an Exchange, on_request fills it over several calls and then answers,
// and on_completed frees it. Connections have their own threads, which share one Server: the
// device and the log lock themselves, and the maps are not changed once the daemon runs. In probe
// mode a single thread receives, logs, waits and sends.
constexpr uint16_t PROBE_PORT = 8097;
// A longer probe is cut to this size by recvfrom, and the log shows just that part.
constexpr size_t DATAGRAM_MAX = 2048;

const char USAGE[] =
    "usage: nas-sim --listen ADDR:PORT [--tls CERT KEY] [--user NAME:PASSWORD[:admin]]... [--log FILE]\n"
    "               [--reply ROUTE=FILE]... [--drop ROUTE] [--delay ROUTE=MS] [--expire-after N]\n"
    "       nas-sim --probes IFACE --answer FILE [--delay MS] [--log FILE]\n";

// Ends the process with status 2. Being noreturn, it lets callers go on as if their check had
// passed; it belongs to startup, before the server's threads exist.
[[noreturn]] void usage_error(const std::string &why)
{
    fprintf(stderr, "nas-sim: %s\n%s", why.c_str(), USAGE);
    exit(2);
}

// Reads in binary so that bytes stay unchanged. An empty file is a success with empty text; false
// means it could not be opened, and out is then left alone.
bool read_file(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// Splits "ROUTE=VALUE" at its last "=" (routes hold "=" themselves).
std::pair<std::string, std::string> split_route(const std::string &text)
{
    // "a.cgi?subfunc=user=200" gives the route "a.cgi?subfunc=user" and the value "200". The value
    // itself must therefore hold no "=", which also goes for the file name of a reply.
    size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0)
        usage_error("expected ROUTE=VALUE: " + text);
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// One line per request, appended to the log file.
class RequestLog {
public:
    // Must be called before other threads use the log, because line tests file_ without the lock.
    void open(const std::string &path)
    {
        file_ = fopen(path.c_str(), "a");
        if (!file_)
            usage_error("cannot open log " + path);
    }
    void line(const std::string &text)
    {
        // Without --log there is no file, and logging does nothing.
        if (!file_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        fprintf(file_, "%s\n", text.c_str());
        // Flushed line by line so that a test can read an entry while the program is still
        // running.
        fflush(file_);
    }

private:
    std::mutex mutex_;
    FILE *file_ = nullptr;
};

// ---- the web server ----

struct Server {
    // A pointer because the device can be built only after the options are read, when accounts and
    // expiry are known.
    std::unique_ptr<nassim::Device> device;
    std::map<std::string, std::string> replies; // route -> file
    // Routes whose requests get no answer. They are still logged and still count against the
    // session.
    std::set<std::string> drops;
    std::map<std::string, unsigned> delays; // route -> ms
    RequestLog log;
};

// What one connection's request collects while its body arrives.
struct Exchange {
    nassim::Request request;
    // Stays null unless the request is a POST with a body type the library can parse.
    MHD_PostProcessor *post = nullptr;
    // Created at the first piece of a "file" field, so a null pointer also means that no file
    // came.
    EVP_MD_CTX *digest = nullptr;
    ~Exchange()
    {
        if (post)
            MHD_destroy_post_processor(post);
        if (digest)
            EVP_MD_CTX_free(digest);
    }
};

// The library calls this with the raw URI, before it splits off and decodes the query, and passes
// the returned pointer to on_request as the context. That is how the log can show the URI exactly
// as sent.
void *on_uri(void *, const char *uri, MHD_Connection *)
{
    Exchange *exchange = new Exchange;
    exchange->request.uri = uri ? uri : "";
    return exchange;
}

// Frees what on_uri allocated. It runs however the request ended, including when on_request
// refused to answer.
void on_completed(void *, MHD_Connection *, void **context, MHD_RequestTerminationCode)
{
    delete static_cast<Exchange *>(*context);
    *context = nullptr;
}

// Called again for each piece of a field, so a large upload is hashed as it arrives and not held
// in memory. Fields other than "file" are accepted and ignored; returning MHD_YES keeps the
// parsing going.
MHD_Result on_post_data(void *cls, MHD_ValueKind, const char *key, const char *filename, const char *,
                        const char *, const char *data, uint64_t, size_t size)
{
    Exchange *exchange = static_cast<Exchange *>(cls);
    if (!key || strcmp(key, "file") != 0)
        return MHD_YES;
    // The first piece sets up the hash and records the file name; later pieces only add to hash
    // and size.
    if (!exchange->digest) {
        exchange->digest = EVP_MD_CTX_new();
        EVP_DigestInit_ex(exchange->digest, EVP_sha256(), nullptr);
        exchange->request.upload_name = filename ? filename : "";
    }
    EVP_DigestUpdate(exchange->digest, data, size);
    exchange->request.upload_size += size;
    return MHD_YES;
}

// Returns 64 hex digits for SHA-256. The context is finished by this, so it can be called once for
// an upload.
std::string finish_digest(EVP_MD_CTX *digest)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(digest, md, &length);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// The library calls this several times for a request: once with the headers, once for each piece
// of the body, and a last time with *upload_size 0. Only that last call counts the session, logs
// and answers.
MHD_Result on_request(void *cls, MHD_Connection *connection, const char *, const char *method, const char *,
                      const char *upload_data, size_t *upload_size, void **context)
{
    Server *server = static_cast<Server *>(cls);
    Exchange *exchange = static_cast<Exchange *>(*context);
    nassim::Request &request = exchange->request;
    // The context is already set by on_uri and cannot mark the first call, so the empty method
    // does.
    if (request.method.empty()) {
        request.method = method;
        std::string uri = request.uri;
        size_t q = uri.find('?');
        // Drops the leading "/" and the query. In "/cgi-bin/a.cgi?x=1" the "?" is at 14, so 13
        // characters from position 1 give "cgi-bin/a.cgi". The parameters come from the URL alone;
        // form fields in a body are not added to them.
        request.path = uri.substr(uri[0] == '/' ? 1 : 0, q == std::string::npos ? std::string::npos : q - (uri[0] == '/'));
        if (q != std::string::npos)
            request.query = nassim::parse_query(uri.substr(q + 1));
        if (request.method == "POST")
            exchange->post = MHD_create_post_processor(connection, 64 * 1024, on_post_data, exchange);
        return MHD_YES;
    }
    // Setting the size to 0 tells the library that the piece was used up. This also happens
    // without a post processor, so a body of another type is read and discarded.
    if (*upload_size != 0) {
        if (exchange->post)
            MHD_post_process(exchange->post, upload_data, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    if (exchange->digest)
        request.upload_sha256 = finish_digest(exchange->digest);

    // Done once the whole request is in, and ahead of delay, drop and canned reply, so all of
    // those use up the session's allowance too.
    bool live = server->device->touch_session(request);
    std::string line = request.method + " " + request.uri + (live ? " live" : " dead");
    if (!request.upload_name.empty())
        line += " file=" + request.upload_name + " size=" + std::to_string(request.upload_size) +
                " sha256=" + request.upload_sha256;
    server->log.line(line);

    std::string route = request.route();
    auto delay = server->delays.find(route);
    // Sleeps in this connection's own thread and without a lock, so other connections are answered
    // meanwhile.
    if (delay != server->delays.end())
        usleep(useconds_t(delay->second) * 1000);
    if (server->drops.count(route))
        return MHD_NO; // closes the connection without an answer

    std::string body;
    auto reply = server->replies.find(route);
    if (reply != server->replies.end()) {
        // Read anew for every request, so a reply file can be changed while the server runs. One
        // that cannot be read gives an empty body, still with status 200.
        if (!read_file(reply->second, body))
            body.clear();
    } else {
        body = server->device->answer(request, live);
    }
    // The library must copy the text, because body is gone when this function returns, before
    // sending is over.
    MHD_Response *response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", "text/xml");
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // Gives up this function's reference only; a queued response is kept by the library until it
    // is sent.
    MHD_destroy_response(response);
    return queued;
}

// Works only if both signals are already blocked in every thread, as run_server sees to. Otherwise
// a signal would take its default action and end the process at once.
void wait_for_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int signal_number = 0;
    sigwait(&set, &signal_number);
}

// Reads the options, starts the daemon and stays until a stop signal. The callbacks hold a pointer
// to the local server, so the daemon has to be stopped before this returns.
int run_server(const std::vector<std::string> &args)
{
    Server server;
    std::string listen, cert_file, key_file;
    std::vector<nassim::Account> accounts;
    unsigned expire_after = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Moves i on to the option's value, so the loop does not take that value for an option. An
        // option at the very end has none and stops the program.
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                usage_error("missing value of " + a);
            return args[++i];
        };
        if (a == "--listen") {
            listen = value();
        } else if (a == "--tls") {
            cert_file = value();
            key_file = value();
        } else if (a == "--user") {
            std::string text = value();
            nassim::Account account;
            // The first colon ends the name, so a password may hold colons: "ann:x:y:admin" is the
            // user "ann" with password "x:y" and administrator rights. In "ann:admin" the rest
            // lacks the second colon, so "admin" is the password of an ordinary user.
            size_t colon = text.find(':');
            if (colon == std::string::npos)
                usage_error("expected NAME:PASSWORD: " + text);
            account.name = text.substr(0, colon);
            account.password = text.substr(colon + 1);
            const std::string admin = ":admin";
            if (account.password.size() >= admin.size() &&
                account.password.compare(account.password.size() - admin.size(), admin.size(), admin) == 0) {
                account.admin = true;
                account.password.resize(account.password.size() - admin.size());
            }
            accounts.push_back(account);
        } else if (a == "--log") {
            server.log.open(value());
        } else if (a == "--reply") {
            // insert keeps the first file given for a route, whereas a repeated --delay below
            // replaces the earlier one.
            server.replies.insert(split_route(value()));
        } else if (a == "--drop") {
            server.drops.insert(value());
        } else if (a == "--delay") {
            auto d = split_route(value());
            server.delays[d.first] = unsigned(atoi(d.second.c_str()));
        } else if (a == "--expire-after") {
            expire_after = unsigned(atoi(value().c_str()));
        } else {
            usage_error("unknown option " + a);
        }
    }
    size_t colon = listen.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (colon == std::string::npos || inet_pton(AF_INET, listen.substr(0, colon).c_str(), &address.sin_addr) != 1)
        usage_error("--listen needs ADDR:PORT");
    address.sin_port = htons(uint16_t(atoi(listen.substr(colon + 1).c_str())));
    // Built after the loop, so --user and --expire-after may stand anywhere among the options.
    server.device = std::make_unique<nassim::Device>(accounts, expire_after);

    std::string cert, key;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
    if (!cert_file.empty()) {
        if (!read_file(cert_file, cert) || !read_file(key_file, key))
            usage_error("cannot read the certificate or key");
        flags |= MHD_USE_TLS;
    }
    // Block the stop signals before the server's threads start, so that sigwait gets them.
    sigset_t set;
    // New threads inherit the signal mask of the thread that starts them, so the order matters
    // here.
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that closes its connection early then causes a write error, not the end of the
    // process.
    signal(SIGPIPE, SIG_IGN);
    MHD_Daemon *daemon;
    // The port argument is 0 because the socket address option already carries address and port.
    // Both calls are alike but for the certificate and key.
    if (cert.empty())
        daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, on_request, &server, MHD_OPTION_SOCK_ADDR, &address,
                                  MHD_OPTION_URI_LOG_CALLBACK, on_uri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                                  on_completed, nullptr, MHD_OPTION_END);
    else
        daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, on_request, &server, MHD_OPTION_SOCK_ADDR, &address,
                                  MHD_OPTION_URI_LOG_CALLBACK, on_uri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                                  on_completed, nullptr, MHD_OPTION_HTTPS_MEM_CERT, cert.c_str(),
                                  MHD_OPTION_HTTPS_MEM_KEY, key.c_str(), MHD_OPTION_END);
    if (!daemon) {
        fprintf(stderr, "nas-sim: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    // Printed only when the socket is listening, and flushed because output to a pipe would
    // otherwise stay buffered. A script can wait for this line before it connects.
    printf("nas-sim: listening on %s\n", listen.c_str());
    fflush(stdout);
    wait_for_signal();
    MHD_stop_daemon(daemon);
    return 0;
}

// ---- discovery answers ----

struct Datagram {
    in_addr from{};        // source address, 0 = the interface's own
    std::string bytes;
};

// Reads the answer file: one datagram a line in hexadecimal (blanks ignored), optionally
// after "from A.B.C.D"; "#" starts a comment line.
std::vector<Datagram> load_answers(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        usage_error("cannot read " + path);
    std::vector<Datagram> answers;
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        Datagram d;
        std::istringstream words(line.substr(start));
        std::string word, hex;
        while (words >> word) {
            if (word == "from") {
                if (!(words >> word) || inet_pton(AF_INET, word.c_str(), &d.from) != 1)
                    usage_error("bad source address in " + path);
                continue;
            }
            hex += word;
        }
        if (hex.size() % 2)
            usage_error("odd number of hex digits in " + path);
        for (size_t i = 0; i < hex.size(); i += 2)
            d.bytes += char(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        answers.push_back(d);
    }
    return answers;
}

// Sends every datagram of the answer file, in file order, to the sender of each probe, whatever
// the probe contains. The loop ends only on a receive error.
int run_probes(const std::vector<std::string> &args)
{
    std::string interface, answer_file;
    unsigned delay_ms = 100;
    RequestLog log;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                usage_error("missing value of " + a);
            return args[++i];
        };
        if (a == "--probes")
            interface = value();
        else if (a == "--answer")
            answer_file = value();
        else if (a == "--delay")
            delay_ms = unsigned(atoi(value().c_str()));
        else if (a == "--log")
            log.open(value());
        else
            usage_error("unknown option " + a);
    }
    if (interface.empty() || answer_file.empty())
        usage_error("--probes needs IFACE and --answer FILE");
    std::vector<Datagram> answers = load_answers(answer_file);

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(PROBE_PORT);
    // The checks run left to right and stop at the first failure, so errno belongs to the step
    // that failed. Binding to the device keeps out probes from other interfaces although the
    // address is left open.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(), socklen_t(interface.size() + 1)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        fprintf(stderr, "nas-sim: cannot listen for probes on %s: %s\n", interface.c_str(), strerror(errno));
        return 1;
    }
    printf("nas-sim: answering probes on %s\n", interface.c_str());
    fflush(stdout);
    for (;;) {
        char data[DATAGRAM_MAX];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        ssize_t n = recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr *>(&from), &from_size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        std::string hex;
        char two[3];
        for (ssize_t i = 0; i < n; ++i) {
            // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed:
            // 0x80 would print as "ffffff80" and be cut to "ff".
            snprintf(two, sizeof two, "%02x", (unsigned char)data[i]);
            hex += two;
        }
        char source[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        log.line("probe from " + std::string(source) + ":" + std::to_string(ntohs(from.sin_port)) + " " + hex);
        // One wait for a probe, not for each answer. Probes that come in meanwhile queue in the
        // socket and are handled afterwards.
        usleep(useconds_t(delay_ms) * 1000);
        for (const Datagram &d : answers) {
            iovec iov{const_cast<char *>(d.bytes.data()), d.bytes.size()};
            // Aligned because the buffer is read as a cmsghdr, which a plain char array would not
            // guarantee.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &iov;
            message.msg_iovlen = 1;
            // Sets the source address of this one datagram through IP_PKTINFO, so a single socket
            // can answer as several hosts. Without control data the system picks the address.
            if (d.from.s_addr) {
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                cmsghdr *c = CMSG_FIRSTHDR(&message);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                // CMSG_LEN is the header plus the data; the buffer was sized with CMSG_SPACE,
                // which adds the padding at the end.
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                info.ipi_spec_dst = d.from;
                memcpy(CMSG_DATA(c), &info, sizeof info);
            }
            // A failed answer is reported, and the remaining ones are still tried.
            if (sendmsg(fd, &message, 0) < 0)
                fprintf(stderr, "nas-sim: sending an answer failed: %s\n", strerror(errno));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    // Looks for --probes first, so it wins if both modes are named; run_probes then rejects
    // --listen as unknown.
    for (const std::string &a : args)
        if (a == "--probes")
            return run_probes(args);
    for (const std::string &a : args)
        if (a == "--listen")
            return run_server(args);
    usage_error("--listen or --probes is needed");
}
