/*
 * Carries a packet from the builder through recording, SRTP encryption, report counting, optional
 * FEC and TURN framing to an output callback. Retransmission requests come in by a second path,
 * also through the builder, and are answered with copies from a 256-slot buffer that the first
 * usable request creates. That buffer and the report counters are shared by both paths under the
 * lock in struct rtp_tx. The setters keep the builder's reserved bytes in step with what the send
 * path later writes in front of and behind the packet data.
 */
#include "media/media_common/rtp/transport/rtp_tx.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rfc5109.h"
#include "media/media_common/rtp/transport/rtp_file.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/src/stats_writer.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

std::atomic<int64_t> g_debug_skew{0};  // NTP units

// Sent packets kept for resending. A packet sits in slot sequence_number % 256, so 44 and 300
// share slot 44 and the later one evicts the earlier; a lookup must therefore compare the full
// sequence number. The struct owns one reference for each occupied slot and one for last.
struct retransmission {
    struct rtp_tx* sender = nullptr;
    uint32_t last_seq = 0, last_ts = 0;
    uint32_t base = 0;
    uint32_t ssrc = 0;
    // Needed beside ssrc because no SSRC value, 0 included, can stand for "none yet".
    bool have_ssrc = false;
    uint32_t rtt_samples = 0;
    float rtt_average = 0;
    uint32_t rtx_packets = 0, rtx_failed = 0, rtx_acks = 0, rtx_buffered = 0;
    int marker_id = 0;
    uint32_t retransmitted_bytes = 0;
    rtp_packet* last = nullptr;
    // Resends so far of the packet at the same slot index; back to 0 when the slot takes a new
    // packet or its packet is acknowledged.
    uint8_t counts[256] = {};
    rtp_packet* slots[256] = {};
};

void rtt_sample(retransmission* r, uint64_t now, const rtp_packet* p) {
    float sample = static_cast<float>(now - p->arrival_time);
    float w = r->rtt_samples == 0 ? 1.0f : (r->rtt_samples <= 10 ? 0.1f : 0.05f);
    r->rtt_average = (1 - w) * r->rtt_average + w * sample;
    r->rtt_samples++;
}

}  // namespace

// The function rtp_tx has the same name and hides this type in plain lookup, so the type has to be
// written "struct rtp_tx" wherever both are visible.
struct rtp_tx {
    rtp_context* context = nullptr;
    // The sending thread's statistics and the retransmission buffer against
    // the report and retransmission-request callers.
    VnStdMutex lock;
    rtp_packet_builder* builder = nullptr;
    uint16_t turn_channel = 0;
    uint16_t encryption_failures = 0;
    vn_srtp* srtp = nullptr;
    uint32_t ssrc = 0;
    bool fec_started = false;
    bool audio = false, video = false;
    uint16_t fec_interval = 0;
    uint16_t fec_counter = 0;
    // Number of valid entries at the front of history, at most RTP_TX_FEC_HISTORY.
    uint16_t kept = 0;
    // Newest packet first, one reference held per entry. Bit n of a packet's tag selects
    // history[n], so the order matters to the FEC builder.
    rtp_packet* history[RTP_TX_FEC_HISTORY] = {};
    void* output_user = nullptr;
    rtp_tx_output output = nullptr;
    rtp_file_writer* writer = nullptr;
    retransmission* rtx VN_GUARDED_BY(lock) VN_PT_GUARDED_BY(lock) = nullptr;
    // Written in front of an FEC packet. Bytes 1 to 4 repeat the last 4-byte value set for header
    // extension 1.
    uint8_t fec_prefix[NUM_VN_EXTRA_FEC_BYTES] = {0xC0, 0, 0, 0, 0};
    uint32_t fec_packets = 0;
    // Sender-report statistics since the previous report.
    bool report_started VN_GUARDED_BY(lock) = false;
    uint32_t report_ssrc VN_GUARDED_BY(lock) = 0;
    uint32_t report_timestamp VN_GUARDED_BY(lock) = 0;
    uint32_t report_packets VN_GUARDED_BY(lock) = 0;
    uint32_t report_octets VN_GUARDED_BY(lock) = 0;
};

static void builder_output(void* user, rtp_packet* packet) {
    // A packet SRTP refuses is counted there (encryption_failures).
    (void)rtp_tx(static_cast<struct rtp_tx*>(user), packet);
}

static int builder_retransmit(void* owner, const void* request) {
    return rtp_tx_handle_retransmission_request(
        static_cast<struct rtp_tx*>(owner),
        static_cast<const rtp_retransmission_request*>(request));
}

