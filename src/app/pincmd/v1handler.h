/* Device-control library: 9-pin frames and VDCP over TCP, UDP and serial lines, the
 * protocol server's tagged exchanges and management channel, and timecodes.
 * Results are 0 (or a count) on success and -1 (or minus an error code) on failure;
 * the failure's code is kept in the handle or in the record given. */
#ifndef QUORIN_PINCMD_V1HANDLER_H
#define QUORIN_PINCMD_V1HANDLER_H

#include <netinet/in.h>
#include <stdint.h>
#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes; v1handler_error_text gives their fixed texts. */
enum {
    V1_ERR_NONE = 0,
    V1_ERR_CHECKSUM = 1,
    V1_ERR_COMM = 2,
    V1_ERR_PROTOCOL = 3,
    V1_ERR_TIMEOUT_SEND = 4,
    V1_ERR_TIMEOUT_RCV = 5,
    V1_ERR_SYSTEM = 6,
    V1_ERR_NOT_CONNECTED = 7,
    V1_ERR_INVALID = 8,
    V1_ERR_PERMISSION = 9,
    V1_ERR_NOT_IMPLEMENTED = 10,
    V1_ERR_NOT_FOUND = 11,
    V1_ERR_UNKNOWN = 12,
    V1_ERR_COUNT = 13
};
const char *v1handler_error_text(int code);

/* Transport kinds. */
enum { CNXN_NONE = 0, CNXN_UDP = 1, CNXN_SERIAL = 2, CNXN_TCP = 3 };

typedef struct SERIAL_PORT_T {
    int fd;                 /* -1 when closed */
    struct termios saved;   /* line settings read at open, restored at close */
    int rd_timeout;         /* ms */
    int wr_timeout;         /* ms */
} SERIAL_PORT_T;

typedef struct CNXN_T {
    int kind;
    int sock;
    struct sockaddr_in peer;
    int peer_len;
    SERIAL_PORT_T *port;
} CNXN_T;

#define S9P_FRAME_MAX 256

typedef struct S9P_FRAME_T {
    int error;
    uint8_t data[S9P_FRAME_MAX];
    uint16_t length;
} S9P_FRAME_T;

#define CNXN_HEADER_SIZE 12
#define CNXN_PAYLOAD_MAX 256

typedef struct CNXN_CMD_T {
    char tag[4];
    uint32_t len;
    uint32_t param;
    uint8_t payload[CNXN_PAYLOAD_MAX];
    uint8_t count;          /* header and payload bytes to send */
    const void *extra;      /* block sent after the record */
    int extra_len;
    int error;
} CNXN_CMD_T;

typedef struct V1HANDLER_T {
    int error;
    CNXN_T cnxn;
    unsigned int timeout;   /* ms */
    int extended_gop;
    S9P_FRAME_T last_sent;
    S9P_FRAME_T last_reply;
    unsigned int send_ms;
    unsigned int rcv_ms;
} V1HANDLER_T;

/* The tagged TCP record's header as it travels (fields big-endian). */
typedef struct __attribute__((packed)) CNXN_WIRE_HEADER_T {
    char tag[4];
    uint32_t len;
    uint32_t param;
} CNXN_WIRE_HEADER_T;

/* The 10-byte header of the UDP datagrams (fields big-endian). */
typedef struct __attribute__((packed)) UDP_HEADER_T {
    uint16_t type;
    uint16_t length;
    uint16_t sub;           /* management: sub-command, or the reply's status */
    uint8_t zero[4];
} UDP_HEADER_T;

#define UDP_TYPE_S9P 0x0001
#define UDP_TYPE_MGMT 0x0003
#define UDP_TYPE_VDCP 0x0005

#define MGMT_PAYLOAD_MAX 1514
#define MGMT_RCV_MAX 1500

typedef struct __attribute__((packed)) MGMT_PACKET_T {
    uint16_t type;
    uint16_t length;
    uint16_t sub;
    uint8_t zero[4];
    uint8_t payload[MGMT_PAYLOAD_MAX];
} MGMT_PACKET_T;

/* Handle and transport. */
V1HANDLER_T *v1handler_create(void);
void v1handler_destroy(V1HANDLER_T *h);
void v1handler_close(V1HANDLER_T *h);
int v1handler_open_tcp(V1HANDLER_T *h, const char *address, const char *port);
int v1handler_open_udp(V1HANDLER_T *h, const char *address, const char *port);
int v1handler_open_serial(V1HANDLER_T *h, const char *device);
void v1handler_set_timeout(V1HANDLER_T *h, unsigned int ms);
unsigned int v1handler_get_timeout(V1HANDLER_T *h);
int v1handler_get_error(V1HANDLER_T *h);
int v1handler_init(void);
void v1handler_exit(void);

