// A host of liblegacyproc that keeps the macro and EQ preset lists in DIR: prints both
// after the join, configures the non-synchronous input, prints the macro list again once
// the parameter store has re-sent the new macro, then asks for a settings backup and
// prints where the archive went.
//
// Usage: legacyproc_lists_demo DIR
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "KQCompatC.h"

namespace {

// Guards the three backup fields below, which the library's thread writes and main reads.
std::mutex mutex;
std::condition_variable changed;
bool backupDone = false;
int backupStatus = 0;
std::string backupFile;

// Runs on the library's thread, so it only stores the result and wakes main. The file text lives
// only for the duration of the call, hence the copy into a std::string.
void onBackup(int status, const char* file)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        backupDone = true;
        backupStatus = status;
        backupFile = file;
    }
    // Notified after the unlock, so that main does not wake up only to block on the mutex.
    changed.notify_all();
}

// Opens the file afresh on each call, so a list replaced by rename is seen too. A missing file
// gives an empty text, just as an empty one does.
std::string listText(const std::string& path)
{
    std::ifstream in(path.c_str());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void show(const std::string& title, const std::string& path)
{
    std::printf("host: %s (%s):\n", title.c_str(), path.c_str());
    std::istringstream lines(listText(path));
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n)
        std::printf("host:     %s\n", line.c_str());
    if (n == 0)
        std::printf("host:     (empty)\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: legacyproc_lists_demo DIR\n");
        return 0;
    }
    // An empty DIR would put the lists in the root directory; a leading dash is taken for a
    // mistyped option.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: legacyproc_lists_demo DIR\n");
        return 2;
    }
    std::string macros = std::string(argv[1]) + "/macros.txt", presets = std::string(argv[1]) + "/presets.txt";
    char empty[] = "";
    kq_compat_init(empty);
    kq_register_backup_settings_finished_callback(onBackup);
    kq_maintain_audio_macros_list_file(&macros[0]);
    kq_maintain_eq_presets_list_file(&presets[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the owners re-send meanwhile
    show("macro list after the join", macros);
    show("EQ preset list after the join", presets);

    std::printf("host: kq_set_qvs_audio_config(INPUT_NONSYNC, 20 ms, preset 1, UPMIXTYPE_7CH, derive LFE)\n");
    std::fflush(stdout);
    kq_set_qvs_audio_config(INPUT_NONSYNC, 20, 1, UPMIXTYPE_7CH, true, MICOUTPUT_UNDEFINED);
    // Polls for at most 300 x 10 ms, about 3 s, then goes on and shows whatever the list holds.
    // The newline in the pattern keeps a name such as "QVS Macro 20" from matching.
    for (int i = 0; i < 300 && listText(macros).find("2::QVS Macro 2\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    show("macro list after the store re-sent macro 2", macros);

    std::printf("host: kq_fire_backup_settings()\n");
    std::fflush(stdout);
    kq_fire_backup_settings();
    // Locked only after the call into the library: onBackup needs this mutex while the library
    // holds its own lock. A report that came earlier is not lost, since the wait tests backupDone
    // first.
    std::unique_lock<std::mutex> lock(mutex);
    const bool done = changed.wait_for(lock, std::chrono::seconds(30), [] { return backupDone; });
    if (!done) {
        std::printf("host: no backup report\n");
        return 1;
    }
    // The lock is held again after the wait, so status and file name belong to the same report.
    std::printf("host: backup finished: status %d, archive %s\n", backupStatus, backupFile.c_str());
    return backupStatus == 0 ? 0 : 1;
}
