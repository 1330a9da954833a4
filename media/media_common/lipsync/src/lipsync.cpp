/*
 * Turns RTP-to-NTP mappings into a measured audio/video skew and two corrected mappings. A record
 * must pass through lipsync_init first; the store functions then fill its four mappings and zero a
 * freshness counter when a mapping is new. lipsync_compute_skew ages those counters, gives up when
 * one exceeds 4, and starts over when a published local time changes. The process-wide table and
 * the RTP clock tracker share no state with the record.
 */
#include "media/media_common/lipsync/lipsync.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

std::atomic<bool> g_enabled{true};
std::atomic<float> g_video_delay_skew{20.0f};

// The entry count starts at 16 and only doubles, because lookup masks with count - 1 and so needs
// a power of two. Two zero ids mark a free entry.
struct shared_table {
    VnStdMutex lock;
    std::vector<lipsync_table_entry> entries VN_GUARDED_BY(lock) =
        std::vector<lipsync_table_entry>(16);
};

shared_table& table() {
    static shared_table* t = new shared_table;
    return *t;
}

// The returned pointer is good only while the lock is held, since a later call may resize the
// vector.
lipsync_table_entry* lookup(shared_table& t, uint32_t a, uint32_t b, bool create)
    VN_REQUIRES(t.lock) {
    for (int round = 0; round < 2; ++round) {
        size_t n = t.entries.size();
        size_t mask = n - 1;
        // The search does not stop at a free slot, because removal leaves holes and doubling does
        // not rehash. An id_a of 1016 stored in slot 8 of 16 starts probing at slot 24 of 32 and
        // is found after wrapping.
        for (size_t i = 0; i < n; ++i) {
            lipsync_table_entry& e = t.entries[((a & mask) + i) & mask];
            if (e.id_a == a && e.id_b == b) {
                return &e;
            }
        }
        if (!create) {
            return nullptr;
        }
        for (size_t i = 0; i < n; ++i) {
            lipsync_table_entry& e = t.entries[((a & mask) + i) & mask];
            if (e.id_a == 0 && e.id_b == 0) {
                e.id_a = a;
                e.id_b = b;
                return &e;
            }
        }
        // Full: double it, entries keep their positions.
        t.entries.resize(n * 2);
    }
    vn_media_fatal("lipsync table full");
}

// A mapping counts as new only when both its NTP time and its timestamp differ from the stored
// ones; a repeated report leaves the counter as it was.
void store(lipsync_mapping* m, uint32_t* fresh, uint32_t ntp_low, uint32_t ntp_high,
           uint32_t rtp_timestamp, uint32_t clock_rate, uint64_t local_time) {
    uint64_t ntp = (uint64_t{ntp_high} << 32) | ntp_low;
    if (ntp != m->ntp && rtp_timestamp != m->rtp_timestamp) {
        *fresh = 0;
    }
    m->ntp = ntp;
    m->rtp_timestamp = rtp_timestamp;
    m->clock_rate = clock_rate;
    m->local_time.store(local_time, std::memory_order_release);
}

// The wrapped difference is read as signed, so a may lie before b. Steps are 1/65536 s, rounded
// down: 0.1 s becomes 6553/65536.
double ntp_difference_seconds(uint64_t a, uint64_t b) {
    int64_t d = static_cast<int64_t>(a - b) >> 16;
    return static_cast<double>(d) / 65536.0;
}

// Unsigned subtraction survives timestamp wrap: 10 minus 0xFFFFFFFF gives 11 ticks. A zero clock
// rate or a gap beyond 30 s contributes 0.
double timestamp_term(uint32_t a, uint32_t b, uint32_t clock_rate) {
    if (clock_rate == 0) {
        return 0;
    }
    double s = static_cast<double>(static_cast<int32_t>(a - b)) / clock_rate;
    return (s < -30 || s > 30) ? 0 : s;
}

void clear_state(lipsync_record* r) {
    r->skew = 0;
    r->last_computation_ms = 0;
    r->computations = 0;
    r->out_of_range = 0;
    r->in_range = 0;
}

void no_sync(lipsync_output* v, lipsync_output* c) {
    v->clock_rate = 0;
    c->clock_rate = 0;
}

}  // namespace

void lipsync_set_enabled(bool on) {
    g_enabled = on;
}
bool lipsync_is_enabled() {
    return g_enabled;
}
void lipsync_set_video_delay_skew(float ms) {
    g_video_delay_skew = ms;
}
float lipsync_get_video_delay_skew() {
    return g_video_delay_skew;
}

// Counters at 1000 hold off sync until all four mappings are renewed. Remembered local times of 0
// make the first nonzero one count as a change.
void lipsync_init(lipsync_record* r, void* caller) {
    table();
    r->rtcp.ntp = r->audio.ntp = r->video_a.ntp = r->video_b.ntp = 0;
    for (lipsync_mapping* m : {&r->rtcp, &r->audio, &r->video_a, &r->video_b}) {
        m->ntp = 0;
        m->rtp_timestamp = 0;
        m->clock_rate = 0;
        m->local_time.store(0);
    }
    r->fresh_rtcp = r->fresh_video_a = r->fresh_audio = r->fresh_video_b = 1000;
    r->last_video_b_local = r->last_audio_local = 0;
    clear_state(r);
    r->limit = 1000.0f;
    r->option = 0;
    r->caller = caller;
}

