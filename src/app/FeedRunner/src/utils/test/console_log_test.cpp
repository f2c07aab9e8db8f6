// Console logger: level filter, prefixes and the counter.
#include "utils/console_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "capture.h"

namespace {

// Checks which messages the logger prints, their prefixes and the values its functions return.
// Each test makes its calls in a child process, so level changes stay there, and then compares the
// child's captured output.
TEST(ConsoleLog, LevelFilterPrefixesAndCounter)
{
    auto result = tktest::run_in_child([] {
        int counter = 7, none = -1;
        console_log_print(nullptr, 2, "info %d\n", 1);
        console_log_print(nullptr, 3, "debug hidden\n");
        console_log_print(nullptr, 0, "error\n");
        console_log_print(nullptr, 1, "warning\n");
        console_log_print(&counter, 2, "counted\n");
        console_log_print(&none, 0, "uncounted\n");
        // The level goes from 3 to 4, so a level 3 message now passes; the two decreases after it
        // lead to 2, which hides level 2.
        console_log_verbosity_increase();
        console_log_print(nullptr, 3, "debug shown\n");
        console_log_verbosity_decrease();
        console_log_verbosity_decrease();
        console_log_print(nullptr, 2, "info hidden\n");
    });
    ASSERT_TRUE(result.exited(0));
    const std::string stamp = R"(\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] )";
    std::regex expected(stamp + R"(\[Info   \] info 1\n)" + stamp + R"(\[Error  \] error\n)" + stamp +
                        R"(\[Warning\] warning\n)" + stamp + R"(\[Info   \] \[#7\] counted\n)" + stamp +
                        R"(\[Error  \] uncounted\n)" + stamp + R"(\[Debug  \] debug shown\n)");
    // regex_match must cover the whole output, so a hidden message that was printed would fail
    // here too.
    EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
}

TEST(ConsoleLog, VerbositySetIsCappedAndPrintReportsItsResult)
{
    auto result = tktest::run_in_child([] {
        // The order in which the arguments are evaluated does not matter: each result depends on
        // its own call alone.
        printf("%d %d %d|", console_log_verbosity_set(9), console_log_verbosity_set(2),
               console_log_verbosity_set(-1));
        console_log_verbosity_set(3);
        int n = console_log_print(nullptr, 2, "abc");
        int m = console_log_print(nullptr, 3, "abc");
        printf("|%d %d", n, m);
    });
    ASSERT_TRUE(result.exited(0));
    // 9 is cut to 4, while -1 is taken as it is.
    EXPECT_EQ(result.out.substr(0, 7), "4 2 -1|");
    EXPECT_EQ(result.out.substr(result.out.size() - 4), "|3 0");
}

}  // namespace
