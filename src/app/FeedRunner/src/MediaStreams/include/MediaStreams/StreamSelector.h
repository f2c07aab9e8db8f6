// The operator's choice of audio, video and subtitle stream: by index or by PID, through
// the selection files under "/quorin/etc/conf/", or in feed mode through the PID filters of
// the output-feed configuration. Changes are detected by the files' modification times.
#ifndef MEDIASTREAMS_STREAMSELECTOR_H
#define MEDIASTREAMS_STREAMSELECTOR_H

#include <cstdint>
#include <functional>
#include <string>

class CStreamSelector {
public:
    // The output-feed configuration as the selector sees it: whether feed mode is on and the
    // configured PID of a filter kind (1 video, 2 audio, 3 subtitles; negative: none).
    struct FeedConfig {
        std::function<bool()> feedMode;
        std::function<int32_t(int)> value;
    };

    CStreamSelector() = default;
    virtual ~CStreamSelector() = default;

    // Runs the audio, the video and the subtitle check (all three); true when any changed.
    bool selectionChanged();
    bool checkAudioSelection();
    bool checkVideoSelection();
    bool checkSubtitleSelection();

    // Modification time (seconds) of a regular file, -1 when missing or not regular.
    static int64_t fileTime(const std::string &path);
    // The first line as a decimal number; -1 when unreadable or empty; no number gives 0.
    static int32_t readIntFile(const std::string &path);

    void setFeedConfig(FeedConfig config) { m_feed = std::move(config); }

    int32_t videoIndex = 0;
    int32_t audioIndex = 0;
    int32_t videoPid = -1;
    int32_t audioPid = -1;
    int32_t subtitlePid = -1;
    int32_t subtitleIndex = 0;
    int64_t videoIndexTime = -1;
    int64_t audioIndexTime = -1;
    int64_t videoPidTime = -1;
    int64_t audioPidTime = -1;
    int64_t subtitlePidTime = -1;
    int64_t subtitleIndexTime = -1;

    struct Kind;  // one kind's files, filter kind and messages

private:
    bool check(const Kind &kind, int32_t &pid, int64_t &pidTime, int32_t &index, int64_t &indexTime);

    FeedConfig m_feed;
};

#endif
