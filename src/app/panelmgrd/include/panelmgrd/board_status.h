/* The board daemon's status record and command queue.
 *
 * panelmgrd alone creates both System V objects and writes the record; glowd, restwatch
 * and board look them up by the same key and only read the record and send commands.
 * Nothing locks the record: each field is written whole by the daemon, readers take what
 * they find. All multi-byte fields are in the host's (little-endian) byte order.
 *
 * Header only: the layouts, the codes and vocabularies of the commands, and the small
 * client calls (key, lookup, attach, send) that every user of the queue repeats. */
#ifndef PANELMGRD_BOARD_STATUS_H
#define PANELMGRD_BOARD_STATUS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/types.h>

/* The key of segment and queue: ftok of the daemon's installed program file. */
#define BOARD_STATUS_KEY_PATH "/quorin/bin/panelmgrd.out"
#define BOARD_STATUS_KEY_ID 0xAA

/* Blocks of the record, blocks the daemon uses, and the fixed sizes of a block. */
#define BOARD_HDMI_BLOCKS 4
#define BOARD_HDMI_IN_USE 2
#define BOARD_EDID_MAX 32640
#define BOARD_HDMI_STATUS_SIZE 36312
#define BOARD_STATUS_SHM_SIZE 145292

/* One HDMI output's status, filled by the board library. */
struct board_hdmi_status {
    int32_t audio_state;  /* 1 or less: audio muted */
    uint8_t video_mute;   /* nonzero: video muted */
    uint8_t reserved0[3];
    int32_t link_state;   /* 0-7, see board_hdmi_link_state_name */
    uint8_t edid_valid;   /* nonzero once a sink's EDID has been read */
    uint8_t library_status[3655];  /* the board library's own, read by nobody */
    uint32_t edid_length;          /* valid bytes of edid (not bounded by the library) */
    uint8_t edid[BOARD_EDID_MAX];  /* room for 255 blocks of 128 bytes */
};

/* HDBaseT link firmware: version word and a date of three parts. */
struct board_hdbt_fw {
    uint32_t version;
    uint16_t date16;
    uint8_t date8a;
    uint8_t date8b;
};

/* The record at offset 0 of the segment. */
struct board_status_shm {
    uint8_t ioboard_present;   /* 1 present, 0 absent */
    char ioboard_revision;
    uint8_t ioboard_fw[3];     /* printed "%d.%d.%d" in this order */
    uint8_t reserved0[3];
    int32_t ioboard_temperature;  /* degrees Celsius, refreshed every pass */
    board_hdbt_fw hdbt_fw[2];     /* links A and B */
    int32_t motherboard_type;     /* 0, 1, 2: QVS1, QVS2, QVS3 */
    char motherboard_revision;
    uint8_t reserved1[3];
    int32_t standby_signal;  /* 1 up, 0 standby requested, negative unknown; every pass */
    int32_t hdmi_count;      /* HDMI blocks in use: 2 */
    board_hdmi_status hdmi[BOARD_HDMI_BLOCKS];  /* "a" and "b"; blocks 2 and 3 stay zero */
};

static_assert(sizeof(board_hdmi_status) == BOARD_HDMI_STATUS_SIZE, "HDMI block size");
static_assert(offsetof(board_hdmi_status, audio_state) == 0, "audio_state");
static_assert(offsetof(board_hdmi_status, video_mute) == 4, "video_mute");
static_assert(offsetof(board_hdmi_status, link_state) == 8, "link_state");
static_assert(offsetof(board_hdmi_status, edid_valid) == 12, "edid_valid");
static_assert(offsetof(board_hdmi_status, library_status) == 13, "library status");
static_assert(offsetof(board_hdmi_status, edid_length) == 3668, "edid_length");
static_assert(offsetof(board_hdmi_status, edid) == 3672, "edid");

static_assert(sizeof(board_hdbt_fw) == 8, "HDBaseT firmware record");
static_assert(offsetof(board_hdbt_fw, date16) == 4 && offsetof(board_hdbt_fw, date8a) == 6 &&
                  offsetof(board_hdbt_fw, date8b) == 7,
              "HDBaseT firmware date");

static_assert(sizeof(board_status_shm) == BOARD_STATUS_SHM_SIZE, "status record size");
static_assert(offsetof(board_status_shm, ioboard_present) == 0, "ioboard_present");
static_assert(offsetof(board_status_shm, ioboard_revision) == 1, "ioboard_revision");
static_assert(offsetof(board_status_shm, ioboard_fw) == 2, "ioboard_fw");
static_assert(offsetof(board_status_shm, reserved0) == 5, "unused after ioboard_fw");
static_assert(offsetof(board_status_shm, ioboard_temperature) == 8, "ioboard_temperature");
static_assert(offsetof(board_status_shm, hdbt_fw) == 12, "hdbt_fw[0]");
static_assert(offsetof(board_status_shm, hdbt_fw) + sizeof(board_hdbt_fw) == 20, "hdbt_fw[1]");
static_assert(offsetof(board_status_shm, motherboard_type) == 28, "motherboard_type");
static_assert(offsetof(board_status_shm, motherboard_revision) == 32, "motherboard_revision");
static_assert(offsetof(board_status_shm, reserved1) == 33, "unused after motherboard_revision");
static_assert(offsetof(board_status_shm, standby_signal) == 36, "standby_signal");
static_assert(offsetof(board_status_shm, hdmi_count) == 40, "hdmi_count");
static_assert(offsetof(board_status_shm, hdmi) == 44, "hdmi[0]");

