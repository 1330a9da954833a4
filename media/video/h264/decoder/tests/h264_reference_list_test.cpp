/*
 * Checks how a reference list changes as decoded pictures are marked and how a slice's reference
 * table is derived from it. The helper class feeds pictures through the marking call one by one,
 * keeping one list across calls and a map from surface to short name. Lists, tables and released
 * surfaces are turned into strings, so each expectation is one readable line. Marking has to come
 * before a table is asked for, since the table is read from the list the marking left behind.
 */
#include "media/video/h264/decoder/src/h264_reference_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_slice_header.h"

namespace {

// One decoded reference picture: its frame_num, IDR with the long-term
// flag, and the operations of an adaptive marking ({op, first, second}).
struct Picture {
    uint32_t frame_num;
    bool idr = false;
    bool long_term = false;
    // An empty vector selects the sliding window; one or more operations make the marking
    // adaptive.
    std::vector<h264_mmco> ops = {};
};

constexpr uint32_t kMaxFrameNum = 16;

// A list built by marking pictures in turn; each picture's surface is
// named by its position in the sequence ("p0", "p1", ...).
class References {
public:
    // Surfaces stay alive until here even after the list has released them, because mark() only
    // records a released surface's name. That keeps every map key a distinct address, so no name
    // is overwritten by a reused pointer.
    ~References() {
        for (auto& [surface, name] : m_names) {
            videosurface_destroy(surface);
        }
    }
    // Returns void because ASSERT_NE needs that. A failed assertion leaves this function but not
    // the calling test. Names and released text accumulate over repeated calls.
    void mark(const std::vector<Picture>& pictures, int max_references) {
        for (const Picture& p : pictures) {
            videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 64, 0);
            ASSERT_NE(s, nullptr);
            // The right side of an assignment is evaluated first, so size() does not yet count
            // this surface and the first picture becomes "p0".
            m_names[s] = "p" + std::to_string(m_names.size());
            h264_ref_marking marking{};
            marking.long_term_reference = p.long_term;
            marking.adaptive = !p.ops.empty();
            for (const h264_mmco& op : p.ops) {
                // The braces above zero the count, so operations land from index 0 in the order
                // written.
                marking.ops[marking.count++] = op;
            }
            std::vector<videosurface*> released;
            h264_reference_list_mark(&m_list, marking, p.idr, p.frame_num, kMaxFrameNum,
                                     max_references, s, &released);
            for (videosurface* r : released) {
                // Names are appended in the order the list reports them, so the expected strings
                // also fix the release order.
                m_released += (m_released.empty() ? "" : " ") + m_names[r];
            }
        }
    }
    // The list as "S<frame_num>:<picture>" and "L<index>:<picture>" entries.
    std::string entries() {
        std::string text;
        for (const h264_reference& r : m_list.entries) {
            text += (text.empty() ? "" : " ") +
                    (r.long_term ? "L" + std::to_string(r.long_term_idx)
                                 : "S" + std::to_string(r.frame_num)) +
                    ":" + m_names[r.surface];
        }
        return text;
    }
    // A slice's table for the picture with frame_num, as picture names
    // ("-" for an empty entry).
    std::string slice(uint32_t frame_num, const std::vector<h264_list_change>& changes,
                      uint32_t active) {
        // Has room for 16 entries, which is the upper limit for active here and the reason the
        // loop below also stops at 16.
        videosurface* table[16];
        h264_reference_list_for_slice(&m_list, changes.data(), int(changes.size()), frame_num,
                                      kMaxFrameNum, active, table);
        std::string text;
        for (uint32_t i = 0; i < active && i < 16; ++i) {
            text += (text.empty() ? "" : " ") + (table[i] ? m_names[table[i]] : std::string("-"));
        }
        return text;
    }
    const std::string& released() const { return m_released; }

private:
    h264_reference_list m_list;
    std::map<videosurface*, std::string> m_names;
    std::string m_released;
};

struct MarkingCase {
    const char* name;
    int max_references;
    std::vector<Picture> pictures;
    const char* entries;
    const char* released;
};

