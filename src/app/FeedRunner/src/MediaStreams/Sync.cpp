/*
 * Queues packets, decides when enough video is waiting to start output, and keeps audio in step
 * with it. Packets enter through appendPacket; checkVideoSync then opens a new clip and trims
 * early audio, after which buildAudioFrame cuts the audio queue into blocks of one video frame
 * each. Drift is measured per block and can trigger an audio resync, while an overflowing queue
 * during output goes to loseSync, which empties everything so that detection can begin again. The
 * functions share their state through StreamEngine and mirror it in status files under /tmp/snmp.
 */
#include "MediaStreams/Sync.h"

#include "MediaStreams/Decoders.h"
#include "MediaStreams/EngineLog.h"
#include "dcinema-toolkit/safe_file.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

namespace {

// Marks an unknown time. Being the smallest 64-bit value, it compares below every real time, which
// alignAudioToVideo depends on.
constexpr int64_t NO_TIME = int64_t(0x8000000000000000ULL);
// One AC-3 frame holds 1536 samples, which at 48 kHz last 32 ms, or 2880 ticks of the 90 kHz
// clock.
constexpr int64_t AC3_TICKS = 2880;

std::string snmp(const char *name) { return std::string("/tmp/snmp/") + name; }
std::string str(int64_t v) { return std::to_string(v); }
void warn(StreamEngine &engine, const std::string &text) { logMessage(LOG_WARNING, text, engine.verbose); }
void info(StreamEngine &engine, const std::string &text) { logMessage(LOG_INFO, text, engine.verbose); }

// Takes nanoseconds and rounds down to whole milliseconds, so a test such as "> 2000" first holds
// at 2001 ms.
int64_t msSince(const StreamEngine &engine, int64_t startNs) { return (engine.now() - startNs) / 1000000; }

// Absolute value of the low 32 bits of a time difference.
int64_t abs32(int64_t d) { return std::llabs(int64_t(int32_t(uint32_t(uint64_t(d))))); }

// Clearing audioSynced sends the next buildAudioFrame call through its locking branch. The call in
// progress still fills its block from whatever is left in the queue.
void resyncAudio(StreamEngine &engine, int64_t t, int32_t samples)
{
    alignAudioToVideo(engine, t, samples);
    engine.avDrift = -1;
    engine.driftTimerRunning = false;
    engine.audioSynced = false;
    StreamEngine::writeStatusFile(snmp("MPS_AStatus"), "0");
}

}  // namespace

