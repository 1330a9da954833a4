/*
 * Picks the picture size and frame period for composed video, given the size asked for, a target
 * period, a bit rate and the limits of display and consumer. Callers add choices as templates; the
 * next query expands them into candidates, some with fixed sizes and some sized afresh in each
 * recompute. Choosing shrinks the demand to the current limit, gives each eligible candidate a
 * cost and copies the cheapest into a result the chooser owns. One flag marks the candidate list
 * as stale and another the decision, so repeated calls with the same inputs do little work.
 */
#include "media/video/video_compose/video_compose_resolution_chooser.h"

#include "media/media_common/media_block_allocator.h"
#include "media/media_common/video_bitrate_tables.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>
#include <vector>

namespace {

// Frame periods in ticks of 1/90000 s, the unit period_ticks works in: 1500 is 60 pictures a
// second and 3003 is 29.97. Keep the list ascending, because both snap functions use a strict
// comparison that favours the earlier, shorter entry on a tie.
constexpr uint32_t kStandardPeriods[] = {1500, 1800, 3003, 3600, 6006, 12012, 14000, 30000, 45000};
// Serves both as "no limit known" and as the largest width or height accepted, so a real 4096x4096
// limit counts as none.
constexpr uint32_t kUnset = 4096;

struct TableRow {
    uint16_t w, h, par_x, par_y;
    uint8_t standard, exact_only;
};

// Sizes for templates that carry none of their own. A size can appear twice with different pixel
// aspects, as 768x448 does, so width and height alone do not identify a row. The explicit 39 has
// to match the list: a larger number would add zero-filled rows and so 0x0 candidates.
constexpr TableRow kTable[39] = {
    {176, 144, 12, 11, 1, 0},   {256, 144, 1, 1, 1, 0},     {320, 240, 1, 1, 1, 0},
    {416, 240, 1, 1, 1, 0},     {432, 240, 1, 1, 1, 0},     {352, 288, 12, 11, 1, 0},
    {512, 288, 1, 1, 1, 0},     {576, 448, 1, 1, 1, 0},     {640, 360, 1, 1, 1, 0},
    {640, 480, 1, 1, 1, 0},     {704, 576, 12, 11, 1, 0},   {768, 448, 28, 27, 1, 0},
    {768, 448, 1, 1, 1, 0},     {848, 480, 213, 212, 1, 0}, {852, 480, 1, 1, 1, 0},
    {864, 480, 212, 216, 1, 0}, {1024, 576, 1, 1, 1, 0},    {1024, 768, 1, 1, 1, 0},
    {1280, 720, 1, 1, 1, 0},    {1920, 1080, 1, 1, 1, 0},   {1600, 1200, 1, 1, 0, 1},
    {1920, 1200, 1, 1, 0, 1},   {144, 176, 11, 12, 0, 0},   {144, 256, 1, 1, 0, 0},
    {240, 320, 1, 1, 0, 0},     {240, 416, 1, 1, 0, 0},     {288, 352, 11, 12, 0, 0},
    {288, 512, 1, 1, 0, 0},     {360, 640, 1, 1, 0, 0},     {448, 576, 11, 12, 0, 0},
    {448, 768, 1, 1, 0, 0},     {480, 640, 1, 1, 0, 0},     {480, 848, 1, 1, 0, 0},
    {576, 704, 11, 12, 0, 0},   {720, 1280, 1, 1, 0, 0},    {768, 1024, 1, 1, 0, 0},
    {1080, 1920, 1, 1, 0, 0},   {1024, 192, 1, 1, 0, 0},    {320, 960, 1, 1, 0, 0},
};

// Sized candidates keep the dimensions they were expanded with. The other two are given new ones
// by size_magic, SourceSize from the demand and DisplayHint from the active limit.
enum class Kind { Sized, SourceSize, DisplayHint };

// disp_w and disp_h are derived from c and have to be refreshed through display_size whenever its
// size or pixel aspect changes, since cost_of judges aspect and area by them.
struct Candidate {
    resolution_choice c;
    Kind kind;
    uint32_t disp_w;
    uint32_t disp_h;
};

// Counts by area, not by a 16x16 grid: 1920x1080 gives 2073600 / 256 = 8100, where whole rows and
// columns would give 120 * 68 = 8160. A partial block rounds up.
uint32_t macroblocks(uint32_t w, uint32_t h) {
    return static_cast<uint32_t>((static_cast<uint64_t>(w) * h + 255) / 256);
}

// Display size in square pixels.
void display_size(Candidate* c) {
    // One side is stretched and the other left alone: 176x144 at 12:11 becomes 192x144, and
    // 144x176 at 11:12 becomes 144x192. A zero aspect term counts as 1.
    const uint32_t x = c->c.par_x ? c->c.par_x : 1;
    const uint32_t y = c->c.par_y ? c->c.par_y : 1;
    c->disp_w = c->c.width;
    c->disp_h = c->c.height;
    if (y < x)
        c->disp_w = static_cast<uint32_t>((static_cast<uint64_t>(x) * c->c.width + y / 2) / y);
    else if (y > x)
        c->disp_h = static_cast<uint32_t>((static_cast<uint64_t>(y) * c->c.height + x / 2) / x);
}

// Nearest standard period among those not shorter than p - 5; ties go to the
// shorter one.
uint32_t snap_at_least(double p) {
    if (p > 45000.0) return 45000;
    uint32_t best = 45000;
    double best_d = 1e18;
    for (uint32_t s : kStandardPeriods) {
        // The slack of 5 ticks lets a period just over a standard one still use it: 3005 gives
        // 3003, while 3010 has to go to 3600.
        if (s + 5.0 < p) continue;
        const double d = std::fabs(s - p);
        if (d < best_d) {
            best = s;
            best_d = d;
        }
    }
    return best;
}

// Ticks that one frame of mbs macroblocks takes at the faster of the two rates: 396 macroblocks at
// 12000 a second need 2970, which snap_at_least turns into 3003. With both rates zero the answer
// is 0, which snaps to the shortest period, 1500.
double period_ticks(const resolution_choice& c, uint32_t mbs) {
    const uint32_t rate =
        std::max(c.max_macroblocks_per_second, c.max_static_macroblocks_per_second);
    if (rate == 0) return 0.0;
    return 90000.0 * mbs / rate;
}

}  // namespace

