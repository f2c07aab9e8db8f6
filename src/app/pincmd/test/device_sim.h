// Test helpers: device-sim as the peer, hex text.
#ifndef QUORIN_PINCMD_TEST_DEVICE_SIM_H
#define QUORIN_PINCMD_TEST_DEVICE_SIM_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "test_process.h"

namespace pintest {

using testsupport::lines;
using testsupport::readFile;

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

// device-sim in one mode, on a script; ready once its log file exists.
class DeviceSim {
public:
    static constexpr int START_WAIT_MS = 2000;  // bound on waiting for its log file

    DeviceSim(const std::string &mode, const std::string &where, const std::string &script)
        : tag_("sim" + std::to_string(counter()++)), log_("/tmp/" + tag_ + ".log")
    {
        std::string script_path = "/tmp/" + tag_ + ".script";
        std::ofstream(script_path) << script;
        unlink(log_.c_str());
        proc_ = std::make_unique<testsupport::ChildProcess>(
            DEVICE_SIM_PATH, std::vector<std::string>{mode, mode == "serial" ? "--link" : "--listen", where,
                                                      "--script", script_path, "--log", log_});
        testsupport::waitUntil(
            [&] {
                struct stat st;
                return stat(log_.c_str(), &st) == 0;
            },
            START_WAIT_MS);
    }
    std::vector<std::string> log() const { return lines(readFile(log_)); }
    // The log once it holds n lines (or what it holds after ms).
    std::vector<std::string> log(size_t n, int ms = 3000) const
    {
        std::vector<std::string> l;
        testsupport::waitUntil(
            [&] {
                l = log();
                return l.size() >= n;
            },
            ms);
        return l;
    }
    // Its exit status, or -1 when it had not ended within ms (or a signal ended it).
    int wait(int ms = 10000)
    {
        proc_->finished(ms);
        return proc_->exitCode();
    }

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    std::string tag_, log_;
    std::unique_ptr<testsupport::ChildProcess> proc_;
};

} // namespace pintest

#endif
