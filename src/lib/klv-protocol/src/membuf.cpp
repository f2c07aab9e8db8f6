// The growable message buffer.
#include "klv/membuf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "klv_assert.h"
#include "klv_internal.h"

namespace klv {
void assertionFailed(const char *expr, const char *function, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::abort();
}
}  // namespace klv

namespace {

// Null data marks the state; zeroing capacity and indices with it keeps windex <= nbuffer true and
// makes the remaining count 0.
void enterFailedState(MEMBUF *mb)
{
    klv::releaseBlock(mb->data);
    mb->data = nullptr;
    mb->nbuffer = 0;
    mb->windex = 0;
    mb->rindex = 0;
}

}  // namespace

#define CHECK_WINDEX(p) KLV_ASSERT_TEXT((p)->windex <= (p)->nbuffer, KLV_WINDEX_TEXT)

void MemBufInit(MEMBUF *mb)
{
    mb->data = static_cast<uint8_t *>(std::malloc(MEMBUF_INITIAL_SIZE));
    mb->nbuffer = mb->data ? MEMBUF_INITIAL_SIZE : 0;
    mb->rindex = 0;
    mb->windex = 0;
    mb->flags = 0;
}

void MemBufCleanup(MEMBUF *mb)
{
    // releaseBlock ignores null, so cleaning up a failed or already cleaned buffer is harmless. A
    // large block may be kept for this thread's next exchange instead of being freed.
    klv::releaseBlock(mb->data);
    mb->data = nullptr;
    mb->windex = 0;
    mb->rindex = 0;
    mb->nbuffer = 0;
}

namespace {

// Moves the storage to capacity bytes (at most MEMBUF_MAX_SIZE); 0 after entering the failed
// state when that is beyond the limit or memory ran out.
int growTo(MEMBUF *mb, uint64_t capacity)
{
    // A block kept from an earlier exchange has its pages mapped already.
    if (capacity <= MEMBUF_MAX_SIZE && mb->data) {
        if (auto *kept = static_cast<uint8_t *>(klv::takeKeptBlock(capacity))) {
            std::memcpy(kept, mb->data, mb->windex);
            klv::releaseBlock(mb->data);
            mb->data = kept;
            // The kept block may be larger than asked for, but only the requested capacity is
            // recorded. releaseBlock does not depend on this number, as it measures the block
            // itself.
            mb->nbuffer = static_cast<uint32_t>(capacity);
            CHECK_WINDEX(mb);
            return 1;
        }
    }
    // When realloc fails the old block is still allocated and still in mb->data, so
    // enterFailedState can release it.
    auto *grown = capacity <= MEMBUF_MAX_SIZE ? static_cast<uint8_t *>(std::realloc(mb->data, capacity)) : nullptr;
    if (!grown) {
        enterFailedState(mb);
        return 0;
    }
    mb->data = grown;
    mb->nbuffer = static_cast<uint32_t>(capacity);
    CHECK_WINDEX(mb);
    return 1;
}

}  // namespace

int MemBufPrepare(MEMBUF *mb, uint32_t n)
{
    if (!mb->data)
        return 0;
    // Comparing with the free space avoids the overflow that windex + n could have; the
    // subtraction cannot wrap because windex <= nbuffer.
    if (n > mb->nbuffer - mb->windex) {
        uint64_t trial = mb->nbuffer ? mb->nbuffer : MEMBUF_INITIAL_SIZE;
        // With capacity 64, 60 bytes written and n = 100, the free space goes 4, 68, 196, so the
        // capacity becomes 256. The second condition ends the doubling just past the limit, where
        // growTo refuses.
        while (trial - mb->windex < n && trial <= MEMBUF_MAX_SIZE)
            trial *= 2;
        return growTo(mb, trial);
    }
    if (mb->nbuffer > MEMBUF_MAX_SIZE) {
        enterFailedState(mb);
        return 0;
    }
    CHECK_WINDEX(mb);
    return 1;
}