struct video_compose_resolution_chooser {
    media_block_allocator* allocator = nullptr;
    // Choices as added, with defaults filled in. The candidates are rebuilt from this list, so a
    // pointer into them must not be kept across expand_all.
    std::vector<resolution_choice> templates;
    std::vector<Candidate> candidates;
    uint64_t signature = 0;
    uint32_t runs = 0;
    bool sharpness = false;
    // Asks for a new candidate list, whereas dirty asks for a new decision on the list there is.
    // expand_all clears the first, choose the second.
    bool reexpand = false;
    bool dirty = true;
    bool client_encoder = false;
    bool dar_preference = false;
    bool prefer_16_9 = false;
    bool limit_active = false;
    // Level the candidates were expanded with; it can trail the caller's value until choose adopts
    // it.
    int throttle = 0;
    uint32_t display_w = kUnset, display_h = kUnset;
    uint32_t dar_x = 0, dar_y = 0;
    uint32_t bit_rate = 4000000;
    uint32_t consumer_w = kUnset, consumer_h = kUnset;
    uint32_t limit_w = kUnset, limit_h = kUnset;
    video_compose_chooser_backchannel backchannel{};
    // Handed out by pointer from choose, and read back by cost_of to favour the size already in
    // use.
    video_compose_resolution_result result{};
};

// Unlike snap_at_least, this may round down to a shorter period: 2000 becomes 1800, and 1650,
// equally far from 1500 and 1800, becomes 1500.
uint32_t video_compose_resolution_chooser_snap_target(uint32_t target) {
    if (target > 45000) return 45000;
    uint32_t best = kStandardPeriods[0];
    uint32_t best_d = UINT32_MAX;
    for (uint32_t s : kStandardPeriods) {
        const uint32_t d = s > target ? s - target : target - s;
        if (d < best_d) {
            best = s;
            best_d = d;
        }
    }
    return best;
}

