// Slice headers, picture boundaries, picture order count, marking limits, the key-picture
// test, the slice type reader and the reorder statistics.
#include "codecs/h264_slice.h"

#include "h264_units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A context that has read the parameter sets of a stream.
std::unique_ptr<H264Dec_t> streamContext(const SpsFields &sps, int pic_order_present = 0)
{
    // Both sets go through h264_process_nal, so the context also holds its picture boundary state.
    // The sequence set already opened a new picture, so the picture set returns 0, and so does the
    // first slice a test sends afterwards.
    auto ctx = zeroContext();
    std::vector<uint8_t> s = spsUnit(sps);
    std::vector<uint8_t> p = ppsUnit(pic_order_present);
    EXPECT_EQ(h264_process_nal(s.data(), s.size(), ctx.get()), 1);  // after a zero context
    EXPECT_EQ(h264_process_nal(p.data(), p.size(), ctx.get()), 0);
    return ctx;
}

// Result of h264_process_nal in these tests: 1 when the unit starts a new picture, 0 when it
// belongs to the current one, -1 when it cannot be parsed.
int process(H264Dec_t *ctx, const std::vector<uint8_t> &unit)
{
    return h264_process_nal(unit.data(), unit.size(), ctx);
}

}  // namespace

TEST(H264Slice, HeaderFieldsAndPictureClass)
{
    struct Case {
        int slice_type;
        int picture_class;
    } cases[] = {{0, 2}, {1, 3}, {2, 1}, {3, 2}, {4, 1}, {5, 2}, {6, 3}, {7, 1}, {8, 2}, {9, 1}};
    SpsFields sps;
    for (const Case &c : cases) {
        auto ctx = streamContext(sps);
        SliceFields f;
        f.type = 1;
        f.slice_type = c.slice_type;
        f.frame_num = 3;
        f.poc_lsb = 6;
        std::vector<uint8_t> unit = sliceUnit(f);
        // The direct call skips h264_process_nal, so the test supplies the unit type and reference
        // level. They decide whether idr_pic_id and the marking syntax are present in the header.
        ctx->nal_unit_type = 1;
        ctx->nal_ref_idc = 3;
        ASSERT_EQ(h264_parse_slice_header(unit.data(), unit.size(), ctx.get()), 0) << c.slice_type;
        EXPECT_EQ(ctx->picture_class, c.picture_class);
        EXPECT_EQ(ctx->slice_type, c.slice_type);
        EXPECT_EQ(ctx->frame_num, 3);
        EXPECT_EQ(ctx->pic_order_cnt_lsb, 6);
        // Structure 1 is a top field, 2 a bottom field and 3 a whole frame. For a frame the
        // picture number is frame_num itself, and its limit is 2^4 = 16.
        EXPECT_EQ(ctx->structure, 3);
        EXPECT_EQ(ctx->curr_pic_num, 3);
        EXPECT_EQ(ctx->max_pic_num, 16);
    }
    // Beyond 9: "Unknown", picture_class kept.
    auto ctx = streamContext(sps);
    // Preset to a value that an unknown slice type must leave alone.
    ctx->picture_class = 2;
    ctx->nal_unit_type = 1;
    SliceFields f;
    f.type = 1;
    f.slice_type = 12;
    std::vector<uint8_t> unit = sliceUnit(f);
    h264_parse_slice_header(unit.data(), unit.size(), ctx.get());
    EXPECT_EQ(ctx->picture_class, 2);
    EXPECT_STREQ(h264_slice_type_name(12), "UNK");
    EXPECT_STREQ(h264_slice_type_name(8), "SP");
}

