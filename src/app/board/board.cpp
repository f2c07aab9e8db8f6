// board: the operator's client of the board daemon. Prints the board identity and HDMI
// status from the status record and sends commands on the board command queue, in a fixed
// order whatever the order of the options.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <argtable2.h>

#include "dcinema-toolkit/hexdump.h"
#include "dcinema-toolkit/log.h"
#include "panelmgrd/board_status.h"

namespace {

// The number of parse errors arg_end keeps for arg_print_errors.
constexpr int MAX_OPTION_ERRORS = 5;
constexpr size_t MAC_TEXT_LENGTH = 17;  // "AA:BB:CC:XX:YY:ZZ"
constexpr int SEND_FAILED = -1;

// One row of a lookup table. find_word walks a table until a null word, so every table must end
// with such a row. text stays null in the tables whose log lines do not use it.
struct Word {
    const char *word;
    int value;
    const char *text;  // as the log line names it
};

const Word CPU_LED_COLOURS[] = {
    {"off", BOARD_LED_OFF, "off"},
    {"green", BOARD_LED_GREEN, "green"},
    {"red", BOARD_LED_RED, "red"},
    {"orange", BOARD_LED_ORANGE, "orange"},
    {"blink-green", BOARD_LED_BLINK_GREEN, "blink green"},
    {"blink-red", BOARD_LED_BLINK_RED, "blink red"},
    {"blink-orange", BOARD_LED_BLINK_ORANGE, "blink orange"},
    {nullptr, 0, nullptr},
};

const Word RAID_LED_STATES[] = {
    {"off", BOARD_RAID_LED_STATE_OFF, "off"},
    {"blink", BOARD_RAID_LED_STATE_BLINK, "blink"},
    {"on", BOARD_RAID_LED_STATE_ON, "on"},
    {nullptr, 0, nullptr},
};

// The value goes into the 3D command as it stands: "sbs" sends 2 and "reald" sends 10.
const Word MODES_3D[] = {
    {"2d", 0, nullptr},   {"sbs", 2, nullptr},  {"lbl", 3, nullptr},    {"ckb", 4, nullptr},
    {"tpbm", 5, nullptr}, {"fp", 6, nullptr},   {"left", 7, nullptr},   {"right", 8, nullptr},
    {"sensio", 9, nullptr}, {"reald", 10, nullptr}, {nullptr, 0, nullptr},
};

// Both words carry the same output value, so hdmi and sdi lead to the same command. The lookup
// serves to refuse the other words --device accepts, such as eth0.
const Word OUTPUTS_3D[] = {{"hdmi", BOARD_3D_OUTPUT, nullptr}, {"sdi", BOARD_3D_OUTPUT, nullptr}, {nullptr, 0, nullptr}};
// The value is the interface index put into the MAC address command. hdmi and sdi are absent and
// so are refused for --set-macaddr.
const Word ETH_DEVICES[] = {{"eth0", 0, nullptr}, {"eth1", 1, nullptr}, {"eth2", 2, nullptr}, {nullptr, 0, nullptr}};

// Words compare exactly (case matters).
const Word *find_word(const Word *table, const char *word)
{
    for (; table->word; ++table)
        if (strcmp(table->word, word) == 0)
            return table;
    return nullptr;
}

// A state for which the board library has no text is shown as "Unplugged", so the result is never
// null.
const char *hdmi_link_state_name(int32_t state)
{
    const char *name = board_hdmi_link_state_text(state);
    return name ? name : "Unplugged";
}

// The argtable2 options. Each initialiser allocates its entry, and table then copies the pointers,
// so it has to be declared after them. The arg_xxx0 forms make an option optional and allow it
// once; a second use is a parse error.
struct Options {
    arg_lit *help = arg_lit0("h", "help", "display this help");
    arg_lit *kill = arg_lit0("k", nullptr, "kill the running daemon");
    arg_int *set_bist = arg_int0(nullptr, "set-bist", "{1,0}", "set BIST mode in I/O board.");
    arg_int *set_cpu_led = arg_int0(nullptr, "set-cpu-led", "{1,2}", "set CPU LED color.");
    arg_int *set_raid_act_led = arg_int0(nullptr, "set-raid-act-led", "{1,2,3}", "set RAID activity LED.");
    arg_int *set_raid_wrn_led = arg_int0(nullptr, "set-raid-wrn-led", "{1,2,3}", "set RAID warning LED.");
    arg_lit *get_status = arg_lit0(nullptr, "get-status", "get board status.");
    arg_int *get_status_hdmi = arg_int0(nullptr, "get-status-hdmi", "{1,0}", "get HDMI Device status.");
    arg_int *get_edid_hdmi = arg_int0(nullptr, "get-edid-hdmi", "{1,0}", "get HDMI Device EDID.");
    arg_str *cpu_led_color = arg_str0(nullptr, "cpu-led-color",
                                      "{off,green,red,orange,blink-green,blink-red,blink-orange}", "LED color to set.");
    arg_str *raid_led_state = arg_str0(nullptr, "raid-led-state", "{off,blink,on}", "LED state to set.");
    arg_str *set_macaddr = arg_str0(nullptr, "set-macaddr", "AA:BB:CC:XX:YY:ZZ", "set ethernet MAC address.");
    arg_str *device = arg_str0("d", "device", "{hdmi,sdi,eth0,eth1,eth2}", "device to set.");
    arg_str *set_3d = arg_str0(nullptr, "set-3d", "{2d,sbs,lbl,ckb,tpbm,fp,left,right,sensio,reald}", "set 3D mode");
    struct arg_end *end = arg_end(MAX_OPTION_ERRORS);
    // Fourteen options and the end marker, which must come last. The order here is the order of
    // the help text, not that of the actions, which main fixes.
    void *table[15] = {help,     kill,          set_bist,       set_cpu_led,  set_raid_act_led,
                       set_raid_wrn_led, get_status, get_status_hdmi, get_edid_hdmi, cpu_led_color,
                       raid_led_state, set_macaddr, device,       set_3d,       end};

