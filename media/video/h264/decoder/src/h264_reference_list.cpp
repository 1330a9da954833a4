// Reference marking (H.264 8.2.5) and P-slice reference lists (8.2.4) for
// frames: PicNum is FrameNumWrap and LongTermPicNum is LongTermFrameIdx.
#include "media/video/h264/decoder/src/h264_reference_list.h"

#include <algorithm>
#include <iterator>

#include "media/video/h264/decoder/h264_slice_header.h"

namespace {

using Entries = std::vector<h264_reference>;

// PicNum of a short-term picture seen from the picture with frame_num.
int64_t pic_num(const h264_reference& r, uint32_t frame_num, uint32_t max_frame_num) {
    return r.frame_num > frame_num ? int64_t(r.frame_num) - int64_t(max_frame_num)
                                   : int64_t(r.frame_num);
}

Entries::iterator find_short(Entries& e, int64_t wanted, uint32_t frame_num,
                             uint32_t max_frame_num) {
    return std::find_if(e.begin(), e.end(), [&](const h264_reference& r) {
        return !r.long_term && pic_num(r, frame_num, max_frame_num) == wanted;
    });
}

Entries::iterator find_long(Entries& e, uint32_t idx) {
    return std::find_if(e.begin(), e.end(), [idx](const h264_reference& r) {
        return r.long_term && r.long_term_idx == idx;
    });
}

void release(Entries& e, Entries::iterator at, std::vector<videosurface*>* released) {
    if (at == e.end()) {
        return;  // names no picture of the list (one lost, or a stream's fault)
    }
    if (at->surface) {
        released->push_back(at->surface);
    }
    e.erase(at);
}

// A long-term picture into its place: after the short-term ones, by index.
void insert_long(Entries& e, h264_reference r) {
    auto at = std::find_if(e.begin(), e.end(), [&r](const h264_reference& x) {
        return x.long_term && x.long_term_idx > r.long_term_idx;
    });
    e.insert(at, r);
}

// The operations of an adaptive marking; answers true after an operation 5.
// A long-term index for the decoded picture (operation 6) goes to
// *current_idx with *current_long set.
bool apply_operations(h264_reference_list* list, const h264_ref_marking& marking,
                      uint32_t frame_num, uint32_t max_frame_num, bool* current_long,
                      uint32_t* current_idx, std::vector<videosurface*>* released) {
    Entries& e = list->entries;
    bool reset = false;
    for (int i = 0; i < marking.count; ++i) {
        const h264_mmco& op = marking.ops[i];
        int64_t pic_num_x = int64_t(frame_num) - (int64_t(op.first) + 1);
        switch (op.op) {
            case 1:  // a short-term picture is no longer used
                release(e, find_short(e, pic_num_x, frame_num, max_frame_num), released);
                break;
            case 2:  // a long-term picture is no longer used
                release(e, find_long(e, op.first), released);
                break;
            case 3: {  // a short-term picture becomes long-term
                auto at = find_short(e, pic_num_x, frame_num, max_frame_num);
                if (at == e.end()) {
                    break;
                }
                h264_reference r = *at;
                e.erase(at);
                release(e, find_long(e, op.second), released);
                r.long_term = true;
                r.long_term_idx = op.second;
                insert_long(e, r);
                break;
            }
            case 4:  // long-term indices from max_long_term_frame_idx_plus1 on end
                list->max_long_term_idx = int(std::min<uint32_t>(op.first, 16)) - 1;
                for (auto at = e.begin(); at != e.end();) {
                    if (at->long_term && int64_t(at->long_term_idx) > list->max_long_term_idx) {
                        if (at->surface) {
                            released->push_back(at->surface);
                        }
                        at = e.erase(at);
                    } else {
                        ++at;
                    }
                }
                break;
            case 5:  // every reference ends
                h264_reference_list_clear(list, released);
                reset = true;
                break;
            case 6:  // the decoded picture becomes long-term
                release(e, find_long(e, op.first), released);
                *current_long = true;
                *current_idx = op.first;
                break;
            default:
                break;
        }
    }
    return reset;
}

}  // namespace

