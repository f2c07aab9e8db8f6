// Subtitle pictures: rendering, the PNG file and its footer, rescaling, the timeline.
// Writes under /data/tmp/subs: runs in the sandbox.
#include "SubPictures/sub_pictures.h"
#include "utils/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// An AVSubtitle owning its rectangles, freed with avsubtitle_free.
struct Subtitle {
    // Zeroed, so it starts with no rectangles and a null array: addRect can grow it from nothing,
    // and avsubtitle_free accepts it even when it was never filled.
    AVSubtitle sub = {};
    ~Subtitle() { avsubtitle_free(&sub); }
};

// Adds a bitmap rectangle whose pixel (c, r) has index (c + r) % colours.
void addRect(AVSubtitle &sub, int x, int y, int w, int h, int colours = 4)
{
    // The array, the rectangle, its pixels and its palette all come from FFmpeg's allocator,
    // because avsubtitle_free releases them with the matching free functions.
    sub.rects = static_cast<AVSubtitleRect **>(av_realloc(sub.rects, sizeof(AVSubtitleRect *) * (sub.num_rects + 1)));
    auto *r = static_cast<AVSubtitleRect *>(av_mallocz(sizeof(AVSubtitleRect)));
    r->x = x;
    r->y = y;
    r->w = w;
    r->h = h;
    r->type = SUBTITLE_BITMAP;
    r->nb_colors = colours;
    // The rows have no padding. RenderingPlacesRectanglesOnTheirBoundingBox raises this to 8 for a
    // row of 4 pixels to provoke the renderer's refusal.
    r->linesize[0] = w;
    r->data[0] = static_cast<uint8_t *>(av_malloc(static_cast<size_t>(w * h)));
    for (int i = 0; i < w * h; i++)
        r->data[0][i] = static_cast<uint8_t>((i % w + i / w) % colours);
    // Room for 256 entries, zeroed: an entry at or above colours stays fully transparent.
    r->data[1] = static_cast<uint8_t *>(av_mallocz(AVPALETTE_SIZE));
    auto *palette = reinterpret_cast<uint32_t *>(r->data[1]);
    // Alpha is in the top byte, then red, green and blue: 0x80FF8000 is alpha 0x80, red 0xFF,
    // green 0x80, blue 0.
    const uint32_t colours4[] = {0x00000000, 0xFFFFFFFF, 0xFF202020, 0x80FF8000};
    for (int i = 0; i < colours; i++)
        palette[i] = colours4[i % 4];
    sub.rects[sub.num_rects++] = r;
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The PNG at the start of file: its length (through IEND) and how many IEND chunks it has.
size_t pngLength(const Bytes &file, int *iends)
{
    *iends = 0;
    // Starts behind the eight-byte signature. Each chunk then takes 12 bytes besides its data:
    // length, type and checksum, four bytes each.
    size_t p = 8;
    size_t end = 0;
    while (p + 12 <= file.size()) {
        uint32_t len = (uint32_t{file[p]} << 24) | (file[p + 1] << 16) | (file[p + 2] << 8) | file[p + 3];
        std::string type(file.begin() + static_cast<long>(p) + 4, file.begin() + static_cast<long>(p) + 8);
        // The walk goes on after IEND so that a second one would be counted. In the footer
        // checkSubFile expects, the four bytes read as a type are 0x69 0x6E 0x00 0x01; the last
        // two are not letters, so the loop breaks and end keeps the length of the PNG.
        if (type == "IEND") {
            ++*iends;
            end = p + 12;
        }
        if (type != "IEND" && type != "IHDR" && type != "IDAT" && type.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
            break;
        p += 12 + len;
    }
    return end;
}

// Four bytes per pixel, rows without gaps from the top: the layout expectedPixels builds, so the
// two buffers can be compared directly.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

bool decodePng(const Bytes &png, Picture *out)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    // The format has to be set before the resize, because PNG_IMAGE_SIZE depends on it. The row
    // stride of 0 given to the final read means rows without gaps.
    image.format = PNG_FORMAT_RGBA;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
}

// The expected RGBA bytes of a subtitle's rectangles on their bounding box.
Bytes expectedPixels(const AVSubtitle &sub, int *width, int *height, int *x0, int *y0)
{
    *x0 = INT32_MAX;
    *y0 = INT32_MAX;
    // The minima start at INT32_MAX and the maxima at 0, so sub needs at least one rectangle;
    // without one the width and height would come out negative.
    int x1 = 0, y1 = 0;
    for (unsigned i = 0; i < sub.num_rects; i++) {
        const AVSubtitleRect *r = sub.rects[i];
        *x0 = std::min(*x0, r->x);
        *y0 = std::min(*y0, r->y);
        x1 = std::max(x1, r->x + r->w);
        y1 = std::max(y1, r->y + r->h);
    }
    *width = x1 - *x0;
    *height = y1 - *y0;
    // Zero fill makes every pixel that no rectangle covers transparent black.
    Bytes px(static_cast<size_t>(*width * *height * 4), 0);
    for (unsigned i = 0; i < sub.num_rects; i++) {
        const AVSubtitleRect *r = sub.rects[i];
        const auto *palette = reinterpret_cast<const uint32_t *>(r->data[1]);
        for (int row = 0; row < r->h; row++)
            for (int col = 0; col < r->w; col++) {
                uint32_t c = palette[r->data[0][row * r->linesize[0] + col]];
                // The offset is taken relative to the box. With rectangles at (100, 450) and (400,
                // 500) on a box 400 wide, the second one's first pixel is at row 50, column 300,
                // which is byte (50 * 400 + 300) * 4 = 81200.
                uint8_t *o = &px[static_cast<size_t>(((r->y - *y0 + row) * *width + (r->x - *x0 + col)) * 4)];
                // Reorders the palette's alpha-first word into RGBA bytes; the colours are not
                // multiplied by alpha.
                o[0] = static_cast<uint8_t>(c >> 16);
                o[1] = static_cast<uint8_t>(c >> 8);
                o[2] = static_cast<uint8_t>(c);
                o[3] = static_cast<uint8_t>(c >> 24);
            }
    }
    return px;
}

// A finished picture file: PNG, one IEND, then exactly the footer with x and y.
Picture checkSubFile(const std::string &path, int16_t x, int16_t y)
{
    Bytes file = readFile(path);
    int iends = 0;
    size_t length = pngLength(file, &iends);
    // The helper returns a value, so it uses EXPECT: the fatal ASSERT macros need a function
    // returning void.
    EXPECT_EQ(iends, 1);
    EXPECT_EQ(file.size(), length + 20);
    Bytes footer(file.end() - 20, file.end());
    // x and y are stored low byte first: x = 266 (0x010A) becomes 0x0A 0x01, and y = 780 (0x030C)
    // becomes 0x0C 0x03.
    Bytes expected = {0x71, 0x75, 0x6F, 0x72, 0x69, 0x6E, 0x00, 0x01,
                      static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                      static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8), 0, 0, 0, 0, 0x14, 0x00, 0x00, 0x00};
    EXPECT_EQ(footer, expected);
    Picture pic;
    EXPECT_TRUE(decodePng(Bytes(file.begin(), file.begin() + static_cast<long>(length)), &pic));
    return pic;
}