// Returns 0 when the frame exceeds the choice's macroblock limit; no standard period is 0, so the
// caller can tell this from a real answer. A limit of 0 means unlimited.
uint32_t video_compose_resolution_chooser_period_for_choice(const resolution_choice* c) {
    if (!c) return 0;
    const uint32_t mbs = macroblocks(c->width, c->height);
    if (c->max_framesize_in_macroblocks && mbs > c->max_framesize_in_macroblocks) return 0;
    return snap_at_least(period_ticks(*c, mbs));
}

video_compose_resolution_chooser* video_compose_resolution_chooser_create(
    media_block_allocator* allocator) {
    assert(allocator);
    if (!allocator) return nullptr;
    void* block = media_block_alloc(allocator, sizeof(video_compose_resolution_chooser));
    // Constructed inside the allocator's block, so destroy has to run the destructor by hand and
    // give the block back instead of using delete.
    auto* chooser = new (block) video_compose_resolution_chooser();
    chooser->allocator = allocator;
    return chooser;
}

void video_compose_resolution_chooser_destroy(video_compose_resolution_chooser* chooser) {
    if (!chooser) return;
    // Read before the destructor runs, because the member is gone afterwards.
    media_block_allocator* allocator = chooser->allocator;
    chooser->~video_compose_resolution_chooser();
    media_block_free(allocator, chooser);
}

void video_compose_resolution_chooser_add_choice(video_compose_resolution_chooser* chooser,
                                                 const resolution_choice* choice) {
    if (!chooser || !choice) return;
    resolution_choice c = *choice;
    // Zeros become usable values here, before any cost or period is worked out from them. One
    // missing aspect term discards both, as half a ratio says nothing.
    if (c.mpi == 0) c.mpi = 1;
    if (c.picture_period == 0) c.picture_period = 3003;
    if (c.par_x == 0 || c.par_y == 0) c.par_x = c.par_y = 1;
    chooser->templates.push_back(c);
    // Expansion waits for the next query, so adding several choices in a row rebuilds the list
    // once.
    chooser->reexpand = true;
}

// Limits, bit rate and the last result survive a reset. Until choices are added again, a recompute
// yields the built-in 352x288.
void video_compose_resolution_chooser_reset(video_compose_resolution_chooser* chooser) {
    if (!chooser) return;
    chooser->templates.clear();
    chooser->candidates.clear();
    chooser->dirty = true;
}

namespace {

// Takes whichever pair, display or consumer, has the smaller area, and the consumer's on a tie: a
// 1920x1080 display and a 1280x720 consumer give 1280x720. The pair is used whole, so the limit
// never mixes a width from one with a height from the other.
void update_limit(video_compose_resolution_chooser* ch) {
    uint32_t w = ch->display_w;
    uint32_t h = ch->display_h;
    if (static_cast<uint64_t>(ch->consumer_w) * ch->consumer_h <= static_cast<uint64_t>(w) * h) {
        w = ch->consumer_w;
        h = ch->consumer_h;
    }
    // Repeating a setter with the same size leaves dirty alone and so does not force a new
    // decision.
    if (w != ch->limit_w || h != ch->limit_h) ch->dirty = true;
    ch->limit_w = w;
    ch->limit_h = h;
    ch->limit_active = !(w == kUnset && h == kUnset);
}

}  // namespace

void video_compose_resolution_chooser_set_display_dimensions(
    video_compose_resolution_chooser* chooser, uint32_t width, uint32_t height) {
    if (!chooser) return;
    // A zero in either dimension clears the display limit instead of setting an empty one.
    const bool set = width && height;
    chooser->display_w = set ? std::min(width, kUnset) : kUnset;
    chooser->display_h = set ? std::min(height, kUnset) : kUnset;
    update_limit(chooser);
}

void video_compose_resolution_chooser_set_display_dar(video_compose_resolution_chooser* chooser,
                                                      uint32_t x, uint32_t y) {
    if (!chooser) return;
    chooser->dar_x = x;
    chooser->dar_y = y;
    chooser->dirty = true;
}

void video_compose_resolution_chooser_set_bit_rate(video_compose_resolution_chooser* chooser,
                                                   uint32_t bit_rate) {
    if (!chooser) return;
    chooser->bit_rate = bit_rate;
    chooser->dirty = true;
}

