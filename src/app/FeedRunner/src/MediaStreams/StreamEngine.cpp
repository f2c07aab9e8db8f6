/*
 * Sets up and tears down the engine that reads an MPEG transport stream through libavformat, and
 * supplies its input. openInput closes what was open, opens the source and destination files, then
 * hands libavformat a read callback. Without a replacement readFunction, that callback leads to
 * StreamEngine::readInput. readInputData takes bytes from a connected feed, filtered by PID, or
 * else from a shared ring buffer. Failures are mostly left as text in message, which reset clears,
 * so it has to be read before the next closeInput. Status values go to small files under
 * /tmp/snmp/, and a process-wide watchdog clock is guarded by its own mutex.
 */
#include "MediaStreams/StreamEngine.h"

#include "MediaStreams/AVHeaderRecord.h"
#include "MediaStreams/Decoders.h"
#include "MediaStreams/EngineLog.h"
#include "MediaStreams/OutputFeedConfig.h"
#include "utils/text.h"
#include "SubPictures/sub_pictures.h"
#include "codecs/h264_params.h"
#include "codecs/spdif.h"
#include "dcinema-toolkit/posix.h"
#include "dcinema-toolkit/safe_file.h"
#include "feedrunner_paths.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

const char *const SNMP = "/tmp/snmp/";

std::string snmp(const char *name) { return std::string(SNMP) + name; }

int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nanoseconds, from the replacement clock when one is set. A newly set clock needs
// restartInputWatchdog, or the elapsed time would be taken between two unrelated clocks.
int64_t watchdogNow() { return StreamEngine::watchdogClock ? StreamEngine::watchdogClock() : monotonicNs(); }

// Guards the start and the limit below, which all engines of the process share. The start is in
// nanoseconds.
std::mutex watchdogMutex;
int64_t watchdogStart = monotonicNs();
int64_t watchdogLimit = 10000;

int engineRead(void *opaque, uint8_t *destination, int length)
{
    auto *engine = static_cast<StreamEngine *>(opaque);
    if (!engine->readFunction)
        return StreamEngine::readInput(engine, destination, length);
    int got = engine->readFunction(engine, destination, length);
    // libavformat expects a negative code at the end of data, not 0, so both an empty read and an
    // error from readFunction become AVERROR_EOF.
    return got > 0 ? got : AVERROR_EOF;
}

// True when name's last three characters, upper-cased, are ending.
bool endsWith(const std::string &name, const char *ending)
{
    // Without this test size() - 3 would wrap around for a short name and substr would throw.
    if (name.size() < 3)
        return false;
    std::string tail = name.substr(name.size() - 3);
    for (char &c : tail)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return tail == ending;
}

