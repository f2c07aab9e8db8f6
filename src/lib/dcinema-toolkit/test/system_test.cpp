// Signals, sleeping, page-aligned allocation, daemonising, the crash handler and checked
// allocation running out of memory.
#include "dcinema-toolkit/checked_alloc.h"
#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/daemon_signals.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/posix.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture.h"
#include "test_process.h"

// Outside the anonymous namespace so that the crash handler can name it. The store must
// reach the processor (a real SIGSEGV), so the undefined-behaviour checks leave it alone.
__attribute__((noinline, no_sanitize("undefined"))) void crash_here()
{
    // The volatile on the pointer forces it to be loaded at run time, and the volatile on the
    // pointee makes the store a visible effect, so the optimiser may drop neither.
    volatile int *volatile nowhere = nullptr;  // not known to be null, so the store is kept
    *nowhere = 1;
}

namespace {

// Does nothing: the test needs just its address, to recognise the installed handler.
void on_signal(int) {}

TEST(TkPosix, SignalUsesRestartExceptForAlarm)
{
    // SA_RESTART makes an interrupted slow system call resume. SIGALRM is expected without it, so
    // that an alarm can break a blocking call off with EINTR.
    struct Case {
        int signo;
        int flags;
    } cases[] = {{SIGTERM, SA_RESTART}, {SIGINT, SA_RESTART}, {SIGALRM, 0}};
    for (const Case &c : cases) {
        // The earlier handler is kept so that the end of the loop body can put it back. That
        // second call must hand back on_signal, which proves that the previous handler is
        // returned.
        posix_signal_handler before = posix_signal(c.signo, on_signal);
        struct sigaction now {};
        ASSERT_EQ(sigaction(c.signo, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, on_signal);
        // Just these three bits are compared, since the platform may report further flags of its
        // own.
        EXPECT_EQ(now.sa_flags & (SA_RESTART | SA_SIGINFO | SA_RESETHAND), c.flags) << c.signo;
        EXPECT_EQ(posix_signal(c.signo, before), on_signal);
    }
    // SIGKILL cannot be caught and 0 is no signal number, so sigaction refuses both and the
    // wrapper has to pass that on as SIG_ERR.
    EXPECT_EQ(posix_signal(SIGKILL, on_signal), SIG_ERR);
    EXPECT_EQ(posix_signal(0, on_signal), SIG_ERR);
}

TEST(TkPosix, UsleepSplitsWholeSeconds)
{
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // 1000001 microseconds are 1 s and 1000 ns. Put into tv_nsec alone they would be 1000001000,
    // above the limit of 999999999.
    EXPECT_EQ(posix_usleep(1000001), 0);  // must not be refused as an invalid nanosecond count
    EXPECT_EQ(posix_usleep(1000), 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    // There is no upper bound, because a busy machine may wake the process late. The nanosecond
    // difference may be negative; the seconds difference makes up for it.
    EXPECT_GE(end.tv_sec - start.tv_sec + (end.tv_nsec - start.tv_nsec) / 1e9, 1.0);
}

TEST(TkPosix, MallocGivesWholeAlignedPages)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages these sizes need 1, 1, 1 and 2 pages: nothing, a part of a page, an
    // exact fit and one byte too many.
    for (size_t size : {size_t(0), size_t(1), page, page + 1}) {
        void *block = posix_malloc(size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
        // Adding page - 1 before dividing rounds up: 4097 gives 8192 / 4096 = 2. Zero bytes would
        // give 0 here, but one page is expected.
        size_t pages = size == 0 ? 1 : (size + page - 1) / page;
        memset(block, 0xa5, pages * page);  // the whole rounded length is usable
        free(block);
    }
    // Rounding this size up wraps around: with 4096-byte pages, SIZE_MAX - 10 + 4095 becomes 4084,
    // which is 0 pages. The call has to return null instead of a tiny block. The child lets its
    // message be captured.
    auto r = tktest::run_in_child([] {
        if (posix_malloc(SIZE_MAX - 10) == nullptr)
            printf("null\n");
    });
    EXPECT_EQ(r.out, "null\n");
    // rfind with start position 0 can match at the beginning alone, so this is a prefix test that
    // leaves the rest of the message open.
    EXPECT_EQ(r.err.rfind("posix_malloc(): ", 0), 0u) << r.err;
}

// What the surviving daemon process saw, sent back over a pipe.
struct DaemonReport {
    // The struct crosses the pipe as raw bytes, so it must stay free of pointers and of types such
    // as std::string. Writer and reader are forks of one program and agree on the layout.
    int result;
    pid_t pid, sid, pgid;
    char cwd[256];
    int null_streams;  // how many of 0, 1, 2 are /dev/null
    int stdin_flags;
    int hup_ignored;
};

// Runs daemonize(nochdir, noclose) in a helper under a reaping parent; returns the
// survivor's report.
struct DaemonRun {
    DaemonReport report {};
    // Session of the test process, which its forks inherit until one of them starts a new session.
    pid_t original_sid = 0;
};

// Three forks deep: the test forks a reaper, the reaper forks a helper, and the helper calls
// daemonize(), which forks again. The survivor writes its report to the pipe, the test reads it,
// then waits for the reaper, which itself ends after its last child.
DaemonRun run_daemonize(int nochdir, int noclose)
{
    DaemonRun run;
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    run.original_sid = getsid(0);
    pid_t reaper = fork();
    if (reaper == 0) {
        // The reaper adopts the first child once the helper has ended.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        pid_t helper = fork();
        if (helper == 0) {
            close(fds[0]);
            // A directory other than "/" is needed to tell a kept working directory from a changed
            // one. Leaving here sends no report, so the read in the test comes up short and fails.
            if (chdir("/tmp") != 0)
                _exit(3);
            FILE *streams = tmpfile();  // standard streams that are not /dev/null
            for (int fd = 0; fd < 3; ++fd)
                dup2(fileno(streams), fd);
            DaemonReport rep {};
            // The calling processes end inside daemonize(), so after success the lines below run
            // in the survivor and describe it.
            rep.result = daemonize(nochdir, noclose);
            rep.pid = getpid();
            rep.sid = getsid(0);
            rep.pgid = getpgid(0);
            if (!getcwd(rep.cwd, sizeof rep.cwd))
                strcpy(rep.cwd, "?");
            struct stat null_st;
            // The streams are compared by device number, which works however the descriptor was
            // opened.
            stat("/dev/null", &null_st);
            for (int fd = 0; fd < 3; ++fd) {
                struct stat st;
                if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev)
                    ++rep.null_streams;
            }
            // F_GETFL returns status flags as well; the mask leaves just the access mode.
            rep.stdin_flags = fcntl(0, F_GETFL) & O_ACCMODE;
            struct sigaction hup {};
            sigaction(SIGHUP, nullptr, &hup);
            rep.hup_ignored = hup.sa_handler == SIG_IGN;
            // The report is smaller than PIPE_BUF, so it enters the pipe in one piece and a single
            // read can fetch it whole.
            ssize_t n = write(fds[1], &rep, sizeof rep);
            // _exit skips exit handlers and stdio flushing, which would otherwise run the test
            // program's inherited state a second time.
            _exit(n == ssize_t(sizeof rep) ? 42 : 43);
        }
        close(fds[1]);
        // As subreaper this process also inherits orphaned descendants, so wait() fails for want
        // of children only after the daemon has ended too.
        while (wait(nullptr) > 0) {
        }
        _exit(0);
    }
    // Must come before the read: with this write end open, a helper that died without a report
    // would leave the read blocked instead of at end of file.
    close(fds[1]);
    EXPECT_EQ(read(fds[0], &run.report, sizeof run.report), ssize_t(sizeof run.report));
    int status;
    // The reaper outlives the processes below it, so once it is collected no daemon is left behind
    // by the test.
    waitpid(reaper, &status, 0);
    close(fds[0]);
    return run;
}

TEST(TkDaemonize, DetachesIntoNewSessionWithNullStreams)
{
    DaemonRun run = run_daemonize(0, 0);
    EXPECT_EQ(run.report.result, 0);
    EXPECT_STREQ(run.report.cwd, "/");
    EXPECT_EQ(run.report.null_streams, 3);
    EXPECT_EQ(run.report.stdin_flags, O_RDONLY);
    EXPECT_EQ(run.report.hup_ignored, 1);
    EXPECT_NE(run.report.sid, run.original_sid);
    EXPECT_NE(run.report.sid, run.report.pid);  // the second fork gave up session leadership
}

TEST(TkDaemonize, FlagsKeepDirectoryAndStreams)
{
    // The helper started in /tmp with a temporary file as its streams, so both must be found
    // unchanged.
    DaemonRun run = run_daemonize(1, 1);
    EXPECT_EQ(run.report.result, 0);
    EXPECT_STREQ(run.report.cwd, "/tmp");
    EXPECT_EQ(run.report.null_streams, 0);
}

TEST(TkDaemonize, BothParentsExitWithZero)
{
    // Under a subreaper: the helper, the first child and the survivor all end; the survivor
    // with 42 after its report, the two parents with 0.
    int back[2];
    ASSERT_EQ(pipe(back), 0);
    pid_t reaper = fork();
    if (reaper == 0) {
        close(back[0]);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        pid_t helper = fork();
        if (helper == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            // The two parents leave inside daemonize(), so 42 can come from the survivor alone; 43
            // marks a failed call.
            _exit(daemonize(1, 1) == 0 ? 42 : 43);
        }
        std::string codes;
        int status;
        // Each ended process adds its code and a blank, for instance "0 42 0 ".
        while (wait(&status) > 0)
            codes += WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) + " " : "signal ";
        ssize_t n = write(back[1], codes.data(), codes.size());
        _exit(n > 0 ? 0 : 1);
    }
    close(back[1]);
    // Zero-filled and read one byte short, so the text is terminated.
    char buf[64] = {};
    ssize_t n = read(back[0], buf, sizeof buf - 1);
    close(back[0]);
    waitpid(reaper, nullptr, 0);
    ASSERT_GT(n, 0);
    std::string codes(buf);
    // Order of the endings is not fixed; the sorted multiset is.
    std::vector<std::string> parts;
    // Each entry ends with a blank, so the loop cuts up to the blank and goes on behind it: "0 42
    // 0 " gives "0", "42" and "0".
    for (size_t at = 0, end; (end = codes.find(' ', at)) != std::string::npos; at = end + 1)
        parts.push_back(codes.substr(at, end - at));
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(parts, (std::vector<std::string>{"0", "0", "42"})) << codes;
}

// In a child: the handlers only set flags, and SIGPIPE is taken once.
TEST(TkDaemonSignals, HandlersSetFlags)
{
    // Handlers and flags belong to the whole process, hence the child. Its exit codes 10, 11 and
    // 12 tell which step failed.
    tktest::ChildResult r = tktest::run_in_child([] {
        if (daemon_signals_install() != nullptr || daemon_signals_stop_requested() || daemon_signals_take_sigpipe())
            _exit(10);
        // In a single-threaded process raise() returns after the handler has run, so the flag can
        // be checked at once. Without the handler SIGPIPE would end the child.
        raise(SIGPIPE);
        // The first take reports the signal and clears it, the second must find nothing, and the
        // stop flag must not have moved.
        if (!daemon_signals_take_sigpipe() || daemon_signals_take_sigpipe() || daemon_signals_stop_requested())
            _exit(11);
        raise(SIGTERM);
        if (!daemon_signals_stop_requested())
            _exit(12);
        _exit(0);
    });
    EXPECT_TRUE(r.exited(0)) << r.status;
}

TEST(TkDaemonize, AppendStdStreamsToAFile)
{
    const testsupport::TempDir dir("tk-append");
    std::string path = dir.file("log");
    tktest::ChildResult r = tktest::run_in_child([&] {
        printf("before\n");
        // Buffered text goes wherever descriptor 1 points when it is flushed; without this
        // "before" could end up in the log.
        fflush(stdout);
        if (daemon_append_std_streams(path.c_str()) != 0)
            _exit(10);
        printf("out\n");
        // Flushed before the write to stderr to fix the order in the file, and because _exit would
        // discard what is still buffered.
        fflush(stdout);
        fprintf(stderr, "err\n");
        fflush(stderr);
        // The directory "missing" does not exist, so the file cannot be created and the call must
        // return 1.
        _exit(daemon_append_std_streams(dir.file("missing/log").c_str()) == 1 ? 0 : 11);
    });
    EXPECT_TRUE(r.exited(0)) << r.status;
    EXPECT_EQ(r.out, "before\n");
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[64] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(text, n), "out\nerr\n");
}

