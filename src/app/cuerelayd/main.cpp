#include "cuerelayd.h"
#include "dcinema-toolkit/crash_handler.h"

namespace {
// The crash handler is in place before main runs.
const int kCrashHandler = setup_sigsegv();
}  // namespace

int main(int argc, char **argv)
{
    return cuerelayd_main(argc, argv);
}
