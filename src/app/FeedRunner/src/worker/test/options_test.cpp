// The worker's command line: the lone-argument rule, the fixed order and missing values.
#include "worker/Worker.h"

#include <gtest/gtest.h>

using feedrunner::parseWorkerOptions;
using feedrunner::WorkerOptions;

namespace {

struct Case {
    std::vector<std::string> args;
    bool ok;
    bool udp;
    int inputFeed;
    int outputFeed;
    const char *source;
    bool interactive;
};

}  // namespace

TEST(WorkerOptions, TableOfCommandLines)
{
    const Case cases[] = {
        {{}, true, false, -1, -1, "", true},
        {{"-udp"}, true, true, -1, -1, "", true},
        {{"-f"}, false, false, -1, -1, "", true},          // a lone argument other than -udp
        {{"movie.ts"}, false, false, -1, -1, "", true},
        {{"-UDP"}, false, false, -1, -1, "", true},        // names are compared exactly
        {{"-f", "3", "-i"}, false, false, 3, -1, "", true},  // -i without its path
        {{"-i", "movie.ts", "-f", "3"}, true, false, -1, -1, "movie.ts", true},  // -f after -i: ignored
        {{"-udp", "-f", "3", "-F", "4"}, true, true, 3, 4, "", true},
        {{"-F", "3", "-x", "-i", "a.ts"}, true, false, -1, 3, "", true},  // stops at -x
        {{"-f", "three", "-i", "a.ts"}, false, false, -1, -1, "", true},  // no decimal id
        {{"-i", "-", "-timer", "5"}, true, false, -1, -1, "-", false},
        {{"-i", "/dev/stdin", "-ca", "a.aif"}, true, false, -1, -1, "/dev/stdin", false},
        {{"-i", "/dev/stdin2", "-ca", "a.aif"}, true, false, -1, -1, "/dev/stdin2", false},
        {{"-i", "clip.ts", "-o", "v.m2v"}, false, false, -1, -1, "clip.ts", true},  // -o takes two
        {{"-udp", "-udp"}, true, true, -1, -1, "", true},  // the second one is not expected any more
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        WorkerOptions o;
        EXPECT_EQ(parseWorkerOptions(c.args, o), c.ok) << line;
        if (!c.ok)
            continue;
        EXPECT_EQ(o.udp, c.udp) << line;
        EXPECT_EQ(o.inputFeedId, c.inputFeed) << line;
        EXPECT_EQ(o.outputFeedId, c.outputFeed) << line;
        EXPECT_EQ(o.sourcePath, c.source) << line;
        EXPECT_EQ(o.interactive, c.interactive) << line;
    }
}

TEST(WorkerOptions, EveryOptionInOrderTakesItsValues)
{
    WorkerOptions o;
    ASSERT_TRUE(parseWorkerOptions({"-udp", "-f", "7", "-F", "3", "-i", "in.ts", "-ca", "a.aif", "-cv", "v.m2v",
                                    "-o", "out.m2v", "out.aif", "-timer", "40", "trailing"},
                                   o));
    EXPECT_TRUE(o.udp);
    EXPECT_EQ(o.inputFeedId, 7);
    EXPECT_EQ(o.outputFeedId, 3);
    EXPECT_EQ(o.sourcePath, "in.ts");
    EXPECT_EQ(o.audioCaptureName, "a.aif");
    EXPECT_EQ(o.videoCaptureName, "v.m2v");
    EXPECT_EQ(o.videoDestPath, "out.m2v");
    EXPECT_EQ(o.audioDestPath, "out.aif");
    EXPECT_EQ(o.timerMs, 40);

    WorkerOptions reversed;  // -cv before -ca: -ca is no longer expected
    ASSERT_TRUE(parseWorkerOptions({"-cv", "v.m2v", "-ca", "a.aif"}, reversed));
    EXPECT_EQ(reversed.videoCaptureName, "v.m2v");
    EXPECT_EQ(reversed.audioCaptureName, "CaptureAudio.aif");
}