// A null context selects the default one. The SSRC is random until rtp_tx_set_ssrc replaces it. If
// the builder or the SRTP context can't be made, whatever was made is destroyed and null is
// returned.
struct rtp_tx* rtp_tx_create(rtp_context* context) {
    struct rtp_tx* tx = new (std::nothrow) struct rtp_tx;
    if (!tx) {
        return nullptr;
    }
    tx->context = context ? context : rtp_get_default_context();
    tx->ssrc = media_rand();
    tx->builder = rtp_packet_builder_create(tx->context);
    tx->srtp = vn_srtp_create(1, tx->context);
    if (!tx->builder || !tx->srtp) {
        rtp_packet_builder_destroy(tx->builder);
        vn_srtp_destroy(tx->srtp);
        delete tx;
        return nullptr;
    }
    rtp_packet_builder_set_ssrc(tx->builder, tx->ssrc);
    // The builder keeps tx as a plain pointer for both callbacks, so it must not outlive tx.
    rtp_packet_builder_set_output(tx->builder, tx, builder_output);
    rtp_packet_builder_set_retransmission_owner(tx->builder, tx, builder_retransmit);
    return tx;
}

static void rtx_destroy(retransmission* r) {
    if (!r) {
        return;
    }
    for (auto& s : r->slots) {
        rtp_packet_safe_release(&s);
    }
    rtp_packet_safe_release(&r->last);
    delete r;
}

void rtp_tx_destroy(struct rtp_tx* tx) {
    if (!tx) {
        return;
    }
    vn_debugout_write("rtp tx destroy", tx->ssrc, 0, 0, 0);
    // Goes first because its callbacks lead back into tx, whose other parts are torn down below.
    rtp_packet_builder_destroy(tx->builder);
    for (auto& p : tx->history) {
        rtp_packet_safe_release(&p);
    }
    rtp_file_writer_close(tx->writer);
    vn_srtp_destroy(tx->srtp);
    // The buffer is detached under the lock and freed after the lock is released, so the packet
    // releases don't run while it is held.
    retransmission* rtx = nullptr;
    {
        VnStdLock guard(tx->lock);
        rtx = tx->rtx;
        tx->rtx = nullptr;
    }
    rtx_destroy(rtx);
    delete tx;
}

rtp_packet_builder* rtp_tx_get_packet_builder(struct rtp_tx* tx) {
    return tx->builder;
}
void rtp_tx_set_output(struct rtp_tx* tx, void* user, rtp_tx_output output) {
    tx->output_user = user;
    tx->output = output;
}
// The builder stamps packets with its own copy, while tx->ssrc selects the SRTP stream whose
// rollover counter the statistics show, so both must change together.
void rtp_tx_set_ssrc(struct rtp_tx* tx, uint32_t ssrc) {
    rtp_packet_builder_set_ssrc(tx->builder, ssrc);
    tx->ssrc = ssrc;
}
uint32_t rtp_tx_get_ssrc(struct rtp_tx* tx) {
    return tx->ssrc;
}

void rtp_tx_set_header_extension(struct rtp_tx* tx, int id, const void* data, int length) {
    vn_media_assert(id >= 0 && id <= 14, "(ID>=0)&&(ID<=14)");
    vn_media_assert(length >= 0 && length <= 16, "(data_length>=0)&&(data_length<=16)");
    rtp_packet_builder_set_header_extension(tx->builder, id, data, length);
    // An FEC packet goes out without the builder's header extensions, so a 4-byte value for ID 1
    // is also copied into the prefix that precedes it.
    if (id == 1 && length == 4) {
        memcpy(tx->fec_prefix + 1, data, 4);
    }
}

// An interval of 0 or less stops the periodic tagging. The cap of 16 comes from the 16-bit tag,
// which has one bit per protected packet. Resetting the counter makes the next tag fall a full
// interval from now.
void rtp_tx_set_fec_interval(struct rtp_tx* tx, int interval) {
    tx->fec_interval = static_cast<uint16_t>(interval < 0 ? 0 : (interval > 16 ? 16 : interval));
    tx->fec_counter = 0;
}

