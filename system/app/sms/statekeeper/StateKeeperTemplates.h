// Member templates of persistence::StateKeeper: naming, storing, restoring, registering
// and handing on of one record type. Included by the server's own sources only.
#pragma once

#include <algorithm>
#include <cstring>

#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>

#include "ParameterStore.h"
#include "StateKeeper.h"

namespace persistence {

// The file name of a parameter in each store directory: "param", the name key, "_ver" and
// the version, built in one string.
template <typename T>
std::string parameterLeafName(const std::string& key)
{
    std::string name;
    name.reserve(5 + key.size() + 4 + 10);
    name += "param";
    name += key;
    name += "_ver";
    name += std::to_string(T::getVersion());
    return name;
}

template <typename T>
std::string StateKeeper::parameterFileNameBase(const boost::shared_ptr<const T>& msg)
{
    return "param" + ipc::getName<T>(msg);
}

template <typename T>
std::string StateKeeper::parameterFileName(const boost::shared_ptr<const T>& msg)
{
    return PARAMETER_DIRECTORY + parameterFileNameBase<T>(msg) + "_ver" +
           boost::lexical_cast<std::string>(T::getVersion());
}

template <typename T>
std::string StateKeeper::parameterFileNamePing(const boost::shared_ptr<const T>& msg)
{
    return PARAMETER_PING_DIRECTORY + parameterFileNameBase<T>(msg) + "_ver" +
           boost::lexical_cast<std::string>(T::getVersion());
}

template <typename T>
std::string StateKeeper::parameterFileNamePong(const boost::shared_ptr<const T>& msg)
{
    return PARAMETER_PONG_DIRECTORY + parameterFileNameBase<T>(msg) + "_ver" +
           boost::lexical_cast<std::string>(T::getVersion());
}

template <typename T>
bool StateKeeper::storeCopy(const std::string& fileName, const boost::shared_ptr<const T>& msg, bool flush,
                            bool textDump)
{
    const SaveResult result = saveMessage<T>(fileName, msg, flush, textDump);
    if (!result.textDump)
        LOG4CXX_ERROR(logger, "Could not write the text dump " << textDumpFileName(ipc::getName<T>(msg)));
    if (!result.parameterFile) {
        LOG4CXX_ERROR(logger, "Could not write the parameter file " << fileName);
        brokenCopies.insert(fileName);
    } else {
        brokenCopies.erase(fileName);
    }
    return result.parameterFile;
}

// Storing rule by state. While started a change goes first into the copy that may be lost:
// the pong copy while the ping copy is complete, the ping copy itself once it is known
// broken (a write of this run failed, or its CRC did not pass at start), so that the only
// complete copy is never truncated. Each copy is on the medium before the other one is
// truncated or removed, and a copy is removed only while the other one is complete.
// During the ping pass a restored value is not written again, except a record converted
// from an older version, whose only file goes. The default of a first start (before the
// restore passes) replaces no other copy and is not flushed. The text dump is rewritten
// once per change, with its first copy.
//
// A record kind that allows duplicates reaches this callback with every repeat of its value
// (the alert list at every start, for one): a value whose bytes are those of the complete
// ping copy is not written again.
template <typename T>
void StateKeeper::persistMessage(boost::shared_ptr<const T> msg)
{
    persistValue<T>(msg, ipc::getName<T>(msg));
}

template <typename T>
void StateKeeper::persistValue(const boost::shared_ptr<const T>& msg, const std::string& key)
{
    if (!isValidParameter(key))
        return;

    // The file name of parameterFileNamePing and parameterFileNamePong, built once.
    const std::string name = parameterLeafName<T>(key);
    const std::string pong = storePath(PARAMETER_PONG_DIRECTORY, name);
    const std::string ping = storePath(PARAMETER_PING_DIRECTORY, name);
    const bool flush = myState != STATE_KEEPER_STATE_INIT;
    bool textDump = true;
    if (T::duplicatesAllowed()) {
        if (myState == STATE_KEEPER_STATE_STARTED && holdsStoredValue(ping, msg.get(), sizeof(T)))
            return;
        storedValues.erase(ping);
    }
    if (myState == STATE_KEEPER_STATE_STARTED) {
        if (brokenCopies.count(ping) != 0) {
            if (!storeCopy<T>(ping, msg, true)) {
                // The pong copy still holds the last complete value; leave it alone.
                writeFailedDuringDispatch = true;
                LOG4CXX_ERROR(logger, "Parameter " << key << " not stored; its last stored value is kept");
                return;
            }
            if (T::duplicatesAllowed())
                storedValues[ping] = msg;
            removeCopy(pong, true);
            return;
        }
        if (!storeCopy<T>(pong, msg, true)) {
            // The ping copy still holds the last complete value; leave it alone.
            writeFailedDuringDispatch = true;
            LOG4CXX_ERROR(logger, "Parameter " << key << " not stored; its last stored value is kept");
            removeCopy(pong, false);
            return;
        }
        textDump = false;
    }
    if (myState != STATE_KEEPER_STATE_RESTORING_PARAM_PING_DIR || storingMigratedRecord) {
        if (!storeCopy<T>(ping, msg, flush, textDump)) {
            // Keep the pong copy: it is the complete one, restored at the next start.
            writeFailedDuringDispatch = true;
            LOG4CXX_ERROR(logger, "Parameter " << key << " not stored in " << ping);
            return;
        }
        if (!currentlyRestoringFilename.empty())
            pingWritesDuringDispatch.push_back(ping);
    }
    if (T::duplicatesAllowed())
        storedValues[ping] = msg;  // what the ping copy now holds, written or restored from it
    removeCopy(pong, myState != STATE_KEEPER_STATE_INIT);
}

template <typename T>
void StateKeeper::restoreRecord(const unsigned char* data, uint32_t length)
{
    ipc::MessageHandler<T>* handler = messageManager.handlerOf<T>();
    if (!handler || handler->getHandlers().num_slots() != 2) {
        messageManager.invokeMessageCallbacks(static_cast<int>(T::type()), T::getVersion(), data, length);
        return;
    }
    const size_t n = std::min<size_t>(length, sizeof(T));
    boost::shared_ptr<T> record = boost::make_shared_noinit<T>();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record.get());
    if (n > 0)
        std::memcpy(bytes, data, n);
    if (n < sizeof(T))
        std::memset(bytes + n, 0, sizeof(T) - n);
    const boost::shared_ptr<const T> message(std::move(record));
    const std::string key = ipc::getName<T>(message);
    if (!handler->admit(message, key, n))
        return;
    persistValue<T>(message, key);
    messageManager.adoptOwnedValue<T>(message, key);
}

