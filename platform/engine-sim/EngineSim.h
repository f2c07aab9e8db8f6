// Stand-in for the audio processing engine and immersive-audio renderer on the bus.
//
// It answers every ProposedVeltoConfigMessage_10 as its script says, answers the engine's
// requests (EngineAnswers.h) and prints one line per proposal it sees and per answer, so that
// tests and demos can follow the exchange. The room configuration it applied is owned: it is
// sent again when a peer announces itself (the reject, silent and accept-no-apply answers apply
// nothing and own nothing). Everything runs on the thread that calls run().
#pragma once

#include <iosfwd>
#include <string>

#include <boost/asio.hpp>
#include <boost/shared_ptr.hpp>

#include "ipc/MessageManager.h"
#include "EngineAnswers.h"
#include "ipc/NetlinkConnection.h"
#include "messages.h"

namespace enginesim {

// How the renderer answers a proposal of its own proposer.
enum class ProposalAnswer {
    ACCEPT,           // valid, change notice with the proposal's UUID, then the room configuration
    REJECT,           // a validation result with the scripted code
    ACCEPT_NO_APPLY,  // valid and the change notice, but never the room configuration
    SILENT,           // no answer at all
    JUDGE,            // valid when the file parses as XML (then as ACCEPT), else code 6, or 2 unreadable
};

struct Script {
    ProposalAnswer answer = ProposalAnswer::ACCEPT;
    ipc::VeltoConfigValidationResultCode rejectCode = ipc::VELTOCONFIGVALIDATIONRESULTCODE_INVALID_FILE;
    int ignoreFirst = 0;           // proposals left unanswered before the script applies
    std::string foreignUuid;       // when set, a change notice for another proposer ...
    std::string foreignPath;       // ... and this path goes out before each answer
    AnswerScript engine;           // the engine's answers besides the proposals
};

class EngineSim {
public:
    EngineSim(const Script& script, std::ostream& log);

    // Attaches to the bus and serves it until the process ends.
    void run();

private:
    void handleProposal(boost::shared_ptr<const ipc::ProposedVeltoConfigMessage_10> msg);
    void sendValidation(const std::string& uuid, ipc::VeltoConfigValidationResultCode code);
    void sendChange(const std::string& uuid, const std::string& path);
    void sendRoomConfig();

    Script script;
    std::ostream& log;
    int proposals = 0;
    boost::asio::io_service ioService;
    ipc::MessageManager messageManager;
    EngineAnswers answers;
    boost::shared_ptr<ipc::NetlinkConnection> connection;
};

}  // namespace enginesim