// Values from 0x4000 up turn framing on and lower ones turn it off. The 4-byte reserve changes
// only on a switch between the two: 0 to 0x4001 adds 4, 0x4001 to 0x4002 adds nothing, and 0x4002
// to 0 takes the 4 back.
void rtp_tx_set_turn_channel(struct rtp_tx* tx, uint16_t channel) {
    if (tx->turn_channel == 0) {
        if (channel >= 0x4000) {
            tx->turn_channel = channel;
            rtp_packet_builder_add_prefix_reserve(tx->builder, 4);
        }
    } else if (channel >= 0x4000) {
        tx->turn_channel = channel;
    } else {
        tx->turn_channel = 0;
        rtp_packet_builder_add_prefix_reserve(tx->builder, -4);
    }
}

int rtp_tx_enable_srtp(struct rtp_tx* tx, uint32_t ssrc, bool wildcard, int profile,
                       const uint8_t* key, int key_length) {
    int r = vn_srtp_set_key(tx->srtp, ssrc, wildcard, profile, key, key_length);
    if (r == VN_SRTP_OK || r == VN_SRTP_E_FULL) {
        // SRTP puts its trailer behind the payload, so the builder has to leave room for it in the
        // packets it makes.
        rtp_packet_builder_add_tag_reserve(tx->builder, vn_srtp_trailer_length(tx->srtp));
    }
    return r;
}

void rtp_tx_disable_srtp(struct rtp_tx* tx) {
    // The trailer length is read before the key is cleared, so the amount given back is that of
    // the context while still keyed.
    rtp_packet_builder_add_tag_reserve(tx->builder, -vn_srtp_trailer_length(tx->srtp));
    vn_srtp_clear_key(tx->srtp);
}

bool rtp_tx_set_srtp_roc(struct rtp_tx* tx, uint32_t ssrc, uint32_t roc) {
    return vn_srtp_set_roc(tx->srtp, ssrc, roc);
}

// Closes the current recording first; a null or empty path therefore just stops recording.
void rtp_tx_record_to_file(struct rtp_tx* tx, const char* path) {
    rtp_file_writer_close(tx->writer);
    tx->writer = nullptr;
    if (path && path[0]) {
        tx->writer = rtp_file_writer_open(path, false);
    }
}

void rtp_tx_set_audio_flag(struct rtp_tx* tx, bool on) {
    tx->audio = on;
}
void rtp_tx_set_video_flag(struct rtp_tx* tx, bool on) {
    tx->video = on;
}
uint32_t rtp_tx_get_pacing_delay_ms(struct rtp_tx* tx) {
    return rtp_pacing_get_stream_delay_ms(tx->context,
                                          rtp_packet_builder_get_pacing_stream_id(tx->builder));
}
void rtp_tx_set_pacing_value(struct rtp_tx* tx, uint32_t ms) {
    rtp_packet_builder_set_pacing_value(tx->builder, ms);
}

// Writes the 4-byte TURN ChannelData header, channel then length, both big-endian, in front of
// whatever prefix is already there. The length is taken before the prefix grows because it must
// not count the header itself. An FEC packet of 56 bytes with a 5-byte prefix gives a length of 61
// (0x003D), and its used prefix becomes 9.
static void turn_frame(struct rtp_tx* tx, rtp_packet* p) {
    if (!tx->turn_channel) {
        return;
    }
    vn_media_assert(p->used_prefix_bytes + 4 <= p->max_prefix_bytes,
                    "pkt->used_prefix_bytes+4<=pkt->max_prefix_bytes");
    uint32_t behind = static_cast<uint32_t>(p->used_prefix_bytes + p->length);
    p->used_prefix_bytes = static_cast<int8_t>(p->used_prefix_bytes + 4);
    uint8_t* d = p->data - p->used_prefix_bytes;
    d[0] = static_cast<uint8_t>(tx->turn_channel >> 8);
    d[1] = static_cast<uint8_t>(tx->turn_channel);
    d[2] = static_cast<uint8_t>(behind >> 8);
    d[3] = static_cast<uint8_t>(behind);
}

static void rtx_add(retransmission* r, rtp_packet* p) {
    // A new SSRC starts a new sequence space, so packets held from the old one must not answer
    // requests for the same numbers.
    if (!r->have_ssrc || p->ssrc != r->ssrc) {
        for (auto& s : r->slots) {
            rtp_packet_safe_release(&s);
        }
        memset(r->counts, 0, sizeof(r->counts));
        r->ssrc = p->ssrc;
        r->have_ssrc = true;
        r->base = static_cast<uint32_t>(p->sequence_number - 1);
    }
    // Updated even when the marker extension below can't be set, so last may be a packet that no
    // slot holds.
    rtp_packet_release(r->last);
    r->last = rtp_packet_reference(p);
    r->rtx_buffered++;
    // The first transmission carries an all-zero marker, since rtp_tx outputs this same packet
    // afterwards. Resent copies overwrite it with a non-zero one.
    static const uint8_t zero[4] = {};
    if (!rtp_packet_set_header_extension(p, r->marker_id, zero, 4)) {
        return;
    }
    rtp_packet*& slot = r->slots[p->sequence_number % 256];
    rtp_packet_release(slot);
    slot = rtp_packet_reference(p);
    r->counts[p->sequence_number % 256] = 0;
    r->last_seq = p->sequence_number;
    r->last_ts = p->timestamp;
}

