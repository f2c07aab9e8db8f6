// Large message buffers released after the releasing thread's kept blocks are gone: at
// thread end by a thread-local object built before the first exchange, and at exit from an
// atexit handler. Each release must free its block once and take nothing freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "klv/membuf.h"

namespace {

constexpr uint32_t LARGE = 1u << 21;  // well above the size from which blocks are kept

// A buffer grown to at least n bytes with every byte written.
void grow(MEMBUF *mb, uint32_t n)
{
    MemBufInit(mb);
    ASSERT_EQ(MemBufPrepare(mb, n), 1);
    std::memset(mb->data, 0x5A, n);
}

// Two large buffers released, so that this thread keeps a block in every place.
void fillKeptBlocks()
{
    MEMBUF a, b;
    grow(&a, LARGE);
    grow(&b, LARGE);
    MemBufCleanup(&a);
    MemBufCleanup(&b);
}

struct HeldBuffer {
    MEMBUF mb;
    HeldBuffer() { MemBufInit(&mb); }
    ~HeldBuffer()
    {
        MemBufCleanup(&mb);
        // A buffer made after the keeper is gone gets fresh storage and gives it back.
        MEMBUF late;
        grow(&late, 2 * LARGE);
        MemBufCleanup(&late);
    }
};

thread_local HeldBuffer t_held;

MEMBUF g_atExit;

void releaseAtExit()
{
    MemBufCleanup(&g_atExit);
    MEMBUF late;
    grow(&late, LARGE);
    std::memset(late.data, 0xA5, LARGE);
    MemBufCleanup(&late);
}

TEST(KeptBlocksDeathTest, ReleasesAfterTheThreadsKeeperIsGoneFreeOnce)
{
    EXPECT_EXIT(
        {
            std::thread([] {
                HeldBuffer &held = t_held;  // built before any block is kept on this thread
                fillKeptBlocks();
                ASSERT_EQ(MemBufPrepare(&held.mb, 2 * LARGE), 1);
                std::memset(held.mb.data, 0x33, 2 * LARGE);
            }).join();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(KeptBlocksDeathTest, ReleasesFromAnAtexitHandlerFreeOnce)
{
    EXPECT_EXIT(
        {
            fillKeptBlocks();
            grow(&g_atExit, 2 * LARGE);
            std::atexit(releaseAtExit);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A child forked while the thread keeps blocks takes and releases its own copies; the
// parent's stay whole.
TEST(KeptBlocksDeathTest, AForkedChildUsesItsOwnCopies)
{
    fillKeptBlocks();
    EXPECT_EXIT(
        {
            MEMBUF c;
            grow(&c, LARGE);
            MemBufCleanup(&c);
            grow(&c, 2 * LARGE);
            MemBufCleanup(&c);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    MEMBUF again;
    grow(&again, LARGE);
    MemBufCleanup(&again);
}

}  // namespace
