// A thin layer over the socket calls of the stream receiver. The wrappers return the
// system call's result unchanged.
#ifndef TSCATCHER_MYSOCKET_H
#define TSCATCHER_MYSOCKET_H

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <sys/types.h>

namespace tscatcher {

// The result of mysocket_recvfrom_timer when the wait ended without the socket becoming
// readable (time-out or failed wait).
constexpr ssize_t MYSOCKET_NOT_READABLE = -999;

// The monotonic clock in milliseconds, which the timed waits count by.
int64_t monotonic_ms();

// An IPv4 datagram socket.
int mysocket_open_udp();
// SO_REUSEADDR set to on.
int mysocket_set_reuseaddr(int socket, int on);
// Binds to the port on 0.0.0.0.
int mysocket_bind_any(int socket, uint16_t port);
int mysocket_close(int socket);

// Waits until the socket is readable, for up to timeout_ms milliseconds in all: a wait
// that a signal interrupts goes on with the time that is left. The count of ready
// descriptors, 0 on time-out, negative on failure.
int mysocket_wait_read_timer(int socket, int timeout_ms);

// Waits as mysocket_wait_read_timer (its result in *wait_result when wait_result is
// given), then receives one datagram of at most size bytes. The datagram's length,
// MYSOCKET_NOT_READABLE, or the receive's negative result.
ssize_t mysocket_recvfrom_timer(int socket, void *buffer, size_t size, int flags, struct sockaddr *from,
                                socklen_t *from_length, int timeout_ms, int *wait_result);

}  // namespace tscatcher

#endif
