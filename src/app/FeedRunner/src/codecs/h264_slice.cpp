// H.264 slice headers, picture boundaries and picture order count.
#include "codecs/h264_slice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by the slice_type number as coded: 5 to 9 repeat 0 to 4, so 2 and 7 both give "I". There
// are ten entries, so callers check the range before indexing.
const char *const SLICE_NAMES[] = {"P", "B", "I", "SP", "SI", "P", "B", "I", "SP", "SI"};

// A slice that may not be taken (illegal marking operation).
struct SliceRefused {};

// Exponents below 0 give 1 and those above 40 are held at 40, so the shift stays defined when a
// log2 field read from the stream is out of range.
int64_t pow2(int64_t exponent)
{
    if (exponent < 0)
        return 1;
    return int64_t{1} << (exponent > 40 ? 40 : exponent);
}

bool isIntraType(int32_t slice_type)
{
    return slice_type == 2 || slice_type == 4 || slice_type == 7 || slice_type == 9;
}

// Runs after parseSlice has set structure, curr_pic_num and max_pic_num, which the operands depend
// on. On the operation-list path mmco_count is written last, so a refused list leaves it at 0.
void parseMarking(H264Dec_t *ctx, Bitstream_t *bs)
{
    ctx->mmco_count = 0;
    // An IDR slice carries two flags instead of an operation list. The second one makes the
    // picture a long-term reference, so it is stored as operation 6 with long-term index 0.
    if (ctx->nal_unit_type == 5) {
        bs_read_bits(bs, 1);
        if (bs_read_bits(bs, 1)) {
            ctx->mmco[0] = H264Mmco_t{6, 0, 0};
            ctx->mmco_count = 1;
        }
        return;
    }
    // A cleared flag selects sliding-window marking, which has no operations to store.
    if (!bs_read_bits(bs, 1))
        return;
    bool field = ctx->structure == 1 || ctx->structure == 2;
    int count = 0;
    // Ends at operation 0, which is not stored, or when the array is full.
    while (count < H264_MMCO_MAX) {
        uint32_t op = bs_read_ue(bs);
        if (op == 0)
            break;
        H264Mmco_t &entry = ctx->mmco[count];
        entry = H264Mmco_t{static_cast<int32_t>(op), 0, 0};
        if (op > 6) {
            char line[80];
            snprintf(line, sizeof line, "illegal memory management control operation %u\n", op);
            h264_dump_line(false, line);
            // Caught in h264_parse_slice_header, which turns it into -1.
            throw SliceRefused{};
        }
        if (op == 1 || op == 3) {
            uint32_t diff = bs_read_ue(bs);
            // The mask wraps a negative difference, as max_pic_num is a power of two. With
            // curr_pic_num 3, diff 4 and max_pic_num 16, 3 - 4 - 1 = -2 becomes 14.
            entry.pic_num = static_cast<int32_t>((static_cast<int64_t>(ctx->curr_pic_num) - diff - 1) &
                                                 (static_cast<int64_t>(ctx->max_pic_num) - 1));
        }
        if (op == 2 || op == 3 || op == 4 || op == 6) {
            uint32_t value = bs_read_ue(bs);
            // Operation 2 in a field picture may go up to 31, because 16 long-term frames hold 32
            // separately numbered fields.
            if (value > 31 || (value > 15 && !(op == 2 && field))) {
                char line[80];
                snprintf(line, sizeof line, "illegal long ref in memory management control operation %u\n", op);
                h264_dump_line(false, line);
                throw SliceRefused{};
            }
            entry.long_term = static_cast<int32_t>(value);
        }
        if (op == 5)
            ctx->mmco5_seen = 1;
        count++;
    }
    ctx->mmco_count = count;
}