std::string format(const char *pattern, long long a, long long b)
{
    char text[256];
    snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Opens a destination file without blocking (a FIFO nobody reads, a device) and takes it
// only when it is a regular file: a stream of frames into anything else cannot be kept in
// step. Appending, it is opened for reading too where it may be, so that its records can be
// counted. nullptr when refused or not opened; readable tells whether it may be read.
FILE *openDestination(const std::string &path, bool append, bool &readable)
{
    const int flags = O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // Reading as well is tried first, because wholeRecords has to read the file back. A file that
    // may only be written is still accepted, with readable false.
    int fd = open(path.c_str(), flags | O_RDWR, 0666);
    readable = fd >= 0;
    if (fd < 0)
        fd = open(path.c_str(), flags | O_WRONLY, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // O_NONBLOCK was needed only so that open could not hang, and is taken off once the file is
    // known to be regular. The access mode cannot be changed by F_SETFL.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK & ~O_CREAT) != 0) {
        close(fd);
        return nullptr;
    }
    // fdopen does not truncate, so "wb" keeps to what open already did with O_TRUNC.
    FILE *file = fdopen(fd, append ? "ab" : "wb");
    if (!file)
        close(fd);
    return file;
}

using feedrunner::fillArg;

// Bytes 0 to 15 are the item key, 16 to 19 its length, 20 to 147 the descriptor, 148 to 163 the
// data key, and 164 to 167 the data length.
constexpr size_t RECORD_HEAD = 168;  // descriptor triplet, data key and 3-byte BER length

// The end offsets of the whole frame records a KLV destination file begins with (the item
// key is the file's: audio or video). A record cut short at the end is not counted. False
// when the file holds anything else, which is then left as it is.
bool wholeRecords(FILE *file, const uint8_t *key, std::vector<uint64_t> &ends)
{
    const int fd = fileno(file);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    const uint64_t size = uint64_t(st.st_size);
    uint8_t dataKey[16];
    memcpy(dataKey, key, 16);
    // The data key differs from the item key in its first byte only.
    dataKey[0] = 0x06;
    for (uint64_t at = 0; at + RECORD_HEAD <= size;) {
        uint8_t head[RECORD_HEAD];
        // pread leaves the file position alone, so checking does not disturb the stream that will
        // append.
        if (pread(fd, head, RECORD_HEAD, off_t(at)) != ssize_t(RECORD_HEAD))
            return false;
        if (memcmp(head, key, 16) != 0 || memcmp(head + 16, avrecord::DESCRIPTOR_LENGTH, 4) != 0 ||
            memcmp(head + 148, dataKey, 16) != 0 || head[164] != 0x83)
            return false;
        // 0x83 announces three length bytes, highest first. With 00 12 34 the data is 4660 bytes
        // long, and a record at 0 ends at 168 + 4660 = 4828.
        const uint64_t end = at + RECORD_HEAD + (uint64_t(head[165]) << 16 | uint64_t(head[166]) << 8 | head[167]);
        // The head is complete but its data is not. The loop stops with the earlier records
        // counted and the file still accepted.
        if (end > size)
            break;
        ends.push_back(end);
        at = end;
    }
    return true;
}

// Cuts each file to the number of whole records both have. With 10 audio and 9 video records,
// audio is cut to the end of its ninth, and any partial record after video's ninth goes too. A
// null file takes no part.
void keepDestinationsInStep(FILE *audio, FILE *video, bool verbose)
{
    // A worker that ended between the two parts of a frame (or inside one) left the files
    // apart: each is cut back to the whole frames both hold before anything is appended.
    std::vector<uint64_t> audioEnds, videoEnds;
    const bool audioKnown = audio && wholeRecords(audio, avrecord::AUDIO_ITEM_KEY, audioEnds);
    const bool videoKnown = video && wholeRecords(video, avrecord::VIDEO_ITEM_KEY, videoEnds);
    // Stays at the maximum when only one file is given, so that file loses just an incomplete
    // record at its end.
    size_t frames = SIZE_MAX;
    if (audioKnown && videoKnown)
        frames = std::min(audioEnds.size(), videoEnds.size());
    else if (audio && video)
        return;  // one of them holds something else: nothing to match it with
    for (auto [file, ends, known, name] : {std::make_tuple(audio, &audioEnds, audioKnown, "audio"),
                                           std::make_tuple(video, &videoEnds, videoKnown, "video")}) {
        if (!known)
            continue;
        const size_t kept = std::min(frames, ends->size());
        // With no whole record in common the end is 0 and the file is emptied.
        const uint64_t end = kept ? (*ends)[kept - 1] : 0;
        struct stat st;
        if (fstat(fileno(file), &st) != 0 || uint64_t(st.st_size) <= end)
            continue;
        // Append mode puts the next write at the new end, so no seek is needed after the cut.
        if (ftruncate(fileno(file), off_t(end)) != 0) {
            logMessage(LOG_WARNING, fillArg("Dest %1 file could not be cut back to its whole frames.", name), verbose);
            continue;
        }
        logMessage(LOG_WARNING,
                   fillArg(fillArg(fillArg("Dest %1 file cut back to %2 whole frames (%3 bytes dropped).", name),
                                   (long long)kept),
                           (long long)(uint64_t(st.st_size) - end)),
                   verbose);
    }
}

}  // namespace