bool h264_reference_list_mark(h264_reference_list* list, const h264_ref_marking& marking, bool idr,
                              uint32_t frame_num, uint32_t max_frame_num, int max_references,
                              videosurface* picture, std::vector<videosurface*>* released) {
    Entries& e = list->entries;
    bool reset = false;
    bool current_long = false;
    uint32_t current_idx = 0;
    if (idr) {
        h264_reference_list_clear(list, released);
        current_long = marking.long_term_reference;
        list->max_long_term_idx = current_long ? 0 : -1;
    } else if (marking.adaptive) {
        reset = apply_operations(list, marking, frame_num, max_frame_num, &current_long,
                                 &current_idx, released);
    }
    // The sliding window: while the list is full, its oldest short-term
    // picture goes. (After adaptive operations a full list is a stream's
    // fault; its oldest pictures go the same way, long-term ones last.)
    while (!e.empty() && e.size() >= size_t(std::max(1, max_references))) {
        auto oldest = std::find_if(e.rbegin(), e.rend(),
                                   [](const h264_reference& r) { return !r.long_term; });
        release(e, oldest != e.rend() ? std::prev(oldest.base()) : std::prev(e.end()), released);
    }
    h264_reference current{picture, reset ? 0 : frame_num, current_long, current_idx};
    if (current_long) {
        insert_long(e, current);
    } else {
        e.insert(e.begin(), current);
    }
    return reset;
}

void h264_reference_list_for_slice(const h264_reference_list* list, const h264_list_change* changes,
                                   int change_count, uint32_t frame_num, uint32_t max_frame_num,
                                   uint32_t active_references, videosurface* table[16]) {
    const Entries& e = list->entries;
    const size_t count = std::min<size_t>(active_references, 32);
    // One entry more than the list while a command inserts.
    const h264_reference* entries[33] = {};
    for (size_t i = 0; i < count && i < e.size(); ++i) {
        entries[i] = &e[i];
    }
    int64_t predicted = frame_num;
    size_t index = 0;
    for (int c = 0; c < change_count && index < count; ++c) {
        const h264_list_change& change = changes[c];
        const h264_reference* picture = nullptr;
        if (change.idc < 2) {
            int64_t step = int64_t(change.value) + 1;
            int64_t no_wrap = change.idc == 0 ? predicted - step : predicted + step;
            if (change.idc == 0 && no_wrap < 0) {
                no_wrap += max_frame_num;
            } else if (change.idc == 1 && no_wrap >= int64_t(max_frame_num)) {
                no_wrap -= max_frame_num;
            }
            predicted = no_wrap;
            int64_t wanted = no_wrap > int64_t(frame_num) ? no_wrap - max_frame_num : no_wrap;
            for (const h264_reference& r : e) {
                if (!r.long_term && pic_num(r, frame_num, max_frame_num) == wanted) {
                    picture = &r;
                }
            }
        } else {
            for (const h264_reference& r : e) {
                if (r.long_term && r.long_term_idx == change.value) {
                    picture = &r;
                }
            }
        }
        // The picture at index; its later place in the list closes up.
        for (size_t k = count; k > index; --k) {
            entries[k] = entries[k - 1];
        }
        entries[index++] = picture;
        size_t kept = index;
        for (size_t k = index; k <= count; ++k) {
            if (!picture || entries[k] != picture) {
                entries[kept++] = entries[k];
            }
        }
    }
    std::fill(table, table + 16, nullptr);
    for (size_t i = 0; i < count && i < 16; ++i) {
        table[i] = entries[i] ? entries[i]->surface : nullptr;
    }
}

void h264_reference_list_clear(h264_reference_list* list, std::vector<videosurface*>* released) {
    for (const h264_reference& r : list->entries) {
        if (r.surface) {
            released->push_back(r.surface);
        }
    }
    list->entries.clear();
    list->max_long_term_idx = -1;
}
