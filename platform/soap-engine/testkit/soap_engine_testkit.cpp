/*
 * Provides an engine environment whose memory and log a test can control and inspect. TestEnv
 * builds it on a FailingAllocator, which can refuse allocations and counts live blocks, and on a
 * CapturingLog, which keeps the lines written. The engine calls back with a pointer to the plain C
 * struct; the callbacks cast it to Base and read owner to find their object, so the C struct must
 * stay at the start of Base. A mutex guards the captured lines.
 */
#include "soap_engine_testkit.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace soapengine::testkit {

namespace {

// Each block carries its size in front so that frees can be counted.
constexpr size_t kHeader = alignof(std::max_align_t);

}  // namespace

FailingAllocator::FailingAllocator(long failAfter) : budget_(failAfter) {
    base_.allocator.malloc_fn = doMalloc;
    base_.allocator.realloc = doRealloc;
    base_.allocator.free_fn = doFree;
    base_.owner = this;
}

void FailingAllocator::failAfter(long failAfter) { budget_ = failAfter; }

// Takes one unit from the budget, unless it is kNeverFail. With a budget of 2 the calls give true,
// true and then false for good, as 0 is never lowered. A failed exchange reloads the budget and
// tries again, so two threads cannot both take the last unit.
bool FailingAllocator::mayAllocate() {
    long budget = budget_.load();
    while (budget != kNeverFail) {
        if (budget == 0) return false;
        if (budget_.compare_exchange_weak(budget, budget - 1)) break;
    }
    return true;
}

void* FailingAllocator::doMalloc(axutil_allocator_t* a, size_t size) {
    FailingAllocator* self = reinterpret_cast<Base*>(a)->owner;
    if (!self->mayAllocate()) return nullptr;
    char* block = static_cast<char*>(std::malloc(kHeader + size));
    if (!block) return nullptr;
    ++self->allocations_;
    ++self->live_;
    // The header is as long as the strictest standard alignment, so the caller's pointer is as
    // well aligned as the one from malloc.
    return block + kHeader;
}

void* FailingAllocator::doRealloc(axutil_allocator_t* a, void* ptr, size_t size) {
    if (!ptr) return doMalloc(a, size);
    FailingAllocator* self = reinterpret_cast<Base*>(a)->owner;
    // A refused resize leaves the old block valid and still counted as live; the caller must free
    // it.
    if (!self->mayAllocate()) return nullptr;
    char* block = static_cast<char*>(std::realloc(static_cast<char*>(ptr) - kHeader, kHeader + size));
    if (!block) return nullptr;
    // One block takes the place of another, so the number of live blocks stays the same.
    ++self->allocations_;
    return block + kHeader;
}

void FailingAllocator::doFree(axutil_allocator_t* a, void* ptr) {
    // Returns before the count is lowered, as null was never counted.
    if (!ptr) return;
    FailingAllocator* self = reinterpret_cast<Base*>(a)->owner;
    --self->live_;
    std::free(static_cast<char*>(ptr) - kHeader);
}

CapturingLog::CapturingLog() {
    // Static because the log keeps a pointer to it after the constructor has returned.
    static constexpr axutil_log_ops_t kOps = {nullptr, CapturingLog::doWrite};
    base_.log.ops = &kOps;
    base_.log.level = AXIS2_LOG_LEVEL_TRACE;
    base_.log.enabled = AXIS2_TRUE;
    base_.owner = this;
}

void CapturingLog::doWrite(axutil_log_t* log, const axis2_char_t* buffer, axutil_log_levels_t level,
                           const axis2_char_t* file, int line) {
    CapturingLog* self = reinterpret_cast<Base*>(log)->owner;
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Null is stored as empty text, since a std::string must not be built from a null pointer.
    self->lines_.push_back({level, file ? file : "", line, buffer ? buffer : ""});
}

std::vector<CapturingLog::Line> CapturingLog::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller can read it while other threads go on
    // logging.
    return lines_;
}

bool CapturingLog::has(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Line& l : lines_)
        if (l.message == text) return true;
    return false;
}

bool CapturingLog::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Line& l : lines_)
        if (l.message.find(text) != std::string::npos) return true;
    return false;
}

void CapturingLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

TestEnv::TestEnv() {
    // The error record and the environment itself come from the system allocator side of
    // the failing allocator before any budget is set, so they never fail.
    axutil_error_t* error = axutil_error_create(allocator_.allocator());
    env_ = error ? axutil_env_create_with_error_log(allocator_.allocator(), error, log_.log()) : nullptr;
    if (!env_) throw std::runtime_error("cannot create the test environment");
}

// Runs before the members are destroyed, so the allocator is still there when the environment
// gives back its blocks.
TestEnv::~TestEnv() { axutil_env_free(env_); }

void TestEnv::resetError() {
    env_->error->error_number = AXIS2_ERROR_NONE;
    env_->error->status_code = AXIS2_SUCCESS;
}

}  // namespace soapengine::testkit
