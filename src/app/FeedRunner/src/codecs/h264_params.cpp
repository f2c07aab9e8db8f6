// H.264 sequence and picture parameter sets, VUI and HRD parameters, SEI messages.
#include "codecs/h264_params.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Decodes H.264 sequence and picture parameter sets and SEI messages into the fields of one
// H264Dec_t. Each parser takes a NAL unit with its start code, lets h264_open_unit unescape it
// into a stack buffer, and reads the fields in stream order; a BitstreamErr_t from the reader ends
// the parse with -1. The sequence parameter set has to come first, because its VUI and HRD parts
// store the flags and bit lengths by which SEI timing payloads are read. h264_find_nal looks for a
// unit type in a longer buffer, and the remaining functions name a profile and level or read an
// SEI length.
const char *const SEI_NAMES[] = {
    "buffering_period", "pic_timing", "pan_scan_rect", "filler_payload",
    "user_data_registered_itu_t_t35", "user_data_unregistered", "recovery_point",
    "dec_ref_pic_marking_repetition", "spare_pic", "scene_info", "sub_seq_info",
    "sub_seq-layer_characteristics", "full_frame_freeze", "full_frame_freeze_release",
    "full_frame_snapshot", "progressive_refinement_segment_start",
    "progressive_refinement_segment_end", "motioned_constrained_slice_group_set"};
constexpr unsigned SEI_NAME_COUNT = sizeof SEI_NAMES / sizeof SEI_NAMES[0];

// The attribute makes the compiler check the arguments against the format. It sits on a separate
// declaration because a function definition does not accept it after the parameter list.
void dump(bool verbose, const char *format, ...) __attribute__((format(printf, 2, 3)));
void dump(bool verbose, const char *format, ...)
{
    if (!verbose)
        return;
    char line[256];
    va_list ap;
    va_start(ap, format);
    // Longer text is cut to 255 characters, which also limits the SEI strings dumped by parseSei.
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    h264_dump_line(true, line);
}

// Reads u(n), ue or se and dumps it as "<indent><name>: <value>".
uint32_t u(Bitstream_t *bs, int n, bool verbose, const char *label)
{
    // The read does not depend on verbose, so the reader ends at the same position with and
    // without a dump.
    uint32_t v = bs_read_bits(bs, n);
    dump(verbose, "%s: %u", label, v);
    return v;
}

uint32_t ue(Bitstream_t *bs, bool verbose, const char *label)
{
    uint32_t v = bs_read_ue(bs);
    dump(verbose, "%s: %u", label, v);
    return v;
}

int32_t se(Bitstream_t *bs, bool verbose, const char *label)
{
    int32_t v = bs_read_se(bs);
    dump(verbose, "%s: %d", label, v);
    return v;
}

// Moves past a scaling list without keeping it. The list has no length field, so its deltas have
// to be decoded to find where it ends.
void skipScalingList(Bitstream_t *bs, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; j++) {
        if (next != 0) {
            int32_t delta = bs_read_se(bs);
            // Values wrap modulo 256: 8 with a delta of -10 gives 254. A result of 0, such as 8
            // with a delta of -8, means that no more deltas follow and the remaining entries
            // repeat the last value.
            next = (last + delta) & 0xFF;
        }
        last = next == 0 ? last : next;
    }
}

// Values that are not stored are still read, since each one moves the reader to the next. The ids
// do not select a slot: ctx holds the fields of the set parsed last, and after a throw those read
// up to that point.
void parsePps(Bitstream_t *bs, H264Dec_t *ctx, bool v)
{
    ue(bs, v, "   pic_parameter_set_id");
    ue(bs, v, "   seq_parameter_set_id");
    u(bs, 1, v, "   entropy_coding_mode_flag");
    ctx->pic_order_present_flag = static_cast<uint8_t>(u(bs, 1, v, "   pic_order_present_flag"));
    uint32_t groups = ue(bs, v, "   num_slice_groups_minus1");
    if (groups > 0)
        ue(bs, v, "    slice_group_map_type");
    ctx->num_ref_idx_l0_active_minus1 = static_cast<int32_t>(ue(bs, v, "   num_ref_idx_l0_active_minus1"));
    ctx->num_ref_idx_l1_active_minus1 = static_cast<int32_t>(ue(bs, v, "   num_ref_idx_l1_active_minus1"));
    u(bs, 1, v, "   weighted_pred_flag");
    u(bs, 2, v, "   weighted_bipred_idc");
    se(bs, v, "   pic_init_qp_minus26");
    se(bs, v, "   pic_init_qs_minus26");
    se(bs, v, "   chroma_qp_index_offset");
    u(bs, 1, v, "   deblocking_filter_control_present_flag");
    u(bs, 1, v, "   constrained_intra_pred_flag");
    ctx->redundant_pic_cnt_present_flag = static_cast<uint8_t>(u(bs, 1, v, "   redundant_pic_cnt_present_flag"));
}

