// Request cells on the real bus in the sandbox: against engine-sim, and against a scripted
// peer that answers late, twice, with another cell's UUID or with a broken UUID field.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "BusMember.h"
#include "BusTestSupport.h"
#include "TestSupport.h"
#include "ipc/RequestCell.h"

namespace {

using namespace ipc;
using sktest::BusProbe;
using sktest::ChildProcess;
using sktest::Frame;
using Clock = std::chrono::steady_clock;

// Each cell type pairs a request record with its answer record. ResponseMessage_10 answers three
// of the pairs, so the record kind alone cannot tell whose answer arrived; the answer has to be
// matched by msgUUID.
typedef RequestCell<SetWayParamsMessage_10, ResponseMessage_10> SetWayParamsCell;
typedef RequestCell<GetWayParamsRequestMessage_10, GetWayParamsResponseMessage_10> GetWayParamsCell;
typedef RequestCell<GetWayFiltersRequestMessage_10, GetWayFiltersResponseMessage_10> GetWayFiltersCell;
typedef RequestCell<SetWayFilterRequestMessage_10, ResponseMessage_10> SetWayFilterCell;
typedef RequestCell<DeleteWayFilterRequestMessage_10, ResponseMessage_10> DeleteWayFilterCell;
typedef RequestCell<GetWayCountRequestMessage_10, GetWayCountResponseMessage_10> GetWayCountCell;

// The six cells of the web service's state manager, on one bus member.
struct Cells {
    // All six cells share one manager. SetUp builds them before a test calls member.attach().
    explicit Cells(MessageManager* m)
        : setWayParams(m), getWayParams(m), getWayFilters(m), setWayFilter(m), deleteWayFilter(m), getWayCount(m)
    {
    }
    SetWayParamsCell setWayParams;
    GetWayParamsCell getWayParams;
    GetWayFiltersCell getWayFilters;
    SetWayFilterCell setWayFilter;
    DeleteWayFilterCell deleteWayFilter;
    GetWayCountCell getWayCount;
};

// A peer on its own raw connection that hands every frame it sees to a script, on a thread.
class ScriptedPeer {
public:
    // The thread starts inside the initialiser list and runs loop() at once, so whatever loop()
    // uses has to be initialised before it.
    explicit ScriptedPeer(std::function<void(BusProbe&, const Frame&)> script)
        : script(std::move(script)), thread([this]() { loop(); })
    {
    }
    ~ScriptedPeer()
    {
        // loop() sees the flag after its current receive or script call. The join has to end
        // before the members go, because the thread still uses them. A test declares its peer
        // after the variables the script captures, so the peer is destroyed first.
        stopping = true;
        thread.join();
    }

private:
    void loop()
    {
        while (!stopping) {
            Frame f;
            // The wait is short so that a quiet bus cannot keep the loop from looking at stopping.
            // Frames of every kind reach the script, which therefore filters by record kind first.
            if (probe.receive(f, 20))
                script(probe, f);
        }
    }

    BusProbe probe;
    std::function<void(BusProbe&, const Frame&)> script;
    std::atomic<bool> stopping{false};
    // Declared last on purpose: members are initialised in declaration order, so probe, script and
    // stopping exist when the thread begins.
    std::thread thread;
};

// Builds an answer whose fields are zero except for the request's UUID. It copies the first
// UUID_LENGTH payload bytes, so it suits only requests that begin with msgUUID; the scripts check
// the frame's kind before calling it.
template <typename T>
T answerTo(const Frame& request)
{
    T answer = sktest::zeroed<T>();
    std::memcpy(answer.msgUUID, request.payload.data(), UUID_LENGTH);
    return answer;
}

template <typename T>
boost::shared_ptr<T> request()
{
    return boost::make_shared<T>();
}

// Accepts the lower-case, 36-character text of a random (version 4) UUID: the third group starts
// with 4 and the fourth with 8, 9, a or b. regex_match has to cover the whole string, so extra
// characters fail.
bool isUuidText(const std::string& s)
{
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(s, form);
}

// How long an exchange that is answered may take: generous, since a loaded machine may be
// slow; an answered exchange returns at once.
constexpr uint32_t kAnswerWaitMs = 10000;

class RequestCellTest : public ::testing::Test {
protected:
    void SetUp() override { cells.reset(new Cells(&member.manager)); }
    // Stops the member while the cells still exist; the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override { member.stop(); }

