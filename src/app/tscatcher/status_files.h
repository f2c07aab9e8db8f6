// The receiver's status files for the SNMP agent: one value as text, no line end,
// rewritten in place.
#ifndef TSCATCHER_STATUS_FILES_H
#define TSCATCHER_STATUS_FILES_H

namespace tscatcher {

constexpr const char *STATUS_FILE = "/tmp/snmp/iprecv_status";
constexpr const char *ADDRESS_FILE = "/tmp/snmp/iprecv_address";
constexpr const char *PORT_FILE = "/tmp/snmp/iprecv_port";
constexpr const char *IFACE_FILE = "/tmp/snmp/iprecv_iface";
constexpr const char *PID_FILE = "/tmp/snmp/iprecv_pid";

// Truncates the file (created with mode 0644) and writes text into it, never through a
// link or into anything but a regular file (dcinema-toolkit/safe_file.h). 0, or -1 when
// the file cannot be opened, is refused or cannot be written.
int status_write_text(const char *path, const char *text);
// The number in decimal, as status_write_text.
int status_write_number(const char *path, long number);

}  // namespace tscatcher

#endif
