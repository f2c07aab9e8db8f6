// pincmd: sends one 9-pin frame, typed as hexadecimal bytes, to the 9-pin protocol server
// and prints the frame sent, the reply and the time the exchange took.
#include "v1handler.h"

#include <ctype.h>
#include <stdio.h>

namespace {

const int kMaxBytes = 25;

int hex_value(char c)
{
    c = (char)tolower((unsigned char)c);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads the code into bytes: pairs of hex digits, a lone digit is a byte of its own value,
// everything else is skipped; bytes after the 25th are ignored.
int read_code(const char *code, uint8_t *bytes)
{
    int n = 0;
    for (const char *p = code; *p;) {
        int hi = hex_value(*p);
        if (hi < 0) {
            ++p;
            continue;
        }
        int lo = hex_value(p[1]);
        int v = lo < 0 ? hi : (hi << 4) | lo;
        p += lo < 0 ? 1 : 2;
        if (n < kMaxBytes)
            bytes[n++] = (uint8_t)v;
    }
    return n;
}

const char *nak_text(uint8_t code)
{
    switch (code) {
    case 0x01: return "undefined]";
    case 0x02: return "drive not ready]";
    case 0x04: return "bad checksum]";
    case 0x10: return "Parity error]";
    case 0x20: return "Overrun error]";
    case 0x40: return "Framing error]";
    case 0x80: return "TimeOut]";
    default: return "unknown]";
    }
}

void print_frame(const S9P_FRAME_T &f)
{
    for (int i = 0; i < f.length; ++i)
        printf(i == 0 ? "0x%02x" : ".0x%02x", f.data[i]);
    if (f.length == 3 && f.data[0] == 0x10 && f.data[1] == 0x01)
        printf(" [ACK]");
    if (f.length == 4 && f.data[0] == 0x11 && f.data[1] == 0x12)
        printf(" [NAK: %s", nak_text(f.data[2]));
}

void run_code(V1HANDLER_T *h, const char *code)
{
    uint8_t bytes[kMaxBytes];
    int n = read_code(code, bytes);
    if (n == 0)
        return;
    TICK_T t;
    tick_start(&t);
    if (v1handler_raw_cmd(h, bytes, n) != 0) {
        printf("-> Error in %lu ms.\n", tick_elapsed_ms(&t));
        return;
    }
    unsigned long ms = tick_elapsed_ms(&t);
    printf("-> ");
    print_frame(h->last_sent);
    printf("\n<- ");
    print_frame(h->last_reply);
    printf(" done in %lu ms.\n", ms);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        printf("\nUsage : ./pincmd.out <s9pcode>\n");
        return 0;
    }
    if (v1handler_init() != 0)
        return -1;
    V1HANDLER_T *h = v1handler_create();
    if (!h) {
        fprintf(stderr, "pincmd: no memory for the device handle\n");
        return -1;
    }
    const char *address = argc == 2 ? "127.0.0.1" : argv[1];
    const char *code = argc == 2 ? argv[1] : argv[2];
    if (v1handler_open_tcp(h, address, "5000") != 0) {
        printf("Error: Failed to connect to %s\n", address);
        fflush(stdout);
        v1handler_destroy(h);
        return -1;
    }
    v1handler_set_timeout(h, 100);
    run_code(h, code);
    v1handler_destroy(h);
    v1handler_exit();
    return 0;
}
