// cuerelayd's start-up and its loop over the listening, UDP and client sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cuerelayd.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/posix.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_sigpipes{0};
std::atomic<int> g_unexpected{0};

// Notes the signal; the loop writes what is to be logged.
void qrnsignal_on_signal(int signo)
{
    if (signo == SIGINT || signo == SIGTERM)
        g_stop.store(true);
    else if (signo == SIGPIPE)
        g_sigpipes.fetch_add(1);
    else
        g_unexpected.store(signo);
}

void reportSignals()
{
    static bool pipeReported = false;
    if (!pipeReported && g_sigpipes.load() > 0) {
        pipeReported = true;
        v_printf(V_INFO, "Caught SIGPIPE\n");
    }
    if (int signo = g_unexpected.exchange(0))
        v_printf(V_ERROR, "Unexpected value (signo:= %d)\n", signo);
}

time_t monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

void usage()
{
    printf("\ncuerelayd 1.0\n--\ncuerelayd handles signals from others devices.\n"
           "usage: cuerelayd.out [-d] [-v] [--help]\n"
           "\t-d: \t\tdaemonize application.\n\t-v: \t\tverbose mode.\n\t--help: \tprint help message.\n");
    fflush(stdout);
}

qrnsignal_command *newCommand(int verbose)
{
    auto *c = static_cast<qrnsignal_command *>(calloc(1, sizeof(qrnsignal_command)));
    if (c)
        c->verbose = verbose;
    return c;
}

void receiveUdp(int udp, int verbose)
{
    qrnsignal_command *c = newCommand(verbose);
    if (c == nullptr) {
        char drop;
        recv(udp, &drop, 1, MSG_DONTWAIT);
        return;
    }
    c->socket = udp;
    c->udp_peer_length = sizeof(c->udp_peer);
    // At most one byte less than the text, which must end with a zero byte.
    ssize_t n = recvfrom(udp, c->text, QRNSIGNAL_TEXT - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&c->udp_peer),
                         &c->udp_peer_length);
    const char *comma = n > 0 ? static_cast<const char *>(memchr(c->text, ',', static_cast<size_t>(n))) : nullptr;
    // Without a comma there is no size field: the datagram is dropped unanswered.
    if (comma != nullptr) {
        long total = qrnsignal_total_length(c->text, static_cast<size_t>(n));
        long before = static_cast<long>(comma - c->text);
        if (total > before && total <= QRNSIGNAL_TEXT - 1) {
            c->text[total] = '\0';
            c->total_length = static_cast<int>(total);
            if (verbose)
                v_printf(V_INFO, "Cmd rcv over udp from '%s': '%s'.\n", inet_ntoa(c->udp_peer.sin_addr), c->text);
            qrnsignal_handle_command(c);
        }
    }
    free(c);
}

struct FreeCommand {
    void operator()(qrnsignal_command *c) const { free(c); }
};

// The command of one client slot whose head has come and whose rest is still on its way. The
// loop waits for the rest with every other socket; a close or a drop of the slot discards it.
struct PendingCommand {
    std::unique_ptr<qrnsignal_command, FreeCommand> command;
    size_t received = 0;  // bytes of command->text in so far

    bool held() const { return command != nullptr; }
    void discard()
    {
        command.reset();
        received = 0;
    }
};

void closeClient(qrnsignal_client *slot, PendingCommand *pending)
{
    close(slot->socket);
    slot->socket = -1;
    slot->stale_since = 0;
    pending->discard();
}

void handleTcp(qrnsignal_client *slot, qrnsignal_command *c)
{
    if (c->verbose)
        v_printf(V_INFO, "Cmd rcv over tcp from '%s': '%s'.\n", inet_ntoa(slot->peer.sin_addr), c->text);
    qrnsignal_handle_command(c);
}

