#pragma once
// The block in shared memory through which the web server workers share the outcome of the
// last room-configuration upload: a process-shared mutex followed by the result. The mutex
// is robust: a worker that dies holding it does not stop the others. The first
// worker makes and initialises it and then creates the named mutex that marks it as ready;
// the others wait for that mark and map the block as it is. The names stay when a worker
// ends, so that the workers after it keep sharing the one block.
//
// The block is only ever published whole (made under a name of its own, then linked to its
// name), and a worker maps only a regular file of its own user, writable by nobody else, of
// exactly the block's size. Anything else at the name (another user's object, a link, a FIFO,
// one of another size or mode) is replaced by a new block, with a WARN line naming why; a
// directory there is not, and the worker goes without the block. The mark is only opened and
// closed, never mapped into use, so whoever made it cannot reach the worker through it.
#include <cstddef>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <log4cxx/logger.h>

#include "ProposedVeltoConfigResult.h"
#include "RobustMutex.h"

class WebServicesInterProcessData {
public:
    static constexpr const char* kSharedMemoryName = "web_services_shared_memory";
    static constexpr const char* kNamedMutexName = "web_services_shared_memory_named_mutex";

    struct Data {
        RobustMutex mutex;  // in the place and size of the interprocess library's mutex
        ProposedVeltoConfigResult proposedVeltoConfigResult;
    };
    static_assert(sizeof(RobustMutex) == sizeof(boost::interprocess::interprocess_mutex) &&
                      alignof(RobustMutex) == alignof(boost::interprocess::interprocess_mutex),
                  "the robust mutex has the layout of the interprocess library's");
    // The block is the mutex and the result, nothing between or after them: 288 bytes on the
    // 32-bit appliance (a 24-byte mutex). Only workers of one build share a block.
    static_assert(offsetof(Data, proposedVeltoConfigResult) == sizeof(boost::interprocess::interprocess_mutex),
                  "the result follows the mutex");
    static_assert(sizeof(Data) == sizeof(boost::interprocess::interprocess_mutex) + sizeof(ProposedVeltoConfigResult),
                  "the block is the mutex and the result");
#if defined(__i386__)
    static_assert(sizeof(Data) == 288, "the appliance's block is 288 bytes");
#endif
    static constexpr std::size_t kSize = sizeof(Data);

    // Creates or opens the block. Throws the interprocess library's exception when it can be
    // neither created nor opened, or when its initialisation mark does not appear within 5 s;
    // std::runtime_error when it can be neither made nor replaced (the reason in the text).
    WebServicesInterProcessData();
    // Unmaps the block; its names stay for the other workers.
    ~WebServicesInterProcessData();

    WebServicesInterProcessData(const WebServicesInterProcessData&) = delete;
    WebServicesInterProcessData& operator=(const WebServicesInterProcessData&) = delete;

    // Copies of the result out of and into the block, under the block's mutex.
    ProposedVeltoConfigResult getProposedVeltoConfigResult() const;
    void setProposedVeltoConfigResult(const ProposedVeltoConfigResult& result);

private:
    // True when this worker published a new block and its mark; false when something is at
    // the name already (or the mark could not be made: the block is then opened as another's).
    bool createAndInitializeSharedMemory();
    // Maps the block at the name, or replaces what is there when it is not a sound block;
    // false when the name changed meanwhile.
    bool openSharedMemory();
    void waitSharedMemoryInitialization();
    bool replaceSharedMemory(const struct stat& examined, const std::string& reason);
    Data* makeBlock(std::string& temporaryPath);
    void use(Data* block);

    log4cxx::LoggerPtr logger;
    std::shared_ptr<void> region;  // the mapping of the whole object, unmapped with the last copy
    Data* data;
};
