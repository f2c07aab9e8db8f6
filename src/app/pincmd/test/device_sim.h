// Test helpers: programs started with argument vectors, device-sim as the peer, hex text.
#ifndef QUORIN_PINCMD_TEST_DEVICE_SIM_H
#define QUORIN_PINCMD_TEST_DEVICE_SIM_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pintest {

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof(b), "%02x", p[i]);
        s += b;
    }
    return s;
}

inline std::vector<uint8_t> bytes(const std::string &text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (isxdigit((unsigned char)c))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((uint8_t)std::stoul(digits.substr(i, 2), nullptr, 16));
    return out;
}

// Hex text without spaces, lower case.
inline std::string squash(const std::string &text)
{
    auto b = bytes(text);
    return hex(b.data(), b.size());
}

inline std::string be32(uint32_t v)
{
    char b[9];
    snprintf(b, sizeof(b), "%08x", v);
    return b;
}

// The "s9p " record carrying a frame, as device-sim logs it.
inline std::string s9p_record(const std::string &frame)
{
    return "73397020" + be32((uint32_t)bytes(frame).size()) + "00000000" + squash(frame);
}

// The script line that answers with a frame in an "s9p " record.
inline std::string s9p_reply(const std::string &frame)
{
    return "reply s9p_ " + std::to_string(bytes(frame).size()) + " 0 " + frame + "\n";
}

// A program with its standard output and error in files.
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
    ~Process() { stop(); }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Exit status, or -1 when it had not ended within ms.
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
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
};

// device-sim in one mode, on a script; ready once its log file exists.
class DeviceSim {
public:
    DeviceSim(const std::string &mode, const std::string &where, const std::string &script)
        : tag_("sim" + std::to_string(counter()++)), log_("/tmp/" + tag_ + ".log")
    {
        std::string script_path = "/tmp/" + tag_ + ".script";
        std::ofstream(script_path) << script;
        unlink(log_.c_str());
        proc_ = new Process(DEVICE_SIM_PATH,
                            {mode, mode == "serial" ? "--link" : "--listen", where, "--script",
                             script_path, "--log", log_},
                            tag_);
        struct stat st;
        for (int i = 0; i < 2000 && stat(log_.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~DeviceSim() { delete proc_; }
    std::vector<std::string> log() const { return lines(slurp(log_)); }
    // The log once it holds n lines (or what it holds after ms).
    std::vector<std::string> log(size_t n, int ms = 3000) const
    {
        for (int i = 0; i < ms / 2; ++i) {
            auto l = log();
            if (l.size() >= n)
                return l;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return log();
    }
    int wait(int ms = 10000) { return proc_->wait(ms); }

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    std::string tag_, log_;
    Process *proc_;
};

} // namespace pintest

#endif
