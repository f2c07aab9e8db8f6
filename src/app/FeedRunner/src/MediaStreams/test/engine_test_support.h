// Helpers of the stream engine's tests: running a program and reading the engine's input
// from a file.
#ifndef MEDIASTREAMS_ENGINE_TEST_SUPPORT_H
#define MEDIASTREAMS_ENGINE_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_process.h"

// Runs args (argv[0] looked up on PATH) with the test's own output; true when it exits
// with 0 within RUN_LIMIT_MS.
inline bool runProgram(const std::vector<std::string> &args)
{
    constexpr int RUN_LIMIT_MS = 120000;  // ffmpeg making a test stream
    testsupport::ChildOptions options;
    options.inheritOut = true;
    return testsupport::run(args, RUN_LIMIT_MS, options).status == 0;
}

// The engine's read function over g_input: -4 at the end.
inline FILE *g_input = nullptr;
inline int readFromFile(void *, uint8_t *destination, int length)
{
    size_t got = fread(destination, 1, static_cast<size_t>(length), g_input);
    return got ? static_cast<int>(got) : -4;
}

#endif