// Number of clock timestamps for a pic_struct of 0 to 8: one for 0 to 2, two for 3, 4 and 7, three
// for 5, 6 and 8. picTiming turns away larger values beforehand.
int clockTimestamps(int32_t pic_struct)
{
    if (pic_struct <= 2)
        return 1;
    if (pic_struct == 3 || pic_struct == 4 || pic_struct == 7)
        return 2;
    return 3;
}

// The message does not describe its own layout. Which fields are present and how wide they are
// comes from the VUI and HRD parameters in ctx, so the matching sequence parameter set must have
// been parsed before.
void picTiming(Bitstream_t *bs, H264Dec_t *ctx, bool v)
{
    if (ctx->cpb_dpb_delays_present) {
        // The stored length is 0 to 31, so the width is 1 to 32 bits, just within what
        // bs_read_bits accepts.
        u(bs, ctx->cpb_removal_delay_length_minus1 + 1, v, "    cpb_removal_delay");
        u(bs, ctx->dpb_output_delay_length_minus1 + 1, v, "    dpb_output_delay");
    }
    if (!ctx->pic_struct_present_flag)
        return;
    ctx->pic_struct = static_cast<int32_t>(u(bs, 4, v, "    pic_struct"));
    // Values above 8 have no timestamp count, so the rest of the payload is left unread.
    if (ctx->pic_struct > 8)
        return;
    for (int i = clockTimestamps(ctx->pic_struct); i > 0; i--) {
        // Each timestamp has its own flag; a 0 means that this one is absent and the next flag
        // follows directly.
        if (!u(bs, 1, v, "    clock_timestamp_flag"))
            continue;
        u(bs, 2, v, "     ct_type");
        u(bs, 1, v, "     nuit_field_base_flag");
        u(bs, 5, v, "     counting_type");
        uint32_t full = u(bs, 1, v, "     full_timestamp_flag");
        u(bs, 1, v, "     discontinuity_flag");
        u(bs, 1, v, "     cnt_dropped_flag");
        u(bs, 8, v, "     n_frame");
        // A full timestamp carries all three values. Otherwise seconds, minutes and hours each
        // depend on a flag, and a missing one ends the chain, so hours cannot appear without
        // minutes.
        if (full) {
            u(bs, 6, v, "     seconds_value");
            u(bs, 6, v, "     minutes_value");
            u(bs, 5, v, "     hours_value");
        } else if (u(bs, 1, v, "     seconds_flag")) {
            u(bs, 6, v, "      seconds_value");
            if (u(bs, 1, v, "      minutes_flag")) {
                u(bs, 6, v, "      minutes_value");
                if (u(bs, 1, v, "      hours_flag"))
                    u(bs, 5, v, "      hours_value");
            }
        }
        // A length of 0 means the field is absent.
        if (ctx->time_offset_length) {
            uint32_t raw = bs_read_bits(bs, ctx->time_offset_length);
            dump(v, "     time_offset: %d", static_cast<int32_t>(raw));
        }
    }
}

