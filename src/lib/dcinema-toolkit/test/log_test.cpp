// The logger's line format, level split, verbosity and repeat folding.
#include "dcinema-toolkit/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "capture.h"
#include "test_files.h"

namespace {

// Tests the logger mostly in child processes, whose standard output and error are captured and
// matched against regular expressions. This pattern covers the bracketed date and time, and line()
// puts a tag and message behind it to match one whole log line. Verbosity, colour mode and repeat
// counts are state of the logger's process, so what one child sets does not reach the next test.
// The file logger is called in the test process itself and its file read back.
const std::string STAMP = R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\])";

std::string line(const std::string &tag, const std::string &message)
{
    // Escapes the brackets of the tag, since "[INFO ]" would otherwise match a single character
    // out of a set. The message is not escaped and is read as a pattern.
    return STAMP + std::regex_replace(tag, std::regex(R"([\[\]])"), R"(\$&)") + ": " + message + "\n";
}

TEST(TkLog, EachLevelHasItsTagAndStream)
{
    struct Case {
        unsigned level;
        const char *tag;
        bool to_stdout;
    } cases[] = {
        {0, "[DEBUG]", true}, {1, "[INFO ]", true}, {2, "[WARNG]", false},
        {3, "[ERROR]", false}, {4, "[BUG  ]", false}, {5, "[ALARM]", false}, {9, "[ALARM]", false},
    };
    for (const Case &c : cases) {
        auto r = tktest::run_in_child([&] {
            // The starting level is 1, which would hide the debug case.
            v_set_verbosity_level(0);
            v_printf(c.level, "value %d of %s\n", 42, "x");
        });
        SCOPED_TRACE(c.tag);
        const std::string &got = c.to_stdout ? r.out : r.err;
        const std::string &other = c.to_stdout ? r.err : r.out;
        EXPECT_TRUE(std::regex_match(got, std::regex(line(c.tag, "value 42 of x")))) << got;
        EXPECT_EQ(other, "");
    }
}

TEST(TkLog, VerbosityFiltersAndReportsPreviousLevel)
{
    auto r = tktest::run_in_child([] {
        v_printf(0, "hidden at start\n");
        printf("%u ", v_get_verbosity_level());
        // Setting the level returns the one before it, so the three numbers are 1, 1 and 3.
        printf("%u ", v_set_verbosity_level(3));
        printf("%u\n", v_get_verbosity_level());
        fflush(stdout);
        v_printf(2, "below\n");
        v_printf(3, "shown\n");
    });
    EXPECT_TRUE(std::regex_match(r.out, std::regex("1 1 3\n"))) << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(line("[ERROR]", "shown")))) << r.err;
}

TEST(TkLog, RepeatsAreFoldedIntoOneCountLine)
{
    // Three equal messages print once, and the next different one first brings out the count of 2.
    // The count line has the INFO tag but goes to the stream of the repeated message, so the one
    // for "fail" is on standard error.
    auto r = tktest::run_in_child([] {
        for (int i = 0; i < 3; ++i)
            v_printf(1, "same\n");
        v_printf(1, "other\n");
        v_printf(3, "fail\n");
        v_printf(3, "fail\n");
        v_printf(1, "end\n");
        v_printf(1, "end\n");  // counted, never reported: no different message follows
    });
    EXPECT_TRUE(std::regex_match(r.out, std::regex(line("[INFO ]", "same") +
                                                    line("[INFO ]", "last message repeated 2 times") +
                                                    line("[INFO ]", "other") + line("[INFO ]", "end"))))
        << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(line("[ERROR]", "fail") +
                                                    line("[INFO ]", "last message repeated 1 times"))))
        << r.err;
}

TEST(TkLog, LongMessageIsCut)
{
    auto r = tktest::run_in_child([] { v_printf(1, "%s", std::string(20000, 'a').c_str()); });
    size_t start = r.out.find("]: ");
    ASSERT_NE(start, std::string::npos);
    // The 3 skips "]: " itself; what follows is only the cut message, without a line end.
    EXPECT_EQ(r.out.size() - start - 3, size_t(V_MESSAGE_MAX));
}

TEST(TkLog, ColorModeWrapsTheTag)
{
    auto r = tktest::run_in_child([] {
        v_set_color_mode(1);
        v_printf(3, "red\n");
        v_set_color_mode(0);
        v_printf(3, "plain\n");
    });
    EXPECT_NE(r.err.find("\033[31m[ERROR]\033[0m: red\n"), std::string::npos) << r.err;
    // "][" shows that the tag follows the stamp directly, with no colour code between them.
    EXPECT_NE(r.err.find("][ERROR]: plain\n"), std::string::npos) << r.err;
}

TEST(TkLog, FileLoggerCreatesDirectoryAndAppends)
{
    const testsupport::TempDir dir("tk_log");
    const std::string base = dir.path();
    std::string path = base + "/sub/app.log";
    EXPECT_EQ(v_fpprintf(path.c_str(), 1, "one %d\n", 1), 0);
    // A message below the verbosity level counts as success, though nothing is written.
    EXPECT_EQ(v_fpprintf(path.c_str(), 0, "filtered\n"), 0);
    EXPECT_EQ(v_fpprintf(path.c_str(), 3, "two\n"), 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(std::regex_match(text.str(), std::regex(line("[INFO ]", "one 1") + line("[ERROR]", "two"))))
        << text.str();
    struct stat st;
    ASSERT_EQ(stat((base + "/sub").c_str(), &st), 0);
    // umask() returns the mask in force when the directory was made, while setting 022 from here
    // on. With an old mask of 022 the expected mode is 0755.
    EXPECT_EQ(st.st_mode & 0777, 0775u & ~umask(022));

    // Only the last directory of the path is created; here two levels are absent, so the call
    // fails.
    EXPECT_EQ(v_fpprintf((base + "/missing/deeper/app.log").c_str(), 1, "x\n"), -1);
    EXPECT_EQ(v_fpprintf(base.c_str(), 1, "a directory\n"), -1);
}

}  // namespace
