#include "WorkerControlState.h"

#include <cstring>

#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>

namespace bip = boost::interprocess;

namespace {

constexpr std::size_t kSegmentSize = 4096;

// A text kept in a zero-terminated field, cut to the field (the bus fields it comes from are
// no wider than these).
template <std::size_t N>
void store(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

template <std::size_t N>
std::string load(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

}  // namespace

struct WorkerControlState::Block {
    bip::interprocess_mutex mutex;
    uint8_t autoEqKnown = 0;
    uint8_t autoEqEnabled = 0;
    char autoEqOwner[65] = {};
    uint8_t configurationKnown = 0;
    char configurationUuid[41] = {};
    char configurationName[257] = {};
    char configurationLastModifiedDateTime[33] = {};
};

WorkerControlState::WorkerControlState()
    : logger(log4cxx::Logger::getLogger("WebSvc")), block(nullptr)
{
    // The library makes and initialises the object once, whichever worker comes first.
    segment.reset(new bip::managed_shared_memory(bip::open_or_create, kSharedMemoryName, kSegmentSize));
    block = segment->find_or_construct<Block>("state")();
    LOG4CXX_INFO(logger, "worker control state in shared memory " << kSharedMemoryName);
}

WorkerControlState::~WorkerControlState() = default;  // the names stay for the other workers

bool WorkerControlState::getAutoEqMode(AutoEqMode& mode) const
{
    bip::scoped_lock<bip::interprocess_mutex> lock(block->mutex);
    if (!block->autoEqKnown)
        return false;
    mode.enabled = block->autoEqEnabled != 0;
    mode.owner = load(block->autoEqOwner);
    return true;
}

void WorkerControlState::setAutoEqMode(const AutoEqMode& mode)
{
    bip::scoped_lock<bip::interprocess_mutex> lock(block->mutex);
    block->autoEqKnown = 1;
    block->autoEqEnabled = mode.enabled ? 1 : 0;
    store(block->autoEqOwner, mode.owner);
}

bool WorkerControlState::getRoomConfiguration(RoomConfiguration& configuration) const
{
    bip::scoped_lock<bip::interprocess_mutex> lock(block->mutex);
    if (!block->configurationKnown)
        return false;
    configuration.uuid = load(block->configurationUuid);
    configuration.name = load(block->configurationName);
    configuration.lastModifiedDateTime = load(block->configurationLastModifiedDateTime);
    return true;
}

void WorkerControlState::setRoomConfiguration(const RoomConfiguration& configuration)
{
    bip::scoped_lock<bip::interprocess_mutex> lock(block->mutex);
    block->configurationKnown = 1;
    store(block->configurationUuid, configuration.uuid);
    store(block->configurationName, configuration.name);
    store(block->configurationLastModifiedDateTime, configuration.lastModifiedDateTime);
}