// Returns 1 if encryption yields no packet and 0 otherwise, also when no output is set. From
// srtp_encrypt on, this function owns the reference p and releases it on the paths that follow;
// history and the retransmission buffer take references of their own.
int rtp_tx(struct rtp_tx* tx, rtp_packet* packet) {
    // Recorded before encryption, so the file holds the packet as the builder made it, including
    // one that SRTP then refuses.
    if (tx->writer) {
        rtp_file_write_packet(tx->writer, packet);
    }
    // Read before SRTP, which may add its tag in place.
    const uint32_t ssrc = packet->ssrc;
    const uint32_t timestamp = packet->timestamp;
    const int32_t payload = packet->length - packet->header_length;
    vn_debugout_write("pkt tx encrypt", ssrc, packet->sequence_number,
                      static_cast<uint32_t>(packet->length), 0);
    rtp_packet* p = srtp_encrypt(tx->srtp, packet);
    if (!p) {
        tx->encryption_failures++;
        return 1;
    }
    vn_debugout_write("pkt tx FEC", p->sequence_number, p->tag, tx->fec_counter, tx->kept);
    {
        // Counts media packets that passed encryption, whether or not an output is set. Octets are
        // payload only, without header or SRTP tag. FEC packets and resends don't pass through
        // here and aren't counted.
        VnStdLock guard(tx->lock);
        tx->report_started = true;
        tx->report_ssrc = ssrc;
        tx->report_timestamp = timestamp;
        tx->report_packets++;
        tx->report_octets += payload > 0 ? static_cast<uint32_t>(payload) : 0;
    }
    if (!tx->output) {
        rtp_packet_release(p);
        return 0;
    }
    // With an interval of 4, the fourth packet gets tag 0xF, meaning itself and the three before
    // it; an interval of 16 gives 0xFFFF.
    if (tx->fec_interval > 0) {
        if (++tx->fec_counter >= tx->fec_interval) {
            p->tag = static_cast<uint16_t>((1u << tx->fec_interval) - 1);
            tx->fec_counter = 0;
        }
    }
    if (tx->fec_started) {
        // The oldest entry gives up its reference before the shift overwrites it. The regions
        // overlap, hence memmove.
        rtp_packet_release(tx->history[RTP_TX_FEC_HISTORY - 1]);
        memmove(tx->history + 1, tx->history, sizeof(tx->history[0]) * (RTP_TX_FEC_HISTORY - 1));
        tx->history[0] = rtp_packet_reference(p);
        if (tx->kept < RTP_TX_FEC_HISTORY) {
            tx->kept++;
        }
    }
    rtp_packet* fec = nullptr;
    if (p->tag) {
        // The first tagged packet only switches FEC on: history is empty until then, and the
        // builder must start reserving room for the prefix. With an interval of 4, packet 4 starts
        // it, packets 5 to 8 are kept, and packet 8 brings the first FEC packet.
        if (!tx->fec_started) {
            tx->fec_started = true;
            rtp_packet_builder_add_prefix_reserve(tx->builder, NUM_VN_EXTRA_FEC_BYTES);
        } else if (tx->kept > 0) {
            fec = rfc5109_build_from_mask(tx->context, tx->history, tx->kept);
            if (fec) {
                vn_media_assert(
                    fec->used_prefix_bytes + NUM_VN_EXTRA_FEC_BYTES <= fec->max_prefix_bytes,
                    "fec_pkt && "
                    "((fec_pkt->used_prefix_bytes+NUM_VN_EXTRA_FEC_BYTES)<=fec_pkt->max_"
                    "prefix_bytes)");
                // The prefix grows backwards from data, so the count goes up first and the copy
                // then starts at the new front.
                fec->used_prefix_bytes =
                    static_cast<int8_t>(fec->used_prefix_bytes + NUM_VN_EXTRA_FEC_BYTES);
                memcpy(fec->data - fec->used_prefix_bytes, tx->fec_prefix, NUM_VN_EXTRA_FEC_BYTES);
                tx->fec_packets++;
            }
        }
    }
    // Comes before rtx_add, so the packet held for resending already has its TURN header.
    turn_frame(tx, p);
    {
        // The buffer appears with the first retransmission request, on
        // another thread: look for it under the lock.
        VnStdLock guard(tx->lock);
        if (tx->rtx) {
            rtx_add(tx->rtx, p);
            // The request path adds up the bytes it resent; they are handed to the builder here,
            // on the sending path, and zeroed under the same lock so that none is counted twice.
            uint32_t bytes = tx->rtx->retransmitted_bytes;
            tx->rtx->retransmitted_bytes = 0;
            rtp_packet_builder_add_retransmitted_bytes(tx->builder, bytes);
        }
    }
    // Media goes out before the FEC packet that covers it.
    tx->output(tx->output_user, p);
    if (fec) {
        turn_frame(tx, fec);
        tx->output(tx->output_user, fec);
        rtp_packet_release(fec);
    }
    rtp_packet_release(p);
    return 0;
}

