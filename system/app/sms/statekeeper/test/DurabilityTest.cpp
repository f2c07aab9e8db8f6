// The parameter store against failing writes and sudden death: after a restart every
// changed parameter holds its old or its new value, never its default.
#include <cstdlib>
#include <random>

#include "DefaultMessages.h"
#include "StoreFixture.h"

namespace sktest {
namespace {

const std::string GAIN_FILE = "param1003_ver10";
const std::string RULES = "/tmp/enospc-shim.rules";

ipc::PostBChainGainMessage_10 gain(uint32_t ui)
{
    ipc::PostBChainGainMessage_10 m = zeroed<ipc::PostBChainGainMessage_10>();
    m.gain = static_cast<float>(ui) / 100.0f;
    m.uigain = ui;
    return m;
}

uint32_t defaultGain()
{
    return ipc::createDefaultMessage<ipc::PostBChainGainMessage_10>()->uigain;
}

class StateKeeperDurabilityTest : public StateKeeperStoreTest {
protected:
    // Starts the server with the shim that fails the writes named in RULES.
    void startWithShim()
    {
        writeFile(RULES, "");
#ifdef __SANITIZE_ADDRESS__
        // The shim comes before the sanitizer's runtime in the library list; it only
        // wraps the file calls, which reach the runtime's own wrappers through RTLD_NEXT.
        const char* options = getenv("ASAN_OPTIONS");
        const std::string saved = options ? options : "";
        setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("verify_asan_link_order=0").c_str(), 1);
#endif
        setenv("LD_PRELOAD", ENOSPC_SHIM_LIB, 1);
        setenv("ENOSPC_SHIM_RULES", RULES.c_str(), 1);
        start();
        unsetenv("LD_PRELOAD");
        unsetenv("ENOSPC_SHIM_RULES");
#ifdef __SANITIZE_ADDRESS__
        if (options)
            setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
#endif
    }

    // Sends a change and waits until the server has handled it (its text dump shows it).
    // A frame that arrives while the server still drains its start-up burst may be lost,
    // so the change is sent again until it shows; a repeat of a handled value is ignored.
    void change(uint32_t ui)
    {
        const std::string shown = "uigain : " + std::to_string(ui) + ",";
        for (int attempt = 0; attempt < 20; ++attempt) {
            probe.send(gain(ui));
            for (int i = 0; i < 20; ++i) {
                if (readFile(TEXT + "1003.txt").find(shown) != std::string::npos) {
                    sleepMs(50);
                    return;
                }
                sleepMs(10);
            }
        }
        ADD_FAILURE() << "change " << ui << " never handled";
    }

    uint32_t ownedGain()
    {
        ipc::PostBChainGainMessage_10 owned = zeroed<ipc::PostBChainGainMessage_10>();
        EXPECT_TRUE(ownedValue(owned));
        return owned.uigain;
    }
};

// Two failed writes in a row, in every order of ping and pong: the first change goes from
// 10 to 11, the second from 11 to 12.
TEST_F(StateKeeperDurabilityTest, TwoFailedWritesInARowKeepAnOldOrNewValue)
{
    struct Case {
        const char* first;
        const char* second;
        uint32_t expected;  // what the store must restore
        size_t errors;      // failed writes the server reports
    };
    const Case cases[] = {
        // The ping copy is known broken after the first change: the second goes into it
        // first, and the pong copy (the only complete one) is not touched.
        {"ping", "pong", 12, 1},
        {"pong", "ping", 12, 2},
        {"ping", "ping", 11, 2},
        {"pong", "pong", 10, 2},
    };
    ASSERT_NE(10u, defaultGain());
    ASSERT_NE(11u, defaultGain());
    ASSERT_NE(12u, defaultGain());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        if (keeper)
            keeper->stop();
        std::system("rm -rf /quorin/kq/data/parameters");
        makeStore();
        startWithShim();
        change(10);
        ASSERT_EQ(parameterFile(gain(10)), readFile(PING + GAIN_FILE)) << keeper->output();

        writeFile(RULES, BASE + c.first + "/" + GAIN_FILE + "\n");
        change(11);
        writeFile(RULES, BASE + c.second + "/" + GAIN_FILE + "\n");
        change(12);
        EXPECT_TRUE(keeper->running());
        EXPECT_EQ(c.errors, keeper->count("Could not write the parameter file")) << keeper->output();

        keeper->stop();
        probe.drain();
        start();
        EXPECT_EQ(c.expected, ownedGain());
        EXPECT_EQ(parameterFile(gain(c.expected)), readFile(PING + GAIN_FILE));
        EXPECT_FALSE(fileExists(PONG + GAIN_FILE));
    }
}

// Labelled long: many restarts of the server on a full store.
TEST_F(StateKeeperDurabilityTest, KilledAtRandomInstantsDuringAStreamOfChanges)
{
    const int rounds = KILL_ROUNDS;
    std::mt19937 random(20261226);
    std::uniform_int_distribution<int> delay(0, 400);
    start();
    change(1000);
    uint32_t stored = 1000;  // the value the store holds before each stream
    uint32_t next = 1001;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint32_t first = next;
        const auto killAt = Clock::now() + std::chrono::milliseconds(delay(random));
        while (Clock::now() < killAt) {
            probe.send(gain(next++));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        keeper->stop();
        probe.drain();
        start();
        const uint32_t owned = ownedGain();
        EXPECT_NE(defaultGain(), owned);
        EXPECT_TRUE(owned == stored || (owned >= first && owned < next))
            << owned << " not in {" << stored << "} or [" << first << ", " << next << ")";
        if (owned != stored && (owned < first || owned >= next))
            break;
        stored = owned;
    }
}

}  // namespace
}  // namespace sktest
