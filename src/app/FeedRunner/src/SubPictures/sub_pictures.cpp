// Subtitle pictures: rendering a decoded DVB subtitle to RGBA, the PNG writer, the footer.
#include "SubPictures/sub_pictures.h"

#include "MediaStreams/EngineLog.h"
#include "dcinema-toolkit/safe_file.h"
#include "feedrunner_paths.h"
#include "utils/files.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Turns a decoded bitmap subtitle into an RGBA picture, writes it as a PNG and appends a footer
// with its position. render_subtitle_picture sizes an SPNGPic to the bounding box of the
// rectangles and draws them row by row; the caller then saves it, sets the position in its footer
// and appends that, in this order, since the footer goes to the end of an existing file. libpng
// errors come back by longjmp, so the constructor and save() each set a jump point before calls
// that can fail. Helpers prepare the directory, compute scaled sizes and scan packets.
constexpr size_t DVB_PES_PREFIX = 2;        // data_identifier 0x20, subtitle_stream_id 0x00
constexpr size_t DVB_SEGMENT_HEADER = 6;    // sync byte, type, page id, length
constexpr uint8_t DVB_SYNC_BYTE = 0x0F;
constexpr uint8_t DVB_DISPLAY_DEFINITION = 0x14;
constexpr int PALETTE_ENTRIES = 256;

// libpng reports errors by jumping back to the setjmp of the call that failed.
[[noreturn]] void pngError(png_structp png, png_const_charp message)
{
    logMessage(LOG_WARNING, std::string("libpng: ") + message, true);
    // libpng requires that an error callback does not return. The temporary message string is
    // already destroyed when the jump happens.
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

}  // namespace

SubPictureFooter::SubPictureFooter()
    : magic{'q', 'u', 'o', 'r', 'i', 'n'}, zero(0), one(1), x(0), y(0), reserved0(0),
      size(sizeof(SubPictureFooter)), reserved1(0)
{
}

// A failed step leaves png or rows null instead of throwing; drawRow() and save() test for that,
// so such a picture can still be used and deleted.
SPNGPic::SPNGPic(int w, int h) : width(w), height(h), rows(nullptr), png(nullptr), info(nullptr)
{
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return;
    info = png_create_info_struct(png);
    if (!info || width <= 0 || height <= 0) {
        // Also sets png to null, which keeps the destructor from releasing it a second time.
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return;
    }
    // Reached again by a jump when png_set_IHDR rejects the header, for example for dimensions
    // beyond libpng's limits.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    rows = static_cast<png_bytep *>(calloc(static_cast<size_t>(height), sizeof(png_bytep)));
    if (!rows)
        return;
    for (int i = 0; i < height; i++) {
        // Zeroed bytes mean alpha 0, so pixels that no rectangle covers stay transparent.
        rows[i] = static_cast<png_bytep>(calloc(static_cast<size_t>(width), 4));
        if (!rows[i]) {
            // Only the rows before i exist; rows then becomes null so that nothing uses the
            // partial picture.
            for (int k = 0; k < i; k++)
                free(rows[k]);
            free(rows);
            rows = nullptr;
            return;
        }
    }
}

SPNGPic::~SPNGPic()
{
    if (rows) {
        for (int i = 0; i < height; i++)
            free(rows[i]);
        free(rows);
    }
    if (png)
        png_destroy_write_struct(&png, &info);
}

