#pragma once
// What every web server worker must know alike, also a worker that the host started in place
// of one that ended: whether AutoEQ mode is on and which client holds it, and which room
// configuration is active. Nobody on the bus repeats these for a newcomer (the AutoEQ echo
// answers a request, the configuration announcement comes when a configuration becomes
// active), so the workers keep them in the shared-memory object "web_services_control_state"
// beside them: each worker writes what its bus thread receives, and every worker answers from
// it. The object's names stay when a worker ends.
//
// The object is only ever published whole: it is made under a name of its own and then linked
// (or, replacing a broken one, renamed) to its name, so an object there that is not a
// complete block of this layout, owned by this user, was left by something else (a worker of
// another build, one killed while making it, another user) and is replaced. Opening never
// waits on another process except, bounded, on the replacement of a broken object.
//
// The AutoEQ mode describes one run of the audio processing engine and holds while that run
// does: it records the engine process that echoed it, and is forgotten once that process has
// ended; a worker does not take one recorded before its host process started.
//
// Threads: any; every access holds the object's robust process-shared mutex for the copy only.
#include <atomic>
#include <cstdint>
#include <string>

#include <sys/types.h>

#include <log4cxx/logger.h>

#include "RobustMutex.h"

class WorkerControlState {
public:
    static constexpr const char* kSharedMemoryName = "web_services_control_state";
    static constexpr const char* kSharedMemoryDirectory = "/dev/shm";  // where the system keeps the object
    static constexpr uint32_t kMark = 0x57435331;  // "WCS1": a complete block of this layout
    static constexpr uint32_t kReady = 0x52444e31; // "RDN1": its robust mutex initialised, written last

    struct AutoEqMode {
        bool enabled = false;
        std::string owner;  // empty when AutoEQ mode is off
    };
    struct RoomConfiguration {
        std::string uuid, name, lastModifiedDateTime;
    };
    // One run of a process: its id and its start time (clock ticks after boot; 0 unknown).
    struct Process {
        pid_t pid = 0;
        uint64_t start = 0;
        bool operator==(const Process& o) const { return pid == o.pid && start == o.start; }
    };

    // Opens the object, or makes it when there is none or the one there is broken. Throws
    // std::runtime_error when it can be neither opened nor made (the reason in the text).
    WorkerControlState();
    ~WorkerControlState();

    WorkerControlState(const WorkerControlState&) = delete;
    WorkerControlState& operator=(const WorkerControlState&) = delete;

    // The AutoEQ mode of the latest echo any worker received; false while none is known.
    bool getAutoEqMode(AutoEqMode& mode) const;
    // engine: the process whose echo reported the mode (pid 0 when not known).
    void setAutoEqMode(const AutoEqMode& mode, pid_t engine = 0);
    // Forgets the AutoEQ mode when the engine run that reported it has ended; true when it did.
    bool forgetAutoEqModeOfEndedEngine();
    // The configuration of the latest announcement any worker took; false while none was.
    bool getRoomConfiguration(RoomConfiguration& configuration) const;
    void setRoomConfiguration(const RoomConfiguration& configuration);

    // The run of process pid as the system tells it now (pid 0 when it does not exist or has
    // ended and is not yet reaped).
    static Process processRun(pid_t pid);
    // Clock ticks after boot now, on the clock of process start times.
    static uint64_t ticksSinceBoot();

    struct Block {
        uint32_t mark;  // kMark: the maker wrote everything of this block
        uint32_t size;  // sizeof(Block)
        RobustMutex mutex;
        uint8_t autoEqKnown;
        uint8_t autoEqEnabled;
        char autoEqOwner[65];
        int32_t autoEqEnginePid;       // the engine run that echoed the mode (0 unknown)
        uint64_t autoEqEngineStart;
        uint64_t autoEqRecordedAt;     // ticksSinceBoot when it was written
        uint8_t configurationKnown;
        char configurationUuid[41];
        char configurationName[257];
        char configurationLastModifiedDateTime[33];
        uint32_t ready;  // kReady: written by the maker only once the robust mutex was initialised
    };

private:
    // One try at opening or making the object; false when the name changed meanwhile.
    bool openOrMake(std::string& reason);
    bool adopt(int fd);                            // maps fd when it is a complete block of ours
    Block* makeBlock(std::string& temporaryPath);  // a new block under a name of its own
    // After a lock taken over from a dead holder: what it may have been writing is forgotten.
    void forgetTornRecord(const RobustLock& lock) const;

    log4cxx::LoggerPtr logger;
    Block* block;
    // When the host process (the parent) started: this worker does not take a mode recorded
    // before it (0 unknown). The record stays for the workers of a host started earlier.
    uint64_t hostStart;
    mutable std::atomic<bool> declinedLogged{false};
};