// Picture numbers count fields here: frame_num 3 gives 2 * 3 + 1 = 7, and the limit doubles from
// 16 to 32. Frames in HeaderFieldsAndPictureClass keep 3 and 16.
TEST(H264Slice, FieldStructureAndPicNums)
{
    SpsFields sps;
    sps.frame_mbs_only = 0;
    sps.height_map_units = 34;
    for (int field : {1, 2}) {
        auto ctx = streamContext(sps);
        SliceFields f;
        f.type = 1;
        f.slice_type = 0;
        f.frame_mbs_only = false;
        f.field = field;
        f.frame_num = 3;
        std::vector<uint8_t> unit = sliceUnit(f);
        ctx->nal_unit_type = 1;
        ctx->nal_ref_idc = 3;
        ASSERT_EQ(h264_parse_slice_header(unit.data(), unit.size(), ctx.get()), 0);
        EXPECT_EQ(ctx->structure, field);
        EXPECT_EQ(ctx->field_pic_flag, 1);
        EXPECT_EQ(ctx->curr_pic_num, 7);
        EXPECT_EQ(ctx->max_pic_num, 32);
    }
}

// Runs lists of marking operations through the slice header parser. Long-term picture numbers must
// be below 16 in a frame and below 32 in a field, so 16 fails in one and passes in the other,
// while the frame index of operation 6 stays below 16 even in a field. Operation 7 does not exist
// and fails the header. Of 67 operations 66 are kept, and the surplus one is no error.
TEST(H264Slice, MarkingOperationsAndLimits)
{
    SpsFields sps;
    sps.frame_mbs_only = 0;
    sps.height_map_units = 34;
    struct Case {
        int field;
        std::vector<std::pair<int, int>> ops;  // operation, argument
        int result;
        int count;
    } cases[] = {
        {0, {{1, 5}}, 0, 1},
        {0, {{2, 16}}, -1, 0},
        {1, {{2, 16}}, 0, 1},
        {1, {{2, 32}}, -1, 0},
        {1, {{6, 16}}, -1, 0},
        {0, {{7, 0}}, -1, 0},
        {0, {{5, 0}, {4, 3}}, 0, 2},
        {0, std::vector<std::pair<int, int>>(67, {1, 0}), 0, 66},
    };
    for (const Case &c : cases) {
        auto ctx = streamContext(sps);
        SliceFields f;
        f.type = 1;
        f.slice_type = 0;
        f.frame_mbs_only = false;
        f.field = c.field;
        f.frame_num = 3;
        f.marking = [&c](BitWriter &w) {
            // Flag 1 announces an explicit list of operations in place of the sliding window.
            w.u(1, 1);
            for (auto [op, arg] : c.ops) {
                w.ue(static_cast<uint64_t>(op));
                // Operation 3 takes two arguments, a picture number difference and a long-term
                // index, so it must pass both conditions. Operation 5 takes none.
                if (op == 1 || op == 3)
                    w.ue(static_cast<uint64_t>(arg));
                if (op == 2 || op == 3 || op == 4 || op == 6)
                    w.ue(static_cast<uint64_t>(arg));
            }
            // Operation 0 ends the list.
            w.ue(0);
        };
        std::vector<uint8_t> unit = sliceUnit(f);
        ctx->nal_unit_type = 1;
        ctx->nal_ref_idc = 3;
        ASSERT_EQ(h264_parse_slice_header(unit.data(), unit.size(), ctx.get()), c.result);
        // A rejected header gives no count to compare, so the count column is not used for those
        // cases.
        if (c.result != 0)
            continue;
        EXPECT_EQ(ctx->mmco_count, c.count);
        if (c.ops[0].first == 1 && !c.field) {
            // The argument is the difference minus one, taken from picture number 3 and wrapped at
            // 16: 3 - (5 + 1) = -3 becomes 13. In the long list the argument is 0, so 3 - 1 = 2.
            EXPECT_EQ(ctx->mmco[0].pic_num, c.ops.size() == 1 ? 13 : 2);
        }
        if (c.ops[0].first == 5) {
            EXPECT_EQ(ctx->mmco5_seen, 1);
        }
    }
}