// Returns false when the packet was not queued and stream detection has to start over. Gaps that
// merely look odd are logged and the packet is still accepted.
bool appendPacket(StreamEngine &engine, CStream &stream, const CPacket &packet)
{
    const bool video = stream.kind == CStream::VIDEO;
    auto &list = stream.packets;
    // Video is limited by packet count, audio by queued bytes. Before video sync a full queue
    // slides forward by dropping its oldest packet; after it, a full queue of either kind means
    // the output has stalled, and sync is given up.
    bool full = video ? list.size() >= size_t(engine.videoQueueTarget)
                      : int64_t(int32_t(uint32_t(stream.queuedBytes))) >= engine.packetSizeLimit;
    if (full) {
        if (engine.videoSynced) {
            if (video)
                warn(engine, "Video list is full while the stream was V-synced. We need to restart stream detection");
            loseSync(engine);
            return false;
        }
        if (video)
            warn(engine, "Video list is full. Video packet dts " + str(list.front().dts) + " has been removed");
        else
            warn(engine, "Audio list is full. Audio packet pts " + str(list.front().pts) + " has been removed");
        removeFirstPacket(stream);
    }
    // A lastVideoDts of 0 means there is no earlier frame to compare with, so the first packet
    // after a reset skips these checks.
    if (video && packet.dts != NO_TIME && engine.lastVideoDts > 0) {
        const int64_t d = frameTicks(engine.frameRate, int64_t(engine.frameNumber));
        const int64_t diff = packet.dts - engine.lastVideoDts;
        // A new source: the detection that follows starts from its times, not the old one's.
        if (packet.dts < engine.lastVideoDts) {
            engine.message = "Previous dts received was bigger(" + str(engine.lastVideoDts) + ") compare to current" +
                             " (" + str(packet.dts) + ").Input source may have changed. We restart stream detection";
            warn(engine, engine.message);
            engine.lastVideoDts = 0;
            return false;
        }
        // 180000 ticks are 2 seconds at 90 kHz. With 3600 ticks per frame, a gap of 180001 is
        // reported as 50 frames; if the frame duration is 0, the raw tick count is reported
        // instead of dividing.
        if (diff > 180000) {
            engine.message = "Too many missing frames (possible more than " + str(d ? diff / d : diff) +
                             " frames) . Input source may have changed. We restart stream detection";
            engine.lastVideoDts = 0;
            return false;
        }
        // Tolerates a third of a frame: at 3600 ticks per frame a step of 4800 passes silently and
        // 4801 is logged.
        if (!engine.pulldownMode && diff != d && std::llabs(diff - d) > d / 3)
            warn(engine, "Dts Diff between 2 consecutives video frames is " + str(diff) + " (Last Dts= " +
                             str(engine.lastVideoDts) + ", Current Dts= " + str(packet.dts) + ")");
    }
    if (!video && engine.aesOutput && !list.empty()) {
        const int64_t diff = packet.pts - list.back().pts;
        if (diff < 2870 || diff > 2890) {
            warn(engine, "Pts Diff between 2 consecutives AC3 audio frames is " + str(diff) + " (Last Pts= " +
                             str(list.back().pts) + ", Current Pts= " + str(packet.pts) + ")");
            // A gap of whole frames counts as lost packets and is accepted: 5760 is logged and
            // queued, 3000 is refused. A repeated time (0) or a step back by whole frames also
            // passes here with just the warning.
            if (diff % AC3_TICKS != 0) {
                engine.message = "Pts gap between these 2 AC3 audio frames is not a multiple of " + str(AC3_TICKS) +
                                 ". Input source may have changed. We restart stream detection";
                info(engine, engine.message);
                return false;
            }
        }
    }
    // Grows by half, plus one so that the request also rises from capacities 0 and 1; 4 becomes 7.
    // Growth moves the packets, so references into the list do not survive an append.
    if (list.size() == list.capacity())
        list.reserve(list.capacity() * 3 / 2 + 1);
    list.push_back(packet);
    if (!video)
        stream.queuedBytes += packet.size;
    else if (packet.dts != NO_TIME)
        engine.lastVideoDts = packet.dts;
    return true;
}

// Returns 1 once synced, 0 while still filling, and -1 when more than 6 seconds have passed since
// readyTimer. The time limit is tested before the queue, so a queue that fills too late still
// gives -1.
int checkVideoSync(StreamEngine &engine)
{
    if (engine.videoSynced)
        return 1;
    if (msSince(engine, engine.readyTimer) > 6000)
        return -1;
    CStream *video = streamOfKind(engine, CStream::VIDEO);
    // One packet fewer than the limit in appendPacket: with a target of 10, sync is possible at 9,
    // before the tenth packet makes the queue full and the oldest ones start to drop.
    if (!video || int64_t(video->packets.size()) < engine.videoQueueTarget - 1)
        return 0;
    engine.audioWarnings = engine.videoWarnings = 0;
    engine.windowStartDts = video->packets.front().dts;
    engine.videoSynced = true;
    setOutputRingStatus(engine, 1);
    ++engine.clipId;
    // Must be reset before the alignment below, which uses frameNumber to work out how long an
    // audio packet lasts.
    engine.frameNumber = 0;
    info(engine, "V-Synced! We have enough video frames to start the muxing process. New clip id is " +
                     str(engine.clipId));
    alignAudioToVideo(engine, video->packets.front().dts, frameSamples(engine.frameRate, 0));
    ++engine.videoSyncCount;
    StreamEngine::writeStatusFile(snmp("MPS_VSync"), str(engine.videoSyncCount));
    StreamEngine::writeStatusFile(snmp("MPS_VStatus"), "1");
    return 1;
}

