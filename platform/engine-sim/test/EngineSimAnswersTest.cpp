// engine-sim's answers on the bus, in each of its modes: a raw peer sends the requests the
// web service and the parameter store server send and reads what comes back.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "messages.h"

namespace {

using sktest::BusProbe;
using sktest::ChildProcess;
using sktest::Frame;
using sktest::zeroed;

// Works for the record types that have a msgUUID array. Bytes after the id are zero, but an id as
// long as the field fills it and leaves no NUL, so the ids that are compared as C strings here
// must be shorter than the field.
template <typename T>
void setUuid(T& record, const std::string& id)
{
    std::memset(record.msgUUID, 0, sizeof(record.msgUUID));
    std::memcpy(record.msgUUID, id.data(), std::min(id.size(), sizeof(record.msgUUID)));
}

// Runs the real engine-sim binary as a child process and talks to it through a probe on the same
// bus. GoogleTest builds a new fixture for each test, so no child or probe is carried from one
// test to the next.
class EngineSimTest : public ::testing::Test {
protected:
    // Can be called again within a test, but stop the running child first: reset() constructs the
    // new process before it destroys the old one, and two engines would then share the bus. A
    // failed ASSERT in here leaves this function, not the test that called it.
    void start(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {ENGINE_SIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        sim.reset(new ChildProcess(argv, "/tmp/engine-sim.log"));
        ASSERT_TRUE(sim->waitForOutput("engine-sim: ready", sktest::scaledMs(5000))) << sim->output();
        // Done once the engine is ready, so that a test starts reading with what its own requests
        // bring back.
        probe.drain();
    }

    // The first answer of type R within timeoutMs.
    template <typename R>
    bool answer(R& out, int timeoutMs = 3000)
    {
        return probe.waitFor<R>(out, timeoutMs);
    }

    // Sends a record, then a way-count request as a marker; the frames that came back before
    // the marker's answer. The engine answers in order, so what is missing there stays missing.
    template <typename T>
    std::vector<Frame> framesAfter(const T& request)
    {
        probe.send(request);
        // The marker needs an answer to end the wait early, so this helper does not suit an engine
        // started with --ways-silent.
        ipc::GetWayCountRequestMessage_10 marker = zeroed<ipc::GetWayCountRequestMessage_10>();
        setUuid(marker, "marker");
        probe.send(marker);
        std::vector<Frame> frames;
        // Stops at the marker's own UUID, not at just any way-count answer. The frame that matches
        // is collected as well, so callers look for a record type in the result and do not expect
        // it to be empty.
        probe.collect(frames, 3000, [](const Frame& f) {
            return f.is<ipc::GetWayCountResponseMessage_10>() &&
                   std::string(f.as<ipc::GetWayCountResponseMessage_10>().msgUUID) == "marker";
        });
        return frames;
    }

    std::unique_ptr<ChildProcess> sim;
    BusProbe probe;
};

// Builds a request; the test below turns one into a response by changing its direction. Both texts
// are copied with strcpy, so they must fit their fields with the terminating NUL.
ipc::AutoEqModeMessage_10 autoEqRequest(bool enable, const char* owner, const char* token)
{
    ipc::AutoEqModeMessage_10 r = zeroed<ipc::AutoEqModeMessage_10>();
    r.direction = ipc::MESSAGEDIRECTION_REQUEST;
    r.enable = enable;
    std::strcpy(r.owner, owner);
    std::strcpy(r.token, token);
    return r;
}

TEST_F(EngineSimTest, AutoEqAnswersEachRequestInEveryMode)
{
    // When answered is false, enable and owner are not looked at.
    struct Case {
        const char* mode;
        bool requested;
        bool answered;  // false: silent
        bool enable;
        const char* owner;
    };
    // The owner goes with the state answered, not with the state requested: "opposite" on a
    // request to enable gives off and an empty owner, while on a request to disable it gives on
    // and the requester's address.
    const std::vector<Case> cases = {
        {"grant", true, true, true, "10.0.0.5"},
        {"grant", false, true, false, ""},
        {"opposite", true, true, false, ""},
        {"opposite", false, true, true, "10.0.0.5"},
        {"silent", true, false, false, ""},
    };
    for (const Case& c : cases) {
        start({"--autoeq", c.mode});
        // The same request twice: each one is answered.
        for (int round = 0; round < (c.answered ? 2 : 1); ++round) {
            probe.send(autoEqRequest(c.requested, "10.0.0.5", "tok-1"));
            ipc::AutoEqModeMessage_10 r;
            // A silent engine uses up the whole timeout, so that case waits 300 ms, and for one
            // round instead of two.
            const bool got = answer(r, c.answered ? 3000 : 300);
            ASSERT_EQ(c.answered, got) << c.mode;
            if (!got)
                continue;
            EXPECT_EQ(ipc::MESSAGEDIRECTION_RESPONSE, r.direction);
            EXPECT_EQ(c.enable, r.enable) << c.mode;
            EXPECT_STREQ(c.owner, r.owner) << c.mode;
            // The token comes back unchanged whichever state is answered, which lets a requester
            // match the answer to its request.
            EXPECT_STREQ("tok-1", r.token);
        }
        // A response on the bus is not a request.
        ipc::AutoEqModeMessage_10 response = autoEqRequest(true, "x", "tok-2");
        response.direction = ipc::MESSAGEDIRECTION_RESPONSE;
        // The marker's answer proves that the engine has already dealt with the response, so no
        // timeout has to run out to show that nothing came back.
        for (const Frame& f : framesAfter(response))
            EXPECT_FALSE(f.is<ipc::AutoEqModeMessage_10>()) << c.mode;
        sim->stop();
    }
}

// Follows one way, channel 2 way 1, through its defaults, a change of parameters and a series of
// filter changes, then checks that a neighbouring way was left alone. Each answer is read before
// the next request goes out.
TEST_F(EngineSimTest, WaysKeepTheirParametersAndFilters)
{
    // Differs from the default of 3, so the check below also shows that the option took effect.
    start({"--way-count", "4"});
    ipc::GetWayCountRequestMessage_10 count = zeroed<ipc::GetWayCountRequestMessage_10>();
    setUuid(count, "count-1");
    // An arbitrary channel: the scripted count holds for all of them.
    count.channel = 7;
    probe.send(count);
    ipc::GetWayCountResponseMessage_10 ways;
    ASSERT_TRUE(answer(ways));
    EXPECT_STREQ("count-1", ways.msgUUID);
    EXPECT_EQ(4, ways.wayCount);

    ipc::GetWayParamsRequestMessage_10 get = zeroed<ipc::GetWayParamsRequestMessage_10>();
    setUuid(get, "get-1");
    get.channel = 2;
    get.way = 1;
    probe.send(get);
    ipc::GetWayParamsResponseMessage_10 params;
    ASSERT_TRUE(answer(params));
    EXPECT_STREQ("get-1", params.msgUUID);
    // Nothing has been set for this way yet, so zero gain, zero delay and normal polarity are its
    // starting values.
    EXPECT_EQ(0.0f, params.gainDB);
    EXPECT_EQ(0.0f, params.delayMs);
    EXPECT_EQ(ipc::POLARITY_NORMAL, params.polarity);

    ipc::SetWayParamsMessage_10 set = zeroed<ipc::SetWayParamsMessage_10>();
    setUuid(set, "set-1");
    set.channel = 2;
    set.way = 1;
    // These values and those of the filters are exact in binary floating point, so they can be
    // compared for equality.
    set.gainDB = -4.5f;
    set.delayMs = 1.25f;
    set.polarity = ipc::POLARITY_INVERTED;
    probe.send(set);
    ipc::ResponseMessage_10 ack;
    // Setting parameters is answered by a plain acknowledgement that carries the request's UUID,
    // not by the new values; they are read back with a second get.
    ASSERT_TRUE(answer(ack));
    EXPECT_STREQ("set-1", ack.msgUUID);
    // A new id tells this answer from the one to the first get.
    setUuid(get, "get-2");
    probe.send(get);
    ASSERT_TRUE(answer(params));
    EXPECT_STREQ("get-2", params.msgUUID);
    EXPECT_EQ(-4.5f, params.gainDB);
    EXPECT_EQ(1.25f, params.delayMs);
    EXPECT_EQ(ipc::POLARITY_INVERTED, params.polarity);

    // Filters in order of arrival; the same uuid replaces; a deleted one leaves the order.
    auto filterRequest = [](const char* uuid, const char* id, ipc::LimiterFilterType type, float frequency) {
        // Two ids are in play: uuid names the request and comes back in the acknowledgement, while
        // id names the filter and decides whether it is added or replaces one.
        ipc::SetWayFilterRequestMessage_10 r = zeroed<ipc::SetWayFilterRequestMessage_10>();
        setUuid(r, uuid);
        r.channel = 2;
        r.way = 1;
        std::strcpy(r.filter.uuid, id);
        r.filter.filterType = type;
        r.filter.frequency = frequency;
        return r;
    };
    // The fourth request reuses id "a", so the order stays a, b, c and the first entry turns from
    // a shelf at 100 into a crossover at 80. Deleting "b" below then leaves a, c.
    const std::vector<ipc::SetWayFilterRequestMessage_10> adds = {
        filterRequest("f-1", "a", ipc::LIMITERFILTERTYPE_SHELF, 100.0f),
        filterRequest("f-2", "b", ipc::LIMITERFILTERTYPE_PARAMETRIC, 1000.0f),
        filterRequest("f-3", "c", ipc::LIMITERFILTERTYPE_ALLPASS, 300.0f),
        filterRequest("f-4", "a", ipc::LIMITERFILTERTYPE_CROSSOVER, 80.0f),
    };
    for (const auto& r : adds) {
        probe.send(r);
        ASSERT_TRUE(answer(ack));
        EXPECT_STREQ(r.msgUUID, ack.msgUUID);
    }
    ipc::DeleteWayFilterRequestMessage_10 del = zeroed<ipc::DeleteWayFilterRequestMessage_10>();
    setUuid(del, "d-1");
    del.channel = 2;
    del.way = 1;
    // The filter's own id, not "f-2", the UUID of the request that added it.
    std::strcpy(del.filterID, "b");
    probe.send(del);
    ASSERT_TRUE(answer(ack));
    EXPECT_STREQ("d-1", ack.msgUUID);

    ipc::GetWayFiltersRequestMessage_10 filters = zeroed<ipc::GetWayFiltersRequestMessage_10>();
    setUuid(filters, "list-1");
    filters.channel = 2;
    filters.way = 1;
    probe.send(filters);
    ipc::GetWayFiltersResponseMessage_10 list;
    ASSERT_TRUE(answer(list));
    EXPECT_STREQ("list-1", list.msgUUID);
    // The replaced filter kept its first place, with the new type and frequency.
    EXPECT_STREQ("a", list.filters[0].uuid);
    EXPECT_EQ(ipc::LIMITERFILTERTYPE_CROSSOVER, list.filters[0].filterType);
    EXPECT_EQ(80.0f, list.filters[0].frequency);
    EXPECT_STREQ("c", list.filters[1].uuid);
    // The answer has 50 slots. The two filters left fill slots 0 and 1, and slots 2 to 49 must
    // have the null type, which marks a slot as empty.
    for (int i = 2; i < 50; ++i)
        EXPECT_EQ(ipc::LIMITERFILTERTYPE_NULL, list.filters[i].filterType) << i;

    // Another way has none of them.
    filters.way = 2;
    setUuid(filters, "list-2");
    probe.send(filters);
    ASSERT_TRUE(answer(list));
    EXPECT_STREQ("list-2", list.msgUUID);
    // Filters are kept per channel and way: the same channel with way 2 still has 50 empty slots.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ipc::LIMITERFILTERTYPE_NULL, list.filters[i].filterType) << i;
}

// Covers the options that make the way answers depart from the normal ones: a fixed layout with a
// hole in it, a polarity out of range, and no answers at all.
TEST_F(EngineSimTest, ScriptedWayDepartures)
{
    start({"--filter-layout", "crossover,empty,shelf,crossover", "--bad-polarity"});
    // Channel and way stay zero, and no filter was ever added: the layout is answered for any way.
    ipc::GetWayFiltersRequestMessage_10 filters = zeroed<ipc::GetWayFiltersRequestMessage_10>();
    setUuid(filters, "list");
    probe.send(filters);
    ipc::GetWayFiltersResponseMessage_10 list;
    ASSERT_TRUE(answer(list));
    // Four kinds from the option and one slot past its end. "empty" appears as a null slot between
    // used ones, so a reader that stops at the first null slot would miss the shelf and the second
    // crossover.
    const std::vector<ipc::LimiterFilterType> expected = {
        ipc::LIMITERFILTERTYPE_CROSSOVER, ipc::LIMITERFILTERTYPE_NULL, ipc::LIMITERFILTERTYPE_SHELF,
        ipc::LIMITERFILTERTYPE_CROSSOVER, ipc::LIMITERFILTERTYPE_NULL};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], list.filters[i].filterType) << i;
    ipc::GetWayParamsRequestMessage_10 get = zeroed<ipc::GetWayParamsRequestMessage_10>();
    setUuid(get, "params");
    probe.send(get);
    ipc::GetWayParamsResponseMessage_10 params;
    ASSERT_TRUE(answer(params));
    // Checks the range and not a particular number, so the engine may choose any invalid value.
    EXPECT_TRUE(params.polarity < 0 || params.polarity > 1);
    sim->stop();