TEST(H264Slice, IdrLongTermReference)
{
    SpsFields sps;
    auto ctx = streamContext(sps);
    SliceFields f;
    // An IDR slice has two plain flags instead of an operation list; the second, set here, makes
    // the picture a long-term reference.
    f.marking = [](BitWriter &w) { w.u(0, 1).u(1, 1); };
    std::vector<uint8_t> unit = sliceUnit(f);
    ASSERT_EQ(process(ctx.get(), unit), 0);
    // The parser turns that flag into a single operation 6, the same form an explicit list would
    // have, so later code needs no special case for IDR pictures.
    EXPECT_EQ(ctx->mmco_count, 1);
    EXPECT_EQ(ctx->mmco[0].operation, 6);
    EXPECT_EQ(ctx->idr_intra, 1);
    EXPECT_TRUE(h264_is_idr_intra(ctx.get()));
}

// Sends slices that each differ from the previous one in a field that separates pictures:
// frame_num, the order count bits, reference against non-reference, IDR against non-IDR, and
// idr_pic_id. Order matters, because every slice is compared with the state left by the one before
// it.
TEST(H264Picture, BoundariesBetweenSlices)
{
    SpsFields sps;
    auto ctx = streamContext(sps);
    SliceFields first;
    first.type = 1;
    first.slice_type = 0;
    first.frame_num = 1;
    first.poc_lsb = 2;
    EXPECT_EQ(process(ctx.get(), sliceUnit(first)), 0);  // after a PPS: no boundary
    EXPECT_EQ(process(ctx.get(), sliceUnit(first)), 0);  // same picture
    SliceFields next = first;
    next.frame_num = 2;
    EXPECT_EQ(process(ctx.get(), sliceUnit(next)), 1);
    SliceFields lsb = next;
    lsb.poc_lsb = 4;
    EXPECT_EQ(process(ctx.get(), sliceUnit(lsb)), 1);
    SliceFields nonRef = lsb;
    nonRef.ref_idc = 0;
    EXPECT_EQ(process(ctx.get(), sliceUnit(nonRef)), 1);
    // Two IDR pictures with different idr_pic_id.
    SliceFields idr;
    idr.idr_pic_id = 1;
    EXPECT_EQ(process(ctx.get(), sliceUnit(idr)), 1);
    idr.idr_pic_id = 2;
    EXPECT_EQ(process(ctx.get(), sliceUnit(idr)), 1);
    // A unit that cannot be parsed leaves the context as it was.
    H264Dec_t before = *ctx;
    // Too short for a slice header. The whole context is compared byte by byte, so
    // h264_process_nal must undo even the fields read before the failure, unlike h264_parse_sps,
    // which keeps them.
    std::vector<uint8_t> cut = sliceUnit(next);
    cut.resize(6);
    EXPECT_EQ(process(ctx.get(), cut), -1);
    EXPECT_EQ(memcmp(&before, ctx.get(), sizeof before), 0);
}

