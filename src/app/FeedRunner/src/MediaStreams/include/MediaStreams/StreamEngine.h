// The stream engine: everything the live stream player knows about the current input and
// output (demultiplexer, streams, rings, counters, selection, error text, run state), and
// the status files through which the SNMP agent observes the player.
#ifndef MEDIASTREAMS_STREAMENGINE_H
#define MEDIASTREAMS_STREAMENGINE_H

#include "MediaStreams/CircularBuffer.h"
#include "MediaStreams/FrameOutput.h"
#include "MediaStreams/FrameTiming.h"
#include "MediaStreams/Stream.h"
#include "MediaStreams/StreamSelector.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TsSplitter/tss.h"
#include "feed/feed.h"

struct AVFormatContext;
struct AVBSFContext;
struct AVCodecContext;
struct AVPacket;
struct H264Dec_t;
struct SpdifContext_t;
class SubtitleTimeline;

// The engine's input feed: a file feed or a looping pattern, at most one of them.
class InputFeed {
public:
    virtual ~InputFeed() = default;

    bool connected() const { return fileFeed || m_pattern_feed; }
    // The file feed's feed::e_Status; 1 for a pattern feed.
    int status() const;
    // 0 without a feed; else the bytes the file feed can deliver (a pattern: 1), -1 after
    // an overrun. With a time-out, polls every 3 ms until data is there or it has passed.
    int64_t waitForData(int64_t seconds = -1, int64_t nanoseconds = 0);
    // Waits up to 1 second; -4 when nothing arrived, else the feed's read result.
    ssize_t readFeed(void *destination, unsigned length);

    std::unique_ptr<FileFeedReader> fileFeed;
    std::unique_ptr<FeedPattern<feed::e_Reader>> m_pattern_feed;
};

class StreamEngine : public StreamSet, public FrameOutput, public FrameTiming {
public:
    static constexpr int32_t INPUT_BUFFER_SIZE = 18800;  // 100 transport packets
    static constexpr int64_t PACKET_SIZE_LIMIT = 2097152;
    static constexpr size_t AUDIO_BUFFER_SIZE = 768000;
    static constexpr size_t FRAME_BUFFER_SIZE = 2097152;
    static constexpr int64_t PROBE_SIZE_FACTOR = 5;
    static constexpr int64_t ANALYZE_DURATION_FACTOR = 2;

    // The read function handed to the demultiplexer: (engine, destination, length) ->
    // bytes delivered or a negative code. readInputData unless replaced.
    using ReadFunction = int (*)(void *engine, uint8_t *destination, int length);

    StreamEngine(int32_t inputBufferSize = INPUT_BUFFER_SIZE, int64_t packetSizeLimit = PACKET_SIZE_LIMIT);
    virtual ~StreamEngine();
    StreamEngine(const StreamEngine &) = delete;
    StreamEngine &operator=(const StreamEngine &) = delete;

    void reset();
    void closeInput(bool closeSource);

    int32_t runState() const { return m_run_state; }
    void setRunState(int32_t state);
    int32_t inputStatus() const;
    void acknowledgeInput(int32_t value);
    void publishCaptureNames() const;

    // Replaces the status file whole with text, in a new file of mode 0644 renamed over the
    // name: whatever stood there (another user's file, a link, a FIFO) is never written
    // through (dcinema-toolkit/safe_file.h). 0, or -1 when it cannot be written (a directory
    // at the name, or a status directory that is a link).
    static int writeStatusFile(const std::string &path, const std::string &text);
    static int read_data_count_file(int32_t &value);

    bool setUpRings();
    int openInput(bool closeSource);
    int readInputData(uint8_t *destination, int length);
    int openRunFiles(bool openSource);
    // Connects the input feed to "/data/feeds_buffer/<id>".
    void connectInputFeed(int32_t id);
    // connectInputFeed with the input feed id of the output-feed configuration.
    void connectConfiguredFeed();

