// The host's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

using soapengine::host::Options;
using soapengine::host::parseOptions;

namespace {

// Builds argv as main would receive it: a program name in slot 0, the arguments, then a null
// pointer that argc leaves out. The name goes in before the pointers are taken, because inserting
// it later would move the strings they point into.
std::optional<Options> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "soap-engine-host");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(SoapEngineHostOptions, ReadsPortWorkersServiceAndLimits) {
    // Threads and body limit are left out here, so the defaults must show.
    auto options = parse({"--port", "8080", "--workers", "3", "--service", "/tavix/lib/libsitecontrol.so"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->port, 8080u);
    EXPECT_EQ(options->workers, 3u);
    EXPECT_EQ(options->service, "/tavix/lib/libsitecontrol.so");
    EXPECT_EQ(options->threads, Options::kDefaultThreads);
    EXPECT_EQ(options->maxBody, Options::kDefaultMaxBody);
    // The short forms, with a worker count of 64: the highest accepted, as 65 is refused below.
    options = parse({"-p", "1", "-w", "64", "-s", "x.so", "-t", "2", "-m", "1024"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->threads, 2u);
    EXPECT_EQ(options->maxBody, 1024u);
}

TEST(SoapEngineHostOptions, RefusesBadCommandLines) {
    // Apart from the empty one, each case spoils a valid command line in a single point, so a
    // wrong acceptance names the check that failed.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--workers", "3", "--service", "x.so"},
        {"--port", "8080", "--service", "x.so"},
        {"--port", "8080", "--workers", "3"},
        {"--port", "0", "--workers", "3", "--service", "x.so"},
        {"--port", "65536", "--workers", "3", "--service", "x.so"},
        {"--port", "80x", "--workers", "3", "--service", "x.so"},
        {"--port", "-80", "--workers", "3", "--service", "x.so"},
        {"--port", "8080", "--workers", "0", "--service", "x.so"},
        {"--port", "8080", "--workers", "65", "--service", "x.so"},
        {"--port", "8080", "--workers", "3", "--service", "x.so", "--threads", "0"},
        {"--port", "8080", "--workers", "3", "--service", "x.so", "--max-body", "0"},
        {"--port", "8080", "--workers", "3", "--service", "x.so", "--bogus"},
        {"--port", "8080", "--workers", "3", "--service", "x.so", "extra"},
    };
    for (const auto& args : cases) {
        // Shown on failure, to tell which command line was accepted.
        std::string joined;
        for (const std::string& a : args) joined += a + " ";
        EXPECT_FALSE(parse(args)) << joined;
    }
}

}  // namespace