    void startEngine(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {ENGINE_SIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        // On a second call the new process is constructed before reset() destroys the previous
        // one.
        engine.reset(new ChildProcess(argv, "/tmp/engine-sim.log"));
        // A failed ASSERT here returns from this helper only; the calling test is marked as failed
        // but runs on.
        ASSERT_TRUE(engine->waitForOutput("engine-sim: ready", sktest::scaledMs(5000)));
    }

    // Declared before cells, so the cells are destroyed before the manager they point to.
    test::BusMember member;
    std::unique_ptr<Cells> cells;
    std::unique_ptr<ChildProcess> engine;
};

// Each of the six exchanges with engine-sim returns the answer that carries its own UUID.
TEST_F(RequestCellTest, EachExchangeReturnsTheAnswerWithItsOwnUuid)
{
    startEngine({"--way-count", "2"});
    member.attach();
    std::vector<std::string> uuids;

    auto count = request<GetWayCountRequestMessage_10>();
    count->channel = 4;
    boost::shared_ptr<const GetWayCountResponseMessage_10> ways = cells->getWayCount.requestAndWaitResponse(count, kAnswerWaitMs);
    EXPECT_STREQ(count->msgUUID, ways->msgUUID);
    EXPECT_EQ(2, ways->wayCount);
    uuids.push_back(count->msgUUID);

    auto set = request<SetWayParamsMessage_10>();
    set->channel = 4;
    set->way = 1;
    // -2.0 is exact in binary floating point, so the value read back below can be compared with
    // EXPECT_EQ.
    set->gainDB = -2.0f;
    set->polarity = POLARITY_INVERTED;
    // The macro gets pointers to both texts and compares them after the exchange has returned, so
    // a UUID written into the request during the call is seen. The temporary answer lives until
    // the comparison is done.
    EXPECT_STREQ(set->msgUUID, cells->setWayParams.requestAndWaitResponse(set, kAnswerWaitMs)->msgUUID);
    uuids.push_back(set->msgUUID);

    auto get = request<GetWayParamsRequestMessage_10>();
    get->channel = 4;
    get->way = 1;
    boost::shared_ptr<const GetWayParamsResponseMessage_10> params = cells->getWayParams.requestAndWaitResponse(get, kAnswerWaitMs);
    EXPECT_STREQ(get->msgUUID, params->msgUUID);
    EXPECT_EQ(-2.0f, params->gainDB);
    EXPECT_EQ(POLARITY_INVERTED, params->polarity);
    uuids.push_back(get->msgUUID);

    auto add = request<SetWayFilterRequestMessage_10>();
    add->channel = 4;
    add->way = 1;
    std::strcpy(add->filter.uuid, "filter-a");
    add->filter.filterType = LIMITERFILTERTYPE_SHELF;
    EXPECT_STREQ(add->msgUUID, cells->setWayFilter.requestAndWaitResponse(add, kAnswerWaitMs)->msgUUID);
    uuids.push_back(add->msgUUID);

    auto list = request<GetWayFiltersRequestMessage_10>();
    list->channel = 4;
    list->way = 1;
    boost::shared_ptr<const GetWayFiltersResponseMessage_10> filters = cells->getWayFilters.requestAndWaitResponse(list, kAnswerWaitMs);
    EXPECT_STREQ(list->msgUUID, filters->msgUUID);
    EXPECT_STREQ("filter-a", filters->filters[0].uuid);
    // One filter was added, so slot 0 holds it and slot 1 must have the null type.
    EXPECT_EQ(LIMITERFILTERTYPE_NULL, filters->filters[1].filterType);
    uuids.push_back(list->msgUUID);

    auto del = request<DeleteWayFilterRequestMessage_10>();
    del->channel = 4;
    del->way = 1;
    // The filter is deleted by the same text that was stored as its uuid above.
    std::strcpy(del->filterID, "filter-a");
    EXPECT_STREQ(del->msgUUID, cells->deleteWayFilter.requestAndWaitResponse(del, kAnswerWaitMs)->msgUUID);
    uuids.push_back(del->msgUUID);

    for (const std::string& u : uuids)
        EXPECT_TRUE(isUuidText(u)) << u;
    // std::unique finds only neighbouring duplicates, hence the sort. With six different UUIDs it
    // returns end(); a single repeated one would make it return end() - 1.
    std::sort(uuids.begin(), uuids.end());
    EXPECT_EQ(uuids.end(), std::unique(uuids.begin(), uuids.end()));
}

TEST_F(RequestCellTest, SilentEngineTimesOutAfterTheTimeoutAndNotEarlier)
{
    startEngine({"--ways-silent"});
    member.attach();
    // Two lengths show that the wait follows the argument rather than a fixed time.
    for (uint32_t timeoutMs : {50u, 200u}) {
        const Clock::time_point begin = Clock::now();
        try {
            cells->getWayCount.requestAndWaitResponse(request<GetWayCountRequestMessage_10>(), timeoutMs);
            // Reached only when the call returns an answer instead of throwing.
            ADD_FAILURE() << "no timeout";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("timeout waiting for the response", e.what());
        }
        // Only the lower bound is checked, since a loaded machine may wake the waiting thread
        // late.
        EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(timeoutMs));
    }
    // The cell is ready again: the next exchange with an answering engine succeeds.
    startEngine();
    auto count = request<GetWayCountRequestMessage_10>();
    // This engine was started without --way-count and is expected to report 3 ways.
    EXPECT_EQ(3, cells->getWayCount.requestAndWaitResponse(count, kAnswerWaitMs)->wayCount);
}

// The state manager's timeout: a long wait, paid once.
TEST_F(RequestCellTest, SilentEngineTimesOutAfterFiveSeconds)
{
    startEngine({"--ways-silent"});
    member.attach();
    const Clock::time_point begin = Clock::now();
    EXPECT_THROW(cells->getWayFilters.requestAndWaitResponse(request<GetWayFiltersRequestMessage_10>(), 5000),
                 std::runtime_error);
    const auto waited = Clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(5000));
    // The 2 seconds of slack allow for a slow machine, yet a wait paid twice would take 10 seconds
    // and fail.
    EXPECT_LT(waited, std::chrono::milliseconds(7000));
}