// Drops audio packets that end at or before t and stops at the first one reaching past it, so the
// front packet may still start somewhat earlier than t.
void alignAudioToVideo(StreamEngine &engine, int64_t t, int32_t samples)
{
    CStream *audio = streamOfKind(engine, CStream::AUDIO);
    while (audio && !audio->packets.empty()) {
        const CPacket &p = audio->packets.front();
        // Also ends the loop when t is NO_TIME, since no pts is smaller; nothing is dropped for an
        // unknown time.
        if (p.pts >= t)
            return;
        int64_t duration = AC3_TICKS;
        if (!engine.aesOutput) {
            // Bytes of 16-bit audio in one video frame, used to scale the packet's size to ticks.
            // With 2 channels, 1920 samples and 3600 ticks per frame this is 7680 bytes, so a
            // 3840-byte packet lasts 1800 ticks; at pts 1000 it is dropped for t = 2800 and kept
            // for t = 2799.
            int64_t frame = 2 * int64_t(engine.audioChannels) * samples;
            duration = frame ? int64_t(frameTicks(engine.frameRate, int64_t(engine.frameNumber))) * int64_t(p.size) / frame
                             : 0;
        }
        if (p.pts + duration > t)
            return;
        removeFirstPacket(*audio);
    }
}

// Scales the front packet in place with a straight ramp over its whole length, to avoid a click
// when sound starts after silence. Four samples of 1000 become 250, 500, 750 and 1000, so the
// packet ends at full level and joins the next one smoothly.
void fadeInFirstAudioPacket(StreamEngine &engine)
{
    // An IEC 61937 burst is data, not samples: scaling it would destroy it.
    if (engine.aesOutput || engine.audioChannels <= 0)
        return;
    CStream *audio = streamOfKind(engine, CStream::AUDIO);
    if (!audio || audio->packets.empty())
        return;
    CPacket &p = audio->packets.front();
    const int64_t frames = int64_t(p.size) / 2 / engine.audioChannels;
    for (int64_t k = 1; k <= frames; ++k)
        for (int c = 0; c < engine.audioChannels; ++c) {
            uint8_t *at = p.data + ((k - 1) * engine.audioChannels + c) * 2;
            int16_t sample;
            // Copied through memcpy because the byte buffer need not be aligned for 16-bit access.
            memcpy(&sample, at, 2);
            sample = int16_t(int64_t(sample) * k / frames);
            memcpy(at, &sample, 2);
        }
}

