// H.264 slice headers, picture boundaries and picture order count (ITU-T H.264 8.2.1),
// on the caller's H264Dec_t; plus the key-picture test, the single-unit slice type reader
// and the reorder statistics (developer tools). One thread per context.
#ifndef CODECS_H264_SLICE_H
#define CODECS_H264_SLICE_H

#include "codecs/h264_params.h"

#include <cstddef>
#include <cstdint>

// Walks the units of one packet; 1 when a slice gave a picture_class, else -1. The
// context then holds the packet's picture: picture_class, poc, structure.
int h264_scan_picture(const uint8_t *data, size_t length, H264Dec_t *ctx);
// One unit with its start code: 1 a picture boundary, 0 none, -1 a slice or SPS unit that
// could not be parsed (the context is left as it was).
int h264_process_nal(const uint8_t *unit, size_t length, H264Dec_t *ctx);
int h264_parse_slice_header(const uint8_t *unit, size_t length, H264Dec_t *ctx);
void h264_parse_ref_pic_list_reordering(const char *slice_type_name, H264Dec_t *ctx, Bitstream_t *bs,
                                        bool verbose);
// slice_type of one unit (with its start code unless raw), without unescaping; 0 or -1.
int h264_read_slice_type(const uint8_t *unit, size_t length, uint8_t *out, bool raw);
// 1 when the first picture unit of the block is an intra slice, an IDR slice or a
// parameter set, else 0.
int h264_is_key_picture(const uint8_t *data, size_t length);
bool h264_is_idr_intra(const H264Dec_t *ctx);
// "P", "B", "I", "SP", "SI" for 0-9, "UNK" above.
const char *h264_slice_type_name(int slice_type);

constexpr int REORDER_PENDING_MAX = 16;

struct ReorderStats_t {
    int32_t max_depth;
    int32_t next_decode_index;
    int32_t pending_count;
    int32_t pending_index[REORDER_PENDING_MAX + 1];
    int32_t pending_poc[REORDER_PENDING_MAX + 1];
    int32_t output_count;
    int32_t map_capacity;
    int32_t *map;  // owned; -1 marks a picture not yet output
};

void reorder_stats_reset(ReorderStats_t *stats);
void reorder_stats_push(ReorderStats_t *stats, int32_t poc, bool flush);
void reorder_stats_pop(ReorderStats_t *stats, bool force);
void reorder_stats_flush(ReorderStats_t *stats);
int32_t reorder_stats_delay(const ReorderStats_t *stats, int32_t decode_index);
void reorder_stats_free(ReorderStats_t *stats);

#endif
