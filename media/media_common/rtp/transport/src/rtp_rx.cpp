/*
 * Receives RTP packets and hands them out again in sequence order, coping with reordering, loss,
 * FEC repair and a change of sender. A packet put in runs through put_internal, which finds its
 * payload type, feeds the FEC receiver and SRTP, and passes a reference on to file_packet for
 * storing in a ring of slots indexed by sequence number. rtp_rx_get_packets reads that ring from
 * head and, at a hole, tries FEC, waits, or gives the number up as lost. Both directions change
 * head, held and the slots without any locking here, so calls on one receiver must not overlap.
 * Counters gathered on the way feed the text statistics, the diagnostics and the receiver-report
 * figures.
 */
#include "media/media_common/rtp/transport/rtp_rx.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rfc5109.h"
#include "media/media_common/rtp/transport/src/rtp_rx_hooks.h"
#include "media/media_common/rtp/transport/src/stats_writer.h"

namespace {

// One row of the receiver's payload type table. 0xFF in both type fields marks a free row, which
// is what a default-constructed entry is.
struct payload_type_entry {
    uint8_t payload_type = 0xFF;
    uint8_t fec_payload_type = 0xFF;
    uint8_t trailer_bytes = 0;
    uint8_t video = 0;
    uint32_t clock_rate = 0;
};

constexpr uint32_t kMarkerDead = 0xDEAD;

}  // namespace

// State of one receiver. The two markers are its first and last members, so check_markers notices
// a write that runs over either end as well as use after rtp_rx_destroy has overwritten them.
struct rtp_rx {
    uint32_t marker1 = RTP_RX_MARKER_VAL;
    // Borrowed from the caller: it is passed on to the SRTP and FEC objects, and rtp_rx_destroy
    // does not release it.
    rtp_context* context = nullptr;
    rtp_fec_rx* fec = nullptr;
    bool video = false;
    uint8_t trailer_bytes = 0;
    uint32_t clock_rate = 0;
    // Index into table, not a payload type; -1 until the first packet has matched a row.
    int current_pt = -1;
    bool rtx_enabled = false;
    int rtx_id = 0;
    bool estimator_enabled = false;
    int send_time_id = 0;
    void* estimator = nullptr;
    bool arrival_numbering = false;
    uint16_t next_arrival = 0;
    // Set by a packet of the current in-band FEC type and kept through the media packets that
    // follow, until a packet needs a fresh table lookup. While set, packets are unprotected before
    // FEC sees them.
    bool last_in_rtp_fec = false;
    uint8_t csrc_count = 0;
    uint32_t csrcs[RTP_MAX_CSRCS] = {};
    uint64_t report_start_us = 0;
    uint64_t first_packet_us = 0;
    uint64_t last_arrival = 0;
    // Packets accepted since the last rtp_rx_reset. Zero means that the next packet filed defines
    // head and ssrc anew, and that rtp_rx_get_packets hands out nothing.
    uint32_t accepted = 0;
    uint32_t packets_received = 0;
    // Losses in the current statistics period. It is signed but must stay at zero or above, which
    // put_internal asserts.
    int32_t report_packets_dropped = 0;
    uint32_t dropped_unknown_pt = 0, dropped_not_rtp = 0, dropped_wrong_ssrc = 0, dropped_late = 0,
             dropped_overflow = 0, dropped_decryption = 0;
    uint32_t rtx_received = 0;
    uint32_t largest = 0;
    uint32_t fec_received = 0;
    uint32_t fec_recovered = 0;
    uint32_t no_payload = 0;
    uint32_t octets_received = 0;
    // head is the next sequence number to hand out. highest only moves forward by small steps,
    // while last_received follows the latest arrival even when that one was late.
    uint16_t head = 0, previous_head = 0, highest = 0, last_received = 0;
    // Number of occupied entries in slots. Any code that fills or empties a slot must adjust it;
    // packets in ssrc_slots and ms_list are not counted.
    int held = 0;
    // Numbers given up in a row since the last packet handed out from the slots.
    int skip = 0;
    uint16_t late_threshold = 0;
    uint32_t last_timestamp = 0, highest_timestamp = 0, last_out_timestamp = 0;
    // Timestamp carried past 32 bits by adding signed differences, so a wrap from 0xFFFFFFF0 to
    // 0x10 adds 32.
    uint64_t extended_timestamp = 0;
    bool have_timestamp = false;
    double transit = 0;
    // Smoothed transit variation in 90 kHz units, whatever the stream's own clock is.
    float jitter = 0;
    uint32_t jitter_samples = 0;
    // How long to wait for reordered packets, in units of the stream's clock, so it can be
    // compared with timestamp differences directly.
    uint32_t reorder_delay = 0;
    // Histories of handed-out packets, newest in bit 0. lost_bits is cleared once its losses have
    // been reported, while lost_or_rebuilt_bits runs on for the burst and gap statistics.
    uint32_t lost_bits = 0, lost_or_rebuilt_bits = 0;
    uint32_t marker_callbacks = 0;
    uint64_t bk_previous_arrival = 0;
    // Burst and gap statistics.
    uint32_t events = 0;
    bool in_gap = true;
    uint32_t gap_to_burst = 0, burst_to_gap = 0;
    uint32_t gap_packets = 0, gap_losses = 0, burst_packets = 0, burst_losses = 0;
    uint64_t gap_duration = 0, burst_duration = 0;
    uint32_t ssrc = 0;
    vn_srtp* srtp = nullptr;
    bool overflow_reported = false;
    bool rate_started = false;
    uint32_t measured_rate = 0;
    uint32_t rate_start_ts = 0;
    uint64_t rate_start_arrival = 0;
    uint32_t packets_since_reset = 0;
    rtp_rx_payload_type_handler pt_handler = nullptr;
    void* pt_handler_user = nullptr;
    int pt_handler_type = -1;
    rtp_rx_nack_callback nack = nullptr;
    void* nack_user = nullptr;
    rtp_rx_marker_callback marker_cb = nullptr;
    void* marker_user = nullptr;
    rtp_rx_receive_map_callback map_cb = nullptr;
    void* map_user = nullptr;
    payload_type_entry table[RTP_RX_PAYLOAD_TYPES];
    // Ring indexed by sequence number modulo RTP_RX_SLOTS. A slot may still hold an older number
    // with the same index, so readers compare sequence_number before they trust the content.
    rtp_packet* slots[RTP_RX_SLOTS] = {};
    // Candidates for a change of sender, indexed by sequence number modulo 4; see check_ssrc.
    rtp_packet* ssrc_slots[4] = {};
    bool multistream = false;
    // Accepted SSRCs run from ms_first over ms_span values. ms_current is the one whose packets go
    // through the slots.
    uint32_t ms_first = 0;
    uint32_t ms_current = 0;
    uint32_t ms_span = 0;
    std::vector<rtp_packet*> ms_list;  // other senders' packets, merged by timestamp
    bool pcap_seen = false;
    bool diagnostics = false;
    uint64_t owner = 0;
    float smoothed_loss = 0;
    float smoothed_jitter = 0;
    // Receiver-report statistics (RFC 3550 A.1): the sender's first sequence
    // number, wraps, highest, packets received, and both at the previous
    // report; the probation left before the source counts, the number that
    // would resynchronise after a large jump, and the first number of the
    // run in probation.
    bool report_started = false;
    uint16_t report_base = 0;
    uint16_t report_max = 0;
    uint32_t report_cycles = 0;
    uint32_t report_received = 0;
    uint32_t report_expected_prior = 0;
    uint32_t report_received_prior = 0;
    uint8_t report_probation = 0;
    uint32_t report_bad_seq = 0;
    uint16_t report_run_start = 0;
    uint32_t marker2 = RTP_RX_MARKER_VAL;
};

static void check_markers(const rtp_rx* rx) {
    vn_media_assert(rx->marker1 == RTP_RX_MARKER_VAL, "rtp_rx->marker1==MARKER_VAL");
    vn_media_assert(rx->marker2 == RTP_RX_MARKER_VAL, "rtp_rx->marker2==MARKER_VAL");
}

// Answers null when either the receiver or its SRTP object can't be allocated, so a receiver that
// exists has srtp set and the other methods use it unchecked.
rtp_rx* rtp_rx_create(rtp_context* context) {
    rtp_rx* rx = new (std::nothrow) rtp_rx;
    if (!rx) {
        return nullptr;
    }
    rx->context = context;
    rx->report_start_us = media_time_us();
    rx->last_arrival = media_time_90khz();
    rx->srtp = vn_srtp_create(0, context);
    if (!rx->srtp) {
        delete rx;
        return nullptr;
    }
    return rx;
}