// Reads the payload types it has a case for, for the dump and for pic_struct, which picTiming
// stores. It may stop before the end of the payload, because parseSei gives it a reader limited to
// this one message.
void seiPayload(Bitstream_t *bs, H264Dec_t *ctx, uint32_t type, bool v)
{
    switch (type) {
    case 0:
        ue(bs, v, "    seq_parameter_set_id");
        for (int pass = 0; pass < 2; pass++) {
            // The first pass covers the NAL HRD and the second the VCL HRD; each has entries in
            // the message if the VUI announced it.
            if (!(pass == 0 ? ctx->nal_hrd_present : ctx->vcl_hrd_present))
                continue;
            // The count is stored minus one, so 0 still means one pair of delay and offset.
            for (int32_t i = 0; i <= ctx->cpb_cnt_minus1; i++) {
                u(bs, ctx->initial_cpb_removal_delay_length_minus1 + 1, v, "     initial_cpb_removal_delay");
                u(bs, ctx->initial_cpb_removal_delay_length_minus1 + 1, v, "     initial_cpb_removal_delay_offset");
            }
        }
        break;
    case 1:
        picTiming(bs, ctx, v);
        break;
    case 2:
        ue(bs, v, "    pan_scan_rect_id");
        if (!u(bs, 1, v, "    pan_scan_rect_cancel_flag")) {
            uint32_t count = ue(bs, v, "     pan_scan_cnd_minus1");
            // A count of 0 gives one rectangle. A count larger than the payload can hold ends with
            // a PAST_END throw, which parseSei catches for this message.
            for (uint64_t i = 0; i <= count; i++) {
                se(bs, v, "      pan_scan_rect_left_offset");
                se(bs, v, "      pan_scan_rect_right_offset");
                se(bs, v, "      pan_scan_rect_top_offset");
                se(bs, v, "      pan_scan_rect_bottom_offset");
            }
            ue(bs, v, "      pan_scan_rect_repitition_period");
        }
        break;
    case 6:
        ue(bs, v, "    recovery_frame_cnt");
        u(bs, 1, v, "    exact_match_flag");
        u(bs, 1, v, "    broken_link_flag");
        u(bs, 2, v, "    changing_slice_group_idc");
        break;
    case 7:
        u(bs, 1, v, "    original_idr_flag");
        ue(bs, v, "    original_frame_num");
        // The field flag exists in the stream when frame_mbs_only_flag is 0. The short circuit
        // keeps the bit from being read otherwise, which would shift what follows.
        if (!ctx->frame_mbs_only_flag && u(bs, 1, v, "    original_field_pic_flag"))
            u(bs, 1, v, "     original_bottom_field_flag");
        break;
    case 8:
        ue(bs, v, "    target_frame_num");
        if (u(bs, 1, v, "    spare_field_flag"))
            u(bs, 1, v, "     target_bottom_field_flag");
        ue(bs, v, "    num_spare_pics_minus1");
        break;
    case 9:
        if (u(bs, 1, v, "    scene_info_present_flag")) {
            ue(bs, v, "     scene_id");
            if (ue(bs, v, "     scene_transition_type") > 3)
                ue(bs, v, "     second_scene_id");
        }
        break;
    default:
        break;
    }
}

// Walks the messages of one SEI unit. Returns -1 if the unit has no header or a message runs past
// the end, and 0 otherwise, even if single payloads could not be decoded.
int parseSei(const uint8_t *unit, size_t length, H264Dec_t *ctx, bool v)
{
    uint8_t rbsp[H264_PARAM_UNESCAPE_MAX];
    Bitstream_t bs;
    if (!h264_open_unit(unit, length, rbsp, sizeof rbsp, &bs))
        return -1;
    if (bs_bits_left(&bs) < 16)
        return 0;
    std::string raw;
    std::string printable;
    try {
        // A message needs at least a type byte and a size byte. The closing 0x80 byte of the unit
        // is 8 bits by itself and so ends the loop.
        while (bs_bits_left(&bs) >= 16) {
            uint32_t type = 0;
            uint32_t b;
            // Each 0xFF adds 255 and the first other byte ends the number: FF 05 is 260. The size
            // below is coded the same way.
            while ((b = bs_read_bits(&bs, 8)) == 0xFF)
                type += 255;
            type += b;
            uint32_t size = 0;
            while ((b = bs_read_bits(&bs, 8)) == 0xFF)
                size += 255;
            size += b;
            dump(v, "   payload_type: %u %s", type, type < SEI_NAME_COUNT ? SEI_NAMES[type] : "unknown value");
            dump(v, "   payload_size: %u", size);
            // The buffers are reused and do not shrink, so bytes of an earlier, longer message may
            // follow the current one; size, not the string length, marks the end. The extra byte
            // keeps them from being empty when size is 0.
            if (raw.size() < size + 1) {
                raw.resize(size + 1);
                printable.resize(size + 1);
            }
            bool allPrintable = true;
            std::string bytesLine;
            for (uint32_t i = 0; i < size; i++) {
                // Taking the payload from the outer reader moves it to the next message whatever
                // seiPayload does later. A size beyond the unit throws here and ends the parse
                // with -1.
                uint8_t c = static_cast<uint8_t>(bs_read_bits(&bs, 8));
                raw[i] = static_cast<char>(c);
                printable[i] = isprint(c) ? static_cast<char>(c) : '.';
                allPrintable = allPrintable && isprint(c);
                if (v) {
                    char hex[8];
                    // A byte gives at most five characters, such as " 0xff", so eight are enough.
                    snprintf(hex, sizeof hex, " 0x%x", c);
                    bytesLine += hex;
                    if (i % 8 == 7) {
                        h264_dump_line(true, bytesLine.c_str());
                        bytesLine.clear();
                    }
                }
            }
            if (v && !bytesLine.empty())
                h264_dump_line(true, bytesLine.c_str());
            // Types 4 and 5 carry user data and are shown as text even with unprintable bytes,
            // which appear as dots. For other types one such byte suppresses the string.
            if (allPrintable || type == 4 || type == 5)
                dump(v, "    string is \"%.*s\"", static_cast<int>(size), printable.data());
            Bitstream_t payload;
            bs_init(&payload, reinterpret_cast<const uint8_t *>(raw.data()), size * 8);
            // An error inside a payload is dumped and goes no further, since the outer reader
            // already stands behind the message and can continue with the next.
            try {
                seiPayload(&payload, ctx, type, v);
            } catch (const BitstreamErr_t &e) {
                dump(v, "ERROR reading bitstream %s", e.text());
            }
        }
    } catch (const BitstreamErr_t &) {
        return -1;
    }
    return 0;
}

}  // namespace

