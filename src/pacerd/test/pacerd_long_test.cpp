// pacerd's waits of 10 and 30 seconds: the ingest thread's round and the watchdog's
// restart period.
#include <dirent.h>
#include <sys/prctl.h>

#include "pacerd_harness.h"

namespace {

// Waits 10 s for the ingest thread's next round.
TEST_F(PacerdProgram, IngestFileIsRecreatedEveryTenSeconds)
{
    NasSim sim;
    write_file("/tmp/mainStorage/ms-type", "NAS\n");
    write_file(PLAYER_FLAG, "");
    Pacerd pacerd;
    // Limits that leave a busy machine room (the test runs beside the others).
    ASSERT_TRUE(eventually([] { return access(INGEST, F_OK) == 0; }, 10000ms));
    struct stat first, later;
    ASSERT_EQ(stat(INGEST, &first), 0);
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(stat(INGEST, &later), 0);
    EXPECT_EQ(first.st_ino, later.st_ino);
    ASSERT_TRUE(eventually(
        [&] { return stat(INGEST, &later) == 0 && later.st_ino != first.st_ino; }, 10000ms));
    EXPECT_EQ(pacerd.stop(), 0);
}

// The children of this process called pacerd (orphans come here: the test is a subreaper).
std::vector<pid_t> pacerd_processes(pid_t parent)
{
    std::vector<pid_t> pids;
    DIR *proc = opendir("/proc");
    while (dirent *e = readdir(proc)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (stat.find("(pacerd)") == std::string::npos || close == std::string::npos)
            continue;
        int ppid = 0;
        char state;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

// Waits 30 s for the watchdog's restart.
TEST_F(PacerdProgram, DaemonWatchdogRestartsItsWorker)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    playback({"--status", "1", "--level", "100", "--capacity", "100"});
    auto started = std::chrono::steady_clock::now();  // no later than the worker's start
    ASSERT_EQ(run({PACERD_PATH, "-d"}).status, 0);
    // Once the worker logs, the daemon's own forks are gone: the watchdog is this process's one
    // pacerd child, and the worker is the watchdog's.
    ASSERT_TRUE(eventually([] { return readFile("/quorin/log/pacerd.log").find("enable network") != std::string::npos; },
                           10000ms));
    std::vector<pid_t> watchdog, worker;
    ASSERT_TRUE(eventually([&] {
        watchdog = pacerd_processes(getpid());
        return watchdog.size() == 1 && (worker = pacerd_processes(watchdog[0])).size() == 1;
    }, 10000ms));
    kill(worker[0], SIGKILL);
    std::vector<pid_t> next;
    ASSERT_TRUE(eventually([&] {
        next = pacerd_processes(watchdog[0]);
        return next.size() == 1 && next[0] != worker[0];
    }, 60000ms));  // the restart comes 30 s after the start; a loaded machine is slow
    EXPECT_GE(std::chrono::steady_clock::now() - started, 29500ms);
    std::string log = readFile("/quorin/log/pacerd.log");
    EXPECT_NE(log.find("Process " + std::to_string(worker[0]) + " terminated with status 9\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find('\033'), std::string::npos); // no colour codes in the log file
    // SIGTERM to the watchdog: it ends with status 0 once its worker has ended.
    kill(watchdog[0], SIGTERM);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(kill(watchdog[0], 0), 0);
    kill(next[0], SIGTERM);
    int status = -1;
    ASSERT_EQ(waitpid(watchdog[0], &status, 0), watchdog[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