TEST(TkCrashHandler, SetupReturnsOneAndKeepsOtherSignals)
{
    auto r = tktest::run_in_child([] {
        printf("%d\n", setup_sigsegv());
        struct sigaction now {};
        sigaction(SIGSEGV, nullptr, &now);
        // SA_SIGINFO shows that a handler taking signal details was installed for SIGSEGV.
        printf("%d\n", (now.sa_flags & SA_SIGINFO) != 0);
        sigaction(SIGTERM, nullptr, &now);
        printf("%d\n", now.sa_handler == SIG_DFL);
    });
    EXPECT_EQ(r.out, "1\n1\n1\n");
    EXPECT_EQ(r.err, "");
}

TEST(TkCrashHandler, CrashPrintsSignalAndStackTraceAndExits255)
{
    struct Case {
        int signo;
        const char *description;
    } cases[] = {{SIGSEGV, "Segmentation fault"}, {SIGABRT, "Aborted"}, {SIGPIPE, "Broken pipe"},
                 {SIGFPE, "Floating point exception"}};
    for (const Case &c : cases) {
        auto r = tktest::run_in_child([&] {
            setup_sigsegv();
            // SIGSEGV comes from a real bad store, the other signals from raise(). The handler
            // must end the process with 255; a plain return would give another status.
            if (c.signo == SIGSEGV)
                crash_here();
            raise(c.signo);
        });
        SCOPED_TRACE(c.description);
        EXPECT_TRUE(r.exited(255)) << r.status;
        // The pattern wants a time stamp in the style of ctime with a blank-padded day, the signal
        // line, then at least one frame. Addresses have two hex digits per byte, so 16 where
        // pointers take 8 bytes.
        std::regex expected(std::string(R"(^\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\] )") +
                            "Program received signal " + c.description + R"(\.
Stack trace:
(#[0-9]+ +0x[0-9a-f]{)" + std::to_string(sizeof(void *) * 2) + R"(} in [^ ]+ from [^\n]+
)+End of stack trace\.
$)");
        EXPECT_TRUE(std::regex_search(r.err, expected)) << r.err;
    }
}