// Publishes neutral status values before anything else, then builds the helpers and buffers. A
// failed allocation returns early with its reason in message. reset, which clears message,
// therefore comes last and only after both allocations worked.
StreamEngine::StreamEngine(int32_t bufferSize, int64_t sizeLimit)
    : inputBufferSize(bufferSize), packetSizeLimit(sizeLimit)
{
    av_log_set_level(AV_LOG_QUIET);
    writeStatusFile(snmp("DATA_count"), "0");
    writeStatusFile(snmp("DATA_video_index"), "-1");
    writeStatusFile(snmp("DATA_audio_index"), "-1");
    writeStatusFile(snmp("DATA_subtitle_index"), "-1");
    for (const char *name : {"MPS_AStatus", "MPS_VStatus", "MPS_SStatus", "MPS_AVDrift", "MPS_ASync", "MPS_VSync"})
        writeStatusFile(snmp(name), "0");
    inputRingKey = feedrunner::RING_KEY_INPUT;
    subtitles = std::make_unique<SubtitleTimeline>(0);
    // The hook captures this, so the engine must stay at its address for as long as the hook may
    // be called.
    clearSubtitles = [this] { subtitles->clear(); };
    spdif = std::make_unique<SpdifContext_t>();
    memset(spdif.get(), 0, sizeof(SpdifContext_t));
    spdif_init(spdif.get());
    h264 = std::make_unique<H264Dec_t>();
    memset(h264.get(), 0, sizeof(H264Dec_t));
    // The functions ask the shared configuration at every call, so the selector sees values that
    // changed after construction.
    selector.setFeedConfig({[] { return OutputFeedConfig::instance().feedMode(); },
                            [](int kind) { return OutputFeedConfig::instance().value(kind); }});
    logSetQuiet(false);
    runStart = monotonicNs();
    readyTimer = now();
    m_audio_buf2 = static_cast<uint8_t *>(av_malloc(AUDIO_BUFFER_SIZE));
    if (!m_audio_buf2) {
        message = "Error: Failed to allocate memory for m_audio_buf2";
        return;
    }
    frameBuffer = static_cast<uint8_t *>(malloc(FRAME_BUFFER_SIZE));
    if (!frameBuffer) {
        message = "Error: Failed to allocate memory for AVFrame";
        return;
    }
    splitter = tss_create();
    tss_select_none(splitter);
    // PID 0 carries the program association table in MPEG-TS, from which the other PIDs are found,
    // so it alone is let through at first.
    tss_select_pid(splitter, 0);
    reset();
}

// closeInput runs first because it still uses the decoders, the h264 state and the log. Input is
// closed before the rings and the splitter it may draw on are deleted.
StreamEngine::~StreamEngine()
{
    closeInput(true);
    clearAllPackets(*this);
    delete avHeaders;
    delete avData;
    avHeaders = avData = nullptr;
    free(frameBuffer);
    av_free(m_audio_buf2);
    delete inputRing;
    logClose();
    tss_delete(splitter);
    spdif_free(spdif.get());
    for (FILE *capture : {audioCaptureFile, videoCaptureFile})
        if (capture)
            fclose(capture);
}

// Forgets everything learned about the current stream and begins a new clipId. The rings, the run
// state, the input counters and the flags for created destinations are kept.
void StreamEngine::reset()
{
    closeDecoders(*this);
    streams.clear();
    message.clear();
    // Only the pointer is dropped, so an open context must have been closed before, as closeInput
    // does.
    formatContext = nullptr;
    videoSynced = audioSynced = false;
    interlaced = false;
    videoCodecKind = 0;
    frameRate.clear();
    ++clipId;
    audioChannels = 0;
    outputChannels = 6;
    frameNumber = 0;
    frameRateNum = 0;
    frameRateDen = 1;
    videoIndex = audioIndex = subtitleIndex = -1;
    // The default for each opening. openRunFiles turns these off for AIF and M2V names, so it must
    // run after reset.
    wrapAudio = wrapVideo = true;
    windowWarnings.clear();
    videoWarningSum = 0;
    nextAudioPts = nextVideoDts = lastVideoPts = -1;
    videoFormatKnown = false;
    waitForIntra = true;
    pulldownMode = false;
    pulldownCount = 0;
    lastIntraFrame = -1;
    subtitleDisplayDefined = false;
    resetBitstreamFilter(*this);
    memset(h264.get(), 0, sizeof(H264Dec_t));
    // Kept in milliseconds, unlike the nanosecond watchdog start.
    resetTime = monotonicNs() / 1000000;
}

