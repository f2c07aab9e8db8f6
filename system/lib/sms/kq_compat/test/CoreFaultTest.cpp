// Faults inside the library, with an instance built with short waits: the library thread
// survives a failing event loop, and a failed construction leaves no instance behind.
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "BusTestSupport.h"  // ipc::test::LogCapture
#include "HostTestSupport.h"
#include "KQCompatImpl.h"

using namespace kqtest;
using std::chrono::milliseconds;

namespace {

// The first wait is 150 ms and the limit 600 ms, so several back-offs fit into the 3000 ms the
// tests allow for a new announcement. No construction probe is set here; the construction test
// adds its own to the returned copy.
kq::KQCompatImpl::Timing shortWaits()
{
    kq::KQCompatImpl::Timing timing;
    timing.firstRetryDelay = milliseconds(150);
    timing.retryDelayLimit = milliseconds(600);
    timing.quickRunMargin = milliseconds(50);
    return timing;
}

// Assigned only after a constructor has returned, so it stays null when construction throws. The
// factory hands the same pointer to the library, and nothing in these tests deletes it.
kq::KQCompatImpl* instance = nullptr;

// Must run before the first C call of the test, because that call creates the instance. The lambda
// holds its own copy of timing, so the caller's object may change or end afterwards.
void useShortWaits(const kq::KQCompatImpl::Timing& timing)
{
    kq::KQCompat::setInstanceFactory([timing] {
        instance = new kq::KQCompatImpl(timing);
        return instance;
    });
}

// A fader callback that fails at level 13, as a broken host callback would.
void onFaderFailingAt13(unsigned int fader)
{
    // The throw comes before onFader, so a failing level leaves no "fader 13" line among the
    // recorded callbacks.
    if (fader == 13)
        throw std::runtime_error("host callback failed");
    onFader(fader);
}

ipc::PostBChainGainMessage_10 level(uint32_t uigain)
{
    ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
    gain.uigain = uigain;
    return gain;
}

// After a failure: a new announcement follows the back-off, the next record reaches its
// callback and one set still makes one frame.
void expectRecovered(BusProbe& probe, uint32_t next)
{
    ipc::ThreadStartedMessage_10 start;
    ASSERT_TRUE(probe.waitFor<ipc::ThreadStartedMessage_10>(start, 3000));
    EXPECT_EQ(start.thread_id, static_cast<int32_t>(getpid()));
    probe.send(level(next));
    ASSERT_TRUE(callbacks().waitFor("fader " + std::to_string(next)));
    EXPECT_EQ(kq_get_fader(), next);
    // Discards what is already queued, so the count below covers only the frames the set itself
    // causes.
    probe.drain();
    kq_set_fader(next + 1);
    EXPECT_EQ(framesOf<ipc::PostBChainGainMessage_10>(probe, 300).size(), 1u);
}

}  // namespace

TEST(RetryDelay, QuickFailuresDoubleUpToTheLimitAndALongRunResets)
{
    // The expected waits follow one rule: a run shorter than the previous wait plus the 50 ms
    // margin is quick. After a wait of 1000, a run of 1049 is quick and doubles the wait to 2000,
    // while after 60000 a run of 60050 is long and resets it to 0. Doubling 32000 would give
    // 64000, so the limit of 60000 applies.
    kq::RetryDelay delay(milliseconds(1000), milliseconds(60000), milliseconds(50));
    const struct {
        int ranMs, waitMs;
    } steps[] = {{20, 1000}, {100, 2000}, {3000, 0}, {10, 1000}, {1049, 2000}, {0, 4000}, {0, 8000}, {0, 16000},
                 {0, 32000}, {0, 60000}, {0, 60000}, {60049, 60000}, {60050, 0}};
    for (const auto& s : steps)
        EXPECT_EQ(delay.next(milliseconds(s.ranMs)).count(), s.waitMs) << "after a run of " << s.ranMs << " ms";
}

TEST(LoopFaults, ReadFailureAndFailingCallbackLeaveTheHostRunning)
{
    useShortWaits(shortWaits());
    BusProbe probe;
    ipc::test::LogCapture log;
    kq_register_fader_status_callback(onFaderFailingAt13);
    ipc::ThreadStartedMessage_10 start;
    ASSERT_TRUE(probe.waitFor<ipc::ThreadStartedMessage_10>(start, 3000));
    ASSERT_NE(instance, nullptr);

    // The exception is thrown on the library thread itself, in place of a real read failure of its
    // event loop.
    instance->postToLibraryThread([] { BOOST_THROW_EXCEPTION(ipc::NetlinkReadException()); });
    expectRecovered(probe, 41);

    probe.send(level(13));
    expectRecovered(probe, 44);

    // One error line for each of the two failures: the first names the exception's type, the
    // second carries its text.
    const auto errors = log.at("ERROR");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].message.find("NetlinkReadException"), std::string::npos) << errors[0].message;
    EXPECT_NE(errors[1].message.find("host callback failed"), std::string::npos) << errors[1].message;
}

TEST(ConstructionFault, FailedConstructionGivesNeutralResultsAndTheNextCallSucceeds)
{
    kq::KQCompatImpl::Timing failing = shortWaits();
    int attempts = 0;
    // The probe captures attempts by reference, so copies of the timing inside the factory still
    // count in this variable. It throws on the first attempt only.
    failing.constructionProbe = [&attempts] {
        if (++attempts == 1)
            throw std::runtime_error("no memory for the library");
    };
    useShortWaits(failing);
    BusProbe probe;
    ipc::test::LogCapture log;
    const size_t threadsBefore = threadCount();

    char text[32] = "old";
    // The exception does not cross the C interface: the caller gets -1 and an emptied buffer, and
    // "old" shows that the buffer was really written.
    EXPECT_EQ(kq_get_monitor(text, sizeof(text)), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(threadCount(), threadsBefore);  // the started library thread is gone again
    const auto errors = log.at("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("kq_get_monitor failed"), std::string::npos) << errors[0].message;
    EXPECT_NE(errors[0].message.find("no memory for the library"), std::string::npos) << errors[0].message;

    // The failure is not remembered: the same call builds a new instance, which the attempt count
    // of 2 and the one extra thread confirm.
    EXPECT_EQ(kq_get_monitor(text, sizeof(text)), 0);
    EXPECT_STREQ(text, "Mix (L, C, R)");
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    ipc::ThreadStartedMessage_10 start;
    EXPECT_TRUE(probe.waitFor<ipc::ThreadStartedMessage_10>(start, 1000));
}