// Fields are read strictly in bitstream order, and whether or how wide one is depends on earlier
// ones and on parameter set values already in ctx. Skipping or moving a read shifts all that
// follow.
bool parseSlice(const uint8_t *unit, size_t length, H264Dec_t *ctx)
{
    // Bounds the stack use. A header that runs on past these bytes makes the bit reader throw, so
    // the slice fails rather than being read from beyond the buffer.
    uint8_t rbsp[H264_SLICE_UNESCAPE_MAX];
    Bitstream_t bs;
    if (!h264_open_unit(unit, length, rbsp, sizeof rbsp, &bs))
        return false;
    // These are read only under some conditions, so they are cleared first to keep the last
    // slice's values from leaking into this one.
    ctx->field_pic_flag = 0;
    ctx->bottom_field_flag = 0;
    ctx->delta_pic_order_cnt0 = 0;
    ctx->delta_pic_order_cnt1 = 0;
    // The first macroblock number, and below it the picture parameter set id, are read only to
    // advance the reader.
    bs_read_ue(&bs);
    uint32_t slice_type = bs_read_ue(&bs);
    ctx->slice_type = static_cast<int32_t>(slice_type);
    bs_read_ue(&bs);
    // The width comes from the SPS: a stored 0 means 4 bits, so frame_num runs from 0 to 15 and
    // then wraps.
    ctx->frame_num = static_cast<int32_t>(bs_read_bits(&bs, ctx->log2_max_frame_num_minus4 + 4));
    if (ctx->frame_mbs_only_flag) {
        ctx->structure = 3;
    } else {
        ctx->field_pic_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
        if (ctx->field_pic_flag) {
            ctx->bottom_field_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
            ctx->structure = ctx->bottom_field_flag ? 2 : 1;
        } else {
            ctx->structure = 3;
        }
    }
    // A slice_type above 9 matches none of the names below, so picture_class keeps its earlier
    // value.
    const char *name = slice_type <= 9 ? SLICE_NAMES[slice_type] : "Unknown";
    if (!strcmp(name, "I") || !strcmp(name, "SI"))
        ctx->picture_class = 1;
    else if (!strcmp(name, "P") || !strcmp(name, "SP"))
        ctx->picture_class = 2;
    else if (!strcmp(name, "B"))
        ctx->picture_class = 3;
    if (ctx->nal_unit_type == 5)
        ctx->idr_pic_id = static_cast<int32_t>(bs_read_ue(&bs));
    if (ctx->pic_order_cnt_type == 0) {
        ctx->pic_order_cnt_lsb = static_cast<int32_t>(bs_read_bits(&bs, ctx->log2_max_pic_order_cnt_lsb_minus4 + 4));
        if (ctx->pic_order_present_flag && !ctx->field_pic_flag)
            ctx->delta_pic_order_cnt_bottom = bs_read_se(&bs);
    } else if (ctx->pic_order_cnt_type == 1 && !ctx->delta_pic_order_always_zero_flag) {
        ctx->delta_pic_order_cnt0 = bs_read_se(&bs);
        if (ctx->pic_order_present_flag && !ctx->field_pic_flag)
            ctx->delta_pic_order_cnt1 = bs_read_se(&bs);
    }
    int64_t max_frame_num = pow2(static_cast<int64_t>(ctx->log2_max_frame_num_minus4) + 4);
    bool field = ctx->field_pic_flag;
    // Fields are numbered in a doubled range, same-parity ones being odd. A field with frame_num 5
    // and a maximum of 16 gets curr_pic_num 11 and max_pic_num 32.
    ctx->curr_pic_num = static_cast<int32_t>(field ? 2LL * ctx->frame_num + 1 : ctx->frame_num);
    ctx->max_pic_num = static_cast<int32_t>(field ? 2 * max_frame_num : max_frame_num);
    if (ctx->redundant_pic_cnt_present_flag)
        ctx->redundant_pic_cnt = static_cast<int32_t>(bs_read_ue(&bs));
    bool b = !strcmp(name, "B");
    if (b)
        ctx->direct_spatial_mv_pred_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
    if (b || !strcmp(name, "P") || !strcmp(name, "SP")) {
        ctx->num_ref_idx_active_override_flag = static_cast<uint8_t>(bs_read_bits(&bs, 1));
        if (ctx->num_ref_idx_active_override_flag) {
            ctx->num_ref_idx_l0_active_minus1 = static_cast<int32_t>(bs_read_ue(&bs));
            if (b)
                ctx->num_ref_idx_l1_active_minus1 = static_cast<int32_t>(bs_read_ue(&bs));
        }
    }
    h264_parse_ref_pic_list_reordering(name, ctx, &bs, false);
    if (ctx->nal_ref_idc != 0)
        parseMarking(ctx, &bs);
    return true;
}