// Closes the demultiplexer and both destinations, then resets the stream state. closeSource false
// leaves the source file open where it stands, so that a reopened input can read on. It can be
// called repeatedly or with nothing open.
void StreamEngine::closeInput(bool closeSource)
{
    resetBitstreamFilter(*this);
    if (formatContext) {
        closeDecoders(*this);
        // Saved first, since avformat_close_input sets formatContext to null and does not free an
        // I/O context supplied by the caller.
        AVIOContext *pb = formatContext->pb;
        avformat_close_input(&formatContext);
        if (pb) {
            // Freed through pb because libavformat may have replaced the buffer it was given with
            // another one.
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
        inputBuffer = nullptr;
    }
    inputCut = false;  // what a cut demultiplexer held went with it
    if (closeSource && sourceFile) {
        if (sourceFile != stdin)
            fclose(sourceFile);
        sourceFile = nullptr;
    }
    if (audioDestFile) {
        fclose(audioDestFile);
        audioDestFile = nullptr;
    }
    if (videoDestFile) {
        fclose(videoDestFile);
        videoDestFile = nullptr;
    }
    // Frees a buffer that openInput allocated but could not hand over to an I/O context. Otherwise
    // the pointer is null here and nothing happens.
    av_freep(&inputBuffer);
    reset();
}

// Any state can be stored, but only 0 also sets the three stream status files back to 0.
void StreamEngine::setRunState(int32_t state)
{
    m_run_state = state;
    if (state == 0)
        for (const char *name : {"MPS_AStatus", "MPS_VStatus", "MPS_SStatus"})
            writeStatusFile(snmp(name), "0");
}

int InputFeed::status() const
{
    if (fileFeed)
        return fileFeed->feedStatus();
    return 1;
}

// Returns the bytes available, negative when the writer has lapped this reader. It polls every 3
// ms until data arrives or the time is up, so (1, 0) waits for up to a second. Negative seconds
// with 0 nanoseconds ask once without waiting. A pattern feed answers 1 at once, and no feed at
// all answers 0.
int64_t InputFeed::waitForData(int64_t seconds, int64_t nanoseconds)
{
    if (m_pattern_feed)
        return 1;
    if (!fileFeed)
        return 0;
    int64_t waiting = fileFeed->available();
    if (seconds < 0 && nanoseconds == 0)
        return waiting;
    timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    const int64_t limit = seconds * 1000000000LL + nanoseconds;
    // A negative amount keeps the loop waiting too, so a lapped reader learns of it only when the
    // time is up.
    while (waiting <= 0) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >= limit)
            break;
        posix_usleep(3000);
        waiting = fileFeed->available();
    }
    return waiting;
}

// Reads what is there, up to length bytes, or returns -4 when nothing came. After an overrun it
// repositions and waits again, so a call can take about two seconds.
ssize_t InputFeed::readFeed(void *destination, unsigned length)
{
    int64_t waiting = waitForData(1, 0);
    if (waiting < 0 && fileFeed) {  // lapped by the writer: start again at its position
        fileFeed->reposition();
        waiting = waitForData(1, 0);
    }
    if (waiting <= 0)
        return -4;
    if (m_pattern_feed)
        return m_pattern_feed->read(destination, length);
    return fileFeed->read(destination, length);
}

