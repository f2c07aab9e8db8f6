// Stand-in of the appliance's board library. Its state is a directory of small text files
// that tests write and change while the daemon runs: every call reads the files it needs
// afresh, and a missing or unreadable file gives the value in DEFAULTS below. Every call
// appends "<name> <arguments>\n" to calls.log, except the calls of the daemon's one-second
// pass, which are counted in the file "counts" (one "<name> <count>" line each).
#include "board.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string STATE_DIR = "/tmp/libboard/";
const std::string CALLS_LOG = STATE_DIR + "calls.log";
const std::string COUNTS = STATE_DIR + "counts";

// Offsets inside an HDMI status block.
constexpr size_t AUDIO_STATE_AT = 0, VIDEO_MUTE_AT = 4, LINK_STATE_AT = 8, EDID_VALID_AT = 12;
constexpr size_t EDID_LENGTH_AT = 3668, EDID_AT = 3672;
constexpr size_t EDID_ROOM = BOARD_HDMI_BLOCK_SIZE - EDID_AT;
constexpr int HDMI_DEVICES = 2;

struct Default {
    const char *file;
    const char *value;
};

// The board that a missing file describes.
constexpr Default DEFAULTS[] = {
    {"init", "0"},                // board_init's result
    {"motherboard_type", "1"},    // QVS2
    {"motherboard_revision", "C"},
    {"ioboard", "1"},             // present
    {"ioboard_revision", "B"},
    {"ioboard_fw", "2 7 14"},
    {"hdbt0", "0x30105 2016 9 27"},  // version, date parts
    {"hdbt1", "0x30106 2017 3 2"},
    {"temperature", "41"},
    {"standby", "1"},
    {"video_sync_result", "0"},
};

std::string read_state(const std::string &name)
{
    std::string path = STATE_DIR + name;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        for (const Default &d : DEFAULTS)
            if (name == d.file)
                return d.value;
        return "";
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

long state_int(const std::string &name, long fallback = 0)
{
    std::string text = read_state(name);
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 0);
    return end == text.c_str() ? fallback : v;
}

char state_char(const std::string &name)
{
    std::string text = read_state(name);
    return text.empty() ? '\0' : text[0];
}

void ensure_state_dir()
{
    mkdir(STATE_DIR.c_str(), 0755);
}

void log_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_call(const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = std::min(size_t(n), sizeof line - 2);
    line[len++] = '\n';
    ensure_state_dir();
    int fd = open(CALLS_LOG.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, len);  // one write: lines never interleave
    (void)ignored;
    close(fd);
}

// The pass calls: counted, and the counts file replaced whole after each.
void count_call(const char *name)
{
    static std::map<std::string, unsigned long> counts;
    ++counts[name];
    ensure_state_dir();
    std::string tmp = COUNTS + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return;
    for (const auto &c : counts)
        fprintf(f, "%s %lu\n", c.first.c_str(), c.second);
    if (fclose(f) == 0)
        rename(tmp.c_str(), COUNTS.c_str());
}

template <typename T>
void put(void *block, size_t at, T value)
{
    memcpy(static_cast<char *>(block) + at, &value, sizeof value);
}

std::string hdmi_file(int index, const char *what)
{
    return "hdmi" + std::to_string(index) + "_" + what;
}

}  // namespace