// The previous picture's values (in prev) become the prev_ fields of next.
void commit(const H264Dec_t &prev, H264Dec_t &next)
{
    next.prev_frame_num_offset = prev.frame_num_offset;
    if (next.pic_order_cnt_type == 2 && prev.nal_ref_idc == 0)
        return;
    next.prev_frame_num = prev.frame_num;
    // Only a reference picture becomes the base for predicting the next order count. Otherwise
    // next keeps the older base, which it already holds as a copy of prev.
    if (prev.nal_ref_idc != 0) {
        next.prev_pic_order_cnt_lsb = prev.pic_order_cnt_lsb;
        next.prev_pic_order_cnt_msb = prev.pic_order_cnt_msb;
    }
}

// Relies on the prev_ fields, so commit must run first when a picture starts. Further slices of
// the same picture leave those fields alone and therefore arrive at the same poc.
void pictureOrderCount(H264Dec_t &c)
{
    int64_t max_frame_num = pow2(static_cast<int64_t>(c.log2_max_frame_num_minus4) + 4);
    bool idr = c.nal_unit_type == 5;
    if (idr) {
        c.prev_pic_order_cnt_lsb = 0;
        c.prev_pic_order_cnt_msb = 0;
        c.frame_num_offset = 0;
    } else {
        // A frame_num below the previous one means the counter wrapped. Going from 15 to 0 with a
        // maximum of 16 adds 16 to the offset.
        c.frame_num_offset = static_cast<int32_t>(c.prev_frame_num > c.frame_num
                                                      ? c.prev_frame_num_offset + max_frame_num
                                                      : c.prev_frame_num_offset);
    }
    bool frame = c.structure == 3;
    int64_t top = 0;
    int64_t bottom = 0;
    switch (c.pic_order_cnt_type) {
    case 0: {
        int64_t max_lsb = pow2(static_cast<int64_t>(c.log2_max_pic_order_cnt_lsb_minus4) + 4);
        uint32_t lsb = static_cast<uint32_t>(c.pic_order_cnt_lsb);
        uint32_t prev_lsb = static_cast<uint32_t>(c.prev_pic_order_cnt_lsb);
        int64_t msb = c.prev_pic_order_cnt_msb;
        // Only the low bits are sent, so a jump of half the range or more is taken as a wrap. With
        // max_lsb 16, previous lsb 14 and lsb 2, the difference 12 raises msb by 16; the reverse
        // jump lowers it by 16. Comparing first keeps the unsigned subtraction from wrapping.
        if (lsb < prev_lsb && static_cast<int64_t>(prev_lsb - lsb) >= max_lsb / 2)
            msb += max_lsb;
        else if (lsb > prev_lsb && static_cast<int64_t>(lsb - prev_lsb) > max_lsb / 2)
            msb -= max_lsb;
        c.pic_order_cnt_msb = static_cast<int32_t>(msb);
        top = msb + lsb;
        bottom = frame ? top + c.delta_pic_order_cnt_bottom : msb + lsb;
        break;
    }
    case 1: {
        int64_t n = c.num_ref_frames_in_pic_order_cnt_cycle;
        // Keeps the index inside offset_for_ref_frame; a count of 0 skips the division below.
        if (n > H264_POC_CYCLE_MAX)
            n = H264_POC_CYCLE_MAX;
        int64_t expected = 0;
        if (n > 0) {
            int64_t abs_frame_num = static_cast<int64_t>(c.frame_num_offset) + c.frame_num;
            if (abs_frame_num > 0 && c.nal_ref_idc == 0)
                abs_frame_num--;
            if (abs_frame_num > 0) {
                int64_t cycle_sum = 0;
                for (int64_t i = 0; i < n; i++)
                    cycle_sum += c.offset_for_ref_frame[i];
                // Whole cycles are added by multiplication, then the started one entry by entry.
                // With offsets 2 and 4 and abs_frame_num 4, there is 1 full cycle and in_cycle is
                // 1, giving 6 + 2 + 4 = 12.
                uint64_t cycles = static_cast<uint64_t>(abs_frame_num - 1) / static_cast<uint64_t>(n);
                uint64_t in_cycle = static_cast<uint64_t>(abs_frame_num - 1) % static_cast<uint64_t>(n);
                expected = static_cast<int64_t>(cycles) * cycle_sum;
                for (uint64_t i = 0; i <= in_cycle; i++)
                    expected += c.offset_for_ref_frame[i];
            }
        }
        if (c.nal_ref_idc == 0)
            expected += c.offset_for_non_ref_pic;
        top = expected + c.delta_pic_order_cnt0;
        bottom = top + c.offset_for_top_to_bottom_field + (frame ? c.delta_pic_order_cnt1 : 0);
        break;
    }
    // Output order equals decoding order here. With no offset, frame_num 3 gives 6 for a reference
    // picture and 5 for a non-reference one, which places it just before.
    case 2: {
        int64_t t = 0;
        if (!idr) {
            t = 2 * (static_cast<int64_t>(c.frame_num_offset) + c.frame_num);
            if (c.nal_ref_idc == 0)
                t--;
        }
        top = bottom = t;
        break;
    }
    default:
        break;
    }
    // A frame takes the earlier of its two fields; a single field takes its own count.
    int64_t poc = frame ? (top < bottom ? top : bottom) : (c.structure == 2 ? bottom : top);
    c.poc = static_cast<int32_t>(poc);
}

