// The room-configuration proposal client of one worker on the real bus: proposals, the
// validator's answers to them, configuration announcements, and getVeltoConfigInfo built from
// them. (The upload itself, several workers and the validator are tested end to end.)
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "BusTestSupport.h"
#include "ServiceFixture.h"
#include "smi_namespaces.h"

namespace {

using servicetest::eventually;
using servicetest::zeroed;

// Text into a fixed-width field, cut at the field's width, zeros after it.
template <size_t N>
void put(char (&field)[N], const std::string& text)
{
    // Clearing first leaves no old bytes behind shorter text. Text of N or more characters takes
    // the whole field and leaves no terminating zero, which the tests use to send full fields.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Builds the validator's answer to the proposal with the given UUID. The code is a plain int so
// that the table test can go through numbers directly.
ipc::VeltoConfigValidationResultMessage_10 validation(const std::string& uuid, int code, const std::string& report)
{
    ipc::VeltoConfigValidationResultMessage_10 m = zeroed<ipc::VeltoConfigValidationResultMessage_10>();
    put(m.msgUUID, uuid);
    m.result = static_cast<ipc::VeltoConfigValidationResultCode>(code);
    put(m.report, report);
    return m;
}

// Builds a configuration announcement. Besides testing announcements, it supplies the markers that
// settle sends.
ipc::VeltoConfigInfoMessage_10 announcement(const std::string& uuid, const std::string& name, const std::string& when)
{
    ipc::VeltoConfigInfoMessage_10 m = zeroed<ipc::VeltoConfigInfoMessage_10>();
    put(m.uuid, uuid);
    put(m.name, name);
    put(m.lastModifiedDateTime, when);
    return m;
}

// Fixture that plays the rest of the bus against one worker. Calls go in through the state
// manager, the probe receives what the worker sends and answers as the validator would, and
// results are read back from the state manager. Answers are handled on another thread, so tests
// wait with eventually for a change and use settle before checking that nothing changed.
class RoomConfigurationTest : public servicetest::ServiceTest {
protected:
    void SetUp() override
    {
        // The service instance is created before the state manager is fetched. Waiting for the
        // thread-started message then keeps a test from sending before the worker has announced
        // itself on the bus.
        skeleton();
        state = StateManager::instance();
        ipc::ThreadStartedMessage_10 hello;
        ASSERT_TRUE(peer.waitFor(hello, 3000));
    }
    // The proposal record that propose(path) puts on the bus.
    ipc::ProposedVeltoConfigMessage_10 propose(const std::string& path)
    {
        state->proposeConfiguration(path);
        ipc::ProposedVeltoConfigMessage_10 sent;
        // A non-fatal check, since gtest's fatal ones can't be used in a function that returns a
        // value.
        EXPECT_TRUE(peer.waitFor(sent, 3000));
        return sent;
    }
    // Everything the peer sent before this call has reached the bus thread's handlers.
    void settle()
    {
        // Messages are handled in order, so once the marker shows up as the current UUID, whatever
        // was sent earlier has been handled too. The counter makes each marker new, as an
        // announcement repeating the current UUID would change nothing. The current configuration
        // is overwritten by this, so settle does not suit tests that check it afterwards.
        const std::string marker = "marker-" + std::to_string(++markers);
        peer.send(announcement(marker, "marker", ""));
        ASSERT_TRUE(eventually([&] { return state->getCurrentVeltoConfigUUID() == marker; }));
    }
    bool hasResult(adb_lastVeltoConfigPushStatus_enum_t status, adb_lastVeltoConfigPushErrorType_enum_t error,
                   const std::string& text)
    {
        // All three parts are compared on one copy of the result, so values from two different
        // moments can't add up to a match.
        const ProposedVeltoConfigResult r = state->getProposedVeltoConfigResult();
        return r.status == status && r.error == error && r.getErrorMessage() == text;
    }

    StateManager* state = nullptr;
    sktest::BusProbe peer;
    ipc::test::LogCapture log;
    int markers = 0;
};

// Makes two proposals, shows that answers to anything but the second are ignored, then checks how
// result codes and report texts are turned into the stored result.
TEST_F(RoomConfigurationTest, OnlyTheAnswerToTheLatestProposalCounts)
{
    EXPECT_TRUE(state->getConfigValidationClient().isResultShared());
    // Before any proposal the result reads as a success without a message, not as pending.
    EXPECT_TRUE(hasResult(LASTVELTOCONFIGPUSHSTATUS_SUCCESS, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, ""));
    const ipc::ProposedVeltoConfigMessage_10 first = propose("/tmp/first.xml");
    // 36 is the length of a UUID in its usual hyphenated form.
    EXPECT_EQ(strnlen(first.msgUUID, 40), 36u);
    EXPECT_EQ(std::string(first.path), "/tmp/first.xml");
    EXPECT_TRUE(hasResult(LASTVELTOCONFIGPUSHSTATUS_PENDING, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, ""));
    const ipc::ProposedVeltoConfigMessage_10 second = propose("/tmp/second.xml");
    EXPECT_NE(std::string(first.msgUUID), std::string(second.msgUUID));

    // Both answers carry the valid code, so accepting either one would turn PENDING into SUCCESS
    // and fail the check below.
    peer.send(validation(first.msgUUID, ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID, "first"));
    peer.send(validation("another-worker's-proposal", ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID, "other"));
    // That nothing changed can only be checked once both answers have been handled.
    settle();
    EXPECT_TRUE(hasResult(LASTVELTOCONFIGPUSHSTATUS_PENDING, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, ""));

    // Code 1 is success and code 6 a validation error; 2, 0 and 7 all become an unknown error. The
    // rows reuse one UUID, so a further answer to the latest proposal replaces the earlier one.
    const struct {
        int code;
        adb_lastVeltoConfigPushStatus_enum_t status;
        adb_lastVeltoConfigPushErrorType_enum_t error;
    } table[] = {
        {6, LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR},
        {2, LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR},
        {0, LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR},
        {7, LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR},
        {1, LASTVELTOCONFIGPUSHSTATUS_SUCCESS, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR},
    };
    for (const auto& row : table) {
        // The code is part of the text because three rows in a row share status and error. Without
        // it, the result of code 2 would already satisfy the wait for code 0.
        const std::string report = "report of code " + std::to_string(row.code);
        peer.send(validation(second.msgUUID, row.code, report));
        EXPECT_TRUE(eventually([&] { return hasResult(row.status, row.error, report); })) << row.code;
    }
    // A report that fills its field is read within it.
    peer.send(validation(second.msgUUID, 6, std::string(256, 'r')));
    // The 256 characters leave no room for a terminating zero, so the expected text has exactly
    // that length.
    EXPECT_TRUE(eventually([&] {
        return hasResult(LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR,
                         std::string(256, 'r'));
    }));
    // One that fills it with bytes that grow when written as characters (ISO-8859-1, control
    // bytes) is kept whole, and so is one whose last character the validator cut.
    for (const std::string& report : {std::string(128, '\xe9') + std::string(128, '\x01'),
                                      std::string(255, 'u') + "\xc3"}) {
        // A short successful answer comes first, so that the wait below can only be met by the
        // report sent after it.
        peer.send(validation(second.msgUUID, 1, "between"));
        ASSERT_TRUE(eventually([&] {
            return hasResult(LASTVELTOCONFIGPUSHSTATUS_SUCCESS, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, "between");
        }));
        peer.send(validation(second.msgUUID, 6, report));
        // The byte C3 starts a two-byte UTF-8 character whose second byte was cut off, so it is
        // dropped and 255 characters remain. The other report ends in 01 and must keep all 256.
        const std::string kept = report.back() == '\xc3' ? report.substr(0, 255) : report;
        EXPECT_TRUE(eventually([&] {
            return hasResult(LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR, kept);
        }));
    }
}

// An answer to the previous proposal that arrives while a new proposal is being made may not
// overwrite the new proposal's PENDING. The test holds the block's mutex, so that the new
// proposal stops at writing PENDING, sends the late answer, and lets both go.
TEST_F(RoomConfigurationTest, ALateAnswerNeverOverwritesANewProposal)
{
    namespace bip = boost::interprocess;
    const ipc::ProposedVeltoConfigMessage_10 previous = propose("/tmp/previous.xml");
    // Opens the segment the service has already created; open_only throws if there is none.
    // Mapping it gives the test the same mutex that the state manager locks.
    bip::shared_memory_object shm(bip::open_only, WebServicesInterProcessData::kSharedMemoryName, bip::read_write);
    bip::mapped_region region(shm, bip::read_write);
    auto* block = static_cast<WebServicesInterProcessData::Data*>(region.get_address());

    block->mutex.lock();
    // The proposal needs a thread of its own, because it blocks on the mutex that this thread
    // holds.
    std::thread proposing([&] { state->proposeConfiguration("/tmp/next.xml"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the proposal waits for the block
    // If this answer were accepted, the result would be an unknown error with the text "late
    // answer" instead of PENDING.
    peer.send(validation(previous.msgUUID, 2, "late answer"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the answer reaches the bus thread
    block->mutex.unlock();
    // The proposal must be complete and the late answer handled before the result is read, hence
    // the join and then settle.
    proposing.join();
    settle();
    EXPECT_TRUE(hasResult(LASTVELTOCONFIGPUSHSTATUS_PENDING, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, ""))
        << state->getProposedVeltoConfigResult().getErrorMessage();
}

// A malformed answer and an overlong path must each leave the result and the proposal's UUID as
// they were, while a path of the greatest length still goes through.
TEST_F(RoomConfigurationTest, MalformedAnswersAndPathsChangeNothing)
{
    const ipc::ProposedVeltoConfigMessage_10 sent = propose("/tmp/p.xml");
    ipc::VeltoConfigValidationResultMessage_10 unterminated = validation(sent.msgUUID, 1, "x");
    // Fills the whole UUID field, leaving no terminating zero. The answer carries the success
    // code, so PENDING afterwards shows that it was dropped.
    std::memset(unterminated.msgUUID, 'a', sizeof(unterminated.msgUUID));
    peer.send(unterminated);
    settle();
    EXPECT_TRUE(hasResult(LASTVELTOCONFIGPUSHSTATUS_PENDING, LASTVELTOCONFIGPUSHERRORTYPE_NO_ERROR, ""));
    EXPECT_TRUE(eventually([&] {
        for (const auto& e : log.at("ERROR"))
            if (e.message == "message UUID is too long ... doing nothing" && e.logger == "ConfigValidationClient")
                return true;
        return false;
    }));

    // Moves the result off PENDING, the state a new proposal sets. If the rejected path below had
    // begun a proposal, "refused" would be gone.
    peer.send(validation(sent.msgUUID, 2, "refused"));
    ASSERT_TRUE(eventually(
        [&] { return hasResult(LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR, "refused"); }));
    try {
        // One slash and 256 letters make 257 characters, one more than the field holds. The
        // exception must come before a new UUID is taken or the result is touched.
        state->proposeConfiguration("/" + std::string(256, 'p'));
        ADD_FAILURE() << "a 257-character path was proposed";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "proposed config path is too long for ipc");
    }
    EXPECT_EQ(state->getConfigValidationClient().getProposedMessageUUID(), std::string(sent.msgUUID));
    EXPECT_TRUE(hasResult(LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR, "refused"));

    const std::string longest = "/" + std::string(255, 'p');
    const ipc::ProposedVeltoConfigMessage_10 full = propose(longest);
    // The slash and 255 letters fill the 256-byte field, so there is no terminating zero and the
    // string must be built with an explicit length.
    EXPECT_EQ(std::string(full.path, sizeof(full.path)), longest);
}

TEST_F(RoomConfigurationTest, AnnouncementsOfANewUuidReplaceTheCurrentConfiguration)
{
    peer.send(announcement("uuid-U", "room-N.xml", "2026-03-04T05:06:07Z"));
    ASSERT_TRUE(eventually([&] { return state->getCurrentVeltoConfigUUID() == "uuid-U"; }));
    // The same UUID with another name and date is ignored; room-N.xml must still be the name at
    // the end.
    peer.send(announcement("uuid-U", "room-M.xml", "2027-01-01T00:00:00Z"));
    // This UUID is new and valid, but the name fills its field without a terminating zero, so the
    // whole announcement is refused. The next one does the same with the date.
    ipc::VeltoConfigInfoMessage_10 badName = announcement("uuid-V", "", "");
    std::memset(badName.name, 'n', sizeof(badName.name));
    peer.send(badName);
    ipc::VeltoConfigInfoMessage_10 badDate = announcement("uuid-W", "w.xml", "");
    std::memset(badDate.lastModifiedDateTime, '1', sizeof(badDate.lastModifiedDateTime));
    peer.send(badDate);
    // Waiting for both error lines shows that the malformed announcements, and the repeat sent
    // before them, have been handled. A marker can't be used here, as it would replace uuid-U.
    EXPECT_TRUE(eventually([&] {
        int lines = 0;
        for (const auto& e : log.at("ERROR"))
            lines += e.message == "message name is too long ... doing nothing" ||
                     e.message == "message lastModifiedDateTime is too long ... doing nothing";
        return lines == 2;
    }));
    EXPECT_EQ(state->getCurrentVeltoConfigUUID(), "uuid-U");
    EXPECT_EQ(state->getCurrentVeltoConfigName(), "room-N.xml");

    const std::string answer =
        call(skeleton(), "getVeltoConfigInfo", "<n:getVeltoConfigInfoRequest xmlns:n=\"" SMI_NS_V1_0 "\"/>");
    // The expected text stops after the seconds, leaving open how the rest of the time is written.
    EXPECT_NE(answer.find("<uuid>uuid-U</uuid><name>room-N.xml</name><lastModifiedDateTime>2026-03-04T05:06:07"),
              std::string::npos)
        << answer;
    // This test makes no proposal, so the push status in the answer is the initial success with an
    // empty message.
    EXPECT_NE(answer.find("<status>SUCCESS</status><errorType>NO_ERROR</errorType><errorMessage></errorMessage>"),
              std::string::npos)
        << answer;
}

}  // namespace
