// The shared block of the room-configuration result between worker processes: creation and
// opening, names that outlive a worker, a block that is never marked as initialised, and
// writers and readers in several processes at once. Each test binary runs alone in the
// sandbox, so the block's names are its own.
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/named_mutex.hpp>

#include "BusTestSupport.h"
#include "WebServicesInterProcessData.h"

namespace {

namespace bip = boost::interprocess;
using Block = WebServicesInterProcessData;

void removeNames()
{
    bip::shared_memory_object::remove(Block::kSharedMemoryName);
    bip::named_mutex::remove(Block::kNamedMutexName);
}

int countMessages(const ipc::test::LogCapture& log, const std::string& message)
{
    int n = 0;
    for (const auto& e : log.events())
        n += e.message == message;
    return n;
}

class SharedResultBlockTest : public ::testing::Test {
protected:
    void SetUp() override { removeNames(); }
    void TearDown() override { removeNames(); }
    ipc::test::LogCapture log;
};

TEST_F(SharedResultBlockTest, FirstCreatesOthersOpenAndTheNamesOutliveEveryWorker)
{
    std::unique_ptr<Block> first(new Block());
    EXPECT_EQ(countMessages(log, " shared memory created and opened"), 1);
    EXPECT_EQ(first->getProposedVeltoConfigResult().status, LASTVELTOCONFIGPUSHSTATUS_SUCCESS);
    EXPECT_EQ(first->getProposedVeltoConfigResult().getErrorMessage(), "");

    std::unique_ptr<Block> second(new Block());
    EXPECT_EQ(countMessages(log, " shared memory opened"), 1);
    first->setProposedVeltoConfigResult(ProposedVeltoConfigResult(
        LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR, "bad speaker"));
    const ProposedVeltoConfigResult seen = second->getProposedVeltoConfigResult();
    EXPECT_EQ(seen.status, LASTVELTOCONFIGPUSHSTATUS_ERROR);
    EXPECT_EQ(seen.error, LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR);
    EXPECT_EQ(seen.getErrorMessage(), "bad speaker");

    // Both end; a worker started afterwards opens the same block and sees the last outcome.
    first.reset();
    second.reset();
    Block third;
    EXPECT_EQ(countMessages(log, " shared memory created and opened"), 1);
    EXPECT_EQ(countMessages(log, " shared memory opened"), 2);
    EXPECT_EQ(third.getProposedVeltoConfigResult().getErrorMessage(), "bad speaker");
}

TEST_F(SharedResultBlockTest, ABlockNeverMarkedInitialisedTimesOutAfterFiveSeconds)
{
    // A block whose creator ended before creating the named mutex.
    const int fd = shm_open(Block::kSharedMemoryName, O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, Block::kSize), 0);
    close(fd);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Block(), bip::interprocess_exception);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_EQ(countMessages(log, "timeout waiting for shared memory initialization"), 1);
}

TEST(ProposedVeltoConfigResultTest, TextsUpToTheFieldWidth)
{
    const std::string full(256, 'r');
    const ProposedVeltoConfigResult filled(LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR, full);
    EXPECT_EQ(std::memchr(filled.errorMessage, 0, sizeof(filled.errorMessage)), nullptr);
    EXPECT_EQ(filled.getErrorMessage(), full);
    try {
        ProposedVeltoConfigResult(LASTVELTOCONFIGPUSHSTATUS_ERROR, LASTVELTOCONFIGPUSHERRORTYPE_UNKNOWN_ERROR, full + "r");
        ADD_FAILURE() << "a 257-character text was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "errorMessage is too long");
    }
}

// Writers in several processes each put records whose three fields derive from one number;
// readers in other processes check that every record they see is one writer's whole record.
TEST_F(SharedResultBlockTest, ForkedWritersAndReadersNeverSeeMixedRecords)
{
    Block created;
    const int writers = 3, readers = 3, rounds = 20000;
    std::vector<pid_t> children;
    for (int w = 0; w < writers + readers; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            try {
                Block block;
                for (int i = 0; i < rounds; ++i) {
                    if (w < writers) {
                        const int n = w * rounds + i;
                        block.setProposedVeltoConfigResult(ProposedVeltoConfigResult(
                            static_cast<adb_lastVeltoConfigPushStatus_enum_t>(n % 3),
                            static_cast<adb_lastVeltoConfigPushErrorType_enum_t>((n / 3) % 3),
                            std::string(n % 256, static_cast<char>('a' + n % 26))));
                    } else {
                        const ProposedVeltoConfigResult r = block.getProposedVeltoConfigResult();
                        const std::string text = r.getErrorMessage();
                        if (text.empty())
                            continue;  // the start value, or n % 256 == 0
                        // text length n % 256 and letter n % 26 fix n modulo 3328; status and
                        // error must be those of one such n.
                        bool whole = text.find_first_not_of(text[0]) == std::string::npos;
                        bool matched = false;
                        for (int n = static_cast<int>(text.size()); whole && !matched && n < writers * rounds; n += 256)
                            matched = static_cast<char>('a' + n % 26) == text[0] && r.status == n % 3 &&
                                      r.error == (n / 3) % 3;
                        bad += !(whole && matched);
                    }
                }
            } catch (...) {
                _exit(2);
            }
            _exit(bad == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
    }
}

}  // namespace
