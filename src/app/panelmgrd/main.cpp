// panelmgrd: the I/O-board daemon. Parses its options, detaches itself, creates the status
// record and the command queue, reads the board identity and runs the command loop.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <argtable2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/snmp.h"
#include "panelmgrd.h"

namespace {

constexpr const char *PROGRAM = "panelmgrd";
constexpr int MAX_OPTION_ERRORS = 5;

// The record's identity fields, read once at start.
void read_identity(board_status_shm &s)
{
    board_get_motherboard_rev(&s.motherboard_type, &s.motherboard_revision);
    // Only the low byte of the result counts: 0x100 would read as absent, 0x01 as present.
    s.ioboard_present = (board_has_ioboard() & 0xff) ? 1 : 0;
    // Without an I/O board its fields keep the zeros that create_board_objects wrote.
    if (!s.ioboard_present)
        return;
    board_get_ioboard_fw_ver(&s.ioboard_fw[0], &s.ioboard_fw[1], &s.ioboard_fw[2]);
    board_get_ioboard_rev(&s.ioboard_revision);
    for (int link = 0; link < 2; ++link) {
        // Takes an output of the call that the record has no field for.
        uint32_t scratch = 0;
        board_hdbt_fw &fw = s.hdbt_fw[link];
        board_get_hdbt_fw_ver(link, &fw.version, &scratch, &fw.date16, &fw.date8a, &fw.date8b);
    }
    board_get_ioboard_temperature(&s.ioboard_temperature);
}

void write_snmp_values(const board_status_shm &s)
{
    // The result is ignored, so a directory that already exists is no obstacle.
    mkdir(SNMP_STATUS_DIR, 0755);
    char text[32];
    snprintf(text, sizeof text, "rev%c", s.motherboard_revision);
    snmp_file_set("MOTHERBOARD_revision", text);
    // Types 0 to 2 become QVS1 to QVS3; with any other value MOTHERBOARD_type is not set.
    if (s.motherboard_type >= 0 && s.motherboard_type <= 2) {
        snprintf(text, sizeof text, "QVS%d", int(s.motherboard_type) + 1);
        snmp_file_set("MOTHERBOARD_type", text);
    }
    if (!(board_has_ioboard() & 0xff))
        return;
    snmp_file_set("IOBOARD_present", "present");
    snprintf(text, sizeof text, "rev%c", s.ioboard_revision);
    snmp_file_set("IOBOARD_revision", text);
    snprintf(text, sizeof text, "%d.%d.%d", s.ioboard_fw[0], s.ioboard_fw[1], s.ioboard_fw[2]);
    snmp_file_set("IOBOARD_firmware_version", text);
}

// The child after the fork: the log file becomes both output streams, unbuffered.
void open_log()
{
    // With a zero mask, files and directories created from here on get exactly the mode their call
    // asks for.
    umask(0);
    int fd = open(panelmgrd::LOG_PATH, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The duplicates do not inherit O_CLOEXEC, so both streams stay open across an exec while
        // the original descriptor is closed. If the open failed, the inherited streams remain in
        // use.
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

namespace panelmgrd {

void finish(int status)
{
    v_printf(V_INFO, "panelmgrd: terminating..\n");
    exit(status);
}

}  // namespace panelmgrd

int main(int argc, char **argv)
{
    using namespace panelmgrd;

    struct arg_lit *help = arg_lit0("h", "help", "display this help");
    struct arg_lit *cleanup = arg_lit0(nullptr, "cleanup", "cleanup (after a dirty program termination).");
    struct arg_end *end = arg_end(MAX_OPTION_ERRORS);
    void *table[] = {help, cleanup, end};
    if (arg_nullcheck(table) != 0) {
        v_printf(V_ERROR, "%s: insufficient memory\n", PROGRAM);
        finish(1);
    }
    int errors = arg_parse(argc, argv, table);
    // Help is tested before the error count, so it is shown even when other options were wrong.
    if (help->count > 0) {
        printf("panelmgrd version 0.1:\n");
        arg_print_glossary(stdout, table, " %-25s %s\n");
        arg_freetable(table, sizeof table / sizeof table[0]);
        finish(0);
    }
    if (errors > 0) {
        arg_print_errors(stderr, end, PROGRAM);
        arg_freetable(table, sizeof table / sizeof table[0]);
        finish(1);
    }
    // Copied out first because arg_freetable releases the structure that holds the count.
    bool clean = cleanup->count > 0;
    arg_freetable(table, sizeof table / sizeof table[0]);
    // Cleanup runs in the foreground and returns before the fork, so no daemon is started.
    if (clean) {
        printf("panelmgrd: cleaning up stuff.. Next time please rememeber to terminate the program properly.\n");
        cleanup_board_objects();
        return 0;
    }

    pid_t pid = fork();
    if (pid < 0)
        finish(1);
    // _exit skips the exit handlers and stdio flushing, so output buffered before the fork is not
    // written by both processes.
    if (pid > 0)
        _exit(0);
    open_log();
    // setsid fails for a process group leader; the forked child is not one, so it can start a
    // session without a controlling terminal.
    if (setsid() < 0) {
        v_printf(V_ERROR, "panelmgrd: cannot set SID.\n");
        finish(1);
    }
    if (chdir("/") != 0) {
        v_printf(V_ERROR, "panelmgrd: cannot change directory.\n");
        finish(1);
    }

    Daemon d;
    // Comes before board_init, so a second instance ends at the existing queue without touching
    // the board.
    create_board_objects(d);
    // From here SIGTERM only sets the stop flag, so a stop during the start-up below still goes
    // through the loop's orderly end, which removes the IPC objects.
    install_signal_handlers();
    if (board_init() != 0) {
        v_printf(V_ERROR, "panelmgrd: cannot initialize libboard.\n");
        board_free();
        remove_board_objects(d);
        finish(0);
    }
    // Needs both the attached record and the initialised board library; write_snmp_values then
    // publishes what was stored here.
    read_identity(*d.status);
    write_snmp_values(*d.status);
    apply_all_configs();
    install_config_watches(d);
    v_printf(V_INFO, "panelmgrd: starting main loop..\n");
    // Does not return: the loop leaves through orderly_end, which calls finish(0).
    run(d);
}