// The answer to an earlier, timed-out request arrives during the next exchange: dropped.
TEST_F(RequestCellTest, LateAnswerOfAnEarlierRequestIsDropped)
{
    std::mutex m;
    std::vector<std::string> seen;
    ScriptedPeer peer([&](BusProbe& p, const Frame& f) {
        if (!f.is<GetWayCountRequestMessage_10>())
            return;
        std::lock_guard<std::mutex> lock(m);
        // The request's UUID is read as zero-terminated text from the start of the payload.
        seen.push_back(reinterpret_cast<const char*>(f.payload.data()));
        if (seen.size() < 2)
            return;  // the first request goes unanswered
        GetWayCountResponseMessage_10 late = sktest::zeroed<GetWayCountResponseMessage_10>();
        // The stale answer has the right record kind but the first request's UUID, and it goes out
        // before the right one. A cell that took any answer of its kind would return 111 instead
        // of 222.
        std::strcpy(late.msgUUID, seen[0].c_str());
        late.wayCount = 111;
        p.send(late);
        GetWayCountResponseMessage_10 right = answerTo<GetWayCountResponseMessage_10>(f);
        right.wayCount = 222;
        p.send(right);
    });
    member.attach();
    auto first = request<GetWayCountRequestMessage_10>();
    // The timeout ends the first exchange before the second request is sent, so its UUID is no
    // longer awaited when the stale answer arrives.
    EXPECT_THROW(cells->getWayCount.requestAndWaitResponse(first, 100), std::runtime_error);
    auto second = request<GetWayCountRequestMessage_10>();
    boost::shared_ptr<const GetWayCountResponseMessage_10> answer = cells->getWayCount.requestAndWaitResponse(second, kAnswerWaitMs);
    EXPECT_EQ(222, answer->wayCount);
    EXPECT_STREQ(second->msgUUID, answer->msgUUID);
    EXPECT_STRNE(first->msgUUID, second->msgUUID);
}

TEST_F(RequestCellTest, UnterminatedUuidIsDroppedWithAnErrorLine)
{
    // Created before the exchange so that the error line is captured.
    test::LogCapture log;
    ScriptedPeer peer([](BusProbe& p, const Frame& f) {
        if (!f.is<GetWayParamsRequestMessage_10>())
            return;
        GetWayParamsResponseMessage_10 broken = answerTo<GetWayParamsResponseMessage_10>(f);
        // Overwrites the whole field, including the terminator that answerTo() copied. Sent first
        // with gain 9.0, this record would show in the result if the cell accepted it.
        std::memset(broken.msgUUID, 'f', UUID_LENGTH);  // no zero within the field
        broken.gainDB = 9.0f;
        p.send(broken);
        GetWayParamsResponseMessage_10 right = answerTo<GetWayParamsResponseMessage_10>(f);
        right.gainDB = 1.0f;
        p.send(right);
    });
    member.attach();
    EXPECT_EQ(1.0f, cells->getWayParams.requestAndWaitResponse(request<GetWayParamsRequestMessage_10>(), kAnswerWaitMs)->gainDB);
    std::vector<test::LogCapture::Event> errors;
    for (const test::LogCapture::Event& e : log.at("ERROR"))
        if (e.logger == "RequestCellBase")
            errors.push_back(e);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("msgUUID overflow, doing nothing ...", errors[0].message);
}

