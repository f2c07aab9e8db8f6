// The parameter store against failing writes and sudden death: after a restart every
// changed parameter holds its old or its new value, never its default.
#include <atomic>
#include <cstdlib>
#include <random>
#include <set>

#include <sys/mount.h>
#include <sys/statvfs.h>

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
        startPreloaded(ENOSPC_SHIM_LIB, "ENOSPC_SHIM_RULES", RULES);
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
        emptyStore();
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

// A full medium without injection: the store on a small tmpfs that a second writer keeps
// full, taking every page that the server frees, while changes of five keys stream in.
// Writes then fail wherever the other writer wins the page; after each restart every
// changed key holds a value it was given, never its default.
TEST_F(StateKeeperDurabilityTest, FullMediumWithASecondWriterKeepsAnOldOrNewValue)
{
    const int SPEAKERS = 4;
    const int ROUNDS = 4;
    ASSERT_EQ(0, mount("sandbox-store", DATA.c_str(), "tmpfs", 0, "size=24m")) << std::strerror(errno);
    makeStore();
    start();

    auto speaker = [](int index, uint32_t value) {
        boost::shared_ptr<ipc::LocalEQConfigMessage_30> m = ipc::createDefaultMessage<ipc::LocalEQConfigMessage_30>(index);
        m->speakerGain = -static_cast<float>(value);  // the default gain is 0
        return *m;
    };
    // Every value a key was given; the store must restore one of them.
    std::set<uint32_t> gains;
    std::vector<std::set<float>> speakerGains(SPEAKERS);
    auto sendAll = [&](uint32_t value) {
        probe.send(gain(value));
        gains.insert(value);
        for (int i = 0; i < SPEAKERS; ++i) {
            probe.send(speaker(i, value));
            speakerGains[i].insert(-static_cast<float>(value));
        }
    };
    sendAll(5000);
    change(5001);  // handled in order: every key holds its first value now
    gains.insert(5001);

    const std::string filler = DATA + "filler";
    std::mt19937 random(20261227);
    uint32_t next = 6000;
    size_t failures = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The second writer: appends pages while there is room, and on a full medium tries
        // again after a short random pause, so that it takes most freed pages, not all.
        const pid_t writer = fork();
        if (writer == 0) {
            const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            static char page[4096];
            unsigned int seed = 7u + static_cast<unsigned int>(round);
            for (;;) {
                if (write(fd, page, sizeof(page)) < 0)
                    usleep(rand_r(&seed) % 200);
            }
        }
        ASSERT_GT(writer, 0);
        for (int i = 0; i < 500; ++i) {
            struct statvfs fs;
            if (statvfs(DATA.c_str(), &fs) == 0 && fs.f_bavail == 0)
                break;
            sleepMs(5);
        }
        const auto killAt = Clock::now() + std::chrono::milliseconds(1500 + random() % 1000);
        while (Clock::now() < killAt) {
            sendAll(next++);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        failures += keeper->count("Could not write");
        keeper->stop();
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        unlink(filler.c_str());
        probe.drain();
        start();

        ipc::PostBChainGainMessage_10 ownedGainValue = zeroed<ipc::PostBChainGainMessage_10>();
        ASSERT_TRUE(ownedValue(ownedGainValue));
        EXPECT_NE(defaultGain(), ownedGainValue.uigain);
        EXPECT_EQ(1u, gains.count(ownedGainValue.uigain)) << ownedGainValue.uigain;
        for (int i = 0; i < SPEAKERS; ++i) {
            ipc::LocalEQConfigMessage_30 owned = zeroed<ipc::LocalEQConfigMessage_30>();
            ASSERT_TRUE(ownedValue<ipc::LocalEQConfigMessage_30>(
                owned, [i](const ipc::LocalEQConfigMessage_30& m) { return m.speakerIndex == i; }));
            EXPECT_EQ(1u, speakerGains[i].count(owned.speakerGain)) << "speaker " << i << ": " << owned.speakerGain;
        }
    }
    // The medium did refuse writes: the rounds tested what they mean to.
    EXPECT_GT(failures, 0u);
    keeper->stop();
    umount(DATA.c_str());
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
