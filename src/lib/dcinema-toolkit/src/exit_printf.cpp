/*
 * Closing steps of a command-line program: one function prints a message and exits with status 1,
 * the other closes standard output, so it must follow the last output, and reports lost writes on
 * standard error.
 */
#include "dcinema-toolkit/exit_printf.h"

#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" void exit_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fflush(stderr);
    exit(1);
}

extern "C" int close_standard_output(const char *program)
{
    bool failed = ferror(stdout) != 0;  // an earlier write already failed
    int error = 0;
    errno = 0;
    if (fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    errno = 0;
    if (fclose(stdout) != 0) {
        failed = true;
        // The flush's error is kept over the close's; a failure seen only by ferror leaves 0 and
        // prints "write error".
        if (error == 0)
            error = errno;
    }
    if (!failed)
        return 0;
    fprintf(stderr, "%s: could not write the output: %s\n", program ? program : "",
            error ? strerror(error) : "write error");
    fflush(stderr);
    return -1;
}
