// The shared objects of the workers at a crash and a restart: the control state object against
// what a killed worker, another build, another user or anything else leaves at its name; the
// two blocks' mutexes when a worker dies holding them; the AutoEQ mode against the end of the
// engine run and the start of a new host. Each test binary runs alone in the sandbox, so the
// names are its own. Anything that could hang runs in a child process with a bounded wait.
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>

#include "BusTestSupport.h"
#include "WebServicesInterProcessData.h"
#include "WorkerControlState.h"

namespace {

constexpr int kChildLimitMs = 20000;  // far beyond any bounded wait of the code under test
const std::string kPath = std::string(WorkerControlState::kSharedMemoryDirectory) + "/" +
                          WorkerControlState::kSharedMemoryName;

// Runs body in a child process; its exit status, or -1 when it did not end within the limit
// (it is then killed).
int inChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
            status = 98;
        }
        _exit(status);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildLimitMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that maps the object at path, takes the mutex at its start + offset as a worker
// would, and is killed while it holds it.
void dieHoldingTheLock(const std::string& path, std::size_t size, std::size_t offset)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd < 0 || mapped == MAP_FAILED)
            _exit(1);
        reinterpret_cast<RobustMutex*>(static_cast<char*>(mapped) + offset)->lock();
        const char c = 'L';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder did not take the lock";
    close(ready[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool leftovers()
{
    bool found = false;
    if (DIR* d = opendir(WorkerControlState::kSharedMemoryDirectory)) {
        while (const dirent* e = readdir(d))
            found = found || std::strstr(e->d_name, ".new.") != nullptr;
        closedir(d);
    }
    return found;
}

WorkerControlState::AutoEqMode mode(bool enabled, const std::string& owner)
{
    WorkerControlState::AutoEqMode m;
    m.enabled = enabled;
    m.owner = owner;
    return m;
}

class WorkerControlStateTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        rmdir(kPath.c_str());
        unlink(kPath.c_str());
        boost::interprocess::shared_memory_object::remove(WebServicesInterProcessData::kSharedMemoryName);
        boost::interprocess::named_mutex::remove(WebServicesInterProcessData::kNamedMutexName);
    }
    ipc::test::LogCapture log;
};

