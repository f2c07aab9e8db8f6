// sdcpctl: one-shot projector control over SDCP.
//
// Opens one TCP connection to a projector (projector 1 at 127.0.0.1:53484, projector 2 at
// 127.0.0.1:53485, or a given address and port), runs every command of the command line in
// order over it, prints each reply as text and stops at the first failure. Exit status 0
// when every command ran, 1 when the usage text was printed instead, 255 on a failure.
#ifndef SDCPCTL_H
#define SDCPCTL_H

// Ports of the appliance's two projectors on the loopback address.
enum { SDCP_PORT_PROJECTOR_1 = 53484, SDCP_PORT_PROJECTOR_2 = 53485 };

// The community replaces "IKRK" when this file's first line holds exactly 4 characters.
#define SDCP_COMMUNITY_FILE "/quorin/etc/sdcp_community"

int sdcpctl_main(int argc, char **argv);

#endif
