#include "dcinema-toolkit/crash_handler.h"
#include "faderlinkd.h"

namespace {
// The crash handler is in place before main runs.
const int kCrashHandler = setup_sigsegv();
}  // namespace

int main(int argc, char **argv)
{
    return faderlinkd_main(argc, argv);
}
