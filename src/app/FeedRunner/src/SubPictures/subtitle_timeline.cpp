// The subtitle timeline: one picture file per decoded subtitle and the time look-ups of
// the frame output.
#include "SubPictures/sub_pictures.h"

#include "MediaStreams/EngineLog.h"

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

// Turns decoded subtitles into numbered picture files and answers which number to show at a given
// time. handleSubtitle renders and saves a picture under a temporary name, rescales it if needed,
// appends the footer, queues an entry through add() and renames the file; file and entry share the
// number from last_picture. lookup() discards entries from the front as it goes, so it relies on
// entries added in order of start and on times that do not run backwards.
constexpr int64_t TICKS_PER_MS = 90;

// The picture's RGBA pixels scaled to width x height (bilinear), or nullptr.
SPNGPic *scalePicture(const SPNGPic &source, int width, int height)
{
    if (width <= 0 || height <= 0 || !source.rows)
        return nullptr;
    SwsContext *sws = sws_getContext(source.width, source.height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
        return nullptr;
    size_t inStride = static_cast<size_t>(source.width) * 4;
    size_t outStride = static_cast<size_t>(width) * 4;
    // The picture's rows are separate allocations, while sws_scale reads one plane with a fixed
    // stride, so they are first copied together.
    std::vector<uint8_t> in(inStride * static_cast<size_t>(source.height));
    for (int r = 0; r < source.height; r++)
        memcpy(in.data() + r * inStride, source.rows[r], inStride);
    std::vector<uint8_t> out(outStride * static_cast<size_t>(height));
    const uint8_t *src[4] = {in.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(inStride), 0, 0, 0};
    uint8_t *dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(outStride), 0, 0, 0};
    int lines = sws_scale(sws, src, srcStride, 0, source.height, dst, dstStride);
    sws_freeContext(sws);
    if (lines != height)
        return nullptr;
    auto *scaled = new SPNGPic(width, height);
    if (!scaled->rows) {
        delete scaled;
        return nullptr;
    }
    for (int r = 0; r < height; r++)
        memcpy(scaled->rows[r], out.data() + r * outStride, outStride);
    return scaled;
}

}  // namespace

SubtitleTimeline::SubtitleTimeline(int32_t id) : stream_id(id)
{
    prepare_subtitle_dir(stream_id);
}

void SubtitleTimeline::handleSubtitle(bool displayDefined, const AVSubtitle *subtitle, int64_t pts, int width,
                                      int height)
{
    if (subtitle->format != 0) {
        logMessage(LOG_WARNING, "The subtitle is not in a graphic format, enum val: " +
                                    std::to_string(subtitle->format), true);
        return;
    }
    if (pts == 0)
        return;
    SubPoint origin{0, 0};
    SPNGPic *picture = render_subtitle_picture(subtitle, &origin);
    if (!picture) {
        // Picture 0 still takes its place in the queue: from its start on it displaces the
        // previous picture, which would otherwise stay until its own end.
        add(0, subtitle, pts);
        return;
    }
    // Taken before the save, so a failure leaves a gap in the numbers and no number is used twice.
    int32_t n = ++last_picture;
    std::string base = subtitle_dir(stream_id) + "/" + std::to_string(n);
    std::string path = base + ".tmp.png";
    if (picture->save(path.c_str()) != 0) {
        logMessage(LOG_WARNING, "Could not write picture sub: " + path, true);
        prepare_subtitle_dir(stream_id);
        delete picture;
        return;
    }
    if (!displayDefined) {
        // Authored for the 720 x 576 reference display: rescaled to the output frame, the
        // bottom edge keeping its relative height.
        int scaledWidth = 0;
        int scaledHeight = 0;
        subtitle_scaled_size(picture->width, picture->height, width, height, &scaledWidth, &scaledHeight);
        origin.x = static_cast<int>(int64_t{width} * origin.x / SUBTITLE_REFERENCE_WIDTH);
        // Scales the bottom edge and subtracts the new height. For a 360 x 36 picture at (180,
        // 500) on 1920 x 1080, the bottom 536 becomes 1005 and the height 96, so y is 909 and x is
        // 480.
        origin.y = static_cast<int>(int64_t{height} * (int64_t{origin.y} + picture->height) / SUBTITLE_REFERENCE_HEIGHT -
                                    scaledHeight);
        SPNGPic *scaled = scalePicture(*picture, scaledWidth, scaledHeight);
        delete picture;
        if (!scaled) {
            logMessage(LOG_WARNING, "Could not scale QImage sub: " + path, true);
            return;
        }
        picture = scaled;
        if (picture->save(path.c_str()) != 0) {
            logMessage(LOG_WARNING, "Could not save QImage png sub: " + path, true);
            delete picture;
            return;
        }
    }
    // Set only now because scaling replaced the picture with a new object whose footer position is
    // zero.
    picture->footer.x = static_cast<int16_t>(origin.x);
    picture->footer.y = static_cast<int16_t>(origin.y);
    append_picture_footer(picture, path.c_str());
    add(n, subtitle, pts);
    std::string finished = base + ".sub";
    // The .sub name appears only once image and footer have been dealt with, so a reader looking
    // for it does not meet a file still being written.
    rename(path.c_str(), finished.c_str());
    delete picture;
}

void SubtitleTimeline::add(int32_t picture, const AVSubtitle *subtitle, int64_t pts)
{
    // The display times are milliseconds relative to pts: with pts 900000 and times 0 and 2000,
    // the entry runs from 900000 to 1080000.
    entries.push_back(SubtitleEntry{picture, pts + TICKS_PER_MS * subtitle->start_display_time,
                                    pts + TICKS_PER_MS * subtitle->end_display_time});
    if (entries.size() > SUBTITLE_TIMELINE_MAX)
        entries.pop_front();
}

int32_t SubtitleTimeline::lookup(int64_t t)
{
    while (entries.size() > 1 && t > entries.front().end)
        entries.pop_front();
    if (entries.empty())
        return 0;
    // A later entry takes over as soon as it starts, even if the earlier one has not ended: with
    // spans 0-100 and 50-200, t = 60 drops the first.
    while (entries.size() > 1 && t >= entries[1].start)
        entries.pop_front();
    const SubtitleEntry &first = entries.front();
    // The end is exclusive, so t equal to end already gives 0.
    if (first.start <= t && t < first.end) {
        current = first.picture;
        return current;
    }
    return 0;
}

void SubtitleTimeline::clear()
{
    // last_picture is kept, so pictures made afterwards get new numbers instead of those of
    // earlier files.
    entries.clear();
}