// Three cells share ResponseMessage_10: the answer for the set-filter cell reaches all three
// and only that one returns; the other two time out.
TEST_F(RequestCellTest, SharedResponseKindReachesEveryCellAndOnlyItsOwnTakesIt)
{
    // Only the set-filter request is answered, so the other two exchanges can end only by timeout.
    ScriptedPeer peer([](BusProbe& p, const Frame& f) {
        if (f.is<SetWayFilterRequestMessage_10>())
            p.send(answerTo<ResponseMessage_10>(f));
    });
    member.attach();
    std::atomic<int> timeouts(0);
    // The exchange is copied into the thread because it must outlive this call; timeouts is
    // captured by reference and outlives both threads through the joins below. Only
    // std::runtime_error is caught, and any other exception leaving the thread would terminate the
    // process.
    auto expectTimeout = [&](std::function<void()> exchange) {
        return std::thread([&timeouts, exchange]() {
            try {
                exchange();
            } catch (const std::runtime_error&) {
                ++timeouts;
            }
        });
    };
    // 600 ms outlasts the 100 ms pause below, so about 500 ms remain in which the set-filter
    // answer can reach these waiting cells.
    std::thread params = expectTimeout([&]() { cells->setWayParams.requestAndWaitResponse(request<SetWayParamsMessage_10>(), 600); });
    std::thread del = expectTimeout([&]() { cells->deleteWayFilter.requestAndWaitResponse(request<DeleteWayFilterRequestMessage_10>(), 600); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both in flight
    auto add = request<SetWayFilterRequestMessage_10>();
    EXPECT_STREQ(add->msgUUID, cells->setWayFilter.requestAndWaitResponse(add, kAnswerWaitMs)->msgUUID);
    params.join();
    del.join();
    // A cell that took the foreign answer would return without throwing, leaving the count below
    // 2.
    EXPECT_EQ(2, timeouts.load());
}

// Two threads on one cell: the second request goes out only after the first exchange ended,
// and each gets its own answer.
TEST_F(RequestCellTest, TwoThreadsOnOneCellRunOneAfterTheOther)
{
    std::mutex m;
    std::vector<std::string> events;
    ScriptedPeer peer([&](BusProbe& p, const Frame& f) {
        if (!f.is<GetWayCountRequestMessage_10>())
            return;
        const std::string uuid(reinterpret_cast<const char*>(f.payload.data()));
        {
            std::lock_guard<std::mutex> lock(m);
            events.push_back("request " + uuid);
        }
        // Slept without the mutex, which guards only the event list.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow engine
        {
            std::lock_guard<std::mutex> lock(m);
            events.push_back("answer " + uuid);
        }
        GetWayCountResponseMessage_10 answer = answerTo<GetWayCountResponseMessage_10>(f);
        // Ties the count to the request: a UUID starting with '7' gives 55, its ASCII code.
        answer.wayCount = static_cast<int32_t>(uuid[0]);
        p.send(answer);
    });
    member.attach();
    // The requests are created here so that their UUIDs can be compared after the threads have
    // ended.
    boost::shared_ptr<GetWayCountRequestMessage_10> requests[2] = {request<GetWayCountRequestMessage_10>(),
                                                                   request<GetWayCountRequestMessage_10>()};
    boost::shared_ptr<const GetWayCountResponseMessage_10> answers[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i]() { answers[i] = cells->getWayCount.requestAndWaitResponse(requests[i], 3000); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(answers[i]);
        EXPECT_STREQ(requests[i]->msgUUID, answers[i]->msgUUID);
        EXPECT_EQ(static_cast<int32_t>(requests[i]->msgUUID[0]), answers[i]->wayCount);
    }
    // The peer's thread is still running, so the list is read under the mutex.
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(4u, events.size());
    // substr(8) skips "request " and substr(7) skips "answer ", leaving the bare UUIDs.
    EXPECT_EQ(events[0].substr(8), events[1].substr(7));  // request A, answer A, request B, answer B
    EXPECT_EQ(events[2].substr(8), events[3].substr(7));
    EXPECT_EQ("request", events[2].substr(0, 7));
}

}  // namespace
