// Sequence parameter sets with VUI and HRD, picture parameter sets, SEI, names.
#include "codecs/h264_params.h"

#include "h264_units.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Writes one HRD parameter block in bitstream order: the count, the two 4-bit scales, one rate,
// size and CBR flag per buffer, then four 5-bit lengths, so each length must lie between 0 and 31.
void hrd(BitWriter &w, int cpb_cnt_minus1, int initial_len, int removal_len, int output_len, int offset_len)
{
    w.ue(static_cast<uint64_t>(cpb_cnt_minus1)).u(4, 4).u(6, 4);
    // The bound is inclusive because the coded count is one less than the real one: cpb_cnt_minus1
    // 1 writes two entries. One entry too few would shift the length fields that follow.
    for (int i = 0; i <= cpb_cnt_minus1; i++)
        w.ue(1000).ue(2000).u(0, 1);
    // The first three lengths are coded minus one, so 23 means a 24-bit delay. The last,
    // time_offset_length, is coded as it is, and 0 means that no time offset bits exist.
    w.u(static_cast<uint64_t>(initial_len), 5).u(static_cast<uint64_t>(removal_len), 5);
    w.u(static_cast<uint64_t>(output_len), 5).u(static_cast<uint64_t>(offset_len), 5);
}

// The VUI fields before the HRDs, with aspect ratio 255 and timing info.
void vuiHead(BitWriter &w)
{
    // Aspect ratio code 255 means an explicit ratio, so a 16-bit width and a 16-bit height follow
    // it; any other code has no such fields.
    w.u(1, 1).u(255, 8).u(16, 16).u(11, 16);  // aspect ratio
    w.u(0, 1);                                // overscan
    w.u(1, 1).u(5, 3).u(0, 1).u(1, 1).u(1, 8).u(1, 8).u(1, 8);
    w.u(0, 1);                                // chroma location
    // 60000 / 1001 counts fields, which gives 29.97 frames per second.
    w.u(1, 1).u(1001, 32).u(60000, 32).u(1, 1);
}

// Wraps SEI messages, which already carry their type and size bytes, in a unit of type 6. The
// messages end on a byte boundary, so the closing stop bit and its padding are exactly the byte
// 0x80.
std::vector<uint8_t> seiUnit(const std::vector<uint8_t> &messages)
{
    std::vector<uint8_t> rbsp = messages;
    rbsp.push_back(0x80);
    return nalUnit(0, 6, rbsp);
}

}  // namespace

// Follows the macroblock counts to the picture size. Progressive: 68 * 16 = 1088 lines, and 4 crop
// units of 2 lines leave 1080. Interlaced: a map unit covers two macroblock rows, so 34 * 32 =
// 1088, and a crop unit is 4 lines, so 2 units remove the same 8.
TEST(H264Sps, SizesAfterCropping)
{
    struct Case {
        int frame_mbs_only, height_units, crop_bottom, width, height;
    } cases[] = {
        {1, 68, 4, 1920, 1080},
        {0, 34, 2, 1920, 1080},
        {1, 45, 0, 1920, 720},
    };
    for (const Case &c : cases) {
        SpsFields f;
        f.frame_mbs_only = c.frame_mbs_only;
        f.height_map_units = c.height_units;
        // With no bottom crop the flag is 0 and the four offsets are absent, so the 720-line case
        // also covers a set without cropping fields.
        f.crop = c.crop_bottom != 0;
        f.crop_bottom = c.crop_bottom;
        auto ctx = zeroContext();
        std::vector<uint8_t> unit = spsUnit(f);
        ASSERT_EQ(h264_parse_sps(unit.data(), unit.size(), ctx.get()), 0);
        EXPECT_EQ(ctx->width, c.width);
        EXPECT_EQ(ctx->height, c.height);
        EXPECT_EQ(ctx->frame_mbs_only_flag, c.frame_mbs_only);
        // The bit is in the stream only when frame_mbs_only is 0, and spsUnit then writes 1; for
        // progressive streams the parser has to give 0.
        EXPECT_EQ(ctx->mb_adaptive_frame_field_flag, c.frame_mbs_only ? 0 : 1);
        EXPECT_EQ(ctx->frame_crop_bottom_offset, c.crop_bottom);
    }
}