extern "C" {

int board_init(void)
{
    log_call("board_init");
    return int(state_int("init"));
}

void board_free(void)
{
    log_call("board_free");
}

void board_get_motherboard_rev(int32_t *type, char *revision)
{
    log_call("board_get_motherboard_rev");
    *type = int32_t(state_int("motherboard_type"));
    *revision = state_char("motherboard_revision");
}

int board_has_ioboard(void)
{
    count_call("board_has_ioboard");
    return int(state_int("ioboard"));
}

void board_get_ioboard_fw_ver(uint8_t *a, uint8_t *b, uint8_t *c)
{
    log_call("board_get_ioboard_fw_ver");
    unsigned x = 0, y = 0, z = 0;
    sscanf(read_state("ioboard_fw").c_str(), "%u %u %u", &x, &y, &z);
    *a = uint8_t(x), *b = uint8_t(y), *c = uint8_t(z);
}

void board_get_ioboard_rev(char *revision)
{
    log_call("board_get_ioboard_rev");
    *revision = state_char("ioboard_revision");
}

int board_get_hdbt_fw_ver(int link, uint32_t *version, uint32_t *scratch, uint16_t *date16, uint8_t *date8a,
                          uint8_t *date8b)
{
    log_call("board_get_hdbt_fw_ver %d", link);
    unsigned v = 0, d16 = 0, da = 0, db = 0;
    sscanf(read_state("hdbt" + std::to_string(link)).c_str(), "%i %u %u %u", reinterpret_cast<int *>(&v), &d16,
           &da, &db);
    *version = v;
    *scratch = 0xdeadbeef;  // a value the caller must not keep
    *date16 = uint16_t(d16), *date8a = uint8_t(da), *date8b = uint8_t(db);
    return 0;
}

void board_get_ioboard_temperature(int32_t *celsius)
{
    count_call("board_get_ioboard_temperature");
    *celsius = int32_t(state_int("temperature"));
}

int board_get_standby_signal(void)
{
    count_call("board_get_standby_signal");
    return int(state_int("standby"));
}

void board_do_events(void)
{
    count_call("board_do_events");
}

int board_set_bist(uint8_t on)
{
    log_call("board_set_bist %u", unsigned(on));
    return 0;
}

int board_set_video_3dmode(int32_t output, int32_t mode)
{
    log_call("board_set_video_3dmode %" PRId32 " %" PRId32, output, mode);
    return 0;
}

int board_update(void)
{
    log_call("board_update");
    return 0;
}

int board_set_cpu_led(int32_t led, int32_t colour)
{
    log_call("board_set_cpu_led %" PRId32 " %" PRId32, led, colour);
    return 0;
}

int board_set_raid_led(int32_t slot, int32_t kind, int32_t state)
{
    log_call("board_set_raid_led %" PRId32 " %" PRId32 " %" PRId32, slot, kind, state);
    return 0;
}

int board_set_eth_macaddr(uint8_t index, const uint8_t mac[6])
{
    log_call("board_set_eth_macaddr %u %02x:%02x:%02x:%02x:%02x:%02x", unsigned(index), mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    return 0;
}

// Block files of device N: hdmiN_link, hdmiN_audio, hdmiN_video_mute, hdmiN_edid_valid
// (numbers, default 0), hdmiN_edid (raw EDID bytes) and hdmiN_edid_length (a length to
// report instead of the EDID file's size).
int board_update_hdmi_status(uint8_t index, void *block)
{
    log_call("board_update_hdmi_status %u", unsigned(index));
    if (index >= HDMI_DEVICES)
        return -1;
    memset(block, 0, BOARD_HDMI_BLOCK_SIZE);
    put(block, AUDIO_STATE_AT, int32_t(state_int(hdmi_file(index, "audio"))));
    put(block, VIDEO_MUTE_AT, uint8_t(state_int(hdmi_file(index, "video_mute"))));
    put(block, LINK_STATE_AT, int32_t(state_int(hdmi_file(index, "link"))));
    put(block, EDID_VALID_AT, uint8_t(state_int(hdmi_file(index, "edid_valid"))));
    std::string edid = read_state(hdmi_file(index, "edid"));
    size_t stored = std::min(edid.size(), EDID_ROOM);
    memcpy(static_cast<char *>(block) + EDID_AT, edid.data(), stored);
    put(block, EDID_LENGTH_AT, uint32_t(state_int(hdmi_file(index, "edid_length"), long(stored))));
    return 0;
}

int board_set_osdtc_mode(int32_t mode)
{
    log_call("board_set_osdtc_mode %" PRId32, mode);
    return 0;
}

int board_set_osdtc_size(uint8_t size)
{
    log_call("board_set_osdtc_size %u", unsigned(size));
    return 0;
}

int board_set_osdtc_xpos(int32_t x)
{
    log_call("board_set_osdtc_xpos %" PRId32, x);
    return 0;
}

int board_set_osdtc_ypos(int32_t y)
{
    log_call("board_set_osdtc_ypos %" PRId32, y);
    return 0;
}

int board_set_headphones_volume(int32_t volume)
{
    log_call("board_set_headphones_volume %" PRId32, volume);
    return 0;
}

// Succeeds with out = in * 10 + 1 unless video_sync_result holds another value than 0.
int board_get_video_offset_sync(int32_t h, int32_t v, int32_t *out_h, int32_t *out_v)
{
    log_call("board_get_video_offset_sync %" PRId32 " %" PRId32, h, v);
    int result = int(state_int("video_sync_result"));
    if (result != 0)
        return result;
    *out_h = h * 10 + 1;
    *out_v = v * 10 + 1;
    return 0;
}

}  // extern "C"
