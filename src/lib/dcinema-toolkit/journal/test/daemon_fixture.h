// The journal daemon stand-in for the client tests: started per test with its options,
// its capture and log files in the test's temporary directory.
#ifndef JOURNAL_DAEMON_FIXTURE_H
#define JOURNAL_DAEMON_FIXTURE_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "journal/qrnldb.h"
#include "journal/quorin.h"
#include "journal/smpte.h"
#include "journal_test_support.h"
#include "test_process.h"

namespace ldbtest {

using namespace std::chrono_literals;

using testsupport::readFile;

// Waits until pred() holds, at most limit.
template <typename Pred>
inline bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A document of about size bytes with a recognisable body.
inline std::string document(const std::string &tag, size_t size = 0)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LDB>\n  <Name>" + tag + std::string(size, 'x') +
           "</Name>\n</LDB>\n";
}

inline std::string lastError()
{
    char *text = nullptr;
    LDB_strerror(&text);
    std::string s = text ? text : "";
    free(text);
    return s;
}

class DaemonTest : public TempDir {
protected:
    void TearDown() override
    {
        stopDaemon();
        TempDir::TearDown();
    }
    // Starts journal-sim with the arguments, capturing into capture and logging into log.
    void startDaemon(std::vector<std::string> args)
    {
        capture = path("capture");
        log = path("daemon.log");
        args.insert(args.begin(), {JOURNAL_SIM_PATH, "--capture", capture});
        unlink(log.c_str());
        unlink(capture.c_str());
        testsupport::ChildOptions options;
        options.errFile = log;
        daemon = std::make_unique<testsupport::ChildProcess>(args, options);
        ASSERT_TRUE(eventually([&] { return readFile(log).find("listening") != std::string::npos; }));
    }
    void stopDaemon()
    {
        if (daemon) {
            daemon->terminate(SIGTERM, STOP_WAIT_MS);
            daemon.reset();
        }
    }
    std::string file(const std::string &name, const std::string &text)
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // The first document in the capture, read back: its records, and its name in *name.
    LDB_RECORD_LIST *capturedDocument(char **name)
    {
        EXPECT_TRUE(eventually([&] { return readFile(capture).find("</LDB>") != std::string::npos; }));
        FILE *in = fopen(capture.c_str(), "r");
        LDB_RECORD_LIST *records = nullptr;
        EXPECT_EQ(LDB_deserialize(in, &records, name), 0);
        fclose(in);
        return records;
    }
    bool captured(const std::string &expected)
    {
        return eventually([&] { return readFile(capture).size() >= expected.size(); }) && readFile(capture) == expected;
    }
    static constexpr int STOP_WAIT_MS = 10000;  // how long journal-sim may take to end after SIGTERM
    std::unique_ptr<testsupport::ChildProcess> daemon;
    std::string capture, log;
};

}  // namespace ldbtest

#endif
