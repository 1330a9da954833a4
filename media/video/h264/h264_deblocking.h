// The H.264 loop filter's queue (ITU-T H.264 clause 8.7) for the encoder and
// the decoders: for each coded macroblock it derives the boundary strengths
// of all its edges from the per-macroblock records the coder leaves and
// appends a compact edge record (h264_deblock_filters.h) to a luma and a
// chroma queue; a finished macroblock row (or a full queue, or new filter
// offsets) is handed to the deblocking slots 8 and 9 of h264_dsp.
//
// One context per picture being filtered, owned and used by one thread (the
// encoder's or decoder's). The picture, the motion words and the records it
// reads are the caller's and must outlive the pushes and flushes that use
// them.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;

#define H264_DEBLOCK_LUMA_MAX 192
#define H264_DEBLOCK_CHROMA_MAX 128
// A row's queue holds at most this many macroblocks before it is flushed.
#define H264_DEBLOCK_MAX_QUEUED 32

// Bytes of one macroblock record of the CAVLC and the CABAC coders; only
// their first two 16-bit words are read here.
#define H264_DEBLOCK_CAVLC_RECORD 4
#define H264_DEBLOCK_CABAC_RECORD 76

// Flags word of a macroblock record (its second 16-bit word).
enum {
    H264_MB_LEFT_AVAILABLE = 0x1,  // the left macroblock is in the same slice
    H264_MB_TOP_AVAILABLE = 0x2,
    H264_MB_INTRA = 0x10,
    H264_MB_SKIPPED = 0x40,
    H264_MB_ONE_MOTION = 0x100,  // one motion for the whole macroblock
    H264_MB_QP_SHIFT = 10,       // QP in bits 10-15
};

// mode: which edges are filtered.
enum {
    H264_DEBLOCK_ALL = 0,
    H264_DEBLOCK_OFF = 1,
    H264_DEBLOCK_NOT_SLICE_EDGES = 2,
};

struct h264_deblock_context {
    videosurface* picture;  // the reconstruction (owner: the caller)
    int width_mbs;
    int height_mbs;
    int last_x;      // the last queued macroblock column
    int queued_row;  // -1 when nothing is queued
    int queued_mbs;  // macroblocks queued since the last flush
    // Motion words, one per 4x4 block: mv_stride words per row of blocks.
    const uint32_t* mv;
    int mv_stride;
    // Macroblock records: CAVLC (4 bytes) or CABAC (76 bytes), whichever is
    // not null, record_stride bytes per macroblock row.
    const uint8_t* cavlc_records;
    const uint8_t* cabac_records;
    int record_stride;
    int mode;
    int8_t offset_a_half;  // FilterOffsetA / 2
    int8_t offset_b_half;  // FilterOffsetB / 2
    int chroma_qp_index_offset;
    uint32_t luma[H264_DEBLOCK_LUMA_MAX];
    int luma_through;
    int luma_max;
    uint32_t chroma[H264_DEBLOCK_CHROMA_MAX];
    int chroma_through;
    int chroma_max;
    const char* name;  // static text for diagnostics
    int tag;
};

// Clears the context for picture (null gives a context that queues nothing).
void h264_deblocking_init(h264_deblock_context* s, videosurface* picture, const char* name,
                          int tag);
void h264_deblocking_configure(h264_deblock_context* s, int mode, int offset_a_half,
                               int offset_b_half, int chroma_qp_index_offset);
// A slice starts at (x, y): takes over the arrays unless (x, y) continues
// the queued row right after its last macroblock; a queued other row is
// flushed first. s may be null (nothing happens).
void h264_deblocking_start_slice(h264_deblock_context* s, int x, int y, const uint32_t* mv,
                                 int mv_stride, const uint8_t* cavlc_records,
                                 const uint8_t* cabac_records, int record_stride);
// Derives and queues the records of macroblock (x, y); a position outside
// the picture queues nothing.
void h264_deblocking_push(h264_deblock_context* s, int x, int y, int offset_a_half,
                          int offset_b_half);
// Filters the queued row (slot 8, then slot 9) and empties the queues.
void h264_deblocking_flush(h264_deblock_context* s);
// Drops the queued records of (x, y) and of every later macroblock.
void h264_deblocking_update(h264_deblock_context* s, int x, int y);

// The motion condition across the edges of one macroblock (the two 4x4
// blocks' motion words differ in their top four bits, the reference, or a
// component is 4 quarter samples or more apart). mv: the motion word of the
// macroblock's top-left 4x4 block, stride words per row of blocks.
// masks[0][e] bit q: vertical edge e (4e samples from the left side), row
// q; masks[1][e] bit q: horizontal edge e, column q. Edge 0 reads the left
// (top) neighbour's blocks only when left (top) is true; else its mask is 0.
// The queue uses the SSE2 form where the target has it; both give the same
// masks.
void h264_deblock_motion_masks(const uint32_t* mv, ptrdiff_t stride, bool left, bool top,
                               uint8_t masks[2][4]);
void h264_deblock_motion_masks_plain(const uint32_t* mv, ptrdiff_t stride, bool left, bool top,
                                     uint8_t masks[2][4]);