// Prepares a unit for bit reading: checks the start code, skips it and the header byte, and
// unescapes the rest into dst. The reader points into dst, so dst has to outlive it.
bool h264_open_unit(const uint8_t *unit, size_t length, uint8_t *dst, size_t cap, Bitstream_t *bs)
{
    if (nal_unit_header(unit, length) < 0)
        return false;
    size_t header = static_cast<size_t>(nal_header_offset(unit));
    // nal_unit_header succeeded, so length is at least header + 1 and the subtraction cannot wrap.
    // For 00 00 01 67 42 00 1E, header is 3 and n is 3, which gives 24 bits.
    size_t n = length - header - 1;
    // Payload beyond cap is cut off; reading into the missing part then throws PAST_END.
    // Unescaping does not lengthen data, so cap bytes of output are enough.
    if (n > cap)
        n = cap;
    size_t out = 0;
    nal_unescape(dst, &out, unit + header + 1, n);
    bs_init(bs, dst, static_cast<uint32_t>(out * 8));
    return true;
}

// Writes into ctx while reading and does not clear it first. Fields absent from this set keep
// their former values, and on -1 those read before the error have already changed.
int h264_parse_sps(const uint8_t *unit, size_t length, H264Dec_t *ctx)
{
    uint8_t rbsp[H264_PARAM_UNESCAPE_MAX];
    Bitstream_t bs;
    if (!h264_open_unit(unit, length, rbsp, sizeof rbsp, &bs))
        return -1;
    try {
        ctx->profile_idc = static_cast<uint8_t>(bs_read_bits(&bs, 8));
        bs_read_bits(&bs, 8);
        ctx->level_idc = static_cast<uint8_t>(bs_read_bits(&bs, 8));
        bs_read_ue(&bs);
        switch (ctx->profile_idc) {
        // These profiles transmit no chroma format, so 4:2:0, which is format 1, is filled in.
        case 66:
        case 77:
        case 88:
            ctx->chroma_format_idc = 1;
            ctx->chroma_420 = 1;
            break;
        case 100:
        case 110:
        case 122:
        case 144:
            ctx->chroma_format_idc = static_cast<int32_t>(bs_read_ue(&bs));
            ctx->chroma_420 = ctx->chroma_format_idc == 1;
            if (ctx->chroma_format_idc == 3)
                ctx->separate_colour_plane_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
            ctx->bit_depth_luma_minus8 = static_cast<int32_t>(bs_read_ue(&bs));
            ctx->bit_depth_chroma_minus8 = static_cast<int32_t>(bs_read_ue(&bs));
            ctx->qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
            ctx->seq_scaling_matrix_present_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
            // The lists are not kept but must be decoded to reach the fields behind them. The
            // first six have 16 entries and the last two 64.
            if (ctx->seq_scaling_matrix_present_flag)
                for (int i = 0; i < 8; i++)
                    if (bs_read_bits(&bs, 1))
                        skipScalingList(&bs, i < 6 ? 16 : 64);
            break;
        default:
            break;
        }
        ctx->log2_max_frame_num_minus4 = static_cast<int32_t>(bs_read_ue(&bs));
        ctx->pic_order_cnt_type = static_cast<int32_t>(bs_read_ue(&bs));
        if (ctx->pic_order_cnt_type == 0) {
            ctx->log2_max_pic_order_cnt_lsb_minus4 = static_cast<int32_t>(bs_read_ue(&bs));
        } else if (ctx->pic_order_cnt_type == 1) {
            ctx->delta_pic_order_always_zero_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
            ctx->offset_for_non_ref_pic = bs_read_se(&bs);
            ctx->offset_for_top_to_bottom_field = bs_read_se(&bs);
            ctx->num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(bs_read_ue(&bs));
            uint32_t n = static_cast<uint32_t>(ctx->num_ref_frames_in_pic_order_cnt_cycle);
            // All n offsets are read to keep the reader in step, even beyond the array; the
            // surplus ones land in its last slot. An excessive n ends with a throw at the end of
            // the payload.
            for (uint32_t i = 0; i < n; i++) {
                uint32_t at = i < H264_POC_CYCLE_MAX - 1 ? i : H264_POC_CYCLE_MAX - 1;
                ctx->offset_for_ref_frame[at] = static_cast<int16_t>(bs_read_se(&bs));
            }
        }
        bs_read_ue(&bs);
        bs_read_bits(&bs, 1);
        // Sizes are coded in macroblocks of 16 minus one: 119 gives 120 * 16 = 1920. The 64-bit
        // type keeps the + 1 from wrapping.
        int64_t width_mbs = static_cast<int64_t>(bs_read_ue(&bs)) + 1;
        int64_t height_units = static_cast<int64_t>(bs_read_ue(&bs)) + 1;
        ctx->frame_mbs_only_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
        ctx->width = static_cast<int32_t>(width_mbs * 16);
        // Without frame_mbs_only_flag the height counts field units, hence the doubling: 67 with
        // the flag and 33 without it both give 1088. The flag therefore has to be read before this
        // line.
        ctx->height = static_cast<int32_t>(height_units * 16 * (2 - ctx->frame_mbs_only_flag));
        if (!ctx->frame_mbs_only_flag)
            ctx->mb_adaptive_frame_field_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
        ctx->direct_8x8_inference_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
        if (bs_read_bits(&bs, 1)) {
            ctx->frame_crop_left_offset = static_cast<int32_t>(bs_read_ue(&bs));
            ctx->frame_crop_right_offset = static_cast<int32_t>(bs_read_ue(&bs));
            ctx->frame_crop_top_offset = static_cast<int32_t>(bs_read_ue(&bs));
            ctx->frame_crop_bottom_offset = static_cast<int32_t>(bs_read_ue(&bs));
            int64_t w = ctx->width - 2LL * ctx->frame_crop_right_offset;
            // The vertical step is 2 lines for frames and 4 with field coding, so 1088 becomes
            // 1080 with a bottom offset of 4 in the first case and of 2 in the second.
            int64_t h = ctx->height - static_cast<int64_t>(ctx->frame_crop_bottom_offset) *
                                          (ctx->frame_mbs_only_flag ? 2 : 4);
            ctx->width = static_cast<int32_t>(w);
            ctx->height = static_cast<int32_t>(h);
        }
        if (bs_read_bits(&bs, 1))
            h264_parse_vui(&bs, ctx, false);
    } catch (const BitstreamErr_t &) {
        return -1;
    }
    return 0;
}

