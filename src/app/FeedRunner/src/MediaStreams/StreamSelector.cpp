/*
 * Polls for the operator's choice of audio, video and subtitle stream and reports whether it
 * differs from the last poll. The three public checks feed one routine, check(), with a row of
 * KINDS and their own four members, which hold the last pid, index and file times. A pid from the
 * feed configuration wins over the selection files under CONF_DIR. The files are parsed again when
 * their modification time moves, so a poll that finds nothing new costs only a stat per file.
 */
#include "MediaStreams/StreamSelector.h"

#include "MediaStreams/EngineLog.h"
#include "dcinema-toolkit/safe_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const CONF_DIR = "/quorin/etc/conf/";

// The pattern must hold exactly one %d. Text beyond 127 characters is cut off by snprintf.
std::string format(const char *pattern, int32_t value)
{
    char text[128];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

void say(const std::string &text) { logMessage(LOG_INFO, text, true); }

}  // namespace

struct CStreamSelector::Kind {
    int filterKind;             // the kind of the output-feed configuration's filter
    const char *pidFile;        // under CONF_DIR
    const char *indexFile;
    const char *pidChanged;
    const char *pidRemoved;
    const char *indexChanged;
    const char *indexRemoved;
};


// Gives -1 for a missing path and for anything but a regular file, so check() treats a directory
// of that name like a removed file.
int64_t CStreamSelector::fileTime(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_mtime;
}

// Parses the first line only. An unreadable or empty file gives -1, while text without leading
// digits gives 0 because strtol finds no number; "12abc" gives 12.
int32_t CStreamSelector::readIntFile(const std::string &path)
{
    FILE *file = safe_file_fopen_read(path.c_str());  // regular files only, never waited on
    if (!file)
        return -1;
    char line[256] = {};
    bool got = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!got || line[0] == '\n' || line[0] == '\0')
        return -1;
    return static_cast<int32_t>(strtol(line, nullptr, 10));
}

// Returns true when the pid or index in use has changed, after storing the new values through the
// references. With feed mode on and a configured pid of 0 or more, it returns before looking at
// either file, so the index is not refreshed. For example, with pid 100 stored and 200 configured,
// the first call stores 200 and returns true, and the next returns false. A negative configured
// value falls through to the files.
bool CStreamSelector::check(const Kind &kind, int32_t &pid, int64_t &pidTime, int32_t &index,
                            int64_t &indexTime)
{
    if (m_feed.feedMode && m_feed.feedMode()) {
        int32_t configured = m_feed.value ? m_feed.value(kind.filterKind) : -1;
        if (configured != pid) {
            pid = configured;
            if (configured >= 0) {
                say(format(kind.pidChanged, configured));
                return true;
            }
        } else if (configured >= 0) {
            return false;
        }
    }
    bool changed = false;
    std::string pidPath = std::string(CONF_DIR) + kind.pidFile;
    int64_t time = fileTime(pidPath);
    if (time != pidTime) {
        // Stored before the read, so a file that cannot be parsed is not tried again until its
        // time changes.
        pidTime = time;
        if (time < 1) {
            say(kind.pidRemoved);
            if (pid != -1) {
                pid = -1;
                changed = true;
            }
        } else {
            int32_t value = readIntFile(pidPath);
            // A rewritten file with the same number updates the time but reports no change.
            if (value != pid) {
                pid = value;
                say(format(kind.pidChanged, value));
                changed = true;
            }
        }
    }
    std::string indexPath = std::string(CONF_DIR) + kind.indexFile;
    time = fileTime(indexPath);
    if (time != indexTime) {
        indexTime = time;
        if (time < 1) {
            say(kind.indexRemoved);
            // A removed index file falls back to 0, whereas a removed pid file falls back to -1.
            if (index != 0) {
                index = 0;
                changed = true;
            }
        } else {
            int32_t value = readIntFile(indexPath);
            if (value != index) {
                index = value;
                say(format(kind.indexChanged, value));
                changed = true;
            }
        }
    }
    return changed;
}

// The row order (audio, video, subtitles) is what the three checks index by. The leading number is
// the filter kind passed to m_feed.value and does not follow that order.
static const CStreamSelector::Kind KINDS[3] = {
    {2, "audio_select.pid", "audio_select", "##### Audio file changed pid: %d",
     "##### Audio pid selection file removed.", "##### Audio index file changed, using idx: %d",
     "##### Audio index selection file removed."},
    {1, "video_select.pid", "video_select", "##### Video file changed pid: %d",
     "##### Video pid selection file removed", "##### Video index file changed, using idx: %d",
     "##### Video index selection file removed"},
    {3, "sub_select.pid", "sub_select", "##### Sub file changed, pid: %d",
     "##### Subtitle pid selection file removed", "##### Subtitle index file changed, using idx: %d",
     "##### Subtitle index selection file removed"},
};

bool CStreamSelector::checkAudioSelection()
{
    return check(KINDS[0], audioPid, audioPidTime, audioIndex, audioIndexTime);
}

bool CStreamSelector::checkVideoSelection()
{
    return check(KINDS[1], videoPid, videoPidTime, videoIndex, videoIndexTime);
}

bool CStreamSelector::checkSubtitleSelection()
{
    return check(KINDS[2], subtitlePid, subtitlePidTime, subtitleIndex, subtitleIndexTime);
}

bool CStreamSelector::selectionChanged()
{
    // Each check runs into its own variable first; joined directly with ||, a change in audio
    // would skip the other two and leave their stored state stale.
    bool audio = checkAudioSelection();
    bool video = checkVideoSelection();
    bool subtitles = checkSubtitleSelection();
    return audio || video || subtitles;
}
