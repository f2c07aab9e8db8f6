/*
 * Keeps one shared-memory block mapped through which worker processes share the AutoEQ mode and
 * the room configuration. Construction adopts the object found under the shared name, or builds a
 * complete block under a temporary name and publishes it by link or, over a broken object, by
 * rename. The getters and setters then lock the block's mutex, let forgetTornRecord drop what a
 * dead holder may have half-written, and copy fields in or out. Process runs are compared by pid
 * and start time together, which ties a recorded mode to one engine run.
 */
#include "WorkerControlState.h"

#include "SharedMemoryObject.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using sharedmemory::errorText;
using sharedmemory::objectPath;

namespace {

constexpr int kAttempts = 3;  // tries when another worker changes the name meanwhile
constexpr const char* kGuarded = "the worker control state";

// A text kept in a zero-terminated field, cut to the field (the bus fields it comes from are
// no wider than these).
template <std::size_t N>
void store(char (&field)[N], const std::string& text)
{
    // Clearing the whole field first removes the tail of a longer earlier text and supplies the
    // terminator: in a 65-byte field a 70-character text keeps its first 64 characters.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// The read stops at the field's end even when no zero byte is found there.
template <std::size_t N>
std::string load(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

}  // namespace

// The parent's start time is read once here; 0, when it cannot be read, switches off the age check
// in getAutoEqMode.
WorkerControlState::WorkerControlState()
    : logger(log4cxx::Logger::getLogger("WebSvc")), block(nullptr), hostStart(processRun(getppid()).start)
{
    sharedmemory::removeUnpublished(kSharedMemoryName);
    std::string reason;
    // A false return means the name changed during the try, so looking again can help; other
    // failures throw and end the loop at once.
    for (int attempt = 0; attempt < kAttempts && !block; ++attempt)
        openOrMake(reason);
    if (!block)
        throw std::runtime_error(std::string("the shared-memory object ") + kSharedMemoryName +
                                 " changed on every try");
}

// Block is set whenever this runs, since a constructor that throws gets no destructor call.
WorkerControlState::~WorkerControlState()
{
    // Only the mapping goes: the names stay for the other workers.
    ::munmap(block, sizeof(Block));
}

bool WorkerControlState::openOrMake(std::string& reason)
{
    const std::string path = objectPath(kSharedMemoryName);
    struct stat examined;
    // lstat examines a symbolic link itself instead of its target, so a link fails the
    // regular-file test below and is replaced.
    if (::lstat(path.c_str(), &examined) != 0) {
        if (errno != ENOENT)
            throw std::runtime_error("cannot examine " + path + ": " + errorText(errno));
        // None there: publish a complete new one, unless another worker was quicker.
        std::string made;
        Block* fresh = makeBlock(made);
        // link refuses an existing name, so it cannot overwrite a block that another worker
        // published first. The error number is taken before unlink can change errno.
        const int linked = ::link(made.c_str(), path.c_str()) == 0 ? 0 : errno;
        ::unlink(made.c_str());
        if (linked != 0) {
            ::munmap(fresh, sizeof(Block));
            if (linked == EEXIST)
                return false;
            throw std::runtime_error("cannot make " + path + ": " + errorText(linked));
        }
        block = fresh;
        LOG4CXX_INFO(logger, "worker control state created in shared memory " << kSharedMemoryName);
        return true;
    }

    reason = sharedmemory::describe(examined, sizeof(Block));
    if (S_ISREG(examined.st_mode)) {
        // O_NONBLOCK and O_NOFOLLOW cover a name that became a FIFO or a symbolic link after
        // lstat: the open neither waits nor follows.
        const int fd = ::shm_open(kSharedMemoryName, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) {
            reason = "cannot be opened: " + errorText(errno);
        } else {
            struct stat opened;
            // Device and inode must match, or the name was given to another object between lstat
            // and open; the next try then examines that one.
            const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == examined.st_dev &&
                              opened.st_ino == examined.st_ino;
            const bool adopted = same && adopt(fd);
            ::close(fd);
            if (!same)
                return false;
            if (adopted) {
                LOG4CXX_INFO(logger, "worker control state in shared memory " << kSharedMemoryName);
                return true;
            }
        }
    }

    // Broken: replaced by one worker, whichever takes the directory's replacement lock first
    // while the name still holds what it examined.
    sharedmemory::ReplacementLock lock;
    struct stat now;
    // Another worker may have replaced the object while this one waited for the lock. Renaming
    // over that new block would leave the workers on different blocks.
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != examined.st_dev || now.st_ino != examined.st_ino)
        return false;
    std::string made;
    Block* fresh = makeBlock(made);
    if (::rename(made.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(made.c_str());
        ::munmap(fresh, sizeof(Block));
        throw std::runtime_error("cannot replace " + path + " (" + reason + "): " + errorText(error));
    }
    block = fresh;
    LOG4CXX_WARN(logger, "the shared-memory object " << kSharedMemoryName << " was broken (" << reason
                                                     << "): replaced by a new one");
    return true;
}

bool WorkerControlState::adopt(int fd)
{
    // The size goes into the check before mapping, because reading a mapped page wholly past the
    // file's end raises SIGBUS.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !sharedmemory::sound(st, sizeof(Block)))
        return false;
    void* mapped = ::mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return false;
    Block* candidate = static_cast<Block*>(mapped);
    // Only a block that this code made carries the second mark, written once its mutex was
    // initialised robust and process-shared; a head written by anything else lacks it.
    if (candidate->mark != kMark || candidate->size != sizeof(Block) || candidate->ready != kReady) {
        ::munmap(mapped, sizeof(Block));
        return false;
    }
    block = candidate;
    return true;
}

// The caller owns the returned mapping and must publish or unlink temporaryPath.
WorkerControlState::Block* WorkerControlState::makeBlock(std::string& temporaryPath)
{
    return static_cast<Block*>(sharedmemory::makeObject(
        kSharedMemoryName, sizeof(Block), 0600,
        [](void* memory) {
            Block* fresh = static_cast<Block*>(memory);
            new (&fresh->mutex) RobustMutex();
            fresh->size = sizeof(Block);
            fresh->mark = kMark;
            // Stored after the mutex constructor has returned, so adopt refuses a block whose
            // construction stopped earlier.
            fresh->ready = kReady;
        },
        temporaryPath));
}

WorkerControlState::Process WorkerControlState::processRun(pid_t pid)
{
    Process run;
    if (pid <= 0)
        return run;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a closing one, so the
    // fields are counted from the last.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return run;
    // After the name: the state (field 3), ..., the start time (field 22).
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3 && (field == "Z" || field == "X"))
            return run;  // ended: only its entry waits for the parent
        if (i == 22) {
            run.pid = pid;
            run.start = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    return run;
}

// CLOCK_BOOTTIME counts suspended time too, as process start times do. With 100 ticks a second,
// 12.345 s gives 1200 + 34 = 1234.
uint64_t WorkerControlState::ticksSinceBoot()
{
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    const uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    return static_cast<uint64_t>(now.tv_sec) * hz + static_cast<uint64_t>(now.tv_nsec) * hz / 1000000000ull;
}

// Must follow directly on each locking of the mutex, before a field is read. Clearing
// configurationKnown is enough for the configuration, whose texts are read only while it is set.
void WorkerControlState::forgetTornRecord(const RobustLock& lock) const
{
    if (!lock.tookOver())
        return;
    // The records are several stores each: a holder that ended among them left one half-written.
    block->autoEqKnown = 0;
    block->autoEqEnabled = 0;
    std::memset(block->autoEqOwner, 0, sizeof block->autoEqOwner);
    block->autoEqEnginePid = 0;
    block->autoEqEngineStart = 0;
    block->autoEqRecordedAt = 0;
    block->configurationKnown = 0;
    LOG4CXX_WARN(logger, "the AutoEQ mode and the room configuration it may have been writing are forgotten until "
                         "the next echo and announcement");
}

bool WorkerControlState::getAutoEqMode(AutoEqMode& mode) const
{
    RobustLock lock(block->mutex, logger, kGuarded);
    forgetTornRecord(lock);
    if (!block->autoEqKnown)
        return false;
    // A record from the very tick of the host's start still counts: with hostStart 5000, 4999 is
    // declined and 5000 taken.
    if (hostStart != 0 && block->autoEqRecordedAt < hostStart) {
        if (!declinedLogged.exchange(true))
            LOG4CXX_INFO(logger, "the AutoEQ mode recorded before this host started is not taken");
        return false;
    }
    mode.enabled = block->autoEqEnabled != 0;
    mode.owner = load(block->autoEqOwner);
    return true;
}

void WorkerControlState::setAutoEqMode(const AutoEqMode& mode, pid_t engine)
{
    // The process and the clock are read before locking, which keeps the /proc access out of the
    // time the mutex is held.
    const Process run = processRun(engine);
    const uint64_t now = ticksSinceBoot();
    RobustLock lock(block->mutex, logger, kGuarded);
    forgetTornRecord(lock);
    block->autoEqKnown = 1;
    block->autoEqEnabled = mode.enabled ? 1 : 0;
    store(block->autoEqOwner, mode.owner);
    block->autoEqEnginePid = run.pid;
    block->autoEqEngineStart = run.start;
    block->autoEqRecordedAt = now;
}

// Works in two locked steps with the /proc lookup between them unlocked, and returns true only
// when this call cleared the record. A mode with engine pid 0 is left alone.
bool WorkerControlState::forgetAutoEqModeOfEndedEngine()
{
    Process recorded;
    uint64_t recordedAt = 0;
    {
        RobustLock lock(block->mutex, logger, kGuarded);
        forgetTornRecord(lock);
        if (!block->autoEqKnown || block->autoEqEnginePid == 0)
            return false;
        recorded.pid = block->autoEqEnginePid;
        recorded.start = block->autoEqEngineStart;
        recordedAt = block->autoEqRecordedAt;
    }
    // A reused pid shows another start time, and an ended process gives pid 0, so neither equals
    // the recorded run.
    if (processRun(recorded.pid) == recorded)
        return false;
    RobustLock lock(block->mutex, logger, kGuarded);
    forgetTornRecord(lock);
    // Unless a newer echo was recorded meanwhile.
    if (!block->autoEqKnown || block->autoEqEnginePid != recorded.pid || block->autoEqEngineStart != recorded.start ||
        block->autoEqRecordedAt != recordedAt)
        return false;
    block->autoEqKnown = 0;
    return true;
}

bool WorkerControlState::getRoomConfiguration(RoomConfiguration& configuration) const
{
    RobustLock lock(block->mutex, logger, kGuarded);
    forgetTornRecord(lock);
    if (!block->configurationKnown)
        return false;
    configuration.uuid = load(block->configurationUuid);
    configuration.name = load(block->configurationName);
    configuration.lastModifiedDateTime = load(block->configurationLastModifiedDateTime);
    return true;
}

// Longer texts are cut by store: the uuid to 40 characters, the name to 256 and the date to 32.
void WorkerControlState::setRoomConfiguration(const RoomConfiguration& configuration)
{
    RobustLock lock(block->mutex, logger, kGuarded);
    forgetTornRecord(lock);
    block->configurationKnown = 1;
    store(block->configurationUuid, configuration.uuid);
    store(block->configurationName, configuration.name);
    store(block->configurationLastModifiedDateTime, configuration.lastModifiedDateTime);
}