// Fills buffer, which must hold 2 x channels x samples bytes, and sets audioTime to the pts of the
// first packet used, or to t for silence. Returns 0 for a usable block, silence included, -1 when
// the queue runs out and -6 when memory does. Packets already consumed before a -1 are gone from
// the queue.
int buildAudioFrame(StreamEngine &engine, int64_t t, int32_t samples, uint8_t *buffer, int64_t &audioTime)
{
    const int64_t l = frameTicks(engine.frameRate, int64_t(engine.frameNumber));
    const int64_t sampleFrame = 2 * int64_t(engine.audioChannels);
    const int64_t n = sampleFrame * samples;
    // The early returns with 0 below deliver this zeroed block as their silence.
    memset(buffer, 0, size_t(n));
    CStream *audio = streamOfKind(engine, CStream::AUDIO);
    if (!audio) {
        audioTime = t;
        return 0;
    }
    auto &list = audio->packets;
    if (list.empty()) {
        logMessage(LOG_ERROR, " Audio data size is null. This should not happen.", engine.verbose);
        return -1;
    }
    if (!engine.audioSynced) {
        alignAudioToVideo(engine, t, samples);
        // Audio starts only when its front packet lies less than one frame from t. Until then each
        // call yields silence and success, so video keeps flowing while audio that is ahead waits
        // for its moment.
        if (t == NO_TIME || list.empty() || abs32(t - list.front().pts) >= l) {
            warn(engine, "Missing audio frame. Building silence audio frame...");
            audioTime = t;
            return 0;
        }
        ++engine.audioSyncCount;
        StreamEngine::writeStatusFile(snmp("MPS_ASync"), str(engine.audioSyncCount));
        StreamEngine::writeStatusFile(snmp("MPS_AStatus"), "1");
        info(engine, "A/V Synced!");
        engine.avDrift = int32_t(t - list.front().pts);
        engine.audioSynced = true;
        fadeInFirstAudioPacket(engine);
        StreamEngine::writeStatusFile(snmp("MPS_AVDrift"), str(engine.avDrift));
    } else if (t != NO_TIME) {
        // Positive when the front packet is earlier than t, negative when it is later.
        const int64_t d = t - list.front().pts;
        const int64_t ad = abs32(d);
        // More than six frames off is treated as a jump and resynced at once; at 3600 ticks per
        // frame that is above 21600. Between three and six frames the drift has to last, as timed
        // below.
        if (ad > 6 * l) {
            warn(engine, "Audio Sync LOST! Threshold has jumped to " + str(d));
            resyncAudio(engine, t, samples);
        } else {
            if (engine.avDrift != -1 && engine.avDrift != int32_t(d))
                StreamEngine::writeStatusFile(snmp("MPS_AVDrift"), str(int32_t(d)));
            engine.avDrift = int32_t(d);
            if (ad > 3 * l) {
                if (!engine.driftTimerRunning) {
                    engine.driftTimerRunning = true;
                    engine.driftTimer = engine.now();
                } else if (msSince(engine, engine.driftTimer) > 2000) {
                    warn(engine, "Constant A/V drift (more than " + str(l ? std::llabs(d / l) : 0) +
                                     " frames) during more than 2 seconds. Trying to re-sync audio...");
                    resyncAudio(engine, t, samples);
                }
            } else {
                // Falling back to three frames or less restarts the count, so only an unbroken
                // drift of over 2 seconds leads to a resync.
                engine.driftTimerRunning = false;
            }
        }
        // A resync may have dropped every queued packet, and the loop below needs a front packet.
        if (list.empty()) {
            warn(engine, "Audio data size is null. This should not happen.");
            return -1;
        }
    }
    int64_t copied = 0;
    while (!list.empty()) {
        CPacket &p = list.front();
        if (!engine.aesOutput) {
            // A size that is not a whole number of sample frames would shift the channels of
            // everything after it, so the packet is discarded. With zero channels the first test
            // prevents a division by zero.
            if (sampleFrame == 0 || int64_t(p.size) % sampleFrame != 0) {
                warn(engine, "Audio packet size invalid (size = " + str(int64_t(p.size)) + "). We remove this packet.");
                ++engine.audioWarnings;
                removeFirstPacket(*audio);
                continue;
            }
            if ((n - copied) % sampleFrame != 0) {
                warn(engine, "Unexpected lDiff size. (Possible audio channels inverted ?)");
                ++engine.audioWarnings;
            }
        }
        const int64_t want = n - copied;
        // The packet covers the rest of the block: an exact fit is removed, a larger one keeps its
        // tail for the next call. Smaller packets are used up whole and the loop goes on.
        if (int64_t(p.size) >= want) {
            memcpy(buffer + copied, p.data, size_t(want));
            if (copied == 0)
                audioTime = p.pts;
            const int64_t rest = int64_t(p.size) - want;
            if (rest == 0) {
                removeFirstPacket(*audio);
                return 0;
            }
            if (!engine.aesOutput && rest % sampleFrame != 0) {
                warn(engine, "Unexpected remaining byte size.");
                ++engine.audioWarnings;
            }
            // The tail moves to the front of the same buffer. The two ranges overlap whenever rest
            // is larger than want, which memcpy does not allow, hence the detour. p.data itself
            // must keep pointing to the start of its buffer.
            uint8_t *tmp = new (std::nothrow) uint8_t[size_t(rest)];
            if (!tmp)
                return -6;
            memcpy(tmp, p.data + want, size_t(rest));
            memcpy(p.data, tmp, size_t(rest));
            delete[] tmp;
            // The size before the cut, needed to work out how far pts moves. For PCM at 48 kHz
            // with 4-byte sample frames, 7680 bytes are 1920 samples or 3600 ticks, so taking 3840
            // bytes advances pts by 1800.
            const int64_t size = int64_t(p.size);
            if (engine.aesOutput)
                p.pts += want * AC3_TICKS / size;
            else
                p.pts += want * ((size / sampleFrame) * 90 / 48) / size;
            p.size = uint64_t(rest);
            audio->queuedBytes -= uint64_t(want);
            return 0;
        }
        memcpy(buffer + copied, p.data, size_t(p.size));
        if (copied == 0)
            audioTime = p.pts;
        copied += int64_t(p.size);
        removeFirstPacket(*audio);
        if (copied >= n)
            return 0;
        if (list.empty()) {
            warn(engine, "Audio data size is null. This should not happen.");
            return -1;
        }
    }
    // Reached only when discarding malformed packets has emptied the queue.
    warn(engine, "Audio data size is null. This should not happen.");
    return -1;
}