TEST(H264Picture, DelimiterCommitsThePreviousPicture)
{
    SpsFields sps;
    sps.log2_max_poc_lsb_minus4 = 0;
    auto ctx = streamContext(sps);
    SliceFields f;
    f.type = 1;
    f.slice_type = 0;
    f.frame_num = 1;
    f.poc_lsb = 14;
    process(ctx.get(), sliceUnit(f));
    // The previous picture's order values.
    ctx->pic_order_cnt_lsb = 14;
    ctx->pic_order_cnt_msb = 0;
    std::vector<uint8_t> aud = audUnit();
    f.frame_num = 2;
    f.poc_lsb = 2;  // wraps: MaxLsb 16
    std::vector<uint8_t> slice = sliceUnit(f);
    // The delimiter itself reports the new picture and moves the old order values into the prev
    // fields. The slice behind it therefore returns 0; otherwise one picture would be counted
    // twice.
    EXPECT_EQ(process(ctx.get(), aud), 1);
    EXPECT_EQ(process(ctx.get(), slice), 0);
    EXPECT_EQ(ctx->prev_pic_order_cnt_lsb, 14);
    // The low bits fell from 14 to 2, a drop of 12, which is at least half of 16, so the high part
    // goes up by 16 and the order count is 16 + 2 = 18.
    EXPECT_EQ(ctx->pic_order_cnt_msb, 16);
    EXPECT_EQ(ctx->poc, 18);
    // The whole packet through the scanner: one picture, class P.
    std::vector<uint8_t> packet = concat({audUnit(), sliceUnit([] {
        SliceFields g;
        g.type = 1;
        g.slice_type = 1;
        g.ref_idc = 0;
        g.frame_num = 3;
        g.poc_lsb = 0;
        return g;
    }())});
    EXPECT_EQ(h264_scan_picture(packet.data(), packet.size(), ctx.get()), 1);
    // The slice has type 1, so the class is 3, that of B pictures.
    EXPECT_EQ(ctx->picture_class, 3);
    // Low bits 0 after 2 are a drop of only 2, less than 8, so the high part stays 16.
    EXPECT_EQ(ctx->poc, 16);
    std::vector<uint8_t> noSlice = concat({audUnit(), ppsUnit()});
    // Without a slice there is no picture to describe, and the scan fails.
    EXPECT_EQ(h264_scan_picture(noSlice.data(), noSlice.size(), ctx.get()), -1);
}

TEST(H264Picture, IdrResetsOrderState)
{
    SpsFields sps;
    auto ctx = streamContext(sps);
    // Leftovers of an earlier sequence. If they were kept, low bits 4 after 9 would give 48 + 4 =
    // 52 instead of 4.
    ctx->frame_num_offset = 32;
    ctx->prev_pic_order_cnt_msb = 48;
    ctx->prev_pic_order_cnt_lsb = 9;
    SliceFields idr;
    idr.poc_lsb = 4;
    process(ctx.get(), sliceUnit(idr));
    EXPECT_EQ(ctx->frame_num_offset, 0);
    EXPECT_EQ(ctx->prev_pic_order_cnt_msb, 0);
    EXPECT_EQ(ctx->prev_pic_order_cnt_lsb, 0);
    EXPECT_EQ(ctx->poc, 4);
}

// Type 2 derives the order from frame_num alone: twice the number for a reference picture, one
// less for any other. Frame 3 gives 6 or 5.
TEST(H264Picture, OrderCountTypeTwo)
{
    SpsFields sps;
    sps.poc_type = 2;
    for (int ref : {0, 1}) {
        auto ctx = streamContext(sps);
        SliceFields f;
        // The slice header has no order count bits for this type, so sliceUnit must leave them
        // out.
        f.poc_type0 = false;
        f.type = 1;
        f.slice_type = 0;
        f.frame_num = 2;
        process(ctx.get(), sliceUnit(f));
        f.frame_num = 3;
        f.ref_idc = ref;
        EXPECT_EQ(process(ctx.get(), sliceUnit(f)), 1);
        EXPECT_EQ(ctx->poc, ref ? 6 : 5);
    }
}

TEST(H264Picture, OrderCountTypeOne)
{
    SpsFields sps;
    sps.poc_type = 1;
    // One cycle of two offsets adds up to 6.
    sps.ref_frame_offsets = {2, 4};
    sps.offset_for_non_ref_pic = -1;
    auto ctx = streamContext(sps);
    // delta_pic_order_always_zero_flag 0 without pic_order_present: delta0 se follows.
    auto slice = [](int frame_num, int ref, int delta0) {
        BitWriter w;
        w.ue(0).ue(0).ue(0).u(static_cast<uint64_t>(frame_num), 4).se(delta0);
        w.u(0, 1).u(0, 1);
        if (ref)
            w.u(0, 1);
        w.se(0).u(0xABCDEF, 24);
        return nalUnit(ref, 1, w.trailing().bytes());
    };
    process(ctx.get(), slice(0, 1, 0));
    EXPECT_EQ(process(ctx.get(), slice(3, 1, 1)), 1);
    // absFrameNum 3: one whole cycle (6) plus offset 0 (2), plus delta0.
    EXPECT_EQ(ctx->poc, 9);
    EXPECT_EQ(process(ctx.get(), slice(4, 0, 0)), 1);
    // Non-reference: absFrameNum 3 again, plus offset_for_non_ref_pic.
    EXPECT_EQ(ctx->poc, 7);
}