TEST(TkCrashHandler, TraceNamesTheCrashingFunctionAndEndsAtMain)
{
    auto r = tktest::run_in_child([] {
        setup_sigsegv();
        crash_here();
    });
    // A substring search, so the mangled name _Z10crash_herev matches as well.
    EXPECT_NE(r.err.find("crash_here"), std::string::npos) << r.err;
    size_t main_frame = r.err.find(" in main from ");
    ASSERT_NE(main_frame, std::string::npos) << r.err;
    // Cuts the text behind the line of main: what remains must be the closing line, with no
    // start-up frames of the C library between.
    EXPECT_EQ(r.err.substr(r.err.find('\n', main_frame) + 1), "End of stack trace.\n");
}

// The older form: four signals, the signal's name and description, raw symbol lines,
// no time stamp, status 255; SIGABRT is left to its default action.
TEST(TkCrashHandler, NonDedicatedFormPrintsSymbolLinesAndExits255)
{
    struct Case {
        const char *what;
        const char *first_line;
    } cases[] = {{"segv", "Program received signal SIGSEGV, Segmentation fault.\n"},
                 {"bus", "Program received signal SIGBUS, Bus error.\n"},
                 {"fpe", "Program received signal SIGFPE, Floating point exception.\n"},
                 {"ill", "Program received signal SIGILL, Illegal instruction.\n"}};
    // A dot does not match a line feed, so the trace has 1 to 20 non-empty lines, which group 1
    // collects for the name checks.
    const std::regex trace("^Stack trace \\(non-dedicated\\):\n((.+\n){1,20})End of stack trace\\.\n$");
    for (const Case &c : cases) {
        const testsupport::RunResult r = testsupport::run({CRASH_NON_DEDICATED_PATH, c.what}, 60000);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.status, 255) << r.signal;
        // An assertion, because the substr below would throw if the output were shorter than the
        // expected first line.
        ASSERT_EQ(r.err.compare(0, strlen(c.first_line), c.first_line), 0) << r.err;
        std::smatch m;
        std::string rest = r.err.substr(strlen(c.first_line));
        ASSERT_TRUE(std::regex_match(rest, m, trace)) << r.err;
        EXPECT_NE(m[1].str().find("main"), std::string::npos) << r.err;
        if (strcmp(c.what, "segv") == 0) {
            EXPECT_NE(m[1].str().find("write_through_null"), std::string::npos) << r.err;
        }
    }
    // No handler output is expected and the process must die by the signal itself, not by an exit
    // status.
    const testsupport::RunResult abort = testsupport::run({CRASH_NON_DEDICATED_PATH, "abrt"}, 60000);
    EXPECT_EQ(abort.signal, SIGABRT) << abort.status;
    EXPECT_EQ(abort.err, "");
}