// Reads the optional VUI part at the current position of the caller's reader. Of its values, the
// HRD data and pic_struct_present_flag are stored for the SEI messages; the others are read to
// advance and for the dump. Errors propagate to the caller.
void h264_parse_vui(Bitstream_t *bs, H264Dec_t *ctx, bool v)
{
    if (u(bs, 1, v, "    aspect_ratio_info_present_flag")) {
        uint32_t idc = bs_read_bits(bs, 8);
        dump(v, "     aspect_ratio_idc:%u", idc);
        // 255 is the extended case, in which width and height of the sample aspect ratio follow
        // explicitly.
        if (idc == 255) {
            u(bs, 16, v, "     sar_width");
            u(bs, 16, v, "     sar_height");
        }
    }
    if (u(bs, 1, v, "    overscan_info_present_flag"))
        u(bs, 1, v, "     overscan_appropriate_flag");
    if (u(bs, 1, v, "    video_signal_type_present_flag")) {
        u(bs, 3, v, "     video_format");
        u(bs, 1, v, "     video_full_range_flag");
        if (u(bs, 1, v, "     colour_description_present_flag")) {
            u(bs, 8, v, "      colour_primaries");
            u(bs, 8, v, "      transfer_characteristics");
            u(bs, 8, v, "      matrix_coefficients");
        }
    }
    if (u(bs, 1, v, "    chroma_loc_info_present_flag")) {
        ue(bs, v, "     chroma_sample_loc_type_top_field");
        ue(bs, v, "     chroma_sample_loc_type_bottom_field");
    }
    if (u(bs, 1, v, "    timing_info_present_flag")) {
        u(bs, 32, v, "     num_units_in_tick");
        u(bs, 32, v, "     time_scale");
        u(bs, 1, v, "     fixed_frame_scale");
    }
    bool nal = u(bs, 1, v, "    nal_hrd_parameters_present_flag");
    if (nal) {
        ctx->nal_hrd_present = 1;
        // Either kind of HRD brings the delay fields into picture timing messages, so both
        // branches set this flag.
        ctx->cpb_dpb_delays_present = 1;
        h264_parse_hrd(ctx, bs, v);
    }
    bool vcl = u(bs, 1, v, "    vcl_hrd_parameters_present_flag");
    if (vcl) {
        ctx->vcl_hrd_present = 1;
        ctx->cpb_dpb_delays_present = 1;
        h264_parse_hrd(ctx, bs, v);
    }
    // This bit is in the stream once if at least one of the two HRD blocks was, not once for each.
    if (nal || vcl)
        u(bs, 1, v, "    low_delay_hrd_flag");
    ctx->pic_struct_present_flag = static_cast<uint8_t>(u(bs, 1, v, "    pic_struct_present_flag"));
    if (u(bs, 1, v, "    bitstream_restriction_flag")) {
        u(bs, 1, v, "     motion_vectors_over_pic_boundaries_flag");
        ue(bs, v, "     max_bytes_per_pic_denom");
        ue(bs, v, "     max_bits_per_mb_denom");
        ue(bs, v, "     log2_max_mv_length_horizontal");
        ue(bs, v, "     log2_max_mv_length_vertical");
        ue(bs, v, "     num_reorder_frames");
        ue(bs, v, "     max_dec_frame_buffering");
    }
}

