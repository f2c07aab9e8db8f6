// The engine logger: folding, prefixes and the capture-time log file.
#include "MediaStreams/EngineLog.h"

#include "feedrunner_paths.h"
#include "utils/text.h"

#include <cstdio>
#include <ctime>

namespace {

// Indexed by level from 0 to 5; tag clamps to these bounds, so a new entry needs a new upper limit
// there.
const char *const LEVEL_TAGS[] = {"[DEBUG]", "[INFO ]", "[WARNG]", "[ERROR]", "[BUG  ]", "[ALARM]"};
const char *const MISSING_WARNING = "Warning! Possible missing";

struct LogState {
    std::string last;
    FILE *file = nullptr;
    std::string audioCapture = DEFAULT_AUDIO_CAPTURE_NAME;
    std::string videoCapture = DEFAULT_VIDEO_CAPTURE_NAME;
    bool quiet = false;
};

// Built on first use, so messages logged during static initialisation find a ready state.
LogState &state()
{
    static LogState s;
    return s;
}

const char *tag(int level)
{
    return LEVEL_TAGS[level < 0 ? 0 : level > 5 ? 5 : level];
}

// Appends to the existing log and keeps the handle for later calls. If both places fail, the
// handle stays null and the next message that needs the file tries again.
bool openLogFile(LogState &s)
{
    if (s.file)
        return true;
    s.file = fopen(feedrunner::ENGINE_LOG_FILE, "a");
    if (s.file)
        return true;
    std::string when = feedrunner::fileDateText(time(nullptr));
    fprintf(stderr, "%s: Failed to create %s. Try to create in current folder...", when.c_str(),
            feedrunner::ENGINE_LOG_FILE);
    s.file = fopen(feedrunner::ENGINE_LOG_FALLBACK, "a");
    if (s.file)
        return true;
    fprintf(stderr, "%s: Failed to create %s. No log file available. Please check console...",
            when.c_str(), feedrunner::ENGINE_LOG_FALLBACK);
    return false;
}

}  // namespace

void logMessage(int level, const std::string &text, bool force, int64_t frame)
{
    LogState &s = state();
    // Quiet comes before force, so even forced messages are dropped.
    if (s.quiet)
        return;
    if (!force) {
        if (text.empty())
            return;
        if (s.last.find(MISSING_WARNING) != std::string::npos &&
            text.find(MISSING_WARNING) != std::string::npos)
            return;
        // Compares the leading thirds: texts of 30 and 32 characters fold if their first 10 match.
        // Lengths 30 and 33 give 10 and 11, so they do not.
        if (text.substr(0, text.size() / 3) == s.last.substr(0, s.last.size() / 3))
            return;
    }
    s.last = frame < 0 ? text
                       : feedrunner::fillArg(feedrunner::fillArg("Frame [%1]: %2", (long long)frame), text);
    const std::string when = feedrunner::consoleDateText(time(nullptr));
    fprintf(stderr, "[%s]%s: %s\n", when.c_str(), tag(level), s.last.c_str());
    fflush(stderr);

    bool defaults = s.audioCapture == DEFAULT_AUDIO_CAPTURE_NAME &&
                    s.videoCapture == DEFAULT_VIDEO_CAPTURE_NAME;
    // With default capture names a file is written only if already open. Changing either name
    // makes the next printed message open it.
    if (defaults ? !s.file : !openLogFile(s))
        return;
    fprintf(s.file, "[%s]%s: %s\n", when.c_str(), tag(level),
            s.last.c_str());
    fflush(s.file);
}

void logSetCaptureNames(const std::string &audio, const std::string &video)
{
    state().audioCapture = audio;
    state().videoCapture = video;
}

void logSetQuiet(bool quiet)
{
    state().quiet = quiet;
}

bool logQuiet() { return state().quiet; }

void logClose()
{
    LogState &s = state();
    if (s.file)
        fclose(s.file);
    s.file = nullptr;
}

void logReset()
{
    // The file must be closed first, since the assignment below overwrites its handle.
    logClose();
    LogState &s = state();
    s = LogState{};
}
