#include "WebServicesInterProcessData.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>

#include <boost/interprocess/creation_tags.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>

namespace bip = boost::interprocess;

namespace {

constexpr auto kInitializationWait = std::chrono::seconds(5);
constexpr auto kInitializationPoll = std::chrono::milliseconds(100);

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
    if (createAndInitializeSharedMemory())
        return;
    waitSharedMemoryInitialization();
    openSharedMemory();
}

WebServicesInterProcessData::~WebServicesInterProcessData()
{
    // Only the mapping goes: the other workers, and the ones started later, keep the block.
    region.reset();
    shm.reset();
}

bool WebServicesInterProcessData::createAndInitializeSharedMemory()
{
    std::shared_ptr<bip::shared_memory_object> created;
    try {
        created = std::make_shared<bip::shared_memory_object>(bip::create_only, kSharedMemoryName, bip::read_write);
    } catch (const bip::interprocess_exception&) {
        return false;  // another worker was first
    }
    // Reserved before it is mapped: a store into a page that a full directory cannot give is
    // a SIGBUS. Without the space the name goes again, for a later worker to try.
    const int reserved = ::posix_fallocate(created->get_mapping_handle().handle, 0, kSize);
    if (reserved != 0) {
        bip::shared_memory_object::remove(kSharedMemoryName);
        throw std::runtime_error(std::string("cannot reserve the shared memory: ") + std::strerror(reserved));
    }
    try {
        std::shared_ptr<bip::mapped_region> mapped = std::make_shared<bip::mapped_region>(*created, bip::read_write);
        Data* block = new (mapped->get_address()) Data();
        try {
            bip::named_mutex mark(bip::create_only, kNamedMutexName);
        } catch (const bip::interprocess_exception&) {
            LOG4CXX_ERROR(logger, " can't create the named mutex (already created ? )");
            throw;
        }
        shm = created;
        region = mapped;
        data = block;
        LOG4CXX_INFO(logger, " shared memory created and opened");
        return true;
    } catch (const std::exception&) {
        LOG4CXX_ERROR(logger, " can't setup the shared memory after creation");
        return false;
    }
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

void WebServicesInterProcessData::openSharedMemory()
{
    try {
        shm = std::make_shared<bip::shared_memory_object>(bip::open_only, kSharedMemoryName, bip::read_write);
        const int reserved = ::posix_fallocate(shm->get_mapping_handle().handle, 0, kSize);
        if (reserved != 0)
            throw std::runtime_error(std::string("cannot reserve the shared memory: ") + std::strerror(reserved));
        region = std::make_shared<bip::mapped_region>(*shm, bip::read_write);
        data = static_cast<Data*>(region->get_address());
    } catch (...) {
        LOG4CXX_WARN(logger, "can't open the shared memory");
        throw;
    }
    LOG4CXX_INFO(logger, " shared memory opened");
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
