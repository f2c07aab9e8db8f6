// Pieces of the logger's line format shared by the logger and the crash handler.
#ifndef DCINEMA_TOOLKIT_LOG_FORMAT_H
#define DCINEMA_TOOLKIT_LOG_FORMAT_H

namespace tk {

constexpr int TIME_STAMP_SIZE = 64;      // room for the 24-character ctime text
constexpr const char *COLOR_RESET = "\033[0m";

// The tag of a level ("[INFO ]"); levels above 5 share the last tag.
const char *level_tag(unsigned level);
// The ANSI colour of a level's tag.
const char *level_color(unsigned level);
// The current local time as ctime text without its line end.
void format_time_stamp(char (&out)[TIME_STAMP_SIZE]);

}  // namespace tk

#endif
