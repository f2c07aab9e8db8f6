// The engine's answers to the requests of the web service and the legacy processor library:
// the AutoEQ mode exchange, the loudspeaker ways and their filters, and the engine state it
// publishes after applying a change. Every request is answered (the handlers are registered
// without duplicate suppression) unless the script says otherwise, with one log line each.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ipc/MessageManager.h"
#include "messages.h"

namespace enginesim {

enum class AutoEqAnswer {
    GRANT,     // the state requested
    OPPOSITE,  // the other state
    SILENT,    // no answer
};

struct AnswerScript {
    AutoEqAnswer autoEq = AutoEqAnswer::GRANT;
    int wayCount = 3;                     // ways of every channel
    std::vector<std::string> filterLayout;  // when set, every way answers these filter kinds
    bool badPolarity = false;             // way parameters answer a polarity outside 0-1
    bool waysSilent = false;              // no answer to any way or filter request
};

// Parses a filter layout such as "crossover,empty,shelf,crossover"; false on an unknown kind.
bool parseFilterLayout(const std::string& text, std::vector<std::string>& layout);

class EngineAnswers {
public:
    // Subscribes to the requests on manager; log receives one line per answer.
    EngineAnswers(const AnswerScript& script, ipc::MessageManager& manager, std::ostream& log);

private:
    struct WayParams {
        float gainDB = 0.0f;
        float delayMs = 0.0f;
        ipc::Polarity polarity = ipc::POLARITY_NORMAL;
    };
    struct Way {
        WayParams params;
        std::vector<ipc::LimiterFilter_10> filters;  // in order of arrival
    };
    typedef std::pair<int32_t, int32_t> WayKey;  // (channel, way)

    void handleAutoEq(boost::shared_ptr<const ipc::AutoEqModeMessage_10> msg);
    void handleWayCount(boost::shared_ptr<const ipc::GetWayCountRequestMessage_10> msg);
    void handleGetWayParams(boost::shared_ptr<const ipc::GetWayParamsRequestMessage_10> msg);
    void handleGetWayFilters(boost::shared_ptr<const ipc::GetWayFiltersRequestMessage_10> msg);
    void handleSetWayParams(boost::shared_ptr<const ipc::SetWayParamsMessage_10> msg);
    void handleSetWayFilter(boost::shared_ptr<const ipc::SetWayFilterRequestMessage_10> msg);
    void handleDeleteWayFilter(boost::shared_ptr<const ipc::DeleteWayFilterRequestMessage_10> msg);
    template <typename T>
    void echo(boost::shared_ptr<const T> msg);

    void acknowledge(const char (&msgUUID)[ipc::UUID_LENGTH], const char* what);
    void layoutFilters(ipc::GetWayFiltersResponseMessage_10& answer) const;

    AnswerScript script;
    ipc::MessageManager& manager;
    std::ostream& log;
    std::map<WayKey, Way> ways;
};

}  // namespace enginesim