    // Opens the input (the source file too when firstTime), detects the streams and opens
    // the decoders; true when the stream is ready and waits for synchronisation.
    bool startStream(bool firstTime);
    // Probes the input and chooses the video, audio and subtitle streams; false with the
    // reason in message when no video stream could be chosen.
    bool detectStreams();
    // The per-frame step: reads one packet or writes one frame. 0, or a negative code
    // (FRAME_* below) with the text for the caller in message.
    int32_t ProcessAVFrame();
    // Reads and files one demultiplexed packet; complete tells that a picture became
    // whole. >= 0, or -1, -2, -5, -9, -10 with the text in message.
    int32_t demuxPacket(bool &complete);
    // Files one demultiplexed packet into its list: the part of demuxPacket after the read.
    int32_t filePacket(AVPacket *packet, bool &complete);
    // The demultiplexer's read function: bytes delivered from the source file, the input
    // ring or the input feed; AVERROR_EOF for none (the demultiplexer takes 0 for no end).
    // A quiet ring or feed is waited for up to the read limit; an end given for any other
    // reason than the source file's end sets inputCut.
    static int readInput(void *engine, uint8_t *destination, int length);

    static constexpr int32_t FRAME_FAILED = -1;
    static constexpr int32_t FRAME_INPUT_FAILED = -2;
    static constexpr int32_t FRAME_NO_MEMORY = -3;
    static constexpr int32_t FRAME_RESYNC = -4;
    static constexpr int32_t FRAME_AUDIO_SKIPPED = -5;
    static constexpr int32_t FRAME_NO_VIDEO = -6;
    static constexpr int32_t FRAME_WRITE_FAILED = -7;
    static constexpr int32_t FRAME_NOT_STANDARD = -9;
    static constexpr int32_t FRAME_REDETECT = -10;

    // The input watchdog's clock in monotonic ns; nullptr: the system's monotonic clock.
    static int64_t (*watchdogClock)();
    static void restartInputWatchdog();
    static int64_t inputWatchdogElapsed();
    static int64_t inputWatchdogLimit();

    // Keyboard flags.
    bool verbose = false;
    bool injectErrors = false;
    bool captureAudio = false;
    bool captureVideo = false;

    // message (FrameOutput): empty after a successful operation, else its error text.

    // Demultiplexer.
    AVFormatContext *formatContext = nullptr;
    uint8_t *inputBuffer = nullptr;
    int32_t inputBufferSize;
    int64_t packetSizeLimit;
    ReadFunction readFunction = nullptr;

    CStreamSelector selector;
    InputFeed inputFeed;
    TSS_T *splitter = nullptr;  // PID 0 enabled at construction

    // Rings (owned; output rings also given to the frame writer).
    CCircularBuffer *inputRing = nullptr;
    int32_t inputRingKey = 1235;

    uint8_t *m_audio_buf2 = nullptr;
    uint8_t *frameBuffer = nullptr;

    // Files.
    std::string sourcePath, audioDestPath, videoDestPath;
    FILE *sourceFile = nullptr;
    FILE *audioDestFile = nullptr;
    FILE *videoDestFile = nullptr;
    // The destination files are created (truncated) at their first opening in this engine
    // unless already created (the daemon creates them once, before its first worker); every
    // later opening (a new detection, a new worker) appends, so that no clip is lost, after
    // cutting KLV files back to the whole frames both hold (a worker may have ended between
    // the two parts of a frame). Only a regular file is taken, opened without blocking.
    bool audioDestCreated = false;
    bool videoDestCreated = false;
    std::string audioCaptureName = "CaptureAudio.aif";
    std::string videoCaptureName = "CaptureVideo.m2v";
    bool wrapAudio = true;
    bool wrapVideo = true;