/* Command codes; any other code is ignored by the daemon. */
enum board_command_code {
    BOARD_CMD_TERMINATE = 0,            /* stop after the current pass */
    BOARD_CMD_SET_BIST = 1,             /* byte 4: 1 on, 0 off */
    BOARD_CMD_SET_3D_MODE = 2,          /* argument 1 output, argument 2 mode */
    BOARD_CMD_UPDATE = 3,
    BOARD_CMD_SET_CPU_LED = 4,          /* argument 1 LED 0/1, argument 2 colour */
    BOARD_CMD_SET_RAID_LED = 5,         /* argument 1 slot 0-3, 2 kind, 3 state */
    BOARD_CMD_SET_MACADDR = 6,          /* byte 4 interface, bytes 5-10 address */
    BOARD_CMD_UPDATE_HDMI_STATUS = 7    /* byte 4 device index */
};

/* CPU LED colours: the low two bits the steady colour, the next two the blinking one. */
enum board_cpu_led_colour {
    BOARD_LED_OFF = 0,
    BOARD_LED_GREEN = 1,
    BOARD_LED_RED = 2,
    BOARD_LED_ORANGE = 3,
    BOARD_LED_BLINK_GREEN = 4,
    BOARD_LED_BLINK_RED = 8,
    BOARD_LED_BLINK_ORANGE = 12
};

enum board_raid_led_kind { BOARD_RAID_LED_ACTIVITY = 0, BOARD_RAID_LED_WARNING = 1 };
enum board_raid_led_state { BOARD_RAID_LED_STATE_OFF = 0, BOARD_RAID_LED_STATE_BLINK = 127,
                            BOARD_RAID_LED_STATE_ON = 255 };

#define BOARD_CPU_LEDS 2
#define BOARD_RAID_SLOTS 4
#define BOARD_3D_OUTPUT 1 /* the only output number the system sends */

/* One queue message: type 1 and a text of exactly 16 bytes. */
#define BOARD_COMMAND_TYPE 1
#define BOARD_COMMAND_TEXT_SIZE 16

struct board_command_msg {
    long mtype;  /* the kernel's message type word: BOARD_COMMAND_TYPE */
    union {
        uint8_t bytes[BOARD_COMMAND_TEXT_SIZE];
        int32_t words[4];  /* code, arguments 1-3 */
    } text;
};

static_assert(sizeof(((board_command_msg *)nullptr)->text) == BOARD_COMMAND_TEXT_SIZE, "command text");

/* Byte positions of the two commands that read bytes instead of words. */
#define BOARD_CMD_BYTE_VALUE 4 /* BIST value, HDMI index, interface index */
#define BOARD_CMD_BYTE_MAC 5   /* six address bytes */

/* A command of code and three word arguments. */
inline board_command_msg board_command_make(int32_t code, int32_t arg1 = 0, int32_t arg2 = 0, int32_t arg3 = 0)
{
    board_command_msg msg {};
    msg.mtype = BOARD_COMMAND_TYPE;
    msg.text.words[0] = code;
    msg.text.words[1] = arg1;
    msg.text.words[2] = arg2;
    msg.text.words[3] = arg3;
    return msg;
}

/* Link state names; any value outside 0-7 gives NULL. */
inline const char *board_hdmi_link_state_text(int32_t state)
{
    static const char *const NAMES[] = {"Unplugged", "Plugged", "Powered", "Broken", "Normal",
                                        "Securing", "Secured", "Secured Extended", "Unknown"};
    return state >= 0 && state <= 7 ? NAMES[state] : nullptr;
}

/* The key of both objects, or -1 (errno set) when the daemon's program file is missing. */
inline key_t board_status_key(void)
{
    return ftok(BOARD_STATUS_KEY_PATH, BOARD_STATUS_KEY_ID);
}

/* Client lookups (never create): the queue's id, or -1 with errno. */
inline int board_queue_lookup(void)
{
    key_t key = board_status_key();
    return key == (key_t)-1 ? -1 : msgget(key, 0);
}

/* The segment's id, or -1 with errno. */
inline int board_segment_lookup(void)
{
    key_t key = board_status_key();
    return key == (key_t)-1 ? -1 : shmget(key, BOARD_STATUS_SHM_SIZE, 0);
}

/* Attaches the segment read-write (clients only read it); NULL with errno on failure.
 * The caller detaches it with shmdt. */
inline board_status_shm *board_segment_attach(int shmid)
{
    void *at = shmat(shmid, nullptr, 0);
    return at == (void *)-1 ? nullptr : static_cast<board_status_shm *>(at);
}

/* Sends one command: the 16-byte text, flags 0, so the caller blocks while the queue is
 * full. Returns 0, or -1 with errno. */
inline int board_send_command(int qid, const board_command_msg *msg)
{
    return msgsnd(qid, msg, BOARD_COMMAND_TEXT_SIZE, 0);
}

#endif