void video_compose_resolution_chooser_set_quality(video_compose_resolution_chooser* chooser,
                                                  bool sharpness) {
    if (!chooser) return;
    chooser->sharpness = sharpness;
    chooser->dirty = true;
}

void video_compose_resolution_chooser_set_dar_preference(video_compose_resolution_chooser* chooser,
                                                         bool set, bool prefer_16_9) {
    if (!chooser) return;
    chooser->dar_preference = set;
    chooser->prefer_16_9 = prefer_16_9;
}

void video_compose_resolution_chooser_set_client_encoder(video_compose_resolution_chooser* chooser,
                                                         bool client_encoder) {
    if (!chooser) return;
    chooser->client_encoder = client_encoder;
    chooser->dirty = true;
}

void video_compose_resolution_chooser_set_backchannel(
    video_compose_resolution_chooser* chooser, const video_compose_chooser_backchannel* record) {
    if (!chooser || !record) return;
    chooser->backchannel = *record;
    // A record without a usable size hint lifts the consumer limit set by an earlier one.
    const bool valid =
        record->size_hint_valid && record->size_hint_width && record->size_hint_height;
    chooser->consumer_w = valid ? std::min(record->size_hint_width, kUnset) : kUnset;
    chooser->consumer_h = valid ? std::min(record->size_hint_height, kUnset) : kUnset;
    update_limit(chooser);
}