const std::string &big_text()
{
    // 48 MiB, three times the 16 MiB of spare room the test grants, so a copy cannot fit. Being
    // static, it is built once and then shared with the forked children.
    static const std::string text(size_t(48) << 20, 'x');
    return text;
}

TEST(TkChecked, OutOfMemoryEndsWithStatus12)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space limit leaves AddressSanitizer's shadow memory no room";
#endif
    struct Case {
        const char *caller;
        // The lambdas capture nothing and so convert to plain function pointers; the caller's name
        // has to be passed in.
        void (*allocate)(const char *);
    } cases[] = {
        {"pacerd_task_create", [](const char *who) { checked_malloc(size_t(1) << 30, who); }},
        {"tss_create", [](const char *who) { checked_calloc(size_t(1) << 20, 1024, who); }},
        {"grow", [](const char *who) { checked_realloc(checked_malloc(16, who), size_t(1) << 30, who); }},
        {"product", [](const char *who) { checked_calloc(SIZE_MAX / 2, 4, who); }},
        {"copy", [](const char *who) { checked_strdup(big_text().c_str(), who); }},
    };
    big_text();  // made before the limit
    for (const Case &c : cases) {
        auto r = tktest::run_in_child([&] {
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            // Room for what the process holds now and a little more.
            FILE *maps = fopen("/proc/self/statm", "r");
            // The first number in statm is the size of the whole address space in pages, the same
            // quantity that RLIMIT_AS limits.
            unsigned long pages = 0;
            if (!maps || fscanf(maps, "%lu", &pages) != 1)
                _exit(90);
            fclose(maps);
            // With 10000 pages of 4096 bytes the limit becomes 40960000 + 16777216 = 57737216
            // bytes. Just the soft limit changes, which needs no privilege.
            limit.rlim_cur = pages * size_t(sysconf(_SC_PAGESIZE)) + (size_t(16) << 20);
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(91);
            // Must not return. The codes 90 to 92 keep a failed setup and a returning allocator
            // apart from the expected 12.
            c.allocate(c.caller);
            _exit(92);
        });
        SCOPED_TRACE(c.caller);
        EXPECT_TRUE(r.exited(12)) << r.status;
        EXPECT_EQ(r.err, std::string(c.caller) + "(): Out of memory.\n");
    }
}