    start({"--ways-silent"});
    ipc::GetWayCountRequestMessage_10 count = zeroed<ipc::GetWayCountRequestMessage_10>();
    setUuid(count, "count");
    probe.send(count);
    probe.send(get);
    ipc::SetWayParamsMessage_10 set = zeroed<ipc::SetWayParamsMessage_10>();
    probe.send(set);
    std::vector<Frame> frames;
    // The predicate never matches, so the whole 300 ms pass and whatever arrives is collected. A
    // marker cannot shorten this wait, because way-count requests are silent here too. The set
    // request must not be acknowledged either.
    probe.collect(frames, 300, [](const Frame&) { return false; });
    EXPECT_TRUE(frames.empty());
}

// Each pair has a known option with an unacceptable value, which the parser lets through and
// main's own checks refuse.
TEST_F(EngineSimTest, RejectsABadScript)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--autoeq", "maybe"}, {"--filter-layout", "crossover,notch"}, {"--answer", "perhaps"}}) {
        std::vector<std::string> argv = {ENGINE_SIM_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        // Started directly and not with start(), which would wait for a ready line that a refused
        // script never prints.
        ChildProcess bad(argv, "/tmp/engine-sim-bad.log");
        // 2 is the status of a usage error; the option's name tells the cases apart when one
        // fails.
        EXPECT_EQ(2, bad.wait(5000)) << args[0];
    }
}