TEST(H264Tools, KeyPictureAndSliceType)
{
    SpsFields sps;
    SliceFields p;
    p.type = 1;
    p.slice_type = 0;
    SliceFields i = p;
    i.slice_type = 7;
    std::vector<uint8_t> pUnit = sliceUnit(p);
    std::vector<uint8_t> iUnit = sliceUnit(i);
    std::vector<uint8_t> sei = {0, 0, 0, 1, 6, 5, 1, 0, 0x80};
    struct Case {
        std::vector<uint8_t> block;
        int key;
    } cases[] = {
        {concat({audUnit(), pUnit}), 0},
        {concat({sei, iUnit}), 1},
        {concat({audUnit(), spsUnit(sps)}), 1},
        {sliceUnit(SliceFields{}), 1},
        {concat({{7, 7, 7}, audUnit(), iUnit}), 1},
        {audUnit(), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(h264_is_key_picture(c.block.data(), c.block.size()), c.key);
    uint8_t type = 0;
    ASSERT_EQ(h264_read_slice_type(pUnit.data(), pUnit.size(), &type, false), 0);
    EXPECT_EQ(type, 0);
    // With the last argument true the data begins at the unit header, so the four start code bytes
    // are skipped here. The type comes back as coded, 7 and not 2.
    ASSERT_EQ(h264_read_slice_type(iUnit.data() + 4, iUnit.size() - 4, &type, true), 0);
    EXPECT_EQ(type, 7);
    // A slice unit with nothing after its header byte.
    const uint8_t empty[] = {0, 0, 1, 1};
    EXPECT_EQ(h264_read_slice_type(empty, sizeof empty, &type, false), -1);
}

TEST(H264Tools, ReorderStatistics)
{
    ReorderStats_t s;
    // The struct is uninitialised until this call, so it must come before any push.
    reorder_stats_reset(&s);
    // Decode order I P B B with display order 0 3 1 2.
    for (int poc : {0, 6, 2, 4})
        reorder_stats_push(&s, poc, false);
    EXPECT_EQ(s.output_count, 0);
    reorder_stats_flush(&s);
    EXPECT_EQ(s.output_count, 4);
    // The B pictures leave one place earlier than they were decoded, 2 to 1 and 3 to 2. That lead
    // is the depth, and it is the 1 added in the delays below, which keeps them from going
    // negative.
    EXPECT_EQ(s.max_depth, 1);
    EXPECT_EQ(reorder_stats_delay(&s, 0), 1);  // output 0 - 0 + 1
    EXPECT_EQ(reorder_stats_delay(&s, 1), 3);  // output 3 - 1 + 1
    EXPECT_EQ(reorder_stats_delay(&s, 2), 0);
    // Picture 9 was never pushed, and the answer is 0.
    EXPECT_EQ(reorder_stats_delay(&s, 9), 0);
    // Sixteen pending pictures force one out.
    for (int i = 0; i < 16; i++)
        reorder_stats_push(&s, 100 - i, false);
    // The order counts fall from 100 to 85, so the last picture pushed, decode place 19, leaves
    // first at output place 4: a depth of 15.
    EXPECT_EQ(s.pending_count, 15);
    EXPECT_EQ(s.output_count, 5);
    EXPECT_EQ(s.max_depth, 15);
    // True releases everything pending before the new picture is queued: 5 + 15 = 20. The new one,
    // with the lowest order count, does not overtake them.
    reorder_stats_push(&s, 0, true);
    EXPECT_EQ(s.output_count, 20);
    reorder_stats_free(&s);
    EXPECT_EQ(s.map, nullptr);
}