TEST(H264Sps, ChromaFormatByProfile)
{
    SpsFields main;
    main.profile = 77;
    auto ctx = zeroContext();
    // Profile 77 has no chroma format in its parameter set. The stale 9 shows that the parser
    // stores the implied 4:2:0 value 1 and does not just leave the field alone.
    ctx->chroma_format_idc = 9;
    std::vector<uint8_t> unit = spsUnit(main);
    ASSERT_EQ(h264_parse_sps(unit.data(), unit.size(), ctx.get()), 0);
    EXPECT_EQ(ctx->chroma_format_idc, 1);
    EXPECT_EQ(ctx->chroma_420, 1);
    EXPECT_EQ(ctx->profile_idc, 77);

    SpsFields high;
    // The default profile 100 does carry the field. The context is reused, so chroma_420 must also
    // be cleared from the 1 set above.
    high.chroma_format_idc = 2;
    unit = spsUnit(high);
    ASSERT_EQ(h264_parse_sps(unit.data(), unit.size(), ctx.get()), 0);
    EXPECT_EQ(ctx->chroma_format_idc, 2);
    EXPECT_EQ(ctx->chroma_420, 0);
    EXPECT_EQ(ctx->width, 1920);  // the fields after the high-profile part are read right
}

TEST(H264Sps, PocCycleOffsetsWrapAndCap)
{
    SpsFields f;
    f.poc_type = 1;
    // Offsets are kept in 16 bits: 40000 becomes 40000 - 65536 = -25536, and -40000 becomes 25536.
    f.ref_frame_offsets = {40000, -40000, 7};
    auto ctx = zeroContext();
    std::vector<uint8_t> unit = spsUnit(f);
    ASSERT_EQ(h264_parse_sps(unit.data(), unit.size(), ctx.get()), 0);
    EXPECT_EQ(ctx->num_ref_frames_in_pic_order_cnt_cycle, 3);
    EXPECT_EQ(ctx->offset_for_ref_frame[0], static_cast<int16_t>(40000));
    EXPECT_EQ(ctx->offset_for_ref_frame[1], static_cast<int16_t>(-40000));
    EXPECT_EQ(ctx->offset_for_ref_frame[2], 7);

    f.ref_frame_offsets.assign(300, 1);
    // Only the last of the 300 offsets is 99. Finding it in slot 255 shows that entries past the
    // limit land on that slot; had they been dropped, it would hold 1.
    f.ref_frame_offsets.back() = 99;
    unit = spsUnit(f);
    ASSERT_EQ(h264_parse_sps(unit.data(), unit.size(), ctx.get()), 0);
    EXPECT_EQ(ctx->offset_for_ref_frame[254], 1);
    EXPECT_EQ(ctx->offset_for_ref_frame[255], 99);
}

// The NAL and VCL HRDs share one set of context fields, and the one read last wins. The two blocks
// differ in every value checked, so anything left over from the first would show.
TEST(H264Sps, VuiWithBothHrdsKeepsTheSecond)
{
    SpsFields f;
    f.vui = [](BitWriter &w) {
        vuiHead(w);
        w.u(1, 1);
        hrd(w, 1, 23, 15, 9, 24);
        w.u(1, 1);
        hrd(w, 0, 17, 11, 5, 0);
        // This flag is in the syntax only when at least one HRD is present.
        w.u(0, 1);  // low_delay
        w.u(1, 1);  // pic_struct_present_flag
        // Bitstream restriction part: two flags and six Exp-Golomb values, which close the VUI.
        w.u(1, 1).u(1, 1).ue(2).ue(1).ue(16).ue(16).ue(2).ue(4);
    };
    auto ctx = zeroContext();
    std::vector<uint8_t> unit = spsUnit(f);
    ASSERT_EQ(h264_parse_sps(unit.data(), unit.size(), ctx.get()), 0);
    EXPECT_EQ(ctx->nal_hrd_present, 1);
    EXPECT_EQ(ctx->vcl_hrd_present, 1);
    EXPECT_EQ(ctx->cpb_dpb_delays_present, 1);
    EXPECT_EQ(ctx->pic_struct_present_flag, 1);
    EXPECT_EQ(ctx->cpb_cnt_minus1, 0);
    EXPECT_EQ(ctx->initial_cpb_removal_delay_length_minus1, 17);
    EXPECT_EQ(ctx->cpb_removal_delay_length_minus1, 11);
    EXPECT_EQ(ctx->dpb_output_delay_length_minus1, 5);
    EXPECT_EQ(ctx->time_offset_length, 0);
}

