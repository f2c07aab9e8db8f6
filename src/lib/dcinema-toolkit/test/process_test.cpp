// Child processes with captured output, and the directory browser over a temporary tree.
#include "dcinema-toolkit/directory_browser.h"
#include "dcinema-toolkit/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture.h"
#include "test_files.h"

namespace {

struct Captured {
    std::string out, err;
    int out_calls = 0;
};

void on_out(const char *data, size_t length, void *user)
{
    auto *c = static_cast<Captured *>(user);
    EXPECT_EQ(data[length], '\0');
    c->out.append(data, length);
    ++c->out_calls;
}

void on_err(const char *data, size_t length, void *user)
{
    static_cast<Captured *>(user)->err.append(data, length);
}

struct ProcessDeleter {
    void operator()(PROCESS_T *p) const { process_delete(p); }
};
using Process = std::unique_ptr<PROCESS_T, ProcessDeleter>;

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TkProcess, CapturesOutputAndErrorOfTheChild)
{
    Process p(process_create());
    ASSERT_TRUE(p);
    Captured c;
    process_set_output_callbacks(p.get(), on_out, on_err, &c);
    ASSERT_EQ(process_add_argument_list(p.get(), "sh", "-c", "printf 'out:%s' \"$1\"; echo oops >&2; exit 3",
                                        "sh", "a b;$(x)", nullptr),
              0);
    EXPECT_EQ(process_exec(p.get()), 0);  // the child's own status is not reported
    EXPECT_EQ(c.out, "out:a b;$(x)");     // arguments reach the program unchanged
    EXPECT_EQ(c.err, "oops\n");
}

TEST(TkProcess, LargeOutputArrivesInBufferSizedPieces)
{
    Process p(process_create());
    Captured c;
    process_set_output_callbacks(p.get(), on_out, nullptr, &c);
    ASSERT_EQ(process_add_argument_list(p.get(), "head", "-c", "100000", "/dev/zero", nullptr), 0);
    ASSERT_EQ(process_exec(p.get()), 0);
    EXPECT_EQ(c.out, std::string(100000, '\0'));
    EXPECT_GE(c.out_calls, 100000 / PROCESS_CAPTURE_SIZE);
    // A description runs again with the same arguments.
    c = Captured();
    ASSERT_EQ(process_exec(p.get()), 0);
    EXPECT_EQ(c.out.size(), 100000u);
}

// What a run of a child that leaves a helper holding its output pipes showed.
struct HelperRun {
    bool ended = false;         // process_exec returned while the helper lived
    bool helper_alive = false;  // the helper was still there then
    int result = -2;
    Captured c;
};

// The child writes 200,000 bytes (more than a pipe holds) around starting a helper that
// inherits its output and error, then ends. The helper lives until this function ends it,
// at most 10 s later, which also ends a run that waits for it.
HelperRun run_leaving_helper()
{
    HelperRun run;
    const testsupport::TempDir dir("tk_helper");
    const std::string pid_file = dir.file("helper.pid");
    Process p(process_create());
    process_set_output_callbacks(p.get(), on_out, on_err, &run.c);
    process_add_argument_list(p.get(), "sh", "-c",
                              "head -c 100000 /dev/zero; sleep 100000 & echo $! > \"$1\"; "
                              "head -c 100000 /dev/zero; echo last; echo err >&2",
                              "sh", pid_file.c_str(), nullptr);
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        run.result = process_exec(p.get());
        returned = true;
    });
    for (int i = 0; i < 1000 && !(run.ended = returned); ++i)
        usleep(10000);
    pid_t helper = atoi(read_text(pid_file).c_str());
    run.helper_alive = helper > 0 && kill(helper, 0) == 0;
    if (helper > 0)
        kill(helper, SIGKILL);
    runner.join();
    return run;
}

void expect_run_without_waiting(const HelperRun &run)
{
    EXPECT_TRUE(run.ended) << "process_exec waited for the helper";
    EXPECT_TRUE(run.helper_alive);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.c.out, std::string(200000, '\0') + "last\n");
    EXPECT_EQ(run.c.err, "err\n");
}

TEST(TkProcess, TheRunEndsWithTheChildNotWithDescendantsHoldingThePipes)
{
    expect_run_without_waiting(run_leaving_helper());
}