// Consumes the caller's reference to copy whether or not it is sent, and counts bytes only for
// copies that were. The output callback runs with tx->lock held here, unlike in rtp_tx, so it must
// not re-enter functions that take this lock.
static void rtx_send_copy(struct rtp_tx* tx, retransmission* r, rtp_packet* copy,
                          const uint8_t marker[4]) VN_REQUIRES(tx->lock) {
    if (rtp_packet_set_header_extension(copy, r->marker_id, marker, 4) && tx->output) {
        tx->output(tx->output_user, copy);
        r->retransmitted_bytes += static_cast<uint32_t>(copy->length);
    }
    rtp_packet_release(copy);
}

// Returns 1 once a request has been processed, even if some losses couldn't be served, and 0 if
// req is null or the buffer can't be set up. Bit i of either mask stands for sequence number base
// + i. Acknowledged packets leave the buffer first, then lost ones are resent.
int rtp_tx_handle_retransmission_request(struct rtp_tx* tx, const rtp_retransmission_request* req) {
    if (!req) {
        return 0;
    }
    VnStdLock guard(tx->lock);
    if (!tx->rtx) {
        // The buffer is created only if the builder has the extension that carries the marker. The
        // request that creates it finds it empty, so its losses count as failed and nothing is
        // sent for them.
        int id = 0;
        if (!rtp_packet_builder_get_extension_value(tx->builder, &id)) {
            return 0;
        }
        tx->rtx = new (std::nothrow) retransmission;
        if (!tx->rtx) {
            return 0;
        }
        tx->rtx->sender = tx;
        tx->rtx->marker_id = id;
    }
    retransmission* r = tx->rtx;
    r->rtx_acks++;
    uint64_t now = media_time_90khz();
    for (int i = 0; i < 32; ++i) {
        if (!(req->ack_mask & (1u << i))) {
            continue;
        }
        // The cast wraps past 65535: base 65534 with bit 3 gives 1.
        uint16_t seq = static_cast<uint16_t>(req->base + i);
        rtp_packet*& slot = r->slots[seq % 256];
        if (slot && slot->sequence_number == seq) {
            rtt_sample(r, now, slot);
            rtp_packet_safe_release(&slot);
            r->counts[seq % 256] = 0;
        }
    }
    for (int i = 0; i < 32; ++i) {
        if (!(req->loss_mask & (1u << i))) {
            continue;
        }
        uint16_t seq = static_cast<uint16_t>(req->base + i);
        rtp_packet* slot = r->slots[seq % 256];
        if (slot && slot->sequence_number == seq) {
            rtp_packet_check(slot);
            rtp_packet* copy = rtp_packet_duplicate(tx->context, slot, "RTP packet create copy");
            if (!copy) {
                r->rtx_failed++;
                continue;
            }
            uint8_t& count = r->counts[seq % 256];
            // Only the first resend gives a sample; for a later one, the time since arrival_time
            // would include the earlier resend rounds.
            if (count == 0) {
                rtt_sample(r, now, slot);
            }
            // The third byte is the number of earlier resends, 0 on the first, so count is read
            // before it is raised. A last byte of 1 marks a genuine resend.
            const uint8_t marker[4] = {0, 0, count, 1};
            count++;
            r->rtx_packets++;
            rtx_send_copy(tx, r, copy, marker);
        } else {
            // The wanted packet is no longer held, so a copy of the latest one goes out under the
            // missing sequence number. Its last marker byte is 2, which tells it from a genuine
            // resend.
            r->rtx_failed++;
            if (r->last) {
                rtp_packet* copy =
                    rtp_packet_duplicate(tx->context, r->last, "RTP packet create copy");
                if (copy) {
                    rtp_packet_set_sequence_number(copy, seq);
                    const uint8_t marker[4] = {0, 0, 1, 2};
                    rtx_send_copy(tx, r, copy, marker);
                }
            }
        }
    }
    return 1;
}

