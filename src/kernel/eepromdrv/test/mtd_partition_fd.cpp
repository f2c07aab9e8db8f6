// Adds a partition through an MTD character device descriptor the caller already holds
// (one kept open across the device's removal, which no path can reopen), as the partition
// ioctl of the MTD core does it. The kernel tests run it in the guest.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/blkpg.h>
#include <sys/ioctl.h>

#include "harness_args.h"

const char harness::USAGE[] = "usage: mtd-partition-fd FD add NAME OFFSET LENGTH\n";

int main(int argc, char **argv)
{
    harness::help(argc, argv);
    if (argc != 6 || std::strcmp(argv[2], "add") != 0)
        harness::usage();
    const int fd = static_cast<int>(harness::number(argv[1]));
    blkpg_partition part{};
    part.start = static_cast<long long>(harness::number(argv[4]));
    part.length = static_cast<long long>(harness::number(argv[5]));
    std::snprintf(part.devname, sizeof(part.devname), "%s", argv[3]);
    blkpg_ioctl_arg arg{};
    arg.op = BLKPG_ADD_PARTITION;
    arg.datalen = sizeof(part);
    arg.data = &part;
    if (ioctl(fd, BLKPG, &arg) != 0) {
        std::fprintf(stderr, "mtd-partition-fd: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