// Sends each kind of engine setting and expects it back unchanged and in order, once for each time
// it was sent.
TEST_F(EngineSimTest, PublishesTheEngineStateItApplied)
{
    start();
    ipc::TestSignalModeMessage_10 mode = {true, ipc::TESTSIGNALTYPE_SWEEP, false};
    ipc::TestSignalOutputMessage_10 output = zeroed<ipc::TestSignalOutputMessage_10>();
    output.outputMode = ipc::TESTSIGNALOUTPUTMODE_OBJECT;
    output.objectPath = ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP;
    ipc::BassManagementSettingsMessage_10 bass = {false};
    ipc::GlobalEqSettingsMessage_10 eq = {true};
    ipc::ForcePcmControlMessage_10 pcm = {true};
    probe.send(mode);
    probe.send(mode);  // a repeat is applied and published too
    probe.send(output);
    probe.send(bass);
    probe.send(eq);
    probe.send(pcm);
    std::vector<Frame> frames;
    // The PCM record is sent last and answers keep the order of requests, so its return ends the
    // collection with everything before it already in.
    probe.collect(frames, 3000, [&](const Frame& f) { return f.is<ipc::ForcePcmControlMessage_10>(); });
    // Takes the raw bytes of a record, padding included. That works because the expected bytes
    // come from the very objects that were sent.
    auto bytes = [](const auto& r) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&r);
        return std::vector<unsigned char>(p, p + sizeof(r));
    };
    const std::vector<std::pair<uint32_t, std::vector<unsigned char>>> expected = {
        {ipc::TestSignalModeMessage_10::type(), bytes(mode)},       {ipc::TestSignalModeMessage_10::type(), bytes(mode)},
        {ipc::TestSignalOutputMessage_10::type(), bytes(output)},   {ipc::BassManagementSettingsMessage_10::type(), bytes(bass)},
        {ipc::GlobalEqSettingsMessage_10::type(), bytes(eq)},       {ipc::ForcePcmControlMessage_10::type(), bytes(pcm)},
    };
    // Six records were sent, so six must come back; an extra or missing frame fails here, before
    // the loop uses the index on both lists.
    ASSERT_EQ(expected.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(expected[i].first, frames[i].type) << i;
        EXPECT_EQ(expected[i].second, frames[i].payload) << i;
    }
}

