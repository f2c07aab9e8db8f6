// Test helpers for code written against the SOAP engine runtime: an allocator that fails
// on demand and counts live blocks, a log that keeps its lines, and an environment over
// both. For tests only; not thread-safe beyond the allocator's counters.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "axutil_env.h"

namespace soapengine::testkit {

// Allocator whose allocations (malloc and realloc) fail from the N-th on when armed.
class FailingAllocator {
public:
    static constexpr long kNeverFail = -1;

    explicit FailingAllocator(long failAfter = kNeverFail);
    FailingAllocator(const FailingAllocator&) = delete;
    FailingAllocator& operator=(const FailingAllocator&) = delete;

    axutil_allocator_t* allocator() { return &base_.allocator; }
    // The next failAfter allocations succeed, every later one fails (kNeverFail: none fails).
    void failAfter(long failAfter);
    long allocations() const { return allocations_; }  // successful allocations so far
    long liveBlocks() const { return live_; }          // blocks handed out and not yet freed

private:
    struct Base {
        axutil_allocator_t allocator;
        FailingAllocator* owner;
    };
    static void* doMalloc(axutil_allocator_t* a, size_t size);
    static void* doRealloc(axutil_allocator_t* a, void* ptr, size_t size);
    static void doFree(axutil_allocator_t* a, void* ptr);
    bool mayAllocate();

    Base base_;
    std::atomic<long> budget_;
    std::atomic<long> allocations_{0};
    std::atomic<long> live_{0};
};

// A log that keeps every line it is given (at every level).
class CapturingLog {
public:
    struct Line {
        axutil_log_levels_t level;
        std::string file;
        int line;
        std::string message;
    };

    CapturingLog();
    CapturingLog(const CapturingLog&) = delete;
    CapturingLog& operator=(const CapturingLog&) = delete;

    axutil_log_t* log() { return &base_.log; }
    std::vector<Line> lines() const;
    // True when some line's message equals text exactly.
    bool has(const std::string& text) const;
    // True when some line's message contains text.
    bool contains(const std::string& text) const;
    void clear();

private:
    struct Base {
        axutil_log_t log;
        CapturingLog* owner;
    };
    static void doWrite(axutil_log_t* log, const axis2_char_t* buffer, axutil_log_levels_t level,
                        const axis2_char_t* file, int line);

    Base base_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// An environment over a FailingAllocator and a CapturingLog, with a fresh error record.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    const axutil_env_t* env() const { return env_; }
    operator const axutil_env_t*() const { return env_; }
    FailingAllocator& allocator() { return allocator_; }
    CapturingLog& log() { return log_; }
    int errorNumber() const { return env_->error->error_number; }
    int statusCode() const { return env_->error->status_code; }
    // Clears the error record (no error, status success).
    void resetError();

private:
    FailingAllocator allocator_;
    CapturingLog log_;
    axutil_env_t* env_;
};

}  // namespace soapengine::testkit