template <typename T>
void StateKeeper::persistMessageIfNotPresent(const boost::shared_ptr<const T>& msg, const std::string& key)
{
    // Called only while registering, before anything of the store is written or removed:
    // the listing of the store taken at start tells what is present.
    const std::string name = parameterLeafName<T>(key);
    if (presentInStore(PARAMETER_DIRECTORY, name) || presentInStore(PARAMETER_PING_DIRECTORY, name) ||
        presentInStore(PARAMETER_PONG_DIRECTORY, name))
        return;
    persistValue<T>(msg, key);
}

template <typename T>
void StateKeeper::restoreParameter(boost::shared_ptr<const T> msg)
{
    if (!isValidParameter(ipc::getName<T>(msg)))
        return;
    if ((static_cast<uint32_t>(T::group()) & restoreGroups) == 0)
        return;
    persistMessage<T>(msg);
    restoreMessageManager.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_IGNORE);
}

template <typename T>
void StateKeeper::updateMessage(boost::shared_ptr<T> updatedMsg)
{
    ipc::MessageManager& manager =
        myState == STATE_KEEPER_STATE_STARTED ? restoreMessageManager : messageManager;
    const bool outer = storingMigratedRecord;
    storingMigratedRecord = true;
    manager.invokeMessageCallbacks(static_cast<int>(T::type()), T::getVersion(),
                                   reinterpret_cast<const unsigned char*>(updatedMsg.get()), sizeof(T));
    storingMigratedRecord = outer;
}

template <typename T>
void StateKeeper::addPersistenceParameter(boost::shared_ptr<T> msg, bool registerCallback)
{
    const boost::shared_ptr<const T> value(msg);
    const std::string key = ipc::getName<T>(value);
    validParameters.push_back(key);
    validParameterSet.insert(key);

    persistMessageIfNotPresent<T>(value, key);

    if (registerCallback) {
        const bool firstSubscriber = messageManager.handlerOf<T>() == nullptr;
        restoreMessageManager.registerMessageCallback(this, &StateKeeper::restoreParameter<T>, false);
        messageManager.registerMessageCallback(this, &StateKeeper::persistMessage<T>, true);
        if (firstSubscriber)
            restoreFunctions[(uint64_t(T::type()) << 32) | T::getVersion()] = &StateKeeper::restoreRecord<T>;
    }
    messageManager.assumeOwnership(msg);
    resetHandlers.push_back(boost::shared_ptr<ParameterHandlerInterface>(new ParameterHandler<T>(messageManager, msg)));
}

// The explicit instantiation of one registered record kind, with everything it stores,
// restores and hands on; the StateKeeper<settings group>.cpp units hold a few kinds each.
#define STATEKEEPER_PARAMETER(RECORD) \
    template void StateKeeper::addPersistenceParameter<ipc::RECORD>(boost::shared_ptr<ipc::RECORD>, bool);

}  // namespace persistence
