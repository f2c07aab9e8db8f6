/*
 * cuerelayd: signal commands on TCP and UDP port 13200, verified, forwarded to the GPIO
 * service and answered on the channel they came in on. Single-threaded.
 */
#ifndef CUERELAYD_H
#define CUERELAYD_H

#include <netinet/in.h>
#include <stddef.h>
#include <time.h>

#define QRNSIGNAL_PORT 13200
#define QRNSIGNAL_CLIENTS 64
#define QRNSIGNAL_TEXT 16384   /* command text, zero byte included */
#define QRNSIGNAL_NAME 16      /* signal name, zero byte included */
#define QRNSIGNAL_HEAD 16      /* first receive of a TCP command; the size field's work field */
#define QRNSIGNAL_LOG "/quorin/log/cuerelayd.log"
#define QRNSIGNAL_BACKLOG 65536 /* answer bytes kept for one TCP client whose connection takes no more */

typedef struct qrnsignal_client {
    int socket; /* -1 when the slot is free */
    struct sockaddr_in peer;
    socklen_t peer_length;
    time_t stale_since; /* monotonic seconds first seen not established; 0 when not */
} qrnsignal_client;

/* The answers of one TCP client that its connection has not taken yet. */
typedef struct qrnsignal_outbox qrnsignal_outbox;

typedef struct qrnsignal_command {
    char text[QRNSIGNAL_TEXT];
    int total_length;
    char name[QRNSIGNAL_NAME];
    char value[QRNSIGNAL_TEXT];
    int no_reply;
    int checksum_given;
    unsigned char checksum;
    int socket;
    const struct sockaddr_in *tcp_peer; /* NULL for a command over UDP */
    qrnsignal_outbox *outbox;           /* the TCP client's answers on their way; NULL: sent at once */
    struct sockaddr_in udp_peer;
    socklen_t udp_peer_length;
    int verbose;
} qrnsignal_command;

/* Results of a command, as answered. */
enum { QRNSIGNAL_SUCCESS = 0, QRNSIGNAL_INVALID = 1, QRNSIGNAL_FORWARD_FAILED = 2, QRNSIGNAL_BAD_CHECKSUM = 3 };

int qrnsignal_declare_tcpsock(void);
int qrnsignal_declare_udpsock(void);
/* True when the socket's TCP state is not established; false for -1 or an unreadable state. */
int qrnsignal_socket_stale(int socket);
/* Sum modulo 256 of every byte of text but its last six. */
unsigned char qrnsignal_checksum(const char *text);
/* Parses, verifies, forwards and answers; 0 after a successful forward, else -1. */
int qrnsignal_handle_command(qrnsignal_command *command);
/* Builds and sends the response line; -1 when none is wanted or sending fails, else 0. */
int qrnsignal_send_response(qrnsignal_command *command, int result);

/* The total length of a command from the bytes before its first comma (the size field, read
 * through a 16-byte work field) and the size; -1 when there is no usable size field among
 * the first length bytes. */
long qrnsignal_total_length(const char *data, size_t length);

/* The offset just after the checksum field of the command at the start of text (ended by a
 * zero byte); -1 when text does not hold a well-formed command up to there. */
long qrnsignal_checksum_end(const char *text);

/* Sends the line whole without waiting: what the connection cannot take at once is kept and
 * sent by qrnsignal_outbox_flush, and nothing is sent while lines are kept. 0 when the line is
 * sent or kept; -1, nothing of it sent or kept, when it would make the kept bytes exceed
 * QRNSIGNAL_BACKLOG or the connection failed. */
int qrnsignal_outbox_send(qrnsignal_outbox *outbox, int socket, const char *line, size_t length);

/* The daemon: options, sockets, loop. Returns the exit status. */
int cuerelayd_main(int argc, char **argv);

#endif
