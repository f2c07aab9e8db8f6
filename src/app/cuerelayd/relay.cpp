// Commands: the size field, the grammar, the checksum, forwarding and the response line.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cuerelayd.h"
#include "dcinema-toolkit/log.h"
#include "sgpio.h"

namespace {

// The text lies in inet_ntoa's static buffer and the next call overwrites it, so each log line
// uses it once and nothing keeps the pointer.
const char *peerText(const qrnsignal_command *c)
{
    return inet_ntoa(c->tcp_peer ? c->tcp_peer->sin_addr : c->udp_peer.sin_addr);
}

const char *channel(const qrnsignal_command *c) { return c->tcp_peer ? "tcp" : "udp"; }

// Shared by both sockets. cannot is a format string with one %s, which takes routine. Each failure
// after the socket exists closes it before returning -1, so the caller never has a descriptor to
// clean up.
int declare(int type, const char *routine, const char *cannot)
{
    int s = socket(AF_INET, type, 0);
    if (s < 0) {
        v_printf(V_ERROR, cannot, routine);
        return -1;
    }
    // Lets a restarted daemon bind the port again while connections of the previous process are
    // still in TIME_WAIT.
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        v_printf(V_ERROR, "%s(): Setsockopt error.\n", routine);
        close(s);
        return -1;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(QRNSIGNAL_PORT);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0) {
        v_printf(V_ERROR, "%s(): Can't bind socket.\n", routine);
        close(s);
        return -1;
    }
    if (type == SOCK_STREAM && listen(s, 1) != 0) {
        v_printf(V_ERROR, "%s(): Listen error.\n", routine);
        close(s);
        return -1;
    }
    return s;
}

// The grammar over a text ended by a zero byte: fills name, value, no_reply and the checksum
// fields of out (when given) and points end after the checksum field; false for a malformed
// command. What it reads of text lies before end, so a longer text that begins with the same
// bytes parses alike.
bool parse(const char *text, qrnsignal_command *out, const char **end)
{
    // The digits before this comma are not checked here; the size field is read by
    // qrnsignal_total_length.
    const char *comma = strchr(text, ',');
    if (comma == nullptr || strncmp(comma, ",SIG,", 5) != 0)
        return false;
    const char *name = comma + 5;
    const char *nameEnd = strchr(name, ',');
    if (nameEnd == nullptr)
        return false;
    if (out != nullptr) {
        // A name over 15 characters is cut, not refused. The cut name is the one that goes into
        // the response.
        size_t nameLength = static_cast<size_t>(nameEnd - name);
        if (nameLength > QRNSIGNAL_NAME - 1)
            nameLength = QRNSIGNAL_NAME - 1;
        memcpy(out->name, name, nameLength);
        out->name[nameLength] = '\0';
    }

    const char *value = nameEnd + 1;
    const char *valueEnd;  // the last character of the value (the closing quotation mark)
    size_t length = 0;
    // A quoted value may hold commas, and a quotation mark in it when a backslash stands before
    // it. Reaching the zero byte without a closing mark makes the command malformed.
    if (*value == '"') {
        const char *p = value + 1;
        while (*p != '\0' && !(*p == '"' && p[-1] != '\\'))
            ++p;
        if (*p != '"')
            return false;
        // Drops the backslash before a quotation mark or another backslash: the four characters
        // a\"b are stored as the three a"b. Any other backslash stays. The result is shorter than
        // text and value has the same size as text, so it fits with its zero byte.
        for (const char *q = value + 1; out != nullptr && q < p; ++q) {
            if (*q == '\\' && (q[1] == '"' || q[1] == '\\') && q + 1 < p) {
                ++q;
            }
            out->value[length++] = *q;
        }
        valueEnd = p;
    } else {
        // An unquoted value runs to the next comma and is taken as it is, backslashes included. It
        // may be empty: valueEnd is then the comma before it, and the flag is still found two
        // characters on.
        const char *p = strchr(value, ',');
        if (p == nullptr)
            return false;
        length = static_cast<size_t>(p - value);
        if (out != nullptr)
            memcpy(out->value, value, length);
        valueEnd = p - 1;
    }
    if (out != nullptr)
        out->value[length] = '\0';

    // The reply flag is the second character after the value, the checksum field two after it.
    const char *flag = valueEnd + 2;
    // The order matters: flag may be read only once valueEnd[1] is known not to be the ending zero
    // byte. The same holds for sum[1] below.
    if (valueEnd[1] == '\0' || (*flag != 'Y' && *flag != 'N'))
        return false;
    if (out != nullptr)
        out->no_reply = *flag == 'N';
    const char *sum = flag + 1;
    if (*sum == '\0' || sum[1] == '\0')
        return false;
    sum += 1;
    if (strncmp(sum, "??", 2) == 0) {
        if (out != nullptr)
            out->checksum_given = 0;
        *end = sum + 2;
        return true;
    }
    // Exactly two hexadecimal digits in either case must follow "0x"; the tests stop at the first
    // mismatch, so they do not read past the zero byte.
    if (strncmp(sum, "0x", 2) != 0 || !isxdigit(static_cast<unsigned char>(sum[2])) ||
        !isxdigit(static_cast<unsigned char>(sum[3])))
        return false;
    if (out != nullptr) {
        char digits[5] = {sum[0], sum[1], sum[2], sum[3], '\0'};
        out->checksum_given = 1;
        out->checksum = static_cast<unsigned char>(strtol(digits, nullptr, 16));
    }
    *end = sum + 4;
    return true;
}

}  // namespace

