#include "WebServicesInterProcessData.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/interprocess/creation_tags.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>

#include "SharedMemoryObject.h"

namespace bip = boost::interprocess;

namespace {

constexpr auto kInitializationWait = std::chrono::seconds(5);
constexpr auto kInitializationPoll = std::chrono::milliseconds(100);
constexpr int kAttempts = 3;      // tries when another worker changes the name meanwhile
constexpr mode_t kMode = 0644;    // the interprocess library's default permissions

// Whether the mark is there, made now when it was not; false when it can be neither.
bool markInitialised()
{
    try {
        bip::named_mutex mark(bip::create_only, WebServicesInterProcessData::kNamedMutexName);
        return true;
    } catch (const bip::interprocess_exception&) {
    }
    try {
        bip::named_mutex mark(bip::open_only, WebServicesInterProcessData::kNamedMutexName);
        return true;
    } catch (const bip::interprocess_exception&) {
        return false;
    }
}

}  // namespace
// ---------------------------------------------------------------- the result record

ProposedVeltoConfigResult::ProposedVeltoConfigResult()
    : status(LASTVELTOCONFIGPUSHSTATUS_SUCCESS), error(LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR)
{
    std::memset(errorMessage, 0, sizeof(errorMessage));
}

ProposedVeltoConfigResult::ProposedVeltoConfigResult(adb_lastVeltoConfigPushStatus_enum_t statusIn,
                                                     adb_lastVeltoConfigPushErrorType_enum_t errorIn,
                                                     const std::string& text)
    : status(statusIn), error(errorIn)
{
    if (text.size() > kErrorMessageLength)
        throw std::invalid_argument("errorMessage is too long");
    std::memset(errorMessage, 0, sizeof(errorMessage));
    std::memcpy(errorMessage, text.data(), text.size());
}

std::string ProposedVeltoConfigResult::getErrorMessage() const
{
    return std::string(errorMessage, strnlen(errorMessage, kErrorMessageLength));
}

// ---------------------------------------------------------------- the shared block

WebServicesInterProcessData::WebServicesInterProcessData()
    : logger(log4cxx::Logger::getLogger("WebServicesInterProcessData")), data(nullptr)
{
    sharedmemory::removeUnpublished(kSharedMemoryName);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (createAndInitializeSharedMemory() || openSharedMemory())
            return;
    }
    LOG4CXX_WARN(logger, "can't open the shared memory");
    throw bip::interprocess_exception("the shared memory changed on every try");
}

WebServicesInterProcessData::~WebServicesInterProcessData()
{
    // Only the mapping goes: the other workers, and the ones started later, keep the block.
    region.reset();
}

WebServicesInterProcessData::Data* WebServicesInterProcessData::makeBlock(std::string& temporaryPath)
{
    return static_cast<Data*>(sharedmemory::makeObject(
        kSharedMemoryName, kSize, kMode, [](void* memory) { new (memory) Data(); }, temporaryPath));
}

void WebServicesInterProcessData::use(Data* block)
{
    region = std::shared_ptr<void>(block, [](void* mapped) { ::munmap(mapped, kSize); });
    data = block;
}

