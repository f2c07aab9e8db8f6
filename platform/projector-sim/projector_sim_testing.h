// For tests: programs started with argument vectors, and projector-sim as their peer.
#ifndef PROJECTOR_SIM_TESTING_H
#define PROJECTOR_SIM_TESTING_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace projector_testing {

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    rename(tmp.c_str(), path.c_str());
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// A program started with an argument vector, its standard output and error in files under
// /tmp named after tag. Killed when it goes out of scope.
class Process {
public:
    Process(const std::string &path, const std::vector<std::string> &args, const std::string &tag)
        : out_("/tmp/" + tag + ".out"), err_("/tmp/" + tag + ".err")
    {
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when it had not ended within ms (it then goes on running).
    int wait(int ms = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool waitFor(const std::string &path, const std::string &text, int ms = 5000)
    {
        for (int i = 0; i < ms / 2; ++i) {
            if (slurp(path).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool waitForError(const std::string &text, int ms = 5000) { return waitFor(err_, text, ms); }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
};

// projector-sim serving at address:port, with its state and log files under /tmp.
class ProjectorSim {
public:
    // mode "sdcp": extra holds --fail and the like; the state file starts with state.
    ProjectorSim(const std::string &mode, const std::string &address, int port, const std::string &state,
                 std::vector<std::string> extra = {})
        : tag_("sim-" + address + "-" + std::to_string(port)),
          state_("/tmp/" + tag_ + ".state"),
          log_("/tmp/" + tag_ + ".log")
    {
        write_file(state_, state);
        write_file(log_, "");
        std::vector<std::string> args{mode, "--listen", address + ":" + std::to_string(port), "--log", log_};
        if (mode == "sdcp") {
            args.push_back("--state");
            args.push_back(state_);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        process_.reset(new Process(PROJECTOR_SIM_PATH, args, tag_));
        ready_ = process_->waitForError("listening");
    }
    bool ready() const { return ready_; }
    void setState(const std::string &state) { write_file(state_, state); }
    std::string state() const { return slurp(state_); }
    std::string log() const { return slurp(log_); }
    // The requests received so far, as hex.
    std::vector<std::string> requests() const { return prefixed("> "); }
    std::vector<std::string> replies() const { return prefixed("< "); }
    bool waitForLog(const std::string &text, int ms = 5000) { return process_->waitFor(log_, text, ms); }

private:
    std::vector<std::string> prefixed(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const auto &l : lines(log()))
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l.substr(prefix.size()));
        return out;
    }
    std::string tag_, state_, log_;
    std::unique_ptr<Process> process_;
    bool ready_ = false;
};

}  // namespace projector_testing

#endif
