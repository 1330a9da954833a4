// The sample filters of the H.264 loop filter (ITU-T H.264 clause 8.7.2)
// and the plain forms of the deblocking slots 8 and 9 of h264_dsp: they read
// the edge records the deblocking queue (h264_deblocking.h) writes and
// filter the edges of each queued macroblock in the standard's order.
//
// Edge records, 32-bit words back to back:
//   word 0: macroblock column in bits 16-31, row in bits 0-15;
//   word 1: QP word: bits 0-7 the macroblock's QP, 8-15 the upper
//           macroblock's, 16-23 the left macroblock's (chroma records: the
//           chroma QPs); bits 24-31 flags: 0x01 always, 0x02 internal edges;
//   luma with internal edges: words 2-5 the strengths of edges 0-3 (edge n
//           lies 4n samples from the left or top side), else word 2 only;
//   chroma with internal edges: word 2 edge 0, word 3 the edge 4 chroma
//           samples in, else word 2 only.
// A strength word: bits 0-15 the vertical edge, bits 16-31 the horizontal
// edge; each half holds four bS nibbles, the top or left quarter highest.
//
// Stateless; any thread. Edge addresses point at q0, the first sample past
// the edge; the three samples before it (four for bS 4 luma) must exist.
#pragma once

#include <cstddef>
#include <cstdint>

struct h264_deblock_context;

#define H264_DEBLOCK_RECORD_INTERNAL 0x02000000u
#define H264_DEBLOCK_RECORD_PRESENT 0x01000000u

// Tables 8-16 and 8-17 by indexA / indexB 0..51; tC0 by bS 0..4, bS 4 the
// same as bS 3 (bS 0 reads 0).
extern const uint8_t h264_deblock_alpha[52];
extern const uint8_t h264_deblock_beta[52];
extern const uint8_t h264_deblock_tc0[52][5];

// The chroma QP of Table 8-15 for Clip3(0, 51, qp + chroma_qp_index_offset).
int h264_chroma_qp(int qp, int chroma_qp_index_offset);
// clip(qp + offset, 0, 51).
int h264_deblock_index(int qp, int offset);

// The strength word of a macroblock's edge 0 without the halves that lie on
// the picture's left (column 0) or top (row 0) border: those edges have no
// samples on their far side. position: word 0 of the record.
uint32_t h264_deblock_inside_edges(uint32_t position, uint32_t word);

// Input bit 4r + c becomes output bit 4c + r.
uint16_t h264_transpose_bits_4x4(uint16_t mask);

// Filters lines (rows of a vertical edge, columns of a horizontal one) of
// one edge with the filter of bS < 4: across is the step from p0 to q0,
// along the step to the next line.
void h264_filter_luma_lines(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int alpha,
                            int beta, int tc0);
void h264_filter_luma_lines_strong(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines,
                                   int alpha, int beta);
void h264_filter_chroma_lines(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int alpha,
                              int beta, int tc0);
void h264_filter_chroma_lines_strong(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines,
                                     int alpha, int beta);

// One 16-sample luma edge; strength: a 16-bit half of a strength word.
void h264_filter_luma_edge(uint8_t* edge, int stride, int index_a, int index_b, uint32_t strength,
                           bool horizontal);
// bS 4 along the whole 16-sample luma edge.
void h264_filter_luma_edge_strong(uint8_t* edge, int stride, int index_a, int index_b,
                                  bool horizontal);
// One 8-sample chroma edge in the U plane and the same edge in the V plane
// (u_to_v bytes further).
void h264_filter_chroma_edge(uint8_t* edge, int stride, int index_a, int index_b, uint32_t strength,
                             bool horizontal, ptrdiff_t u_to_v);

// Slots 8 and 9, plain forms: the records of one queued macroblock row.
// Records outside the context's picture are skipped.
void h264_deblock_luma_edges(h264_deblock_context* context, const uint32_t* records, size_t words);
void h264_deblock_chroma_edges(h264_deblock_context* context, const uint32_t* records,
                               size_t words);
