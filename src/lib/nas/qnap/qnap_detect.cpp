// Discovery of NAS devices by a UDP broadcast probe on the storage-network interface.
#include "qnap_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Broadcasts one probe from the configured interface, then listens on the same UDP port for five
// seconds and gathers the answers into the caller's list. qnap_detect() uses two sockets in turn,
// one bound to the interface's own address for sending and one bound to any address for receiving.
// Each datagram goes to take_reply(), which checks the header, reads the typed records behind it
// and merges devices by the first six bytes. Finding no device is still a success with an empty
// list; errors come back as error numbers.
constexpr uint16_t DETECT_PORT = 8097;
constexpr int LISTEN_BUDGET_MS = 5000;
constexpr size_t REPLY_MAX = 1024;
constexpr size_t HEADER_SIZE = 16;
constexpr const char *SOURCE_NAME = "qnap/qnap";

constexpr uint8_t RECORD_NAME = 0x01;
constexpr uint8_t RECORD_ADDRESS = 0x05;
constexpr uint8_t RECORD_VERSION = 0x2D;
constexpr uint8_t RECORD_MODEL = 0x49;

const uint8_t PROBE[16] = {0, 0, 0, 0, 0, 0, 0x43, 0x6C, 0, 0, 0x01, 0x00, 0, 0, 0x25, 0x04};

// Owns one socket.
class Socket {
public:
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Prints the failure with its line and returns the error number.
int fail(int line, int error)
{
    printf("%s:%d errno:%d\n", SOURCE_NAME, line, error);
    fflush(stdout);
    return error;
}
// A macro, so that __LINE__ is that of the failing call. errno is read before the Socket
// destructors run, so their close() cannot change the number returned.
#define DETECT_FAIL() fail(__LINE__, errno)

// Both options must be set before bind(): the first ties the traffic to the named interface, the
// second affects whether the port may be bound.
int bind_to_interface(int fd, const char *name)
{
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, socklen_t(strlen(name) + 1)) != 0)
        return -1;
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// The monotonic clock is unaffected by changes of the system time, so the listening period keeps
// its length.
long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Reads one reply into the list (ignored replies leave it as it was).
void take_reply(nas_detect_list_t *list, const uint8_t *data, size_t size, uint32_t source)
{
    if (size < HEADER_SIZE || data[14] != 0x25 || data[15] != 0x04 || list->count >= NAS_DETECT_MAX)
        return;
    nas_detected_t entry;
    memset(&entry, 0, sizeof entry);
    memcpy(entry.mac, data, 6);
    entry.address = source;
    size_t at = HEADER_SIZE;
    // A record needs a type and a length byte, so a single trailing byte is ignored. at never
    // exceeds size, which keeps the unsigned subtraction from wrapping.
    while (size - at > 1) {
        uint8_t type = data[at], length = data[at + 1];
        at += 2;
        size_t left = size - at;
        char *text = nullptr;
        size_t field = 0;
        switch (type) {
        case RECORD_NAME:
            text = entry.name, field = sizeof entry.name;
            break;
        case RECORD_VERSION:
            text = entry.version, field = sizeof entry.version;
            break;
        case RECORD_MODEL:
            text = entry.model, field = sizeof entry.model;
            break;
        case RECORD_ADDRESS:
            // Four bytes must remain before they are read. They are copied out because the record
            // may be unaligned, and an address equal to the sender's is stored as 0, meaning no
            // second one.
            if (left >= 4) {
                uint32_t address;
                memcpy(&address, data + at, 4);
                address = ntohl(address);
                entry.second_address = address == source ? 0 : address;
            }
            break;
        default:
            break;
        }
        if (text) {
            if (length > left)
                return; // a record longer than the datagram: not a reply
            size_t n = length < field - 1 ? length : field - 1;
            // Clearing the field first removes the rest of a longer text when the same record type
            // occurs twice.
            memset(text, 0, field);
            memcpy(text, data + at, n);
        }
        // In a 24-byte datagram, a record at 16 with length 5 moves at to 18 and then 23, which
        // ends the loop. A length beyond the end is limited to what is left.
        at += length < left ? length : left;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        nas_detected_t &known = list->devices[i];
        if (memcmp(known.mac, entry.mac, 6) == 0) {
            // A device heard again from another address keeps its first entry and gains that
            // address as its second; the rest of the repeated reply is dropped.
            if (known.address != source)
                known.second_address = source;
            return;
        }
    }
    list->devices[list->count++] = entry;
}

} // namespace

extern "C" int32_t qnap_detect(nas_ops_t *ops, nas_detect_list_t *list)
{
    if (!ops || !ops->state || !list)
        return NAS_EINVAL;
    memset(list, 0, sizeof *list);
    const char *interface = qnap::state_of(ops)->storage->interface;
    sockaddr_in local{};
    {
        Socket probe;
        if (probe.fd() < 0)
            return DETECT_FAIL();
        int on = 1;
        if (setsockopt(probe.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            return DETECT_FAIL();
        if (!interface[0])
            return fail(__LINE__, NAS_EINVAL);
        ifreq request{};
        // At most IFNAMSIZ - 1 bytes go into the zeroed structure, so the name stays terminated.
        memcpy(request.ifr_name, interface, strnlen(interface, IFNAMSIZ - 1));
        request.ifr_addr.sa_family = AF_INET;
        if (ioctl(probe.fd(), SIOCGIFADDR, &request) != 0)
            return DETECT_FAIL();
        if (bind_to_interface(probe.fd(), interface) != 0)
            return DETECT_FAIL();
        // Takes the interface's own IPv4 address, so the probe leaves with it as source; an
        // interface without one has already failed at the ioctl.
        local = *reinterpret_cast<sockaddr_in *>(&request.ifr_addr);
        local.sin_port = htons(DETECT_PORT);
        if (bind(probe.fd(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return DETECT_FAIL();
        sockaddr_in broadcast{};
        broadcast.sin_family = AF_INET;
        broadcast.sin_port = htons(DETECT_PORT);
        broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        // MSG_DONTROUTE keeps the probe on the directly attached network.
        if (sendto(probe.fd(), PROBE, sizeof PROBE, MSG_DONTROUTE | MSG_DONTWAIT,
                   reinterpret_cast<sockaddr *>(&broadcast), sizeof broadcast) < 0)
            return DETECT_FAIL();
    }
    Socket listener;
    if (listener.fd() < 0)
        return DETECT_FAIL();
    if (bind_to_interface(listener.fd(), interface) != 0)
        return DETECT_FAIL();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(DETECT_PORT);
    // Bound to any address, because on Linux a socket bound to one host address does not receive
    // broadcasts.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listener.fd(), reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
        return DETECT_FAIL();

    // The deadline is fixed once and each poll gets what remains: after a reply at 1200 ms the
    // next wait is at most 3800 ms. A stream of datagrams or signals therefore cannot prolong the
    // search.
    long deadline = now_ms() + LISTEN_BUDGET_MS;
    for (;;) {
        long left = deadline - now_ms();
        if (left <= 0)
            return 0;
        pollfd p{listener.fd(), POLLIN, 0};
        int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return DETECT_FAIL();
        if (ready == 0)
            return 0;
        uint8_t data[REPLY_MAX];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        ssize_t n = recvfrom(listener.fd(), data, sizeof data, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                             &from_size);
        if (n <= 0)
            return DETECT_FAIL();
        // The source address is turned into host byte order, as take_reply() compares it with
        // addresses it converts the same way.
        take_reply(list, data, size_t(n), ntohl(from.sin_addr.s_addr));
    }
}
