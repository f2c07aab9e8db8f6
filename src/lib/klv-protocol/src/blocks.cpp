// Storage of large received values and unpacked arrays, kept for the next exchange.
#include <malloc.h>

#include <cstdlib>

#include "klv_internal.h"

namespace {

// A block is kept when it holds at least this many bytes: smaller ones malloc keeps
// in its heap anyway, larger ones it hands back to the kernel when freed.
constexpr size_t KEPT_BLOCK_MINIMUM = 1u << 20;
constexpr int KEPT_BLOCKS = 2;  // a reply's value and the array unpacked from it

// The blocks released by this thread and not taken again. The places are plain data, so
// that they stay readable after the thread's destructors have run; the keeper frees the
// blocks when the thread ends (or, on the main thread, at exit before the atexit handlers
// and static destructors run), and from then on releases free plainly and nothing is
// taken from or given to the places.
struct KeptPlaces {
    void *block[KEPT_BLOCKS];
    size_t size[KEPT_BLOCKS];
};

enum class KeeperState : unsigned char { None, Alive, Gone };

thread_local KeptPlaces t_places;  // zero at thread start
thread_local KeeperState t_state;  // None at thread start

struct Keeper {
    ~Keeper()
    {
        for (int i = 0; i < KEPT_BLOCKS; ++i) {
            std::free(t_places.block[i]);
            t_places.block[i] = nullptr;
            t_places.size[i] = 0;
        }
        t_state = KeeperState::Gone;
    }
};

// The places of this thread when blocks may be kept, made on first use; null once its
// keeper is gone.
KeptPlaces *places()
{
    if (t_state == KeeperState::Gone)
        return nullptr;
    if (t_state == KeeperState::None) {
        thread_local Keeper keeper;  // its destructor runs at thread end
        static_cast<void>(keeper);
        t_state = KeeperState::Alive;
    }
    return &t_places;
}

}  // namespace

void *klv::takeKeptBlock(size_t n)
{
    if (n < KEPT_BLOCK_MINIMUM || t_state != KeeperState::Alive)
        return nullptr;
    KeptPlaces &t_kept = t_places;
    // The smallest that is large enough.
    int best = -1;
    for (int i = 0; i < KEPT_BLOCKS; ++i) {
        if (t_kept.block[i] && t_kept.size[i] >= n && (best < 0 || t_kept.size[i] < t_kept.size[best]))
            best = i;
    }
    if (best < 0)
        return nullptr;
    void *p = t_kept.block[best];
    t_kept.block[best] = nullptr;
    t_kept.size[best] = 0;
    return p;
}

void *klv::takeBlock(size_t n)
{
    void *p = takeKeptBlock(n);
    return p ? p : std::malloc(n);
}

void klv::releaseBlock(void *p)
{
    if (!p)
        return;
    const size_t size = malloc_usable_size(p);
    if (size < KEPT_BLOCK_MINIMUM) {
        std::free(p);
        return;
    }
    KeptPlaces *kept = places();
    if (!kept) {
        std::free(p);
        return;
    }
    KeptPlaces &t_kept = *kept;
    // An empty place; else that of the smallest kept block, which goes if this one is larger.
    int place = 0;
    for (int i = 0; i < KEPT_BLOCKS; ++i) {
        if (!t_kept.block[i]) {
            place = i;
            break;
        }
        if (t_kept.size[i] < t_kept.size[place])
            place = i;
    }
    if (t_kept.block[place] && t_kept.size[place] >= size) {
        std::free(p);
        return;
    }
    std::free(t_kept.block[place]);
    t_kept.block[place] = p;
    t_kept.size[place] = size;
}