    // Runs when main returns. The ways out through Session::end call exit, which does not destroy
    // main's locals.
    ~Options() { arg_freetable(table, sizeof table / sizeof table[0]); }
};

// The tool's connection to the daemon and the result of its latest send.
struct Session {
    int queue = -1;
    const board_status_shm *status = nullptr;
    int result = 0;  // 0, or SEND_FAILED when the latest send failed

    void send(const board_command_msg &msg)
    {
        // A failure is logged but does not stop the tool: later actions still run, and the next
        // send replaces this result.
        result = board_send_command(queue, &msg) == 0 ? 0 : SEND_FAILED;
        if (result != 0)
            v_printf(V_ERROR, "Failed to send command %d: %s\n", int(msg.text.words[0]), strerror(errno));
    }

    // Detaches the record and ends with code (a failed send's -1 ends as 255).
    [[noreturn]] void end(int code)
    {
        shmdt(status);
        exit(code & 0xff);
    }

    // Ends with the status of the sends made so far.
    [[noreturn]] void end_with_result() { end(result); }

    // Logs the error (a format with at most one %s, filled with word) and ends with status
    // unless ok.
    void require(bool ok, int status, const char *format, const char *word = "")
    {
        // Returning means the condition held, so callers may use a pointer they have just passed
        // through here without another test.
        if (ok)
            return;
        v_printf(V_ERROR, format, word);
        end(status);
    }
};

void print_status(const board_status_shm &s)
{
    printf("Motherboard Revision\t%c\n", s.motherboard_revision);
    // The record counts types from 0 and the printed name from 1: a stored 2 prints as QVS3.
    printf("Motherboard Type\tQVS%d\n", int(s.motherboard_type) + 1);
    printf("I/O board\t\t%s\n", s.ioboard_present ? "present" : "not present");
    // The lines that follow describe the I/O board, so without one the output stops after three
    // lines.
    if (!s.ioboard_present)
        return;
    printf("I/O board Revision\t%c\n", s.ioboard_revision);
    printf("I/O board FW Version\t%d.%d.%d\n", s.ioboard_fw[0], s.ioboard_fw[1], s.ioboard_fw[2]);
    printf("I/O board FPGA Temp (C)\t%d\n", int(s.ioboard_temperature));
    const char *const LINKS[] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        const board_hdbt_fw &fw = s.hdbt_fw[i];
        printf("HDBT-%s FW Version\t0x%x\n", LINKS[i], unsigned(fw.version));
        printf("HDBT-%s FW Date\t\t%d/%d/%d\n", LINKS[i], fw.date16, fw.date8a, fw.date8b);
    }
}

void print_hdmi_status(int index, const board_hdmi_status &h)
{
    // Only block 0 is printed as "a"; the other indexes, 1 to 3, print as "b".
    printf("Device: HDMI %c\n", index == 0 ? 'a' : 'b');
    printf("\t Link:             %s\n", hdmi_link_state_name(h.link_state));
    printf("\t Video Mute:       %s\n", h.video_mute ? "Muted" : "None");
    // Any state up to 1 counts as muted, negative ones included: -3 and 1 print "Muted", 2 prints
    // "None".
    printf("\t Audio Mute:       %s\n", h.audio_state <= 1 ? "Muted" : "None");
}