int klv::prepareExact(MEMBUF *mb, uint32_t n)
{
    if (!mb->data)
        return 0;
    if (n <= mb->nbuffer - mb->windex)
        return MemBufPrepare(mb, n);
    // At windex 20 with n = 1,000,000 the capacity becomes 1,000,020, where doubling from 64 would
    // give 1,048,576. The 64-bit sum cannot wrap, so growTo sees the true size when it checks the
    // limit.
    return growTo(mb, uint64_t(mb->windex) + n);
}

int MemBufWrite(MEMBUF *mb, const void *src, uint32_t n)
{
    KLV_ASSERT_TEXT(src || !n, "b || !nbytes");
    // A write is all or nothing: when the room cannot be had, no byte is copied.
    if (!MemBufPrepare(mb, n))
        return -1;
    if (n)
        std::memcpy(mb->data + mb->windex, src, n);
    mb->windex += n;
    CHECK_WINDEX(mb);
    return static_cast<int>(n);
}

int MemBufRead(MEMBUF *mb, void *dst, uint32_t n)
{
    if (!mb->data)
        return -1;
    // Relies on rindex <= windex, which the read functions keep by never advancing beyond the
    // bytes left.
    uint32_t left = mb->windex - mb->rindex;
    uint32_t count = n < left ? n : left;
    KLV_ASSERT(dst || !count);
    if (count)
        std::memcpy(dst, mb->data + mb->rindex, count);
    mb->rindex += count;
    CHECK_WINDEX(mb);
    return static_cast<int>(count);
}

uint8_t MemBufAssign(MEMBUF *dst, const MEMBUF *src)
{
    // The old content is dropped first, so dst reuses its capacity and grows only if src holds
    // more. The flags of dst stay as they were.
    dst->windex = 0;
    dst->rindex = 0;
    int written = src->data ? MemBufWrite(dst, src->data, src->windex) : 0;
    // A failed src counts as empty, so the result is then 0 unless dst itself has failed.
    if (written != static_cast<int>(src->data ? src->windex : 0) || !dst->data) {
        std::fprintf(stderr, "ERROR: MemBufAssign failed!\n");
        return 2;
    }
    return 0;
}

uint8_t MemBufError(const MEMBUF *mb)
{
    return mb->data ? 0 : 2;
}

uint32_t MemBufReadable(const MEMBUF *mb)
{
    return mb->data ? mb->windex - mb->rindex : 0;
}

uint32_t MemBufSpace(const MEMBUF *mb)
{
    return mb->data ? mb->nbuffer - mb->windex : 0;
}

int MemBufGetByte(MEMBUF *mb)
{
    if (!mb->data || mb->rindex >= mb->windex)
        return -1;
    // The byte is widened from unsigned, so FF hex returns 255 and cannot be mistaken for -1.
    return mb->data[mb->rindex++];
}

void MemBufSkip(MEMBUF *mb, uint32_t n)
{
    // In a failed buffer both indices are 0, so nothing moves and no check of data is needed.
    uint32_t left = mb->windex - mb->rindex;
    mb->rindex += n < left ? n : left;
}

void MemBufDump(const MEMBUF *mb, int enable)
{
    if (!enable)
        return;
    std::printf("MEMBUF:%p: buffer %p for %lu bytes, windex = %lu, rindex = %lu",
                static_cast<const void *>(mb), static_cast<const void *>(mb->data),
                static_cast<unsigned long>(mb->nbuffer), static_cast<unsigned long>(mb->windex),
                static_cast<unsigned long>(mb->rindex));
    if (!mb->data) {
        std::printf("\n\t<failed>");
    } else if (mb->windex == 0) {
        std::printf("\n\t<empty>");
    } else {
        // Starts at byte 0 and not at rindex, so bytes already read are printed too.
        for (uint32_t i = 0; i < mb->windex; ++i) {
            if (i % 16 == 0)
                std::printf("\n\t%08lX: ", static_cast<unsigned long>(i));
            std::printf("%02X ", mb->data[i]);
        }
    }
    std::printf("\n");
}