void plantFile(off_t size, mode_t mode = 0644)
{
    const int fd = open(kPath.c_str(), O_CREAT | O_EXCL | O_RDWR, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

TEST_F(WorkerControlStateTest, WhatIsLeftAtTheNameNeverHangsAWorker)
{
    const struct {
        const char* name;
        std::function<void()> plant;
        bool replaced;  // else the worker goes on with its own values
    } cases[] = {
        {"an empty object", [] { plantFile(0); }, true},
        {"sized, never initialised", [] { plantFile(sizeof(WorkerControlState::Block)); }, true},
        {"another build's size", [] { plantFile(4096); }, true},
        {"a complete block of another user",
         [] {
             { WorkerControlState made; }
             ASSERT_EQ(chown(kPath.c_str(), 4321, 4321), 0);
         },
         true},
        {"a FIFO", [] { ASSERT_EQ(mkfifo(kPath.c_str(), 0644), 0); }, true},
        {"a symbolic link", [] { ASSERT_EQ(symlink("/tmp/elsewhere", kPath.c_str()), 0); }, true},
        {"a directory", [] { ASSERT_EQ(mkdir(kPath.c_str(), 0755), 0); }, false},
        {"marked, its mutex never initialised",
         [] {
             plantFile(sizeof(WorkerControlState::Block), 0600);
             const int fd = open(kPath.c_str(), O_RDWR);
             const uint32_t head[2] = {WorkerControlState::kMark, sizeof(WorkerControlState::Block)};
             ASSERT_EQ(pwrite(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
             close(fd);
         },
         true},
        {"a complete block others may write",
         [] {
             { WorkerControlState made; }
             ASSERT_EQ(chmod(kPath.c_str(), 0666), 0);
         },
         true},
    };
    // What a worker killed while making a new object left under the object's own name.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string unpublished = std::string(WorkerControlState::kSharedMemoryName) + ".new." +
                                    std::to_string(ended) + ".0";
    const int fd = shm_open(unpublished.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        c.plant();
        struct stat planted;
        ASSERT_EQ(lstat(kPath.c_str(), &planted), 0);
        const int status = inChild([] {
            try {
                WorkerControlState state;
                state.setAutoEqMode(mode(true, "10.0.0.5"));
                return 0;
            } catch (const std::runtime_error&) {
                return 3;  // the worker falls back to its own values
            }
        });
        ASSERT_EQ(status, c.replaced ? 0 : 3);
        EXPECT_FALSE(leftovers());
        if (!c.replaced)
            continue;
        // The replacement is the one object every worker shares.
        struct stat st;
        ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size == sizeof(WorkerControlState::Block));
        EXPECT_NE(st.st_ino, planted.st_ino) << "what was planted was adopted";
        EXPECT_EQ(st.st_mode & 077, 0u);
        WorkerControlState later;
        WorkerControlState::AutoEqMode seen;
        ASSERT_TRUE(later.getAutoEqMode(seen));
        EXPECT_TRUE(seen.enabled);
        EXPECT_EQ(seen.owner, "10.0.0.5");
    }
}

// Several workers that find one broken object at once end up sharing one replacement.
TEST_F(WorkerControlStateTest, WorkersRacingOnABrokenObjectShareOneReplacement)
{
    plantFile(sizeof(WorkerControlState::Block));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> workers;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            WorkerControlState state;
            char c;
            if (read(go[0], &c, 1) != 0)  // until the parent closes its end
                _exit(4);
            WorkerControlState::AutoEqMode seen;
            _exit(state.getAutoEqMode(seen) && seen.owner == "10.0.0.9" ? 0 : 1);
        }
        workers.push_back(pid);
    }
    close(go[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every worker has opened by now
    WorkerControlState state;
    state.setAutoEqMode(mode(true, "10.0.0.9"));
    close(go[1]);
    for (pid_t pid : workers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << pid << " status " << status;
    }
    EXPECT_FALSE(leftovers());
}

TEST_F(WorkerControlStateTest, AWorkerKilledHoldingAMutexStopsNobody)
{
    {
        WorkerControlState state;
        state.setAutoEqMode(mode(true, "10.0.0.5"));
    }
    dieHoldingTheLock(kPath, sizeof(WorkerControlState::Block), offsetof(WorkerControlState::Block, mutex));
    // The dead holder may have been writing the mode: it is forgotten, the next echo is taken.
    EXPECT_EQ(inChild([] {
                  WorkerControlState state;
                  WorkerControlState::AutoEqMode seen;
                  if (state.getAutoEqMode(seen))
                      return 1;
                  state.setAutoEqMode(mode(true, "10.0.0.7"));
                  return state.getAutoEqMode(seen) && seen.owner == "10.0.0.7" ? 0 : 2;
              }),
              0);

    { WebServicesInterProcessData created; }
    dieHoldingTheLock(std::string("/dev/shm/") + WebServicesInterProcessData::kSharedMemoryName,
                      WebServicesInterProcessData::kSize, offsetof(WebServicesInterProcessData::Data, mutex));
    EXPECT_EQ(inChild([] {
                  WebServicesInterProcessData block;
                  block.setProposedVeltoConfigResult(ProposedVeltoConfigResult(
                      LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR, "after"));
                  return block.getProposedVeltoConfigResult().getErrorMessage() == "after" ? 0 : 1;
              }),
              0);
    // Taken over once, with one line; later lockers find it as usual.
    WebServicesInterProcessData block;
    EXPECT_EQ(block.getProposedVeltoConfigResult().getErrorMessage(), "after");
}

// The state letter of /proc/<pid>/stat ('?' when there is none).
char processState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// A torn AutoEQ record: a worker that ended inside the lock while it wrote an echo (mode on,
// owner not yet copied). Trusted, it would refuse every client, the holder too, for good.
TEST_F(WorkerControlStateTest, ARecordLeftHalfWrittenByADeadHolderIsForgotten)
{
    {
        WorkerControlState state;
        state.setAutoEqMode(mode(false, ""));
    }
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(kPath.c_str(), O_RDWR);
        auto* b = static_cast<WorkerControlState::Block*>(
            mmap(nullptr, sizeof(WorkerControlState::Block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        b->mutex.lock();
        b->autoEqKnown = 1;
        b->autoEqEnabled = 1;
        std::memset(b->autoEqOwner, 0, sizeof b->autoEqOwner);
        _exit(0);  // ends inside the lock
    }
    ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
    WorkerControlState later;
    WorkerControlState::AutoEqMode seen;
    EXPECT_FALSE(later.getAutoEqMode(seen)) << "taken: enabled " << seen.enabled << " owner '" << seen.owner << "'";
    EXPECT_FALSE(later.getAutoEqMode(seen));
    std::size_t warnings = 0;
    for (const auto& e : log.at("WARN"))
        warnings += e.message.find("taken over") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(WorkerControlStateTest, AutoEqModeEndsWithTheEngineRunAndIsNotTakenFromBeforeTheHost)
{
    WorkerControlState state;
    WorkerControlState::AutoEqMode seen;
    // Ended and reaped, then ended and not yet reaped (its /proc entry, start time included, stays).
    for (const bool reaped : {true, false}) {
        SCOPED_TRACE(reaped ? "reaped" : "a zombie");
        const pid_t engine = fork();
        if (engine == 0) {
            for (;;)
                pause();
        }
        state.setAutoEqMode(mode(true, "10.0.0.5"), engine);
        EXPECT_FALSE(state.forgetAutoEqModeOfEndedEngine());
        EXPECT_TRUE(state.getAutoEqMode(seen) && seen.enabled);
        kill(engine, SIGKILL);
        if (reaped) {
            waitpid(engine, nullptr, 0);
        } else {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (processState(engine) != 'Z' && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(processState(engine), 'Z');
        }
        EXPECT_TRUE(state.forgetAutoEqModeOfEndedEngine());
        EXPECT_FALSE(state.getAutoEqMode(seen));
        if (!reaped)
            waitpid(engine, nullptr, 0);
    }

    // A host started after the mode was recorded: its first worker does not take it; a worker
    // it starts later takes what its siblings recorded.
    state.setAutoEqMode(mode(true, "10.0.0.5"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past a tick of the process clock
    EXPECT_EQ(inChild([] {
                  const int first = inChild([] {
                      WorkerControlState worker;
                      WorkerControlState::AutoEqMode m;
                      if (worker.getAutoEqMode(m))
                          return 1;
                      worker.setAutoEqMode(mode(true, "10.0.0.6"));
                      return 0;
                  });
                  const int replacement = inChild([] {
                      WorkerControlState worker;
                      WorkerControlState::AutoEqMode m;
                      return worker.getAutoEqMode(m) && m.owner == "10.0.0.6" ? 0 : 2;
                  });
                  return first * 10 + replacement;
              }),
              0);
}

// Two hosts on one shared-memory directory: the second host's worker declines the mode the
// first host's workers recorded before it started, and leaves it to them: a replacement
// worker of the first host still takes it.
TEST_F(WorkerControlStateTest, ASecondHostLeavesTheFirstHostsRecordAlone)
{
    WorkerControlState hostA;  // this process stands for the first host, started before the record
    hostA.setAutoEqMode(mode(true, "10.0.0.5"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past a tick of the process clock
    EXPECT_EQ(inChild([] {  // host B, started now, and its first worker
                  return inChild([] {
                      WorkerControlState worker;
                      WorkerControlState::AutoEqMode m;
                      return worker.getAutoEqMode(m) ? 1 : 0;
                  });
              }),
              0);
    EXPECT_EQ(inChild([] {  // a replacement worker of host A
                  WorkerControlState worker;
                  WorkerControlState::AutoEqMode m;
                  return worker.getAutoEqMode(m) && m.enabled && m.owner == "10.0.0.5" ? 0 : 1;
              }),
              0) << "the first host's replacement worker lost the AutoEQ mode";
}

// A full shared-memory directory: making either block fails with an error the worker falls
// back on, instead of a SIGBUS at the first store into pages that were never there.
TEST_F(WorkerControlStateTest, AFullSharedMemoryDirectoryLeavesTheWorkerItsOwnValues)
{
    ASSERT_EQ(mount("full", WorkerControlState::kSharedMemoryDirectory, "tmpfs", 0, "size=16k,mode=1777"), 0);
    const int fd = open("/dev/shm/filler", O_CREAT | O_WRONLY, 0600);
    char page[4096] = {};
    while (write(fd, page, sizeof page) > 0) {
    }
    close(fd);
    const int control = inChild([] {
        try {
            WorkerControlState s;
            return 0;
        } catch (const std::runtime_error&) {
            return 3;
        }
    });
    const int result = inChild([] {
        try {
            WebServicesInterProcessData d;
            return 0;
        } catch (const std::exception&) {
            return 3;
        }
    });
    const bool leftBehind = access(kPath.c_str(), F_OK) == 0 ||
                            access((std::string("/dev/shm/") + WebServicesInterProcessData::kSharedMemoryName).c_str(),
                                   F_OK) == 0;
    ASSERT_EQ(umount2(WorkerControlState::kSharedMemoryDirectory, MNT_DETACH), 0);
    EXPECT_EQ(control, 3) << "control state (135: SIGBUS)";
    EXPECT_EQ(result, 3) << "shared result block (135: SIGBUS)";
    EXPECT_FALSE(leftBehind) << "a block that could not be made was left at its name";
}

// The directory's replacement lock held by a stopped process: a worker that finds a broken
// object waits a bounded time and goes on with its own values; once the lock is free the
// next worker replaces the object.
TEST_F(WorkerControlStateTest, AStoppedHolderOfTheReplacementLockOnlyDelaysAWorker)
{
    plantFile(0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(WorkerControlState::kSharedMemoryDirectory, O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "L", 1) != 1)
            _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const auto fallsBack = [] {
        try {
            WorkerControlState state;
            return 0;
        } catch (const std::runtime_error&) {
            return 3;
        }
    };
    EXPECT_EQ(inChild(fallsBack), 3);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(inChild(fallsBack), 0);
    struct stat st;
    ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof(WorkerControlState::Block)));
}

// Links planted at the names a worker makes its new object under: nothing is written through
// them, and the worker still serves.
TEST_F(WorkerControlStateTest, LinksAtTheTemporaryNamesAreNeverFollowed)
{
    const std::string victim = "/tmp/control-state-victim";
    {
        const int fd = open(victim.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
    }
    const int status = inChild([&victim] {
        for (int n = 0; n < 8; ++n) {
            const std::string name = std::string(WorkerControlState::kSharedMemoryDirectory) + "/" +
                                     WorkerControlState::kSharedMemoryName + ".new." + std::to_string(getpid()) + "." +
                                     std::to_string(n);
            if (symlink(victim.c_str(), name.c_str()) != 0)
                return 4;
        }
        try {
            WorkerControlState state;
            return 0;
        } catch (const std::runtime_error&) {
            return 3;  // the worker falls back to its own values
        }
    });
    EXPECT_TRUE(status == 0 || status == 3) << status;
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_NE(lstat(kPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode), true);
    if (DIR* d = opendir(WorkerControlState::kSharedMemoryDirectory)) {  // the planted links of an ended process
        while (const dirent* e = readdir(d))
            if (std::strstr(e->d_name, ".new."))
                unlink((std::string(WorkerControlState::kSharedMemoryDirectory) + "/" + e->d_name).c_str());
        closedir(d);
    }
    unlink(victim.c_str());
}

}  // namespace
