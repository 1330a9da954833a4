// The packed forms of a layout. Fields are appended most significant bit
// first without alignment; zero bits fill the last byte.
//
// Version 4: version (4), flags (8), num_panes (8), nb_x - 1, nb_y - 1,
// nb_f - 1 (4 each), size hint (nb_x, nb_y), the optional logical size and
// dock, then per pane x, w, y, h, flags, uid (16 + 16), source and logical
// values, then a supplement flag (1; with it a length - 1 (8) and the bytes)
// and a 16-bit check of the hash. Most values are coded against a
// prediction: a 1 bit when they match it, else a 0 bit and the value. A row
// predictor makes grids cheap: a pane repeating the previous row's column
// costs one bit a coordinate.
//
// Version 3: version, flags, num_panes, nb_x (4), nb_y (4), nb_f (2), size
// hint, per pane x, y, w, h, flags & 7 and uid; no prediction, no check.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/media_common/bitstream.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_util.h"
#include "media/records/layout/layout.h"
#include "media/records/layout/src/layout_internal.h"

namespace {

enum Cls { CLS_X = 0, CLS_Y = 1, CLS_F = 2 };

int bitLength(uint32_t v) {
    return v ? 32 - __builtin_clz(v) : 0;
}

// Guesses the next pane's x, y, w and h from the panes already coded. Writer and reader must feed
// it the same values in the same order, since the guesses are not sent; a change to the arithmetic
// changes the packed format.
struct Predictor {
    uint16_t px = 0, py = 0, pw = 0, ph = 0;
    uint16_t gap = 0;
    uint16_t prevX = 0, prevY = 0, prevW = 0, prevH = 0;
    int32_t rowIndex = 0;
    int32_t rowCount = 0;
    uint16_t tx[16] = {}, tw[16] = {};

