// List-file upkeep at a join: 99 macro and 16 EQ preset records, as the parameter store
// server re-sends them, sent by the bench's own bus member with new names each round;
// one round ends when the library has rewritten a list and called back 115 times. Beside
// it, the floor: writing the same 115 list files directly (temporary file, rename) in the
// same directory. Needs the bus: run it under scripts/sandbox.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "KQCompatC.h"
#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"
#include "messages.h"

using namespace boost::placeholders;

namespace {

const char* const DIR = "/tmp/legacyproc-bench";
const int MACROS = 99, PRESETS = 16;

std::mutex mutex;
std::condition_variable changed;
int calls = 0;

void onList(const char*)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
    }
    changed.notify_all();
}

template <typename T>
boost::shared_ptr<T> zeroed()
{
    boost::shared_ptr<T> record = boost::make_shared<T>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(T));
    return record;
}

// The line the library writes for one entry, for the direct writer.
std::string listOf(int count, const std::string& prefix, int round)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + "::" + prefix + " " + std::to_string(i) + " r" + std::to_string(round) + "\n";
    return text;
}

// The sending member, forked once for the whole run (a member of the host's own process
// would be taken for the library's own frames): it sends one round of records for every
// round number it reads from its pipe.
pid_t sender = -1;
int senderPipe = -1;

void senderLoop(int input)
{
    boost::asio::io_service io;
    boost::shared_ptr<ipc::NetlinkConnection> connection = boost::make_shared<ipc::NetlinkConnection>(io);
    connection->initialize();
    ipc::MessageManager manager;
    manager.registerSendMessageCallback(boost::bind(&ipc::NetlinkConnection::send, connection, _1, _2, _3, _4));
    int round = 0;
    while (::read(input, &round, sizeof(round)) == static_cast<ssize_t>(sizeof(round))) {
        for (int i = 0; i < MACROS; ++i) {
            auto m = zeroed<ipc::MacroConfigurationMessage_50>();
            m->macroIndex = i;
            m->defined = true;
            std::snprintf(m->name, sizeof(m->name), "Macro %d r%d", i, round);
            manager.send(m, ipc::MessageManager::THROTTLE_BEHAVIOR_IGNORE);
        }
        for (int i = 0; i < PRESETS; ++i) {
            auto p = zeroed<ipc::LocalEQPresetNameMessage_10>();
            p->presetIndex = i;
            p->defined = true;
            std::snprintf(p->presetName, sizeof(p->presetName), "Preset %d r%d", i, round);
            manager.send(p, ipc::MessageManager::THROTTLE_BEHAVIOR_IGNORE);
        }
    }
}

void startSender()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    sender = ::fork();
    if (sender == 0) {
        ::close(fds[1]);
        senderLoop(fds[0]);
        ::_exit(0);
    }
    ::close(fds[0]);
    senderPipe = fds[1];
}

void BM_LibraryListRewrites(benchmark::State& state)
{
    if (sender < 0) {
        state.SkipWithError("the sending member did not start");
        return;
    }
    std::string macros = std::string(DIR) + "/macros.txt", presets = std::string(DIR) + "/presets.txt";
    kq_register_audio_macro_list_file_updated_callback(onList);
    kq_register_eq_preset_list_file_updated_callback(onList);
    kq_maintain_audio_macros_list_file(&macros[0]);
    kq_maintain_eq_presets_list_file(&presets[0]);
    static int round = 0;
    for (auto _ : state) {
        ++round;
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls = 0;
        }
        if (::write(senderPipe, &round, sizeof(round)) != static_cast<ssize_t>(sizeof(round))) {
            state.SkipWithError("the sending member is gone");
            break;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [] { return calls >= MACROS + PRESETS; })) {
            state.SkipWithError(("only " + std::to_string(calls) + " of 115 rewrites were reported").c_str());
            break;
        }
    }
    kq_register_audio_macro_list_file_updated_callback(nullptr);
    kq_register_eq_preset_list_file_updated_callback(nullptr);
}

void writeDirectly(const std::string& path, const std::string& content)
{
    std::string name = path + ".XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
        return;
    fchmod(fd, 0644);
    FILE* file = fdopen(fd, "w");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fflush(file);
    std::fclose(file);
    std::rename(name.c_str(), path.c_str());
}

void BM_DirectListRewrites(benchmark::State& state)
{
    const std::string macros = std::string(DIR) + "/direct-macros.txt";
    const std::string presets = std::string(DIR) + "/direct-presets.txt";
    int round = 0;
    for (auto _ : state) {
        ++round;
        // Each record grows the list as the library's would at a first join of this round.
        for (int i = 0; i < MACROS; ++i)
            writeDirectly(macros, listOf(MACROS, "Macro", round));
        for (int i = 0; i < PRESETS; ++i)
            writeDirectly(presets, listOf(PRESETS, "Preset", round));
    }
}

}  // namespace

BENCHMARK(BM_LibraryListRewrites)->Name("ListRewrites115/liblegacyproc")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectListRewrites)->Name("ListRewrites115/direct")->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    mkdir(DIR, 0755);
    startSender();
    kq_compat_init(nullptr);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (sender > 0) {
        ::close(senderPipe);
        ::waitpid(sender, nullptr, 0);
    }
    return 0;
}
