// The H.264 picture context shared by every H.264 parse, and the parsers of sequence
// parameter sets (with VUI and HRD), picture parameter sets and SEI messages. The caller
// owns each context, zero-fills it once per stream and hands it to every call; one thread.
#ifndef CODECS_H264_PARAMS_H
#define CODECS_H264_PARAMS_H

#include "codecs/h264_bitstream.h"

#include <cstddef>
#include <cstdint>

constexpr int H264_POC_CYCLE_MAX = 256;  // entries of offset_for_ref_frame
constexpr int H264_MMCO_MAX = 66;        // marking operations kept per slice
constexpr size_t H264_PARAM_UNESCAPE_MAX = 2048;  // bytes of an SPS, PPS or SEI read
constexpr size_t H264_SLICE_UNESCAPE_MAX = 512;   // bytes of a slice header read

struct H264Mmco_t {
    int32_t operation;
    int32_t pic_num;
    int32_t long_term;
};

struct H264Dec_t {
    uint8_t profile_idc;
    uint8_t level_idc;
    int32_t chroma_format_idc;
    uint8_t separate_colour_plane_flag;
    int32_t bit_depth_luma_minus8;
    int32_t bit_depth_chroma_minus8;
    uint8_t qpprime_y_zero_transform_bypass_flag;
    uint8_t seq_scaling_matrix_present_flag;
    int32_t log2_max_frame_num_minus4;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
    int32_t pic_order_cnt_type;
    uint8_t frame_mbs_only_flag;
    uint8_t pic_order_present_flag;
    uint8_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int16_t offset_for_ref_frame[H264_POC_CYCLE_MAX];
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    uint8_t field_pic_flag;
    uint8_t bottom_field_flag;
    int32_t frame_num;
    int32_t idr_pic_id;
    int32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt0;
    int32_t delta_pic_order_cnt1;
    int32_t width;   // pixels, after cropping
    int32_t height;
    int32_t slice_type;
    int32_t poc;
    int32_t pic_order_cnt_msb;
    int32_t prev_pic_order_cnt_msb;
    int32_t prev_pic_order_cnt_lsb;
    int32_t prev_frame_num;
    int32_t frame_num_offset;
    int32_t prev_frame_num_offset;
    uint8_t nal_hrd_present;
    uint8_t vcl_hrd_present;
    uint8_t cpb_dpb_delays_present;
    uint8_t pic_struct_present_flag;
    uint8_t cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t time_offset_length;
    int32_t cpb_cnt_minus1;
    uint8_t initial_cpb_removal_delay_length_minus1;
    uint8_t picture_class;  // 0 unknown, 1 I or SI, 2 P or SP, 3 B
    uint8_t idr_intra;
    uint8_t mb_adaptive_frame_field_flag;
    uint8_t direct_8x8_inference_flag;
    int32_t frame_crop_left_offset;
    int32_t frame_crop_right_offset;
    int32_t frame_crop_top_offset;
    int32_t frame_crop_bottom_offset;
    int32_t pic_struct;
    H264Mmco_t mmco[H264_MMCO_MAX];
    int32_t mmco_count;
    uint8_t redundant_pic_cnt_present_flag;
    int32_t redundant_pic_cnt;
    uint8_t direct_spatial_mv_pred_flag;
    uint8_t num_ref_idx_active_override_flag;
    int32_t num_ref_idx_l0_active_minus1;
    int32_t num_ref_idx_l1_active_minus1;
    uint8_t ref_pic_list_reordering_flag_l0;
    uint8_t ref_pic_list_reordering_flag_l1;
    int32_t reordering_of_pic_nums_idc;
    int32_t abs_diff_pic_num_minus1;
    int32_t long_term_pic_num;
    int32_t curr_pic_num;
    int32_t max_pic_num;
    uint8_t mmco5_seen;
    int32_t structure;  // 1 top field, 2 bottom field, 3 frame
    uint8_t chroma_420;
};

// 1 when an SPS unit of the block parsed into ctx, else -1.
int h264_find_sps(const uint8_t *data, size_t length, H264Dec_t *ctx);
// 1 when the block holds a PPS unit (not parsed), else -1.
int h264_find_pps(const uint8_t *data, size_t length, H264Dec_t *ctx);
int h264_find_nal(const uint8_t *data, size_t length, H264Dec_t *ctx, int wanted_type);
// The unit parsers take one unit with its start code; 0, or -1 when it could not be read
// (fields read before the failure stay written).
int h264_parse_sps(const uint8_t *unit, size_t length, H264Dec_t *ctx);
void h264_parse_vui(Bitstream_t *bs, H264Dec_t *ctx, bool verbose);
void h264_parse_hrd(H264Dec_t *ctx, Bitstream_t *bs, bool verbose);
int h264_parse_pps(const uint8_t *unit, size_t length, H264Dec_t *ctx);
int h264_parse_sei(const uint8_t *unit, size_t length, H264Dec_t *ctx);
// "H.264 <profile>@<level>", malloc'd; the caller frees it.
char *h264_profile_level_name(unsigned profile_idc, unsigned level_idc);
// The SEI value of the leading 0xFF bytes and the first other byte within len bytes;
// *count receives the bytes used (all len when the value runs to the end).
uint32_t sei_read_ff_value(const uint8_t *bytes, size_t len, size_t *count);

// Shared by the unit parsers: unescapes at most cap bytes after the unit's header byte
// into dst and sets bs over them; false when the unit carries no header byte.
bool h264_open_unit(const uint8_t *unit, size_t length, uint8_t *dst, size_t cap, Bitstream_t *bs);

#endif