bool startsNewPicture(const H264Dec_t &prev, const H264Dec_t &cur)
{
    // After a non-slice unit the answer is no, because h264_process_nal already closed the
    // previous picture when that unit arrived.
    if (!nal_is_slice(prev.nal_unit_type))
        return false;
    if (cur.frame_num != prev.frame_num || cur.field_pic_flag != prev.field_pic_flag)
        return true;
    // Only a change between zero and nonzero counts: 1 against 2 may still be the same picture.
    if (cur.nal_ref_idc != prev.nal_ref_idc && (cur.nal_ref_idc == 0 || prev.nal_ref_idc == 0))
        return true;
    if (cur.pic_order_cnt_type == prev.pic_order_cnt_type) {
        if (cur.pic_order_cnt_type == 0 && (cur.pic_order_cnt_lsb != prev.pic_order_cnt_lsb ||
                                            cur.delta_pic_order_cnt_bottom != prev.delta_pic_order_cnt_bottom))
            return true;
        if (cur.pic_order_cnt_type == 1 && (cur.delta_pic_order_cnt0 != prev.delta_pic_order_cnt0 ||
                                            cur.delta_pic_order_cnt1 != prev.delta_pic_order_cnt1))
            return true;
    }
    // Consecutive IDR pictures can agree in all the values above, so idr_pic_id is what tells them
    // apart.
    return cur.nal_unit_type == 5 && prev.nal_unit_type == 5 && cur.idr_pic_id != prev.idr_pic_id;
}

}  // namespace

// Both exception types end here as -1. Fields read before the failure stay written in ctx, which
// is why h264_process_nal passes a copy.
int h264_parse_slice_header(const uint8_t *unit, size_t length, H264Dec_t *ctx)
{
    try {
        return parseSlice(unit, length, ctx) ? 0 : -1;
    } catch (const BitstreamErr_t &) {
        return -1;
    } catch (const SliceRefused &) {
        return -1;
    }
}

