#pragma once
// What every web server worker must know alike, also a worker that the host started in place
// of one that ended: whether AutoEQ mode is on and which client holds it, and which room
// configuration is active. Nobody on the bus repeats these for a newcomer (the AutoEQ echo
// answers a request, the configuration announcement comes when a configuration becomes
// active), so the workers keep them in the shared-memory object "web_services_control_state"
// beside them: each worker writes what its bus thread receives, and every worker answers from
// it. The object's names stay when a worker ends.
//
// Threads: any; every access holds the object's process-shared mutex for the copy only.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/interprocess/managed_shared_memory.hpp>
#include <log4cxx/logger.h>

class WorkerControlState {
public:
    static constexpr const char* kSharedMemoryName = "web_services_control_state";

    struct AutoEqMode {
        bool enabled = false;
        std::string owner;  // empty when AutoEQ mode is off
    };
    struct RoomConfiguration {
        std::string uuid, name, lastModifiedDateTime;
    };

    // Creates or opens the object. Throws the interprocess library's exception when it can be
    // neither.
    WorkerControlState();
    ~WorkerControlState();

    WorkerControlState(const WorkerControlState&) = delete;
    WorkerControlState& operator=(const WorkerControlState&) = delete;

    // The AutoEQ mode of the latest echo any worker received; false while none was received.
    bool getAutoEqMode(AutoEqMode& mode) const;
    void setAutoEqMode(const AutoEqMode& mode);
    // The configuration of the latest announcement any worker took; false while none was.
    bool getRoomConfiguration(RoomConfiguration& configuration) const;
    void setRoomConfiguration(const RoomConfiguration& configuration);

    struct Block;

private:
    log4cxx::LoggerPtr logger;
    std::unique_ptr<boost::interprocess::managed_shared_memory> segment;
    Block* block;
};