// Both HRD kinds store into the same fields, so when the VUI has both, the second one's counts and
// lengths remain.
void h264_parse_hrd(H264Dec_t *ctx, Bitstream_t *bs, bool v)
{
    ctx->cpb_cnt_minus1 = static_cast<int32_t>(ue(bs, v, "     cpb_cnt_minus1"));
    u(bs, 4, v, "     bit_rate_scale");
    u(bs, 4, v, "     cpb_size_scale");
    // The cast back to unsigned keeps a very large count from turning negative and skipping the
    // loop; it then runs until the reader throws at the end of the data.
    for (int64_t i = 0; i <= static_cast<uint32_t>(ctx->cpb_cnt_minus1); i++) {
        ue(bs, v, "      bit_rate_value_minus1");
        ue(bs, v, "      cpb_size_value_minus1");
        u(bs, 1, v, "      cbr_flag");
    }
    ctx->initial_cpb_removal_delay_length_minus1 =
        static_cast<uint8_t>(u(bs, 5, v, "     initial_cpb_removal_delay_length_minus1"));
    ctx->cpb_removal_delay_length_minus1 = static_cast<uint8_t>(u(bs, 5, v, "     cpb_removal_delay_length_minus1"));
    ctx->dpb_output_delay_length_minus1 = static_cast<uint8_t>(u(bs, 5, v, "     dpb_removal_delay_length_minus1"));
    ctx->time_offset_length = static_cast<uint8_t>(u(bs, 5, v, "     time_offset_length"));
}