// The same on a kernel without process descriptors (the appliance's): pidfd_open fails
// with ENOSYS in a child that filters it out.
TEST(TkProcess, WithoutProcessDescriptorsTheRunEndsWithTheChildToo)
{
    auto r = tktest::run_in_child([] {
        alarm(30);
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(3);
        if (syscall(SYS_pidfd_open, getpid(), 0) != -1 || errno != ENOSYS)
            _exit(4);
        HelperRun run = run_leaving_helper();
        printf("%d %d %d %zu %s|%s", run.ended, run.helper_alive, run.result, run.c.out.size(),
               run.c.out.substr(run.c.out.size() > 5 ? run.c.out.size() - 5 : 0).c_str(), run.c.err.c_str());
    });
    EXPECT_TRUE(r.exited(0)) << r.status;
    EXPECT_EQ(r.out, "1 1 0 200005 last\n|err\n");
}

// A caller that has its children reaped for it (SIGCHLD ignored) does not wait for the
// helper either: the run ends with the child (and fails its own wait, as it always has).
TEST(TkProcess, WithChildrenReapedForTheCallerTheRunEndsWithTheChildToo)
{
    auto r = tktest::run_in_child([] {
        alarm(30);
        signal(SIGCHLD, SIG_IGN);
        HelperRun run = run_leaving_helper();
        printf("%d %d %d", run.ended, run.helper_alive, run.result);
    });
    EXPECT_TRUE(r.exited(0)) << r.status;
    EXPECT_EQ(r.out, "1 1 -1");
}

// A helper the child leaves running outlives the run and then its caller, and still
// writes more than a pipe holds to the output and error it inherited; the callbacks see
// the child's own output only.
TEST(TkProcess, AHelperLeftRunningWritesAfterTheRunAndItsCallerEnded)
{
    const testsupport::TempDir dir("tk_helper_writes");
    const std::string go = dir.file("go"), lived = dir.file("lived");
    auto r = tktest::run_in_child([&] {
        alarm(30);
        Process p(process_create());
        Captured c;
        process_set_output_callbacks(p.get(), on_out, on_err, &c);
        process_add_argument_list(p.get(), "sh", "-c",
                                  "echo own; echo own-err >&2; (while [ ! -e \"$1\" ]; do sleep 0.05; done; "
                                  "i=0; while [ $i -lt 20000 ]; do echo late; echo late >&2; i=$((i+1)); done; "
                                  "echo lived > \"$2\") & echo end",
                                  "sh", go.c_str(), lived.c_str(), nullptr);
        int result = process_exec(p.get());
        printf("%d %s|%s", result, c.out.c_str(), c.err.c_str());
    });
    EXPECT_TRUE(r.exited(0)) << r.status;
    EXPECT_EQ(r.out, "0 own\nend\n|own-err\n");
    testsupport::writeFile(go, "");
    EXPECT_TRUE(testsupport::waitForText(lived, "lived\n", 20000)) << "the helper did not live to write";
}

// A helper the child put in a session of its own still writes after a stop signal went to
// the caller's whole process group (as a supervisor or an interrupt key sends it): what
// drains its pipes is not in that group.
TEST(TkProcess, AHelperLeftRunningOutlivesASignalToTheCallersProcessGroup)
{
    const testsupport::TempDir dir("tk_helper_group");
    const std::string go = dir.file("go"), lived = dir.file("lived"), apart = dir.file("apart");
    auto r = tktest::run_in_child([&] {
        alarm(30);
        setpgid(0, 0);
        Process p(process_create());
        Captured c;
        process_set_output_callbacks(p.get(), on_out, on_err, &c);
        // The script ends once the helper is in its session.
        process_add_argument_list(p.get(), "sh", "-c",
                                  "setsid sh -c ': > \"$3\"; while [ ! -e \"$1\" ]; do sleep 0.05; done; i=0; "
                                  "while [ $i -lt 20000 ]; do echo late; echo late >&2; i=$((i+1)); done; "
                                  "echo lived > \"$2\"' sh \"$1\" \"$2\" \"$3\" & "
                                  "while [ ! -e \"$3\" ]; do sleep 0.05; done; echo own",
                                  "sh", go.c_str(), lived.c_str(), apart.c_str(), nullptr);
        printf("%d %s", process_exec(p.get()), c.out.c_str());
        fflush(stdout);
        kill(0, SIGTERM);
        pause();
    });
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) << r.status;
    EXPECT_EQ(r.out, "0 own\n");
    testsupport::writeFile(go, "");
    EXPECT_TRUE(testsupport::waitForText(lived, "lived\n", 20000)) << "the helper did not live to write";
}