bool WebServicesInterProcessData::createAndInitializeSharedMemory()
{
    // Made whole under a name of its own, then linked: no worker ever sees a half-made block.
    // Without the space (a full directory) nothing is published, for a later worker to try.
    const std::string path = sharedmemory::objectPath(kSharedMemoryName);
    struct stat examined;
    if (::lstat(path.c_str(), &examined) == 0)
        return false;  // another worker was first, or something else is there
    std::string made;
    Data* block = makeBlock(made);
    const int linked = ::link(made.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(made.c_str());
    if (linked != 0) {
        ::munmap(block, kSize);
        if (linked == EEXIST)
            return false;  // another worker was first, or something else is there
        throw std::runtime_error("cannot make " + path + ": " + sharedmemory::errorText(linked));
    }
    try {
        bip::named_mutex mark(bip::create_only, kNamedMutexName);
    } catch (const bip::interprocess_exception&) {
        ::munmap(block, kSize);
        LOG4CXX_ERROR(logger, " can't create the named mutex (already created ? )");
        LOG4CXX_ERROR(logger, " can't setup the shared memory after creation");
        return false;
    }
    use(block);
    LOG4CXX_INFO(logger, " shared memory created and opened");
    return true;
}

void WebServicesInterProcessData::waitSharedMemoryInitialization()
{
    const auto end = std::chrono::steady_clock::now() + kInitializationWait;
    for (;;) {
        try {
            bip::named_mutex mark(bip::open_only, kNamedMutexName);
            return;
        } catch (const bip::interprocess_exception&) {
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(kInitializationPoll);
    }
    LOG4CXX_ERROR(logger, "timeout waiting for shared memory initialization");
    throw bip::interprocess_exception("timeout waiting for shared memory initialization");
}

bool WebServicesInterProcessData::openSharedMemory()
{
    const std::string path = sharedmemory::objectPath(kSharedMemoryName);
    struct stat examined;
    if (::lstat(path.c_str(), &examined) != 0) {
        if (errno == ENOENT)
            return false;
        LOG4CXX_WARN(logger, "can't open the shared memory");
        throw bip::interprocess_exception(("cannot examine " + path + ": " + sharedmemory::errorText(errno)).c_str());
    }
    // Something that is not a block of this worker's user, writable by it alone, of the
    // block's size is never mapped, and never waited for: it is replaced at once.
    if (!sharedmemory::sound(examined, kSize))
        return replaceSharedMemory(examined, sharedmemory::describe(examined, kSize));
    waitSharedMemoryInitialization();

    const int fd = ::shm_open(kSharedMemoryName, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ELOOP)
            return false;
        LOG4CXX_WARN(logger, "can't open the shared memory");
        throw bip::interprocess_exception(("cannot open " + path + ": " + sharedmemory::errorText(error)).c_str());
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != examined.st_dev || opened.st_ino != examined.st_ino) {
        ::close(fd);
        return false;
    }
    if (!sharedmemory::sound(opened, kSize)) {
        ::close(fd);
        return replaceSharedMemory(opened, sharedmemory::describe(opened, kSize));
    }
    // A block left by a build that only sized it gets its space now: never a SIGBUS later.
    const int reserved = ::posix_fallocate(fd, 0, kSize);
    void* mapped = reserved == 0 ? ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    const int error = reserved != 0 ? reserved : errno;
    ::close(fd);
    if (mapped == MAP_FAILED) {
        LOG4CXX_WARN(logger, "can't open the shared memory");
        throw bip::interprocess_exception(("cannot map " + path + ": " + sharedmemory::errorText(error)).c_str());
    }
    use(static_cast<Data*>(mapped));
    LOG4CXX_INFO(logger, " shared memory opened");
    return true;
}

bool WebServicesInterProcessData::replaceSharedMemory(const struct stat& examined, const std::string& reason)
{
    // One worker replaces it, whichever takes the directory's replacement lock first while the
    // name still holds what it examined; the others then open the new block.
    const std::string path = sharedmemory::objectPath(kSharedMemoryName);
    sharedmemory::ReplacementLock lock;
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != examined.st_dev || now.st_ino != examined.st_ino)
        return false;
    std::string made;
    Data* block = makeBlock(made);
    if (::rename(made.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(made.c_str());
        ::munmap(block, kSize);
        throw std::runtime_error("cannot replace " + path + " (" + reason + "): " + sharedmemory::errorText(error));
    }
    use(block);
    LOG4CXX_WARN(logger, "the shared-memory object " << kSharedMemoryName << " was broken (" << reason
                                                     << "): replaced by a new one");
    // The mark may be there already (the broken block's, or anyone's): it only says that a
    // block was made, and this one is.
    if (!markInitialised())
        LOG4CXX_ERROR(logger, " can't create the named mutex (already created ? )");
    LOG4CXX_INFO(logger, " shared memory created and opened");
    return true;
}

ProposedVeltoConfigResult WebServicesInterProcessData::getProposedVeltoConfigResult() const
{
    RobustLock lock(data->mutex, logger, "the room-configuration result");
    ProposedVeltoConfigResult& shared = data->proposedVeltoConfigResult;
    // A worker that died while copying a result may have left it half-written: a status or
    // an error type that no writer writes (read as the 32-bit numbers they are) makes it an
    // unknown error.
    if (lock.tookOver()) {
        int32_t status = 0, error = 0;
        std::memcpy(&status, &shared.status, sizeof status);
        std::memcpy(&error, &shared.error, sizeof error);
        if (status < LASTVELTOCONFIGPUSHSTATUS_SUCCESS || status > LASTVELTOCONFIGPUSHSTATUS_ERROR ||
            error < LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR || error > LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR)
            shared = ProposedVeltoConfigResult(LASTVELTOCONFIGPUSHSTATUS_ERROR,
                                               LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR, "");
    }
    return shared;
}

void WebServicesInterProcessData::setProposedVeltoConfigResult(const ProposedVeltoConfigResult& result)
{
    RobustLock lock(data->mutex, logger, "the room-configuration result");
    data->proposedVeltoConfigResult = result;
}