// Encodes sub with FFmpeg's DVB subtitle encoder (optionally inserting a display
// definition segment) and decodes it again with FFmpeg's decoder into out.
Bytes dvbRoundTrip(const AVSubtitle &sub, bool displayDefinition, AVSubtitle *out)
{
    const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
    const AVCodec *decoder = avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
    EXPECT_TRUE(encoder && decoder);
    AVCodecContext *enc = avcodec_alloc_context3(encoder);
    // This canvas is the reference for the rescaled positions: the caller divides by 720 and 576
    // to find where the picture belongs on 1920 x 1080.
    enc->width = 720;
    enc->height = 576;
    enc->time_base = AVRational{1, 90000};
    EXPECT_EQ(avcodec_open2(enc, encoder, nullptr), 0);
    Bytes packet(1 << 20);
    int n = avcodec_encode_subtitle(enc, packet.data(), static_cast<int>(packet.size()), &sub);
    EXPECT_GT(n, 0);
    // An encoding error gives a negative n; without the clamp its conversion to size_t would ask
    // for an enormous vector.
    packet.resize(static_cast<size_t>(std::max(n, 0)));
    avcodec_free_context(&enc);
    // The encoder writes a display definition segment (720 x 576, no window) first: kept
    // or cut out.
    EXPECT_TRUE(packet.size() > 6 && packet[0] == 0x0F && packet[1] == 0x14);
    // A segment has a six-byte header whose last two bytes are the length of the rest, high byte
    // first. A length of 5 therefore removes 11 bytes, and the next segment moves to the front.
    if (!displayDefinition && packet.size() > 6 && packet[1] == 0x14)
        packet.erase(packet.begin(), packet.begin() + 6 + ((packet[4] << 8) | packet[5]));
    AVCodecContext *dec = avcodec_alloc_context3(decoder);
    EXPECT_EQ(avcodec_open2(dec, decoder, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    Bytes padded = packet;
    // FFmpeg requires zeroed padding behind the input. It goes into a copy and is left out of
    // pkt->size, so the packet returned to the caller holds the segments alone.
    padded.resize(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The packet borrows the vector's memory. It has no buffer reference of its own, so
    // av_packet_free leaves that memory to padded.
    pkt->data = padded.data();
    pkt->size = static_cast<int>(packet.size());
    int got = 0;
    EXPECT_GE(avcodec_decode_subtitle2(dec, out, &got, pkt), 0);
    EXPECT_EQ(got, 1);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    return packet;
}

class SubPicturesTest : public testing::Test {
protected:
    // Where the tests look for the files of a timeline constructed with 0.
    std::string dir = "/data/tmp/subs/0";
};

}  // namespace

TEST_F(SubPicturesTest, RenderingPlacesRectanglesOnTheirBoundingBox)
{
    Subtitle s;
    addRect(s.sub, 100, 450, 200, 40);
    addRect(s.sub, 400, 500, 100, 30);
    SubPoint origin{};
    std::unique_ptr<SPNGPic> pic(render_subtitle_picture(&s.sub, &origin));
    ASSERT_TRUE(pic);
    // The box spans x from 100 to 500 and y from 450 to 530, and its top left corner is reported
    // through origin.
    EXPECT_EQ(pic->width, 400);
    EXPECT_EQ(pic->height, 80);
    EXPECT_EQ(origin.x, 100);
    EXPECT_EQ(origin.y, 450);
    // The second rectangle's first pixel (index 0, transparent) and its second (white)
    // at column 300 + 1, row 50.
    EXPECT_EQ(pic->rows[50][300 * 4 + 3], 0);
    const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(&pic->rows[50][301 * 4], white, 4), 0);
    const uint8_t orange[4] = {0xFF, 0x80, 0x00, 0x80};
    EXPECT_EQ(memcmp(&pic->rows[0][3 * 4], orange, 4), 0);
    // Row 45 is below the first rectangle (rows 0 to 39) and above the second (from row 50), so
    // nothing was drawn there.
    EXPECT_EQ(pic->rows[45][250 * 4 + 3], 0);  // between the rectangles

    Subtitle none;
    EXPECT_EQ(render_subtitle_picture(&none.sub, &origin), nullptr);
    Subtitle text;
    addRect(text.sub, 0, 0, 4, 4);
    text.sub.rects[0]->type = SUBTITLE_TEXT;
    // One capture spans both refusals, so the two messages are looked up in the same text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_subtitle_picture(&text.sub, &origin), nullptr);
    Subtitle wide;
    addRect(wide.sub, 0, 0, 4, 4);
    wide.sub.rects[0]->linesize[0] = 8;
    EXPECT_EQ(render_subtitle_picture(&wide.sub, &origin), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Subtitle type is not bitmap"), std::string::npos);
    EXPECT_NE(log.find("Subtitle not coded on 1 byte for one pixel"), std::string::npos);
}

TEST_F(SubPicturesTest, StandardDefinitionPictureIsRescaled)
{
    int w = 0, h = 0;
    // The factor 1920 / 720 gives 1066.67 x 213.33, truncated.
    subtitle_scaled_size(400, 80, 1920, 1080, &w, &h);
    EXPECT_EQ(w, 1066);
    EXPECT_EQ(h, 213);
    // The width factor would make the height 1536, above 1080, so the height sets the scale
    // instead: 720 * 1080 / 576 = 1350.
    subtitle_scaled_size(720, 576, 1920, 1080, &w, &h);  // bound by the height
    EXPECT_EQ(w, 1350);
    EXPECT_EQ(h, 1080);

    SubtitleTimeline timeline(0);
    Subtitle s;
    addRect(s.sub, 100, 450, 200, 40);
    addRect(s.sub, 400, 500, 100, 30);
    s.sub.end_display_time = 2000;
    // The false says that there was no display definition, which selects rescaling; with true,
    // size and position stay as decoded.
    timeline.handleSubtitle(false, &s.sub, 900000, 1920, 1080);
    EXPECT_EQ(access((dir + "/1.tmp.png").c_str(), F_OK), -1);
    // The left edge scales to 1920 * 100 / 720 = 266. Vertically the bottom edge is scaled: 1080 *
    // 530 / 576 = 993, less the new height of 213, gives 780.
    Picture pic = checkSubFile(dir + "/1.sub", 266, 780);
    EXPECT_EQ(pic.width, 1066);
    EXPECT_EQ(pic.height, 213);
    EXPECT_EQ(timeline.lookup(900000), 1);
}

TEST_F(SubPicturesTest, DvbSubtitlesFromFfmpegBecomePictureFiles)
{
    Subtitle source;
    addRect(source.sub, 100, 450, 200, 40);
    addRect(source.sub, 400, 500, 100, 30);
    source.sub.end_display_time = 3000;
    SubtitleTimeline timeline(0);
    // One timeline serves both passes, so the rescaled picture gets number 1 and the unscaled one
    // number 2.
    for (bool dds : {false, true}) {
        Subtitle decoded;
        Bytes packet = dvbRoundTrip(source.sub, dds, &decoded.sub);
        // Stops here on a wrong count, since expectedPixels below needs rectangles to work on.
        ASSERT_EQ(decoded.sub.num_rects, 2u);
        EXPECT_EQ(dvbsub_has_display_definition(packet.data(), packet.size()), dds);
        // The same segments behind two leading bytes, as in a PES data field, must give the same
        // answer.
        Bytes pes = {0x20, 0x00};
        pes.insert(pes.end(), packet.begin(), packet.end());
        EXPECT_EQ(dvbsub_has_display_definition(pes.data(), pes.size()), dds);

        int width = 0, height = 0, x0 = 0, y0 = 0;
        Bytes pixels = expectedPixels(decoded.sub, &width, &height, &x0, &y0);
        timeline.handleSubtitle(dvbsub_has_display_definition(packet.data(), packet.size()), &decoded.sub,
                                dds ? 2000000 : 1000000, 1920, 1080);
        std::string path = dir + "/" + std::to_string(timeline.lastPicture()) + ".sub";
        if (dds) {
            Picture pic = checkSubFile(path, static_cast<int16_t>(x0), static_cast<int16_t>(y0));
            EXPECT_EQ(pic.width, width);
            EXPECT_EQ(pic.height, height);
            // Pixels are compared just for the unscaled picture; rescaling resamples them, so the
            // other branch checks size and position.
            EXPECT_EQ(pic.rgba, pixels);
        } else {
            int sw = 0, sh = 0;
            subtitle_scaled_size(width, height, 1920, 1080, &sw, &sh);
            int x = 1920 * x0 / 720;
            int y = 1080 * (y0 + height) / 576 - sh;
            Picture pic = checkSubFile(path, static_cast<int16_t>(x), static_cast<int16_t>(y));
            EXPECT_EQ(pic.width, sw);
            EXPECT_EQ(pic.height, sh);
        }
    }
    EXPECT_EQ(timeline.lastPicture(), 2);
}

TEST_F(SubPicturesTest, WhatIsNotWritten)
{
    SubtitleTimeline timeline(0);
    Subtitle s;
    addRect(s.sub, 10, 10, 8, 8);
    s.sub.end_display_time = 1000;
    timeline.handleSubtitle(false, &s.sub, 0, 1920, 1080);  // pts 0
    EXPECT_EQ(timeline.size(), 0u);
    s.sub.format = 1;
    testing::internal::CaptureStderr();
    timeline.handleSubtitle(false, &s.sub, 90000, 1920, 1080);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The subtitle is not in a graphic format, enum val: 1"),
              std::string::npos);
    EXPECT_EQ(timeline.size(), 0u);
    // Back to the graphic format, since the same subtitle is used again below.
    s.sub.format = 0;
    // No rectangles: a clearing entry, no file.
    Subtitle empty;
    empty.sub.end_display_time = 1000;
    timeline.handleSubtitle(false, &empty.sub, 90000, 1920, 1080);
    EXPECT_EQ(timeline.size(), 1u);
    EXPECT_EQ(timeline.lastPicture(), 0);
    // An entry with picture 0 looks the same to the caller as having no entry at this time:
    // nothing is shown.
    EXPECT_EQ(timeline.lookup(90000), 0);
    // The directory vanished: the picture cannot be written, no entry; the directory is
    // made again for the next one.
    ASSERT_EQ(remove_tree_contents(dir.c_str()), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    testing::internal::CaptureStderr();
    timeline.handleSubtitle(true, &s.sub, 180000, 1920, 1080);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not write picture sub: " + dir + "/1.tmp.png"),
              std::string::npos);
    // The one entry is the clearing entry from before. The failed picture still used up number 1,
    // which is why the next file is 2.sub.
    EXPECT_EQ(timeline.size(), 1u);
    struct stat st;
    EXPECT_EQ(stat(dir.c_str(), &st), 0);
    timeline.handleSubtitle(true, &s.sub, 270000, 1920, 1080);
    checkSubFile(dir + "/2.sub", 10, 10);
    // A footer that cannot be appended is logged.
    SPNGPic pic(2, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(append_picture_footer(&pic, "/data/tmp/subs/none/x.png"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Cannot open the file: /data/tmp/subs/none/x.png to append quorin header:No such file"),
              std::string::npos);
}

// A link planted at the picture being written, or at the file that takes its footer: the
// file it points to stays as it was and the picture is not entered.
TEST_F(SubPicturesTest, PlantedLinksAreNeverWrittenThrough)
{
    SubtitleTimeline timeline(0);
    // The link has to exist before the first picture, whose temporary name is 1.tmp.png. The &&
    // chain returns 0 just when each step succeeded, so a missing directory or a leftover file of
    // that name stops the test here.
    ASSERT_EQ(system(("mkdir -p /quorin/victim && echo precious > /quorin/victim/file && "
                      "ln -s /quorin/victim/file " + dir + "/1.tmp.png").c_str()),
              0);
    Subtitle s;
    addRect(s.sub, 10, 10, 8, 8);
    s.sub.end_display_time = 1000;
    testing::internal::CaptureStderr();
    timeline.handleSubtitle(true, &s.sub, 90000, 1920, 1080);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not write picture sub: " + dir + "/1.tmp.png"),
              std::string::npos);
    EXPECT_EQ(timeline.size(), 0u);
    SPNGPic pic(2, 2);
    testing::internal::CaptureStderr();
    // Tries the footer on its own, because the failed picture above may not have reached that
    // step.
    EXPECT_EQ(append_picture_footer(&pic, (dir + "/1.tmp.png").c_str()), -1);
    testing::internal::GetCapturedStderr();
    std::ifstream in("/quorin/victim/file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
}

TEST(SubtitleTimelineRules, LookUps)
{
    // Entries are added with their numbers directly, so no picture files are needed. Display times
    // are in milliseconds, 90 ticks each. The order of the look-ups matters, because a look-up
    // discards entries that a later one has replaced.
    SubtitleTimeline timeline(0);
    AVSubtitle sub = {};
    sub.start_display_time = 0;
    sub.end_display_time = 1000;  // 90,000 ticks
    timeline.add(1, &sub, 100000);   // [100000, 190000)
    timeline.add(2, &sub, 200000);   // [200000, 290000)
    timeline.add(3, &sub, 250000);   // [250000, 340000)
    EXPECT_EQ(timeline.lookup(50000), 0);   // before the first: kept
    EXPECT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline.lookup(100000), 1);
    EXPECT_EQ(timeline.lookup(189999), 1);
    EXPECT_EQ(timeline.lookup(190000), 0);  // the end no longer applies
    EXPECT_EQ(timeline.size(), 3u);
    // 260000 lies inside both the second and the third entry. The later one wins, and the two
    // before it are dropped.
    EXPECT_EQ(timeline.lookup(260000), 3);  // the second's successor has begun
    EXPECT_EQ(timeline.size(), 1u);
    EXPECT_EQ(timeline.lookup(400000), 0);  // the last entry stays
    EXPECT_EQ(timeline.size(), 1u);
    timeline.clear();
    EXPECT_EQ(timeline.lookup(260000), 0);
    sub.start_display_time = 500;
    // Starts at 500 * 90 = 45000 ticks, and the two look-ups sit on either side of that. A pts of
    // 0 is accepted here, unlike in handleSubtitle.
    timeline.add(4, &sub, 0);
    EXPECT_EQ(timeline.lookup(44999), 0);
    EXPECT_EQ(timeline.lookup(45000), 4);
}

TEST(SubtitleTimelineRules, HoldsAtMost1024Entries)
{
    SubtitleTimeline timeline(0);
    AVSubtitle sub = {};
    // One millisecond is 90 ticks, so entries 1000 ticks apart do not overlap and each look-up can
    // match one entry at most.
    sub.end_display_time = 1;
    for (int i = 1; i <= 1025; i++)
        timeline.add(i, &sub, i * 1000);
    EXPECT_EQ(timeline.size(), 1024u);
    // Entry 2 is now the oldest and starts at 2000, so 1000 lies before everything kept.
    EXPECT_EQ(timeline.lookup(1000), 0);  // the first was pushed out
    EXPECT_EQ(timeline.lookup(2000), 2);
}
