// The announcer's socket helpers: each wraps one system call. The ones that set a socket
// up end the process with errno as status on failure; the transfers repeat while
// interrupted.
#ifndef BEACOND_NET_SOCKET_H
#define BEACOND_NET_SOCKET_H

#include <sys/socket.h>
#include <sys/types.h>

int net_socket(int domain, int type, int protocol);
int net_bind(int fd, const struct sockaddr *address, socklen_t length);
int net_listen(int fd, int backlog);
int net_accept(int fd, struct sockaddr *address, socklen_t *length);
int net_setsockopt(int fd, int level, int name, const void *value, socklen_t length);
ssize_t net_recv(int fd, void *buffer, size_t size);
ssize_t net_recv_all(int fd, void *buffer, size_t size);
ssize_t net_send(int fd, const void *buffer, size_t size);
ssize_t net_sendto(int fd, const void *buffer, size_t size, int flags, const struct sockaddr *to,
                   socklen_t length);
ssize_t net_recvfrom(int fd, void *buffer, size_t size, int flags, struct sockaddr *from, socklen_t *length);
int net_shutdown(int fd, int how);

#endif
