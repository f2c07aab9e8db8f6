// VC-1 advanced-profile elementary-stream header parser (SMPTE 421M Annex E start codes):
// picture type of the last frame header and the sequence properties. All header state
// lives in the parser object; one thread per parser.
#ifndef CODECS_VC1_PARSER_H
#define CODECS_VC1_PARSER_H

#include <cstdint>

constexpr int32_t VC1_UNIT_MAX = 2097152;  // bytes of one collected unit

struct Vc1Parser_t {
    uint8_t *unit_buf;       // VC1_UNIT_MAX bytes: the current unit, start code included
    uint8_t *rbdu_buf;       // VC1_UNIT_MAX bytes: the unit without emulation prevention
    int32_t in_sequence;
    int32_t collecting;
    uint32_t window;         // the last four input bytes
    int32_t unit_len;
    int32_t picture_type;    // 1 I, 2 P (and skipped), 3 B (and BI)
    int32_t interlace;
    int32_t profile;
    int32_t level;
    int32_t chroma_420;
    int32_t seq_header_seen;
    int32_t valid;
    int32_t reserved;
    uint32_t bit_pos;        // read position in rbdu_buf, bits
    // Header values later headers depend on.
    int32_t pulldown;
    int32_t tfcntrflag;
    int32_t finterpflag;
    int32_t psf;
    int32_t panscan_flag;
    int32_t quantizer;
    int32_t rff;
    int32_t rptfrm;
    uint32_t header_window;  // start-code window of the unit parser
    int32_t frame_count;
};

// Zero-fills the parser, allocates both buffers; 1, or -1 when allocation failed.
int vc1_parser_init(Vc1Parser_t *parser);
void vc1_parser_free(Vc1Parser_t *parser);
// Feeds bytes to the unit splitter; 1, or -1 when a unit would grow beyond VC1_UNIT_MAX
// (or the parser has no buffers).
int vc1_parse_buffer(const uint8_t *data, int length, Vc1Parser_t *parser);
int vc1_parse(const uint8_t *data, int length, Vc1Parser_t *parser);
int vc1_parse_twice(const uint8_t *data, int length, Vc1Parser_t *parser);
int vc1_unescape(Vc1Parser_t *parser, int length);
int vc1_read_bits(Vc1Parser_t *parser, int n, uint32_t *out);
void vc1_parse_unit(Vc1Parser_t *parser, int length, int extra);

#endif
