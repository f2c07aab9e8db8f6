// Writes in directories that others can write: what a planter leaves at the name (a
// symbolic link, a link at the directory, a hard link, a FIFO, a directory) is refused or
// replaced, and the file it points to stays as it was. Also the v_fpprintf file logger and
// the SNMP status files, which write through these calls.
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/safe_file.h"
#include "test_files.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <atomic>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dcinema-toolkit/file.h"

// Stand-ins for two calls of the C library, for this test program only. While no_proc_names
// is set, a file cannot be named through /proc (as on a system without /proc), so a replace
// writes its data under the temporary name. before_named_lock, when set, runs once, just
// before the first blocking lock taken on a file that has a name.
namespace {
std::atomic<bool> no_proc_names{false};
std::function<void()> before_named_lock;
}  // namespace

extern "C" int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    if (no_proc_names && strncmp(from, "/proc/self/fd/", 14) == 0) {
        errno = ENOENT;
        return -1;
    }
    return int(syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}

extern "C" int flock(int fd, int operation)
{
    struct stat st;
    if (before_named_lock && operation == LOCK_EX && fstat(fd, &st) == 0 && st.st_nlink > 0) {
        auto run = std::move(before_named_lock);
        before_named_lock = nullptr;
        run();
    }
    return int(syscall(SYS_flock, fd, operation));
}

namespace {

using testsupport::readFile;

class TkSafeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        shared_ = top_ + "/shared";      // the directory others can write
        outside_ = top_ + "/outside";    // where the planted links point
        ASSERT_EQ(mkdir(shared_.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(outside_.c_str(), 0755), 0);
        victim_ = outside_ + "/precious";
        std::ofstream(victim_) << "precious";
        chmod(victim_.c_str(), 0600);
    }

