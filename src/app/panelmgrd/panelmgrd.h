// The board daemon's parts: the System V objects, the configuration watches and the loop.
// Everything runs on the daemon's one thread.
#ifndef PANELMGRD_PANELMGRD_H
#define PANELMGRD_PANELMGRD_H

#include <csignal>

#include "panelmgrd/board_status.h"

namespace panelmgrd {

constexpr const char *LOG_PATH = "/quorin/log/panelmgrd.log";

// Process state of the running daemon.
struct Daemon {
    int queue = -1;                     // command queue id
    int segment = -1;                   // status segment id
    board_status_shm *status = nullptr; // the attached record
    int inotify = -1;                   // inotify descriptor, -1 without file watching
};

// Set by SIGTERM (with the signal's number) or by a terminate command.
extern volatile sig_atomic_t stop_flag;
extern volatile sig_atomic_t term_signal;

// Logs "panelmgrd: terminating..\n" and ends the process with status.
[[noreturn]] void finish(int status);

// Creates the queue, then the segment, exclusively with permission bits 0, attaches and
// zero-fills the record and sets hdmi_count. On failure logs the reason, removes what was
// created and ends the process with status 1.
void create_board_objects(Daemon &d);
// Detaches and removes the segment, then removes the queue.
void remove_board_objects(Daemon &d);
// --cleanup: removes the queue and the segment left by a daemon that did not end in order.
void cleanup_board_objects();

// The configuration files: apply each once, then copy missing defaults and watch them.
void apply_all_configs();
void install_config_watches(Daemon &d);
// Waits up to one second with every signal unblocked and runs the reload action of each
// changed file.
void poll_config_changes(Daemon &d);
void remove_config_watches(Daemon &d);

// SIGTERM sets the stop flag; SIGUSR1 only ends the one-second wait early and stays
// blocked outside it.
void install_signal_handlers();
// Runs the loop until the stop flag is seen at the end of a housekeeping pass; then serves
// the commands waiting at that moment and ends in order (LEDs off, watches removed,
// board_free, objects removed).
[[noreturn]] void run(Daemon &d);

}  // namespace panelmgrd

#endif