    // For 100 x 100 panes at x 10, 120, 230 and y 10, the first call sets gap 10 and predicts x
    // 120, the second 230. The third predicts 340 on the same row, which the pane at (10, 120)
    // misses. From there the stored columns match: 120, 230, and after the last column x 10 with y
    // 10 + 120 + 100 = 230.
    void update(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
        if (prevW == 0) {
            gap = std::min(x, y);
        } else if (y == prevY) {
            // The cast wraps when panes overlap, and the later sum wraps back: panes 100 wide at 0
            // and 90 give 65526, and 65526 + 90 + 100 becomes 180, the right next x.
            gap = static_cast<uint16_t>(x - prevX - prevW);
        }
        // An x that does not grow starts a new row, whatever y does. rowIndex is then the length
        // of the row just ended and has to be saved before it is reset.
        if (x <= prevX) {
            rowCount = rowIndex;
            rowIndex = 0;
        }
        const int i = rowIndex;
        // tx[i] and tw[i] still hold the previous row here; they are overwritten further down,
        // after the comparison.
        if (i < 16 && x == tx[i] && w == tw[i]) {
            if (i + 1 < rowCount) {
                px = tx[i + 1];
                pw = tw[i + 1];
                py = y;
            } else {
                px = tx[0];
                pw = tw[0];
                py = static_cast<uint16_t>(gap + y + h);
            }
        } else {
            px = static_cast<uint16_t>(gap + x + w);
            pw = w;
            py = y;
        }
        ph = h;
        if (i < 16) {
            tx[i] = x;
            tw[i] = w;
            ++rowIndex;
        }
        prevX = x;
        prevY = y;
        prevW = w;
        prevH = h;
    }
};

// Walks the version-4 fields after the header (size hint onwards) through a
// codec: a sizer, a writer or a reader. The codec's operations take the value
// by reference: writers read it, the reader stores it.
template <class Codec>
void walkV4(Codec& c, layout_info* li) {
    // One walk serves sizing, writing and reading, so the three cannot disagree on field order or
    // predictions. The size hints come first and plain because the logical size and the dock are
    // predicted from them.
    c.plain(li->size_hint_w, CLS_X);
    c.plain(li->size_hint_h, CLS_Y);
    if (li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO) {
        c.pred(li->lgl_w, li->size_hint_w, CLS_X);
        c.pred(li->lgl_h, li->size_hint_h, CLS_Y);
    }
    if (li->flags & LAYOUT_FLAG_HAS_DOCK) {
        c.pred(li->dock_min_y, li->size_hint_w / 2, CLS_X);
        c.pred(li->dock_max_y, li->size_hint_h / 2, CLS_Y);
    }
    Predictor pr;
    uint32_t prevFlags = 7;
    int16_t dx = 0, dy = 0;
    for (int i = 0; i < li->num_panes && c.ok(); ++i) {
        layout_pane& p = li->panes[i];
        c.pred(p.x, pr.px, CLS_X);
        c.pred(p.w, pr.pw, CLS_X);
        c.pred(p.y, pr.py, CLS_Y);
        c.pred(p.h, pr.ph, CLS_Y);
        // Runs after the four values are coded, because the reader knows them only then; the
        // predictions used above must come from the earlier panes.
        pr.update(p.x, p.y, p.w, p.h);
        c.predFlags(p.flags, prevFlags);
        prevFlags = p.flags;
        // These tests read the flags just coded, so the reader branches on what it received and
        // meets the same optional fields as the writer.
        if (p.flags & LAYOUT_PANE_FLAG_HAS_UID) c.uid(p.uid);
        if (p.flags & LAYOUT_PANE_FLAG_HAS_SOURCE_INFO) {
            c.pred(p.orig_w, p.w, CLS_X);
            c.pred(p.scale_w, p.w, CLS_X);
            c.pred(p.crop_l, 0, CLS_X);
            c.pred(p.orig_h, p.h, CLS_Y);
            c.pred(p.scale_h, p.h, CLS_Y);
            c.pred(p.crop_t, 0, CLS_Y);
        }
        if (p.flags & LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO) {
            c.pred(p.lgl_w, p.w, CLS_X);
            // dx and dy carry the offset of the last pane that had logical values. With x 640 and
            // lgl_x 960, dx becomes 320, and a next such pane at x 0 is expected at 320.
            c.pred(p.lgl_x, static_cast<uint16_t>(p.x + dx), CLS_X);
            c.pred(p.lgl_h, p.h, CLS_Y);
            c.pred(p.lgl_y, static_cast<uint16_t>(p.y + dy), CLS_Y);
            dx = static_cast<int16_t>(p.lgl_x - p.x);
            dy = static_cast<int16_t>(p.lgl_y - p.y);
        }
    }
}

// First pass of serializeV4: counts predictions, misses and uids and finds the largest value sent
// in full per class. largest starts at 1 so that a width is at least one bit, which the minus-one
// header coding and Writer::bits need.
struct Sizer {
    int predicted = 0, differ[3] = {}, uids = 0;
    uint32_t largest[3] = {1, 1, 1};
    bool ok() const { return true; }
    void plain(uint16_t& v, Cls cls) { largest[cls] = std::max<uint32_t>(largest[cls], v); }
    void pred(uint16_t& v, uint32_t prediction, Cls cls) {
        ++predicted;
        // A match costs only its flag bit, so it must not widen the class. The prediction is cut
        // to 16 bits as in Writer and Reader, or they would disagree on what matches.
        if (v == static_cast<uint16_t>(prediction)) return;
        ++differ[cls];
        largest[cls] = std::max<uint32_t>(largest[cls], v);
    }
    void predFlags(uint32_t& v, uint32_t prediction) {
        ++predicted;
        if (v == prediction) return;
        ++differ[CLS_F];
        largest[CLS_F] = std::max(largest[CLS_F], v);
    }
    void uid(uint32_t&) { ++uids; }
};

struct Writer {
    bitstream_writer w;
    int nb[3];
    bool ok() const { return true; }
    void bits(uint32_t v, int n) {
        VN_MEDIA_CHECK(n >= 1 && n <= 32 && (n == 32 || v < (1u << n)),
                       "layout field %u in %d bits", v, n);
        bitstream_write_bits(&w, v, n);
    }
    void plain(uint16_t& v, Cls cls) { bits(v, nb[cls]); }
    void pred(uint16_t& v, uint32_t prediction, Cls cls) {
        if (v == static_cast<uint16_t>(prediction)) {
            bits(1, 1);
        } else {
            bits(0, 1);
            bits(v, nb[cls]);
        }
    }
    void predFlags(uint32_t& v, uint32_t prediction) {
        if (v == prediction) {
            bits(1, 1);
        } else {
            bits(0, 1);
            bits(v, nb[CLS_F]);
        }
    }
    void uid(uint32_t& v) {
        bits(v >> 16, 16);
        bits(v & 0xFFFF, 16);
    }
};

struct Reader {
    bitstream_reader r;
    int nb[3] = {1, 1, 1};
    bool error = false;
    bool ok() const { return true; }  // reading goes on after an error
    uint32_t bits(int n) {
        if (n == 0) return 0;
        // A read past the end consumes nothing and yields 0. A shorter read may still succeed
        // afterwards, but error stays set.
        if (bitstream_bits_left(&r) < n) {
            error = true;
            return 0;
        }
        return bitstream_read_bits(&r, n);
    }
    void plain(uint16_t& v, Cls cls) { v = static_cast<uint16_t>(bits(nb[cls])); }
    void pred(uint16_t& v, uint32_t prediction, Cls cls) {
        v = bits(1) ? static_cast<uint16_t>(prediction) : static_cast<uint16_t>(bits(nb[cls]));
    }
    void predFlags(uint32_t& v, uint32_t prediction) { v = bits(1) ? prediction : bits(nb[CLS_F]); }
    void uid(uint32_t& v) {
        // Read in its own statement: the operands of | have no fixed evaluation order, and the
        // high half comes first in the stream.
        const uint32_t high = bits(16);
        v = (high << 16) | bits(16);
    }
};

// Folds 32 bits into 16: 0x12345678 with no supplement gives 0x5678 ^ 0x1234 = 0x444C.
uint16_t checkValue(uint32_t hash, uint32_t supplementHash) {
    const uint32_t x = hash ^ supplementHash;
    return static_cast<uint16_t>(x ^ (x >> 16));
}

// No supplement counts as 0, which leaves the layout hash unchanged in checkValue. The copy gives
// media_hash 4-byte aligned data whatever the source pointer; its size is why a supplement is
// limited to 256 bytes.
uint32_t supplementHash(const uint8_t* data, int length) {
    if (length <= 0) return 0;
    alignas(4) uint8_t copy[256];
    memcpy(copy, data, static_cast<size_t>(length));
    return media_hash(copy, static_cast<size_t>(length));
}

// The record's rules a writer relies on; a breach is our own producer's bug.
void checkRules(const layout_info* li) {
    const bool logical = li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO;
    vn_media_assert(li->num_panes <= li->max_panes, "layout num_panes %d", li->num_panes);
    vn_media_assert(logical || (li->lgl_w == 0 && li->lgl_h == 0), "layout logical values");
    vn_media_assert(
        (li->flags & LAYOUT_FLAG_HAS_DOCK) || (li->dock_min_y == 0 && li->dock_max_y == 0),
        "layout dock values");
    for (int i = 0; i < li->num_panes; ++i) {
        const layout_pane& p = li->panes[i];
        vn_media_assert((p.flags & ~LAYOUT_ALL_PANE_FLAGS) == 0, "layout pane flags 0x%x", p.flags);
        // followsRules refuses the same combination on the reading side, so such a record could be
        // packed but not read back.
        vn_media_assert(logical || !(p.flags & LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO),
                        "layout pane logical info without the layout flag");
    }
}

int bytesOf(int64_t bits) {
    return static_cast<int>((bits + 7) / 8);
}

int serializeV4(layout_info* li, uint8_t* out, int capacity, const uint8_t* supplement,
                int supplementLength) {
    vn_media_assert(
        supplementLength >= 0 && supplementLength <= 256 && (supplementLength == 0 || supplement),
        "layout supplement %d", supplementLength);
    Sizer s;
    walkV4(s, li);
    int nb[3];
    for (int k = 0; k < 3; ++k) nb[k] = bitLength(s.largest[k]);
    // The 49 are the fixed fields: version 4, flags 8, num_panes 8, three widths 12, supplement
    // flag 1, check 16. The + 1 in the X and Y terms is the size hint. Five 20 x 20 panes with
    // flags 1, in a row from (4, 4) with gaps of 4 and hint 1000 x 28, take 49 + 25 + 10 * 3 + 5 *
    // 3 + 1 = 120 bits.
    const int64_t bits = 49 + s.predicted + nb[0] * (s.differ[0] + 1) + nb[1] * (s.differ[1] + 1) +
                         nb[2] * s.differ[2] + 32 * s.uids +
                         (supplementLength ? 8 + 8 * supplementLength : 0);
    // Checked before the first write, so a refusal leaves out untouched.
    if (capacity < bytesOf(bits)) return 0;
    layout_info_hash(li, false);
    Writer w{};
    bitstream_writer_init(&w.w, out, static_cast<size_t>(capacity));
    std::copy(nb, nb + 3, w.nb);
    w.bits(4, 4);
    w.bits(li->flags, 8);
    w.bits(li->num_panes, 8);
    for (int k = 0; k < 3; ++k) w.bits(static_cast<uint32_t>(nb[k] - 1), 4);
    walkV4(w, li);
    w.bits(supplementLength ? 1 : 0, 1);
    if (supplementLength) {
        w.bits(static_cast<uint32_t>(supplementLength - 1), 8);
        for (int i = 0; i < supplementLength; ++i) w.bits(supplement[i], 8);
    }
    w.bits(checkValue(li->hash, supplementHash(supplement, supplementLength)), 16);
    const int64_t written = bitstream_bits_written(&w.w);
    // A difference means the size formula and walkV4 have drifted apart; a new field has to be
    // added to both.
    if (written != bits) {
        vn_media_fatal("layout wrote wrong number of bits %d %d\n", static_cast<int>(written),
                       static_cast<int>(bits));
    }
    bitstream_writer_flush(&w.w);
    return bytesOf(bits);
}

int serializeV3(const layout_info* li, uint8_t* out, int capacity) {
    uint32_t largest[2] = {li->size_hint_w, li->size_hint_h};
    uint32_t flags = 1;
    int uids = 0;
    for (int i = 0; i < li->num_panes; ++i) {
        const layout_pane& p = li->panes[i];
        largest[0] = std::max<uint32_t>({largest[0], p.x, p.w});
        largest[1] = std::max<uint32_t>({largest[1], p.y, p.h});
        flags = std::max(flags, p.flags & 7);
        if (p.flags & LAYOUT_PANE_FLAG_HAS_UID) ++uids;
    }
    // One bit more than the largest value needs: 640 gives 10 + 1 = 11. With the limit of 15
    // below, values up to 16383 can be packed.
    const int nbx = bitLength(largest[0]) + 1;
    const int nby = bitLength(largest[1]) + 1;
    const int nbf = bitLength(flags);
    // Field widths travel in 4 bits: larger pictures have no version-3 form.
    if (nbx > 15 || nby > 15) return 0;
    const int64_t bits = 30 + nbx + nby + li->num_panes * (2 * nbx + 2 * nby + nbf) + 32 * uids;
    if (capacity < bytesOf(bits)) return 0;
    Writer w{};
    bitstream_writer_init(&w.w, out, static_cast<size_t>(capacity));
    w.bits(3, 4);
    w.bits(li->flags, 8);
    w.bits(li->num_panes, 8);
    w.bits(static_cast<uint32_t>(nbx), 4);
    w.bits(static_cast<uint32_t>(nby), 4);
    w.bits(static_cast<uint32_t>(nbf), 2);
    w.bits(li->size_hint_w, nbx);
    w.bits(li->size_hint_h, nby);
    for (int i = 0; i < li->num_panes; ++i) {
        const layout_pane& p = li->panes[i];
        w.bits(p.x, nbx);
        w.bits(p.y, nby);
        w.bits(p.w, nbx);
        w.bits(p.h, nby);
        // Only the low three flags travel. The reader decides from them whether a uid follows, so
        // the uid flag has to be among them.
        w.bits(p.flags & 7, nbf);
        if (p.flags & LAYOUT_PANE_FLAG_HAS_UID) {
            w.bits(p.uid >> 16, 16);
            w.bits(p.uid & 0xFFFF, 16);
        }
    }
    vn_media_assert(bitstream_bits_written(&w.w) == bits, "bs_wr_num_bits(&bw)==bitsreq");
    bitstream_writer_flush(&w.w);
    return bytesOf(bits);
}

// Whether a record read from outside keeps the rules our writers rely on.
bool followsRules(const layout_info* li) {
    const bool logical = li->flags & LAYOUT_FLAG_HAS_LOGICAL_INFO;
    for (int i = 0; i < li->num_panes; ++i) {
        const uint32_t f = li->panes[i].flags;
        if ((f & ~LAYOUT_ALL_PANE_FLAGS) || (!logical && (f & LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO))) {
            return false;
        }
    }
    return true;
}

layout_info* deserializeV4(Reader& rd, bool skipCheck) {
    const uint8_t flags = static_cast<uint8_t>(rd.bits(8));
    const int numPanes = static_cast<int>(rd.bits(8));
    // The count field can say up to 255; layout_info_create returns null above 128 panes, which
    // ends the read here.
    layout_info* li = layout_info_create(numPanes);
    if (!li) return nullptr;
    // flags and num_panes must be in place before walkV4, which uses them to pick the optional
    // fields and to bound its loop.
    li->flags = flags;
    li->num_panes = static_cast<uint8_t>(numPanes);
    for (int& n : rd.nb) n = static_cast<int>(rd.bits(4)) + 1;
    walkV4(rd, li);
    uint32_t sHash = 0;
    if (bitstream_bits_left(&rd.r) < 1) {
        rd.error = true;
    } else if (rd.bits(1)) {
        // Gives 1 to 256, just what the buffer holds. The bytes serve only the check value and are
        // then dropped.
        const int length = static_cast<int>(rd.bits(8)) + 1;
        alignas(4) uint8_t supplement[256];
        for (int i = 0; i < length; ++i) supplement[i] = static_cast<uint8_t>(rd.bits(8));
        sHash = supplementHash(supplement, length);
    }
    const uint16_t expected = checkValue(layout_compute_hash(li), sHash);
    const uint16_t received = static_cast<uint16_t>(rd.bits(16));
    const bool broken = !followsRules(li);
    // With skipCheck a short, mismatched or rule-breaking record is handed back as read, so that
    // layout_info_serialize_verify can print it. The message shows the locally computed value as
    // hash and the received one as expected.
    if (!skipCheck && (expected != received || rd.error || broken)) {
        printf("layout deserialize error: hash 0x%04x expected 0x%04x bs error %d\n", expected,
               received, (rd.error || broken) ? 1 : 0);
        layout_info_release(li);
        return nullptr;
    }
    return li;
}

layout_info* deserializeV3(Reader& rd) {
    const uint8_t flags = static_cast<uint8_t>(rd.bits(8));
    const int numPanes = static_cast<int>(rd.bits(8));
    layout_info* li = layout_info_create(numPanes);
    if (!li) return nullptr;
    li->flags = flags;
    li->num_panes = static_cast<uint8_t>(numPanes);
    // Widths are stored without the minus one of version 4, so 0 can arrive; Reader::bits then
    // yields 0 without reading.
    const int nbx = static_cast<int>(rd.bits(4));
    const int nby = static_cast<int>(rd.bits(4));
    const int nbf = static_cast<int>(rd.bits(2));
    li->size_hint_w = static_cast<uint16_t>(rd.bits(nbx));
    li->size_hint_h = static_cast<uint16_t>(rd.bits(nby));
    for (int i = 0; i < numPanes && !rd.error; ++i) {
        layout_pane& p = li->panes[i];
        p.x = static_cast<uint16_t>(rd.bits(nbx));
        p.y = static_cast<uint16_t>(rd.bits(nby));
        p.w = static_cast<uint16_t>(rd.bits(nbx));
        p.h = static_cast<uint16_t>(rd.bits(nby));
        p.flags = rd.bits(nbf);
        if (p.flags & LAYOUT_PANE_FLAG_HAS_UID) {
            const uint32_t high = rd.bits(16);
            p.uid = (high << 16) | rd.bits(16);
        }
    }
    // Version 3 has no check value: a short record is refused, not completed.
    if (rd.error) {
        printf("layout deserialize error: hash 0x%04x expected 0x%04x bs error %d\n", 0, 0, 1);
        layout_info_release(li);
        return nullptr;
    }
    return li;
}

}  // namespace

