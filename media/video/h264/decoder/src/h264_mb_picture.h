// The picture the decoder builds: its surface, the reference pictures P
// slices predict from and the per-macroblock records the CAVLC and CABAC
// macroblock readers write and the loop filter reads.
//
// One h264_mb_picture per decoder, used on the decoding thread only. The
// picture surface is owned by the record and replaced when the size changes.
// A surface handed out stays as it was while anyone else holds a reference
// to it: a new picture is only ever written into a surface the record owns
// alone.
#pragma once

#include <cstdint>
#include <vector>

#include "media/video/h264/decoder/h264_slice_header.h"
#include "media/video/h264/decoder/src/h264_reference_list.h"
#include "media/video/h264/h264_deblocking.h"

struct videosurface;

// What CABAC context selection reads of a decoded macroblock.
struct h264_cabac_mb_info {
    uint16_t luma_cbf;      // coded_block_flag of the luma 4x4 blocks, bit 4 row + column
    uint8_t kind;           // H264_CABAC_KIND_* bits
    uint8_t cbp;            // coded_block_pattern: luma bits 0-3, chroma bits 4-5
    uint8_t dc_cbf;         // coded_block_flag of the DC blocks: bit 0 luma, 1 Cb, 2 Cr
    uint8_t chroma_ac_cbf;  // bits 0-3 Cb, 4-7 Cr, each at bit 2 row + column
    uint8_t chroma_mode;    // intra_chroma_pred_mode
    uint8_t mvd[16][2];     // |mvd| per 4x4 block and component, saturated at 255
};

enum {
    H264_CABAC_KIND_SKIP = 0x1,
    H264_CABAC_KIND_INTRA = 0x2,
    H264_CABAC_KIND_INTRA_NXN = 0x4,
    H264_CABAC_KIND_INTRA_16X16 = 0x8,
};

// The residual of one macroblock as its blocks are read.
struct h264_mb_residual {
    int16_t luma[16][16];  // scan order per block k
    int16_t luma_dc[16];
    int16_t chroma_dc[2][4];
    int16_t chroma[2][4][16];
    uint16_t coded;  // bit 4 row + column: luma blocks with coefficients
};

struct h264_mb_picture {
    int width_mbs = 0;
    int height_mbs = 0;
    videosurface* picture = nullptr;  // owned
    // The reference pictures (margins extended) as the marking process
    // keeps them, at most max_references of them: what P slices predict
    // from. Their surfaces are owned by the record.
    h264_reference_list references;
    int max_references = 1;
    // The references as the motion compensation's table: the initial list
    // when a picture starts; a slice with list modification commands has
    // its own (table_modified).
    videosurface* reference_table[16] = {};
    bool table_modified = false;
    // Owned: surfaces no longer needed as pictures (dropped references, a
    // finished non-reference picture), oldest first, reused by later
    // pictures once no one else holds them.
    std::vector<videosurface*> free_surfaces;
    int decoded_mbs = 0;
    bool in_progress = false;
    // The loop filter runs a macroblock row behind the decoding (a row is
    // filtered once the row below it, whose intra prediction reads its
    // unfiltered samples, is decoded); a reference picture's margins follow
    // the rows that no later filtering changes.
    h264_deblock_context deblock{};
    int deblocked_rows = 0;
    int extended_rows = 0;
    std::vector<uint16_t> row_decoded;  // decoded macroblocks per row
    // Per 4x4 luma block (4 width_mbs per row): total coefficients.
    std::vector<uint8_t> luma_counts;
    // Per 4x4 chroma block of U then V (2 width_mbs per row each).
    std::vector<uint8_t> chroma_counts[2];
    // Per 4x4 luma block: the Intra4x4 mode, or -1 where the macroblock is
    // not Intra4x4 (predicts DC).
    std::vector<int8_t> intra_modes;
    std::vector<int32_t> slice_of_mb;  // -1: not decoded
    std::vector<uint8_t> records;      // 4 bytes per macroblock for the deblocking queue
    std::vector<uint32_t> motion;      // one word per 4x4 luma block (h264_mc.h)
    std::vector<int8_t> refs;          // per 4x4 luma block: reference index, -1 intra
    std::vector<uint8_t> deblock_mode;
    std::vector<int8_t> deblock_offsets;    // alpha, beta halves per macroblock
    std::vector<h264_cabac_mb_info> cabac;  // per macroblock, for CABAC slices
    int chroma_qp_index_offset = 0;
    int crop[4] = {};  // left, top, right, bottom luma samples of the sequence
    int slices = 0;
    uint32_t status = 0;  // the first decoding status of the picture
    bool intra = true;    // only I slices so far
    bool in_sync = true;  // predicted only from pictures in sync (cleared by the decoder)
    bool reference_picture = false;
    uint32_t frame_num = 0;  // of the slices decoded into the picture
    // The picture's reference marking (from its first slice) and what it
    // needs of its sequence.
    bool idr = false;
    h264_ref_marking marking{};
    uint32_t max_frame_num = 16;
    // Still macroblocks whose samples are still to be copied from reference
    // 0: a run of copy_count macroblocks of row copy_y from column copy_x,
    // copied a row of samples at a time before anything reads them.
    int copy_x = 0;
    int copy_y = 0;
    int copy_count = 0;
    // Set by its owner before any picture starts: the slices' syntax,
    // motion and records only (no surfaces: no prediction, residual, copies,
    // concealment or loop filter). The reference list then holds no surfaces.
    bool parse_only = false;
    h264_mb_residual residual{};  // of the macroblock being decoded
};

