// Crashes under the older crash handler, installed before main as the daemons do.
// Argument: segv (a write through a null pointer), or bus, fpe, ill, abrt (raised).
#include "dcinema-toolkit/crash_handler.h"

#include <csignal>
#include <cstring>

namespace {

const int crash_handler_installed = setup_sigsegv_non_dedicated();

}  // namespace

// The store must reach the processor (a real SIGSEGV), so the undefined-behaviour checks
// leave it alone.
__attribute__((noinline, no_sanitize("undefined"))) void write_through_null(volatile int *target)
{
    *target = 1;
}

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "segv";
    const struct {
        const char *name;
        int signo;
    } RAISED[] = {{"bus", SIGBUS}, {"fpe", SIGFPE}, {"ill", SIGILL}, {"abrt", SIGABRT}};
    for (const auto &r : RAISED)
        if (strcmp(what, r.name) == 0)
            raise(r.signo);
    write_through_null(nullptr);
    return crash_handler_installed == 1 ? 0 : 1;
}
