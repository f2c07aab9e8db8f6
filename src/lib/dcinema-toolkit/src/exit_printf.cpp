#include "dcinema-toolkit/exit_printf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" void exit_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fflush(stderr);
    exit(1);
}
