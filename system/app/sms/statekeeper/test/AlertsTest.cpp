// The alert list against the real statekeeper binary: requests over the bus, the stored
// list, the 50-alert limit and the restart that keeps only persistent alerts.
#include "StoreFixture.h"

namespace sktest {
namespace {

// Read back by stored(), and filled in advance by the tests that need a particular list at
// startup.
const std::string ALERTS_FILE = PING + "param1071_ver10";

// N is deduced from the array, so the copy cannot run past the field. Shorter text is padded with
// zeros; text of N or more characters is cut and leaves no terminator, which is why title() bounds
// its length.
template <size_t N>
void setText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Starting from zero leaves suppressed false. The fixed call to action is part of the log text
// that the first test expects.
ipc::Alert_10 alert(const std::string& title, const std::string& description, int32_t timestamp, bool persisted,
                    bool suppressable = true)
{
    ipc::Alert_10 a = zeroed<ipc::Alert_10>();
    setText(a.title, title);
    setText(a.description, description);
    setText(a.callToAction, "Call service");
    a.timestamp = timestamp;
    a.isSuppressable = suppressable;
    a.isClearable = true;
    a.isPersisted = persisted;
    return a;
}

std::string title(const ipc::Alert_10& a)
{
    return std::string(a.title, strnlen(a.title, sizeof(a.title)));
}

std::vector<std::string> titles(const ipc::AlertsMessage_10& list)
{
    std::vector<std::string> out;
    // The bound of 50 keeps the loop inside the list even when numAlerts claims more.
    for (uint32_t i = 0; i < list.numAlerts && i < 50; ++i)
        out.push_back(title(list.alertList[i]));
    return out;
}

// The helpers address the server only through messages, and clear and suppress name an alert by
// title alone. Each goes through request(), so a test sees the published list after every step and
// can compare it with stored().
class StateKeeperAlertsTest : public StateKeeperStoreTest {
protected:
    // Sends a request and returns the list that the server publishes in answer.
    template <typename T>
    ipc::AlertsMessage_10 request(const T& req)
    {
        // Discards lists published earlier, so that waitFor cannot take one of them for the answer
        // to this request.
        probe.drain();
        probe.send(req);
        ipc::AlertsMessage_10 list;
        // EXPECT is used because the ASSERT macros cannot return from a function that yields a
        // value; on a timeout the test is marked failed but carries on.
        EXPECT_TRUE(probe.waitFor<ipc::AlertsMessage_10>(list, 3000));
        // Callers look at the stored file and the log output right after this returns, so the
        // server gets a moment beyond publishing.
        sleepMs(50);
        return list;
    }

    ipc::AlertsMessage_10 send(const ipc::Alert_10& a)
    {
        ipc::SendAlertRequestMessage_10 req = zeroed<ipc::SendAlertRequestMessage_10>();
        req.alert = a;
        return request(req);
    }

    ipc::AlertsMessage_10 clear(const std::string& t)
    {
        ipc::ClearAlertRequestMessage_10 req = zeroed<ipc::ClearAlertRequestMessage_10>();
        setText(req.title, t);
        return request(req);
    }

    ipc::AlertsMessage_10 suppress(const std::string& t)
    {
        ipc::SuppressAlertRequestMessage_10 req = zeroed<ipc::SuppressAlertRequestMessage_10>();
        setText(req.title, t);
        return request(req);
    }

