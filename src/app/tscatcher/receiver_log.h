// The stream receiver's logger: levelled lines on standard output, repeats folded.
#ifndef TSCATCHER_RECEIVER_LOG_H
#define TSCATCHER_RECEIVER_LOG_H

namespace tscatcher {

constexpr unsigned LOG_ERROR = 0;
constexpr unsigned LOG_WARNING = 1;
constexpr unsigned LOG_INFO = 2;

// Formats the message (at most 8191 characters). A message equal to the previous one is
// only counted; before the next different one "Last message repeated <n> times\n" is
// written. Otherwise "[<ctime text>] [Info   ] <message>" goes to standard output (the
// message carries its own line end). Levels above LOG_INFO are discarded. Not
// async-signal-safe: call it from the main flow only, never from a signal handler.
void receiver_log(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tscatcher

#endif
