// DVB bitmap subtitles as PNG picture files with a positioning footer, and the per-stream
// timeline that names the picture belonging to a frame. The files are
// "/data/tmp/subs/<stream id>/<n>.sub": an 8-bit RGBA PNG immediately followed by the
// 20-byte footer. Worker thread only.
#ifndef SUBPICTURES_SUB_PICTURES_H
#define SUBPICTURES_SUB_PICTURES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <png.h>

struct AVSubtitle;

#pragma pack(push, 1)
struct SubPictureFooter {
    char magic[6];       // "quorin", no terminator
    uint8_t zero;        // 0x00
    uint8_t one;         // 0x01
    int16_t x;           // top-left corner, pixels
    int16_t y;
    uint32_t reserved0;  // 0
    uint16_t size;       // 20
    uint16_t reserved1;  // 0
    SubPictureFooter();
};
#pragma pack(pop)
static_assert(sizeof(SubPictureFooter) == 20, "footer of a picture file");

constexpr int SUBTITLE_REFERENCE_WIDTH = 720;   // display of subtitles without a display definition
constexpr int SUBTITLE_REFERENCE_HEIGHT = 576;
constexpr size_t SUBTITLE_TIMELINE_MAX = 1024;

struct SubPoint {
    int x;
    int y;
};

// An RGBA picture built for libpng; fully transparent at construction. A picture whose
// libpng structures could not be made saves nothing (save gives -1).
class SPNGPic {
public:
    SPNGPic(int width, int height);
    virtual ~SPNGPic();
    SPNGPic(const SPNGPic &) = delete;
    SPNGPic &operator=(const SPNGPic &) = delete;

    // Row (offset.y + row) from column offset.x: count palette indices as RGBA
    // (palette entries 0xAARRGGBB). The caller keeps the row inside the picture.
    void drawRow(SubPoint offset, int row, const uint8_t *indices, const uint32_t *palette, int count);
    // Writes the picture as a PNG file; 0, or -1 when the file cannot be created or
    // libpng fails.
    int save(const char *path);

    SubPictureFooter footer;
    int32_t width;
    int32_t height;
    png_bytep *rows;
    png_structp png;
    png_infop info;
};

// The subtitle's rectangles on one picture (their bounding box) and its origin on the
// subtitle plane; nullptr when there are no rectangles or one is not a one-byte-per-pixel
// bitmap (logged). The caller deletes the picture.
SPNGPic *render_subtitle_picture(const AVSubtitle *subtitle, SubPoint *origin);
// Appends the picture's footer to path; 0, or -1 when the file cannot be opened (logged).
int append_picture_footer(SPNGPic *picture, const char *path);
// "/data/tmp/subs/<stream id>", created with its parents when missing.
std::string subtitle_dir(int stream_id);
void prepare_subtitle_dir(int stream_id);
// The size a width x height picture takes on a width_out x height_out frame when it was
// authored for the 720 x 576 display: the largest that fits inside
// (width x width_out / 720, height_out) keeping its aspect ratio.
void subtitle_scaled_size(int width, int height, int width_out, int height_out, int *scaled_width,
                          int *scaled_height);
// True when a subtitle packet (its segments, optionally behind the 0x20 0x00 PES data
// prefix) holds a display definition segment.
bool dvbsub_has_display_definition(const uint8_t *data, size_t size);

struct SubtitleEntry {
    int32_t picture;  // 0: no picture (clears the screen)
    int64_t start;    // 90 kHz
    int64_t end;
};

class SubtitleTimeline {
public:
    // Prepares the stream's directory.
    explicit SubtitleTimeline(int32_t stream_id);

    // Writes the subtitle's picture file (rescaled from the 720 x 576 display to
    // width x height unless the stream defines its display) and records it at pts.
    void handleSubtitle(bool displayDefined, const AVSubtitle *subtitle, int64_t pts, int width, int height);
    // Appends an entry of the subtitle's display span; the oldest goes beyond 1,024.
    void add(int32_t picture, const AVSubtitle *subtitle, int64_t pts);
    // The picture to show at t, or 0; drops the entries t has passed.
    int32_t lookup(int64_t t);
    void clear();

    int32_t lastPicture() const { return last_picture; }
    size_t size() const { return entries.size(); }

private:
    int32_t last_picture = 0;
    std::deque<SubtitleEntry> entries;
    int32_t stream_id;
    int32_t current = 0;
};

#endif
