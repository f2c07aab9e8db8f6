// captionctl: closed-caption control client.
//
// Connects over TCP to a caption server and shows on standard output what it sends, in one
// of three modes: the text commands of the default_cc mode (port 14200), the fixed-size
// caption records of the rwc_cc mode (port 14210), or the answering side of the auxiliary
// content synchronisation protocol (port 4170). Single-threaded.
#ifndef CAPTIONCTL_H
#define CAPTIONCTL_H

#include <cstddef>
#include <ctime>
#include <string>

// Settings taken from the command line; all zero or none at start.
struct cc_options {
    char *ip;      // IPv4 address of the caption server, dotted; none by default (owned)
    char *serial;  // value of -s / --serial; nothing reads it (owned)
    int mode;      // CC_MODE_DEFAULT, CC_MODE_RWC or CC_MODE_SMPTE
    int verbose;   // number of -v options; non-zero turns on the raw and hex output
    int lang;      // value of -l / --lang; nothing reads it
    int hf;        // set by -hf; nothing reads it
};

enum { CC_MODE_DEFAULT = 0, CC_MODE_RWC = 1, CC_MODE_SMPTE = 2 };

// Ports of the three modes.
enum { CC_PORT_DEFAULT = 14200, CC_PORT_RWC = 14210, CC_PORT_SMPTE = 4170 };

// Receive buffer of the two receive-only modes: up to CC_RECV_MAX bytes a receive, plus room
// for the zero byte the handlers put after them.
enum { CC_RECV_MAX = 2048 };

// One rwc_cc caption record.
enum { CC_RWC_RECORD = 153 };

// Log levels: 0 error, 1 warning, anything else information.
enum { CC_LOG_ERROR = 0, CC_LOG_WARNING = 1, CC_LOG_INFO = 2 };

// Writes "[<ctime>] <label><message>" on standard output and flushes every output stream.
void cc_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A peer's text as a log line shows it: bytes below 0x20 and 0x7F as "\xHH", every other byte
// as it is, so that the text can neither end the line nor drive the terminal.
std::string cc_printable(const char *text, size_t length);
std::string cc_printable(const char *text);

// Hex dump on standard output, 16 bytes a line, each line preceded by prefix (NULL: none);
// flushes every output stream.
void cc_dump_hex(const char *prefix, const void *data, size_t length);

// Opens a TCP connection to address:port. Returns the socket, or -1 (at once and silently
// when no address is given).
int cc_connect(const char *address, int port);

// Shows one receive of the rwc_cc mode; data must have room for one byte after length.
// Returns -1 when given no data, else 0.
int cc_show_rwc(const cc_options *options, char *data, size_t length);

// Handles one receive of the default_cc mode: splits it into commands, verifies them and
// shows the known ones. data must have room for one byte after length. Returns -1 when the
// data is absent or the receive had to be abandoned, else 0.
int cc_parse_default(const cc_options *options, char *data, size_t length);

// Time and waiting of the responder, replaceable by tests. now() gives the current time in
// seconds; wait_readable() waits until fd is readable for at most the given seconds and
// returns what select() returns (idle is 1 for the wait between requests, 0 within one).
struct smpte_clock {
    time_t (*now)(void *context);
    int (*wait_readable)(void *context, int fd, int seconds, int idle);
    void *context;
};

// The real clock and select().
extern const smpte_clock smpte_system_clock;

// Answers the peer's requests on the connected socket until the peer goes away; returns -1.
int smpte_serve(const cc_options *options, int socket);
int smpte_serve_with_clock(const cc_options *options, int socket, const smpte_clock *clock);

// The whole program: options, connection, the mode's loop. Returns the exit status.
int captionctl_main(int argc, char **argv);

#endif
