// The engine's levelled logger: every message of the worker and the engine. Lines go to
// standard error as "[ddd MMM dd hh:mm:ss yyyy][INFO ]: text"; repeats are folded away
// unless forced; while a capture file name other than the defaults is set the lines are
// also appended to "/quorin/log/FeedRunner.log". Process-wide state, one thread.
#ifndef MEDIASTREAMS_ENGINELOG_H
#define MEDIASTREAMS_ENGINELOG_H

#include <cstdint>
#include <string>

enum EngineLogLevel { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3, LOG_BUG = 4, LOG_ALARM = 5 };

constexpr const char *DEFAULT_AUDIO_CAPTURE_NAME = "CaptureAudio.aif";
constexpr const char *DEFAULT_VIDEO_CAPTURE_NAME = "CaptureVideo.m2v";

// Logs text at level. force is 1 or the engine's verbose flag; frame is -1 when the
// message belongs to no frame, else the text is stored and written as "Frame [n]: text".
void logMessage(int level, const std::string &text, bool force, int64_t frame = -1);

// The capture file names the worker uses (the defaults at start).
void logSetCaptureNames(const std::string &audio, const std::string &video);
// While set, logMessage does nothing (around noisy library calls).
void logSetQuiet(bool quiet);
bool logQuiet();
// Closes the log file (at the engine's destruction).
void logClose();
// Forgets the last message and the capture names (a fresh start, for the owner of the
// process's log).
void logReset();

#endif
