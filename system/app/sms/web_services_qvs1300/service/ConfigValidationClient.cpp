/*
 * Sends the path of a room configuration to a validator over the message bus and tracks what
 * becomes of it. A proposal stores its UUID and a pending result before the message leaves, and
 * the answer is accepted only if it carries that UUID. Announcements of an active configuration
 * take a separate path and replace the current UUID, name and date together. Result and
 * configuration each have a shared home and a copy in this object for when the shared one is
 * absent or, for the configuration, yields nothing.
 */
#include "ConfigValidationClient.h"

#include <cstring>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "ipc/FieldText.h"

namespace {

// A fixed-width text field that holds a terminating zero: its text; false when it has none.
template <std::size_t N>
bool terminatedText(const char (&field)[N], std::string& text)
{
    // The search is bounded by the array size N, as a field filled to its end has no zero to stop
    // at. A field of four bytes holding 'a', 'b', 0, 'x' gives the text "ab"; one starting with
    // zero gives an empty text and still counts as terminated.
    const void* end = std::memchr(field, 0, N);
    if (!end)
        return false;
    text.assign(field, static_cast<const char*>(end) - field);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- the proposal client

ConfigValidationClient::ConfigValidationClient(ipc::MessageManager& manager,
                                               std::unique_ptr<WebServicesInterProcessData> sharedBlock,
                                               WorkerControlState* sharedState)
    : logger(log4cxx::Logger::getLogger("ConfigValidationClient")),
      messageManager(manager),
      interProcessData(std::move(sharedBlock)),
      controlState(sharedState)
{
}

WorkerControlState::RoomConfiguration ConfigValidationClient::current() const
{
    WorkerControlState::RoomConfiguration configuration;
    if (controlState && controlState->getRoomConfiguration(configuration))
        return configuration;
    // Reached without a shared state or when it has no configuration to give. All three fields are
    // assigned, so nothing from the failed read is left in the answer.
    configuration.uuid = currentVeltoConfigUUID;
    configuration.name = currentVeltoConfigName;
    configuration.lastModifiedDateTime = currentVeltoConfigLastModifiedDateTime;
    return configuration;
}

std::string ConfigValidationClient::generateMessageUUID()
{
    // The text form has 36 characters, hexadecimal digits and hyphens.
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

void ConfigValidationClient::setResult(const ProposedVeltoConfigResult& result)
{
    if (interProcessData)
        interProcessData->setProposedVeltoConfigResult(result);
    else
        localResult = result;
}

void ConfigValidationClient::propose(const std::string& path)
{
    boost::shared_ptr<ipc::ProposedVeltoConfigMessage_10> msg = boost::make_shared<ipc::ProposedVeltoConfigMessage_10>();
    // Tested before the UUID or the result is touched. A path exactly as long as the field is
    // accepted and then has no terminating zero.
    if (path.size() > sizeof(msg->path))
        throw std::invalid_argument("proposed config path is too long for ipc");
    // Clears the whole message, so the bytes behind the copied UUID and path are zero; the two
    // copies below add no terminator of their own.
    std::memset(static_cast<void*>(msg.get()), 0, sizeof(*msg));
    {
        // The new UUID first: from here on an answer to the previous proposal no longer
        // matches, so it cannot overwrite the PENDING written next.
        boost::lock_guard<boost::mutex> lock(mux);
        messageUUID = generateMessageUUID();
        setResult(ProposedVeltoConfigResult(LASTVELTOCONFIGPUSHSTATUS_PENDING, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, ""));
        // Copied under the lock, because a proposal on another request thread could replace
        // messageUUID.
        std::memcpy(msg->msgUUID, messageUUID.data(), messageUUID.size());
    }
    std::memcpy(msg->path, path.data(), path.size());
    // Sent after the lock is released, so getters and handlers do not wait for the bus. The UUID
    // is already stored, so even an immediate answer finds its match.
    messageManager.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
}

std::string ConfigValidationClient::getProposedMessageUUID() const
{
    boost::lock_guard<boost::mutex> lock(mux);
    return messageUUID;
}

std::string ConfigValidationClient::getCurrentVeltoConfigUUID() const
{
    boost::lock_guard<boost::mutex> lock(mux);
    return current().uuid;
}

std::string ConfigValidationClient::getCurrentVeltoConfigName() const
{
    boost::lock_guard<boost::mutex> lock(mux);
    return current().name;
}

std::string ConfigValidationClient::getCurrentVeltoConfigLastModifiedDateTime() const
{
    boost::lock_guard<boost::mutex> lock(mux);
    return current().lastModifiedDateTime;
}

ProposedVeltoConfigResult ConfigValidationClient::getProposedVeltoConfigResult() const
{
    // The shared block is read without mux; localResult is written under mux and so needs it here.
    if (interProcessData)
        return interProcessData->getProposedVeltoConfigResult();
    boost::lock_guard<boost::mutex> lock(mux);
    return localResult;
}

void ConfigValidationClient::handleVeltoConfigValidationResultMessage(
    boost::shared_ptr<const ipc::VeltoConfigValidationResultMessage_10> msg)
{
    std::string uuid;
    if (!terminatedText(msg->msgUUID, uuid)) {
        LOG4CXX_ERROR(logger, "message UUID is too long ... doing nothing");
        return;
    }
    boost::lock_guard<boost::mutex> lock(mux);
    // Before the first proposal messageUUID is empty, and a message with an empty UUID would
    // compare equal; the second test rejects it.
    if (uuid != messageUUID || messageUUID.empty())
        return;  // another worker's, the parameter store's, or an earlier proposal's
    LOG4CXX_INFO(logger, "validation result received");
    // Starts from the worst case, so an unlisted result code ends as ERROR with UNKNOWN_ERROR. A
    // failed XML validation keeps ERROR and changes just the error type.
    adb_lastVeltoConfigPushStatus_enum_t status = LASTVELTOCONFIGPUSHSTATUS_ERROR;
    adb_lastVeltoConfigPushErrorType_enum_t error = LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR;
    if (msg->result == ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID) {
        status = LASTVELTOCONFIGPUSHSTATUS_SUCCESS;
        error = LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR;
    } else if (msg->result == ipc::VELTOCONFIGVALIDATIONRESULTCODE_XML_VALIDATION_FAILED) {
        error = LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR;
    }
    // The report as it came (a character that the field's end cut dropped): it fits the result
    // whatever its bytes; the reply converts it to characters.
    const std::string report = ipc::fieldText(msg->report);
    setResult(ProposedVeltoConfigResult(status, error, report));
}

void ConfigValidationClient::handleVeltoConfigInfoMessage(boost::shared_ptr<const ipc::VeltoConfigInfoMessage_10> msg)
{
    // All three fields are checked before any is stored, so a malformed announcement cannot leave
    // a mixed configuration.
    std::string uuid, name, when;
    if (!terminatedText(msg->uuid, uuid)) {
        LOG4CXX_ERROR(logger, "message UUID is too long ... doing nothing");
        return;
    }
    if (!terminatedText(msg->name, name)) {
        LOG4CXX_ERROR(logger, "message name is too long ... doing nothing");
        return;
    }
    if (!terminatedText(msg->lastModifiedDateTime, when)) {
        LOG4CXX_ERROR(logger, "message lastModifiedDateTime is too long ... doing nothing");
        return;
    }
    bool activated = false;
    {
        // The current configuration is the one every worker took: an announcement that a
        // sibling took already changes nothing here either.
        boost::lock_guard<boost::mutex> lock(mux);
        // Only the UUID decides: an announcement with the same UUID but another name or date
        // changes nothing.
        if (uuid != current().uuid) {
            // Kept here even when there is a shared state, because current() falls back on these
            // members if that state yields nothing.
            currentVeltoConfigUUID = uuid;
            currentVeltoConfigName = name;
            currentVeltoConfigLastModifiedDateTime = when;
            if (controlState)
                controlState->setRoomConfiguration({uuid, name, when});
            activated = true;
        }
    }
    if (activated)
        LOG4CXX_INFO(logger, "new configuration activated UUID = " << uuid);
}
