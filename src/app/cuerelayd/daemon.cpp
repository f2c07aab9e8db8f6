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
#include <string>

#include "client_stream.h"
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

// What the loop keeps for one client slot besides the slot itself.
struct ClientStreams {
    qrnsignal::CommandStream commands;  // bytes of commands not yet whole
    qrnsignal_outbox answers;           // answers its connection has not taken yet
    bool closed = false;                // the peer closed: no more reading, the answers still go out

    void reset()
    {
        commands.clear();
        answers.clear();
        closed = false;
    }
};

void closeClient(qrnsignal_client *slot, ClientStreams *streams)
{
    qrnsignal_outbox_close(&streams->answers, slot->socket);
    slot->socket = -1;
    slot->stale_since = 0;
    streams->reset();
}

void reportClose(const qrnsignal_client *slot)
{
    v_printf(V_INFO, "Close tcp socket %d for '%s'.\n", slot->socket, inet_ntoa(slot->peer.sin_addr));
}

void handleTcp(qrnsignal_client *slot, ClientStreams *streams, const std::string &text, int verbose)
{
    qrnsignal_command *c = newCommand(verbose);
    if (c == nullptr)
        return;
    memcpy(c->text, text.data(), text.size());  // at most 16,383 bytes: the zero byte stays
    c->total_length = static_cast<int>(text.size());
    c->socket = slot->socket;
    c->tcp_peer = &slot->peer;
    c->outbox = &streams->answers;
    if (verbose)
        v_printf(V_INFO, "Cmd rcv over tcp from '%s': '%s'.\n", inet_ntoa(slot->peer.sin_addr), c->text);
    qrnsignal_handle_command(c);
    free(c);
}

// One readable client: takes what has come without waiting and handles every command that is
// whole. A command or a head whose rest has not come yet stays with the slot; the commands come
// out of the bytes alike however TCP cut them.
void receiveTcp(qrnsignal_client *slot, ClientStreams *streams, int verbose)
{
    char data[QRNSIGNAL_TEXT];
    ssize_t n = recv(slot->socket, data, sizeof(data), MSG_DONTWAIT);
    if (n == 0) {
        // What came of a command is dropped; the answers already made still go out.
        streams->commands.clear();
        if (streams->answers.empty()) {
            reportClose(slot);
            closeClient(slot, streams);
        } else {
            streams->closed = true;
        }
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            streams->commands.clear();  // a failed receive: what came of a command is dropped
    } else {
        streams->commands.append(data, static_cast<size_t>(n));
        std::string text;
        while (streams->commands.next(&text))
            handleTcp(slot, streams, text, verbose);
    }
    slot->stale_since = 0;
}

// A client whose kept answers its connection can take now; closes the slot when the
// connection failed, or when the peer had closed and the last answer went out.
void sendKept(qrnsignal_client *slot, ClientStreams *streams)
{
    if (streams->answers.flush(slot->socket) != 0 || (streams->closed && streams->answers.empty())) {
        reportClose(slot);
        closeClient(slot, streams);
    }
}

void scanStale(qrnsignal_client *clients, ClientStreams *streams, int verbose)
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
            closeClient(&slot, &streams[i]);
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
    // Per slot: a command whose rest is on its way, and answers on their way.
    std::unique_ptr<ClientStreams[]> streams(new ClientStreams[QRNSIGNAL_CLIENTS]);
    time_t lastScan = time(nullptr);
    while (!g_stop.load()) {
        reportSignals();
        usleep(1);
        if (time(nullptr) - lastScan > 5) {
            scanStale(clients, streams.get(), verbose);
            lastScan = time(nullptr);
        }
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(tcp, &readable);
        FD_SET(udp, &readable);
        int top = tcp > udp ? tcp : udp;
        for (int i = 0; i < QRNSIGNAL_CLIENTS; ++i) {
            int s = clients[i].socket;
            if (s < 0)
                continue;
            if (!streams[i].closed)
                FD_SET(s, &readable);
            if (!streams[i].answers.empty())
                FD_SET(s, &writable);
            if (s > top)
                top = s;
        }
        timeval tv{0, 100000};
        int ready = select(top + 1, &readable, &writable, nullptr, &tv);
        if (ready < 0)
            continue;  // interrupted: start the iteration again
        if (FD_ISSET(tcp, &readable))
            acceptClient(tcp, clients, verbose);
        if (FD_ISSET(udp, &readable))
            receiveUdp(udp, verbose);
        for (int i = 0; i < QRNSIGNAL_CLIENTS; ++i) {
            int s = clients[i].socket;
            if (s >= 0 && FD_ISSET(s, &writable))
                sendKept(&clients[i], &streams[i]);
            if (clients[i].socket == s && s >= 0 && FD_ISSET(s, &readable))
                receiveTcp(&clients[i], &streams[i], verbose);
        }
    }
    // The system closes the connections as the process ends: one that holds part of a line
    // ends with a reset, not with the fragment as its last bytes.
    for (int i = 0; i < QRNSIGNAL_CLIENTS; ++i) {
        if (clients[i].socket >= 0)
            qrnsignal_outbox_reset_at_exit(&streams[i].answers, clients[i].socket);
    }
    return 0;
}
