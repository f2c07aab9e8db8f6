// pacerd as a program in the sandbox, with playback-sim as the playback engine and
// nas-sim as the NAS: what its tests share.
#ifndef PACERD_TEST_HARNESS_H
#define PACERD_TEST_HARNESS_H

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nas_sim_harness.h"
#include "test_process.h"

using namespace nastest;
using namespace std::chrono_literals;

namespace pacerdtest {

inline constexpr const char *PLAYER_FLAG = "/tmp/qrnplaylistd/player_running";
inline constexpr const char *INGEST = "/data/.ingest_throttle";
inline const std::string FTP_SET = "/cgi-bin/net/networkRequest.cgi?subfunc=ftp_srv&apply=1&action=config_ftp&count={N}"
                            "&chk_ftp=checkbox&&chk_prot_standard=checkbox";

inline void playback(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {PLAYBACK_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(run(argv).status, 0);
}

// Waits up to limit for the condition.
template <typename Condition> inline bool eventually(Condition condition, std::chrono::milliseconds limit = 3000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// pacerd started in the foreground with its output in a file.
class Pacerd {
public:
    static constexpr int STOP_WAIT_MS = 20000;  // how long it may take to end after SIGTERM

    explicit Pacerd(const std::vector<std::string> &args = {}) : child_(PACERD_PATH, args, testsupport::combinedOutputTo("/tmp/pacerd.out")) {}
    ~Pacerd() { child_.terminate(SIGTERM, STOP_WAIT_MS); }
    // Sends SIGTERM: its exit status, 128 + the signal that ended it, or -1 when it still runs.
    int stop() { return child_.signalAndWait(SIGTERM, STOP_WAIT_MS); }
    bool alive() { return child_.running(); }
    static std::string output() { return readFile("/tmp/pacerd.out"); }

private:
    testsupport::ChildProcess child_;
};

class PacerdProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *dir : {"/tmp/qrnplaylistd", "/tmp/cuelinkd", "/quorin/sbin", "/quorin/etc/bayward"})
            mkdir(dir, 0755);
        write_file("/quorin/sbin/dyntot-net.sh", "#!/bin/sh\necho \"$1\" >> /tmp/network.calls\n", 0755);
        write_settings();
        write_config();
    }
    // The FTP rate requests nas-sim received, in order.
    static std::vector<std::string> ftp_sets(const NasSim &sim)
    {
        std::vector<std::string> sets;
        for (const std::string &p : sim.paths())
            if (p.find("subfunc=ftp_srv&apply=1") != std::string::npos)
                sets.push_back(p);
        return sets;
    }
};

} // namespace pacerdtest

using namespace pacerdtest;

#endif
