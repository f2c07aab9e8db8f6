// The receiver's status files for the SNMP agent: one value as text, no line end, each
// written as a new file that takes the name.
#ifndef TSCATCHER_STATUS_FILES_H
#define TSCATCHER_STATUS_FILES_H

namespace tscatcher {

constexpr const char *STATUS_FILE = "/tmp/snmp/iprecv_status";
constexpr const char *ADDRESS_FILE = "/tmp/snmp/iprecv_address";
constexpr const char *PORT_FILE = "/tmp/snmp/iprecv_port";
constexpr const char *IFACE_FILE = "/tmp/snmp/iprecv_iface";
constexpr const char *PID_FILE = "/tmp/snmp/iprecv_pid";

// Writes text into a new file of mode 0644 that then replaces whatever stands at path, never
// through a link (dcinema-toolkit/safe_file.h). 0, or -1 when it cannot be made or written.
int status_write_text(const char *path, const char *text);
// The number in decimal, as status_write_text.
int status_write_number(const char *path, long number);

}  // namespace tscatcher

#endif