// A negative id is refused and the present connection stays. Otherwise the old reader is dropped
// before the new one is opened, so a failed open leaves no file feed.
void StreamEngine::connectInputFeed(int32_t id)
{
    if (id < 0) {
        logMessage(LOG_WARNING, "Invalid feed ID: " + std::to_string(id), true);
        return;
    }
    char path[256];
    snprintf(path, sizeof path, "%s%d", feedrunner::FEED_BUFFER_DIR, id);
    logMessage(LOG_INFO, std::string("Reading from: ") + path + " | " + std::to_string(id), verbose);
    inputFeed.fileFeed.reset(new FileFeedReader);
    if (inputFeed.fileFeed->openReader(path) < 0) {
        logMessage(LOG_ERROR, "Error: Failed open feed " + std::to_string(id) + "....", true);
        inputFeed.fileFeed.reset();
    }
}

// Value 0 is the input feed id. It is -1 when the properties name none, which connectInputFeed
// refuses with a warning.
void StreamEngine::connectConfiguredFeed() { connectInputFeed(OutputFeedConfig::instance().value(0)); }

// A connected feed takes precedence over the ring and gives 1 or 0. The ring gives its writer's
// word as it stands, so values other than 0 and 1 can come back, and with neither source the
// answer is 0.
int32_t StreamEngine::inputStatus() const
{
    if (inputFeed.connected()) {
        if (inputFeed.status() == 1)
            return 1;
        // Asking for data and repositioning change the reader, though this method is const for its
        // callers.
        auto &feed = const_cast<InputFeed &>(inputFeed);
        int64_t waiting = feed.waitForData();
        if (waiting < 0 && feed.fileFeed) {  // an overrun is no data: reposition and look again
            feed.fileFeed->reposition();
            waiting = feed.waitForData();
        }
        return waiting > 0 ? 1 : 0;
    }
    if (inputRing && inputRing->attached()) {
        const uint32_t word = inputRing->writerActive();
        // Outside a running stream, follow a writer that removed its ring and made a new
        // one: the old segment would stay idle for good. This turn still acts on the old
        // ring's last word (a quit, a stop); a stop that waits for its acknowledgement keeps
        // the ring until it is given.
        if (word != 3 && !(word == 1 && m_run_state == 1) && inputRing->replaced()) {
            logMessage(LOG_INFO, "Connecting to read input circular buffer id " + std::to_string(inputRingKey) +
                                     " size " + std::to_string(feedrunner::INPUT_RING_CAPACITY),
                       verbose);
            inputRing->reattach();
        }
        return static_cast<int32_t>(word);
    }
    return 0;
}

// Writes the same word that inputStatus reads, which is how the writer gets its answer. Without an
// attached ring it does nothing.
void StreamEngine::acknowledgeInput(int32_t value)
{
    if (inputRing && inputRing->attached())
        inputRing->setWriterActive(static_cast<uint32_t>(value));
}

void StreamEngine::publishCaptureNames() const { logSetCaptureNames(audioCaptureName, videoCaptureName); }

int StreamEngine::writeStatusFile(const std::string &path, const std::string &text)
{
    // The status directories under /tmp may be written by others: whatever stands at the
    // name (another user's file, a link, a FIFO) is replaced by a file of this process's
    // own, never written through or adopted, and a reader sees the old value or the new one.
    return safe_file_replace(path.c_str(), 0644, text.data(), text.size());
}

int StreamEngine::read_data_count_file(int32_t &value)
{
    FILE *file = safe_file_fopen_read(snmp("DATA_count").c_str());  // regular files only, never waited on
    if (!file)
        return -1;
    char line[2048] = {};
    bool got = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    // The first character must be a digit, so an empty, blank or negative entry fails and value
    // keeps what it held. "42" and a line end give 42.
    if (!got || !isdigit(static_cast<unsigned char>(line[0])))
        return -1;
    value = static_cast<int32_t>(strtol(line, nullptr, 10));
    return 0;
}