/* 9-pin frame transfer. */
int cnxn_send_s9p(CNXN_T *c, S9P_FRAME_T *f, int timeout);
int cnxn_rcv_s9p(CNXN_T *c, S9P_FRAME_T *f, int timeout);
int v1handler_send_frame(V1HANDLER_T *h, S9P_FRAME_T *f);
int v1handler_rcv_frame(V1HANDLER_T *h, S9P_FRAME_T *f);

/* Tagged TCP command records. */
int cnxn_send_cmd(CNXN_T *c, CNXN_CMD_T *r, int timeout);
int cnxn_rcv_cmd(CNXN_T *c, CNXN_CMD_T *r, int timeout);
int cnxn_send_data(CNXN_T *c, const void *data, int length, int timeout);
int cnxn_rcv_data(CNXN_T *c, void *buffer, int size, int timeout);
void cnxn_flush(CNXN_T *c);
void cnxn_s9p_command(CNXN_CMD_T *r, const S9P_FRAME_T *f);
void cnxn_alive_command(CNXN_CMD_T *r);
void cnxn_version_command(CNXN_CMD_T *r);
void cnxn_putgop_command(CNXN_CMD_T *r, uint32_t number, uint32_t size);
void cnxn_getgop_command(CNXN_CMD_T *r);
void cnxn_oldgetgop_command(CNXN_CMD_T *r);
void cnxn_diskinfo_command(CNXN_CMD_T *r, uint32_t capacity);
void cnxn_item_command(CNXN_CMD_T *r, uint32_t number);
void cnxn_getdata_command(CNXN_CMD_T *r);

/* Waits, stopwatch, diagnostics. */
typedef struct TICK_T {
    long usec;
    long sec;
} TICK_T;
int selectin(int fd, int ms);
int selectout(int fd, int ms);
void tick_start(TICK_T *t);
unsigned long tick_elapsed_ms(const TICK_T *t);
void tick_print(const TICK_T *t);
unsigned long tick_ms_part(const TICK_T *t);
void tick_now(long *sec, long *nsec);
void trace(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void trace_set_level(int threshold);
int trace_get_level(void);
void fxassert_report(const char *expression, const char *file, int line);
void print_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void print_fatal(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));
#define FXASSERT(e) ((e) ? (void)0 : fxassert_report(#e, __FILE__, __LINE__))
void ms_sleep(int ms);

/* 9-pin frames and device commands. */
int s9p_misc(S9P_FRAME_T *f, const uint8_t *bytes, int count);
void s9p_ext_frame(S9P_FRAME_T *f, const uint8_t *bytes, int count);
uint8_t s9p_sum(const uint8_t *bytes, int count);
uint16_t s9p_bcd4(int v);
uint8_t s9p_speed(int percent);
int v1handler_send_s9p(V1HANDLER_T *h, S9P_FRAME_T *request, S9P_FRAME_T *reply);
int v1handler_raw_cmd(V1HANDLER_T *h, const uint8_t *bytes, int count);
int v1handler_raw_ext_cmd(V1HANDLER_T *h, const uint8_t *bytes, int count);
int v1handler_cmd(V1HANDLER_T *h, int selector);
/* Selector 30 needs a reply of four data bytes or more (error 3 otherwise). */
int v1handler_sense(V1HANDLER_T *h, int selector, void *buffer);

/* Table C: commands answered by an acknowledge. */
int v1handler_set_2aac(V1HANDLER_T *h, int a, uint32_t b, uint32_t c);
int v1handler_set_4496(V1HANDLER_T *h, int a, int b);
int v1handler_set_4497(V1HANDLER_T *h, int a, int b);
int v1handler_cmd_40c2(V1HANDLER_T *h);
int v1handler_cmd_40c3(V1HANDLER_T *h);
int v1handler_cmd_40c4(V1HANDLER_T *h);
int v1handler_cmd_40c5(V1HANDLER_T *h);
int v1handler_set_41c1(V1HANDLER_T *h, uint8_t v);
int v1handler_set_41c0(V1HANDLER_T *h, uint8_t v, const uint8_t *bytes, int k);
int v1handler_set_3110(V1HANDLER_T *h, uint8_t v);
int v1handler_preset_current_field(V1HANDLER_T *h, uint32_t v);
int v1handler_set_44b4(V1HANDLER_T *h, uint32_t v);
int v1handler_set_44b5(V1HANDLER_T *h, uint32_t v);
int v1handler_auto_mode(V1HANDLER_T *h, int on);
int v1handler_loop_mode(V1HANDLER_T *h, int on);
int v1handler_cc_mode(V1HANDLER_T *h, int on);
int v1handler_var_speed(V1HANDLER_T *h, int percent);
int v1handler_shuttle(V1HANDLER_T *h, int percent);
int v1handler_jog(V1HANDLER_T *h, int percent);
int v1handler_step(V1HANDLER_T *h, int value);
int v1handler_select_id(V1HANDLER_T *h, const char *id);
int v1handler_cue(V1HANDLER_T *h, const char *tc);
int v1handler_preset_4014(V1HANDLER_T *h, const char *tc, const char *id);
int v1handler_set_a820(V1HANDLER_T *h, const uint8_t *bytes8);
int v1handler_preset_4015(V1HANDLER_T *h, const char *tc);
int v1handler_set_a811(V1HANDLER_T *h, const char *tc1, const char *tc2);
int v1handler_preset_a004(V1HANDLER_T *h, const char *tc, const char *id);
int v1handler_preset_a005(V1HANDLER_T *h, const char *tc);
int v1handler_preset_a002(V1HANDLER_T *h, const char *tc, const char *id);

