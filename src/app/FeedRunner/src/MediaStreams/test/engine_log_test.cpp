// The engine logger: folding, the frame prefix, forced messages and the capture log file.
#include "MediaStreams/EngineLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "capture.h"
#include "test_files.h"

namespace {

// A frame of 0 or more, such as 12, puts "Frame [12]: " before the text; the entries with -1 get
// no prefix.
struct Entry {
    int level;
    const char *text;
    bool force;
    int64_t frame;
};

// The messages (without time stamps) that a fresh logger writes for the entries.
std::vector<std::string> written(const std::vector<Entry> &entries)
{
    // The logger remembers earlier messages within its process, so a child process gives each list
    // of entries a fresh start.
    auto result = tktest::run_in_child([&] {
        for (const Entry &e : entries)
            logMessage(e.level, e.text, e.force, e.frame);
    });
    std::vector<std::string> lines;
    std::istringstream in(result.err);
    // Matches a time stamp, then captures the tag, padded to five characters as in "INFO ",
    // together with the text.
    std::regex line(R"(\[\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}\](\[.{5}\]: .*))");
    // A line of another form is kept with a mark instead of being skipped, so that it makes the
    // comparison fail and shows up in the output.
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            lines.push_back(m[1]);
        else
            lines.push_back("unexpected: " + l);
    }
    return lines;
}

// The compared part is the length divided by 3, rounded down: "abcdef" gives "ab" and "abcdefghi"
// gives "abc", so both are written. The two "Start capture" texts, 29 and 28 characters long, both
// give "Start cap". "ab" gives an empty part, equal to the empty start state, and is dropped. The
// second missing-data warning begins differently and is dropped all the same, so it is not the
// first third that decides there.
TEST(EngineLog, FoldingByTheFirstThird)
{
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        std::vector<std::string> expected;
    } cases[] = {
        {"first thirds of different lengths differ",
         {{1, "abcdef", false, -1}, {1, "abcdefghi", false, -1}},
         {"[INFO ]: abcdef", "[INFO ]: abcdefghi"}},
        {"equal first thirds drop the second",
         {{1, "Start capture status received", false, -1}, {1, "Start capture other ends....", false, -1}},
         {"[INFO ]: Start capture status received"}},
        {"forced messages are always written",
         {{3, "same text", true, -1}, {2, "same text", true, -1}},
         {"[ERROR]: same text", "[WARNG]: same text"}},
        {"empty: dropped unforced, written forced",
         {{1, "", false, -1}, {1, "", true, -1}},
         {"[INFO ]: "}},
        {"short texts at start have empty thirds",
         {{1, "ab", false, -1}, {1, "abc", false, -1}},
         {"[INFO ]: abc"}},
        {"the missing-data warning is folded",
         {{2, "Warning! Possible missing audio 1", false, -1}, {2, "x Warning! Possible missing video 2", false, -1},
          {1, "other", false, -1}},
         {"[WARNG]: Warning! Possible missing audio 1", "[INFO ]: other"}},
        {"a frame message is compared with its prefixed text",
         {{3, "decode error", false, 12}, {3, "Frame [12]: other ending", false, -1},
          {3, "decode error", false, -1}},
         {"[ERROR]: Frame [12]: decode error", "[ERROR]: decode error"}},
        {"levels and tags",
         {{0, "d0", true, -1}, {4, "b4", true, -1}, {5, "a5", true, -1}},
         {"[DEBUG]: d0", "[BUG  ]: b4", "[ALARM]: a5"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written(c.entries), c.expected) << c.name;
}

// Both messages are forced, so folding cannot explain a missing one: the quiet switch outranks
// force.
TEST(EngineLog, QuietSwitchSilencesEverything)
{
    auto result = tktest::run_in_child([] {
        logSetQuiet(true);
        logMessage(3, "hidden", true);
        logSetQuiet(false);
        logMessage(3, "shown", true);
    });
    EXPECT_EQ(result.err.find("hidden"), std::string::npos);
    EXPECT_NE(result.err.find("[ERROR]: shown"), std::string::npos);
}

TEST(EngineLog, LogFileOnlyWithCaptureNamesOtherThanTheDefaults)
{
    mkdir("/quorin/log", 0755);
    // A file from an earlier run would make the check for its absence fail.
    unlink("/quorin/log/FeedRunner.log");
    tktest::run_in_child([] { logMessage(1, "default names", true); });
    EXPECT_EQ(access("/quorin/log/FeedRunner.log", F_OK), -1);

    tktest::run_in_child([] {
        // One changed name is enough to get a log file; the video name stays at its default here,
        // and the next test changes the other one.
        logSetCaptureNames("live.aif", DEFAULT_VIDEO_CAPTURE_NAME);
        logMessage(1, "first", true);
        logMessage(2, "second", true, 4);
        logClose();
    });
    std::ifstream in("/quorin/log/FeedRunner.log");
    std::stringstream s;
    s << in.rdbuf();
    // regex_match has to cover the whole file, so exactly these two lines may be in it, the second
    // with the prefix for frame 4.
    std::regex expected(R"(\[\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}\]\[INFO \]: first\n)"
                        R"(\[\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}\]\[WARNG\]: Frame \[4\]: second\n)");
    EXPECT_TRUE(std::regex_match(s.str(), expected)) << s.str();
}

TEST(EngineLog, FallsBackToTheWorkingDirectory)
{
    const testsupport::TempDir dir("fr_log");
    const std::string base = dir.path();
    // No /quorin/log: the file goes into the working directory.
    auto result = tktest::run_in_child([&] {
        // The change of directory ends with the child, but /quorin/log stays removed, so a test
        // that needs it must create it itself. Exit code 3 marks a failed preparation, which the
        // check for exit code 0 reports.
        if (system("rm -rf /quorin/log") != 0 || chdir(base.c_str()) != 0)
            _exit(3);
        logSetCaptureNames(DEFAULT_AUDIO_CAPTURE_NAME, "live.m2v");
        logMessage(1, "here", true);
        logClose();
    });
    ASSERT_TRUE(result.exited(0));
    EXPECT_NE(result.err.find("Failed to create /quorin/log/FeedRunner.log. Try to create in current folder..."),
              std::string::npos);
    EXPECT_EQ(access((base + "/FeedRunner.log").c_str(), F_OK), 0);
}

}  // namespace
