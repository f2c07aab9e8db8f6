// The source-file loop on the player's test media with KLV destination files: the pictures
// inserted for 3:2 pull-down on film material whose video list is full, and destination
// files that keep every clip across new detections.
#include "MediaStreams/AVHeaderRecord.h"
#include "MediaStreams/EngineLog.h"
#include "MediaStreams/SourceFileLoop.h"
#include "MediaStreams/StreamEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string MEDIA = PLAYER_MEDIA_DIR;

std::string tmpPath(const std::string &name)
{
    return std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + name;
}

Bytes slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Frame {
    VideoFrameDescriptor descriptor;
    AudioFrameDescriptor audio;
    Bytes data;
};

// The frames of a KLV destination file: descriptor triplet, data key, length, data.
std::vector<Frame> klvFrames(const std::string &path, const uint8_t *key)
{
    const Bytes file = slurp(path);
    std::vector<Frame> frames;
    for (size_t at = 0; at + 168 <= file.size();) {
        EXPECT_TRUE(std::equal(key, key + 16, file.begin() + long(at))) << path << " at " << at;
        if (!std::equal(key, key + 16, file.begin() + long(at)))
            break;
        const size_t length = size_t(file[at + 165]) << 16 | size_t(file[at + 166]) << 8 | file[at + 167];
        Frame f;
        f.descriptor = avrecord::decodeVideo(file.data() + at + 20);
        f.audio = avrecord::decodeAudio(file.data() + at + 20);
        EXPECT_LE(at + 168 + length, file.size()) << path;
        f.data.assign(file.begin() + long(at + 168), file.begin() + long(std::min(file.size(), at + 168 + length)));
        frames.push_back(std::move(f));
        at += 168 + length;
    }
    return frames;
}

// Runs the source-file loop over a medium to its end with KLV destination files.
void play(const std::string &medium, const std::string &video, const std::string &audio)
{
    logSetQuiet(true);
    StreamEngine engine;
    engine.sourcePath = MEDIA + "/" + medium + ".ts";
    engine.videoDestPath = video;
    engine.audioDestPath = audio;
    SourceFileLoop loop(engine);
    loop.run();
    EXPECT_TRUE(loop.inputAtEnd()) << engine.message;
    engine.closeInput(true);
    logSetQuiet(false);
}

// The coded pictures of an MPEG-2 elementary stream as the demultiplexer cuts them: each
// starts at its sequence header, GOP header or picture start code.
std::vector<Bytes> esPictures(const Bytes &es)
{
    std::vector<size_t> starts;
    bool sliceSeen = true;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1)
            continue;
        const uint8_t code = es[i + 3];
        if ((code == 0xB3 || code == 0xB8 || code == 0x00) && sliceSeen) {
            starts.push_back(i);
            sliceSeen = false;
        } else if (code >= 0x01 && code <= 0xAF) {
            sliceSeen = true;
        }
    }
    std::vector<Bytes> pictures;
    for (size_t k = 0; k < starts.size(); ++k)
        pictures.emplace_back(es.begin() + long(starts[k]), k + 1 < starts.size() ? es.begin() + long(starts[k + 1]) : es.end());
    return pictures;
}

// A picture's trailing zero stuffing cut to the six zero bytes the trim keeps.
Bytes trimmed(Bytes p)
{
    size_t zeros = 0;
    while (zeros < p.size() && p[p.size() - 1 - zeros] == 0)
        ++zeros;
    if (zeros > 6)
        p.resize(p.size() - (zeros - 6));
    return p;
}

}  // namespace

TEST(RunFiles, PullDownPicturesAreInsertedWhole)
{
    // Film material at 29.97 with repeated fields and zero stuffing after every picture;
    // the 60-picture video list fills before the first frame leaves it.
    const std::string video = tmpPath("pulldown.klv"), audio = tmpPath("pulldown_audio.klv");
    play("mpeg2_1080i2997_pulldown", video, audio);
    const std::vector<Frame> frames = klvFrames(video, avrecord::VIDEO_ITEM_KEY);
    const std::vector<Bytes> coded = esPictures(slurp(MEDIA + "/mpeg2_1080i2997_pulldown.video"));
    ASSERT_EQ(coded.size(), 288u);
    ASSERT_GT(frames.size(), 200u);

    const int64_t noTime = int64_t(0x8000000000000000ULL);
    size_t inserted = 0, next = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        EXPECT_EQ(f.descriptor.frameNumber, i);
        if (f.descriptor.dts == noTime) {  // an inserted picture: 1024 zero bytes, type 3
            ++inserted;
            EXPECT_EQ(f.descriptor.pictureType, 3u) << i;
            EXPECT_EQ(f.descriptor.pictureBytes, 1024u) << i;
            EXPECT_EQ(f.data, Bytes(1024, 0)) << i;
            continue;
        }
        // Every coded picture comes out once, in order, with its stuffing trimmed.
        if (next == 0)
            while (next < coded.size() && trimmed(coded[next]) != f.data)
                ++next;
        ASSERT_LT(next, coded.size()) << "frame " << i << " is no coded picture";
        EXPECT_EQ(f.data.size(), trimmed(coded[next]).size()) << "frame " << i << ", picture " << next;
        EXPECT_TRUE(f.data == trimmed(coded[next])) << "frame " << i << ", picture " << next;
        ++next;
    }
    EXPECT_GT(next, 150u);  // the pictures still in the list at the end are not written
    // Four coded pictures give five frames.
    const size_t real = frames.size() - inserted;
    EXPECT_GE(inserted, real / 4 - 1);
    EXPECT_LE(inserted, real / 4 + 1);
    EXPECT_EQ(klvFrames(audio, avrecord::AUDIO_ITEM_KEY).size(), frames.size());
}