TEST(H264ReferenceList, MarksPicturesAsTheMarkingProcessSays) {
    // In op 1 and op 3 the first value is the distance back minus one. In the wrap case, frame_num
    // 1 with value 1 gives 1 - 2 = -1, which is 15 modulo 16, so p3 ends; p0 and p1 had already
    // left through the window of 3. For op 3 the second value is the long-term index: {3, 0, 2} at
    // frame_num 2 gives picture 1 index 2. In the last case 2 - 10 = -8 means frame_num 8, which
    // matches nothing, so three pictures remain for a size of 2 and p0 goes.
    const MarkingCase cases[] = {
        {"sliding window", 3, {{0, true}, {1}, {2}, {3}}, "S3:p3 S2:p2 S1:p1", "p0"},
        {"sliding window past long-term pictures",
         2,
         {{0, true, true}, {1}, {2}},
         "S2:p2 L0:p0",
         "p1"},
        {"op 1 ends a short-term picture",
         4,
         {{0, true}, {1}, {2}, {3, false, false, {{1, 1, 0}}}},
         "S3:p3 S2:p2 S0:p0",
         "p1"},
        {"op 1 across the frame_num wrap",
         3,
         {{0, true}, {13}, {14}, {15}, {0}, {1, false, false, {{1, 1, 0}}}},
         "S1:p5 S0:p4 S14:p2",
         "p0 p1 p3"},
        {"op 2 ends a long-term picture",
         4,
         {{0, true, true}, {1}, {2, false, false, {{2, 0, 0}}}},
         "S2:p2 S1:p1",
         "p0"},
        {"op 3 makes a short-term picture long-term",
         4,
         {{0, true}, {1}, {2, false, false, {{3, 0, 2}}}},
         "S2:p2 S0:p0 L2:p1",
         ""},
        {"op 3 takes the index of a long-term picture",
         4,
         {{0, true, true}, {1}, {2, false, false, {{3, 0, 0}}}},
         "S2:p2 L0:p1",
         "p0"},
        {"op 4 ends the long-term indices from its value",
         4,
         {{0, true, true}, {1, false, false, {{6, 1, 0}}}, {2, false, false, {{4, 1, 0}}}},
         "S2:p2 L0:p0",
         "p1"},
        {"op 5 ends every reference and the picture counts as frame 0",
         4,
         {{0, true}, {1}, {2, false, false, {{5, 0, 0}}}},
         "S0:p2",
         "p1 p0"},
        {"op 6 marks the picture long-term",
         4,
         {{0, true}, {1, false, false, {{6, 0, 0}}}},
         "S0:p0 L0:p1",
         ""},
        {"an IDR picture with the long-term flag",
         4,
         {{0, true}, {1}, {0, true, true}},
         "L0:p2",
         "p1 p0"},
        {"an operation naming no picture changes nothing",
         4,
         {{0, true}, {1, false, false, {{1, 5, 0}, {2, 3, 0}}}},
         "S1:p1 S0:p0",
         ""},
        {"a list past its size loses its oldest short-term picture",
         2,
         {{0, true}, {1, false, false, {{6, 0, 0}}}, {2, false, false, {{1, 9, 0}}}},
         "S2:p2 L0:p1",
         "p0"},
    };
    for (const MarkingCase& c : cases) {
        // A fresh object for each case restarts the names at p0 and empties the list.
        References refs;
        refs.mark(c.pictures, c.max_references);
        EXPECT_EQ(refs.entries(), c.entries) << c.name;
        EXPECT_EQ(refs.released(), c.released) << c.name;
    }
}

struct ListCase {
    const char* name;
    uint32_t frame_num;
    std::vector<h264_list_change> changes;
    uint32_t active;
    const char* table;
};

// References p0 (IDR, long-term 0), p1 to p3 (frame_num 1 to 3) for the
// picture with frame_num 4.
TEST(H264ReferenceList, ModifiesASlicesListAsItsCommandsSay) {
    // A command pair is the idc and its value. With frame_num 4, {0, 2} gives 4 - 3 = 1, so p1
    // comes first; {1, 0} then adds 1 to that result and gives 2, so p2 comes second. A number
    // that matches no picture still takes a place: {0, 5} gives -2, leaves an empty first entry
    // and pushes p0 off the end of the four.
    const ListCase cases[] = {
        {"initial order", 4, {}, 4, "p3 p2 p1 p0"},
        {"truncated to the active references", 4, {}, 2, "p3 p2"},
        {"past the pictures", 4, {}, 5, "p3 p2 p1 p0 -"},
        {"idc 0 moves an older picture first", 4, {{0, 1}}, 4, "p2 p3 p1 p0"},
        {"idc 1 follows the predicted number", 4, {{0, 2}, {1, 0}}, 4, "p1 p2 p3 p0"},
        {"idc 2 names a long-term picture", 4, {{2, 0}}, 4, "p0 p3 p2 p1"},
        {"the previous picture first changes nothing", 4, {{0, 0}}, 4, "p3 p2 p1 p0"},
        {"a picture the list lacks", 4, {{0, 5}}, 4, "- p3 p2 p1"},
        {"a long-term picture the list lacks", 4, {{2, 3}}, 3, "- p3 p2"},
    };
    for (const ListCase& c : cases) {
        References refs;
        refs.mark({{0, true, true}, {1}, {2}, {3}}, 4);
        EXPECT_EQ(refs.slice(c.frame_num, c.changes, c.active), c.table) << c.name;
    }
}

TEST(H264ReferenceList, PicNumbersWrapWithFrameNum) {
    References refs;
    // The window of 3 drops p0 when p3 arrives, so frame_num 0 names just p3 afterwards.
    refs.mark({{0, true}, {14}, {15}, {0}}, 3);
    // From frame_num 1: p3 is picture number 0, p2 -1, p1 -2.
    EXPECT_EQ(refs.slice(1, {{0, 1}}, 3), "p2 p3 p1");
    // The first command gives 1 - 3 = -2, which is p1; the second adds 2 and reaches 0, which is
    // p3.
    EXPECT_EQ(refs.slice(1, {{0, 2}, {1, 1}}, 3), "p1 p3 p2");
}

}  // namespace