/* Table D: queries that decode their reply. */
/* The reply must carry the four timecode bytes (error 3 otherwise). */
int v1handler_sense_tc(V1HANDLER_T *h, int selector, char *tc);
int v1handler_sense_61c102(V1HANDLER_T *h, int *first, int *second);
int v1handler_sense_capture(V1HANDLER_T *h, uint8_t *bytes10);
int v1handler_sense_61b3(V1HANDLER_T *h, uint8_t sub, void *buffer);
int v1handler_sense_61bb(V1HANDLER_T *h, uint8_t sub, void *buffer);
int v1handler_sense_61b4(V1HANDLER_T *h, uint8_t sub, void *buffer);
int v1handler_sense_61bc(V1HANDLER_T *h, uint8_t sub, void *buffer);
int v1handler_sense_629a(V1HANDLER_T *h, int v, uint32_t *a, uint32_t *b, int *c, int *d);
int v1handler_sense_61c0(V1HANDLER_T *h, uint8_t v, void *buffer);
int v1handler_sense_status(V1HANDLER_T *h, int start, int count, void *buffer);
int v1handler_sense_a014(V1HANDLER_T *h, uint8_t *bytes8);
int v1handler_sense_a015(V1HANDLER_T *h, uint8_t *bytes8);
int v1handler_sense_a818(V1HANDLER_T *h, const char *id, uint8_t *out);
int v1handler_sense_69c103(V1HANDLER_T *h, const char *id, char *tc);
int v1handler_sense_ext_bd(V1HANDLER_T *h, const uint8_t *id8, uint8_t *bytes16);
int v1handler_sense_ext_be(V1HANDLER_T *h, const uint8_t *id8, char *buffer, int capacity);

/* The rows of tables A-D as data, reachable by operation name (tables A and B also by
 * selector); the frame of a row with no arguments, for tests and tools. */
enum {
    S9P_REPLY_ACK = 0,  /* r0 = 10 */
    S9P_REPLY_7N = 1,   /* r0 = 7x (r1 as given unless -1) */
    S9P_REPLY_8N = 2,   /* r0 = 8x (r1 as given unless -1) */
    S9P_REPLY_EXACT = 3 /* r0 and r1 as given (r1 -1: any) */
};
typedef struct S9P_ROW_T {
    const char *name;
    uint8_t request[6];  /* CMD1, CMD2 and the row's fixed data */
    uint8_t request_len;
    int reply_rule;
    int reply_r0;
    int reply_r1;
} S9P_ROW_T;
const S9P_ROW_T *s9p_row(const char *name);

/* Server exchanges (TCP) and management channel (UDP). */
int v1handler_cnxn_version(V1HANDLER_T *h, uint32_t *first, uint32_t *second);
int v1handler_cnxn_put_gop(V1HANDLER_T *h, uint32_t number, const void *data, uint32_t size);
int v1handler_cnxn_get_gop(V1HANDLER_T *h, void *buffer, uint32_t *size, uint32_t capacity);
int v1handler_cnxn_get_diskinfo(V1HANDLER_T *h, void *buffer, uint32_t capacity);
int v1handler_cnxn_get_item(V1HANDLER_T *h, uint32_t number, void *buffer, uint32_t *size,
                            uint32_t capacity);