int h264_parse_pps(const uint8_t *unit, size_t length, H264Dec_t *ctx)
{
    uint8_t rbsp[H264_PARAM_UNESCAPE_MAX];
    Bitstream_t bs;
    if (!h264_open_unit(unit, length, rbsp, sizeof rbsp, &bs))
        return -1;
    try {
        parsePps(&bs, ctx, false);
    } catch (const BitstreamErr_t &) {
        return -1;
    }
    return 0;
}

int h264_parse_sei(const uint8_t *unit, size_t length, H264Dec_t *ctx)
{
    return parseSei(unit, length, ctx, false);
}

// Stops at the first unit of the wanted type. Returns 1 if it was found and, for type 7, also
// parsed; a sequence parameter set that fails gives -1 without trying later ones. For other types
// ctx stays untouched.
int h264_find_nal(const uint8_t *data, size_t length, H264Dec_t *ctx, int wanted_type)
{
    NalWalk_t walk = {data, length, 0, 0};
    int result = -1;
    bool found = false;
    while (!found && nal_walk_next(&walk)) {
        const uint8_t *unit = data + walk.pos;
        int header = nal_unit_header(unit, walk.unit_len);
        // The sign test has to come first: -1 & 0x1F is 31 and could pass for a unit type.
        if (header < 0 || (header & 0x1F) != wanted_type)
            continue;
        found = true;
        if (wanted_type == 7 && h264_parse_sps(unit, walk.unit_len, ctx) != 0)
            h264_dump_line(false, "Could not decode Sequence header");
        else
            result = 1;
    }
    if (!found)
        h264_dump_line(false, "Could not find sequence header\n");
    return result;
}

int h264_find_sps(const uint8_t *data, size_t length, H264Dec_t *ctx)
{
    return h264_find_nal(data, length, ctx, 7);
}

// Reports whether such a unit is present; decoding it takes a call to h264_parse_pps.
int h264_find_pps(const uint8_t *data, size_t length, H264Dec_t *ctx)
{
    return h264_find_nal(data, length, ctx, 8);
}

char *h264_profile_level_name(unsigned profile_idc, unsigned level_idc)
{
    char profile[32];
    switch (profile_idc) {
    case 66: snprintf(profile, sizeof profile, "Baseline"); break;
    case 77: snprintf(profile, sizeof profile, "Main"); break;
    case 88: snprintf(profile, sizeof profile, "Extended"); break;
    case 100: snprintf(profile, sizeof profile, "High"); break;
    case 110: snprintf(profile, sizeof profile, "High 10"); break;
    case 122: snprintf(profile, sizeof profile, "High 4:2:2"); break;
    case 144: snprintf(profile, sizeof profile, "High 4:4:4"); break;
    default: snprintf(profile, sizeof profile, "Unknown Profile %x", profile_idc); break;
    }
    char level[32];
    switch (level_idc) {
    case 10: case 20: case 30: case 40: case 50:
        snprintf(level, sizeof level, "%u", level_idc / 10);
        break;
    case 11: case 12: case 13: case 21: case 22: case 31: case 32: case 41: case 42: case 51:
        snprintf(level, sizeof level, "%u.%u", level_idc / 10, level_idc % 10);
        break;
    default:
        snprintf(level, sizeof level, "unknown level %x", level_idc);
        break;
    }
    // The first snprintf writes nothing and returns the length, to which the terminating zero is
    // added for the allocation.
    int n = snprintf(nullptr, 0, "H.264 %s@%s", profile, level);
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (text)
        snprintf(text, static_cast<size_t>(n) + 1, "H.264 %s@%s", profile, level);
    return text;
}

// Decodes the same number format as parseSei, but from plain bytes, and stores in count how many
// were used. FF FF 03 gives 513 and 3. If the bytes run out first, the sum so far is returned with
// count equal to len; empty input gives 0 and 0.
uint32_t sei_read_ff_value(const uint8_t *bytes, size_t len, size_t *count)
{
    uint32_t value = 0;
    size_t i = 0;
    while (i < len && bytes[i] == 0xFF) {
        value += 255;
        i++;
    }
    if (i < len)
        value += bytes[i++];
    *count = i;
    return value;
}