// Makes the rings this configuration needs and keeps those already made, so it can be called
// again. On failure the ring at fault is deleted and its pointer set to null, which lets a later
// call retry, while rings made earlier stay.
bool StreamEngine::setUpRings()
{
    using namespace feedrunner;
    message.clear();
    // The input ring is wanted only when neither a source file nor a configured feed supplies the
    // data.
    if (sourcePath.empty() && !OutputFeedConfig::instance().feedMode() && !inputRing) {
        inputRing = new CCircularBuffer;
        logMessage(LOG_INFO, "Connecting to read input circular buffer id " + std::to_string(inputRingKey) +
                                 " size " + std::to_string(INPUT_RING_CAPACITY), verbose);
        if (inputRing->init(INPUT_RING_CAPACITY, inputRingKey, false, INPUT_RING_BLOCK_SIZE) != 0) {
            message = format("Error: Failed to init read_input circular buffer (size: %d; buff id: %d)",
                             (long long)INPUT_RING_CAPACITY, inputRingKey);
            delete inputRing;
            inputRing = nullptr;
            return false;
        }
    }
    // Without a source file, a video destination means that no output rings are made.
    if (!videoDestPath.empty() && sourcePath.empty())
        return true;
    if (!avData) {
        avData = new CCircularBuffer;
        logMessage(LOG_INFO, "Creating write output circular buffer (AV data) id " + std::to_string(RING_KEY_AV_DATA) +
                                 " size " + std::to_string(AV_DATA_RING_CAPACITY), verbose);
        if (avData->init(AV_DATA_RING_CAPACITY, RING_KEY_AV_DATA, true, AV_DATA_RING_BLOCK_SIZE) != 0) {
            message = format("Error: Failed to init write_output circular buffer for writing AV data(size: %d; buff id: %d)",
                             (long long)AV_DATA_RING_CAPACITY, RING_KEY_AV_DATA);
            delete avData;
            avData = nullptr;
            return false;
        }
    }
    if (!avHeaders) {
        avHeaders = new CCircularBuffer;
        logMessage(LOG_INFO, "Creating write output circular buffer (AV headers) id " +
                                 std::to_string(RING_KEY_AV_HEADERS) + " size " + std::to_string(AV_HEADER_RING_CAPACITY),
                   verbose);
        if (avHeaders->init(AV_HEADER_RING_CAPACITY, RING_KEY_AV_HEADERS, true, AV_HEADER_RING_BLOCK_SIZE) != 0) {
            message = format("Error: Failed to init write_output circular buffer for writing AV headers(size: %d; buff id: %d)",
                             (long long)AV_HEADER_RING_CAPACITY, RING_KEY_AV_HEADERS);
            delete avHeaders;
            avHeaders = nullptr;
            return false;
        }
    }
    return true;
}

// Failure is told by message, not by the return value, so the caller clears message before the
// call and tests it afterwards. The destinations are opened each time because closeInput closes
// them, the source only when openSource is true.
int StreamEngine::openRunFiles(bool openSource)
{
    if (!sourcePath.empty() && openSource) {
        // Any path that begins with a dash means standard input.
        if (sourcePath[0] == '-') {
            sourceFile = stdin;
        } else {
            sourceFile = fopen(sourcePath.c_str(), "rb");
            if (!sourceFile) {
                message = "Error: Failed to read source file";
                return 0;
            }
        }
        logMessage(LOG_INFO, "Source file " + sourcePath + " opened successfully!", verbose);
    }
    bool audioReadable = false, videoReadable = false;
    // Remembered before the opens below set the flags. A destination is truncated the first time
    // and appended to after that, and only an appended file can hold earlier records to match.
    const bool audioAppends = audioDestCreated, videoAppends = videoDestCreated;
    if (!audioDestPath.empty()) {
        audioDestFile = openDestination(audioDestPath, audioDestCreated, audioReadable);
        if (!audioDestFile) {
            message = "Failed to create audio file";
            return 0;
        }
        audioDestCreated = true;
        // Each part of a frame goes out in one write: a worker that dies leaves no frame
        // cut in its buffer for the next worker to append after.
        setvbuf(audioDestFile, nullptr, _IONBF, 0);
        logMessage(LOG_INFO, "Dest audio file created successfully !", verbose);
        wrapAudio = !endsWith(audioDestPath, "AIF");
    }
    if (!videoDestPath.empty()) {
        videoDestFile = openDestination(videoDestPath, videoDestCreated, videoReadable);
        if (!videoDestFile) {
            message = "Failed to create video file";
            return 0;
        }
        videoDestCreated = true;
        setvbuf(videoDestFile, nullptr, _IONBF, 0);
        logMessage(LOG_INFO, "Dest video file created successfully !", verbose);
        wrapVideo = !endsWith(videoDestPath, "M2V");
    }
    // A file takes part only if it was appended to, can be read and holds wrapped records. Raw AIF
    // and M2V output has no records to count.
    keepDestinationsInStep(audioAppends && audioReadable && wrapAudio ? audioDestFile : nullptr,
                           videoAppends && videoReadable && wrapVideo ? videoDestFile : nullptr, verbose);
    return 0;
}

