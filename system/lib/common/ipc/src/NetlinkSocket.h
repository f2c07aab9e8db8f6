#pragma once
// The bus's system calls, in one place: open and bind a netlink socket of the bus protocol,
// enlarge its receive queue, send one frame, read one datagram without blocking.
// Plain functions over a file descriptor; the caller owns the descriptor.

#include <cstddef>
#include <cstdint>

#include <boost/system/error_code.hpp>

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

// Sends one frame described by message. False with errno set when the send fails.
bool sendFrame(int fd, const msghdr& message);

// Reads one datagram into buffer without blocking. Sets received to its length and returns
// no error; or returns the system's error (would_block when nothing is queued).
boost::system::error_code receiveFrame(int fd, unsigned char* buffer, std::size_t size,
                                       std::size_t& received);

}  // namespace netlink
}  // namespace ipc
