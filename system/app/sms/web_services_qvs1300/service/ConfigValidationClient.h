#pragma once
// The worker's room-configuration proposal client: proposes an uploaded file on the bus under
// a fresh UUID, writes the validator's answer to its own latest proposal into the result that
// every worker answers from, and keeps the configuration announced as active.
//
// Threads: propose and the getters run on request threads, the two handlers on the bus
// thread. `mux` guards messageUUID and the current texts, and is held across matching a
// validation result and writing it, and across replacing the UUID and writing PENDING, so
// that an answer to an earlier proposal never overwrites the state of a later one. Lock order:
// `mux`, then the block's mutex.
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <log4cxx/logger.h>

#include "ProposedVeltoConfigResult.h"
#include "WebServicesInterProcessData.h"
#include "WorkerControlState.h"
#include "ipc/MessageManager.h"
#include "messages.h"

class ConfigValidationClient {
public:
    // interProcessData: the shared block, or null when it could not be had; the result is then
    // kept in this process only.
    // controlState: where every worker keeps the active configuration, or null (this client's
    // own then); it must outlive the client.
    ConfigValidationClient(ipc::MessageManager& messageManager,
                           std::unique_ptr<WebServicesInterProcessData> interProcessData,
                           WorkerControlState* controlState = nullptr);

    // Proposes the file at path. Throws std::invalid_argument "proposed config path is too
    // long for ipc" for a path of more than 256 characters; nothing changes then.
    void propose(const std::string& path);

    std::string getProposedMessageUUID() const;
    std::string getCurrentVeltoConfigUUID() const;
    std::string getCurrentVeltoConfigName() const;
    std::string getCurrentVeltoConfigLastModifiedDateTime() const;
    ProposedVeltoConfigResult getProposedVeltoConfigResult() const;
    // Whether the result is the one shared with the other workers.
    bool isResultShared() const { return interProcessData != nullptr; }

    void handleVeltoConfigInfoMessage(boost::shared_ptr<const ipc::VeltoConfigInfoMessage_10> msg);
    void handleVeltoConfigValidationResultMessage(boost::shared_ptr<const ipc::VeltoConfigValidationResultMessage_10> msg);

private:
    static std::string generateMessageUUID();
    void setResult(const ProposedVeltoConfigResult& result);  // under mux
    WorkerControlState::RoomConfiguration current() const;     // under mux

    log4cxx::LoggerPtr logger;
    ipc::MessageManager& messageManager;
    std::string messageUUID;
    std::unique_ptr<WebServicesInterProcessData> interProcessData;
    ProposedVeltoConfigResult localResult;  // when there is no shared block
    std::string currentVeltoConfigUUID;
    std::string currentVeltoConfigName;
    std::string currentVeltoConfigLastModifiedDateTime;
    WorkerControlState* controlState;
    mutable boost::mutex mux;
};