int64_t (*StreamEngine::watchdogClock)() = nullptr;

void StreamEngine::restartInputWatchdog()
{
    std::lock_guard<std::mutex> lock(watchdogMutex);
    watchdogStart = watchdogNow();
}

// Milliseconds since the last restart.
int64_t StreamEngine::inputWatchdogElapsed()
{
    std::lock_guard<std::mutex> lock(watchdogMutex);
    return (watchdogNow() - watchdogStart) / 1000000;
}

int64_t StreamEngine::inputWatchdogLimit()
{
    std::lock_guard<std::mutex> lock(watchdogMutex);
    return watchdogLimit;
}

static void setWatchdogLimit(int64_t limit)
{
    std::lock_guard<std::mutex> lock(watchdogMutex);
    watchdogLimit = limit;
}

// Returns 1 with formatContext set, or 0. closeSource true also closes the source and opens it
// again from the start, while false reads on in the one already open. closeInput has to come
// before openRunFiles, since it closes the destinations and resets the wrap flags.
int StreamEngine::openInput(bool closeSource)
{
    message.clear();
    closeInput(closeSource);
    openRunFiles(closeSource);
    if (!message.empty())
        return 0;
    // Must come from av_malloc, because libavformat may free or replace the buffer.
    inputBuffer = static_cast<uint8_t *>(av_malloc(inputBufferSize));
    if (!inputBuffer) {
        message = "Error: Failed to allocate memory for buffer.";
        return 0;
    }
    const AVInputFormat *format = av_find_input_format("mpegts");
    if (!format) {
        message = "Error: Failed to find input format.";
        return 0;
    }
    AVFormatContext *context = avformat_alloc_context();
    // this comes back to engineRead as opaque. There is no seek function, so libavformat treats
    // the input as a plain forward stream.
    AVIOContext *pb = context ? avio_alloc_context(inputBuffer, inputBufferSize, 0, this, engineRead, nullptr, nullptr)
                              : nullptr;
    // The buffer still belongs to the engine at this point and is freed by the next closeInput.
    if (!pb) {
        avformat_free_context(context);
        message = "Error: Failed to initialize read input data function.";
        return 0;
    }
    context->pb = pb;
    inputBuffer = nullptr;  // owned by pb from here
    context->probesize *= PROBE_SIZE_FACTOR;
    // 0 stands for libavformat's own default and would stay 0 when multiplied, so five seconds are
    // put in its place first.
    context->max_analyze_duration = (context->max_analyze_duration ? context->max_analyze_duration
                                                                   : 5 * int64_t(AV_TIME_BASE)) *
                                    ANALYZE_DURATION_FACTOR;
    // Opening may read for a long time before it returns, so the limit is raised for its duration.
    // It is put back, and the clock restarted, whether or not the opening worked.
    setWatchdogLimit(50000);
    restartInputWatchdog();
    int result = avformat_open_input(&context, "", format, nullptr);
    setWatchdogLimit(10000);
    restartInputWatchdog();
    if (result < 0) {
        // avformat_open_input freed the context but not a caller's I/O context.
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return 0;
    }
    formatContext = context;
    logMessage(LOG_INFO, "Input stream opened successfully.", verbose);
    return 1;
}

