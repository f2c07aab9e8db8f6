/*
 * Plays the bus peer that judges and applies configuration proposals. The constructor subscribes
 * to proposals, and run() then ties the message manager to the bus in both directions and serves
 * it on the calling thread. Each proposal is counted and logged, may set off a change notice under
 * another proposer's UUID, and is then answered as the script says. An applied proposal gives a
 * validation, a change notice, the room configuration and the announcement, in that order; the
 * other answers stop earlier. The proposal counter is the state carried from one proposal to the
 * next.
 */
#include "EngineSim.h"

#include <cstring>
#include <ostream>

#include <boost/bind/bind.hpp>

#include "ConfigValidation.h"
#include "FieldText.h"

namespace enginesim {

using namespace boost::placeholders;

EngineSim::EngineSim(const Script& script, std::ostream& log)
    : script(script), log(log), answers(script.engine, messageManager, log)
{
    // With false, duplicates are not suppressed, so a repeated proposal is counted and answered
    // again.
    messageManager.registerMessageCallback(this, &EngineSim::handleProposal, false);
}

void EngineSim::run()
{
    connection.reset(new ipc::NetlinkConnection(ioService));
    if (connection->initialize() != ipc::IPC_RESULT_SUCCESS) {
        log << "engine-sim: cannot open the bus" << std::endl;
        return;
    }
    connection->registerCallback(boost::bind(&ipc::MessageManager::invokeMessageCallbacks, &messageManager, _1, _2, _3, _4));
    // The bound function holds its own copy of the shared pointer, so the connection lives as long
    // as this callback does.
    messageManager.registerSendMessageCallback(boost::bind(&ipc::NetlinkConnection::send, connection, _1, _2, _3, _4));
    // Printed once both directions are wired, because the tests take this line as the signal that
    // requests can be sent.
    log << "engine-sim: ready" << std::endl;
    ioService.run();
}

void EngineSim::handleProposal(boost::shared_ptr<const ipc::ProposedVeltoConfigMessage_10> msg)
{
    ++proposals;
    const std::string uuid = text(msg->msgUUID);
    const std::string path = text(msg->path);
    log << "engine-sim: proposal " << proposals << " uuid=" << uuid << " path=" << path << std::endl;

    // Sent ahead of the ignore check, so even an ignored proposal sets off the foreign change. One
    // of the two texts may be empty.
    if (!script.foreignUuid.empty() || !script.foreignPath.empty())
        sendChange(script.foreignUuid, script.foreignPath);
    // The counter was already raised: with ignoreFirst 2, proposals 1 and 2 end here and the third
    // is answered.
    if (proposals <= script.ignoreFirst)
        return;

    switch (script.answer) {
    case ProposalAnswer::ACCEPT:
        sendValidation(uuid, ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID);
        sendChange(uuid, path);
        sendRoomConfig();
        announceConfiguration(messageManager, path, log);
        break;
    case ProposalAnswer::JUDGE: {
        const ipc::VeltoConfigValidationResultCode code = judgeConfiguration(path);
        sendValidation(uuid, code);
        if (code == ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID) {
            sendChange(uuid, path);
            sendRoomConfig();
            announceConfiguration(messageManager, path, log);
        }
        break;
    }
    case ProposalAnswer::REJECT:
        sendValidation(uuid, script.rejectCode);
        break;
    case ProposalAnswer::ACCEPT_NO_APPLY:
        sendValidation(uuid, ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID);
        sendChange(uuid, path);
        break;
    case ProposalAnswer::SILENT:
        break;
    }
}

void EngineSim::sendValidation(const std::string& uuid, ipc::VeltoConfigValidationResultCode code)
{
    auto msg = zeroed<ipc::VeltoConfigValidationResultMessage_10>();
    setText(msg->msgUUID, uuid);
    msg->result = code;
    // The report follows the code alone, so a scripted reject code equal to VALID also reports
    // "valid".
    setText(msg->report, code == ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID ? "valid" : "rejected by engine-sim");
    messageManager.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: validation uuid=" << uuid << " result=" << static_cast<int>(code) << std::endl;
}

void EngineSim::sendChange(const std::string& uuid, const std::string& path)
{
    auto msg = zeroed<ipc::VeltoConfigurationChangedMessage_10>();
    setText(msg->path, path);
    setText(msg->msgUUID, uuid);
    messageManager.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: changed uuid=" << uuid << " path=" << path << std::endl;
}

// The applied configuration is owned: it goes out now and again whenever a peer announces
// itself, so that a member joining later learns that the engine runs a configuration.
void EngineSim::sendRoomConfig()
{
    auto msg = zeroed<ipc::RoomConfigMessage_10>();
    messageManager.assumeOwnership(msg);
    log << "engine-sim: room configuration sent" << std::endl;
}

}  // namespace enginesim