    // The list in the store: a complete parameter file of the published record.
    ipc::AlertsMessage_10 stored()
    {
        const std::string bytes = readFile(ALERTS_FILE);
        // The 8 leading bytes and the 4 checksum bytes leave 23204 for the record.
        EXPECT_EQ(23216u, bytes.size());
        // The last four bytes must be the CRC-32 of everything before them.
        EXPECT_EQ(le32(crc32(bytes.substr(0, bytes.size() - 4))), bytes.substr(bytes.size() - 4));
        ipc::AlertsMessage_10 list = zeroed<ipc::AlertsMessage_10>();
        // Skips the leading 8 bytes; the smaller of the two sizes keeps the copy within both the
        // struct and the file content.
        std::memcpy(static_cast<void*>(&list), bytes.data() + 8, std::min(sizeof(list), bytes.size() - 8));
        return list;
    }
};

// The steps build on one another: each expected list and index depends on what the earlier
// requests left behind.
TEST_F(StateKeeperAlertsTest, RequestsChangeThePublishedAndStoredList)
{
    start();
    EXPECT_EQ(std::vector<std::string>({"A"}), titles(send(alert("A", "first", 1, true))));
    EXPECT_NE(std::string::npos,
              keeper->output().find("INFO AlertsManager - Received an alert \"A\"; Description: first; Call to action: "
                                    "Call service; Timestamp: 1"));
    send(alert("B", "second", 2, false));
    send(alert("C", "third", 3, true, false));
    // B is not persistent and is stored all the same; the flag matters only at a restart.
    EXPECT_EQ(std::vector<std::string>({"A", "B", "C"}), titles(stored()));

    // A known title replaces its entry where it stands.
    ipc::AlertsMessage_10 list = send(alert("A", "renewed", 4, false));
    EXPECT_EQ(std::vector<std::string>({"A", "B", "C"}), titles(list));
    EXPECT_EQ("renewed", std::string(list.alertList[0].description));
    EXPECT_FALSE(list.alertList[0].isPersisted);

    list = suppress("B");
    EXPECT_TRUE(list.alertList[1].suppressed);
    EXPECT_NE(std::string::npos,
              keeper->output().find("INFO AlertsManager - Alert \"B\" with a timestamp of 2 has been suppressed"));
    list = suppress("C");  // not suppressable: unchanged, not logged, published all the same
    EXPECT_FALSE(list.alertList[2].suppressed);
    EXPECT_EQ(std::string::npos, keeper->output().find("Alert \"C\" with a timestamp of 3 has been suppressed"));

    // Sending a suppressed alert again replaces it whole.
    list = send(alert("B", "second", 2, false));
    EXPECT_FALSE(list.alertList[1].suppressed);

    // Removal closes the gap, so C moves from index 2 to index 1.
    list = clear("B");
    EXPECT_EQ(std::vector<std::string>({"A", "C"}), titles(list));
    EXPECT_NE(std::string::npos,
              keeper->output().find("INFO AlertsManager - Alert \"B\" with a timestamp of 2 has been cleared"));
    // Clearing an unknown title is still answered with a list, here an unchanged one.
    EXPECT_EQ(std::vector<std::string>({"A", "C"}), titles(clear("unknown")));
    EXPECT_EQ(std::vector<std::string>({"A", "C"}), titles(stored()));

    // Identical requests are all handled.
    send(alert("D", "fourth", 5, true));
    // The second D replaces the first under the known-title rule, so the list holds it once, and
    // the repeated request still gets its own answer.
    EXPECT_EQ(std::vector<std::string>({"A", "C", "D"}), titles(send(alert("D", "fourth", 5, true))));
}

// Distinct titles prevent replacement. The first 50 fill indexes 0 to 49; the 51st pushes out
// "alert 1" and the rest move down, putting "alert 2" at 0 and "alert 51" at 49. Timestamps rise
// with sending order, so the oldest is the same by either measure.
TEST_F(StateKeeperAlertsTest, TheFiftyFirstAlertDropsTheOldest)
{
    start();
    ipc::AlertsMessage_10 list;
    for (int i = 1; i <= 51; ++i)
        list = send(alert("alert " + std::to_string(i), "text", i, true));
    EXPECT_EQ(50u, list.numAlerts);
    EXPECT_EQ("alert 2", title(list.alertList[0]));
    EXPECT_EQ("alert 51", title(list.alertList[49]));
    EXPECT_EQ(50u, stored().numAlerts);
}

TEST_F(StateKeeperAlertsTest, OnlyPersistentAlertsSurviveARestart)
{
    start();
    send(alert("keep 1", "a", 1, true));
    send(alert("drop", "b", 2, false));
    send(alert("keep 2", "c", 3, true));
    restart();
    // No request is sent before the checks below, so they see what startup alone did: the filtered
    // list is both published and written back to the store.
    sleepMs(200);
    ipc::AlertsMessage_10 owned;
    ASSERT_TRUE(ownedValue(owned));
    EXPECT_EQ(std::vector<std::string>({"keep 1", "keep 2"}), titles(owned));
    EXPECT_EQ(std::vector<std::string>({"keep 1", "keep 2"}), titles(stored()));
    // The next request works on the filtered list.
    EXPECT_EQ(std::vector<std::string>({"keep 1", "keep 2", "new"}), titles(send(alert("new", "d", 4, false))));
}

// Two alerts of one title, as a stored list can hold them: every suppressable one is
// suppressed, wherever it stands.
TEST_F(StateKeeperAlertsTest, SuppressionReachesEverySuppressableAlertOfTheTitle)
{
    // The file is seeded before start() because sending a known title replaces its entry, so
    // requests could not create these duplicates.
    ipc::AlertsMessage_10 list = zeroed<ipc::AlertsMessage_10>();
    list.alertList[0] = alert("T", "fixed", 1, true, false);
    list.alertList[1] = alert("other", "x", 2, true);
    list.alertList[2] = alert("T", "optional", 3, true);
    list.alertList[3] = alert("T", "optional too", 4, true);
    list.numAlerts = 4;
    writeFile(ALERTS_FILE, parameterFile(list));
    start();
    sleepMs(200);
    list = suppress("T");
    // Index 0 has the title but is not suppressable, and index 1 is suppressable under another
    // title; neither may change.
    EXPECT_FALSE(list.alertList[0].suppressed);
    EXPECT_FALSE(list.alertList[1].suppressed);
    EXPECT_TRUE(list.alertList[2].suppressed);
    EXPECT_TRUE(list.alertList[3].suppressed);
    EXPECT_TRUE(stored().alertList[3].suppressed);
}

// A count of 51 is one above the limit, and the whole list is discarded, including the well-formed
// entry at index 0. stored() also checks size and checksum, so the emptied list must have been
// written back as a complete file.
TEST_F(StateKeeperAlertsTest, StoredListClaimingMoreThanFiftyIsEmptied)
{
    ipc::AlertsMessage_10 list = zeroed<ipc::AlertsMessage_10>();
    list.alertList[0] = alert("x", "y", 1, true);
    list.numAlerts = 51;
    writeFile(ALERTS_FILE, parameterFile(list));
    start();
    sleepMs(200);
    ipc::AlertsMessage_10 owned;
    ASSERT_TRUE(ownedValue(owned));
    EXPECT_EQ(0u, owned.numAlerts);
    EXPECT_EQ(0u, stored().numAlerts);
}

}  // namespace
}  // namespace sktest