void SPNGPic::drawRow(SubPoint offset, int row, const uint8_t *indices, const uint32_t *palette, int count)
{
    if (!rows)
        return;
    png_bytep out = rows[offset.y + row] + static_cast<size_t>(offset.x) * 4;
    for (int i = 0; i < count; i++) {
        // The palette word is ARGB but PNG wants the bytes as R, G, B, A: 0x80FF0000 is stored as
        // FF 00 00 80.
        uint32_t c = palette[indices[i]];
        out[4 * i] = static_cast<uint8_t>(c >> 16);
        out[4 * i + 1] = static_cast<uint8_t>(c >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(c);
        out[4 * i + 3] = static_cast<uint8_t>(c >> 24);
    }
}

int SPNGPic::save(const char *path)
{
    if (!png || !rows)
        return -1;
    // The subtitle directory lies under /data, which others can write: never written
    // through a link or into anything but a regular file.
    FILE *file = safe_file_fopen(path, "wb");
    if (!file)
        return -1;
    // Set anew because the constructor's jump point became invalid when the constructor returned.
    // On an error the file is closed here.
    if (setjmp(png_jmpbuf(png))) {
        fclose(file);
        return -1;
    }
    png_init_io(png, file);
    png_set_rows(png, info, rows);
    // png_write_png writes the whole image, its end included.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    // Closing flushes the buffered data, so a full disk may show only at this point.
    return fclose(file) == 0 ? 0 : -1;
}

SPNGPic *render_subtitle_picture(const AVSubtitle *subtitle, SubPoint *origin)
{
    if (!subtitle || subtitle->num_rects == 0 || !subtitle->rects)
        return nullptr;
    // Starting from the opposite extremes lets the first rectangle set all four edges; 64 bits
    // keep x + w from overflowing. Rectangles of 200 x 30 at (100, 400) and 300 x 40 at (150, 440)
    // give a 350 x 80 picture with its origin at (100, 400).
    int64_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (unsigned i = 0; i < subtitle->num_rects; i++) {
        const AVSubtitleRect *r = subtitle->rects[i];
        x0 = std::min<int64_t>(x0, r->x);
        y0 = std::min<int64_t>(y0, r->y);
        x1 = std::max<int64_t>(x1, int64_t{r->x} + r->w);
        y1 = std::max<int64_t>(y1, int64_t{r->y} + r->h);
    }
    if (x1 - x0 > INT32_MAX || y1 - y0 > INT32_MAX)
        return nullptr;
    auto *picture = new SPNGPic(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
    for (unsigned i = 0; i < subtitle->num_rects; i++) {
        const AVSubtitleRect *r = subtitle->rects[i];
        if (r->type != SUBTITLE_BITMAP || !r->data[0] || !r->data[1]) {
            logMessage(LOG_INFO, "Subtitle type is not bitmap", true);
            delete picture;
            return nullptr;
        }
        // Rows are located below as row * w, which holds only when there is no padding between
        // them.
        if (r->linesize[0] != r->w) {
            logMessage(LOG_INFO, "Subtitle not coded on 1 byte for one pixel", true);
            delete picture;
            return nullptr;
        }
        // Indices beyond the rectangle's colours are drawn transparent.
        uint32_t palette[PALETTE_ENTRIES] = {};
        // Limits the copy to the 256 entries of the local table.
        int colours = std::min(std::max(r->nb_colors, 0), PALETTE_ENTRIES);
        memcpy(palette, r->data[1], sizeof(uint32_t) * static_cast<size_t>(colours));
        // Moves from the subtitle plane to the picture: the rectangle at (150, 440) above lands at
        // (50, 40).
        SubPoint at{static_cast<int>(r->x - x0), static_cast<int>(r->y - y0)};
        for (int row = 0; row < r->h; row++)
            picture->drawRow(at, row, r->data[0] + static_cast<size_t>(row) * r->w, palette, r->w);
    }
    origin->x = static_cast<int>(x0);
    origin->y = static_cast<int>(y0);
    return picture;
}

int append_picture_footer(SPNGPic *picture, const char *path)
{
    // O_APPEND puts the footer right behind the PNG data; without O_CREAT the picture must have
    // been saved before.
    int fd = safe_file_open(path, O_WRONLY | O_APPEND, 0);
    if (fd < 0) {
        logMessage(LOG_WARNING, std::string("Cannot open the file: ") + path + " to append quorin header:" +
                                    strerror(errno), true);
        return -1;
    }
    // Built afresh so that the fixed fields have their constructor values; only the position is
    // taken from the picture.
    SubPictureFooter footer;
    footer.x = picture->footer.x;
    footer.y = picture->footer.y;
    picture->footer = footer;
    ssize_t written = write(fd, &footer, sizeof footer);
    if (written != static_cast<ssize_t>(sizeof footer))
        logMessage(LOG_WARNING, "Footer has not been written completely", true);
    close(fd);
    return 0;
}

std::string subtitle_dir(int stream_id)
{
    // Joined without a separator, so the constant has to end in a slash.
    return std::string(feedrunner::SUBTITLE_DIR) + std::to_string(stream_id);
}

void prepare_subtitle_dir(int stream_id)
{
    std::string dir = subtitle_dir(stream_id);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        mkdir_recursive(dir.c_str());
}

void subtitle_scaled_size(int width, int height, int width_out, int height_out, int *scaled_width,
                          int *scaled_height)
{
    int64_t bound = int64_t{width} * width_out / SUBTITLE_REFERENCE_WIDTH;
    if (height <= 0 || width <= 0) {
        *scaled_width = *scaled_height = 0;
        return;
    }
    // The width at full output height. On 1920 x 1080, a 720 x 576 picture has bound 1920 and rw
    // 1350, giving 1350 x 1080; a 360 x 36 one has bound 960 and rw 10800, giving 960 x 96.
    int64_t rw = int64_t{height_out} * width / height;
    if (rw <= bound) {
        *scaled_width = static_cast<int>(rw);
        *scaled_height = height_out;
    } else {
        *scaled_width = static_cast<int>(bound);
        *scaled_height = static_cast<int>(bound * height / width);
    }
}

bool dvbsub_has_display_definition(const uint8_t *data, size_t size)
{
    size_t p = 0;
    if (size >= DVB_PES_PREFIX && data[0] == 0x20 && data[1] == 0x00)
        p = DVB_PES_PREFIX;
    // p never passes size, thanks to the length check below, so the unsigned subtraction cannot
    // wrap.
    while (size - p >= DVB_SEGMENT_HEADER && data[p] == DVB_SYNC_BYTE) {
        if (data[p + 1] == DVB_DISPLAY_DEFINITION)
            return true;
        // Big-endian: bytes 01 02 mean 258, and the next segment starts 264 bytes on. A segment
        // running past the data ends the search.
        size_t length = (size_t{data[p + 4]} << 8) | data[p + 5];
        if (length > size - p - DVB_SEGMENT_HEADER)
            break;
        p += DVB_SEGMENT_HEADER + length;
    }
    return false;
}
