// Transport operations shared by the library's modules, not part of its interface.
#ifndef QUORIN_PINCMD_V1HANDLER_INTERNAL_H
#define QUORIN_PINCMD_V1HANDLER_INTERNAL_H

#include "v1handler.h"

extern "C" {
// 0, or -1 when the address or port is unusable or the socket cannot be connected.
int cnxn_open_socket(CNXN_T *c, const char *address, const char *port, int kind);
// 0, or minus the error code (6: no memory for the port record, 8: the line).
int cnxn_open_serial(CNXN_T *c, const char *device);
void cnxn_close(CNXN_T *c);
// One management datagram: its size (possibly under 10 bytes), or -1 when none arrived.
int mgmt_rcv_raw(CNXN_T *c, MGMT_PACKET_T *p, int timeout);
}

#endif
