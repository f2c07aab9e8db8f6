// Crash handler: prints the signal and a symbolic stack trace, then ends the process.
#include "dcinema-toolkit/crash_handler.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include "log_format.h"

namespace {

constexpr int MAX_FRAMES = 32;
constexpr int CRASH_STATUS = 255;
constexpr int ADDRESS_DIGITS = int(sizeof(void *) * 2);

struct HandledSignal {
    int number;
    const char *name;
};

constexpr HandledSignal HANDLED[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}, {SIGPIPE, "SIGPIPE"},
};

// The older form: four signals, the first four of HANDLED, at most 20 frames.
constexpr size_t NON_DEDICATED_SIGNALS = 4;
constexpr int NON_DEDICATED_MAX_FRAMES = 20;

const char *handled_name(int signo, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (HANDLED[i].number == signo)
            return HANDLED[i].name;
    return nullptr;
}

// Installs handler for the first count signals of HANDLED; 1.
int install_crash_handler(void (*handler)(int, siginfo_t *, void *), size_t count)
{
    // backtrace() loads its unwinder on first use; do that now, not inside the crash.
    void *warmup[1];
    backtrace(warmup, 1);

    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < count; ++i) {
        if (sigaction(HANDLED[i].number, &action, nullptr) != 0)
            fprintf(stderr, "sigaction(%s): %s\n", HANDLED[i].name, strerror(errno));
    }
    return 1;
}

void crash_handler(int signo, siginfo_t *, void *)
{
    char stamp[tk::TIME_STAMP_SIZE];
    tk::format_time_stamp(stamp);
    const char *description = signo > 0 && signo < NSIG ? strsignal(signo) : nullptr;
    if (description)
        fprintf(stderr, "[%s] Program received signal %s.\n", stamp, description);
    else
        fprintf(stderr, "[%s] Program received signal %d (unexpected value !)\n", stamp, signo);

    fprintf(stderr, "Stack trace:\n");
    void *frames[MAX_FRAMES];
    int count = backtrace(frames, MAX_FRAMES);
    for (int i = 0; i < count; ++i) {
        Dl_info info {};
        bool found = dladdr(frames[i], &info) != 0;
        const char *symbol = found && info.dli_sname ? info.dli_sname : "??";
        const char *object = found && info.dli_fname ? info.dli_fname : "??";
        fprintf(stderr, "#%-2d 0x%0*" PRIxPTR " in %s from %s\n", i, ADDRESS_DIGITS,
                reinterpret_cast<uintptr_t>(frames[i]), symbol, object);
        if (strcmp(symbol, "main") == 0)
            break;
    }
    fprintf(stderr, "End of stack trace.\n");
    fflush(stderr);
    _exit(CRASH_STATUS);
}

// The older handler: "SIGSEGV, Segmentation fault" and the raw symbol lines of the
// frames, no time stamp.
void non_dedicated_crash_handler(int signo, siginfo_t *, void *)
{
    const char *name = handled_name(signo, NON_DEDICATED_SIGNALS);
    if (name)
        fprintf(stderr, "Program received signal %s, %s.\n", name, strsignal(signo));
    else
        fprintf(stderr, "Program received signal %d (unexpected value !)\n", signo);
    fprintf(stderr, "Stack trace (non-dedicated):\n");
    fflush(stderr);
    void *frames[NON_DEDICATED_MAX_FRAMES];
    int count = backtrace(frames, NON_DEDICATED_MAX_FRAMES);
    backtrace_symbols_fd(frames, count, fileno(stderr));
    fprintf(stderr, "End of stack trace.\n");
    fflush(stderr);
    _exit(CRASH_STATUS);
}

}  // namespace

extern "C" int setup_sigsegv(void)
{
    return install_crash_handler(crash_handler, std::size(HANDLED));
}

extern "C" int setup_sigsegv_non_dedicated(void)
{
    return install_crash_handler(non_dedicated_crash_handler, NON_DEDICATED_SIGNALS);
}