void h264_parse_ref_pic_list_reordering(const char *name, H264Dec_t *ctx, Bitstream_t *bs, bool verbose)
{
    for (int list = 0; list < 2; list++) {
        if (list == 0 && (!strcmp(name, "I") || !strcmp(name, "SI")))
            continue;
        if (list == 1 && strcmp(name, "B"))
            continue;
        uint8_t flag = static_cast<uint8_t>(bs_read_bits(bs, 1));
        (list == 0 ? ctx->ref_pic_list_reordering_flag_l0 : ctx->ref_pic_list_reordering_flag_l1) = flag;
        if (!flag)
            continue;
        for (;;) {
            uint32_t idc = bs_read_ue(bs);
            ctx->reordering_of_pic_nums_idc = static_cast<int32_t>(idc);
            if (idc == 0 || idc == 1)
                ctx->abs_diff_pic_num_minus1 = static_cast<int32_t>(bs_read_ue(bs));
            else if (idc == 2)
                ctx->long_term_pic_num = static_cast<int32_t>(bs_read_ue(bs));
            // Code 3 ends the list; the check on remaining bits also stops a list that lacks it.
            if (idc == 3 || bs_bits_left(bs) <= 0)
                break;
        }
    }
    if (!verbose)
        return;
    char line[96];
    snprintf(line, sizeof line, "dec->ref_pic_list_reordering_flag_l0 : %d", ctx->ref_pic_list_reordering_flag_l0);
    h264_dump_line(true, line);
    snprintf(line, sizeof line, "dec->reordering_of_pic_nums_idc : %d", ctx->reordering_of_pic_nums_idc);
    h264_dump_line(true, line);
    snprintf(line, sizeof line, "dec->abs_diff_pic_num_minus1 : %d", ctx->abs_diff_pic_num_minus1);
    h264_dump_line(true, line);
    snprintf(line, sizeof line, "dec->long_term_pic_num : %d", ctx->long_term_pic_num);
    h264_dump_line(true, line);
    snprintf(line, sizeof line, "dec->ref_pic_list_reordering_flag_l1 : %d", ctx->ref_pic_list_reordering_flag_l1);
    h264_dump_line(true, line);
}

// Returns 1 when the unit closes the previous picture or starts a new one, 0 when it does not or
// has no header, and -1 when a slice or SPS fails. Work happens on a copy stored only at the end,
// so a failure leaves ctx untouched and the old state stays available for comparison.
int h264_process_nal(const uint8_t *unit, size_t length, H264Dec_t *ctx)
{
    int header = nal_unit_header(unit, length);
    if (header < 0)
        return 0;
    H264Dec_t copy = *ctx;
    copy.nal_unit_type = static_cast<uint8_t>(header & 0x1F);
    copy.nal_ref_idc = static_cast<uint8_t>((header >> 5) & 3);
    int type = copy.nal_unit_type;
    int result = 0;
    if (nal_is_slice(type)) {
        if (h264_parse_slice_header(unit, length, &copy) != 0)
            return -1;
        // Only ever set here; h264_scan_picture clears it, so it covers all units of a packet.
        if (type == 5 && isIntraType(copy.slice_type))
            copy.idr_intra = 1;
        // The boundary test needs the parsed header, and the order count needs the committed prev_
        // values, so these steps cannot be swapped.
        if (startsNewPicture(*ctx, copy)) {
            commit(*ctx, copy);
            result = 1;
        }
        pictureOrderCount(copy);
    } else if (type == 9 || type == 10 || type == 11) {
        // Delimiter, end of sequence and end of stream always mark a boundary, whatever came
        // before.
        commit(*ctx, copy);
        result = 1;
    } else {
        if (type == 6) {
            h264_parse_sei(unit, length, &copy);
        } else if (type == 7) {
            if (h264_parse_sps(unit, length, &copy) != 0)
                return -1;
        } else if (type == 8) {
            h264_parse_pps(unit, length, &copy);
        }
        // Only the first such unit after a slice closes the picture. The stored type is then above
        // 5, so an SPS, PPS and SEI in a row report one boundary, not three.
        if (ctx->nal_unit_type <= 5) {
            commit(*ctx, copy);
            result = 1;
        }
    }
    *ctx = copy;
    return result;
}

