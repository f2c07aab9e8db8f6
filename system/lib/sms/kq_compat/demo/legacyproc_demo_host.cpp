// A small host of liblegacyproc for people to watch: joins the bus, shows what it learned,
// sets the fader and prints the level that comes back through the fader callback.
//
// Usage: legacyproc_demo_host LEVEL
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "KQCompatC.h"

namespace {

std::mutex mutex;
std::condition_variable changed;
unsigned int lastFader = 0;
bool faderReported = false;

void onFader(unsigned int fader)
{
    std::printf("host: fader callback: %u\n", fader);
    std::fflush(stdout);
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastFader = fader;
        faderReported = true;
    }
    changed.notify_all();
}

void onReady(unsigned int ready)
{
    std::printf("host: ready callback: %u\n", ready);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    static const char usage[] = "usage: legacyproc_demo_host LEVEL\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // LEVEL: decimal digits only, 0 to 100; anything else sends nothing.
    char* end = nullptr;
    const unsigned long parsed = argc == 2 && std::isdigit(static_cast<unsigned char>(argv[1][0]))
                                     ? std::strtoul(argv[1], &end, 10)
                                     : 0;
    if (argc != 2 || end == nullptr || *end != '\0' || parsed > 100) {
        std::fputs(usage, stderr);
        return 2;
    }
    const unsigned int level = static_cast<unsigned int>(parsed);

    char empty[] = "";
    kq_compat_init(empty);
    kq_register_kq_ready_callback(onReady);
    kq_register_fader_status_callback(onFader);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the owners re-send meanwhile
    std::printf("host: joined; fader %u, mute %u, ready %u\n", kq_get_fader(), kq_get_mute(), kq_is_ready());

    std::printf("host: kq_set_fader(%u)\n", level);
    std::fflush(stdout);
    {
        std::unique_lock<std::mutex> lock(mutex);
        faderReported = false;
    }
    kq_set_fader(level);
    std::unique_lock<std::mutex> lock(mutex);
    const bool back = changed.wait_for(lock, std::chrono::seconds(3), [&] { return faderReported && lastFader == level; });
    lock.unlock();
    std::printf("host: %s; kq_get_fader %u, kq_is_ready %u\n", back ? "the level came back" : "no level came back",
                kq_get_fader(), kq_is_ready());
    return back ? 0 : 1;
}