void rtp_tx_set_debug_skew_ms(double ms) {
    // Milliseconds to 32.32 fixed-point seconds: 500 ms becomes 2147483648, half of 2^32.
    g_debug_skew.store(static_cast<int64_t>(ms * 4294967296.0 / 1000.0));
}

// Returns the number of characters written without the terminator, or 0 without a buffer. The
// reset flag affects only the encryption failures: the packet, failure and ack counts of
// retransmission restart on every call that reaches them, while RtxBuffered and the RTT carry on.
int rtp_tx_write_stats(struct rtp_tx* tx, char* buffer, size_t size, bool reset) {
    if (!buffer || size == 0) {
        return 0;
    }
    // With a size of 1 the writer never writes, so this terminator is what makes the result an
    // empty string.
    buffer[0] = '\0';
    rtp_stats_writer w{buffer, size};
    if (tx->encryption_failures) {
        w.add("EncryptionFailed %d\n", tx->encryption_failures);
    }
    uint32_t ts = 0;
    uint64_t ntp = 0;
    rtp_packet_builder_get_times(tx->builder, &ts, &ntp);
    // The skew is process-wide. A positive value touches only senders flagged as video and a
    // negative one only the others, so one setting shifts one side.
    int64_t skew = g_debug_skew.load();
    if (skew != 0) {
        printf("additional skew %d\n", static_cast<int>(ntp_to_ms(skew)));
        if (tx->video && skew > 0) {
            ntp += static_cast<uint64_t>(skew);
        } else if (!tx->video && skew < 0) {
            ntp -= static_cast<uint64_t>(-skew);
        }
    }
    uint32_t roc = 0;
    if (vn_srtp_get_roc(tx->srtp, tx->ssrc, &roc)) {
        w.add("SrtpROC %d\n", static_cast<int>(roc));
    }
    w.add("LipSyncRTP %08x\n", ts);
    w.add("LipSyncNTP %016llx\n", static_cast<unsigned long long>(ntp));
    VnStdLock guard(tx->lock);
    if (tx->rtx) {
        retransmission* r = tx->rtx;
        // Remembers where the retransmission lines begin, so that only they are echoed to stdout.
        size_t from = w.used;
        w.add("RtxBuffered %u\n", r->rtx_buffered);
        w.add("RtxPackets %u\n", r->rtx_packets);
        w.add("RtxFailed %u\n", r->rtx_failed);
        w.add("RtxAcksRx %u\n", r->rtx_acks);
        w.add("RtxRtt %u\n", static_cast<unsigned>(r->rtt_average / 90));
        r->rtx_packets = r->rtx_failed = r->rtx_acks = 0;
        printf("buf=%s\n", buffer + from);
    }
    if (reset) {
        tx->encryption_failures = 0;
    }
    return static_cast<int>(w.used);
}

// The rtx numbers run since the last rtp_tx_write_stats, which clears them, and are 0 while no
// retransmission buffer exists.
void rtp_tx_get_counters(struct rtp_tx* tx, rtp_tx_counters* out) {
    out->encryption_failed = tx->encryption_failures;
    out->fec_packets = tx->fec_packets;
    VnStdLock guard(tx->lock);
    out->rtx_packets = tx->rtx ? tx->rtx->rtx_packets : 0;
    out->rtx_failed = tx->rtx ? tx->rtx->rtx_failed : 0;
}

// Returns false until a first packet has been counted. After that it succeeds even with no traffic
// since the last call: after three packets one call reports 3, and a second right behind it
// reports 0 with the same SSRC and timestamp.
bool rtp_tx_get_report_statistics(struct rtp_tx* tx, rtp_tx_report_statistics* out) {
    if (!tx || !out) {
        return false;
    }
    VnStdLock guard(tx->lock);
    if (!tx->report_started) {
        return false;
    }
    out->ssrc = tx->report_ssrc;
    out->rtp_timestamp = tx->report_timestamp;
    out->packets = tx->report_packets;
    out->octets = tx->report_octets;
    tx->report_packets = 0;
    tx->report_octets = 0;
    return true;
}
