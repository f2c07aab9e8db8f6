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
        recv(udp, &drop, 1, 0);
        return;
    }
    c->socket = udp;
    c->udp_peer_length = sizeof(c->udp_peer);
    // At most one byte less than the text, which must end with a zero byte.
    ssize_t n = recvfrom(udp, c->text, QRNSIGNAL_TEXT - 1, 0, reinterpret_cast<sockaddr *>(&c->udp_peer),
                         &c->udp_peer_length);
    if (n > 0) {
        long total = qrnsignal_total_length(c->text, static_cast<size_t>(n));
        long before = static_cast<long>(static_cast<const char *>(memchr(c->text, ',', static_cast<size_t>(n))) - c->text);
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

// One readable client; returns false when its slot was cleared.
bool receiveTcp(qrnsignal_client *slot, int verbose)
{
    qrnsignal_command *c = newCommand(verbose);
    if (c == nullptr)
        return true;
    c->socket = slot->socket;
    c->tcp_peer = &slot->peer;
    bool kept = true;
    ssize_t n = recv(slot->socket, c->text, QRNSIGNAL_HEAD, 0);
    if (n == 0) {
        v_printf(V_INFO, "Close tcp socket %d for '%s'.\n", slot->socket, inet_ntoa(slot->peer.sin_addr));
        close(slot->socket);
        slot->socket = -1;
        kept = false;
    } else if (n == QRNSIGNAL_HEAD) {
        long total = qrnsignal_total_length(c->text, QRNSIGNAL_HEAD);
        if (total > 0 && total <= QRNSIGNAL_HEAD) {
            // Complete in the first receive: its first total bytes, the rest dropped.
            memset(c->text + total, 0, static_cast<size_t>(QRNSIGNAL_HEAD - total));
            c->total_length = static_cast<int>(total);
            if (verbose)
                v_printf(V_INFO, "Cmd rcv over tcp from '%s': '%s'.\n", inet_ntoa(slot->peer.sin_addr), c->text);
            qrnsignal_handle_command(c);
        } else if (total > QRNSIGNAL_HEAD && total <= QRNSIGNAL_TEXT - 1) {
            ssize_t more = recv(slot->socket, c->text + QRNSIGNAL_HEAD, static_cast<size_t>(total - QRNSIGNAL_HEAD), 0);
            if (more > 0) {
                c->total_length = static_cast<int>(total);
                if (verbose)
                    v_printf(V_INFO, "Cmd rcv over tcp from '%s': '%s'.\n", inet_ntoa(slot->peer.sin_addr), c->text);
                qrnsignal_handle_command(c);
            }
        }
    }
    if (kept)
        slot->stale_since = 0;
    free(c);
    return kept;
}

void scanStale(qrnsignal_client *clients, int verbose)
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
            close(slot.socket);
            slot.socket = -1;
            slot.stale_since = 0;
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
            daemonize(0, 0);
            int log = open(QRNSIGNAL_LOG, O_WRONLY | O_APPEND | O_CREAT, 0600);
            if (log < 0) {
                v_printf(V_ERROR, "Can't open cuerelayd log file, exit.\n");
                return 255;
            }
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            close(log);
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
    time_t lastScan = time(nullptr);
    while (!g_stop.load()) {
        reportSignals();
        usleep(1);
        if (time(nullptr) - lastScan > 5) {
            scanStale(clients, verbose);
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
        for (auto &c : clients) {
            if (c.socket >= 0 && FD_ISSET(c.socket, &set))
                receiveTcp(&c, verbose);
        }
    }
    return 0;
}
