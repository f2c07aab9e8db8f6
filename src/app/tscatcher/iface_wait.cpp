// Finding the multicast interface's address.
#include "iface_wait.h"

#include <cstring>
#include <strings.h>

#include <net/if.h>
#include <sys/ioctl.h>

#include "receiver_log.h"

namespace tscatcher {

namespace {

constexpr size_t LIST_SIZE = 8192;  // room for 256 entries

}  // namespace

// Lists the interfaces once, then queries address and flags for each entry of that name. On false,
// *address is left untouched, and a name with no usable match is not logged, so a caller can poll.
bool find_interface_address(int socket, const char *name, struct in_addr *address)
{
    alignas(struct ifreq) char area[LIST_SIZE];
    struct ifconf list {};
    // Capacity going in; the ioctl replaces it with the bytes filled, from which count is derived.
    list.ifc_len = sizeof area;
    list.ifc_buf = area;
    if (ioctl(socket, SIOCGIFCONF, &list) < 0) {
        receiver_log(LOG_ERROR, "Could not get interfaces informations.\n");
        return false;
    }
    const size_t count = size_t(list.ifc_len) / sizeof(struct ifreq);
    if (count == 0) {
        receiver_log(LOG_ERROR, "No Ethernet port detected!\n");
        return false;
    }
    struct in_addr candidate {};
    for (size_t i = 0; i < count; ++i) {
        // A copy, because the ioctls below write their answers into it.
        struct ifreq entry = list.ifc_req[i];
        entry.ifr_name[IFNAMSIZ - 1] = '\0';
        if (strcasecmp(entry.ifr_name, name) != 0)
            continue;
        if (ioctl(socket, SIOCGIFADDR, &entry) < 0 || entry.ifr_addr.sa_family != AF_INET)
            continue;
        // Taken out now: address and flags share a union in ifreq, so SIOCGIFFLAGS overwrites the
        // address.
        struct in_addr found = reinterpret_cast<const struct sockaddr_in *>(&entry.ifr_addr)->sin_addr;
        if (found.s_addr == htonl(INADDR_ANY) || found.s_addr == htonl(INADDR_BROADCAST)) {
            receiver_log(LOG_WARNING, "Invalid ip address for interface: %s\n", entry.ifr_name);
            continue;
        }
        if (ioctl(socket, SIOCGIFFLAGS, &entry) < 0) {
            receiver_log(LOG_WARNING, "Could not get interface flags for interface: %s\n", entry.ifr_name);
            continue;
        }
        // No break here, so a later match replaces an earlier one.
        if ((entry.ifr_flags & IFF_UP) && (entry.ifr_flags & IFF_RUNNING))
            candidate = found;
    }
    if (candidate.s_addr == 0)
        return false;
    *address = candidate;
    return true;
}

}  // namespace tscatcher