int h264_scan_picture(const uint8_t *data, size_t length, H264Dec_t *ctx)
{
    // These three describe a single packet and restart here; the rest of ctx carries over, since
    // parameter sets and order counts span packets.
    ctx->picture_class = 0;
    ctx->idr_intra = 0;
    ctx->mmco5_seen = 0;
    // The units as NalReader_t cuts them, read in place: a packet is scanned without
    // being copied.
    NalWalk_t walk = {data, length, 0, 0};
    int result = -1;
    while (nal_walk_next(&walk)) {
        const uint8_t *unit = data + walk.pos;
        // The result is ignored, so a damaged unit does not stop the scan. Success means that some
        // slice gave a known picture_class.
        h264_process_nal(unit, walk.unit_len, ctx);
        if (ctx->picture_class != 0)
            result = 1;
        if (length == 5 && nal_unit_header(unit, walk.unit_len) >= 0 && (nal_unit_header(unit, walk.unit_len) & 0x1F) == 10)
            break;
    }
    return result;
}

// Needs no context, because slice_type is the second Exp-Golomb value after the header byte. With
// raw set, unit starts at that byte instead of a start code. *out is written only on success.
int h264_read_slice_type(const uint8_t *unit, size_t length, uint8_t *out, bool raw)
{
    size_t skip = 1;
    if (!raw) {
        if (nal_unit_header(unit, length) < 0)
            return -1;
        skip = static_cast<size_t>(nal_header_offset(unit)) + 1;
    }
    // Must precede the subtraction below, which is unsigned and would wrap.
    if (length < skip)
        return -1;
    Bitstream_t bs;
    bs_init(&bs, unit + skip, static_cast<uint32_t>((length - skip) * 8));
    try {
        bs_read_ue(&bs);
        *out = static_cast<uint8_t>(bs_read_ue(&bs));
    } catch (const BitstreamErr_t &) {
        return -1;
    }
    return 0;
}

// Decided by the first slice, SPS or PPS found; other units are passed over. An IDR slice or
// parameter set counts as key at once, while types 1 to 4 need an intra slice_type.
int h264_is_key_picture(const uint8_t *data, size_t length)
{
    size_t pos = 0;
    if (nal_unit_header(data, length) < 0) {
        pos = nal_next_start_code(data, length);
        if (pos == 0)
            return 0;
    }
    while (pos < length) {
        const uint8_t *unit = data + pos;
        size_t rest = length - pos;
        int header = nal_unit_header(unit, rest);
        if (header >= 0) {
            int type = header & 0x1F;
            if (type >= 1 && type <= 4) {
                // A zeroed context is enough to obtain slice_type, which is read before any field
                // whose width depends on an SPS.
                H264Dec_t *ctx = static_cast<H264Dec_t *>(calloc(1, sizeof(H264Dec_t)));
                if (!ctx)
                    return 0;
                ctx->nal_unit_type = static_cast<uint8_t>(type);
                ctx->nal_ref_idc = static_cast<uint8_t>((header >> 5) & 3);
                int ok = h264_parse_slice_header(unit, rest, ctx);
                int key = ok == 0 && isIntraType(ctx->slice_type);
                free(ctx);
                return key;
            }
            if (type == 5 || type == 7 || type == 8)
                return 1;
        }
        // Looks beyond the start code at unit itself, so pos moves forward each round.
        size_t next = nal_next_start_code(unit, rest);
        if (next == 0)
            return 0;
        pos += next;
    }
    return 0;
}

