#pragma once
// The block in shared memory through which the web server workers share the outcome of the
// last room-configuration upload: a process-shared mutex followed by the result. The mutex
// is robust: a worker that dies holding it does not stop the others. The first
// worker creates and initialises it and then creates the named mutex that marks it as ready;
// the others wait for that mark and map the block as it is. The names stay when a worker
// ends, so that the workers after it keep sharing the one block.
#include <cstddef>
#include <memory>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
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
    // neither created nor opened, or when its initialisation mark does not appear within 5 s.
    WebServicesInterProcessData();
    // Unmaps the block; its names stay for the other workers.
    ~WebServicesInterProcessData();

    WebServicesInterProcessData(const WebServicesInterProcessData&) = delete;
    WebServicesInterProcessData& operator=(const WebServicesInterProcessData&) = delete;

    // Copies of the result out of and into the block, under the block's mutex.
    ProposedVeltoConfigResult getProposedVeltoConfigResult() const;
    void setProposedVeltoConfigResult(const ProposedVeltoConfigResult& result);

private:
    bool createAndInitializeSharedMemory();
    void openSharedMemory();
    void waitSharedMemoryInitialization();

    log4cxx::LoggerPtr logger;
    std::shared_ptr<boost::interprocess::shared_memory_object> shm;
    std::shared_ptr<boost::interprocess::mapped_region> region;
    Data* data;
};