// The references the next P slices may name.
inline int h264_mb_picture_reference_count(const h264_mb_picture* p) {
    return int(p->references.entries.size());
}
// The newest reference picture's surface, or null.
inline videosurface* h264_mb_picture_newest_reference(const h264_mb_picture* p) {
    return p->references.entries.empty() ? nullptr : p->references.entries.front().surface;
}

// Prepares a new picture of the header's size (every macroblock missing;
// its samples undefined until decoded or concealed).
void h264_mb_picture_start(h264_mb_picture* p, const h264_slice_header* header);
// Sets the slice's reference list (P slices): its modification commands
// applied to the picture's initial list, or the initial list again after a
// slice with commands. Answers H264_DEC_UNSUPPORTED_PIC_REORDERING when the
// slices of the picture so far used another list (the loop filter compares
// references by their index across the slices' edges), else 0.
uint32_t h264_mb_picture_slice_list(h264_mb_picture* p, const h264_slice_header* header);
// Copies the pending still macroblocks (before the picture's samples around
// them are read: intra prediction, loop filter, output).
void h264_mb_picture_copy_still(h264_mb_picture* p);
// Counts macroblock mb as decoded; filters the rows that became ready.
void h264_mb_picture_row_progress(h264_mb_picture* p, int mb);
inline void h264_mb_picture_mb_done(h264_mb_picture* p, int mb) {
    p->decoded_mbs++;
    if (!p->parse_only) {
        h264_mb_picture_row_progress(p, mb);
    }
}
// Fills the macroblocks no slice decoded from the newest reference of the
// same size (grey without one).
void h264_mb_picture_conceal(h264_mb_picture* p);
// Runs the loop filter over the decoded macroblocks of the rows not yet
// filtered.
void h264_mb_picture_deblock(h264_mb_picture* p);
// Extends the margins of the rows not yet extended (after concealment).
void h264_mb_picture_extend_margins(h264_mb_picture* p);
// Keeps the finished picture, its margins extended by the caller, among the
// references of the next P slices as its marking says (the sliding window
// over the sequence's num_ref_frames, or its memory management
// operations); the pictures that leave serve as surfaces again.
void h264_mb_picture_keep_reference(h264_mb_picture* p);
void h264_mb_picture_release(h264_mb_picture* p);
