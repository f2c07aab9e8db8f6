// Sequence and picture parameter sets, SEI and slice units for the H.264 tests.
#ifndef CODECS_TEST_H264_UNITS_H
#define CODECS_TEST_H264_UNITS_H

#include "bit_writer.h"
#include "codecs/h264_params.h"

#include <cstring>
#include <functional>
#include <memory>

// A zero-filled picture context, as a stream starts with.
inline std::unique_ptr<H264Dec_t> zeroContext()
{
    // The caller owns the context. Clearing it with memset relies on H264Dec_t being plain data; a
    // member with a constructor would be overwritten.
    auto ctx = std::make_unique<H264Dec_t>();
    memset(ctx.get(), 0, sizeof(H264Dec_t));
    return ctx;
}

// The defaults describe a progressive High profile stream of 1920 x 1088 with order count type 0.
// SliceFields has to agree with them: its bit widths are the two log2 values here plus 4, and its
// frame_mbs_only must match.
struct SpsFields {
    int profile = 100;
    int level = 40;
    int chroma_format_idc = 1;
    int log2_max_frame_num_minus4 = 0;
    int poc_type = 0;
    int log2_max_poc_lsb_minus4 = 0;
    std::vector<int> ref_frame_offsets;  // poc type 1
    int offset_for_non_ref_pic = 0;
    int offset_for_top_to_bottom = 0;
    int width_mbs = 120;
    int height_map_units = 68;
    int frame_mbs_only = 1;
    int crop_right = 0;
    int crop_bottom = 0;
    // The crop offsets are written only when this is set.
    bool crop = false;
    std::function<void(BitWriter &)> vui;  // written after vui_parameters_present_flag 1
};

inline std::vector<uint8_t> spsUnit(const SpsFields &f)
{
    BitWriter w;
    w.u(static_cast<uint64_t>(f.profile), 8).u(0, 8).u(static_cast<uint64_t>(f.level), 8).ue(0);
    // Only these profiles carry the chroma format, bit depths and scaling flag. For any other
    // profile chroma_format_idc is ignored.
    if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 144) {
        w.ue(static_cast<uint64_t>(f.chroma_format_idc));
        if (f.chroma_format_idc == 3)
            w.u(0, 1);
        w.ue(0).ue(0).u(0, 1).u(0, 1);
    }
    w.ue(static_cast<uint64_t>(f.log2_max_frame_num_minus4)).ue(static_cast<uint64_t>(f.poc_type));
    if (f.poc_type == 0) {
        w.ue(static_cast<uint64_t>(f.log2_max_poc_lsb_minus4));
    } else if (f.poc_type == 1) {
        // The leading 0 says that slices carry an order count delta, which the type 1 test writes
        // itself.
        w.u(0, 1).se(f.offset_for_non_ref_pic).se(f.offset_for_top_to_bottom).ue(f.ref_frame_offsets.size());
        for (int o : f.ref_frame_offsets)
            w.se(o);
    }
    // Sizes are coded minus one, so both must be at least 1.
    w.ue(4).u(0, 1).ue(static_cast<uint64_t>(f.width_mbs - 1)).ue(static_cast<uint64_t>(f.height_map_units - 1));
    w.u(static_cast<uint64_t>(f.frame_mbs_only), 1);
    if (!f.frame_mbs_only)
        w.u(1, 1);
    w.u(1, 1);
    w.u(f.crop ? 1 : 0, 1);
    if (f.crop)
        w.ue(0).ue(static_cast<uint64_t>(f.crop_right)).ue(0).ue(static_cast<uint64_t>(f.crop_bottom));
    // An empty function counts as false, so the flag is 0 and no VUI follows.
    w.u(f.vui ? 1 : 0, 1);
    if (f.vui)
        f.vui(w);
    return nalUnit(3, 7, w.trailing().bytes());
}

// sliceUnit writes neither a bottom order count delta nor a redundant picture count, so its frame
// slices fit a set made with both arguments 0.
inline std::vector<uint8_t> ppsUnit(int pic_order_present = 0, int redundant = 0)
{
    BitWriter w;
    w.ue(0).ue(0).u(0, 1).u(static_cast<uint64_t>(pic_order_present), 1).ue(0).ue(2).ue(1);
    w.u(0, 1).u(0, 2).se(0).se(0).se(0).u(1, 1).u(0, 1).u(static_cast<uint64_t>(redundant), 1);
    return nalUnit(3, 8, w.trailing().bytes());
}

// A slice header of a frame (frame_mbs_only streams) or a field; poc type 0 fields.
struct SliceFields {
    int type = 5;         // nal_unit_type
    int ref_idc = 3;
    int slice_type = 7;   // I
    int frame_num = 0;
    int log2_frame_num = 4;
    bool frame_mbs_only = true;
    // Written only when frame_mbs_only is false.
    int field = 0;        // 0 frame, 1 top, 2 bottom
    int idr_pic_id = 0;
    int poc_lsb = 0;
    int log2_poc_lsb = 4;
    bool poc_type0 = true;
    // Called only when ref_idc is not 0, since other pictures have no marking syntax.
    std::function<void(BitWriter &)> marking;  // replaces the default marking syntax
};

inline std::vector<uint8_t> sliceUnit(const SliceFields &f)
{
    BitWriter w;
    w.ue(0).ue(static_cast<uint64_t>(f.slice_type)).ue(0).u(static_cast<uint64_t>(f.frame_num), f.log2_frame_num);
    if (!f.frame_mbs_only) {
        w.u(f.field ? 1 : 0, 1);
        if (f.field)
            w.u(f.field == 2 ? 1 : 0, 1);
    }
    if (f.type == 5)
        w.ue(static_cast<uint64_t>(f.idr_pic_id));
    if (f.poc_type0)
        w.u(static_cast<uint64_t>(f.poc_lsb), f.log2_poc_lsb);
    // Types 5 to 9 have the same syntax as 0 to 4, so the optional fields are chosen by the
    // remainder: 7 is treated as I.
    int st = f.slice_type % 5;
    if (st == 1)
        w.u(1, 1);  // direct_spatial_mv_pred_flag
    // Flag 0 keeps the reference counts of the picture parameter set.
    if (st == 0 || st == 1 || st == 3)
        w.u(0, 1);  // num_ref_idx_active_override_flag
    if (st != 2 && st != 4)
        w.u(0, 1);  // ref_pic_list_reordering_flag_l0
    if (st == 1)
        w.u(0, 1);  // _l1
    // IDR slices have two flags here. Other reference slices have one, and 0 selects the sliding
    // window.
    if (f.ref_idc) {
        if (f.marking)
            f.marking(w);
        else if (f.type == 5)
            w.u(0, 1).u(0, 1);
        else
            w.u(0, 1);
    }
    w.se(0);  // slice_qp_delta, then slice data
    w.u(0xABCDEF, 24);
    return nalUnit(f.ref_idc, f.type, w.trailing().bytes());
}

inline std::vector<uint8_t> audUnit()
{
    // 0x09 is a delimiter of reference level 0. 0xF0 holds the picture type 7 in three bits, then
    // the stop bit and padding.
    return {0, 0, 0, 1, 0x09, 0xF0};
}

#endif