    // Timing and counters.
    uint64_t inputBytes = 0;
    uint64_t frameNumber = 0;
    int32_t clipId = 0;
    int64_t resetTime = 0;      // monotonic ms of the last reset
    int32_t readDelayMs = 0;
    int64_t inputWindowStart = -1;  // monotonic ns
    uint64_t inputWindowBytes = 0;

    // Video format.
    // frameRate, frameRateNum, frameRateDen, audioDelayFrames, audioDelayOffset: FrameTiming.
    int16_t width = 0, height = 0;
    int32_t videoCodecKind = 0;
    bool interlaced = false;
    int32_t videoQueueTarget = 60;

    // Audio.
    int32_t audioChannels = 0;    // channels of the PCM in the audio list
    int32_t decoderChannels = 0;  // channels of the audio decoder at detection
    int32_t outputChannels = 6;
    int32_t aesRequested = -1;
    bool aesOutput = true;
    int32_t pcmPadding = 0;

    // Selected streams and per-run markers.
    int32_t videoIndex = -1, audioIndex = -1, subtitleIndex = -1;

    // Detection (the FFmpeg stream count, the chosen kinds, the operator's video PID).
    int32_t streamCount = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    int32_t selectedVideoPid = -1;

    // Packet intake; times are 90 kHz units, -1 none.
    int64_t nextAudioPts = -1;
    int64_t nextVideoDts = -1;
    int64_t lastVideoPts = -1;     // -1: the next video packet is dropped
    bool videoFormatKnown = false; // audio is dropped until the video format is validated
    bool waitForIntra = true;      // video is dropped until an intra picture
    int32_t pulldownCount = 0;     // repeated fields not yet made up by an inserted picture
    // The demultiplexer was told its input ended inside the stream (read limit, read error,
    // input watchdog): it then hands out what it holds, cut short. demuxPacket drops the
    // packet read then, empties the lists and waits for the next intra picture.
    bool inputCut = false;
    uint64_t cutPackets = 0;  // packets dropped so in this engine's life
    bool h264FilterEnabled = false;
    bool subtitleDisplayDefined = false;  // the subtitle stream carries a display definition
    std::unique_ptr<H264Dec_t> h264;      // the stream's H.264 parser state
    std::unique_ptr<SpdifContext_t> spdif;  // IEC 61937 encoder
    std::unique_ptr<SubtitleTimeline> subtitles;

    // Frame assembly.
    int64_t lastIntraFrame = -1;
    int32_t fieldState = -1;  // -1 unknown, 0 frames, 1 fields
    FILE *audioCaptureFile = nullptr;
    FILE *videoCaptureFile = nullptr;
    bool audioCaptureOpen = false;
    bool videoCaptureOpen = false;
    uint64_t audioCaptureFrames = 0;
    uint64_t videoCaptureFrames = 0;

    // Synchronisation.
    bool videoSynced = false;
    bool audioSynced = false;
    // Deferred video time-stamp warnings of the window: text and frame number.
    std::vector<std::pair<std::string, uint64_t>> windowWarnings;
    int64_t videoWarningSum = 0;
    int64_t readyTimer = 0;        // ns (now()) when the stream became ready or sync was lost
    int32_t avDrift = -1;          // picture time - audio time, -1 unknown
    bool driftTimerRunning = false;
    int64_t driftTimer = 0;        // ns
    int32_t videoSyncCount = 0;
    int32_t audioSyncCount = 0;
    int64_t lastVideoDts = 0;      // 0 or -1: none
    int64_t windowStartDts = 0;
    int32_t videoWarnings = 0;
    int32_t audioWarnings = 0;
    bool pulldownMode = false;

    AVBSFContext *annexbFilter = nullptr;  // created with the video stream, dropped at reset
    bool firstVideoPacket = true;
    // Decoder contexts by demultiplexer index, made from the streams' parameters.
    std::map<int32_t, AVCodecContext *> codecContexts;

private:
    int32_t m_run_state = 0;
};

#endif