void lipsync_set_shared(lipsync_record* r, uint8_t flag) {
    r->option = flag;
}

void lipsync_store_audio_mapping(lipsync_record* r, uint32_t lo, uint32_t hi, uint32_t ts,
                                 uint32_t rate, uint64_t local) {
    store(&r->audio, &r->fresh_audio, lo, hi, ts, rate, local);
}
void lipsync_store_rtcp_mapping(lipsync_record* r, uint32_t lo, uint32_t hi, uint32_t ts,
                                uint32_t rate, uint64_t local) {
    store(&r->rtcp, &r->fresh_rtcp, lo, hi, ts, rate, local);
}
void lipsync_store_video_mapping_a(lipsync_record* r, uint32_t lo, uint32_t hi, uint32_t ts,
                                   uint32_t rate, uint64_t local) {
    store(&r->video_a, &r->fresh_video_a, lo, hi, ts, rate, local);
}
void lipsync_store_video_mapping_b(lipsync_record* r, uint32_t lo, uint32_t hi, uint32_t ts,
                                   uint32_t rate, uint64_t local) {
    store(&r->video_b, &r->fresh_video_b, lo, hi, ts, rate, local);
}

void lipsync_reset_skew(lipsync_record* r) {
    clear_state(r);
}

void lipsync_compute_skew(lipsync_record* r, lipsync_output* video_out, lipsync_output* rtcp_out) {
    bool disabled = false;
    config_file_read_bool("lipsync_disable", &disabled);
    uint64_t audio_local = r->audio.local_time.load(std::memory_order_acquire);
    // A changed local time marks both audio-side mappings stale, so new RTCP and audio mappings
    // must arrive before the next computation.
    if (audio_local != r->last_audio_local) {
        r->fresh_rtcp = r->fresh_audio = 1000;
        clear_state(r);
        r->last_audio_local = audio_local;
    }
    uint64_t video_local = r->video_b.local_time.load(std::memory_order_acquire);
    if (video_local != r->last_video_b_local) {
        r->fresh_video_a = r->fresh_video_b = 1000;
        clear_state(r);
        r->last_video_b_local = video_local;
    }
    if (!g_enabled || disabled) {
        r->fresh_rtcp = r->fresh_video_a = r->fresh_audio = r->fresh_video_b = 1000;
        no_sync(video_out, rtcp_out);
        clear_state(r);
        return;
    }
    // Nothing is cleared here, so the last skew stays available for printing.
    if (r->fresh_rtcp > 4 || r->fresh_video_a > 4 || r->fresh_audio > 4 || r->fresh_video_b > 4) {
        no_sync(video_out, rtcp_out);
        return;
    }
    r->last_computation_ms = media_time_ms();
    r->computations++;
    // Without renewal, RTCP lasts three computations (0, 2, 4), while audio and video A last five
    // (0 to 4).
    r->fresh_audio += 1;
    r->fresh_video_a += 1;
    r->fresh_rtcp += 2;
    // Each term is how much further NTP time moved than RTP time. If audio NTP advanced 0.6 s over
    // 24000 ticks at 48 kHz, x is 0.1 s; with y at 0 the skew is 100 ms.
    double x = ntp_difference_seconds(r->audio.ntp, r->rtcp.ntp) -
               timestamp_term(r->audio.rtp_timestamp, r->rtcp.rtp_timestamp, r->rtcp.clock_rate);
    double y =
        ntp_difference_seconds(r->video_b.ntp, r->video_a.ntp) -
        timestamp_term(r->video_b.rtp_timestamp, r->video_a.rtp_timestamp, r->video_a.clock_rate);
    r->skew = static_cast<float>((x - y) * 1000.0);
    if (std::fabs(r->skew) > r->limit) {
        r->out_of_range++;
        // After an in-range result, eight out-of-range ones in a row are tolerated: only the clock
        // rates are written, so reused output structures keep their earlier NTP time and
        // timestamp. The ninth turns sync off.
        if (r->out_of_range > 8 || r->in_range == 0) {
            no_sync(video_out, rtcp_out);
        } else {
            video_out->clock_rate = r->video_b.clock_rate;
            rtcp_out->clock_rate = r->audio.clock_rate;
        }
        return;
    }
    r->in_range++;
    r->out_of_range = 0;
    // The larger deviation shifts both sides. With x = 0.1, y = 0 and a delay skew of 20 ms, video
    // moves by 120 ms and RTCP by 80 ms.
    double m = x > y ? x : y;
    float vds = g_video_delay_skew;
    if (vds < 0) {
        vds = 0;
    }
    video_out->ntp = r->video_a.ntp + static_cast<uint64_t>(ntp_from_ms(vds + m * 1000.0));
    video_out->rtp_timestamp = r->video_a.rtp_timestamp;
    video_out->clock_rate = r->video_a.clock_rate;
    rtcp_out->ntp = r->rtcp.ntp + static_cast<uint64_t>(ntp_from_ms(m * 1000.0 - vds));
    rtcp_out->rtp_timestamp = r->rtcp.rtp_timestamp;
    rtcp_out->clock_rate = r->rtcp.clock_rate;
}