// Either ring may be absent. Video sync sets the status to 1 and loseSync sets it back to 0.
void setOutputRingStatus(StreamEngine &engine, uint32_t status)
{
    if (engine.avHeaders)
        engine.avHeaders->setStatus(status);
    if (engine.avData)
        engine.avData->setStatus(status);
}

// Returns the engine to the state before detection: status files reset, queues and demuxer
// emptied, and the waiting time started afresh.
void loseSync(StreamEngine &engine)
{
    int32_t count = 0;
    // Read before DATA_count is zeroed, since it tells how many groups of DATA files to delete. If
    // it cannot be read, none are deleted.
    if (StreamEngine::read_data_count_file(count) != 0)
        count = 0;
    for (const char *name : {"DATA_count", "MPS_AStatus", "MPS_VStatus", "MPS_SStatus"})
        StreamEngine::writeStatusFile(snmp(name), "0");
    // These get -1 because 0 is a valid stream index.
    for (const char *name : {"DATA_video_index", "DATA_audio_index", "DATA_subtitle_index"})
        StreamEngine::writeStatusFile(snmp(name), "-1");
    char path[64];
    for (long i = 0; i < count; ++i)
        for (const char *field : {"id", "pid", "desc", "type"}) {
            snprintf(path, sizeof path, "/tmp/snmp/DATA%ld_%s", i, field);
            safe_file_remove(path);
        }
    engine.videoSynced = engine.audioSynced = false;
    if (engine.avHeaders) {
        setOutputRingStatus(engine, 0);
        warn(engine, "Sync lost.");
    }
    engine.windowWarnings.clear();
    engine.videoWarningSum = 0;
    clearAllPackets(engine);
    flushDemuxer(engine.formatContext);
    for (int kind : {CStream::VIDEO, CStream::AUDIO})
        if (CStream *s = streamOfKind(engine, kind)) {
            // The pointer is cleared along with the size so that a second loseSync does not free
            // the same buffer again.
            delete[] s->current.data;
            s->current.data = nullptr;
            s->current.size = 0;
        }
    // Gives checkVideoSync its full 6 seconds again; with the old start time it could report a
    // timeout immediately.
    engine.readyTimer = engine.now();
}

// Logs the queue with the time each kind is ordered by, dts for video and pts for audio, plus the
// step from the previous packet. A missing stream is shown as size 0, which also keeps the loop
// from touching the null pointer.
static void dumpList(StreamEngine &engine, int kind, const char *title, const char *item)
{
    CStream *s = streamOfKind(engine, kind);
    size_t size = s ? s->packets.size() : 0;
    info(engine, std::string(title) + str(int64_t(size)));
    for (size_t i = 0; i < size; ++i) {
        int64_t t = kind == CStream::VIDEO ? s->packets[i].dts : s->packets[i].pts;
        std::string line = "          " + std::string(item) + "[" + str(int64_t(i)) + "] " +
                           (kind == CStream::VIDEO ? "dts = " : "pts = ") + str(t);
        if (i > 0)
            line += " (Diff " + str(t - (kind == CStream::VIDEO ? s->packets[i - 1].dts : s->packets[i - 1].pts)) + ")";
        info(engine, line);
    }
}

void dumpVideoList(StreamEngine &engine) { dumpList(engine, CStream::VIDEO, "Current video list size: ", "video_list"); }
void dumpAudioList(StreamEngine &engine) { dumpList(engine, CStream::AUDIO, "Current audio list size: ", "audio_list"); }
