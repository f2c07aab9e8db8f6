// The command line of the drivers' harness programs: their usage text and strict numbers.
#ifndef KERNEL_TEST_HARNESS_ARGS_H
#define KERNEL_TEST_HARNESS_ARGS_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace harness {

// The harness's usage text; each harness program defines it.
extern const char USAGE[];

// Prints the usage text on standard error and ends the program with status 2.
[[noreturn]] inline void usage()
{
    fputs(USAGE, stderr);
    exit(2);
}

// "--help" or "-h" as the first argument: the usage text on standard output, status 0.
inline void help(int argc, char **argv)
{
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        fputs(USAGE, stdout);
        exit(0);
    }
}

// The whole of text as a number (decimal, 0x hexadecimal or 0 octal); anything else ends the
// program through usage().
inline unsigned long number(const char *text)
{
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 0);
    if (end == text || *end != '\0')
        usage();
    return v;
}

}  // namespace harness

#endif
