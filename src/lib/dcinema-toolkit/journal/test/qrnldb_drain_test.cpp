// The journal daemon client's bounded drain against a daemon that stops reading (about
// 15 seconds: three 5-second stalls).
#include "daemon_fixture.h"

using namespace ldbtest;
using namespace std::chrono_literals;

// Takes about 15 seconds: the drain gives up after three 5-second stalls.
TEST_F(DaemonTest, DeletionGivesUpOnADaemonThatStopsReading)
{
    startDaemon({"--read", "stall"});
    QRNLDB_SOCKET_T *logger = QRNLDB_SOCKET_T_create(QRNLDB_SOCKET_TYPE_Logger);
    ASSERT_NE(logger, nullptr);
    testing::internal::CaptureStderr();  // the sender thread prints
    const std::string big = document("big", 4 << 20);
    QRNLDB_SOCKET_T_post(logger, big.c_str());
    QRNLDB_SOCKET_T_post(logger, "queued");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QRNLDB_SOCKET_T_delete(logger), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("QRNLDB_SOCKET_LOGGER_T_thread: timeout has expired!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("QRNLDB_SOCKET_LOGGER_T_delete: 2 messages lost!\n"), std::string::npos) << out;
    EXPECT_EQ(LDB_error_code(), LDB_ERROR_SYSCALL);
    EXPECT_EQ(lastError(), "Syscall (2 messages lost)");
}