// True once a held command is whole: its announced length has come, or what has come ends with
// the command's line end. The second is the command whose checksum field is "??": its size field
// still counts the four characters of a "0x" checksum, two more than it has.
bool whole(const PendingCommand &pending)
{
    const qrnsignal_command *c = pending.command.get();
    return pending.received == static_cast<size_t>(c->total_length) ||
           (pending.received >= 2 && c->text[pending.received - 2] == '\r' && c->text[pending.received - 1] == '\n');
}

// Takes what is there of a held command's rest without waiting; handles the command once it
// is whole. Returns the receive's result.
ssize_t continueCommand(qrnsignal_client *slot, PendingCommand *pending)
{
    qrnsignal_command *c = pending->command.get();
    size_t missing = static_cast<size_t>(c->total_length) - pending->received;
    ssize_t n = recv(slot->socket, c->text + pending->received, missing, MSG_DONTWAIT);
    if (n > 0) {
        pending->received += static_cast<size_t>(n);
        if (whole(*pending)) {
            handleTcp(slot, c);
            pending->discard();
        }
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        pending->discard();  // a failed receive: what came of the command is dropped
    }
    return n;
}

void reportClose(const qrnsignal_client *slot)
{
    v_printf(V_INFO, "Close tcp socket %d for '%s'.\n", slot->socket, inet_ntoa(slot->peer.sin_addr));
}

// One readable client; returns false when its slot was cleared. No receive here waits: a
// command whose rest has not come yet is held for the slot, and the loop goes on.
bool receiveTcp(qrnsignal_client *slot, PendingCommand *pending, int verbose)
{
    if (pending->held()) {
        if (continueCommand(slot, pending) == 0) {
            reportClose(slot);
            closeClient(slot, pending);
            return false;
        }
        slot->stale_since = 0;
        return true;
    }
    qrnsignal_command *c = newCommand(verbose);
    if (c == nullptr)
        return true;
    std::unique_ptr<qrnsignal_command, FreeCommand> owned(c);
    c->socket = slot->socket;
    c->tcp_peer = &slot->peer;
    ssize_t n = recv(slot->socket, c->text, QRNSIGNAL_HEAD, MSG_DONTWAIT);
    if (n == 0) {
        reportClose(slot);
        closeClient(slot, pending);
        return false;
    }
    if (n == QRNSIGNAL_HEAD) {
        const char *comma = static_cast<const char *>(memchr(c->text, ',', QRNSIGNAL_HEAD));
        long total = comma ? qrnsignal_total_length(c->text, QRNSIGNAL_HEAD) : -1;
        // A size of zero or less leaves no command after the comma: dropped like no size field.
        if (comma != nullptr && total <= comma - c->text)
            total = -1;
        if (total > 0 && total <= QRNSIGNAL_HEAD) {
            // Complete in the first receive: its first total bytes, the rest dropped.
            memset(c->text + total, 0, static_cast<size_t>(QRNSIGNAL_HEAD - total));
            c->total_length = static_cast<int>(total);
            handleTcp(slot, c);
        } else if (total > QRNSIGNAL_HEAD && total <= QRNSIGNAL_TEXT - 1) {
            c->total_length = static_cast<int>(total);
            pending->command = std::move(owned);
            pending->received = QRNSIGNAL_HEAD;
            if (whole(*pending)) {
                handleTcp(slot, pending->command.get());
                pending->discard();
            } else if (continueCommand(slot, pending) == 0) {  // the rest usually came with the head
                reportClose(slot);
                closeClient(slot, pending);
                return false;
            }
        }
    }
    slot->stale_since = 0;
    return true;
}

void scanStale(qrnsignal_client *clients, PendingCommand *pending, int verbose)
{
    for (int i = 0; i < QRNSIGNAL_CLIENTS; ++i) {
        qrnsignal_client &slot = clients[i];
        if (slot.socket < 0 || !qrnsignal_socket_stale(slot.socket))
            continue;
        time_t now = monotonicSeconds();
        if (slot.stale_since == 0) {
            slot.stale_since = now;
        } else if (now - slot.stale_since > 4) {
            if (verbose)
                v_printf(V_INFO, "Drop tcp socket %d for '%s'.\n", slot.socket, inet_ntoa(slot.peer.sin_addr));
            closeClient(&slot, &pending[i]);
        }
    }
}

