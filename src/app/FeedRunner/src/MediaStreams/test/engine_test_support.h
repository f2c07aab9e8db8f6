// Helpers of the stream engine's tests: running a program and reading the engine's input
// from a file.
#ifndef MEDIASTREAMS_ENGINE_TEST_SUPPORT_H
#define MEDIASTREAMS_ENGINE_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Runs args (argv[0] looked up on PATH); true when it exits with 0.
inline bool runProgram(const std::vector<std::string> &args)
{
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The engine's read function over g_input: -4 at the end.
inline FILE *g_input = nullptr;
inline int readFromFile(void *, uint8_t *destination, int length)
{
    size_t got = fread(destination, 1, static_cast<size_t>(length), g_input);
    return got ? static_cast<int>(got) : -4;
}

#endif
