// The reference pictures of one decoded stream as H.264's marking process
// keeps them (8.2.5: the sliding window, the memory management operations,
// long-term pictures) and the reference list a P slice predicts from (8.2.4:
// the initial order and the slice's modification commands). Frames only.
//
// Owned by the picture record (h264_mb_picture), decoding thread only. The
// list owns one reference on each surface it holds; surfaces that leave it
// are handed back to the caller, who owns them from then on.
#pragma once

#include <cstdint>
#include <vector>

struct h264_list_change;
struct h264_ref_marking;
struct videosurface;

struct h264_reference {
    videosurface* surface;  // null where pictures are parsed, not built
    uint32_t frame_num;     // FrameNum (0 after an operation 5 of its own)
    bool long_term;
    uint32_t long_term_idx;  // LongTermFrameIdx of a long-term picture
};

struct h264_reference_list {
    // Short-term pictures newest first (descending PicNum), then long-term
    // pictures by ascending LongTermFrameIdx: the initial list of a P slice.
    std::vector<h264_reference> entries;
    // MaxLongTermFrameIdx; -1 is "no long-term frame indices".
    int max_long_term_idx = -1;
};

// The decoded picture's reference marking (nal_ref_idc != 0): an IDR
// picture's long-term flag, the adaptive operations in their order, or the
// sliding window over max_references (num_ref_frames, at least 1); then the
// picture joins the list. An IDR picture's list is empty before (the caller
// ended the earlier pictures at its start). Surfaces of the pictures that
// leave are appended to released. Answers true when an operation 5 ended
// every reference (the picture's frame_num then counts as 0).
bool h264_reference_list_mark(h264_reference_list* list, const h264_ref_marking& marking, bool idr,
                              uint32_t frame_num, uint32_t max_frame_num, int max_references,
                              videosurface* picture, std::vector<videosurface*>* released);

// The surfaces of a P slice's list (table[16], entries past the list null):
// the initial list with the slice's modification commands applied, for the
// picture with frame_num. A command naming a picture the list lacks puts a
// null entry (predicting from it is the caller's "bad reference frame").
void h264_reference_list_for_slice(const h264_reference_list* list, const h264_list_change* changes,
                                   int change_count, uint32_t frame_num, uint32_t max_frame_num,
                                   uint32_t active_references, videosurface* table[16]);

// Every surface leaves (appended to released); no long-term indices remain.
void h264_reference_list_clear(h264_reference_list* list, std::vector<videosurface*>* released);