// Drops the references held in all three stores and sets held to zero to match. The safe release
// goes by address because the array entries live on, whereas the list is cleared as a whole.
static void release_slots(rtp_rx* rx) {
    for (auto& p : rx->slots) {
        rtp_packet_safe_release(&p);
    }
    for (auto& p : rx->ssrc_slots) {
        rtp_packet_safe_release(&p);
    }
    for (rtp_packet* p : rx->ms_list) {
        rtp_packet_release(p);
    }
    rx->ms_list.clear();
    rx->held = 0;
}

void rtp_rx_destroy(rtp_rx* rx) {
    if (!rx) {
        return;
    }
    if (rx->video && rtp_rx_hooks_recording_enabled()) {
        rtp_rx_hooks_finish_recording();
    }
    // The markers are checked before they are overwritten, so a second destroy or a damaged object
    // is reported here rather than hidden.
    check_markers(rx);
    rx->marker1 = kMarkerDead;
    rx->marker2 = kMarkerDead;
    rtp_fec_rx_destroy(rx->fec);
    release_slots(rx);
    vn_srtp_destroy(rx->srtp);
    rtp_rx_hooks_estimator_destroy(rx->estimator);
    delete rx;
}

// Forgets the stream but not the setup: payload types, callbacks, keys and the period counters
// stay. head is left as it is because accepted == 0 makes file_packet set it from the next packet.
void rtp_rx_reset(rtp_rx* rx) {
    if (!rx) {
        return;
    }
    rx->accepted = 0;
    rx->jitter_samples = 0;
    rx->rate_started = false;
    rx->measured_rate = 0;
    rx->packets_since_reset = 0;
    rx->csrc_count = 0;
    rx->have_timestamp = false;
    rx->report_started = false;
    release_slots(rx);
    if (rx->fec) {
        rtp_fec_rx_reset(rx->fec);
    }
}

// Updates the row that already has this payload type, else takes the first free one. When the
// table is full the request is dropped without notice to the caller.
void rtp_rx_add_payload_type(rtp_rx* rx, uint8_t pt, uint8_t fec_pt, uint32_t clock_rate,
                             bool video, uint8_t trailer_bytes) {
    payload_type_entry* e = nullptr;
    for (auto& t : rx->table) {
        if (t.payload_type == pt) {
            e = &t;
            break;
        }
    }
    if (!e) {
        for (auto& t : rx->table) {
            if (t.payload_type == 0xFF && t.fec_payload_type == 0xFF) {
                e = &t;
                break;
            }
        }
    }
    if (!e) {
        return;
    }
    e->payload_type = pt;
    e->fec_payload_type = fec_pt;
    e->clock_rate = clock_rate;
    e->video = video ? 1 : 0;
    e->trailer_bytes = trailer_bytes;
}

void rtp_rx_remove_payload_type(rtp_rx* rx, uint8_t pt) {
    for (auto& t : rx->table) {
        if (t.payload_type == pt) {
            t = payload_type_entry();
        }
    }
}

// There is room for one handler only: setting another replaces it, whatever its type. A null
// handler removes the current one only if it was registered for the same payload type.
void rtp_rx_set_payload_type_handler(rtp_rx* rx, uint8_t pt, rtp_rx_payload_type_handler handler,
                                     void* user) {
    if (handler) {
        rx->pt_handler = handler;
        rx->pt_handler_user = user;
        rx->pt_handler_type = pt;
    } else if (rx->pt_handler_type == pt) {
        rx->pt_handler = nullptr;
        rx->pt_handler_type = -1;
    }
}

void rtp_rx_set_nack_callback(rtp_rx* rx, rtp_rx_nack_callback cb, void* user) {
    rx->nack = cb;
    rx->nack_user = user;
}
void rtp_rx_set_marker_callback(rtp_rx* rx, rtp_rx_marker_callback cb, void* user) {
    rx->marker_cb = cb;
    rx->marker_user = user;
}
void rtp_rx_set_receive_map_callback(rtp_rx* rx, rtp_rx_receive_map_callback cb, void* user) {
    rx->map_cb = cb;
    rx->map_user = user;
}

int rtp_rx_enable_srtp(rtp_rx* rx, uint32_t ssrc, bool wildcard, int profile, const uint8_t* key,
                       int key_length) {
    return vn_srtp_set_key(rx->srtp, ssrc, wildcard, profile, key, key_length);
}
bool rtp_rx_set_srtp_roc(rtp_rx* rx, uint32_t ssrc, uint32_t roc) {
    return vn_srtp_set_roc(rx->srtp, ssrc, roc);
}
void rtp_rx_disable_srtp(rtp_rx* rx) {
    vn_srtp_clear_key(rx->srtp);
}

// Creates or destroys the FEC receiver only on a change, but applies the mode on every call while
// one exists. The clock rate passed on is zero until a packet has selected a row of the table.
void rtp_rx_enable_fec(rtp_rx* rx, bool on, bool mode) {
    if (on && !rx->fec) {
        rx->fec = rtp_fec_rx_create(rx->context, rx->clock_rate);
    } else if (!on && rx->fec) {
        rtp_fec_rx_destroy(rx->fec);
        rx->fec = nullptr;
    }
    if (rx->fec) {
        rtp_fec_rx_set_mode(rx->fec, mode);
    }
}

// The id names the header extension that read_retransmission_marker reads. Together with a receive
// map callback, switching this on also stops decide_give_up from abandoning a missing packet.
void rtp_rx_set_extension_id(rtp_rx* rx, bool on, int id) {
    rx->rtx_enabled = on;
    rx->rtx_id = id;
}

void rtp_rx_set_diagnostics(rtp_rx* rx, bool enabled, uint64_t owner) {
    rx->diagnostics = enabled;
    rx->owner = owner;
}

// Media-diagnostics conditions for the owner, each lasting 2000 ms.
static void set_conditions(rtp_rx* rx, uint64_t now_us) {
    if (!rx->diagnostics || rx->accepted == 0 || now_us - rx->first_packet_us <= 4000000) {
        return;
    }
    const uint32_t kDuration = 2000;
    // Decryption failure is reported only if not a single packet got through in this period; a few
    // failures among good packets don't raise it.
    if (rx->dropped_decryption && rx->packets_received == 0) {
        media_diagnostics_set(rx->owner, MEDIA_DIAG_DECRYPTION_FAILURE, 3, 0, kDuration);
    }
    if (rx->packets_received == 0) {
        media_diagnostics_set(rx->owner, MEDIA_DIAG_PACKET_LOSS, 3, 100, kDuration);
    } else {
        // The loss is in thousandths and is smoothed before it is graded. With 5 dropped and 95
        // received, loss is 50; starting from 0 the smoothed value becomes 15. The division is
        // sound because packets_received is not zero in this branch.
        int64_t dropped = rx->report_packets_dropped;
        float loss = static_cast<float>(dropped * 1000 / (dropped + rx->packets_received));
        rx->smoothed_loss += (loss - rx->smoothed_loss) * 0.3f;
        uint32_t value = static_cast<uint32_t>(rx->smoothed_loss);
        // Values from 10 to 19 give -1 and set nothing, so a loss hovering near the lowest
        // threshold does not flip between levels 0 and 1.
        int level = value >= 100 ? 3 : value >= 50 ? 2 : value >= 20 ? 1 : value < 10 ? 0 : -1;
        if (level >= 0) {
            media_diagnostics_set(rx->owner, MEDIA_DIAG_PACKET_LOSS, static_cast<uint32_t>(level),
                                  value, kDuration);
        }
    }
    // 90 units of the 90 kHz clock make one millisecond.
    float jitter_ms = rx->jitter / 90.0f;
    rx->smoothed_jitter += (jitter_ms - rx->smoothed_jitter) * 0.3f;
    uint32_t j = static_cast<uint32_t>(rx->smoothed_jitter);
    media_diagnostics_set(rx->owner, MEDIA_DIAG_NETWORK_JITTER,
                          j > 200   ? 3
                          : j > 100 ? 2
                          : j > 50  ? 1
                                    : 0,
                          j, kDuration);
    uint32_t reorder_ms =
        rx->clock_rate ? static_cast<uint32_t>(uint64_t{rx->reorder_delay} * 1000 / rx->clock_rate)
                       : 0;
    media_diagnostics_set(rx->owner, MEDIA_DIAG_PACKET_REORDERING,
                          reorder_ms > 150  ? 3
                          : reorder_ms > 75 ? 2
                          : reorder_ms > 35 ? 1
                                            : 0,
                          reorder_ms, kDuration);
}