int qrnsignal_declare_tcpsock(void)
{
    return declare(SOCK_STREAM, "qrnsignal_declare_tcpsock", "%s(): Can't create tcp socket.\n");
}

int qrnsignal_declare_udpsock(void)
{
    return declare(SOCK_DGRAM, "qrnsignal_declare_udpsock", "%s(): Can't create udp socket.\n");
}

// Any state but established counts, so also CLOSE_WAIT, after the peer has closed its side.
// scanStale closes the slot only when a later scan still finds it so after more than 4 seconds.
int qrnsignal_socket_stale(int socket)
{
    if (socket < 0)
        return 0;
    tcp_info info;
    socklen_t len = sizeof(info);
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return 0;
    return info.tcpi_state != TCP_ESTABLISHED;
}

// The last six bytes are the checksum field, such as 0x5a, and the two-byte line end, so the sum
// does not cover itself. Writing i + 6 < n instead of i < n - 6 keeps a text under six bytes from
// wrapping the unsigned difference; its sum is 0.
unsigned char qrnsignal_checksum(const char *text)
{
    size_t n = strlen(text);
    unsigned sum = 0;
    for (size_t i = 0; i + 6 < n; ++i)
        sum += static_cast<unsigned char>(text[i]);
    return static_cast<unsigned char>(sum & 0xff);
}

// The size counts from the comma on, so the field's own length is added: "25," at the front gives
// 2 + 25 = 27. strtol stops at the first character that is no digit, so "12ab," gives 4 + 12 = 16.
long qrnsignal_total_length(const char *data, size_t length)
{
    const char *comma = static_cast<const char *>(memchr(data, ',', length));
    if (comma == nullptr)
        return -1;
    size_t before = static_cast<size_t>(comma - data);
    // At most 15 bytes go into the field, which leaves its last byte zero for strtol.
    if (before >= QRNSIGNAL_HEAD)
        return -1;  // longer than the work field
    char field[QRNSIGNAL_HEAD] = {};
    memcpy(field, data, before);
    char *end = nullptr;
    long size = strtol(field, &end, 10);
    if (end == field)
        return -1;
    return static_cast<long>(before) + size;
}