void acceptClient(int tcp, qrnsignal_client *clients, int verbose)
{
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int s = accept(tcp, reinterpret_cast<sockaddr *>(&peer), &length);
    if (s < 0)
        return;
    for (int i = 0; i < QRNSIGNAL_CLIENTS; ++i) {
        if (clients[i].socket < 0) {
            clients[i].socket = s;
            clients[i].peer = peer;
            clients[i].peer_length = sizeof(peer);
            clients[i].stale_since = 0;
            if (verbose)
                v_printf(V_INFO, "Tcp connection accepted from '%s', fd: %d.\n", inet_ntoa(peer.sin_addr), s);
            return;
        }
    }
    if (verbose)
        v_printf(V_WARNING, "Two many connections, '%s' rejected.\n", inet_ntoa(peer.sin_addr));
    close(s);
}

}  // namespace

int cuerelayd_main(int argc, char **argv)
{
    int verbose = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-d") == 0) {
            // The log is opened before the daemon detaches, so that whoever starts it
            // learns that it cannot run.
            int log = daemon_log_open(QRNSIGNAL_LOG, 0600);
            if (log < 0) {
                v_printf(V_ERROR, "Can't open cuerelayd log file, exit.\n");
                return 255;
            }
            daemonize(0, 0);
            daemon_log_adopt(log);
            setvbuf(stdout, nullptr, _IONBF, 0);
            setvbuf(stderr, nullptr, _IONBF, 0);
            printf("--\n");
            v_printf(V_INFO, "Cuerelayd deamon is started.\n");
        } else if (strcmp(argv[i], "-v") == 0) {
            verbose = 1;
        } else if (strcmp(argv[i], "--help") == 0) {
            usage();
            return 0;
        }
    }
    posix_signal(SIGINT, qrnsignal_on_signal);
    posix_signal(SIGTERM, qrnsignal_on_signal);
    posix_signal(SIGPIPE, qrnsignal_on_signal);
    int tcp = qrnsignal_declare_tcpsock();
    if (tcp < 0) {
        v_printf(V_ERROR, "Can't create tcp socket, exit.\n");
        return 255;
    }
    int udp = qrnsignal_declare_udpsock();
    if (udp < 0) {
        v_printf(V_ERROR, "Can't create udp socket, exit.\n");
        return 255;
    }
    qrnsignal_client clients[QRNSIGNAL_CLIENTS];
    for (auto &c : clients)
        c = qrnsignal_client{-1, {}, 0, 0};
    PendingCommand pending[QRNSIGNAL_CLIENTS];  // per slot: a command whose rest is on its way
    time_t lastScan = time(nullptr);
    while (!g_stop.load()) {
        reportSignals();
        usleep(1);
        if (time(nullptr) - lastScan > 5) {
            scanStale(clients, pending, verbose);
            lastScan = time(nullptr);
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(tcp, &set);
        FD_SET(udp, &set);
        int top = tcp > udp ? tcp : udp;
        for (const auto &c : clients) {
            if (c.socket >= 0) {
                FD_SET(c.socket, &set);
                if (c.socket > top)
                    top = c.socket;
            }
        }
        timeval tv{0, 100000};
        int ready = select(top + 1, &set, nullptr, nullptr, &tv);
        if (ready < 0)
            continue;  // interrupted: start the iteration again
        if (FD_ISSET(tcp, &set))
            acceptClient(tcp, clients, verbose);
        if (FD_ISSET(udp, &set))
            receiveUdp(udp, verbose);
        for (int i = 0; i < QRNSIGNAL_CLIENTS; ++i) {
            if (clients[i].socket >= 0 && FD_ISSET(clients[i].socket, &set))
                receiveTcp(&clients[i], &pending[i], verbose);
        }
    }
    return 0;
}
