// The watchdog of -d: the toolkit's supervising parent with pacerd's restart period.
#include "pacerd.h"

#include "dcinema-toolkit/watchdog.h"

extern "C" int pacerd_watchdog(unsigned restart_period)
{
    return watchdog_supervise(restart_period);
}
