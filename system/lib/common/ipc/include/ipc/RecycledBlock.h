#pragma once
// Storage for received records that a steady stream of frames reuses without allocating.
//
// A handler makes each record with boost::allocate_shared_noinit and a RecycledBlockAllocator:
// record and reference counts live in one block, and when the last strong and weak reference
// to a record is gone the block goes back to its handler's one slot, where the next record is
// made in it. A record is never rewritten while anything still refers to it: a weak_ptr kept by
// a subscriber expires with the record and can never show another frame's bytes.
//
// Threads: references may be dropped on any thread; the slot is one atomic word. The slot
// outlives its handler as long as any record made from it lives.

#include <atomic>
#include <cstddef>
#include <new>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

namespace ipc {

// The one block kept for reuse, with the size it was made for (the first block given back
// sets it: a handler only ever makes blocks of one kind).
class RecycledBlock {
public:
    RecycledBlock() = default;
    RecycledBlock(const RecycledBlock&) = delete;
    RecycledBlock& operator=(const RecycledBlock&) = delete;
    ~RecycledBlock() { ::operator delete(slot.load(std::memory_order_acquire)); }

    // A block of `size` bytes: the kept one when it has that size, else a new one.
    void* take(std::size_t size)
    {
        if (size == blockSize.load(std::memory_order_relaxed)) {
            if (void* kept = slot.exchange(nullptr, std::memory_order_acquire))
                return kept;
        }
        return ::operator new(size);
    }

    // Takes back a block nobody refers to any more; keeps it when the slot is free.
    void give(void* block, std::size_t size) noexcept
    {
        std::size_t expected = 0;
        blockSize.compare_exchange_strong(expected, size, std::memory_order_relaxed);
        if (size != blockSize.load(std::memory_order_relaxed)) {
            ::operator delete(block);
            return;
        }
        if (void* previous = slot.exchange(block, std::memory_order_acq_rel))
            ::operator delete(previous);
    }

private:
    std::atomic<void*> slot{nullptr};          // a free block, or null
    std::atomic<std::size_t> blockSize{0};     // size of the blocks kept, 0 until the first
};

template <typename T>
class RecycledBlockAllocator {
public:
    typedef T value_type;

    explicit RecycledBlockAllocator(boost::shared_ptr<RecycledBlock> block) : block(std::move(block)) {}
    template <typename U>
    RecycledBlockAllocator(const RecycledBlockAllocator<U>& other) : block(other.block)
    {
    }

    T* allocate(std::size_t n) { return static_cast<T*>(block->take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { block->give(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const RecycledBlockAllocator<U>& other) const
    {
        return block == other.block;
    }
    template <typename U>
    bool operator!=(const RecycledBlockAllocator<U>& other) const
    {
        return block != other.block;
    }

    boost::shared_ptr<RecycledBlock> block;  // shared by every record made with it
};

}  // namespace ipc