// Where no drain can be started (no process may be added: for the process that detaches
// it, or for the drain itself), that is said and the caller reads the pipes to their end
// itself, so the helper lives and all its output reaches the callbacks. The caller runs
// as a user of its own with RLIMIT_NPROC at the count of its processes then (caller,
// script not yet reaped, helper; and the detaching process).
TEST(TkProcess, WithoutADrainTheCallerReadsTheHeldPipesToTheirEnd)
{
    struct Case {
        rlim_t limit;
        const char *said;
    } cases[] = {
        {3, "process_exec(): System call fork() failed!\n"},
        {4, "process_exec(): Could not start a process to drain the output; reading it to its end.\n"},
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a user of its own";
    for (const Case &k : cases) {
        SCOPED_TRACE(k.limit);
        const testsupport::TempDir dir("tk_no_drain");
        chmod(dir.path().c_str(), 0777);
        const std::string lived = dir.file("lived");
        auto r = tktest::run_in_child([&] {
            alarm(30);
            // The helper is orphaned here, not to the machine's init, and reaped below: a
            // zombie of the user's left to a slow init would count against the next run.
            prctl(PR_SET_CHILD_SUBREAPER, 1);
            const uid_t user = uid_t(61200 + k.limit);
            struct rlimit limit = {k.limit, k.limit};
            if (setrlimit(RLIMIT_NPROC, &limit) != 0 || setgid(user) != 0 || setuid(user) != 0)
                _exit(3);
            Process p(process_create());
            Captured c;
            process_set_output_callbacks(p.get(), on_out, on_err, &c);
            // The helper forks nothing more: the loop and the writes are built into sh.
            process_add_argument_list(p.get(), "sh", "-c",
                                      "(i=0; while [ $i -lt 40000 ]; do echo late; i=$((i+1)); done; "
                                      "echo lived > \"$1\") & echo own",
                                      "sh", lived.c_str(), nullptr);
            int result = process_exec(p.get());
            printf("%d %zu %d", result, c.out.size(), c.out.find("own\n") != std::string::npos);
            while (wait(nullptr) > 0 || errno == EINTR) {
            }
        });
        EXPECT_TRUE(r.exited(0)) << r.status;
        EXPECT_EQ(r.out, "0 200004 1");
        EXPECT_EQ(r.err, k.said);
        EXPECT_EQ(read_text(lived), "lived\n");
    }
}

// Many runs that each leave a helper holding both pipes: both pipes go to one drain, the
// drains hold no descriptor of the caller's (here a pipe end that the script closed for
// itself), and they end with the helpers, leaving nothing behind. The caller is made the
// reaper of its orphans to count them.
TEST(TkProcess, DrainsEndWithTheHelpersAndHoldNothingOfTheCaller)
{
    const testsupport::TempDir dir("tk_drains");
    const std::string pids = dir.file("pids");
    auto r = tktest::run_in_child([&] {
        alarm(60);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        int marker[2];
        if (pipe(marker) != 0 || dup2(marker[1], 9) != 9)
            return;
        close(marker[1]);
        const int runs = 50;
        std::string own;
        for (int i = 0; i < runs; ++i) {
            Process p(process_create());
            Captured c;
            process_set_output_callbacks(p.get(), on_out, on_err, &c);
            process_add_argument_list(p.get(), "sh", "-c", "exec 9>&-; sleep 30 </dev/null & echo $! >> \"$1\"; echo run",
                                      "sh", pids.c_str(), nullptr);
            process_exec(p.get());
            own += c.out;
        }
        close(9);
        struct pollfd end = {marker[0], POLLIN, 0};
        bool marker_closed = poll(&end, 1, 10000) == 1 && read(marker[0], &end, 1) == 0;
        std::istringstream helpers(read_text(pids));
        for (pid_t pid; helpers >> pid;)
            kill(pid, SIGKILL);
        int ended = 0;
        while (wait(nullptr) > 0)
            ++ended;
        printf("%d %d %zu", marker_closed, ended, own.size());
    });
    EXPECT_TRUE(r.exited(0)) << r.status;
    EXPECT_EQ(r.out, "1 100 200");  // 50 helpers and 50 drains; "run\n" from every run
}

TEST(TkProcess, FailingExecIsReportedByTheChild)
{
    Process p(process_create());
    Captured c;
    process_set_output_callbacks(p.get(), on_out, on_err, &c);
    ASSERT_EQ(process_add_argument_list(p.get(), "/nonexistent/program", "arg", nullptr), 0);
    EXPECT_EQ(process_exec(p.get()), 0);
    EXPECT_EQ(c.err, "process_exec(): System call execvp() failed!\n");
    EXPECT_EQ(c.out, "");
}

TEST(TkProcess, DefaultCallbacksDiscardAndEmptyDescriptionsFail)
{
    auto r = tktest::run_in_child([] {
        Process p(process_create());
        process_add_argument_list(p.get(), "echo", "not on the parent's output", nullptr);
        printf("%d\n", process_exec(p.get()));
        Process empty(process_create());
        printf("%d\n", process_exec(empty.get()));
        printf("%d\n", process_add_argument_list(nullptr, "x", nullptr));
        process_delete(nullptr);
    });
    EXPECT_EQ(r.out, "0\n-1\n-1\n");
    EXPECT_EQ(r.err, "process_exec(): No program to run.\n");
}

TEST(TkProcess, CapturesEvenWithStandardStreamsClosed)
{
    auto r = tktest::run_in_child([] {
        int keep = dup(STDOUT_FILENO);
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        Process p(process_create());
        Captured c;
        process_set_output_callbacks(p.get(), on_out, on_err, &c);
        process_add_argument_list(p.get(), "sh", "-c", "echo out; echo err >&2", nullptr);
        process_exec(p.get());
        std::string seen = c.out + "|" + c.err;
        ssize_t n = write(keep, seen.data(), seen.size());
        (void)n;
    });
    EXPECT_EQ(r.out, "out\n|err\n");
}

class TkDirectoryBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *d : {"1234", "567", "feed.d", "other.d", "self"})
            ASSERT_EQ(mkdir((dir_ + "/" + d).c_str(), 0755), 0);
        std::ofstream(dir_ + "/file.d") << "x";
        std::ofstream(dir_ + "/plain") << "x";
        ASSERT_EQ(symlink((dir_ + "/567").c_str(), (dir_ + "/link.d").c_str()), 0);
        ASSERT_EQ(symlink("/nonexistent", (dir_ + "/dangling.d").c_str()), 0);
        ASSERT_EQ(mkdir((dir_ + "/1234/nested").c_str(), 0755), 0);
    }

    std::vector<std::string> walk(const std::string &path, const char *suffix)
    {
        std::vector<std::string> found;
        DIRECTORY_BROWSER_T *b = directory_browser_create(path.c_str(), suffix);
        EXPECT_NE(b, nullptr);
        while (const char *entry = directory_browser_get_next_directory(b))
            found.push_back(entry);
        EXPECT_EQ(directory_browser_get_next_directory(b), nullptr);
        directory_browser_delete(b);
        std::sort(found.begin(), found.end());
        return found;
    }

    testsupport::TempDir tmp_{"tk_dirs"};  // removed with all it holds after the test
    std::string dir_ = tmp_.path();
};

TEST_F(TkDirectoryBrowser, ListsDirectoriesOfOneLevel)
{
    auto full = [&](std::vector<std::string> names) {
        for (auto &n : names)
            n = dir_ + "/" + n;
        return names;
    };
    EXPECT_EQ(walk(dir_, nullptr), full({"1234", "567", "feed.d", "link.d", "other.d", "self"}));
    EXPECT_EQ(walk(dir_, ".d"), full({"feed.d", "link.d", "other.d"}));
    EXPECT_EQ(walk(dir_ + "/", "feed.d"), full({"feed.d"}));
    EXPECT_EQ(walk(dir_, "none"), std::vector<std::string>{});
    EXPECT_EQ(walk(dir_ + "/plain", nullptr), std::vector<std::string>{});
    EXPECT_EQ(walk(dir_ + "/missing", nullptr), std::vector<std::string>{});
    directory_browser_delete(nullptr);
    EXPECT_EQ(directory_browser_get_next_directory(nullptr), nullptr);
}

}  // namespace