void print_edid(const board_hdmi_status &h)
{
    if (!h.edid_valid) {
        printf("No Edid read.\n");
        return;
    }
    // The length comes from the board library and may change while we read: take it once
    // and never go beyond the EDID field.
    uint32_t length = h.edid_length;
    if (length > BOARD_EDID_MAX)
        length = BOARD_EDID_MAX;
    hexdump(h.edid, length);
}

// An HDMI device number indexes the record's four blocks.
bool valid_hdmi_device(int device)
{
    // Callers use the number as an array index and as a single command byte, so both bounds are
    // checked before either use.
    if (device >= 0 && device < BOARD_HDMI_BLOCKS)
        return true;
    v_printf(V_ERROR, "Invalid HDMI device %d.\n", device);
    return false;
}

// Builds the command that asks the daemon to refresh one HDMI block; the status and the EDID
// option both send it. The device number takes a single byte, which holds it because
// valid_hdmi_device has run first.
board_command_msg hdmi_update_command(int device)
{
    board_command_msg msg = board_command_make(BOARD_CMD_UPDATE_HDMI_STATUS);
    msg.text.bytes[BOARD_CMD_BYTE_VALUE] = uint8_t(device);
    return msg;
}

// Six two-digit hexadecimal bytes separated by colons, nothing more.
bool parse_mac(const char *text, uint8_t mac[6])
{
    // The exact length keeps the loop below inside the text and rules out trailing characters.
    if (strlen(text) != MAC_TEXT_LENGTH)
        return false;
    for (size_t i = 0; i < MAC_TEXT_LENGTH; ++i) {
        // With two digits and a colon per group, the colons belong at positions 2, 5, 8, 11 and
        // 14, where i % 3 is 2. "0:11:22:33:44:555" has the right length but fails at position 1,
        // where a digit is due.
        bool separator = i % 3 == 2;
        // isxdigit is defined only for unsigned char values and EOF, hence the cast.
        if (separator ? text[i] != ':' : !isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    // sscanf alone would also take shorter fields or leading blanks; after the loop each field is
    // known to be exactly two digits.
    return sscanf(text, "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4],
                  &mac[5]) == 6;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    // The option entries are allocated one by one, and a null among them must be caught before
    // arg_parse uses the table.
    if (arg_nullcheck(o.table) != 0) {
        printf("Insufficient memory\n");
        return 1;
    }
    int errors = arg_parse(argc, argv, o.table);
    // Help is tested before the parse errors, so -h wins over a wrong option beside it and ends
    // with status 0.
    if (o.help->count > 0) {
        printf("Version 0.1:\n");
        arg_print_glossary(stdout, o.table, " %-25s %s\n");
        return 0;
    }
    if (errors > 0) {
        arg_print_errors(stderr, o.end, "board");
        return 1;
    }

    Session s;
    // The queue and the segment must both be found before any action runs, even one that needs
    // only one of them. A half-present daemon therefore gets no command at all.
    s.queue = board_queue_lookup();
    if (s.queue < 0) {
        v_printf(V_ERROR, "Failed to get IPC queue: %s\n", strerror(errno));
        return 1;
    }
    int segment = board_segment_lookup();
    if (segment < 0) {
        v_printf(V_ERROR, "board: failed to access the shared memory: %s\n", strerror(errno));
        return 1;
    }
    s.status = board_segment_attach(segment);
    if (!s.status) {
        v_printf(V_ERROR, "panelmgrd: failed to attach shared memory: %s\n", strerror(errno));
        return 1;
    }
    const board_status_shm &record = *s.status;

    // From here on each option is tested in turn, which fixes the order of the actions. -k does
    // not end the tool: options given with it are still carried out after the terminate command.
    if (o.kill->count > 0) {
        v_printf(V_INFO, "Terminating the board deamon..\n");
        s.send(board_command_make(BOARD_CMD_TERMINATE));
    }
    if (o.get_status->count > 0)
        print_status(record);
    if (o.get_status_hdmi->count > 0) {
        int device = o.get_status_hdmi->ival[0];
        if (!valid_hdmi_device(device))
            s.end(1);
        // The refresh is requested first and the block is then printed from the shared record,
        // without a wait in between.
        s.send(hdmi_update_command(device));
        print_hdmi_status(device, record.hdmi[device]);
    }
    if (o.get_edid_hdmi->count > 0) {
        int device = o.get_edid_hdmi->ival[0];
        if (!valid_hdmi_device(device))
            s.end(1);
        s.send(hdmi_update_command(device));
        print_edid(record.hdmi[device]);
    }
    if (o.set_bist->count > 0) {
        int on = o.set_bist->ival[0];
        // Any value but 0 is logged as enabling, and the number is passed on unchanged in the
        // command.
        v_printf(V_INFO, "%s BIST mode in I/O board..\n", on ? "Enabling" : "Disabling");
        s.send(board_command_make(BOARD_CMD_SET_BIST, on, 0, 0));
    }
    if (o.set_cpu_led->count > 0) {
        int led = o.set_cpu_led->ival[0];
        // The partner option is required before its sval[0] is read, since that holds a word only
        // when the option was given.
        s.require(o.cpu_led_color->count > 0, 1, "Parameter --set-cpu-led needs --led-color.\n");
        const Word *colour = find_word(CPU_LED_COLOURS, o.cpu_led_color->sval[0]);
        // An unknown colour ends with the result of the sends before it, so the status is 0 if
        // none was made or the latest one succeeded. A missing colour option always ends with 1.
        s.require(colour, s.result, "Invalid color '%s'.\n", o.cpu_led_color->sval[0]);
        v_printf(V_INFO, "Setting CPU LED %d brightness to %s..\n", led, colour->text);
        // LEDs count from 1 on the command line and from 0 in the command: "--set-cpu-led 2" sends
        // 1, while the log line keeps the 2.
        s.send(board_command_make(BOARD_CMD_SET_CPU_LED, led - 1, colour->value));
    }
    // Activity and warning LEDs differ only in these fields. Both rows read the same
    // --raid-led-state, so one state word can set two LEDs in a run, activity first.
    const struct {
        arg_int *option;
        const char *needs;
        const char *kind_text;
        int kind;
    } RAID_LEDS[] = {
        {o.set_raid_act_led, "Parameter --set-raid-act-led needs --led-state.\n", "activity", BOARD_RAID_LED_ACTIVITY},
        {o.set_raid_wrn_led, "Parameter --set-raid-wrn-led needs --led-state.\n", "warning", BOARD_RAID_LED_WARNING},
    };
    for (const auto &raid : RAID_LEDS) {
        if (raid.option->count == 0)
            continue;
        // Slots count from 1 on the command line. Here the log line uses the converted number too:
        // option value 3 is logged and sent as slot 2.
        int slot = raid.option->ival[0] - 1;
        s.require(o.raid_led_state->count > 0, 1, raid.needs);
        const Word *state = find_word(RAID_LED_STATES, o.raid_led_state->sval[0]);
        // Unlike an unknown colour, an unknown state ends with 1 whatever was sent before.
        s.require(state, 1, "Invalid state '%s'.\n", o.raid_led_state->sval[0]);
        v_printf(V_INFO, "Setting RAID %s LED on slot %d to %s..\n", raid.kind_text, slot, state->word);
        s.send(board_command_make(BOARD_CMD_SET_RAID_LED, slot, raid.kind, state->value));
    }
    if (o.set_3d->count > 0) {
        s.require(o.device->count > 0, 1, "Parameter --set-3d needs --device.\n");
        const Word *output = find_word(OUTPUTS_3D, o.device->sval[0]);
        // Both word checks come before the first send, so a bad device or mode leaves no half-made
        // 3D change on the queue.
        s.require(output, s.result, "Invalid output device '%s'.\n", o.device->sval[0]);
        const Word *mode = find_word(MODES_3D, o.set_3d->sval[0]);
        s.require(mode, s.result, "Invalid 3D mode '%s'.\n", o.set_3d->sval[0]);
        s.send(board_command_make(BOARD_CMD_SET_3D_MODE, output->value, mode->value));
        // The mode command is followed by an update command without arguments; the status then
        // reflects this second send.
        s.send(board_command_make(BOARD_CMD_UPDATE));
    }
    if (o.set_macaddr->count > 0) {
        s.require(o.device->count > 0, 1, "Parameter --set-macaddr needs --device.\n");
        const Word *eth = find_word(ETH_DEVICES, o.device->sval[0]);
        s.require(eth, 1, "Invalid output device '%s'.\n", o.device->sval[0]);
        uint8_t mac[6];
        s.require(parse_mac(o.set_macaddr->sval[0], mac), 1, "Invalid MAC address '%s'.\n", o.set_macaddr->sval[0]);
        // The message carries the interface index in one byte and then the six address bytes in
        // the order they were typed. mac is filled here, because require has already ended the
        // tool on a malformed address.
        board_command_msg msg = board_command_make(BOARD_CMD_SET_MACADDR);
        msg.text.bytes[BOARD_CMD_BYTE_VALUE] = uint8_t(eth->value);
        memcpy(&msg.text.bytes[BOARD_CMD_BYTE_MAC], mac, sizeof mac);
        s.send(msg);
    }
    // Also reached when no action was asked for; nothing was sent then and the status is 0.
    s.end_with_result();
}