// Changing the mode or the first SSRC drops everything buffered; changing the span alone does not.
// A span of zero is taken as one, which the range check in check_ssrc needs in order to accept any
// SSRC at all.
void rtp_rx_set_multistream(rtp_rx* rx, bool on, uint32_t first_ssrc, uint32_t span) {
    if (on != rx->multistream || first_ssrc != rx->ms_first) {
        rtp_rx_reset(rx);
    }
    rx->multistream = on;
    rx->ms_first = first_ssrc;
    rx->ms_span = span ? span : 1;
    if (on) {
        rx->ssrc = first_ssrc;
        // Starts on the last SSRC of the range, so first_ssrc 100 with span 3 begins with 102,
        // until a switch point picks another.
        rx->ms_current = first_ssrc + rx->ms_span - 1;
    }
}

// Moves head to the number the next packet will be given and highest to the one before it, so the
// renumbered packets follow on without a hole.
void rtp_rx_set_arrival_numbering(rtp_rx* rx, bool on) {
    rx->head = rx->next_arrival;
    rx->highest = static_cast<uint16_t>(rx->head - 1);
    rx->arrival_numbering = on;
}

void rtp_rx_enable_bitrate_estimator(rtp_rx* rx, bool on, int send_time_id) {
    rx->send_time_id = send_time_id;
    if (on && !rx->estimator) {
        rx->estimator = rtp_rx_hooks_estimator_create();
    } else if (!on && rx->estimator) {
        rtp_rx_hooks_estimator_destroy(rx->estimator);
        rx->estimator = nullptr;
    }
    // Stays false when the estimator could not be created, which keeps put_internal and
    // rtp_rx_write_stats from using a null one.
    rx->estimator_enabled = on && rx->estimator;
}

static void note_sequence(rtp_rx* rx, uint16_t seq, bool first) {
    rx->last_received = seq;
    // The 16-bit difference handles the wrap: from highest 65530, number 5 is 11 ahead and
    // advances it. An older number gives a huge difference and leaves highest alone, as does a
    // jump of 512 or more.
    if (first || static_cast<uint16_t>(seq - rx->highest) < 512) {
        rx->highest = seq;
    }
}

// RFC 3550 A.1: a source counts once MIN_SEQUENTIAL packets arrived in
// sequence (the packets of that run count too); then a step of less than
// MAX_DROPOUT ahead advances the highest (a lower number is a wrap), a number
// at most MAX_MISORDER behind is a late or repeated packet, and anything
// else is ignored unless the packet after it follows it: the sender restarted
// and the statistics start again from there. Unauthenticated random numbers
// therefore cannot make up wraps and millions of losses.
constexpr uint8_t kReportMinSequential = 2;
constexpr uint16_t kReportMaxDropout = 3000;
constexpr uint16_t kReportMaxMisorder = 100;
constexpr uint32_t kReportSeqMod = 65536;

static void restart_report_sequence(rtp_rx* rx, uint16_t base, uint16_t seq) {
    rx->report_base = base;
    rx->report_max = seq;
    // A run that crosses the wrap while on probation needs its cycle from the start. With base
    // 65535 and seq 0 the extended highest is 65536, so two packets are expected, just as many as
    // arrived.
    rx->report_cycles = seq < base ? kReportSeqMod : 0;
    rx->report_bad_seq = kReportSeqMod + 1;  // no number
    rx->report_received = 0;
    rx->report_expected_prior = 0;
    rx->report_received_prior = 0;
}

static void note_report_sequence(rtp_rx* rx, uint16_t seq) {
    if (!rx->report_started) {
        rx->report_started = true;
        restart_report_sequence(rx, seq, seq);
        // Pretends that the previous number was seen, so this first packet has step 1 and takes
        // the first of the two probation counts below.
        rx->report_max = static_cast<uint16_t>(seq - 1);
        rx->report_probation = kReportMinSequential;
        rx->report_run_start = seq;
    }
    const uint16_t step = static_cast<uint16_t>(seq - rx->report_max);
    if (rx->report_probation) {
        if (step == 1) {
            rx->report_probation--;
            rx->report_max = seq;
            if (rx->report_probation == 0) {
                restart_report_sequence(rx, rx->report_run_start, seq);
                // Sets the packets of the run as received, since restart_report_sequence has just
                // zeroed the count.
                rx->report_received = kReportMinSequential;
            }
        } else {
            // The packet that broke the run is itself the first of a new one, so only one more in
            // sequence is needed.
            rx->report_probation = kReportMinSequential - 1;
            rx->report_max = seq;
            rx->report_run_start = seq;
        }
        return;
    }
    // A repeat of the highest number has step 0 and lands here too: it changes neither the highest
    // nor the cycles but is counted as received.
    if (step < kReportMaxDropout) {
        if (seq < rx->report_max) {
            rx->report_cycles += kReportSeqMod;
        }
        rx->report_max = seq;
    } else if (step <= kReportSeqMod - kReportMaxMisorder) {
        if (seq != rx->report_bad_seq) {
            // Remembers the number that would follow this outlier. After highest 1000, packet
            // 30000 is ignored and 30001 is noted; if 30001 comes next, the statistics restart
            // there.
            rx->report_bad_seq = (seq + 1u) & (kReportSeqMod - 1);
            return;
        }
        restart_report_sequence(rx, seq, seq);
    }
    // Also reached without passing either branch by a packet slightly behind. With highest 1000,
    // number 990 has step 65526, so it is counted and the highest stays.
    rx->report_received++;
}

// One packet moves the jitter by at most an hour in 90 kHz units, so the
// estimate and everything reported from it stay inside their integer types.
constexpr double kMaxJitterStep = 90000.0 * 3600;

