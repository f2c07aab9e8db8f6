/* Status files read by the appliance's SNMP agent: "/tmp/snmp/<name>", one value each. */
#ifndef DCINEMA_TOOLKIT_SNMP_H
#define DCINEMA_TOOLKIT_SNMP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Directory of the status files; it must exist. */
#define SNMP_STATUS_DIR "/tmp/snmp"

/* Replaces "/tmp/snmp/<name>" with text, unchanged, atomically: the text goes into a
 * temporary file "<target>.XXXXXX" (mode 0644) that is then renamed over the target, so
 * that a reader sees either the old or the new value. A link standing at the target is
 * replaced, never written through (safe_file.h). Returns 0, or -1 when the name is empty
 * or not a plain file name, "/tmp/snmp" is a symbolic link, or the temporary file cannot be
 * made, written or moved (no temporary file is left behind). */
int snmp_file_set(const char *name, const char *text);

#ifdef __cplusplus
}
#endif

#endif