    static bool isLink(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    void expectVictimUntouched()
    {
        EXPECT_EQ(readFile(victim_), "precious");
        struct stat st;
        ASSERT_EQ(stat(victim_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    // The plants, each leaving something at shared_/name.
    enum Plant { SYMLINK, DIRECTORY_LINK, HARD_LINK, FIFO, DIRECTORY };
    // Returns the path the daemon would write.
    std::string plant(Plant kind)
    {
        std::string path = shared_ + "/status";
        switch (kind) {
        case SYMLINK: EXPECT_EQ(symlink(victim_.c_str(), path.c_str()), 0); break;
        case DIRECTORY_LINK:
            EXPECT_EQ(symlink(outside_.c_str(), (shared_ + "/log").c_str()), 0);
            path = shared_ + "/log/precious";
            break;
        case HARD_LINK: EXPECT_EQ(link(victim_.c_str(), path.c_str()), 0); break;
        case FIFO: EXPECT_EQ(mkfifo(path.c_str(), 0666), 0); break;
        case DIRECTORY: EXPECT_EQ(mkdir(path.c_str(), 0777), 0); break;
        }
        return path;
    }

    testsupport::TempDir tmp_{"tk_safe_file"};  // removed with all it holds after the test
    std::string top_ = tmp_.path(), shared_, outside_, victim_;
};

TEST_F(TkSafeFile, WritesCreateTruncateAndAppendPlainFiles)
{
    umask(022);
    std::string path = shared_ + "/flag";
    ASSERT_EQ(safe_file_write(path.c_str(), 0666, "1", 1), 0);
    EXPECT_EQ(readFile(path), "1");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "created with the mode less the umask";
    ASSERT_EQ(safe_file_write(path.c_str(), 0666, "", 0), 0);
    EXPECT_EQ(readFile(path), "") << "truncated";

    FILE *f = safe_file_fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("one\n", f);
    fclose(f);
    f = safe_file_fopen(path.c_str(), "ae");
    ASSERT_NE(f, nullptr);
    fputs("two\n", f);
    fclose(f);
    EXPECT_EQ(readFile(path), "one\ntwo\n");
    EXPECT_EQ(safe_file_fopen(path.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(safe_file_replace(path.c_str(), 0644, "new", 3), 0);
    EXPECT_EQ(readFile(path), "new");
    ASSERT_EQ(safe_file_remove(path.c_str()), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(safe_file_remove(path.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(safe_file_refused(ENOENT));

    // A missing directory is an ordinary failure, not a refusal.
    EXPECT_EQ(safe_file_write((shared_ + "/missing/flag").c_str(), 0644, "1", 1), -1);
    EXPECT_FALSE(safe_file_refused(errno));
}

TEST_F(TkSafeFile, OpensForWritingRefuseWhatWasPlanted)
{
    struct Op {
        const char *what;
        std::function<int(const char *)> run;  // 0 on success
    };
    const Op ops[] = {
        {"write", [](const char *p) { return safe_file_write(p, 0666, "1", 1); }},
        {"open O_TRUNC", [](const char *p) {
             int fd = safe_file_open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
             return fd < 0 ? -1 : close(fd);
         }},
        {"open O_APPEND", [](const char *p) {
             int fd = safe_file_open(p, O_WRONLY | O_CREAT | O_APPEND, 0644);
             return fd < 0 ? -1 : close(fd);
         }},
        {"fopen a", [](const char *p) {
             FILE *f = safe_file_fopen(p, "a");
             return f ? fclose(f) : -1;
         }},
        {"v_fpprintf", [](const char *p) { return v_fpprintf(p, V_ERROR, "line\n"); }},
    };
    const struct {
        Plant plant;
        const char *name;
        int error;
    } plants[] = {
        {SYMLINK, "link at the name", ELOOP},
        {DIRECTORY_LINK, "link at the directory", ELOOP},
        {HARD_LINK, "hard link", ELOOP},
        {FIFO, "FIFO without a reader", EINVAL},
        {DIRECTORY, "directory", EISDIR},
    };
    for (const auto &op : ops) {
        for (const auto &p : plants) {
            SCOPED_TRACE(std::string(op.what) + ", " + p.name);
            std::string path = plant(p.plant);
            errno = 0;
            EXPECT_EQ(op.run(path.c_str()), -1);
            EXPECT_EQ(errno, p.error);
            EXPECT_TRUE(safe_file_refused(errno));
            expectVictimUntouched();
            ASSERT_EQ(system(("rm -rf " + shared_ + "/status " + shared_ + "/log").c_str()), 0);
        }
    }
}

TEST_F(TkSafeFile, ReplaceAndRemoveNeverReachThroughALink)
{
    // A link at the name is replaced by the new file, the FIFO too.
    for (Plant kind : {SYMLINK, HARD_LINK, FIFO}) {
        std::string path = plant(kind);
        ASSERT_EQ(safe_file_replace(path.c_str(), 0644, "Normal\n", 7), 0) << kind;
        EXPECT_FALSE(isLink(path));
        EXPECT_EQ(readFile(path), "Normal\n");
        expectVictimUntouched();
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    std::string path = plant(DIRECTORY_LINK);
    EXPECT_EQ(safe_file_replace(path.c_str(), 0644, "x", 1), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(safe_file_remove(path.c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    expectVictimUntouched();
    EXPECT_EQ(system(("ls " + outside_ + " | grep -qv '^precious$'").c_str()) == 0, false)
        << "nothing new in the directory the link points to";
    ASSERT_EQ(unlink((shared_ + "/log").c_str()), 0);

    path = plant(SYMLINK);
    ASSERT_EQ(safe_file_remove(path.c_str()), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the link itself is removed";
    expectVictimUntouched();
}

// The first replace of a name in a process removes what killed writers left, and nothing
// else: a file that a person or another program keeps beside the name stays, whatever its
// suffix.
TEST_F(TkSafeFile, ReplaceRemovesOnlyTheLeftoversOfItsOwnWriters)
{
    const struct {
        const char *name;
        bool kept;
    } cases[] = {
        {"sync.backup", true},        {"sync.2024Q1", true},         {"sync.Ab3dE9", true},
        {"sync.~1234~", true},        {"sync.~tmp~Ab3dE", true},     {"syncs.~tmp~Ab3dE9", true},
        {"sync.~tmp~Ab3dE9", false},
    };
    for (const auto &c : cases)
        testsupport::writeFile(shared_ + "/" + c.name, "keep");
    ASSERT_EQ(safe_file_replace((shared_ + "/sync").c_str(), 0644, "1", 1), 0);
    EXPECT_EQ(readFile(shared_ + "/sync"), "1");
    for (const auto &c : cases)
        EXPECT_EQ(access((shared_ + "/" + c.name).c_str(), F_OK) == 0, c.kept) << c.name;
}

// A person's files beside the name whose suffix is a tilde then six letters or digits
// ("sync.~backup", a copy kept with a tilde as editors do, a dated one) are not what killed
// writers leave: the first replace of the name in a process keeps them.
TEST_F(TkSafeFile, APersonsFileWithATildeAndSixLettersIsNoLeftover)
{
    const char *kept[] = {"sync.~backup", "sync.~orig01", "sync.~2024Q1"};
    for (const char *name : kept)
        testsupport::writeFile(shared_ + "/" + name, "keep");
    ASSERT_EQ(safe_file_replace((shared_ + "/sync").c_str(), 0644, "1", 1), 0);
    for (const char *name : kept)
        EXPECT_EQ(access((shared_ + "/" + name).c_str(), F_OK), 0) << name << " was removed";
}

// A file whose name is as long as a name may be (or within the temporary name's twelve more
// bytes of it) is made and read as any other, but cannot be replaced: its temporary name is
// too long. Fails today: -1, ENAMETOOLONG, for each length.
TEST_F(TkSafeFile, DISABLED_ANameUpToTheLengthLimitIsReplaced)
{
    for (size_t length : {size_t(NAME_MAX), size_t(NAME_MAX - 1), size_t(NAME_MAX - 11)}) {
        const std::string path = shared_ + "/" + std::string(length, 'n');
        testsupport::writeFile(path, "old");
        ASSERT_EQ(readFile(path), "old") << length;
        errno = 0;
        EXPECT_EQ(safe_file_replace(path.c_str(), 0644, "new", 3), 0) << length << ": " << strerror(errno);
        EXPECT_EQ(readFile(path), "new") << length;
        unlink(path.c_str());
    }
}

// A process that forks while another of its threads is in the first-replace sweep's record
// (a daemon starting a helper while a thread writes its status): the child's record's mutex
// is held by a thread that does not exist in the child, and the child's first replace of any
// name waits for ever. Fails today: a child is killed by its alarm within the forks tried.
TEST_F(TkSafeFile, DISABLED_AChildForkedWhileAThreadSweepsCanReplace)
{
    // A directory given as a path-only descriptor: each replace takes the record's mutex and
    // then fails at once, so the thread spends much of its time holding it.
    const int directory = open(shared_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    std::atomic<bool> stop{false};
    std::thread sweeper([&] {
        unsigned n = 0;
        while (!stop)
            safe_file_replace_at(directory, ("t" + std::to_string(n++ % 64)).c_str(), 0644, "x", 1);
    });
    int hung = 0, tried = 0;
    for (; tried < 300 && hung == 0; ++tried) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            _exit(safe_file_replace((shared_ + "/child" + std::to_string(tried)).c_str(), 0644, "c", 1) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        hung += WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    }
    stop = true;
    sweeper.join();
    close(directory);
    EXPECT_EQ(hung, 0) << "a child hung in its first replace after " << tried << " forks";
}

// Without /proc the data are written under the temporary name, which exists for a moment
// before its writer locks it. Another process's first replace of the name, in that moment,
// takes it for a leftover and removes it: the writer makes its file again under a new name,
// and its replace still succeeds.
TEST_F(TkSafeFile, ANamedTemporaryFileRemovedBeforeItIsLockedIsMadeAgain)
{
    const std::string path = shared_ + "/feed_flag";  // a name no other test replaces
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {  // forked before this process's first replace of the name
        char c;
        int rc = read(go[0], &c, 1) == 1 ? safe_file_replace(path.c_str(), 0644, "theirs", 6) : -1;
        _exit(write(done[1], "x", 1) == 1 && rc == 0 ? 0 : 1);
    }
    before_named_lock = [&] {
        char c;
        if (write(go[1], "x", 1) != 1 || read(done[0], &c, 1) != 1)
            ADD_FAILURE() << "the other writer did not run";
    };
    no_proc_names = true;
    const int rc = safe_file_replace(path.c_str(), 0644, "ours", 4);
    const int error = errno;
    no_proc_names = false;
    before_named_lock = nullptr;
    int status = -1;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(status, 0) << "the other writer's replace";
    for (int fd : {go[0], go[1], done[0], done[1]})
        close(fd);
    EXPECT_EQ(rc, 0) << strerror(error);
    EXPECT_EQ(readFile(path), "ours");
    int entries = 0;
    DIR *d = opendir(shared_.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent *e = readdir(d))
        entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 1) << "a temporary file left behind";
}

// A directory walked from the top follows no link at any component, makes nothing below
// one, and the files made inside the directory it opened stay there whatever is done to
// the path afterwards.
TEST_F(TkSafeFile, ADirectoryIsWalkedWithoutFollowingAnyLink)
{
    ASSERT_EQ(symlink(outside_.c_str(), (shared_ + "/feeds").c_str()), 0);
    ASSERT_EQ(lchown((shared_ + "/feeds").c_str(), 65534, 65534), 0);  // another user's link
    testsupport::writeFile(shared_ + "/plain", "x");
    struct Case {
        std::string path;
        int create;
        int error;
    } cases[] = {
        {shared_ + "/feeds", 0, ELOOP},       {shared_ + "/feeds/10", 1, ELOOP},
        {shared_ + "/feeds/10/", 1, ELOOP},   {shared_ + "/plain/10", 1, ENOTDIR},
        {shared_ + "/missing/10", 0, ENOENT},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(safe_file_open_directory(c.path.c_str(), c.create, 0755), -1) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_NE(access((outside_ + "/10").c_str(), F_OK), 0) << "made through the link";

    const int dir = safe_file_open_directory((shared_ + "//own/10/").c_str(), 1, 0755);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(safe_file_replace_at(dir, "enabled", 0644, "1", 1), 0);
    // The path is swapped for a link once the directory is open: the files still go into it.
    ASSERT_EQ(rename((shared_ + "/own").c_str(), (shared_ + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(outside_.c_str(), (shared_ + "/own").c_str()), 0);
    ASSERT_EQ(lchown((shared_ + "/own").c_str(), 65534, 65534), 0);  // another user's link
    const int fd = safe_file_create_at(dir, "list", O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    close(fd);
    const int again = safe_file_open_at(dir, "enabled", O_RDWR, 0);
    EXPECT_GE(again, 0);
    close(again);
    for (const char *name : {"", "a/b", ".", ".."}) {
        errno = 0;
        EXPECT_EQ(safe_file_open_at(dir, name, O_RDWR | O_CREAT, 0644), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
        EXPECT_EQ(safe_file_replace_at(dir, name, 0644, "x", 1), -1) << name;
    }
    close(dir);
    EXPECT_EQ(readFile(shared_ + "/moved/10/enabled"), "1");
    EXPECT_EQ(access((shared_ + "/moved/10/list").c_str(), F_OK), 0);
    EXPECT_EQ(system(("ls " + outside_ + " | grep -qv '^precious$'").c_str()) == 0, false);
    expectVictimUntouched();

    const int top = safe_file_open_directory("///", 0, 0);
    EXPECT_GE(top, 0);
    close(top);
}

// Creating anew: whatever a planter left at the name is removed, not opened, and the file
// made is this process's own, with the mode given whatever the umask; another user's file
// there, still open in the planter's hands, is no longer the one at the name.
TEST_F(TkSafeFile, CreateMakesTheFileAnewWhateverStoodThere)
{
    const std::string path = shared_ + "/status";
    for (Plant kind : {SYMLINK, HARD_LINK, FIFO}) {
        plant(kind);
        const int fd = safe_file_create(path.c_str(), O_RDWR, 0644);
        ASSERT_GE(fd, 0) << kind << " " << strerror(errno);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0) << kind;
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        close(fd);
        expectVictimUntouched();
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    const int theirs = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(fchown(theirs, testsupport::OTHER_USER, testsupport::OTHER_USER), 0);
    const mode_t mask = umask(077);
    const int fd = safe_file_create(path.c_str(), O_WRONLY, 0644);
    umask(mask);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(theirs, "forged", 6), 6);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(readFile(path), "");
    close(fd);
    close(theirs);
    ASSERT_EQ(unlink(path.c_str()), 0);

    plant(DIRECTORY);
    EXPECT_EQ(safe_file_create(path.c_str(), O_RDWR, 0644), -1);
    EXPECT_EQ(errno, EISDIR);
    ASSERT_EQ(rmdir(path.c_str()), 0);
    const std::string through = plant(DIRECTORY_LINK);
    EXPECT_EQ(safe_file_create(through.c_str(), O_RDWR, 0644), -1);
    EXPECT_EQ(errno, ELOOP);
    expectVictimUntouched();
    EXPECT_EQ(safe_file_create(path.c_str(), O_RDONLY, 0644), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Reading what stands at a name in a shared directory: only a regular file (also behind a
// link) is read; the rest is refused at once, without being opened, and the readers of
// the small-file helpers count it as a file that cannot be read. A hang ends the test.
TEST_F(TkSafeFile, ReadingTakesRegularFilesOnlyAndNeverWaits)
{
    alarm(60);
    const std::string fifo = outside_ + "/fifo", socket_path = outside_ + "/socket";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    struct Case {
        const char *what;
        std::function<void(const std::string &)> plant;
        int error;  // 0: read, with the victim's text
    };
    const Case cases[] = {
        {"regular file", [&](const std::string &p) { testsupport::writeFile(p, "precious"); }, 0},
        {"link to a regular file", [&](const std::string &p) { ASSERT_EQ(symlink(victim_.c_str(), p.c_str()), 0); }, 0},
        {"missing", [](const std::string &) {}, ENOENT},
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, EINVAL},
        {"link to a FIFO", [&](const std::string &p) { ASSERT_EQ(symlink(fifo.c_str(), p.c_str()), 0); }, EINVAL},
        {"socket", [&](const std::string &p) { ASSERT_EQ(symlink(socket_path.c_str(), p.c_str()), 0); }, EINVAL},
        {"directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }, EISDIR},
        {"link to a device", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, EINVAL},
        {"link to a terminal", [](const std::string &p) { ASSERT_EQ(symlink("/dev/tty", p.c_str()), 0); }, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = shared_ + "/page";
        c.plant(path);
        char buffer[64] = {};
        ssize_t n = safe_file_read(path.c_str(), buffer, sizeof buffer);
        char *data = nullptr;
        size_t length = 99;
        int all = safe_file_read_all(path.c_str(), 1 << 20, &data, &length);
        char line[64];
        if (c.error == 0) {
            EXPECT_EQ(std::string(buffer, size_t(n)), "precious");
            ASSERT_EQ(all, 0);
            EXPECT_EQ(std::string(data, length), "precious");
            EXPECT_EQ(data[length], '\0');
            EXPECT_EQ(read_string_from_file(path.c_str(), line, sizeof line), 0);
            EXPECT_EQ(load_string_from_file(path.c_str(), line, sizeof line), 0);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(all, -1);
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(safe_file_refused(c.error), c.error != ENOENT);
            EXPECT_EQ(read_string_from_file(path.c_str(), line, sizeof line), -1);
            EXPECT_EQ(load_string_from_file(path.c_str(), line, sizeof line), -1);
            int value;
            EXPECT_EQ(read_integer_from_file(path.c_str(), &value), -1);
        }
        free(data);
        unlink(path.c_str());
        rmdir(path.c_str());
    }
    close(listener);
    alarm(0);
}

// A process that made the file first holds a write lease on it and never gives way: every
// reader fails at once as with a file that cannot be read now, instead of waiting out the
// kernel's lease-break time, and reads it again once the lease is gone. What is opened is
// blocking, as the callers expect.
TEST_F(TkSafeFile, AWriteLeaseOnTheFileIsNotWaitedFor)
{
    const std::string path = shared_ + "/leased";
    testsupport::writeFile(path, "precious");
    testsupport::WriteLease lease(path);
    ASSERT_TRUE(lease.held());
    char buffer[64];
    EXPECT_EQ(safe_file_read(path.c_str(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    char *data = nullptr;
    size_t length = 0;
    EXPECT_EQ(safe_file_read_all(path.c_str(), 1024, &data, &length), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(read_string_from_file(path.c_str(), buffer, sizeof buffer), -1);
    lease.end();
    int fd = safe_file_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 8);
    close(fd);
}

TEST_F(TkSafeFile, ReadAllKeepsEveryByteAndHoldsToItsLimit)
{
    const std::string path = shared_ + "/whole";
    std::string text(100000, 'x');
    text[5] = '\0';  // bytes after a zero byte are kept
    testsupport::writeFile(path, text);
    char *data = nullptr;
    size_t length = 0;
    ASSERT_EQ(safe_file_read_all(path.c_str(), text.size(), &data, &length), 0);
    EXPECT_EQ(std::string(data, length), text);
    free(data);
    EXPECT_EQ(safe_file_read_all(path.c_str(), text.size() - 1, &data, &length), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(data, nullptr);
    testsupport::writeFile(path, "");
    ASSERT_EQ(safe_file_read_all(path.c_str(), 0, &data, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(data, "");
    free(data);
}

// A planter swaps the name, as fast as it can, between a regular file, a FIFO, a link to a
// device and a directory while it is read: every read gives the whole text of the regular
// file or a refusal, and none waits (a hang ends the test).
TEST_F(TkSafeFile, ANameSwappedWhileItIsReadGivesTheFileOrARefusal)
{
    alarm(120);
    const std::string path = shared_ + "/page", spare = shared_ + "/spare";
    testsupport::writeFile(path, "precious");
    std::atomic<bool> done{false};
    std::thread planter([&] {
        for (unsigned i = 0; !done; ++i) {
            switch (i % 4) {
            case 0: testsupport::writeFile(spare, "precious"); break;
            case 1: mkfifo(spare.c_str(), 0666); break;
            case 2: symlink("/dev/zero", spare.c_str()); break;
            case 3: mkdir(spare.c_str(), 0777); break;
            }
            if (rename(spare.c_str(), path.c_str()) != 0) {  // a directory cannot replace a file
                unlink(spare.c_str());
                rmdir(spare.c_str());
            }
            if (i % 4 == 3 && rmdir(path.c_str()) == 0)
                testsupport::writeFile(path, "precious");
        }
    });
    int read_whole = 0, refused = 0, other = 0;
    for (int i = 0; i < 20000; ++i) {
        char buffer[64];
        ssize_t n = safe_file_read(path.c_str(), buffer, sizeof buffer);
        if (n >= 0) {
            EXPECT_EQ(std::string(buffer, size_t(n)), "precious") << i;
            ++read_whole;
        } else if (safe_file_refused(errno))
            ++refused;
        else
            other += errno == ENOENT ? 1 : 1000000;  // only a name caught between two states is missing
    }
    done = true;
    planter.join();
    EXPECT_GT(read_whole, 0);
    EXPECT_LT(other, 1000000) << "an error other than a refusal or a missing name";
    alarm(0);
}

}  // namespace