int layout_info_serialize(layout_info* li, uint8_t* out, int capacity, const uint8_t* supplement,
                          int supplement_length) {
    if (!li || !out || capacity <= 0) return 0;
    media_marker_check(&li->marker, "layout_info_serialize");
    checkRules(li);
    // Preferences above 4 also get version 4. Version 3 has no place for a supplement, so one
    // passed along with it is not sent.
    if (li->preferred_tx_version >= 4) {
        return serializeV4(li, out, capacity, supplement, supplement_length);
    }
    return serializeV3(li, out, capacity);
}

layout_info* layout_info_deserialize(const uint8_t* data, int length, bool skip_check) {
    if (!data || length <= 0) {
        printf("layout deserialize error: hash 0x%04x expected 0x%04x bs error %d\n", 0, 0, 1);
        return nullptr;
    }
    Reader rd;
    // Widened before the multiplication, because length * 8 can overflow an int.
    bitstream_reader_init(&rd.r, data, static_cast<int64_t>(length) * 8);
    const uint32_t version = rd.bits(4);
    layout_info* li = nullptr;
    if (version == 4) {
        li = deserializeV4(rd, skip_check);
    } else if (version == 3) {
        li = deserializeV3(rd);
    } else {
        // An unknown version gives an empty record with incompatible_version set, not null, so the
        // caller can tell it from damage.
        li = layout_info_create(0);
        if (li) li->incompatible_version = 1;
    }
    if (li) layout_info_hash(li, true);
    return li;
}

bool layout_info_serialize_verify(layout_info* li, const uint8_t* data, int length) {
    // Skipping the check brings back a mismatched record too, for printing below. back may still
    // be null, which counts as a mismatch.
    layout_info* back = layout_info_deserialize(data, length, true);
    layout_info_hash(li, false);
    const bool same = back && li && back->hash == li->hash;
    if (!same) {
        printf("-----------------------------------------------\n");
        printf("layout_info_serialize_verify mismatch:\n");
        printf("original layout info:\n");
        layout_info_print(li);
        printf("serialized len %d:\n", length);
        for (int i = 0; i < length; ++i) {
            printf("%02x ", data[i]);
            if ((i + 1) % 8 == 0 || i + 1 == length) printf("\n");
        }
        printf("reconstructed layout info:\n");
        layout_info_print(back);
        printf("-----------------------------------------------\n");
    }
    layout_info_release(back);
    return same;
}