// Builds the body first because the line starts with its length. For name GPI and success the body
// is 8 + 11 + 6 = 25 bytes, so the line begins "25,RSP,GPI,SUCCESS,0," and is 27 bytes long.
int qrnsignal_send_response(qrnsignal_command *c, int result)
{
    // Indexed by result, so the order must match the QRNSIGNAL_ result values.
    static const char *const parts[] = {",SUCCESS,0,", ",INVALID COMMAND,1,", ",FORWARD FAILED,2,",
                                        ",INVALID CHECKSUM,3,"};
    if (c->no_reply || result < 0 || result > 3)
        return -1;
    // The name is still empty when parsing failed before reaching it; the response then carries
    // "0".
    const char *name = c->name[0] ? c->name : "0";
    char body[QRNSIGNAL_TEXT];
    int bodyLength = snprintf(body, sizeof(body), ",RSP,%s%s0x00\r\n", name, parts[result]);
    char line[QRNSIGNAL_TEXT];
    int n = snprintf(line, sizeof(line), "%d%s", bodyLength, body);
    char sum[3];
    snprintf(sum, sizeof(sum), "%02x", qrnsignal_checksum(line));
    // The line ends in 0x00 and the line end, so the two digits start four bytes before its end.
    // They lie in the six bytes the checksum leaves out, and replacing them does not change the
    // sum. Copying two bytes leaves out snprintf's zero byte.
    memcpy(line + n - 4, sum, 2);
    // Never waits: a client that does not read its answers must not hold up the loop. Over TCP
    // what the connection cannot take at once is kept for the client, up to its backlog; a line
    // past the backlog counts as a failed send, and the client never gets part of a line.
    ssize_t sent;
    if (c->tcp_peer && c->outbox)
        sent = qrnsignal_outbox_send(c->outbox, c->socket, line, static_cast<size_t>(n)) == 0 ? n : -1;
    else if (c->tcp_peer)
        sent = send(c->socket, line, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    else
        sent = sendto(c->socket, line, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr *>(&c->udp_peer), c->udp_peer_length);
    // The line without its line end, for the log.
    std::string shown(line, static_cast<size_t>(n - 2));
    // A line the outbox has kept counts as sent here. Without an outbox, a partial send counts as
    // failed.
    if (sent != n) {
        if (c->verbose)
            v_printf(V_ERROR, "Can't send over %s to '%s': '%s' (%d).\n", channel(c), peerText(c), shown.c_str(),
                     c->tcp_peer ? 269 : 258);
        return -1;
    }
    if (c->verbose)
        v_printf(V_INFO, "Response sent over %s to '%s': '%s'.\n", channel(c), peerText(c), shown.c_str());
    return 0;
}

// Runs the same grammar as qrnsignal_handle_command but stores nothing, so both agree on where a
// command's checksum field ends.
long qrnsignal_checksum_end(const char *text)
{
    const char *end = nullptr;
    return parse(text, nullptr, &end) ? static_cast<long>(end - text) : -1;
}

// Each outcome passes through qrnsignal_send_response, which stays silent when the command asked
// for no reply. Its result is ignored: the return value tells whether the signal was forwarded,
// not whether the client got the answer.
int qrnsignal_handle_command(qrnsignal_command *c)
{
    const char *end = nullptr;
    // A failed parse may already have stored the name and the reply flag, so the answer can carry
    // the name, and a command with flag N gets none even when its checksum field is malformed.
    if (!parse(c->text, c, &end)) {
        if (c->verbose)
            v_printf(V_ERROR, "Invalid command '%s' from %s '%s'.\n", c->text, channel(c), peerText(c));
        qrnsignal_send_response(c, QRNSIGNAL_INVALID);
        return -1;
    }
    if (c->checksum_given) {
        unsigned char computed = qrnsignal_checksum(c->text);
        if (computed != c->checksum) {
            if (c->verbose)
                v_printf(V_ERROR, "Invalid checksum (computed: 0x%02x, received: 0x%02x). Command '%s' from %s '%s'.\n",
                         computed, c->checksum, c->text, channel(c), peerText(c));
            qrnsignal_send_response(c, QRNSIGNAL_BAD_CHECKSUM);
            return -1;
        }
    }
    // An empty value is never sent to the GPIO service, but is answered as a failed forward.
    if (c->value[0] == '\0') {
        qrnsignal_send_response(c, QRNSIGNAL_FORWARD_FAILED);
        return -1;
    }
    // Type 2 is the text record. Only the value goes into it, cut to 63 characters; the signal
    // name is not forwarded.
    sgpio_record *record = sgpio_new_record(2);
    int forwarded = -1;
    if (record != nullptr) {
        snprintf(record->u.text, sizeof(record->u.text), "%.63s", c->value);
        forwarded = sgpio_send(record);
        sgpio_free_record(record);
    }
    if (forwarded != 0) {
        if (c->verbose)
            v_printf(V_ERROR, "Can't forward signal '%s' from %s '%s'.\n", c->value, channel(c), peerText(c));
        qrnsignal_send_response(c, QRNSIGNAL_FORWARD_FAILED);
        return -1;
    }
    if (c->verbose)
        v_printf(V_INFO, "Signal '%s' from %s '%s'.\n", c->value, channel(c), peerText(c));
    qrnsignal_send_response(c, QRNSIGNAL_SUCCESS);
    return 0;
}
