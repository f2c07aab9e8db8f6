#pragma once
// Results of every bus operation: threads, transport, dispatch and sending.

#include <cstdint>

namespace ipc {

// 32 bits wide; callers and bus members rely on the numbers.
enum IpcResult : int32_t {
    IPC_RESULT_SUCCESS = 0,                     // the operation succeeded
    IPC_RESULT_THREAD_ALREADY_STARTED_ERROR = 1,  // a thread was started a second time
    IPC_RESULT_THREAD_NOT_STARTED_ERROR = 2,    // a thread was stopped or joined before it was started
    IPC_RESULT_THREAD_JOIN_FAILED_ERROR = 3,    // waiting for a thread failed
    IPC_RESULT_SOCKET_CREATE_FAILED_ERROR = 4,  // the netlink socket could not be created
    IPC_RESULT_LENGTH_ERROR = 5,                // a payload longer than 32,756 bytes was refused
    IPC_RESULT_SEND_MESSAGE_ERROR = 6,          // the socket send failed
    IPC_RESULT_MESSAGE_NOT_FOUND_ERROR = 7,     // no handler for the received type id and version
    IPC_RESULT_UNREGISTERED_CALLBACK = 8,       // a send found no send function connected
    IPC_RESULT_UNDEFINED_ERROR = 9,             // a throttled send could not read the time of day
};

}  // namespace ipc