// Fills destination with up to length bytes from the feed, or exactly length from the ring.
// ERR_NO_DATA means nothing is there yet, not the end of the stream. The byte counts and rate
// files below cover the feed path only.
int StreamEngine::readInputData(uint8_t *destination, int length)
{
    // A negative start marks a measuring window that has not begun.
    if (inputWindowStart < 0)
        inputWindowStart = monotonicNs();
    if (!inputFeed.connected()) {
        // The ring delivers exactly length bytes or nothing.
        if (!inputRing || !inputRing->attached())
            return CCircularBuffer::ERR_NO_DATA;
        int result = inputRing->read(destination, static_cast<uint64_t>(length));
        return result < 0 ? result : length;
    }
    int delivered = 0;
    // One feed read may yield few bytes or none once the unselected PIDs are dropped, so several
    // are joined. The bound on rounds keeps a feed without wanted packets from holding the caller
    // here for good.
    for (int round = 0; round < 42 && delivered < length; ++round) {
        // One packet's room is kept for the packet the splitter completes from the start it
        // kept of the previous read: a packet that finds no room would be lost.
        const int room = length - delivered;
        if (delivered > 0 && room <= TSS_MAX_PACKET_SIZE)
            break;
        // Each read refills the splitter's input from its beginning, so its read position goes
        // back there as well.
        splitter->read_pointer = splitter->input;
        unsigned wanted = std::min<unsigned>(
            static_cast<unsigned>(room > TSS_MAX_PACKET_SIZE ? room - TSS_MAX_PACKET_SIZE : room), TSS_INPUT_SIZE);
        ssize_t got = inputFeed.readFeed(splitter->input, wanted);
        // A quiet feed is no end of the stream: nothing yet, as the ring says it.
        if (got < 0)
            return delivered > 0 ? delivered : CCircularBuffer::ERR_NO_DATA;
        splitter->available = static_cast<uint32_t>(got);
        delivered += static_cast<int>(tss_filter(splitter, destination + delivered,
                                                 static_cast<uint32_t>(length - delivered)));
    }
    inputBytes += static_cast<uint64_t>(delivered);
    inputWindowBytes += static_cast<uint64_t>(delivered);
    int64_t now = monotonicNs();
    // The division drops fractions, so 4.9 seconds count as 4 and the files are written from 5
    // seconds on.
    if ((now - inputWindowStart) / 1000000000 > 4) {
        double window = (now - inputWindowStart) / 1e9;
        double run = (now - runStart) / 1e9;
        char text[64];
        // Bytes are turned into units of 1048576 per second: 10485760 bytes in a 5-second window
        // give "2.00".
        snprintf(text, sizeof text, "%3.2f", inputWindowBytes / 1048576.0 / window);
        writeStatusFile(snmp("MPS_IN_MBPS"), text);
        snprintf(text, sizeof text, "%3.2f", run > 0 ? inputBytes / 1048576.0 / run : 0.0);
        writeStatusFile(snmp("MPS_IN_AVG_MBPS"), text);
        // A negative amount, from an overrun, is raised to 0 first, as it would turn into a huge
        // number when made unsigned. The division rounds down, so 3000 bytes show as 2.
        snprintf(text, sizeof text, "%llu", (unsigned long long)std::max<int64_t>(inputFeed.waitForData(), 0) / 1024);
        writeStatusFile(snmp("MPS_DATA_AVL"), text);
        inputWindowStart = now;
        inputWindowBytes = 0;
    }
    // Reads whose packets the filter all held back: nothing yet either.
    return delivered > 0 ? delivered : CCircularBuffer::ERR_NO_DATA;
}