namespace {

// The 352x288 size is a placeholder until size_magic replaces it. Setting standard makes costed
// accept the candidate even without an active limit.
Candidate magic_candidate(const resolution_choice& t, Kind kind) {
    Candidate c{t, kind, 0, 0};
    c.c.width = 352;
    c.c.height = 288;
    c.c.mpi = 1;
    c.c.standard = 1;
    c.c.exact_only = 0;
    c.c.par_x = c.c.par_y = 1;
    display_size(&c);
    return c;
}

void cap_rates(resolution_choice* c, uint32_t cap) {
    // Zero means "no cap", not a rate of zero.
    if (!cap) return;
    c->max_macroblocks_per_second = std::min(c->max_macroblocks_per_second, cap);
    c->max_static_macroblocks_per_second = std::min(c->max_static_macroblocks_per_second, cap);
}

void expand_display_hint(video_compose_resolution_chooser* ch, const resolution_choice& t,
                         uint32_t cap) {
    // The last pair, with denominator 0, marks the variant that size_magic fits to the bit rate
    // instead of scaling by a fraction.
    static const uint8_t kFractions[5][2] = {{1, 1}, {2, 3}, {1, 2}, {1, 3}, {0, 0}};
    uint32_t period = 0;
    // Period for the 352x288 placeholder, which is 101376 / 256 = 396 macroblocks. It stays 0 when
    // the template cannot hold that many.
    if (t.max_framesize_in_macroblocks == 0 || t.max_framesize_in_macroblocks > 395) {
        resolution_choice r = t;
        cap_rates(&r, cap);
        period = snap_at_least(period_ticks(r, 396));
    }
    for (const auto& f : kFractions) {
        Candidate c = magic_candidate(t, Kind::DisplayHint);
        cap_rates(&c.c, cap);
        c.c.fraction_numerator = f[0];
        c.c.fraction_denominator = f[1];
        c.c.picture_period = period;
        ch->candidates.push_back(c);
    }
}

void expand_table(video_compose_resolution_chooser* ch, const resolution_choice& t, uint32_t cap) {
    for (const TableRow& row : kTable) {
        const uint32_t mbs = macroblocks(row.w, row.h);
        // A template for at most 396 macroblocks keeps 416x240 (390) and 352x288 (396) but skips
        // 432x240 (405).
        if (t.max_framesize_in_macroblocks && mbs > t.max_framesize_in_macroblocks) continue;
        Candidate c{t, Kind::Sized, 0, 0};
        c.c.width = row.w;
        c.c.height = row.h;
        c.c.par_x = row.par_x;
        c.c.par_y = row.par_y;
        c.c.standard = row.standard;
        c.c.exact_only = row.exact_only;
        c.c.mpi = 1;
        cap_rates(&c.c, cap);
        // Worked out after the cap, so a throttled rate shows up as a longer period.
        c.c.picture_period = snap_at_least(period_ticks(c.c, mbs));
        display_size(&c);
        ch->candidates.push_back(c);
    }
}

void expand_all(video_compose_resolution_chooser* ch) {
    ch->candidates.clear();
    const uint32_t cap = video_bitrate_table_key(ch->throttle);
    for (const resolution_choice& t : ch->templates) {
        // A capped expansion changes rates and periods, so the decision has to be made again even
        // for an unchanged demand.
        if (cap) ch->dirty = true;
        // A template with its own size becomes one candidate as it stands; neither the cap nor a
        // computed period is applied to it.
        if (t.width && t.height) {
            Candidate c{t, Kind::Sized, 0, 0};
            display_size(&c);
            ch->candidates.push_back(c);
            continue;
        }
        // Within a template the magic candidates go in ahead of the table rows, so they win when
        // costs tie.
        if (t.magic_match_source_size) {
            Candidate c = magic_candidate(t, Kind::SourceSize);
            cap_rates(&c.c, cap);
            c.c.picture_period = video_compose_resolution_chooser_period_for_choice(&c.c);
            ch->candidates.push_back(c);
        }
        if (t.magic_match_display_hint_size) expand_display_hint(ch, t, cap);
        expand_table(ch, t, cap);
    }
    ch->reexpand = false;
}

// Rounds up to even, then keeps the value between floor and 4096: with a floor of 128, 853 becomes
// 854 and 90 becomes 128.
uint32_t snap_magic(uint32_t v, uint32_t floor) {
    v = (v + 1) & ~1u;
    if (v < floor || v == floor + 1) v = floor;
    return std::min(v, 4096u);
}

struct Demand {
    uint32_t w, h;          // limited demand
    uint32_t raw_w, raw_h;  // as the composer asked
    double aspect;          // demand aspect B
    uint32_t o;             // snapped target period
    bool single, client_encoder, content;
    uint32_t par_x, par_y;
};

Demand limited_demand(const video_compose_resolution_chooser* ch, Demand d) {
    uint64_t w = d.raw_w;
    uint64_t h = d.raw_h;
    if (ch->limit_active && w && h) {
        // A single pane keeps its shape. 1920x1200 under a 1280x720 limit first becomes 1280x800,
        // then 1152x720. The height test has to follow the width step, as it works on the reduced
        // height.
        if (d.single) {
            if (w > ch->limit_w) {
                h = h * ch->limit_w / w;
                w = ch->limit_w;
            }
            if (h > ch->limit_h) {
                w = w * ch->limit_h / h;
                h = ch->limit_h;
            }
        } else if (static_cast<uint64_t>(ch->limit_w) * ch->limit_h < w * h) {
            // With several panes, a demand larger in area than the limit is replaced by the limit,
            // whatever its shape.
            w = ch->limit_w;
            h = ch->limit_h;
        }
    }
    d.w = static_cast<uint32_t>((w + 1) & ~1ull);
    d.h = static_cast<uint32_t>((h + 1) & ~1ull);
    // Uses the raw demand, so limiting and rounding do not distort the aspect. A zero height gives
    // 1.0 instead of a division by zero.
    const double den = static_cast<double>(d.par_y) * d.raw_h;
    d.aspect = den > 0 ? static_cast<double>(d.par_x) * d.raw_w / den : 1.0;
    return d;
}

// Sizes the magic candidates for this choice; false when it does not take
// part.
bool size_magic(const video_compose_resolution_chooser* ch, const Demand& d, Candidate* c) {
    if (c->kind == Kind::SourceSize) {
        uint32_t w = d.raw_w;
        uint32_t h = d.raw_h;
        const uint64_t cap = static_cast<uint64_t>(c->c.max_framesize_in_macroblocks) * 256;
        if (d.single && d.content && d.client_encoder && cap &&
            static_cast<uint64_t>(w) * h > cap) {
            // Scaling both sides by the square root of the area ratio keeps the shape, and
            // rounding down stays under the cap. With 1620 macroblocks (414720 pixels), 1280x720
            // is scaled by about 0.671 to 858x482.
            const double f = std::sqrt(static_cast<double>(cap) / (static_cast<double>(w) * h));
            w = static_cast<uint32_t>(w * f) & ~1u;
            h = static_cast<uint32_t>(h * f) & ~1u;
        }
        c->c.width = static_cast<uint16_t>(std::min(w, 4096u));
        c->c.height = static_cast<uint16_t>(std::min(h, 4096u));
        c->c.par_x = static_cast<uint16_t>(d.par_x ? d.par_x : 1);
        c->c.par_y = static_cast<uint16_t>(d.par_y ? d.par_y : 1);
        c->c.picture_period = video_compose_resolution_chooser_period_for_choice(&c->c);
    } else if (c->kind == Kind::DisplayHint) {
        // Without a limit there is no display size to take fractions of, so these candidates sit
        // the run out.
        if (!ch->limit_active || !ch->limit_w || !ch->limit_h) return false;
        uint32_t w = ch->limit_w;
        uint32_t h = ch->limit_h;
        // A 1920x1080 limit gives 1920x1080, 1280x720, 960x540 and 640x360 for the four real
        // fractions.
        if (c->c.fraction_denominator) {
            w = w * c->c.fraction_numerator / c->c.fraction_denominator;
            h = h * c->c.fraction_numerator / c->c.fraction_denominator;
        } else {
            video_resolution_fit_bitrate(&w, &h, ch->bit_rate);
        }
        c->c.width = static_cast<uint16_t>(std::min(w, 4096u));
        c->c.height = static_cast<uint16_t>(std::min(h, 4096u));
        c->c.par_x = c->c.par_y = 1;
        c->c.picture_period = video_compose_resolution_chooser_period_for_choice(&c->c);
    } else {
        return true;
    }
    // Rounding precedes display_size so that the display dimensions match the final coded ones.
    c->c.width = static_cast<uint16_t>(snap_magic(c->c.width, 128));
    c->c.height = static_cast<uint16_t>(snap_magic(c->c.height, 64));
    display_size(c);
    return true;
}

// Ratios below 1 are inverted, so too wide and too narrow cost the same. The steps add up: a 16:9
// demand against a 4:3 candidate gives 1.33, which with thresholds 1.15, 1.35 and 1.05 costs
// 5000000, plus 10000000 for a client encoder.
double aspect_cost(double r, double t1, double t2, double t3, bool client_encoder) {
    r = r >= 1.0 ? r : 1.0 / r;
    double cost = 0;
    if (r > t1) cost += 5000000.0;
    if (r > t2) cost += 5000000.0;
    if (client_encoder && r > t3) cost += 10000000.0;
    return cost;
}

double cost_of(const video_compose_resolution_chooser* ch, const Demand& d, const Candidate& c) {
    const bool magic = c.kind != Kind::Sized;
    // With a limit active, fixed sizes start 100000000 behind the magic candidates; without one
    // the handicap is just 2000000.
    double cost = magic ? 0.0 : (ch->limit_active ? 100000000.0 : 2000000.0);
    const double cand_aspect = c.disp_h ? static_cast<double>(c.disp_w) / c.disp_h : 1.0;
    if (ch->dar_preference) {
        const bool outside = ch->prefer_16_9 ? (cand_aspect < 1.65 || cand_aspect > 1.9)
                                             : (cand_aspect < 1.2 || cand_aspect > 1.45);
        if (outside) cost += 120000000.0;
    }
    const uint32_t mbs = macroblocks(c.c.width, c.c.height);
    // Dearer than all the penalties together, yet still a finite cost, so such a candidate can be
    // picked when no other is better.
    if (c.c.max_framesize_in_macroblocks && c.c.max_framesize_in_macroblocks < mbs) return 1e30;
    if (d.client_encoder && (c.c.width != d.w || c.c.height != d.h)) cost += 50000000.0;
    uint32_t min_rate = video_bitrate_for_pixels(c.c.width, c.c.height);
    if (ch->sharpness) min_rate /= 8;
    if (ch->bit_rate < min_rate) cost += 30000000.0;
    // Sharpness accepts an eighth of the usual bit rate and a period up to eight times the target.
    // For a target of 3003, a candidate at 3600 normally pays 20000000, but with sharpness 24024
    // covers it.
    const uint64_t o = ch->sharpness ? 8ull * d.o : d.o;
    if (o < static_cast<uint64_t>(c.c.mpi) * c.c.picture_period) cost += 20000000.0;
    const double area = static_cast<double>(c.disp_w) * c.disp_h;
    const video_compose_resolution_result& cur = ch->result;
    // The size in use escapes the area charge below, which damps switching between sizes that both
    // cover the demand: 640x480 pays 307200 unless it is current.
    const bool current = cur.width == c.c.width && cur.height == c.c.height &&
                         cur.par_x == c.c.par_x && cur.par_y == c.c.par_y;
    // For candidates too small for the demand, the penalty falls as the area grows, so the largest
    // of them is the cheapest. One pixel short is forgiven.
    if (c.disp_w + 1 < d.w || c.disp_h + 1 < d.h)
        cost += 15000000.0 - area;
    else if (!current && !ch->limit_active)
        cost += area;
    if (ch->dar_x && ch->dar_y && static_cast<double>(ch->dar_x) / ch->dar_y > 0.05)
        cost += aspect_cost(static_cast<double>(ch->dar_x) / ch->dar_y / cand_aspect, 1.2, 1.5,
                            1.05, d.client_encoder);
    // A single pane has its own aspect compared, more strictly than the display's above. With
    // several panes the source-size candidate pays a flat amount instead.
    if (d.single)
        cost += aspect_cost(d.aspect / cand_aspect, 1.15, 1.35, 1.05, d.client_encoder);
    else if (c.kind == Kind::SourceSize)
        cost += 10000000.0;
    return cost;
}

// Decides who may compete at all. Rows without standard, such as the portrait ones, need an active
// limit; an exact_only row like 1600x1200 also gets in when a single pane asks for precisely that
// size.
bool costed(const video_compose_resolution_chooser* ch, const Demand& d, const Candidate& c) {
    return c.c.standard || ch->limit_active ||
           (c.c.exact_only && d.single && c.c.width == d.w && c.c.height == d.h);
}

void take_result(video_compose_resolution_chooser* ch, const Demand& d, uint32_t target,
                 bool fixed_framerate, const Candidate& win) {
    video_compose_resolution_result& r = ch->result;
    r.width = std::max<uint32_t>(2, win.c.width);
    r.height = std::max<uint32_t>(2, win.c.height);
    r.par_x = win.c.par_x;
    r.par_y = win.c.par_y;
    r.max_macroblocks_per_second = win.c.max_macroblocks_per_second;
    r.max_static_macroblocks_per_second = win.c.max_static_macroblocks_per_second;
    r.max_framesize_in_macroblocks = win.c.max_framesize_in_macroblocks;
    // Here the candidate's period is the shortest its macroblock rate allows, so the longer of it
    // and the snapped target is used, undivided.
    if (win.c.max_macroblocks_per_second) {
        r.frame_divisor = 1;
        r.frame_period = std::max(win.c.picture_period, d.o);
        return;
    }
    r.frame_period = win.c.picture_period;
    // The divisor is measured against the target as asked: the largest
    // multiple of the period still shorter than it.
    uint32_t div = std::max<uint32_t>(1, win.c.mpi);
    // With a period of 3003 and a target of 12012 the divisor stops at 3, because 4 * 3003 is not
    // below the target. A fixed frame rate keeps the starting value taken from mpi.
    while (!fixed_framerate && div < 8 &&
           static_cast<uint64_t>(div + 1) * win.c.picture_period < target)
        ++div;
    r.frame_divisor = static_cast<uint8_t>(div);
}

void recompute(video_compose_resolution_chooser* ch, const Demand& d, uint32_t target,
               bool fixed_framerate) {
    video_compose_resolution_result& r = ch->result;
    if (ch->candidates.empty()) {
        r.width = 352;
        r.height = 288;
        r.par_x = 12;
        r.par_y = 11;
        r.frame_period = std::max<uint32_t>(d.o, 3003);
        r.max_macroblocks_per_second = 12000;
        r.max_static_macroblocks_per_second = 0;
        r.max_framesize_in_macroblocks = 0;
        return;
    }
    const Candidate* best = nullptr;
    double best_cost = 0;
    for (Candidate& c : ch->candidates) {
        // size_magic has to run first: it rewrites the candidate in place, and both the gate and
        // the cost read the new size.
        if (!size_magic(ch, d, &c) || !costed(ch, d, c)) continue;
        const double cost = cost_of(ch, d, c);
        // The strict comparison keeps the earlier candidate when costs are equal.
        if (!best || cost < best_cost) {
            best = &c;
            best_cost = cost;
        }
    }
    // Reached when no candidate may compete, for example a lone sized template with standard 0 and
    // no limit. The first one is used so that the result is still filled in.
    if (!best) best = &ch->candidates.front();
    take_result(ch, d, target, fixed_framerate, *best);
}

// The raw target and fixed_framerate are part of it too: the divisor depends
// on both.
uint64_t signature_of(const Demand& d, int throttle, uint32_t target, bool fixed_framerate) {
    uint64_t h = 1469598103934665603ull;
    // The throttle passed in is the level in force, so a requested level that is still waiting
    // does not alter the signature.
    const uint64_t words[] = {d.raw_w,
                              d.raw_h,
                              d.o,
                              static_cast<uint64_t>(throttle),
                              static_cast<uint64_t>(d.single),
                              static_cast<uint64_t>(d.content),
                              target,
                              static_cast<uint64_t>(fixed_framerate)};
    for (uint64_t w : words) h = (h ^ w) * 1099511628211ull;
    return h;
}

}  // namespace

