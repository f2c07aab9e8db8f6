#pragma once
// Transport of one bus member: one raw netlink socket (protocol 16, all 32 multicast
// groups), one bus frame per datagram.
//
// Bus frame, integers in host byte order:
//   0  netlink header (16 bytes): length (28 + payload, rounded up to 4), type 0, flags 0,
//      sequence 0, sender (process id)
//   16 message type id, 20 version, 24 payload length (each unsigned 32-bit)
//   28 payload (the raw record bytes), then 0 to 3 padding bytes
//
// Threads: readHandler and the receive function run on the thread that runs the event loop
// given at construction. send and sendResponse use the one send buffer without a lock: at
// most one thread sends on a connection at a time (a caller that sends from several threads
// serialises them). Sending and reading may overlap.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/exception/exception.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "ipc/IpcResult.h"

namespace ipc {

// Thrown out of the event loop's run() when a bus read fails (other than by cancellation).
// Carries the throwing function, file and line (Boost throw form); what() is std::exception's.
class NetlinkReadException : public virtual boost::exception, public virtual std::exception {
};

class NetlinkConnection {
public:
    // Receive function: type id, version, payload (valid during the call only) and length.
    typedef boost::function<void(uint32_t, uint32_t, const unsigned char*, uint32_t)> ReceiveFunction;

    // Most that the bus frame header and the payload may occupy together. A defined constant:
    // callers may bind it by reference (std::min) without a definition of their own.
    static constexpr unsigned int MAX_PAYLOAD = 0x8000;
    // Send and receive buffer: netlink header plus MAX_PAYLOAD (32,784 bytes).
    static constexpr std::size_t BUFFER_SIZE = (MAX_PAYLOAD + 19) & ~static_cast<std::size_t>(3);
    static constexpr std::size_t NETLINK_HEADER_SIZE = 16;
    static constexpr std::size_t FRAME_HEADER_SIZE = 28;  // netlink header + bus frame header
    static constexpr std::size_t MAX_PAYLOAD_LENGTH = MAX_PAYLOAD - (FRAME_HEADER_SIZE - NETLINK_HEADER_SIZE);
    // Receive queue of a reading socket, so that a member busy for a while loses nothing.
    static constexpr int RECEIVE_QUEUE_BYTES = 8 * 1024 * 1024;

    // No socket, no buffers, no receive function. Reads complete on ioService, which must
    // outlive the connection.
    explicit NetlinkConnection(boost::asio::io_service& ioService);

    // Frees both buffers and closes the socket. A read still queued on the event loop then
    // completes without touching the connection; the event loop must outlive it.
    virtual ~NetlinkConnection();

    // Opens and binds the socket and allocates the buffers. IPC_RESULT_SUCCESS, or
    // IPC_RESULT_SOCKET_CREATE_FAILED_ERROR when the socket cannot be opened or bound.
    // Call once, before anything else, on the owner's thread.
    IpcResult initialize();

    // Stores the receive function, enlarges the socket's receive queue and starts the read
    // loop on the event loop. IPC_RESULT_SUCCESS; IPC_RESULT_SOCKET_CREATE_FAILED_ERROR on a
    // connection whose initialize failed. Call on the event-loop thread or before it runs.
    IpcResult registerCallback(const ReceiveFunction& receiveFunction);

    // Cancels the pending read and empties the receive function. Always IPC_RESULT_SUCCESS.
    IpcResult unregisterCallback();

    bool isCallbackRegistered() const;

    // Lets the kernel drop, before they are queued or wake the reader, the well-formed frames
    // whose type id is not in typeIds: those the receive function would only pass over.
    // Everything else still arrives as before, malformed datagrams and kernel notifications
    // too, so they are reported as always. For a member whose subscriptions are fixed before
    // it reads (a kind subscribed later stays filtered out). IPC_RESULT_SUCCESS, or
    // IPC_RESULT_SOCKET_CREATE_FAILED_ERROR (nothing changed: every frame still arrives) on a
    // connection whose initialize failed, beyond 200 type ids, or when the system refuses.
    IpcResult acceptOnly(std::vector<uint32_t> typeIds);

    // Sends one frame to every other bus member. IPC_RESULT_SUCCESS, IPC_RESULT_LENGTH_ERROR
    // (payload above 32,756 bytes, nothing sent) or IPC_RESULT_SEND_MESSAGE_ERROR (the send
    // call failed: "Send message error" on standard error; or the connection is not
    // initialised). The data is copied before the call returns (gathered from where it
    // lies: the payload is not copied into the send buffer).
    IpcResult send(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length);

    // As send, but only to the sender of the last frame handed to the receive function.
    IpcResult sendResponse(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length);

    // The sender (process id, as its frame head says) of the last frame handed to the receive
    // function; 0 before the first. On the event-loop thread, from within the receive function.
    pid_t lastSender() const { return requestPid; }

protected:
    // Completion of one read: hands a well-formed frame to the receive function and starts the
    // next read; throws NetlinkReadException on a read error other than cancellation.
    void readHandler(const boost::system::error_code& error, std::size_t bytesTransferred);

    ReceiveFunction callback;                 // receive function; empty until registered
    sockaddr_nl src_addr;                     // bound address: port 0 (kernel assigns), all groups
    sockaddr_nl dest_addr;                    // send destination: the kernel, all groups
    // The frame of a send, gathered: its head in the send buffer, the caller's payload in
    // place, and the padding (zero bytes of the send buffer after the head).
    iovec iov[3];
    std::unique_ptr<unsigned char[]> nlh;     // send buffer, BUFFER_SIZE bytes
    msghdr msg;                               // descriptor of a send: dest_addr, iov
    std::unique_ptr<unsigned char[]> myBuffer;  // receive buffer, BUFFER_SIZE bytes
    boost::asio::posix::stream_descriptor desc;  // the socket on the event loop
    pid_t requestPid;                         // sender of the last frame handed on
    bool readPending = false;                 // a wait for the next datagram is queued
    std::shared_ptr<bool> alive;              // false once destroyed: a late completion does nothing

private:
    void startRead();                                        // waits for the next datagram
    void onReadable(const boost::system::error_code& error);  // reads it without blocking
    IpcResult sendFrame(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length);
};

}  // namespace ipc