int mgmt_send_cmd(CNXN_T *c, MGMT_PACKET_T *p, int timeout);
int mgmt_rcv(CNXN_T *c, MGMT_PACKET_T *p, int timeout);
int mgmt_get_diskinfo(V1HANDLER_T *h, void *buffer, int capacity);
int mgmt_get_info(V1HANDLER_T *h, void *buffer);
int mgmt_put(V1HANDLER_T *h, const void *data, int length);
int mgmt_query(V1HANDLER_T *h, int sub, void *buffer, int capacity);
int v1handler_get_diskinfo(V1HANDLER_T *h, void *buffer, int capacity);

/* VDCP. Callers' buffers hold 256 bytes. The command rows as data, by operation name
 * (request[0] holds the command type; the unit fills its low nibble). */
const S9P_ROW_T *vdcp_row(const char *name);
void vdcp_frame(S9P_FRAME_T *f, const uint8_t *bytes, int count);
int cnxn_send_vdcp(CNXN_T *c, S9P_FRAME_T *f, int timeout);
int cnxn_rcv_vdcp(CNXN_T *c, S9P_FRAME_T *f, int timeout);
int vdcp_send_frame(V1HANDLER_T *h, S9P_FRAME_T *f);
int vdcp_rcv_frame(V1HANDLER_T *h, S9P_FRAME_T *f);
int vdcp_raw_cmd(V1HANDLER_T *h, const uint8_t *bytes, int count);
int vdcp_cmd(V1HANDLER_T *h, int selector, int unit);
int vdcp_sense(V1HANDLER_T *h, int kind, int unit, void *buffer);
int vdcp_jog(V1HANDLER_T *h, int unit, int v);
int vdcp_var_play(V1HANDLER_T *h, int unit, int percent);
int vdcp_port_select(V1HANDLER_T *h, int unit, int port);
int vdcp_cue(V1HANDLER_T *h, int unit, const char *id);
int vdcp_cue_with_data(V1HANDLER_T *h, int unit, const char *id, const char *tc_in,
                       const char *tc_out);
int vdcp_record_init(V1HANDLER_T *h, int unit, const char *id);
int vdcp_record_init_with_data(V1HANDLER_T *h, int unit, const char *id, const char *tc_in,
                               const char *tc_out);
int vdcp_delete_id(V1HANDLER_T *h, int unit, const char *id);
int vdcp_port_status(V1HANDLER_T *h, int port, int v, int unit);
int vdcp_id_duration(V1HANDLER_T *h, int unit, const char *id, char *tc);
int vdcp_sense_list(V1HANDLER_T *h, int unit, void *buffer);
int vdcp_sense_next(V1HANDLER_T *h, int unit, void *buffer);

/* Timecodes. Texts are caller buffers of at least 12 bytes. */
typedef struct TC_T {
    int hours;
    int minutes;
    int seconds;
    int frames;
} TC_T;
int tc_parse_lenient(char *out, const char *text);
int tc_normalize(char *out, const char *text);
int tc_normalize_keep(char *out, const char *text);
int tc_is_valid(const char *text);
int tc_is_full(const char *text);
int tc_to_bcd(uint8_t *bytes, const char *text);
int tc_from_bcd(char *out, const uint8_t *bytes);
int tc_zero(char *out);
void tc_split(TC_T *tc, const char *text);
void tc_format(char *out, const TC_T *tc);
void tc_step_up(TC_T *tc, int wrap, int rate, int hours_limit);
void tc_step_down(TC_T *tc, int wrap, int rate, int hours_after_wrap);
void tc_step_up_df(TC_T *tc, int rate, int drop);
void tc_zero_text(char *out, int rate, int drop);
int tc_conform(char *out, const char *text, int hours_limit, int upward, int rate, int drop);
int tc_next_frame(char *text, int rate, int drop, int wrap, int hours_limit);
int tc_prev_frame(char *text, int rate, int drop, int wrap, int hours_after_wrap);
int tc_duration(char *out, const char *first, const char *last, int rate, int wrap,
                int hours_limit);
int tc_end(char *out, const char *start, const char *length, int rate, int drop, int wrap,
           int hours_limit);
int tc_multiply(char *out, const char *text, int factor, int rate, int drop, int wrap,
                int hours_limit);
long tc_to_frames(const char *text, int rate, int drop);
int tc_from_frames(long count, int rate, int drop, char *out);
int tc_add(char *out, const char *a, const char *b, int rate, int drop);
int tc_subtract(char *out, const char *a, const char *b, int rate, int drop);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(CNXN_WIRE_HEADER_T) == 12, "tagged record header is 12 bytes");
static_assert(sizeof(UDP_HEADER_T) == 10, "datagram header is 10 bytes");
static_assert(sizeof(MGMT_PACKET_T) == 10 + 1514, "management packet");
#endif

#endif