int video_compose_resolution_chooser_candidate_count(video_compose_resolution_chooser* ch) {
    if (!ch) return 0;
    if (ch->reexpand) expand_all(ch);
    return static_cast<int>(ch->candidates.size());
}

bool video_compose_resolution_chooser_has_candidate(video_compose_resolution_chooser* ch,
                                                    uint32_t width, uint32_t height) {
    if (!ch) return false;
    if (ch->reexpand) expand_all(ch);
    // Magic candidates are left out because their size is a placeholder or a leftover of the last
    // run.
    return std::any_of(ch->candidates.begin(), ch->candidates.end(), [&](const Candidate& c) {
        return c.kind == Kind::Sized && c.c.width == width && c.c.height == height;
    });
}

// The returned pointer refers to the chooser's own result, so the next call may overwrite it and
// it dies with the chooser.
const video_compose_resolution_result* video_compose_resolution_chooser_choose(
    video_compose_resolution_chooser* ch, uint32_t demand_width, uint32_t demand_height,
    uint32_t target_period, int throttle_level, bool single_pane, bool client_encoder, bool content,
    uint32_t par_x, uint32_t par_y, bool fixed_framerate) {
    if (!ch) return nullptr;
    const uint32_t run = ch->runs++;
    // A new level is adopted just on runs 0, 32, 64 and so on. A flickering throttle therefore
    // does not rebuild the list on each call, and a change can wait up to 31 calls.
    if (throttle_level != ch->throttle && run % 32 == 0) {
        ch->throttle = throttle_level;
        ch->reexpand = true;
    }
    if (ch->reexpand) expand_all(ch);
    Demand d{};
    d.raw_w = std::min(demand_width, 4096u);
    d.raw_h = std::min(demand_height, 4096u);
    d.o = video_compose_resolution_chooser_snap_target(target_period);
    d.single = single_pane;
    d.client_encoder = client_encoder || ch->client_encoder;
    d.content = content;
    d.par_x = par_x ? par_x : 1;
    d.par_y = par_y ? par_y : 1;
    d = limited_demand(ch, d);
    const uint64_t sig = signature_of(d, ch->throttle, target_period, fixed_framerate);
    const bool differs = sig != ch->signature;
    // Even with nothing changed, the decision is refreshed on every 256th run.
    if (differs || ch->dirty || run % 256 == 0 || ch->result.width == 0) {
        recompute(ch, d, target_period, fixed_framerate);
        ch->dirty = false;
    }
    // Tells that the inputs hash differently from the last call, not that the chosen size moved. A
    // recompute caused by dirty alone leaves it 0.
    ch->result.changed = differs ? 1 : 0;
    ch->signature = sig;
    return &ch->result;
}