TEST(RunFiles, DestinationFilesKeepEveryClip)
{
    // One intra picture in 300: after 251 frames the GOP limit closes the input, the loop
    // detects the stream again and goes on with a new clip in the same files.
    const std::string video = tmpPath("long_gop.klv"), audio = tmpPath("long_gop_audio.klv");
    {
        std::ofstream(video) << "left by an earlier run";
    }
    play("mpeg2_720p25_long_gop", video, audio);
    const std::vector<Frame> frames = klvFrames(video, avrecord::VIDEO_ITEM_KEY);
    const std::vector<Frame> audioFrames = klvFrames(audio, avrecord::AUDIO_ITEM_KEY);
    ASSERT_FALSE(frames.empty());
    // The run's first opening truncated what an earlier run left.
    EXPECT_EQ(frames[0].descriptor.frameNumber, 0u);
    EXPECT_EQ(frames[0].descriptor.pictureType, 1u);
    std::vector<std::pair<int64_t, uint64_t>> clips;  // clip id, frames
    for (const Frame &f : frames) {
        if (clips.empty() || clips.back().first != f.descriptor.clipId)
            clips.emplace_back(f.descriptor.clipId, 0);
        EXPECT_EQ(f.descriptor.frameNumber, clips.back().second);
        ++clips.back().second;
    }
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].second, 251u);
    EXPECT_GE(clips[1].second, 40u);
    ASSERT_EQ(audioFrames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(audioFrames[i].audio.clipId, frames[i].descriptor.clipId) << i;
        EXPECT_EQ(audioFrames[i].audio.frameNumber, frames[i].descriptor.frameNumber) << i;
    }
}

TEST(RunFiles, PullDownFollowsTheRepeatedFieldsThroughAnEditToVideo)
{
    // 144 film pictures in the 3:2 cadence, then 180 progressive frames without repeated
    // fields: a picture is inserted per two repeated fields, so that none follows the
    // edit, and the audio stays within a frame of every picture's own time.
    const std::string video = tmpPath("film_to_video.klv"), audio = tmpPath("film_to_video_audio.klv");
    play("mpeg2_1080i2997_film_to_video", video, audio);
    const std::vector<Frame> frames = klvFrames(video, avrecord::VIDEO_ITEM_KEY);
    const std::vector<Frame> sound = klvFrames(audio, avrecord::AUDIO_ITEM_KEY);
    const std::vector<Bytes> coded = esPictures(slurp(MEDIA + "/mpeg2_1080i2997_film_to_video.video"));
    ASSERT_EQ(coded.size(), 324u);
    ASSERT_EQ(sound.size(), frames.size());
    ASSERT_GT(frames.size(), 200u);

    constexpr size_t FILM = 144;
    constexpr int64_t FRAME_TICKS = 3003;
    const int64_t noTime = int64_t(0x8000000000000000ULL);
    size_t next = 0, insertedInFilm = 0, insertedInVideo = 0, afterEdit = 0;
    int64_t worst = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        if (f.descriptor.dts == noTime) {
            ++(next > FILM ? insertedInVideo : insertedInFilm);
            continue;
        }
        if (next == 0)
            while (next < coded.size() && trimmed(coded[next]) != f.data)
                ++next;
        ASSERT_LT(next, coded.size()) << "frame " << i << " is no coded picture";
        EXPECT_TRUE(f.data == trimmed(coded[next])) << "frame " << i << ", picture " << next;
        if (next >= FILM)
            ++afterEdit;
        ++next;
        const int64_t offset = f.descriptor.dts - sound[i].audio.pts;
        worst = std::max<int64_t>(worst, std::llabs(offset));
        EXPECT_LE(std::llabs(offset), FRAME_TICKS) << "frame " << i << ", picture " << next - 1;
    }
    printf("largest A/V offset %lld ticks; %zu pictures inserted in the film, %zu after the edit\n",
           (long long)worst, insertedInFilm, insertedInVideo);
    EXPECT_GT(afterEdit, 50u);  // the last 60 pictures stay in the list at the end
    EXPECT_EQ(insertedInVideo, 0u);
    EXPECT_GE(insertedInFilm, 30u);  // one per four film pictures, from the first frame written
    EXPECT_LE(insertedInFilm, FILM / 4);
}