// The validator in judge mode, and the announcement of every configuration it applies.
TEST_F(EngineSimTest, JudgesProposalsAndAnnouncesWhatItApplies)
{
    // The results of the mkdir calls are not checked, so directories left by an earlier run do no
    // harm.
    mkdir("/tmp/configs", 0755);
    sktest::writeFile("/tmp/configs/good.xml", "<?xml version=\"1.0\"?>\n<velto><room/></velto>\n");
    // The room element is never closed, so the file can be read but does not parse, which gives
    // code 6.
    sktest::writeFile("/tmp/configs/broken.xml", "<velto><room></velto>");
    // A directory with a file's name: the path exists but cannot be read as a file, so it must
    // give 2, as a missing one does.
    mkdir("/tmp/configs/folder.xml", 0755);
    struct Case {
        const char* mode;
        std::string path;
        int code;
        bool applied;
    };
    // The verdict depends on the file in judge mode alone: accept passes and applies the broken
    // file, and reject refuses the good one with its default code 2. The last case shows that a
    // valid result does not imply an announcement.
    const std::vector<Case> cases = {
        {"judge", "/tmp/configs/good.xml", 1, true},
        {"judge", "/tmp/configs/broken.xml", 6, false},
        {"judge", "/tmp/configs/missing.xml", 2, false},
        {"judge", "/tmp/configs/folder.xml", 2, false},
        {"accept", "/tmp/configs/broken.xml", 1, true},
        {"reject", "/tmp/configs/good.xml", 2, false},
        {"accept-no-apply", "/tmp/configs/good.xml", 1, false},
    };
    for (const Case& c : cases) {
        start({"--answer", c.mode});
        ipc::ProposedVeltoConfigMessage_10 proposal = zeroed<ipc::ProposedVeltoConfigMessage_10>();
        setUuid(proposal, "proposal-1");
        std::strcpy(proposal.path, c.path.c_str());
        probe.send(proposal);
        std::vector<Frame> frames;
        ipc::VeltoConfigValidationResultMessage_10 result = zeroed<ipc::VeltoConfigValidationResultMessage_10>();
        // Stops at the validation result, which the engine sends before the change notice and the
        // announcement, so those are still to be read by the wait below.
        ASSERT_TRUE(probe.collect(frames, 3000, [&](const Frame& f) {
            if (f.is<ipc::VeltoConfigValidationResultMessage_10>())
                result = f.as<ipc::VeltoConfigValidationResultMessage_10>();
            return f.is<ipc::VeltoConfigValidationResultMessage_10>();
        })) << c.mode << " " << c.path;
        EXPECT_STREQ("proposal-1", result.msgUUID);
        EXPECT_EQ(c.code, static_cast<int>(result.result)) << c.mode << " " << c.path;
        ipc::VeltoConfigInfoMessage_10 info;
        // An applied proposal sends its change notice and room configuration first, and this wait
        // has to pass over them. Where nothing is applied the timeout runs out in full, hence the
        // shorter 300 ms.
        const bool announced = probe.waitFor(info, c.applied ? 3000 : 300);
        ASSERT_EQ(c.applied, announced) << c.mode << " " << c.path;
        if (announced) {
            // The length of a UUID in its usual text form, 32 hex digits and 4 hyphens.
            EXPECT_EQ(36u, strnlen(info.uuid, sizeof(info.uuid)));
            // The announced name is the last part of the path: "/tmp/configs/good.xml" gives
            // "good.xml".
            const std::string base = c.path.substr(c.path.rfind('/') + 1);
            EXPECT_EQ(base, std::string(info.name));
            const std::string when(info.lastModifiedDateTime);
            // A UTC time such as 2000-01-02T03:04:05Z has 20 characters, with T at index 10 and Z
            // at 19. A wrong length ends the test here, before those positions are read.
            ASSERT_EQ(20u, when.size()) << when;
            EXPECT_EQ('T', when[10]);
            EXPECT_EQ('Z', when[19]);
            EXPECT_EQ(std::string::npos, when.find_first_not_of("0123456789-:TZ"));
        }
        sim->stop();
    }
}

}  // namespace
