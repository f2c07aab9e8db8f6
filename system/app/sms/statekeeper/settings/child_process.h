// Running the standard programs (tar, zip, unzip, the room-configuration converter)
// with an argument vector: no shell sees any argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace persistence {
namespace settings {

// A program and its arguments; argv[0] is the program's absolute path.
using CommandLine = std::vector<std::string>;

// Bounds on what a command may produce.
struct CommandLimits {
    // The largest file it may write (0 included): a longer write fails (EFBIG). None when
    // unset.
    std::optional<uint64_t> fileSize;
    size_t capturedOutput = 0;  // the most output collected, past it the child is killed; 0: no bound
};

// Runs the command, waits for it and returns true when it exited with status 0.
// workingDirectory, when not empty, becomes the child's current directory. The child
// gets /dev/null as standard input, the server's standard error, and no other open file
// of the server. With capturedOutput the child's standard output is collected there;
// otherwise it goes to /dev/null. False also when the command passes one of `limits`.
// Blocks the calling thread; safe from any thread.
bool runCommand(const CommandLine& command, const std::string& workingDirectory = std::string(),
                std::string* capturedOutput = nullptr, const CommandLimits& limits = CommandLimits());

// The command written as one line, program and arguments separated by blanks, for the
// "Executing" log lines.
std::string commandText(const CommandLine& command);

}  // namespace settings
}  // namespace persistence
