// Fixture of the tests that run the real statekeeper binary inside the sandbox.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <cstdlib>
#include <dirent.h>
#include <memory>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "TestSupport.h"
#include "messages.h"

namespace sktest {

static const std::string DATA = "/quorin/kq/data/";
static const std::string BASE = "/quorin/kq/data/parameters/";
static const std::string PING = "/quorin/kq/data/parameters/ping/";
static const std::string PONG = "/quorin/kq/data/parameters/pong/";
static const std::string TEXT = "/quorin/kq/data/parameters/text/";
static const std::string LOG = "/tmp/statekeeper.log";
static constexpr size_t REGISTERED_PARAMETERS = 1371;
static constexpr int START_TIMEOUT_MS = scaledMs(20000);

// The name key of a received frame, as the server owns it.
inline std::string nameOf(const Frame& f)
{
#define SK_KEYED(T)                                                          \
    if (f.is<ipc::T>())                                                      \
        return ipc::getName<ipc::T>(boost::make_shared<const ipc::T>(f.as<ipc::T>()));
    SK_KEYED(LocalEQConfigMessage_30)
    SK_KEYED(LocalArrayEQConfigMessage_20)
    SK_KEYED(LocalEQConfigPresetMessage_40)
    SK_KEYED(LocalEQPresetNameMessage_10)
    SK_KEYED(LocalArrayEQConfigPresetMessage_30)
    SK_KEYED(MacroConfigurationMessage_50)
#undef SK_KEYED
    return std::to_string(f.type);
}

class StateKeeperStoreTest : public ::testing::Test {
protected:
    void SetUp() override { makeStore(); }

    static void makeStore()
    {
        for (const std::string& d : {std::string("/quorin"), std::string("/quorin/kq"), DATA, BASE, PING, PONG, TEXT})
            mkdir(d.c_str(), 0755);
    }

    // Stops the server, if one runs, and leaves an empty store, for the next case of a table.
    void emptyStore()
    {
        if (keeper)
            keeper->stop();
        std::system("rm -rf /quorin/kq/data/parameters");
        makeStore();
    }

    // Starts statekeeper (its output in LOG) and waits until it announces that the store
    // is ready.
    void start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {STATEKEEPER_BIN};
        argv.insert(argv.end(), extra.begin(), extra.end());
        keeper.reset(new ChildProcess(argv, LOG));
        ASSERT_TRUE(keeper->waitForOutput("Persistence is ready", START_TIMEOUT_MS)) << keeper->output();
    }

    // As start, with a test shim preloaded into the server and its control file named by the
    // environment variable rulesVariable.
    void startPreloaded(const char* library, const char* rulesVariable, const std::string& rules)
    {
#ifdef __SANITIZE_ADDRESS__
        // The shim comes before the sanitizer's runtime in the library list; it only wraps
        // file calls, which reach the runtime's own wrappers through RTLD_NEXT.
        const char* options = getenv("ASAN_OPTIONS");
        const std::string saved = options ? options : "";
        setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("verify_asan_link_order=0").c_str(), 1);
#endif
        setenv("LD_PRELOAD", library, 1);
        setenv(rulesVariable, rules.c_str(), 1);
        start();
        unsetenv("LD_PRELOAD");
        unsetenv(rulesVariable);
#ifdef __SANITIZE_ADDRESS__
        if (options)
            setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
#endif
    }

    void restart()
    {
        keeper->stop();
        probe.drain();
        start();
    }

    // The owned value of T under its name, as the server re-sends it on an announcement.
    template <typename T>
    bool ownedValue(T& value, const std::function<bool(const T&)>& key = [](const T&) { return true; })
    {
        probe.drain();
        ipc::ThreadStartedMessage_10 hello = {static_cast<int32_t>(getpid())};
        probe.send(hello);
        return probe.waitFor<T>(value, 5000, key);
    }

    // Every owned value, by name, as the server re-sends them on an announcement.
    std::map<std::string, Frame> ownedValues()
    {
        probe.drain();
        ipc::ThreadStartedMessage_10 hello = {static_cast<int32_t>(getpid())};
        probe.send(hello);
        std::vector<Frame> frames;
        probe.collect(frames, 1500, [](const Frame&) { return false; });
        std::map<std::string, Frame> byName;
        for (const Frame& f : frames)
            byName[nameOf(f)] = f;
        return byName;
    }

    std::unique_ptr<ChildProcess> keeper;
    BusProbe probe;
};

inline size_t countFiles(const std::string& directory)
{
    size_t n = 0;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_type == DT_REG)
                ++n;
        }
        closedir(d);
    }
    return n;
}

}  // namespace sktest
