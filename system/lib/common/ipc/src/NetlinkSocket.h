#pragma once
// The bus's system calls, in one place: open and bind a netlink socket of the bus protocol,
// enlarge its receive queue, send one frame. (Frames are read by the event loop.)
// Plain functions over a file descriptor; the caller owns the descriptor.

#include <cstddef>
#include <cstdint>

#include <linux/netlink.h>
#include <sys/socket.h>

namespace ipc {
namespace netlink {

static constexpr int BUS_PROTOCOL = 16;  // netlink protocol of the bus

// A raw netlink socket of the bus protocol bound to address. The descriptor, or -1 with errno
// set when it cannot be created or bound (a half-made socket is closed).
int openBound(const sockaddr_nl& address);

// Asks for a receive queue of bytes (beyond the system's limit where allowed). False with
// errno set when the system refuses both the forced and the ordinary request.
bool setReceiveQueue(int fd, int bytes);

// Sends one frame described by message. The event loop keeps the socket non-blocking; a
// frame to one member whose queue is full waits until it fits, as on a blocking socket.
// False with errno set when the send fails.
bool sendFrame(int fd, const msghdr& message);

}  // namespace netlink
}  // namespace ipc