// Converts from 90 kHz units to the given clock, rounded to nearest and capped at the largest
// 32-bit value. A jitter of 900 is 80 at 8000 Hz; a clock_rate of 1000 gives milliseconds, here
// 10.
static uint32_t jitter_in_clock(const rtp_rx* rx, uint32_t clock_rate) {
    double value = static_cast<double>(rx->jitter) * clock_rate / 90000.0 + 0.5;
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Extends the packet's timestamp and updates the jitter. It must run once for each stored valid
// packet, in order of arrival, because both results build on the packet before.
static void update_timestamp_and_jitter(rtp_rx* rx, rtp_packet* p) {
    if (!rx->have_timestamp) {
        rx->extended_timestamp = p->timestamp;
        rx->have_timestamp = true;
    } else {
        rx->extended_timestamp += static_cast<int32_t>(p->timestamp - rx->last_timestamp);
    }
    // Packets with an unchanged or older timestamp are left out of the jitter: packets of one
    // frame share a timestamp, so their spacing says nothing about network delay. With no samples
    // yet, the packet is taken as the starting point in any case.
    bool advanced =
        static_cast<int32_t>(p->timestamp - rx->last_timestamp) > 0 || rx->jitter_samples == 0;
    rx->last_timestamp = p->timestamp;
    p->x_timestamp = rx->extended_timestamp;
    if (rx->clock_rate && advanced) {
        // The extended timestamp counts from the stream's first one and goes
        // below it when a peer steps back: read it signed, in doubles, so no
        // step a peer sends can overflow the transit time.
        double sent = static_cast<double>(static_cast<int64_t>(rx->extended_timestamp)) * 90000.0 /
                      rx->clock_rate;
        double transit = static_cast<double>(p->arrival_time) - sent;
        if (rx->jitter_samples > 0) {
            // At 8000 Hz a timestamp step of 160 is 1800 units of 90 kHz. If the packet arrives
            // 1890 units after the last one, d is 90 and a jitter of 0 rises to 5.625.
            double d = std::min(std::fabs(transit - rx->transit), kMaxJitterStep);
            rx->jitter += static_cast<float>((d - rx->jitter) / 16.0);
        }
        rx->transit = transit;
        rx->jitter_samples++;
    }
}

// Puts a reference of its own into the slot, so the caller keeps and must release its own.
// Whatever was there is replaced, be it a duplicate or an older number with the same index, and
// held stays equal to the occupied slots.
static void store_packet(rtp_rx* rx, rtp_packet* p) {
    rtp_packet*& slot = rx->slots[p->sequence_number % RTP_RX_SLOTS];
    if (slot) {
        if (slot->sequence_number == p->sequence_number && (slot->flags & RTP_PACKET_FEC_REBUILT) &&
            rx->fec_recovered > 0) {
            rx->fec_recovered--;  // the real packet came after all
        }
        rtp_packet_release(slot);
        rx->held--;
    }
    // An invalid packet only marks its number as gone for good, so its timestamp must not disturb
    // the timing state.
    if (!(p->flags & RTP_PACKET_INVALID)) {
        update_timestamp_and_jitter(rx, p);
    }
    slot = rtp_packet_reference(p);
    rx->held++;
}

static int put_internal(rtp_rx* rx, rtp_packet* pkt, bool from_fec);

// Files the slotted packets of a new SSRC oldest first after a reset.
static void switch_ssrc(rtp_rx* rx, uint16_t newest) {
    rtp_packet* four[4];
    // The candidates are moved out of ssrc_slots first because rtp_rx_reset releases whatever is
    // still there.
    for (int i = 0; i < 4; ++i) {
        four[i] = rx->ssrc_slots[i];
        rx->ssrc_slots[i] = nullptr;
    }
    std::sort(four, four + 4, [newest](rtp_packet* a, rtp_packet* b) {
        // The signed distance from the newest keeps the order across the wrap: with newest 1,
        // number 65534 is at -3 and 0 at -1. Oldest first matters because the first packet filed
        // after the reset sets head.
        return static_cast<int16_t>(a->sequence_number - newest) <
               static_cast<int16_t>(b->sequence_number - newest);
    });
    rtp_rx_reset(rx);
    for (rtp_packet* p : four) {
        put_internal(rx, p, true);
        rtp_packet_release(p);
    }
}

// A packet of a multistream receiver with more than one sender: a switch
// point adopts its sender; another sender's packet joins the list merged by
// timestamp. Answers the put result, or -1 when filing goes on.
static int multistream_file(rtp_rx* rx, rtp_packet* p, const uint8_t result[4], bool* first) {
    p->flags |= RTP_PACKET_MULTISTREAM;
    // The four bytes come from the payload type handler. Without a handler for this payload type
    // they stay zero and no switch happens.
    bool switch_point = result[0] && result[1] && result[2] && result[3];
    if (switch_point && p->ssrc != rx->ms_current) {
        // The old sender's packets are dropped and head is set to the switch point. Through first,
        // the caller then skips the window check, which would otherwise measure against the old
        // sender's numbers.
        rtp_rx_reset(rx);
        rx->ms_current = p->ssrc;
        rx->ssrc = p->ssrc;
        rx->head = p->sequence_number;
        rx->previous_head = static_cast<uint16_t>(p->sequence_number - 1);
        *first = true;
        return -1;
    }
    if (p->ssrc == rx->ms_current) {
        return -1;
    }
    p->flags |= RTP_PACKET_STREAM_INDEX;
    int32_t d = static_cast<int32_t>(p->timestamp - rx->last_out_timestamp);
    // At a 90 kHz clock this is 5 seconds back to 2 seconds ahead of the last packet handed out.
    // Beyond that the timestamps are taken as unrelated, and the reference point moves to one
    // second before this packet.
    if (d < -450000 || d > 180000) {
        printf("rtp_rx multistream %p: last output timestamp reset delta=%d\n",
               static_cast<void*>(rx), d);
        rx->last_out_timestamp = p->timestamp - 90000;
        return -1;
    }
    if (d < 0) {
        printf("late multistream %d %d %d 0x%x 0x%x\n", d, p->sequence_number,
               static_cast<int>(rx->ms_list.size()), p->ssrc, rx->ms_current);
        rx->dropped_late++;
        return RTP_RX_LATE;
    }
    bool old = false;
    if (!rx->ms_list.empty()) {
        int32_t age = static_cast<int32_t>(p->timestamp - rx->ms_list.front()->timestamp);
        if (age > 90000) {
            printf("rtp_rx multistream %p: old reset delta=%d\n", static_cast<void*>(rx), age);
            old = true;
        }
    }
    // The list takes at most 128 packets, and only while the new one is within 90000 of its front
    // entry. Otherwise the whole list is discarded as late and ms_current returns to the last SSRC
    // of the range.
    if (!old && rx->ms_list.size() < 128) {
        p->x_timestamp = rx->extended_timestamp + static_cast<uint32_t>(d);
        rx->ms_list.push_back(rtp_packet_reference(p));
        return RTP_RX_ACCEPTED;
    }
    rx->dropped_late += static_cast<uint32_t>(rx->ms_list.size());
    for (rtp_packet* q : rx->ms_list) {
        rtp_packet_release(q);
    }
    rx->ms_list.clear();
    rx->ms_current = rx->ms_first + rx->ms_span - 1;
    return RTP_RX_LATE;
}

// Stages of put_internal. Those that can end the put answer its result, or
// kPutGoesOn when the packet goes on to the next stage.
static const int kPutGoesOn = -1000;

// While the sender protects its in-band FEC stream as a whole, a packet that
// has not been through SRTP yet is unprotected first and put again.
static bool protected_as_fec_stream(const rtp_rx* rx, const rtp_packet* pkt) {
    // The low three flag bits must be exactly parsed and valid. A packet marked
    // RTP_PACKET_SRTP_DONE is refused, which is what stops put_internal from unprotecting it
    // again.
    return rx->last_in_rtp_fec && !(pkt->flags & RTP_PACKET_SRTP_DONE) &&
           (pkt->flags & 0x7) == (RTP_PACKET_PARSED | RTP_PACKET_VALID);
}

// Rebuilds the packet the head waits for from the FEC packets, if it can.
static void recover_head(rtp_rx* rx) {
    rtp_packet* at_head = rx->slots[rx->head % RTP_RX_SLOTS];
    if (at_head && at_head->sequence_number == rx->head) {
        return;
    }
    rtp_packet* rebuilt = rtp_fec_rx_recover(rx->fec, rx->head);
    if (!rebuilt) {
        return;
    }
    // In this mode the FEC receiver was fed unprotected packets, so what it rebuilds is clear as
    // well and must skip SRTP. In the other mode it works on packets as they arrived, and the
    // rebuilt one is still to be unprotected.
    if (rx->last_in_rtp_fec) {
        rebuilt->flags |= RTP_PACKET_SRTP_DONE;
    }
    if (put_internal(rx, rebuilt, true) == RTP_RX_ACCEPTED) {
        rx->fec_recovered++;
    }
    rtp_packet_release(rebuilt);
}

// A separate-stream FEC packet goes to the FEC receiver, made on first use.
static int take_fec_packet(rtp_rx* rx, rtp_packet* pkt) {
    if (!rx->fec) {
        rx->fec = rtp_fec_rx_create(rx->context, rx->clock_rate);
    }
    if (rx->fec && rtp_fec_rx_put(rx->fec, pkt)) {
        rx->fec_received++;
        return RTP_RX_ACCEPTED;
    }
    rx->dropped_not_rtp++;
    return RTP_RX_NOT_RTP;
}

// Finds the packet's payload type: the current one, its in-band FEC type
// (*in_rtp_fec; the packet then goes to the FEC receiver) or another entry
// of the table, which becomes current.
static int classify_payload_type(rtp_rx* rx, rtp_packet* pkt, bool* in_rtp_fec) {
    const payload_type_entry* cur = rx->current_pt >= 0 ? &rx->table[rx->current_pt] : nullptr;
    // The shortcut needs accepted > 0, so after a reset even the current payload type is looked up
    // once more, and that lookup also clears last_in_rtp_fec.
    if (rx->accepted > 0 && cur && pkt->payload_type == cur->payload_type) {
        return kPutGoesOn;
    }
    if (rx->accepted > 0 && cur && cur->fec_payload_type != 0xFF &&
        pkt->payload_type == cur->fec_payload_type) {
        rx->fec_received++;
        rx->last_in_rtp_fec = true;
        *in_rtp_fec = true;
        pkt->flags |= RTP_PACKET_NOT_RTP;
        if (!rx->fec) {
            rx->fec = rtp_fec_rx_create(rx->context, rx->clock_rate);
            if (rx->fec) {
                rtp_fec_rx_set_mode(rx->fec, true);
            }
        }
        if (rx->fec) {
            rtp_fec_rx_put(rx->fec, pkt);
        }
        // The FEC packet goes on to be filed like media: it uses up a number of the same sequence,
        // and without it in its slot head would run into a hole there.
        return kPutGoesOn;
    }
    rx->last_in_rtp_fec = false;
    int found = -1;
    for (int i = 0; i < RTP_RX_PAYLOAD_TYPES; ++i) {
        if (rx->table[i].payload_type == pkt->payload_type) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        rx->dropped_unknown_pt++;
        return RTP_RX_UNKNOWN_PAYLOAD_TYPE;
    }
    if (found != rx->current_pt) {
        rx->current_pt = found;
        rx->clock_rate = rx->table[found].clock_rate;
        rx->trailer_bytes = rx->table[found].trailer_bytes;
        rx->video = rx->table[found].video != 0;
        // The old transit time and rate baseline were measured against the previous clock rate, so
        // both measurements start afresh.
        rx->jitter_samples = 0;
        rx->rate_started = false;
    }
    if (rx->video) {
        pkt->flags |= RTP_PACKET_IS_VIDEO;
    }
    return kPutGoesOn;
}

// The retransmission marker element: a packet sent in place of a lost one
// that is gone for good is filed as a late invalid packet.
static int read_retransmission_marker(rtp_rx* rx, rtp_packet* pkt) {
    // The marker element travels inside the protected header: read it on
    // the clear header bytes, which SRTP leaves unencrypted.
    uint8_t m[4] = {};
    if (rtp_packet_get_header_extension(pkt, rx->rtx_id, m, sizeof(m)) != 4) {
        return kPutGoesOn;
    }
    if (m[3] & 0x2) {
        pkt->flags |= RTP_PACKET_INVALID | RTP_PACKET_EXTENSION_VALUE;
        // The invalid packet is a placeholder: when head reaches it, rtp_rx_get_packets gives the
        // number up at once instead of waiting for a packet that won't come.
        store_packet(rx, pkt);
        note_sequence(rx, pkt->sequence_number, rx->accepted == 0);
        return RTP_RX_LATE;
    }
    if (m[3] & 0x1) {
        pkt->flags |= RTP_PACKET_RETRANSMISSION;
        rx->rtx_received++;
    }
    pkt->flags |= RTP_PACKET_EXTENSION_VALUE;
    // The sender protected the packet with a zero marker: restore it
    // before the tag is checked.
    // The element was just read with this length, so the write is never refused.
    static const uint8_t zero[4] = {};
    (void)rtp_packet_set_header_extension(pkt, rx->rtx_id, zero, 4);
    return kPutGoesOn;
}

static void feed_bitrate_estimator(rtp_rx* rx, rtp_packet* pkt) {
    uint8_t st[3];
    if (rtp_packet_get_header_extension(pkt, rx->send_time_id, st, sizeof(st)) == 3) {
        // The three bytes are a big-endian number: 0x01, 0x00, 0x02 gives 65538.
        uint32_t send_time = (uint32_t{st[0]} << 16) | (uint32_t{st[1]} << 8) | st[2];
        rtp_rx_hooks_estimator_packet(rx->estimator, pkt->ssrc, pkt->timestamp,
                                      static_cast<uint32_t>(media_time_ms()), send_time,
                                      static_cast<uint32_t>(pkt->length));
    }
}

// Checks the packet's SSRC: another sender of a multistream receiver goes
// to multistream_file; in a single stream, four packets in a row from a new
// SSRC switch to it. Releases p when the put ends here.
static int check_ssrc(rtp_rx* rx, rtp_packet* p, const uint8_t result[4], bool* first) {
    if (rx->multistream) {
        // Unsigned subtraction checks both ends of the range at once. With ms_first 100 and span
        // 3, SSRC 102 gives 2 and passes, while 99 wraps to 4294967295 and is refused.
        if (p->ssrc - rx->ms_first >= rx->ms_span) {
            rx->dropped_wrong_ssrc++;
            rtp_packet_release(p);
            return RTP_RX_WRONG_SSRC;
        }
        if (rx->ms_span > 1) {
            int r = multistream_file(rx, p, result, first);
            // multistream_file uses -1 for going on, so the result codes it returns must not be
            // negative.
            if (r >= 0) {
                rtp_packet_release(p);
                return r;
            }
        }
        return kPutGoesOn;
    }
    if (p->ssrc == rx->ssrc) {
        return kPutGoesOn;
    }
    rtp_packet*& slot = rx->ssrc_slots[p->sequence_number % 4];
    rtp_packet_release(slot);
    slot = rtp_packet_reference(p);
    // All four entries must hold the same new SSRC. As the index is the sequence number modulo 4,
    // repeats of one packet refill a single entry and can't cause a switch.
    bool all = true;
    for (rtp_packet* s : rx->ssrc_slots) {
        all = all && s && s->ssrc == p->ssrc;
    }
    // Read before the release, since p belongs to this stage and must not be touched afterwards.
    // The slot keeps a reference of its own, which switch_ssrc takes over.
    uint16_t newest = p->sequence_number;
    rtp_packet_release(p);
    if (all) {
        // The four packets are refiled there and counted by that route, so this one is not added
        // to dropped_wrong_ssrc even though the answer is RTP_RX_WRONG_SSRC.
        switch_ssrc(rx, newest);
    } else {
        rx->dropped_wrong_ssrc++;
    }
    return RTP_RX_WRONG_SSRC;
}

// Tracks the highest timestamp and how long reordered packets keep us waiting.
static void update_reorder_delay(rtp_rx* rx, const rtp_packet* p, bool first) {
    int32_t d = static_cast<int32_t>(p->timestamp - rx->highest_timestamp);
    // A step back of more than two seconds is taken as a new timeline rather than reordering, and
    // restarts the highest timestamp.
    if (first || d > 0 || d < -2 * static_cast<int32_t>(rx->clock_rate)) {
        rx->highest_timestamp = p->timestamp;
        // The integer division takes off at least one each time, so on an orderly stream the delay
        // decays slowly but does reach zero.
        rx->reorder_delay = rx->reorder_delay * 511 / 512;
    } else if (d == 0) {
        rx->reorder_delay = rx->reorder_delay * 511 / 512;
    } else {
        // A packet 3000 behind at 90000 Hz gives t = 2812 + 3750 = 6562, and a delay of 0 moves an
        // eighth of the way, to 820. The cap below is half a second.
        uint32_t t = rx->clock_rate / 32 + static_cast<uint32_t>(1.25 * -d);
        if (t > rx->reorder_delay) {
            rx->reorder_delay = (7 * rx->reorder_delay + t + 4) / 8;
            rx->reorder_delay = std::min(rx->reorder_delay, rx->clock_rate / 2);
        }
    }
}

// A packet too far behind the head for the slots: late while the buffer has
// room, else an overflow. Releases p when the put ends here.
static int refuse_outside_window(rtp_rx* rx, rtp_packet* p) {
    // Distance ahead of head within the ring. A packet just behind head wraps to the top of the
    // range and is refused, as its number has been handed out or given up already.
    uint16_t k = static_cast<uint16_t>(p->sequence_number - rx->head) % RTP_RX_SLOTS;
    if (k <= 248) {
        return kPutGoesOn;
    }
    int result;
    if (rx->held < 248) {
        rx->late_threshold += 2;
        rx->dropped_late++;
        result = RTP_RX_LATE;
    } else {
        rx->dropped_overflow++;
        rx->overflow_reported = true;
        result = RTP_RX_OVERFLOW;
    }
    // Even a refused packet updates last_received, and highest if it is ahead, so the sequence
    // tracking follows what arrives and not only what is stored.
    note_sequence(rx, p->sequence_number, false);
    rtp_packet_release(p);
    return result;
}

// Stores the packet and counts it.
static void accept_packet(rtp_rx* rx, rtp_packet* p, bool first, uint64_t now) {
    if (p->csrc_count) {
        rx->csrc_count = static_cast<uint8_t>(rtp_packet_get_csrcs(p, rx->csrcs));
    }
    store_packet(rx, p);
    note_sequence(rx, p->sequence_number, first);
    if (!(p->flags & RTP_PACKET_FEC_REBUILT)) {
        // Reports tell the sender what the network lost, repaired or not.
        note_report_sequence(rx, p->sequence_number);
    }
    rx->packets_received++;
    rx->accepted++;
    rx->packets_since_reset++;
    // The baseline of the clock measurement is the 17th packet after a reset, or the next packet
    // if a payload type change has cleared rate_started since. rtp_rx_write_stats measures from
    // it.
    if (rx->packets_since_reset > 16) {
        if (!rx->rate_started) {
            rx->rate_started = true;
            rx->rate_start_ts = p->timestamp;
            rx->rate_start_arrival = now;
        }
    }
}

// Files the unprotected packet p (a reference of its own): arrival time,
// SSRC, reordering, window, slot.
static int file_packet(rtp_rx* rx, rtp_packet* p) {
    bool recording = rtp_rx_hooks_recording_enabled();
    if (recording != rx->pcap_seen) {
        rx->pcap_seen = recording;
    }
    if (recording) {
        // Recorded ahead of the arrival numbering, so the recording has the sequence number the
        // packet came with.
        rtp_rx_hooks_record(p);
    }
    if (rx->arrival_numbering) {
        // Numbers replace the sender's in order of arrival, so the network's own gaps no longer
        // show as holes in the slots.
        rtp_packet_set_sequence_number(p, rx->next_arrival++);
    }
    bool first = rx->accepted == 0;
    // The first packet defines the stream, so in a single stream its SSRC matches by definition in
    // check_ssrc below.
    if (first) {
        rx->head = p->sequence_number;
        rx->previous_head = static_cast<uint16_t>(p->sequence_number - 1);
        rx->ssrc = p->ssrc;
    }
    uint64_t now = media_time_90khz();
    p->arrival_time = now;
    rx->last_arrival = now;
    uint8_t result[4] = {};
    if (rx->pt_handler && p->payload_type == rx->pt_handler_type) {
        rx->pt_handler(rx->pt_handler_user, p, result);
    }
    // May set first when a multistream switch point starts a new sequence, so the checks below
    // must use the value after this call. When the put ends here, p has been released already.
    int r = check_ssrc(rx, p, result, &first);
    if (r != kPutGoesOn) {
        return r;
    }
    if (first || rx->packets_since_reset == 0) {
        rx->first_packet_us = media_time_us();
    }
    if (rx->clock_rate) {
        update_reorder_delay(rx, p, first);
    }
    if (!first) {
        r = refuse_outside_window(rx, p);
        if (r != kPutGoesOn) {
            return r;
        }
    }
    accept_packet(rx, p, first, now);
    // store_packet took its own reference, so the one this function was given ends here.
    rtp_packet_release(p);
    return RTP_RX_ACCEPTED;
}

// One received packet (from_fec: rebuilt or refiled by the receiver itself,
// which then tries no FEC recovery of its own first).
static int put_internal(rtp_rx* rx, rtp_packet* pkt, bool from_fec) {
    if (!pkt) {
        return RTP_RX_NOT_RTP;
    }
    check_markers(rx);
    vn_media_assert(rx->report_packets_dropped >= 0, "report_packets_dropped>=0");
    if (protected_as_fec_stream(rx, pkt)) {
        rtp_packet* clear = srtp_encrypt(rx->srtp, pkt);
        if (!clear) {
            rx->dropped_decryption++;
            return RTP_RX_DECRYPTION_FAILED;
        }
        int r = put_internal(rx, clear, from_fec);
        rtp_packet_release(clear);
        return r;
    }
    // The hole at head is repaired before the new packet is filed. Skipping this for packets from
    // recover_head itself is what keeps the two functions from calling each other without end.
    if (!from_fec && rx->fec && rx->accepted > 0) {
        recover_head(rx);
    }
    if ((pkt->flags & 0x7) != (RTP_PACKET_PARSED | RTP_PACKET_VALID)) {
        rx->dropped_not_rtp++;
        return RTP_RX_NOT_RTP;
    }
    if (rx->video) {
        pkt->flags |= RTP_PACKET_IS_VIDEO;
    }
    if (pkt->flags & RTP_PACKET_NOT_RTP) {
        return take_fec_packet(rx, pkt);
    }
    if (pkt->header_length >= pkt->length) {
        rx->no_payload++;
    }
    if (static_cast<uint32_t>(pkt->length) > rx->largest) {
        rx->largest = static_cast<uint32_t>(pkt->length);
    }
    bool in_rtp_fec = false;
    int r = classify_payload_type(rx, pkt, &in_rtp_fec);
    if (r != kPutGoesOn) {
        return r;
    }
    // Media packets go to the FEC receiver as well, since it needs those that did arrive to
    // rebuild one that did not. An in-band FEC packet was handed over during classification.
    if (!in_rtp_fec && rx->fec) {
        rtp_fec_rx_put(rx->fec, pkt);
    }
    pkt->trailer_bytes = rx->trailer_bytes;
    if (rx->rtx_enabled && !(pkt->flags & RTP_PACKET_SRTP_DONE)) {
        r = read_retransmission_marker(rx, pkt);
        if (r != kPutGoesOn) {
            return r;
        }
    }
    if (rx->estimator_enabled && rx->send_time_id > 0) {
        feed_bitrate_estimator(rx, pkt);
    }
    // Both ways yield a reference that file_packet takes over and releases. A null result from
    // srtp_encrypt is counted as a decryption failure, and the packet leaves no trace in the
    // slots.
    rtp_packet* p = in_rtp_fec ? rtp_packet_reference(pkt) : srtp_encrypt(rx->srtp, pkt);
    if (!p) {
        rx->dropped_decryption++;
        return RTP_RX_DECRYPTION_FAILED;
    }
    return file_packet(rx, p);
}

int rtp_rx_put_packet(rtp_rx* rx, rtp_packet* packet) {
    if (!packet) {
        return RTP_RX_NOT_RTP;
    }
    // Counted here and not in put_internal, so packets rebuilt by FEC or refiled after a change of
    // SSRC don't add to the octets received.
    rx->octets_received += static_cast<uint32_t>(packet->length > 0 ? packet->length : 0);
    return put_internal(rx, packet, false);
}

// Loss-pattern bookkeeping of each handed-out packet or loss.
static void bookkeeping(rtp_rx* rx, rtp_packet* p, uint16_t seq) {
    bool loss = p == nullptr;
    bool rebuilt = p && (p->flags & RTP_PACKET_FEC_REBUILT);
    rx->lost_bits = (rx->lost_bits << 1) | (loss ? 1u : 0u);
    rx->lost_or_rebuilt_bits = (rx->lost_or_rebuilt_bits << 1) | ((loss || rebuilt) ? 1u : 0u);
    uint64_t duration = 0;
    if (p) {
        // Time since the previous packet, capped at one second of 90 kHz so that a long pause
        // doesn't swamp the durations. A loss adds none; the next packet's interval covers it.
        uint64_t iat = p->arrival_time - rx->bk_previous_arrival;
        duration = iat > 90000 ? 90000 : iat;
        rx->bk_previous_arrival = p->arrival_time;
    }
    rx->events++;
    uint32_t lor = rx->lost_or_rebuilt_bits;
    // The first 15 events only fill the history, and the receiver stays in the gap state it starts
    // in.
    if (rx->events < 16) {
        rx->in_gap = (lor == 0) || rx->in_gap;
    } else {
        if (rx->in_gap) {
            // Bit 16 is the event being judged and bits 0 to 15 are the 16 after it. A burst
            // starts when it was lost and at least one of those was too, so a lone loss stays
            // within the gap.
            if ((lor & 0x10000) && (lor & 0xFFFF)) {
                rx->in_gap = false;
                rx->gap_to_burst++;
            }
        } else if ((lor & 0x1FFFF) == 0) {
            // The burst ends only when 17 events in a row are free of losses and repairs.
            rx->in_gap = true;
            rx->burst_to_gap++;
        }
        bool old_loss = (lor >> 16) & 1;
        if (rx->in_gap) {
            rx->gap_packets++;
            rx->gap_losses += old_loss;
            rx->gap_duration += duration;
        } else {
            rx->burst_packets++;
            rx->burst_losses += old_loss;
            rx->burst_duration += duration;
        }
    }
    // The first packet ever handed out triggers the callback even without a marker bit.
    if (p && rx->marker_cb && ((p->flags & RTP_PACKET_MARKER) || rx->marker_callbacks == 0)) {
        rx->marker_callbacks++;
        rx->marker_cb(rx->marker_user, p->sequence_number, p->timestamp);
    }
    bool marker = p && (p->flags & RTP_PACKET_MARKER);
    // Losses are collected and reported together: at a marker packet, or at the latest when the
    // oldest has reached bit 15.
    if ((marker && (rx->lost_bits & 0xFFFF)) || (rx->lost_bits & 0x8000)) {
        if (rx->nack) {
            if (p) {
                int j = 1;
                while (j < 32 && !(rx->lost_bits & (1u << j))) {
                    ++j;
                }
                if (j < 32) {
                    // The newest loss is named and older ones go into the mask, bit 0 being the
                    // number just before it. With seq 100 and lost_bits 0b1010, n is 99 and the
                    // mask 0b10 stands for 97.
                    uint16_t n = static_cast<uint16_t>(seq - j);
                    // Shifting a 32-bit value by 32 is undefined, hence the separate case for j =
                    // 31.
                    uint32_t mask = j + 1 < 32 ? rx->lost_bits >> (j + 1) : 0;
                    rx->nack(rx->nack_user, n, mask);
                }
            } else {
                rx->nack(rx->nack_user, seq, rx->lost_bits >> 1);
            }
        }
        // Cleared even without a callback, so each loss is reported at most once.
        rx->lost_bits = 0;
    }
}

// The reading side's counterpart of recover_head. True means that a rebuilt packet was filed, and
// the caller looks at head again instead of giving it up.
static bool try_fec_at_head(rtp_rx* rx) {
    if (!rx->fec) {
        return false;
    }
    rtp_packet* rebuilt = rtp_fec_rx_recover(rx->fec, rx->head);
    if (!rebuilt) {
        return false;
    }
    if (rx->last_in_rtp_fec) {
        rebuilt->flags |= RTP_PACKET_SRTP_DONE;
    }
    bool ok = put_internal(rx, rebuilt, true) == RTP_RX_ACCEPTED;
    if (ok) {
        rx->fec_recovered++;
    }
    rtp_packet_release(rebuilt);
    return ok;
}

// Decides whether the missing packet at head is to be called lost. With nothing held behind it
// there is no sign of a loss, so the answer is to wait.
static bool decide_give_up(rtp_rx* rx) {
    if (rx->held <= 0) {
        return false;
    }
    // With retransmission and a receive map in use, the sender knows what is missing. Head then
    // moves on only for a packet, a rebuilt one, or the invalid placeholder that stands for a lost
    // cause.
    if (rx->rtx_enabled && rx->map_cb) {
        return false;
    }
    if (rx->arrival_numbering) {
        int threshold = rx->fec ? 3 : 2;
        if (rx->held > 16) {
            return true;
        }
        int markers = 0;
        for (int i = 1; i <= 16; ++i) {
            rtp_packet* s = rx->slots[static_cast<uint16_t>(rx->head + i) % RTP_RX_SLOTS];
            if (s && (s->flags & RTP_PACKET_MARKER)) {
                ++markers;
            }
        }
        // More than two held packets, or three with FEC, and two markers among the next 16 slots
        // are enough; more than 16 held packets decide it alone.
        return rx->held > threshold && markers >= 2;
    }
    int w = rx->video ? 32 : 16;
    if (rx->held > w) {
        return true;
    }
    uint32_t wait = std::max(rx->reorder_delay, rtp_fec_rx_get_wait(rx->fec));
    int seen = 0;
    bool first_seen = false;
    uint32_t first_ts = 0;
    bool marker_seen = false;
    for (int i = 1; i <= w && seen < rx->held; ++i) {
        uint16_t seq = static_cast<uint16_t>(rx->head + i);
        rtp_packet*& s = rx->slots[seq % RTP_RX_SLOTS];
        if (!s) {
            continue;
        }
        // A leftover more than 64 ahead of head, which includes one behind it, is not evidence for
        // this hole. It is dropped, and held is lowered with it.
        if (static_cast<uint16_t>(s->sequence_number - rx->head) > 64) {
            rtp_packet_safe_release(&s);
            rx->held--;
            continue;
        }
        ++seen;
        if (!first_seen) {
            first_seen = true;
            first_ts = s->timestamp;
        }
        if (s->flags & RTP_PACKET_MARKER) {
            marker_seen = true;
        }
        // Gives up once the packets behind the hole span more time than the wait. With wait 2812,
        // timestamps 9000 and 12000 suffice, but video also needs a marker seen by then.
        if (static_cast<int32_t>(s->timestamp - first_ts) > static_cast<int32_t>(wait) &&
            (marker_seen || !rx->video)) {
            return true;
        }
    }
    // Held packets beyond the window: the missing one is not coming soon.
    return seen < rx->held;
}

// Fills out with up to n packets and answers how many. The references pass to the caller, who must
// release them.
int rtp_rx_get_packets(rtp_rx* rx, rtp_packet** out, int n) {
    vn_debugout_write("rtp_rx_get_packets1", 0, 0, 0, 0);
    vn_debugout_write("rtp_rx_get_packets2", 0, 0, 0, 0);
    vn_debugout_write("rtp get pkt", rx->head, rx->accepted, static_cast<uint32_t>(n), 0);
    check_markers(rx);
    int count = 0;
    while (count < n && rx->accepted > 0) {
        rtp_packet*& slot = rx->slots[rx->head % RTP_RX_SLOTS];
        if (slot && slot->sequence_number == rx->head && !(slot->flags & RTP_PACKET_INVALID)) {
            // Other senders' packets are considered only when the slot at head is ready, so a hole
            // at head holds them back too and the merged order stays intact.
            if (!rx->ms_list.empty()) {
                size_t oldest = 0;
                for (size_t i = 1; i < rx->ms_list.size(); ++i) {
                    rtp_packet* a = rx->ms_list[i];
                    rtp_packet* b = rx->ms_list[oldest];
                    int32_t dt = static_cast<int32_t>(a->timestamp - b->timestamp);
                    uint16_t ds = static_cast<uint16_t>(b->sequence_number - a->sequence_number);
                    // Oldest means the lowest timestamp; with equal timestamps the lower sequence
                    // number goes first, compared with its wrap.
                    if (dt < 0 || (dt == 0 && ds > 0 && ds < 20000)) {
                        oldest = i;
                    }
                }
                rtp_packet* m = rx->ms_list[oldest];
                if (static_cast<int32_t>(m->timestamp - slot->timestamp) <= 0) {
                    // Goes out ahead of the slot's packet, which is looked at again in the next
                    // round. Head, held and the loss bookkeeping stay untouched, as this packet
                    // was never in the slots.
                    rx->ms_list.erase(rx->ms_list.begin() + static_cast<long>(oldest));
                    out[count++] = m;
                    rx->last_out_timestamp = m->timestamp;
                    continue;
                }
            }
            rtp_packet* p = slot;
            slot = nullptr;
            rx->held--;
            // A retransmission means that the original was lost on the way, so it counts as
            // dropped although the packet is delivered.
            if (p->flags & RTP_PACKET_RETRANSMISSION) {
                rx->report_packets_dropped++;
            }
            bookkeeping(rx, p, rx->head);
            out[count++] = p;
            rx->last_out_timestamp = p->timestamp;
            rx->previous_head = rx->head;
            rx->head++;
            rx->skip = 0;
            continue;
        }
        bool give_up = false;
        // A packet with the same index but another number is stale. The tests below rely on the
        // release clearing the slot, so it then counts as empty.
        if (slot && slot->sequence_number != rx->head) {
            rtp_packet_safe_release(&slot);
            rx->held--;
        }
        if (slot) {
            printf("DROP INVALID 0x%x\n", rx->head);
            rtp_packet_safe_release(&slot);
            rx->held--;
            give_up = true;
        } else if (try_fec_at_head(rx)) {
            continue;
        } else {
            give_up = decide_give_up(rx);
        }
        if (!give_up) {
            break;
        }
        // The lost number goes through the same bookkeeping as a packet, with null in its place,
        // before head moves on.
        bookkeeping(rx, nullptr, rx->head);
        rx->head++;
        rx->report_packets_dropped++;
        rx->skip++;
        // At the 11th loss in a row, head jumps to the latest arrival if that one is still in its
        // slot, rather than walking through a long hole number by number.
        if (rx->skip > 10) {
            rtp_packet* last = rx->slots[rx->last_received % RTP_RX_SLOTS];
            if (last && last->sequence_number == rx->last_received) {
                rx->head = rx->last_received;
                for (auto& s : rx->slots) {
                    // Packets behind the new head have a huge 16-bit distance and are released,
                    // since they can no longer be handed out.
                    if (s && static_cast<uint16_t>(s->sequence_number - rx->head) >= RTP_RX_SLOTS) {
                        rtp_packet_safe_release(&s);
                        rx->held--;
                    }
                }
                rx->skip = 0;
                break;
            }
        }
    }
    return count;
}

int rtp_rx_get_buffered_count(rtp_rx* rx) {
    return rx->held;
}

// Answers 2 once after an overflow and clears it by being read; otherwise 1 while more than 224
// slots are occupied, else 0.
int rtp_rx_get_overflow_state(rtp_rx* rx) {
    if (rx->overflow_reported) {
        rx->overflow_reported = false;
        return 2;
    }
    return rx->held > 224 ? 1 : 0;
}

uint32_t rtp_rx_get_timestamp_frequency(rtp_rx* rx) {
    return rx ? rx->measured_rate : 0;
}
uint32_t rtp_rx_get_ssrc(rtp_rx* rx) {
    return rx->ssrc;
}

// Tells the callback which of the 32 numbers from head on are here. With head 100, highest 103 and
// only 101 absent, received is 0b1101 and missing 0b0010.
uint32_t rtp_rx_periodic(rtp_rx* rx) {
    if (!rx->rtx_enabled || !rx->map_cb) {
        return 18000;
    }
    uint32_t received = 0;
    uint32_t missing = 0;
    uint16_t span = static_cast<uint16_t>(rx->highest - rx->head);
    // A span of 0x8000 or more means that highest is behind head. Nothing is outstanding then, and
    // both maps go out as zero.
    if (rx->accepted > 0 && span < 0x8000) {
        for (int i = 0; i <= span && i < 32; ++i) {
            uint16_t seq = static_cast<uint16_t>(rx->head + i);
            rtp_packet* s = rx->slots[seq % RTP_RX_SLOTS];
            // An invalid placeholder counts as received too, so a packet the sender has declared
            // gone is not reported missing again.
            if (s && s->sequence_number == seq) {
                received |= 1u << i;
            } else {
                missing |= 1u << i;
            }
        }
    }
    rx->map_cb(rx->map_user, rx->head, rx->ssrc, received, missing);
    return 9000;
}

// Writes the report as text and answers its length. It is more than a read: it updates the
// measured clock rate, runs the estimator, sets the diagnostics conditions and halves
// late_threshold. Without a buffer none of this happens, and the counters are not reset either.
int rtp_rx_write_stats(rtp_rx* rx, char* buffer, size_t size, bool reset) {
    if (!buffer || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    rtp_stats_writer w{buffer, size};
    uint64_t now_us = media_time_us();
    uint64_t now = media_time_90khz();
    if (rx->rate_started) {
        uint64_t moved = now - rx->rate_start_arrival;
        // Waits for over a second of video, or a third of a second of other media, before
        // measuring. A timestamp advance of 8000 within 90000 arrival units gives 8000 Hz; the
        // 32-bit difference absorbs a wrap.
        if (moved > (rx->video ? 90000u : 30000u)) {
            rx->measured_rate = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(
                                                          rx->last_timestamp - rx->rate_start_ts)) *
                                                      90000 / moved);
            rx->rate_start_ts = rx->last_timestamp;
            rx->rate_start_arrival = now;
        }
    }
    w.add("ReportPeriod %d\n", static_cast<int>((now_us - rx->report_start_us) / 1000));
    w.add("PacketsReceived %d\n", static_cast<int>(rx->packets_received));
    w.add("Ssrc %08x\n", rx->ssrc);
    w.add("HighestSeq %d\n", rx->highest);
    w.add("RtpTimestampFrequency %d\n", static_cast<int>(rx->clock_rate));
    w.add("RtpTimestampArrivalTimeNow %08x\n", rx->last_timestamp);
    uint32_t roc = 0;
    if (vn_srtp_get_roc(rx->srtp, rx->ssrc, &roc)) {
        w.add("SrtpROC %d\n", static_cast<int>(roc));
    }
    w.add("OctetsReceived %d\n", static_cast<int>(rx->octets_received));
    // Written only when not zero. The 64-bit value takes the signed and the unsigned counters
    // alike.
    const struct {
        const char* format;
        int64_t value;
    } optional[] = {
        {"FECPacketsReceived %d\n", rx->fec_received},
        {"PacketsDropped %d\n", rx->report_packets_dropped},
        {"PacketsDroppedNotRtp %d\n", rx->dropped_not_rtp},
        {"PacketsDroppedUnknownPt %d\n", rx->dropped_unknown_pt},
        {"PacketsDroppedWrongSsrc %d\n", rx->dropped_wrong_ssrc},
        {"PacketsDroppedOverflow %d\n", rx->dropped_overflow},
        {"PacketsDroppedLate %d\n", rx->dropped_late},
        {"PacketsDroppedDecryptionFailed %d\n", rx->dropped_decryption},
        {"PacketsFECRecovered %d\n", rx->fec_recovered},
        {"LargestPacketReceived %d\n", rx->largest},
        {"RtxPacketsReceived %d\n", rx->rtx_received},
        {"PacketsNoPayload %d\n", rx->no_payload},
    };
    for (const auto& o : optional) {
        if (o.value != 0) {
            w.add(o.format, static_cast<int>(o.value));
        }
    }
    w.add("NetworkJitter %d\n", static_cast<int>(jitter_in_clock(rx, 1000)));
    if (rx->reorder_delay && rx->clock_rate) {
        w.add("MaxJitterReorderDelay %d\n",
              static_cast<int>(uint64_t{rx->reorder_delay} * 1000 / rx->clock_rate));
    }
    for (int i = 0; i < rx->csrc_count; ++i) {
        w.add("Csrc %08x\n", rx->csrcs[i]);
    }
    // Mean gap length in milliseconds. The added one stands for the gap the receiver starts in:
    // 540000 units with burst_to_gap 1 are two gaps of 3000 ms. It also keeps the divisor above
    // zero.
    w.add("GapDuration %u\n",
          static_cast<unsigned>(rx->gap_duration / ((uint64_t{rx->burst_to_gap} + 1) * 90)));
    w.add("BurstDuration %u\n",
          static_cast<unsigned>(rx->burst_duration / ((uint64_t{rx->gap_to_burst} + 1) * 90)));
    w.add("GapDensity %4.2f\n", rx->gap_packets ? 100.0 * rx->gap_losses / rx->gap_packets : 0.0);
    w.add("BurstDensity %4.2f\n",
          rx->burst_packets ? 100.0 * rx->burst_losses / rx->burst_packets : 0.0);
    if (rx->estimator_enabled) {
        uint32_t estimate = rtp_rx_hooks_estimator_process(rx->estimator);
        if (estimate) {
            w.add("WebrtcBandwidthEstimate %u\n", estimate);
        }
    }
    // Must come before the reset, because it grades the loss from this period's counters.
    set_conditions(rx, now_us);
    if (reset) {
        rx->packets_received = 0;
        rx->octets_received = 0;
        rx->fec_received = 0;
        rx->report_packets_dropped = 0;
        rx->dropped_not_rtp = rx->dropped_unknown_pt = rx->dropped_wrong_ssrc = 0;
        rx->dropped_overflow = rx->dropped_late = rx->dropped_decryption = 0;
        rx->fec_recovered = rx->largest = rx->rtx_received = rx->no_payload = 0;
        rx->report_start_us = now_us;
    }
    rx->late_threshold /= 2;
    return static_cast<int>(w.used);
}