TEST(H264Sps, CutShortFailsAndKeepsWhatWasRead)
{
    SpsFields f;
    f.profile = 66;
    f.level = 31;
    std::vector<uint8_t> unit = spsUnit(f);
    // The cut leaves the profile and level bytes but not the rest of the set. The parser writes
    // into the context as it reads, so those two values stay after the failure; there is no
    // rollback at this level.
    unit.resize(9);
    auto ctx = zeroContext();
    EXPECT_EQ(h264_parse_sps(unit.data(), unit.size(), ctx.get()), -1);
    EXPECT_EQ(ctx->profile_idc, 66);
    EXPECT_EQ(ctx->level_idc, 31);
    // A start code with no unit header byte behind it.
    const uint8_t headerOnly[] = {0, 0, 1};
    EXPECT_EQ(h264_parse_sps(headerOnly, sizeof headerOnly, ctx.get()), -1);
}

TEST(H264Pps, KeptFields)
{
    auto ctx = zeroContext();
    // The redundant picture flag is the last bit ppsUnit writes, so reading it as 1 depends on the
    // fields before it being consumed at their right lengths.
    std::vector<uint8_t> unit = ppsUnit(1, 1);
    ASSERT_EQ(h264_parse_pps(unit.data(), unit.size(), ctx.get()), 0);
    EXPECT_EQ(ctx->pic_order_present_flag, 1);
    EXPECT_EQ(ctx->num_ref_idx_l0_active_minus1, 2);
    EXPECT_EQ(ctx->num_ref_idx_l1_active_minus1, 1);
    EXPECT_EQ(ctx->redundant_pic_cnt_present_flag, 1);
}

TEST(H264Find, ParameterSetsInABlock)
{
    SpsFields f;
    std::vector<uint8_t> block = concat({audUnit(), spsUnit(f), ppsUnit()});
    auto ctx = zeroContext();
    EXPECT_EQ(h264_find_sps(block.data(), block.size(), ctx.get()), 1);
    // No cropping by default, so 68 * 16 lines.
    EXPECT_EQ(ctx->height, 1088);
    EXPECT_EQ(h264_find_pps(block.data(), block.size(), ctx.get()), 1);
    std::vector<uint8_t> noSps = concat({audUnit(), ppsUnit()});
    EXPECT_EQ(h264_find_sps(noSps.data(), noSps.size(), ctx.get()), -1);
    // 0x67 is the header of a parameter set and 0x64 its profile, 100, after which the data ends.
    // A set that is found but cannot be parsed gives the same -1 as one that is missing.
    std::vector<uint8_t> broken = {0, 0, 0, 1, 0x67, 0x64};
    EXPECT_EQ(h264_find_sps(broken.data(), broken.size(), ctx.get()), -1);
}

