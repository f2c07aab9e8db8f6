// Finding the local address of the interface that a multicast group is joined on.
#ifndef TSCATCHER_IFACE_WAIT_H
#define TSCATCHER_IFACE_WAIT_H

#include <netinet/in.h>

namespace tscatcher {

// One look at the interfaces, through the ioctls of socket: the IPv4 address of the last
// listed interface whose name equals name (ignoring case) and that is up and running
// with an address other than 0.0.0.0 and 255.255.255.255. Logs a failed listing, an
// empty list, an invalid address or unreadable flags. True when one was found.
bool find_interface_address(int socket, const char *name, struct in_addr *address);

}  // namespace tscatcher

#endif
