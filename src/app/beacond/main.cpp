// beacond: announces the appliance (product name, software version, serial number and
// host name) on the local network, one 1,024-byte UDP datagram every 5 seconds to a
// multicast group, until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cerrno>
#include <memory>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dcinema-toolkit/common_cache.h"
#include "dcinema-toolkit/daemonize.h"
#include "nerilla_board.h"
#include "net_socket.h"

namespace {

// The port, the group and the version are the announcement's defaults. A run can change the first
// two with -n and -a, and the usage text prints them through its %d and %s.
constexpr int DEFAULT_PORT = 8181;
constexpr const char *DEFAULT_GROUP = "224.1.1.50";
constexpr const char *VERSION = "3.4.23-0";
constexpr unsigned INTERVAL_SECONDS = 5;
constexpr size_t DATAGRAM_SIZE = 1024;
constexpr size_t CACHE_BUFFER = 64;
constexpr int TTL = 32;
constexpr const char *USAGE =
    "USAGE:  beacond.out [OPTIONS]\n"
    "\t-d        : daemonize application\n"
    "\t-n <port> : set the server port (default \"%d\")\n"
    "\t-a <addr> : IPv4 multicast address (default \"%s\")\n"
    "\t-i <ethX> : bind a specific network interface\n";

volatile sig_atomic_t stop_flag = 0;

// Does nothing but set the flag, as little else is allowed inside a signal handler. The main loop
// and sleep_interval both test it.
void on_stop(int)
{
    stop_flag = 1;
}

struct Settings {
    bool daemonise = false;
    int port = DEFAULT_PORT;
    // Kept in network byte order, as inet_aton writes it, so it goes into the destination address
    // without conversion.
    struct in_addr group {};
    // Points into argv and is not owned. Null means that no interface was asked for.
    const char *interface = nullptr;
};

Settings parse(int argc, char **argv)
{
    Settings s;
    inet_aton(DEFAULT_GROUP, &s.group);
    int opt;
    while ((opt = getopt(argc, argv, "dn:a:i:")) != -1) {
        switch (opt) {
        case 'd':
            s.daemonise = true;
            break;
        case 'n':
            s.port = int(strtol(optarg, nullptr, 10));
            break;
        case 'a':
            if (!inet_aton(optarg, &s.group)) {
                printf("-a: Invalid address\n");
                exit(255);
            }
            break;
        case 'i':
            s.interface = optarg;
            break;
        // An unknown option or one without its argument lands here, so -h also prints the usage
        // and ends with status 0.
        default:
            printf(USAGE, DEFAULT_PORT, DEFAULT_GROUP);
            exit(0);
        }
    }
    return s;
}

// A copy of at most 64 characters of the cache entry, or none.
char *cached(const char *entry)
{
    char buffer[CACHE_BUFFER];
    if (!common_cache_get(entry, buffer, sizeof buffer))
        return nullptr;
    return strndup(buffer, CACHE_BUFFER);
}

// Sleeps the interval; a stop signal ends the sleep early.
void sleep_interval()
{
    // nanosleep writes the unslept time back into left when a signal interrupts it. After 2
    // seconds of 5, a signal that sets no stop flag therefore leads to a further sleep of 3
    // seconds, not a fresh 5.
    struct timespec left = {INTERVAL_SECONDS, 0};
    while (!stop_flag && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Settings settings = parse(argc, argv);

    // Owned copies (malloc'd), freed on every way out.
    std::unique_ptr<char, void (*)(void *)> serial(nullptr, free), product(nullptr, free);
    identity_crypto_init();
    if (IDENTITY_T *identity = identity_open_board()) {
        serial.reset(identity_serial(identity));
        product.reset(identity_product_name(identity));
        identity_close(identity);
        identity_crypto_cleanup();
    }
    // The board identity comes first and the cache fills only what it left null. The two values
    // are looked up separately, so one may come from each source, but both must exist before
    // anything is announced.
    if (!serial)
        serial.reset(cached("serial_number"));
    if (!product)
        product.reset(cached("product_name"));
    if (!serial || !product) {
        fprintf(stderr, "An important component of the system is missing; please call Tavix Labs.\n");
        return 255;
    }

    // The last byte is kept out of gethostname's reach and stays zero, so a name that fills the
    // buffer is still terminated.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    // Keeps the part before the first dot: "unit.example" becomes "unit". Without a dot, strcspn
    // gives the full length and the zero overwrites the terminator.
    host[strcspn(host, ".")] = 0;

    int fd = net_socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose the source port.
    local.sin_port = 0;
    net_bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local);
    // Loopback off keeps the datagrams from listeners on this host; the TTL limits how many
    // routers they may cross.
    int loop = 0, ttl = TTL;
    net_setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    net_setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

    struct in_addr output = {};
    if (settings.interface) {
        struct ifreq request = {};
        strncpy(request.ifr_name, settings.interface, IFNAMSIZ);
        // strncpy leaves no terminator when the name fills the field.
        request.ifr_name[IFNAMSIZ - 1] = 0;
        request.ifr_addr.sa_family = AF_INET;
        if (ioctl(fd, SIOCGIFADDR, &request) != 0) {
            fprintf(stderr, "Couldn't retrieve interface '%s' address.\n", settings.interface);
            return 255;
        }
        output = reinterpret_cast<struct sockaddr_in *>(&request.ifr_addr)->sin_addr;
    }
    // Without -i the address is still all zeros (INADDR_ANY), which leaves the choice of interface
    // to the system.
    net_setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &output, sizeof output);

    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Detaching comes after the steps that can end the program, so their messages and statuses are
    // given before it.
    if (settings.daemonise)
        daemonize(0, 0);

    struct sockaddr_in destination = {};
    destination.sin_family = AF_INET;
    destination.sin_addr = settings.group;
    destination.sin_port = htons(uint16_t(settings.port));
    // The text is built once and cut to fit if too long. Each send passes the whole array, so the
    // bytes after the text go out as zeros.
    char datagram[DATAGRAM_SIZE] = {};
    snprintf(datagram, DATAGRAM_SIZE, "Quorin Labs, Inc: Product=\"%s\" Version=\"%s\" Serial=\"%s\" Name=\"%s\"",
             product.get(), VERSION, serial.get(), host);

    while (!stop_flag) {
        // A failed send is only reported; the next one follows after the usual interval.
        if (net_sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<struct sockaddr *>(&destination),
                       sizeof destination) < 0)
            perror("sendto");
        sleep_interval();
    }
    return 0;
}
