/*
 * Plays the engine's side of the message exchange: requests arrive through callbacks registered
 * with the manager, and answers go out through the same manager with a line in the log. The script
 * decides whether and how to answer, while ways keeps the parameters and filters that set requests
 * store per (channel, way), for later get requests to report. Way answers carry the msgUUID of
 * their request and auto EQ answers its token, so that a client can match them. State messages are
 * sent out again without touching the stored state.
 */
#include "EngineAnswers.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>
#include <utility>

#include <boost/make_shared.hpp>

#include "FieldText.h"

namespace enginesim {

namespace {

// The names a layout may use. layoutFilter branches on the same strings, so a new kind needs a
// change in both places.
const std::vector<std::string>& filterKinds()
{
    static const std::vector<std::string> kinds = {"crossover", "shelf", "parametric", "allpass", "empty"};
    return kinds;
}

// A filter of the fixed layout, with plain settings of its kind.
ipc::LimiterFilter_10 layoutFilter(const std::string& kind, std::size_t slot)
{
    ipc::LimiterFilter_10 f;
    std::memset(&f, 0, sizeof(f));
    f.filterType = ipc::LIMITERFILTERTYPE_NULL;
    // An empty slot keeps its zeroed fields and gets no uuid, unlike the other kinds.
    if (kind == "empty")
        return f;
    // The uuid depends only on the slot, so repeated requests see the same ids: slot 2 is
    // "layout-filter-2".
    setText(f.uuid, "layout-filter-" + std::to_string(slot));
    if (kind == "crossover") {
        f.filterType = ipc::LIMITERFILTERTYPE_CROSSOVER;
        f.frequency = 80.0f;
        f.crossoverSlope = ipc::CROSSOVERSLOPE_24DB;
        f.crossoverFilterType = ipc::CROSSOVERFILTERTYPE_LINKWITZRILEY;
        f.crossoverType = ipc::CROSSOVERTYPE_LOW_PASS;
    } else if (kind == "shelf") {
        f.filterType = ipc::LIMITERFILTERTYPE_SHELF;
        f.frequency = 100.0f;
        f.shelfType = ipc::SHELFFILTERTYPE_LOW;
        f.shelfBw = 1.0f;
        f.shelfGain = -3.0f;
    } else if (kind == "parametric") {
        f.filterType = ipc::LIMITERFILTERTYPE_PARAMETRIC;
        f.frequency = 1000.0f;
        f.parametricBw = 0.5f;
        f.parametricGain = 2.0f;
    } else {
        // Reached by whatever kind has no branch above, which is "allpass" for a layout that
        // passed parseFilterLayout.
        f.filterType = ipc::LIMITERFILTERTYPE_ALLPASS;
        f.frequency = 500.0f;
        f.allPassOrder = 2;
        f.allPassBw = 1.0f;
    }
    return f;
}

// Starts a reply by copying the request's whole fixed-size msgUUID field; the caller fills in the
// rest. The array reference in the signature makes the compiler reject a field of another length.
template <typename T>
boost::shared_ptr<T> answerTo(const char (&msgUUID)[ipc::UUID_LENGTH])
{
    boost::shared_ptr<T> answer = boost::make_shared<T>();
    std::memcpy(answer->msgUUID, msgUUID, ipc::UUID_LENGTH);
    return answer;
}

// The (channel, way) of a request. Its record is packed: the fields are copied, never
// bound to references.
template <typename T>
std::pair<int32_t, int32_t> wayOf(const T& msg)
{
    const int32_t channel = msg.channel, way = msg.way;
    return std::make_pair(channel, way);
}

}  // namespace

// Splits the text at commas and accepts only exact kind names, so "crossover,empty,shelf" gives
// three slots, while "shelf, empty" fails on the space and "shelf,,shelf" on the empty name. Empty
// text is refused too. On false the layout may still hold the names read before the bad one.
bool parseFilterLayout(const std::string& text, std::vector<std::string>& layout)
{
    layout.clear();
    std::istringstream in(text);
    std::string kind;
    while (std::getline(in, kind, ',')) {
        if (std::find(filterKinds().begin(), filterKinds().end(), kind) == filterKinds().end())
            return false;
        layout.push_back(kind);
    }
    // The limit is the size of the array in the response. layoutFilters writes one slot per name
    // without checking, so it relies on this.
    const std::size_t slots = sizeof(ipc::GetWayFiltersResponseMessage_10::filters) / sizeof(ipc::LimiterFilter_10);
    return !layout.empty() && layout.size() <= slots;
}

// Ties each message type to its handler on this object. The five state types share the echo
// template, so its type argument is spelled out for them.
EngineAnswers::EngineAnswers(const AnswerScript& script, ipc::MessageManager& manager, std::ostream& log)
    : script(script), manager(manager), log(log)
{
    manager.registerMessageCallback(this, &EngineAnswers::handleAutoEq, false);
    manager.registerMessageCallback(this, &EngineAnswers::handleWayCount, false);
    manager.registerMessageCallback(this, &EngineAnswers::handleGetWayParams, false);
    manager.registerMessageCallback(this, &EngineAnswers::handleGetWayFilters, false);
    manager.registerMessageCallback(this, &EngineAnswers::handleSetWayParams, false);
    manager.registerMessageCallback(this, &EngineAnswers::handleSetWayFilter, false);
    manager.registerMessageCallback(this, &EngineAnswers::handleDeleteWayFilter, false);
    manager.registerMessageCallback(this, &EngineAnswers::echo<ipc::TestSignalModeMessage_10>, false);
    manager.registerMessageCallback(this, &EngineAnswers::echo<ipc::TestSignalOutputMessage_10>, false);
    manager.registerMessageCallback(this, &EngineAnswers::echo<ipc::BassManagementSettingsMessage_10>, false);
    manager.registerMessageCallback(this, &EngineAnswers::echo<ipc::GlobalEqSettingsMessage_10>, false);
    manager.registerMessageCallback(this, &EngineAnswers::echo<ipc::ForcePcmControlMessage_10>, false);
}

void EngineAnswers::handleAutoEq(boost::shared_ptr<const ipc::AutoEqModeMessage_10> msg)
{
    // Requests and answers use the same message type, so the direction check keeps an answer from
    // being answered in turn.
    if (msg->direction != ipc::MESSAGEDIRECTION_REQUEST || script.autoEq == AutoEqAnswer::SILENT)
        return;
    boost::shared_ptr<ipc::AutoEqModeMessage_10> answer = boost::make_shared<ipc::AutoEqModeMessage_10>();
    answer->direction = ipc::MESSAGEDIRECTION_RESPONSE;
    // With OPPOSITE, a request to enable is answered with enable off, and a request to disable
    // with enable on.
    answer->enable = script.autoEq == AutoEqAnswer::OPPOSITE ? !msg->enable : msg->enable;
    // The owner follows the answered state, not the requested one: an OPPOSITE answer to a disable
    // request carries the request's owner, and an answer with enable off does not copy it.
    if (answer->enable)
        std::memcpy(answer->owner, msg->owner, sizeof(answer->owner));
    std::memcpy(answer->token, msg->token, sizeof(answer->token));
    manager.send(answer, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: autoeq token=" << text(answer->token) << " enable=" << (answer->enable ? 1 : 0)
        << " owner=" << text(answer->owner) << std::endl;
}

void EngineAnswers::handleWayCount(boost::shared_ptr<const ipc::GetWayCountRequestMessage_10> msg)
{
    // A silent script leaves the request without an answer or a log line. The other way handlers
    // begin with the same check, so set and delete requests then change nothing either.
    if (script.waysSilent)
        return;
    boost::shared_ptr<ipc::GetWayCountResponseMessage_10> answer =
        answerTo<ipc::GetWayCountResponseMessage_10>(msg->msgUUID);
    // The scripted count is the same for all channels; the channel is only logged.
    answer->wayCount = script.wayCount;
    manager.send(answer, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: way count uuid=" << text(msg->msgUUID) << " channel=" << msg->channel
        << " count=" << script.wayCount << std::endl;
}

void EngineAnswers::handleGetWayParams(boost::shared_ptr<const ipc::GetWayParamsRequestMessage_10> msg)
{
    if (script.waysSilent)
        return;
    const WayParams& params = ways[wayOf(*msg)].params;
    boost::shared_ptr<ipc::GetWayParamsResponseMessage_10> answer =
        answerTo<ipc::GetWayParamsResponseMessage_10>(msg->msgUUID);
    answer->gainDB = params.gainDB;
    answer->delayMs = params.delayMs;
    // The scripted bad value replaces the polarity in the answer only; the stored one stays as it
    // was set.
    answer->polarity = script.badPolarity ? static_cast<ipc::Polarity>(2) : params.polarity;
    manager.send(answer, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: way params uuid=" << text(msg->msgUUID) << " channel=" << msg->channel << " way=" << msg->way
        << " gain=" << answer->gainDB << " delay=" << answer->delayMs
        << " polarity=" << static_cast<int>(answer->polarity) << std::endl;
}

// Fills the slots from the first one on, the same for all channels and ways.
void EngineAnswers::layoutFilters(ipc::GetWayFiltersResponseMessage_10& answer) const
{
    for (std::size_t i = 0; i < script.filterLayout.size(); ++i)
        answer.filters[i] = layoutFilter(script.filterLayout[i], i);
}

void EngineAnswers::handleGetWayFilters(boost::shared_ptr<const ipc::GetWayFiltersRequestMessage_10> msg)
{
    if (script.waysSilent)
        return;
    boost::shared_ptr<ipc::GetWayFiltersResponseMessage_10> answer =
        answerTo<ipc::GetWayFiltersResponseMessage_10>(msg->msgUUID);
    // Marks all slots as unused first, since the code below fills only as many as there are
    // filters.
    for (ipc::LimiterFilter_10& slot : answer->filters)
        slot.filterType = ipc::LIMITERFILTERTYPE_NULL;
    std::size_t count;
    // A scripted layout hides the stored filters: set and delete requests still change them, but
    // the answer does not show it. The logged count then includes "empty" entries, so
    // "crossover,empty,shelf" logs 3.
    if (!script.filterLayout.empty()) {
        layoutFilters(*answer);
        count = script.filterLayout.size();
    } else {
        const std::vector<ipc::LimiterFilter_10>& filters = ways[wayOf(*msg)].filters;
        // The copy fits the array because handleSetWayFilter never stores more filters than the
        // response has slots.
        std::copy(filters.begin(), filters.end(), answer->filters);
        count = filters.size();
    }
    manager.send(answer, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: way filters uuid=" << text(msg->msgUUID) << " channel=" << msg->channel << " way=" << msg->way
        << " filters=" << count << std::endl;
}

// Set and delete requests share this plain reply, which gets nothing but the request's uuid; what
// only names the action in the log.
void EngineAnswers::acknowledge(const char (&msgUUID)[ipc::UUID_LENGTH], const char* what)
{
    manager.send(answerTo<ipc::ResponseMessage_10>(msgUUID), ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: " << what << " uuid=" << text(msgUUID) << std::endl;
}

void EngineAnswers::handleSetWayParams(boost::shared_ptr<const ipc::SetWayParamsMessage_10> msg)
{
    if (script.waysSilent)
        return;
    // The values are stored as received, without a range check, and before the acknowledgement
    // goes out, so a get request handled afterwards reports them.
    WayParams& params = ways[wayOf(*msg)].params;
    params.gainDB = msg->gainDB;
    params.delayMs = msg->delayMs;
    params.polarity = msg->polarity;
    acknowledge(msg->msgUUID, "set way params");
}

void EngineAnswers::handleSetWayFilter(boost::shared_ptr<const ipc::SetWayFilterRequestMessage_10> msg)
{
    if (script.waysSilent)
        return;
    std::vector<ipc::LimiterFilter_10>& filters = ways[wayOf(*msg)].filters;
    const std::string id = text(msg->filter.uuid);
    // The filter's uuid is its identity within a way. A match is replaced in place and keeps its
    // slot, which works even when the table is full; a new uuid is appended. The same uuid under
    // another channel or way is a separate filter.
    std::vector<ipc::LimiterFilter_10>::iterator same = std::find_if(
        filters.begin(), filters.end(), [&](const ipc::LimiterFilter_10& f) { return text(f.uuid) == id; });
    const std::size_t slots = sizeof(ipc::GetWayFiltersResponseMessage_10::filters) / sizeof(ipc::LimiterFilter_10);
    if (same != filters.end())
        *same = msg->filter;
    else if (filters.size() < slots)
        filters.push_back(msg->filter);
    else
        log << "engine-sim: way filter table full, filter " << id << " not stored" << std::endl;
    // Sent whether the filter was replaced, added or dropped for lack of room; only the log tells
    // the last case apart.
    acknowledge(msg->msgUUID, "set way filter");
}

void EngineAnswers::handleDeleteWayFilter(boost::shared_ptr<const ipc::DeleteWayFilterRequestMessage_10> msg)
{
    if (script.waysSilent)
        return;
    std::vector<ipc::LimiterFilter_10>& filters = ways[wayOf(*msg)].filters;
    const std::string id = text(msg->filterID);
    // Later filters move up and keep their order: deleting b from a, b, c leaves a and c in the
    // first two slots. An unknown id removes nothing and is acknowledged all the same.
    filters.erase(std::remove_if(filters.begin(), filters.end(),
                                 [&](const ipc::LimiterFilter_10& f) { return text(f.uuid) == id; }),
                  filters.end());
    acknowledge(msg->msgUUID, "delete way filter");
}

// The engine publishes its state after applying it: the record goes out again as received.
template <typename T>
void EngineAnswers::echo(boost::shared_ptr<const T> msg)
{
    // Sends the received object itself, not a copy. No script setting is consulted, so state
    // messages are echoed even when the way requests are silent.
    manager.send(msg, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: state " << T::type() << " echoed" << std::endl;
}

}  // namespace enginesim