TEST(TkChecked, NullArgumentsAreReportedNotFollowed)
{
    auto r = tktest::run_in_child([] {
        printf("%p ", static_cast<void *>(checked_strdup(nullptr, "f")));
        printf("%p ", static_cast<void *>(checked_strndup(nullptr, 3, "g")));
        printf("%d\n", checked_free(nullptr, "h"));
        char *s = checked_strndup("abcdef", 3, "k");
        printf("%s ", s);
        printf("%d\n", checked_free(s, "k"));
        // The 16 bytes are summed to show that they come back zeroed.
        char *z = static_cast<char *>(checked_calloc(4, 4, "z"));
        int sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += z[i];
        printf("%d\n", sum);
        free(z);
        // The C standard lets malloc(0) return null, which must not be mistaken for running out of
        // memory; a non-null block is expected.
        void *zero = checked_malloc(0, "m");
        printf("%d\n", zero != nullptr);
        free(zero);
    });
    // glibc prints a null pointer as "(nil)". Freeing null gives -1, freeing a real block 0.
    EXPECT_EQ(r.out, "(nil) (nil) -1\nabc 0\n0\n1\n");
    EXPECT_EQ(r.err,
              "f(): Try to strdup a NULL pointer.\ng(): Try to strndup a NULL pointer.\n"
              "h(): Try to free a NULL pointer.\n");
}

}  // namespace
