/*
 * faderlinkd: links the remote fader unit on the serial port with the cinema processor's
 * fader level through liblegacyproc.
 *
 * Two threads meet here: the main thread runs the loop; the library's thread calls
 * fader_level_changed while holding the library's lock. The port mutex keeps each line
 * read and each level write whole; the main thread never holds it while calling the library.
 */
#ifndef FADERLINKD_H
#define FADERLINKD_H

#define FADER_TTY "/dev/ttyS1"
#define FADER_RS232 "/quorin/etc/rs232"
#define FADER_OWNER "ref244"
#define FADER_LOG "/quorin/log/faderlinkd.log"
#define FADER_LINE_MAX 30

/* Kinds of line read from the unit. */
enum { FADER_STEP = 0, FADER_QUERY = 1, FADER_NOTHING = 2 };

/* 0 to go on, 1 after a failure. */
int fader_parse_options(int argc, char **argv);
/* 0 when the daemon may run, -1 otherwise. */
int fader_setup(void);
/* 0 when the fader owns the serial port, -1 otherwise. */
int fader_owns_port(void);
int app_open_tty(const char *path);
void fader_close_tty(int fd);
/* One line: FADER_STEP (*step +1 or -1), FADER_QUERY or FADER_NOTHING. */
int ref244_read_value(int *step);
/* 0, -1 for a level outside 0..100 or a port that is not open, -2 when the write fails. */
int ref244_write_value(int level);
int fader_last_read_usable(void);
int fader_loop(void);
void fader_level_changed(unsigned int level);
int fader_install_signals(void);

/* The whole program. */
int faderlinkd_main(int argc, char **argv);

#endif
