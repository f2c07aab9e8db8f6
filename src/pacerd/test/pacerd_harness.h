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
#include <sys/wait.h>
#include <unistd.h>

#include "nas_sim_harness.h"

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
    explicit Pacerd(const std::vector<std::string> &args = {})
    {
        pid_ = fork();
        if (pid_ == 0) {
            int out = open("/tmp/pacerd.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char *> argv = {const_cast<char *>(PACERD_PATH)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Pacerd()
    {
        if (pid_ > 0)
            stop();
    }
    int stop()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool alive() const { return kill(pid_, 0) == 0; }
    static std::string output() { return read_file("/tmp/pacerd.out"); }

private:
    pid_t pid_ = -1;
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