// Answers 0 until a computation has run since the last clear. If the text was cut, the answer is
// size - 1, not the length snprintf wanted.
int lipsync_print_skew(lipsync_record* r, char* buffer, size_t size) {
    if (!r->computations || !buffer || size == 0) {
        return 0;
    }
    int n = snprintf(buffer, size, "LS: Skew %d ms (%d,%u)\n", static_cast<int>(r->skew),
                     static_cast<int>(media_time_ms() - r->last_computation_ms), r->computations);
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1);
}

int lipsync_write_stats(lipsync_record* r, char* buffer, size_t size) {
    if (!r->computations || !buffer || size == 0) {
        return 0;
    }
    int n =
        snprintf(buffer, size, "LipSyncSkewMS %d\nLipSyncLastMS %d\n", static_cast<int>(r->skew),
                 static_cast<int>(media_time_ms() - r->last_computation_ms));
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1);
}

void lipsync_table_put(uint32_t a, uint32_t b, const uint8_t mapping[16], uint32_t value) {
    shared_table& t = table();
    VnStdLock hold(t.lock);
    lipsync_table_entry* e = lookup(t, a, b, true);
    memcpy(e->mapping, mapping, 16);
    e->value = value;
}

// Copies the entry out under the lock, so the result outlives a later resize or removal; value may
// be null.
bool lipsync_table_get(uint32_t a, uint32_t b, uint8_t mapping[16], uint32_t* value) {
    shared_table& t = table();
    VnStdLock hold(t.lock);
    lipsync_table_entry* e = lookup(t, a, b, false);
    if (!e) {
        return false;
    }
    memcpy(mapping, e->mapping, 16);
    if (value) {
        *value = e->value;
    }
    return true;
}

void lipsync_table_remove(uint32_t a, uint32_t b) {
    shared_table& t = table();
    VnStdLock hold(t.lock);
    lipsync_table_entry* e = lookup(t, a, b, false);
    if (e) {
        memset(e, 0, sizeof(*e));
    }
}

uint32_t lipsync_table_size() {
    shared_table& t = table();
    VnStdLock hold(t.lock);
    return static_cast<uint32_t>(t.entries.size());
}

void rtp_clock_reset(rtp_clock_tracker* t) {
    memset(t, 0, sizeof(*t));
    t->horizon = ntp_from_ms(500);
}

// Maintains offset so that NTP time is about units_per_tick * rtp_time + offset. The tracker must
// have been reset once before the first update.
void rtp_clock_update(rtp_clock_tracker* t, int64_t rtp_time, uint32_t clock_rate,
                      uint32_t stream_id, uint64_t now_ntp) {
    if (t->clock_rate && rtp_time == t->last_rtp_time) {
        return;
    }
    int64_t jump = rtp_time - t->last_rtp_time;
    // Restarts on a jump beyond 2 s of ticks (180000 at 90 kHz), a new rate or stream, or after 17
    // outliers in a row. A stopped tracker has rate 0, so a nonzero rate also starts it here.
    if (jump > 2 * int64_t{t->clock_rate} || jump < -2 * int64_t{t->clock_rate} ||
        clock_rate != t->clock_rate || stream_id != t->stream_id || t->outliers > 16) {
        rtp_clock_reset(t);
        if (clock_rate < 1000) {
            return;
        }
        t->clock_rate = clock_rate;
        t->units_per_tick = std::llround(4294967296.0 / clock_rate);
        t->last_rtp_time = rtp_time;
        t->stream_id = stream_id;
        t->offset = static_cast<int64_t>(now_ntp) - t->units_per_tick * rtp_time;
        return;
    }
    t->last_rtp_time = rtp_time;
    int64_t err = static_cast<int64_t>(now_ntp) - t->units_per_tick * rtp_time - t->offset;
    int64_t step;
    bool outlier;
    // An RTP time seen later than predicted moves the offset by 1/16 of the error, an earlier one
    // by only 1/128.
    if (err <= 0) {
        step = err >> 7;
        outlier = err < -t->horizon;
    } else {
        step = err >> 4;
        outlier = err > t->horizon;
    }
    // One error within the 500 ms horizon clears the count.
    t->outliers = outlier ? t->outliers + 1 : 0;
    t->offset += step;
    t->updates++;
}

// Inverts the relation kept by rtp_clock_update. The check for a stopped tracker also prevents a
// division by zero.
bool rtp_clock_estimate(const rtp_clock_tracker* t, uint64_t now_ntp,
                        rtp_clock_estimate_result* out) {
    if (!t->clock_rate || !t->units_per_tick) {
        return false;
    }
    out->now_ntp = now_ntp;
    out->rtp_now =
        static_cast<uint32_t>((static_cast<int64_t>(now_ntp) - t->offset) / t->units_per_tick);
    out->clock_rate = t->clock_rate;
    out->stream_id = t->stream_id;
    return true;
}