TEST(H264Sei, PictureTimingAndPayloadHeaders)
{
    auto ctx = zeroContext();
    ctx->pic_struct_present_flag = 1;
    ctx->cpb_dpb_delays_present = 1;
    // Coded minus one: both delays are 8 bits wide, which is why the payload below starts with two
    // whole bytes.
    ctx->cpb_removal_delay_length_minus1 = 7;
    ctx->dpb_output_delay_length_minus1 = 7;
    struct Case {
        int pic_struct;
        bool timestamp;
    } cases[] = {{3, false}, {9, false}, {1, true}};
    for (const Case &c : cases) {
        BitWriter w;
        w.u(0x12, 8).u(0x34, 8).u(static_cast<uint64_t>(c.pic_struct), 4);
        // Values above 8 are reserved and have no clock timestamps, yet the parser still stores
        // the 9.
        if (c.pic_struct <= 8) {
            // Value 3 stands for two fields and has two timestamp flags, value 1 has one. This
            // covers only the values in the table; 4 to 8 have two or three.
            int n = c.pic_struct == 3 ? 2 : 1;
            for (int i = 0; i < n; i++) {
                w.u(c.timestamp ? 1 : 0, 1);
                if (c.timestamp)
                    w.u(0, 2).u(0, 1).u(0, 5).u(1, 1).u(0, 1).u(0, 1).u(12, 8).u(1, 6).u(2, 6).u(3, 5);
            }
        }
        std::vector<uint8_t> payload = w.trailing().bytes();
        // Payload type 1 is picture timing. Type and size fit in one byte each because both are
        // below 255.
        std::vector<uint8_t> message = {1, static_cast<uint8_t>(payload.size())};
        message.insert(message.end(), payload.begin(), payload.end());
        std::vector<uint8_t> unit = seiUnit(message);
        // The context is shared by the cases, so an impossible value is set first to prove that
        // each parse writes the field.
        ctx->pic_struct = -1;
        EXPECT_EQ(h264_parse_sei(unit.data(), unit.size(), ctx.get()), 0);
        EXPECT_EQ(ctx->pic_struct, c.pic_struct);
    }
}

TEST(H264Sei, ShortUnitsLongTypesAndBrokenPayloads)
{
    auto ctx = zeroContext();
    const std::vector<uint8_t> tiny = {0, 0, 1, 6, 0x80};
    EXPECT_EQ(h264_parse_sei(tiny.data(), tiny.size(), ctx.get()), 0);
    // Type FF 2D (300, unknown) of three bytes, then a picture timing whose payload is
    // too short: the unit still parses.
    ctx->pic_struct_present_flag = 1;
    ctx->cpb_dpb_delays_present = 1;
    // With two 24-bit delays the timing message needs 48 bits before pic_struct, but the payload
    // below has a single byte, 0xAA.
    ctx->cpb_removal_delay_length_minus1 = 23;
    ctx->dpb_output_delay_length_minus1 = 23;
    std::vector<uint8_t> unit = seiUnit({0xFF, 0x2D, 3, 'a', 'b', 'c', 1, 1, 0xAA});
    EXPECT_EQ(h264_parse_sei(unit.data(), unit.size(), ctx.get()), 0);
    // A payload size running past the unit fails it.
    std::vector<uint8_t> overlong = seiUnit({5, 40, 1, 2, 3});
    // The message declares 40 bytes where only three and the trailing byte are left.
    EXPECT_EQ(h264_parse_sei(overlong.data(), overlong.size(), ctx.get()), -1);

    size_t count = 0;
    const uint8_t ff[] = {0xFF, 0x2D, 0x77};
    // Each FF adds 255 and the first other byte ends the value: 255 + 45 = 300. The 0x77 belongs
    // to what follows, so two bytes are counted.
    EXPECT_EQ(sei_read_ff_value(ff, sizeof ff, &count), 300u);
    EXPECT_EQ(count, 2u);
    const uint8_t allFf[] = {0xFF, 0xFF};
    // With no closing byte, the reader stops at the end of the buffer and returns the sum so far,
    // 2 * 255.
    EXPECT_EQ(sei_read_ff_value(allFf, sizeof allFf, &count), 510u);
    EXPECT_EQ(count, 2u);
}

TEST(H264Names, ProfileAndLevel)
{
    // Levels are ten times the printed number, and a zero decimal is dropped: 41 gives 4.1, 30
    // gives 3. An unknown profile is printed in hex, 200 as c8, and an unknown level in decimal.
    struct Case {
        unsigned profile, level;
        const char *name;
    } cases[] = {
        {100, 41, "H.264 High@4.1"},
        {77, 30, "H.264 Main@3"},
        {66, 9, "H.264 Baseline@unknown level 9"},
        {122, 51, "H.264 High 4:2:2@5.1"},
        {200, 40, "H.264 Unknown Profile c8@4"},
    };
    for (const Case &c : cases) {
        // The caller owns the returned string and releases it with free, not delete.
        char *name = h264_profile_level_name(c.profile, c.level);
        EXPECT_STREQ(name, c.name);
        free(name);
    }
}