bool h264_is_idr_intra(const H264Dec_t *ctx)
{
    return ctx->nal_unit_type == 5 && isIntraType(ctx->slice_type);
}

const char *h264_slice_type_name(int slice_type)
{
    return slice_type >= 0 && slice_type <= 9 ? SLICE_NAMES[slice_type] : "UNK";
}

// Drops the map pointer without freeing it, so a used object goes through reorder_stats_free
// first.
void reorder_stats_reset(ReorderStats_t *s)
{
    s->max_depth = 0;
    s->next_decode_index = 0;
    s->pending_count = 0;
    s->output_count = 0;
    s->map_capacity = 0;
    s->map = nullptr;
}

void reorder_stats_free(ReorderStats_t *s)
{
    free(s->map);
    s->map = nullptr;
    s->map_capacity = 0;
}

// Outputs the pending picture with the lowest order count; on a tie the one decoded first wins.
// Without force it waits until the list is full, since a later picture might still come earlier in
// output.
void reorder_stats_pop(ReorderStats_t *s, bool force)
{
    if (s->pending_count <= 0 || (!force && s->pending_count < REORDER_PENDING_MAX))
        return;
    int best = 0;
    for (int i = 1; i < s->pending_count; i++)
        if (s->pending_poc[i] < s->pending_poc[best])
            best = i;
    int32_t index = s->pending_index[best];
    if (index >= s->map_capacity) {
        int32_t capacity = index + 1 + 1000;
        int32_t *grown = static_cast<int32_t *>(realloc(s->map, sizeof(int32_t) * static_cast<size_t>(capacity)));
        // The old map is still valid and the picture stays pending, so nothing is lost.
        if (!grown)
            return;
        // -1 marks a picture that has not been output yet; reorder_stats_delay tests for it.
        for (int32_t i = s->map_capacity; i < capacity; i++)
            grown[i] = -1;
        s->map = grown;
        s->map_capacity = capacity;
    }
    s->map[index] = s->output_count++;
    // The list is in decoding order, so best counts the pictures decoded earlier but shown later.
    // With counts 8, 4, 2 pending, the 2 is taken at position 2 and the depth becomes 2.
    if (best > s->max_depth)
        s->max_depth = best;
    // Closing the gap by shifting keeps decoding order, which the depth measure above relies on.
    for (int i = best; i + 1 < s->pending_count; i++) {
        s->pending_index[i] = s->pending_index[i + 1];
        s->pending_poc[i] = s->pending_poc[i + 1];
    }
    s->pending_count--;
}

void reorder_stats_flush(ReorderStats_t *s)
{
    while (s->pending_count > 0) {
        int before = s->pending_count;
        reorder_stats_pop(s, true);
        // A pop that could not grow the map removes nothing; without this check the loop would
        // never end.
        if (s->pending_count == before)
            break;
    }
}

void reorder_stats_push(ReorderStats_t *s, int32_t poc, bool flush)
{
    // Pictures from before a restart of the order count must leave first, or their larger values
    // would sort behind the new ones.
    if (flush)
        reorder_stats_flush(s);
    if (s->pending_count > REORDER_PENDING_MAX)
        return;
    s->pending_index[s->pending_count] = s->next_decode_index++;
    s->pending_poc[s->pending_count] = poc;
    s->pending_count++;
    if (s->pending_count == REORDER_PENDING_MAX)
        reorder_stats_pop(s, false);
}

// Adding max_depth keeps the delay from going negative. For counts decoded as 0, 8, 4, 2, the
// depth is 2: the 8 (index 1, output 3) gets 4 and the 2 (index 3, output 1) gets 0.
int32_t reorder_stats_delay(const ReorderStats_t *s, int32_t index)
{
    if (index >= s->output_count || index < 0)
        return 0;
    if (index >= s->map_capacity || s->map[index] == -1)
        return s->max_depth;
    return s->map[index] - index + s->max_depth;
}