// Copies the counters of the current period without resetting them; rtp_rx_write_stats with reset
// starts them over.
void rtp_rx_get_counters(rtp_rx* rx, rtp_rx_counters* out) {
    out->received = rx->packets_received;
    out->dropped = rx->report_packets_dropped;
    out->unknown_pt = rx->dropped_unknown_pt;
    out->not_rtp = rx->dropped_not_rtp;
    out->wrong_ssrc = rx->dropped_wrong_ssrc;
    out->late = rx->dropped_late;
    out->overflow = rx->dropped_overflow;
    out->decryption_failed = rx->dropped_decryption;
    out->fec_received = rx->fec_received;
    out->fec_recovered = rx->fec_recovered;
    out->rtx_received = rx->rtx_received;
}

// Each successful call closes an interval, so a second caller would take away part of the first
// one's figures. While the source is on probation it answers false and leaves out untouched.
bool rtp_rx_get_report_statistics(rtp_rx* rx, rtp_rx_report_statistics* out) {
    if (!rx || !out || !rx->report_started || rx->report_probation) {
        return false;
    }
    const uint32_t extended = rx->report_cycles + rx->report_max;
    // With base 100, no cycles and highest 109, ten packets are expected; eight received make two
    // lost. If the next report finds highest 119, expected is 20 and the interval again 10.
    const uint32_t expected = extended - rx->report_base + 1;
    const uint32_t expected_interval = expected - rx->report_expected_prior;
    const uint32_t received_interval = rx->report_received - rx->report_received_prior;
    rx->report_expected_prior = expected;
    rx->report_received_prior = rx->report_received;
    out->ssrc = rx->ssrc;
    // Duplicates can make more arrive than was expected: no loss then.
    out->lost = expected_interval > received_interval ? expected_interval - received_interval : 0;
    out->received = received_interval;
    out->extended_highest_sequence = extended;
    // The jitter is kept in 90 kHz units; reports give it in the stream's clock.
    out->jitter = rx->clock_rate ? jitter_in_clock(rx, rx->clock_rate) : 0;
    return true;
}
