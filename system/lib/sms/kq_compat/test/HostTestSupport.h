// Helpers of the tests whose program is the library's host: a record of what the host's
// callbacks received, in order, and frames on the bus as the test's own member sees them.
// Used inside the sandbox only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "KQCompatC.h"
#include "TestSupport.h"  // sktest::BusProbe, ChildProcess, zeroed
#include "messages.h"

namespace kqtest {

using sktest::BusProbe;
using sktest::Frame;
using sktest::zeroed;

// What the callbacks received, one line each ("fader 40", "decode 5.1"), in call order.
class CallbackLog {
public:
    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        changed.notify_all();
    }

    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }

    // Waits until count lines have arrived; whether they did within timeoutMs.
    bool waitForCount(size_t count, int timeoutMs = 3000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lines.size() >= count; });
    }

    // Waits until line has arrived.
    bool waitFor(const std::string& line, int timeoutMs = 3000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& l : lines)
                if (l == line)
                    return true;
            return false;
        });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

// Never destroyed: the library thread may still call back while the program exits.
inline CallbackLog& callbacks()
{
    static CallbackLog* log = new CallbackLog;
    return *log;
}

// Callbacks of every kind the tests register; each writes one line.
inline void onMute(unsigned int mute) { callbacks().add("mute " + std::to_string(mute)); }
inline void onFader(unsigned int fader) { callbacks().add("fader " + std::to_string(fader)); }
inline void onMonitor(char* text) { callbacks().add(std::string("monitor ") + text); }
inline void onQelMode(unsigned int on) { callbacks().add("qel " + std::to_string(on)); }
inline void onReady(unsigned int ready) { callbacks().add("ready " + std::to_string(ready)); }
inline void onBitstream(kq_bitstream_format f) { callbacks().add("bitstream " + std::to_string(f)); }
inline void onDecodeMode(char* mode) { callbacks().add(std::string("decode ") + mode); }
inline void onPlaying(kq_tavix_velto_playback_status status, char* reason)
{
    callbacks().add("playing " + std::to_string(status) + " " + reason);
}
inline void onBackup(int status, const char* file) { callbacks().add("backup " + std::to_string(status) + " " + file); }
inline void onRestore(kq_restore_settings_result result) { callbacks().add("restore " + std::to_string(result)); }
inline void onReset(int status) { callbacks().add("reset " + std::to_string(status)); }
inline void onMacroList(const char* path) { callbacks().add(std::string("macro list ") + path); }
inline void onPresetList(const char* path) { callbacks().add(std::string("preset list ") + path); }
inline void onMacro(int macro) { callbacks().add("macro " + std::to_string(macro)); }
inline void onInput(kq_selected_input input) { callbacks().add("input " + std::to_string(input)); }
inline void onDelay(unsigned int delay) { callbacks().add("delay " + std::to_string(delay)); }
inline void onAesRouting(aes_output_config c)
{
    callbacks().add("aes " + std::to_string(c.aes_out1_ch1) + " " + std::to_string(c.aes_out1_ch2) + " " +
                    std::to_string(c.aes_out2_ch1) + " " + std::to_string(c.aes_out2_ch2));
}

// The validation reason the host reads.
inline std::string validationReason()
{
    char reason[128] = "x";
    kq_get_velto_validation_reason(reason, sizeof(reason));
    return reason;
}

// The parameter store's directories, empty: statekeeper's first start.
inline void makeParameterStore()
{
    for (const char* d : {"/quorin", "/quorin/kq", "/quorin/kq/data", "/quorin/kq/data/parameters",
                          "/quorin/kq/data/parameters/ping", "/quorin/kq/data/parameters/pong",
                          "/quorin/kq/data/parameters/text"})
        mkdir(d, 0755);
}

#ifdef STATEKEEPER_BIN
// statekeeper as a child, once its store is ready.
inline std::unique_ptr<sktest::ChildProcess> startStateKeeper()
{
    std::unique_ptr<sktest::ChildProcess> keeper(new sktest::ChildProcess({STATEKEEPER_BIN}, "/tmp/statekeeper.log"));
    EXPECT_TRUE(keeper->waitForOutput("Persistence is ready", sktest::scaledMs(20000))) << keeper->output();
    return keeper;
}
#endif

// Threads of this process.
inline size_t threadCount()
{
    // A runtime that starts a helper thread with the first thread it sees (a sanitizer's)
    // has done so before the count.
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    size_t n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++n;
    closedir(dir);
    return n;
}

// Netlink sockets of this process, from the socket inodes of its descriptors.
inline size_t netlinkSockets()
{
    std::set<std::string> inodes;
    std::ifstream table("/proc/self/net/netlink");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 10 && fields >> field; ++i) {
        }
        inodes.insert(field);  // the tenth column: the socket's inode
    }
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        char target[64] = {0};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(path.c_str(), target, sizeof(target) - 1) > 0) {
            const std::string link(target);
            if (link.compare(0, 8, "socket:[") == 0 && inodes.count(link.substr(8, link.size() - 9)))
                ++n;
        }
    }
    closedir(dir);
    return n;
}

// Every frame of T that the probe sees within timeoutMs.
template <typename T>
std::vector<T> framesOf(BusProbe& probe, int timeoutMs)
{
    std::vector<Frame> frames;
    probe.collect(frames, timeoutMs, [](const Frame&) { return false; });
    std::vector<T> matching;
    for (const Frame& f : frames)
        if (f.is<T>())
            matching.push_back(f.as<T>());
    return matching;
}

// The raw payload bytes of the next frame of T, as hexadecimal pairs in groups of four.
inline std::string hexWords(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Payloads of the frames of T that the probe sees within timeoutMs, as hexWords.
template <typename T>
std::vector<std::string> payloadsOf(BusProbe& probe, int timeoutMs)
{
    std::vector<Frame> frames;
    probe.collect(frames, timeoutMs, [](const Frame&) { return false; });
    std::vector<std::string> payloads;
    for (const Frame& f : frames)
        if (f.is<T>())
            payloads.push_back(hexWords(f.payload));
    return payloads;
}

// Polls until done holds; whether it did within timeoutMs.
template <typename Predicate>
bool eventually(Predicate done, int timeoutMs = 3000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sktest::sleepMs(5);
    }
    return true;
}

template <size_t N>
void setText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

}  // namespace kqtest
