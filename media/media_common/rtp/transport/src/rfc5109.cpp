/*
 * Turns groups of media packets into XOR parity packets and, on the receiving side, uses that
 * parity to rebuild a packet that got lost. The stateless rfc5109 functions share one path: base
 * and mask are read from the FEC packet, the protected packets are looked up in a history array,
 * and a rebuild runs when exactly one is absent. rtp_fec_rx adds the state for a receiver:
 * referenced media packets, the two latest FEC packets and a wait time learned from self-tests.
 * Media packets have to be put before a rebuild or self-test can use them, and the mode chosen
 * there decides how each held FEC packet is read.
 */
#include "media/media_common/rtp/transport/rfc5109.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/src/byte_order.h"

namespace {

uint16_t be16(const uint8_t* d) {
    return static_cast<uint16_t>((d[0] << 8) | d[1]);
}
// Upper bound on the buffer a rebuild may ask for, 1564 bytes. A larger size makes the rebuild
// answer null instead of allocating.
constexpr int kMaxRecovered = 1500 + 64;

// Where a held packet's payload starts: after its parsed header, or after
// the fixed 12 bytes when the header did not parse.
int payload_start(rtp_packet* p) {
    // Parsing fills header_length, so it must come before the read. A header length outside
    // 12..length falls back to 12, which keeps the payload size non-negative for the history
    // packets, as these hold at least 12 bytes.
    rtp_packet_parse_header(p, false);
    int hl = p->header_length;
    return hl >= 12 && hl <= p->length ? hl : 12;
}
constexpr int kInRtpPayloadOffset = 28;

// Base and mask of an FEC packet, false when it fails the form checks.
bool fec_fields(const rtp_packet* fec, bool mode, uint16_t* base, uint16_t* mask) {
    if (!fec || !fec->data) {
        return false;
    }
    if (!mode) {
        // Bytes 2..3 and 12..13 are read below, so a packet shorter than the 14-byte header is
        // refused first.
        if (fec->length < RFC5109_HEADER_BYTES) {
            return false;
        }
        *base = be16(fec->data + 2);
        *mask = be16(fec->data + 12);
        return true;
    }
    // Relies on the FEC packet's own RTP header having been parsed earlier: with header_length
    // still below 12 the packet is refused, not parsed here.
    int hl = fec->header_length;
    if (hl < 12 || fec->length < hl + RFC5109_HEADER_BYTES) {
        return false;
    }
    // The top bit of the first byte must be set and the next one clear. In this form the base is
    // sent as a distance back from the FEC packet's own sequence number: number 1005 with distance
    // 5 gives base 1000, and the 16-bit cast keeps this right across the wrap.
    const uint8_t* h = fec->data + hl;
    if (!(h[0] & 0x80) || (h[0] & 0x40)) {
        return false;
    }
    *base = static_cast<uint16_t>(fec->sequence_number - be16(h + 2));
    *mask = be16(h + 12);
    return true;
}

// Gives a rebuilt packet its length (the recovered payload length plus the
// fixed header) and parses its header. The packet cannot be longer than the
// bytes the XOR covered.
rtp_packet* finish_recovered(rtp_packet* out, uint16_t payload_length, int size_bytes) {
    // The length comes out of XORed network data, so it may exceed what was rebuilt. A payload
    // length of 200 gives 212, but with only 150 bytes covered the packet ends at 150.
    int length = payload_length + 12;
    if (length > size_bytes) {
        length = size_bytes;
    }
    out->length = length;
    // Parsing sets the flags and sequence number that rtp_fec_rx_recover checks before it hands
    // the packet out.
    rtp_packet_parse_header(out, false);
    return out;
}

}  // namespace

// XORs source into destination in place; applying the same source twice cancels it, which is what
// makes a rebuild possible. A null source clears the destination instead.
void rfc5109_xor(const uint8_t* source, uint8_t* destination, int length) {
    if (!source) {
        memset(destination, 0, static_cast<size_t>(length));
        return;
    }
    for (int i = 0; i < length; ++i) {
        destination[i] ^= source[i];
    }
}

// Takes the base from the first packet, so the packets must come oldest first and span at most 16
// sequence numbers; anything else is a fatal assertion. The new packet belongs to the caller.
rtp_packet* rfc5109_build(rtp_context* context, rtp_packet* const* packets, int count) {
    vn_media_assert(count >= 1 && count <= RFC5109_MAX_PACKETS, "num_packets<=16");
    uint16_t base = packets[0]->sequence_number;
    uint16_t mask = 0;
    int longest = 0;
    uint8_t x[10] = {};
    for (int i = 0; i < count; ++i) {
        const rtp_packet* p = packets[i];
        vn_media_assert(p && p->data && p->length > 12,
                        "(pkt!=0)&&(pkt->data!=0)&&(pkt->length>12)");
        // The 16-bit difference survives the sequence wrap: base 65535 and number 2 give k = 3,
        // hence mask bit 12. A packet older than the base wraps to a large k and trips the
        // assertion.
        uint16_t k = static_cast<uint16_t>(p->sequence_number - base);
        vn_media_assert(k < 16, "FEC packet outside the mask %d", k);
        mask = static_cast<uint16_t>(mask | (1u << (15 - k)));
        if (p->length > longest) {
            longest = p->length;
        }
        uint8_t s[10];
        // The first 8 header bytes and the length are XORed together in one 10-byte scratch. Only
        // bytes 0, 1, 8 and 9 of the result reach the FEC header; base and timestamp are taken
        // from the first packet instead.
        memcpy(s, p->data, 8);
        rtp_put_be16(s + 8, static_cast<uint32_t>(p->length - 12));
        rfc5109_xor(s, x, 10);
    }
    rtp_packet* out = rtp_packet_create_empty(context, static_cast<size_t>(longest) + 19);
    vn_media_assert(out != nullptr, "out_pkt!=0");
    uint8_t* d = out->data;
    d[0] = x[0] & 0x3F;
    d[1] = x[1];
    rtp_put_be16(d + 2, base);
    memcpy(d + 4, packets[0]->data + 4, 4);
    d[8] = x[8];
    d[9] = x[9];
    rtp_put_be16(d + 10, static_cast<uint32_t>(count));
    rtp_put_be16(d + 12, mask);
    // The parity area has to start at zero, and shorter packets then count as zero-padded without
    // being extended.
    memset(d + 14, 0, static_cast<size_t>(longest));
    for (int i = 0; i < count; ++i) {
        rfc5109_xor(packets[i]->data, d + 14, packets[i]->length);
    }
    out->length = longest + 14;
    // RTP_PACKET_NOT_RTP is the flag by which rtp_fec_rx_put tells FEC packets from media. The
    // other flags, stream and bitrate follow the first protected packet.
    out->flags = static_cast<uint16_t>(packets[0]->flags | RTP_PACKET_NOT_RTP);
    out->ssrc = packets[0]->ssrc;
    out->pacing_stream_id = packets[0]->pacing_stream_id;
    out->bitrate = packets[0]->bitrate;
    return out;
}

rtp_packet* rfc5109_build_from_mask(rtp_context* context, rtp_packet* const* kept, int count) {
    vn_media_assert(count <= RFC5109_MAX_PACKETS, "num_packets<=16");
    vn_media_assert(count > 0 && kept[0] != nullptr, "pkt0!=0");
    uint16_t tag = kept[0]->tag;
    rtp_packet* chosen[RFC5109_MAX_PACKETS];
    int n = 0;
    // Walks from the oldest kept packet to the newest, because rfc5109_build takes its base from
    // the first entry. A tag of 0x5 selects kept[2], then kept[0]. Null entries are passed over
    // even when their bit is set.
    for (int i = count - 1; i >= 0; --i) {
        if ((tag & (1u << i)) && kept[i]) {
            chosen[n++] = kept[i];
        }
    }
    if (n == 0) {
        return nullptr;
    }
    return rfc5109_build(context, chosen, n);
}

bool rfc5109_covers(const rtp_packet* fec, uint16_t seq, bool mode) {
    uint16_t base = 0;
    uint16_t mask = 0;
    if (!fec_fields(fec, mode, &base, &mask)) {
        return false;
    }
    // A number before the base wraps to a value of 16 or more and so counts as not covered.
    uint16_t k = static_cast<uint16_t>(seq - base);
    return k < 16 && (mask & (1u << (15 - k)));
}

// Answers how many protected packets the history lacks, or -1 when the FEC header is refused.
// present needs room for 16 entries and gets borrowed pointers, without added references.
// last_missing is written only when something is missing; with several gaps it ends as the one
// furthest from the base.
int rfc5109_find_protected(const rtp_packet* fec, rtp_packet* const* history, int size, bool mode,
                           rtp_packet** present, int* present_count, uint16_t* last_missing) {
    *present_count = 0;
    uint16_t base = 0;
    uint16_t mask = 0;
    if (!fec_fields(fec, mode, &base, &mask)) {
        return -1;
    }
    int missing = 0;
    for (int k = 0; k < 16; ++k) {
        if (!(mask & (1u << (15 - k)))) {
            continue;
        }
        uint16_t seq = static_cast<uint16_t>(base + k);
        rtp_packet* found = nullptr;
        for (int i = 0; i < size; ++i) {
            rtp_packet* h = history[i];
            // The minimum of 12 bytes lets callers XOR the fixed header without checking again.
            // The search stops at the first match, since a duplicate XORed in twice would cancel
            // itself out.
            if (h && h->sequence_number == seq && h->length >= 12) {
                found = h;
                break;
            }
        }
        if (found) {
            present[(*present_count)++] = found;
        } else {
            ++missing;
            *last_missing = seq;
        }
    }
    return missing;
}

// XORs the parity with the protected packets still held, leaving the absent one. One parity packet
// can restore one loss, so zero or several missing packets give null. The result is a new packet
// that the caller must release.
rtp_packet* rfc5109_recover(rtp_context* context, const rtp_packet* fec, rtp_packet* const* history,
                            int size, bool mode) {
    rtp_packet* present[16];
    int n = 0;
    uint16_t missing_seq = 0;
    if (rfc5109_find_protected(fec, history, size, mode, present, &n, &missing_seq) != 1) {
        return nullptr;
    }
    int longest = 0;
    for (int i = 0; i < n; ++i) {
        if (present[i]->length > longest) {
            longest = present[i]->length;
        }
    }
    if (!mode) {
        // The buffer covers the longer of the parity and the longest packet held, so none of the
        // XORs below can run past it, even if the FEC packet is shorter than a packet it claims to
        // protect.
        int size_bytes = fec->length - RFC5109_HEADER_BYTES;
        if (longest > size_bytes) {
            size_bytes = longest;
        }
        if (size_bytes < 12 || size_bytes > kMaxRecovered) {
            return nullptr;
        }
        rtp_packet* out = rtp_packet_create_empty(context, static_cast<size_t>(size_bytes) + 24);
        memset(out->data, 0, static_cast<size_t>(size_bytes) + 24);
        for (int i = 0; i < n; ++i) {
            rfc5109_xor(present[i]->data, out->data, present[i]->length);
        }
        rfc5109_xor(fec->data + RFC5109_HEADER_BYTES, out->data,
                    fec->length - RFC5109_HEADER_BYTES);
        // Set outright from the mask position, so the number does not depend on the XORed bytes.
        rtp_put_be16(out->data + 2, missing_seq);
        // Lengths recover like the data. Payloads of 100 and 200 bytes send 100 ^ 200 = 172; with
        // the first one held, 172 ^ 100 = 200. A packet of exactly 12 bytes would contribute zero
        // and is skipped.
        uint16_t len = be16(fec->data + 8);
        for (int i = 0; i < n; ++i) {
            if (present[i]->length > 12) {
                len = static_cast<uint16_t>(len ^ (present[i]->length - 12));
            }
        }
        return finish_recovered(out, len, size_bytes);
    }
    int hl = fec->header_length;
    const uint8_t* h = fec->data + hl;
    uint16_t len_recovery = be16(h + 8);
    // The second test keeps the region computed next from going negative.
    if (len_recovery > 1500 || fec->length < kInRtpPayloadOffset) {
        return nullptr;
    }
    // Payload region: the longest payload any of the packets carries.
    int region = fec->length - kInRtpPayloadOffset;
    for (int i = 0; i < n; ++i) {
        int pay = present[i]->length - payload_start(present[i]);
        if (pay > region) {
            region = pay;
        }
    }
    if (region > kMaxRecovered) {
        return nullptr;
    }
    // The rebuilt packet has a plain 12-byte header, so payloads are lined up at offset 12
    // whatever header size each held packet has.
    int size_bytes = 12 + region;
    rtp_packet* out = rtp_packet_create_empty(context, static_cast<size_t>(size_bytes) + 24);
    memset(out->data, 0, static_cast<size_t>(size_bytes) + 24);
    uint16_t len = len_recovery;
    for (int i = 0; i < n; ++i) {
        rtp_packet* p = present[i];
        int phl = payload_start(p);
        // Of these 12 bytes only byte 1, marker and payload type, survives; the rest is
        // overwritten after the loop.
        rfc5109_xor(p->data, out->data, 12);
        int pay = p->length - phl;
        if (pay > 0) {
            rfc5109_xor(p->data + phl, out->data + 12, pay);
        }
        len = static_cast<uint16_t>(len ^ (p->length - phl));
    }
    rfc5109_xor(fec->data + kInRtpPayloadOffset, out->data + 12, fec->length - kInRtpPayloadOffset);
    out->data[0] = 0x80;
    out->data[1] ^= h[1];
    rtp_put_be16(out->data + 2, missing_seq);
    // Timestamp and SSRC are copied from the FEC packet's own RTP header.
    memcpy(out->data + 4, fec->data + 4, 8);
    return finish_recovered(out, len, size_bytes);
}

// Checks the parity against real traffic: when every protected packet is held, one is picked at
// random, left out, rebuilt and compared. True means the test ran; whether it passed is told by
// mismatch.
bool rfc5109_self_test(rtp_context* context, const rtp_packet* fec, rtp_packet* const* history,
                       int size, bool mode, bool* mismatch, uint32_t* oldest_age) {
    *mismatch = false;
    *oldest_age = 0;
    rtp_packet* present[16];
    int n = 0;
    uint16_t last = 0;
    if (rfc5109_find_protected(fec, history, size, mode, present, &n, &last) != 0 || n == 0) {
        return false;
    }
    uint64_t now = media_time_90khz();
    uint64_t oldest = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t age = now - present[i]->arrival_time;
        if (age > oldest) {
            oldest = age;
        }
    }
    // Measures how long before now the oldest protected packet arrived. An age of one second
    // (90000 ticks) or more is reported as 0.
    if (oldest < 90000) {
        *oldest_age = static_cast<uint32_t>(oldest);
    }
    int pick = static_cast<int>((media_rand() & 0xFF) % static_cast<uint32_t>(n));
    rtp_packet* removed = present[pick];
    // The last entry fills the gap, so the first n - 1 entries are the packets without the chosen
    // one, and rfc5109_recover finds exactly one missing.
    present[pick] = present[n - 1];
    rtp_packet* rebuilt = rfc5109_recover(context, fec, present, n - 1, mode);
    if (!rebuilt || rebuilt->length != removed->length ||
        memcmp(rebuilt->data, removed->data, static_cast<size_t>(removed->length)) != 0) {
        *mismatch = true;
    }
    rtp_packet_release(rebuilt);
    return true;
}

bool rfc5109_test_packet(rtp_context* context, const rtp_packet* fec, rtp_packet* const* history,
                         int size, const rtp_packet* packet, bool mode) {
    if (!fec || !packet || !rfc5109_covers(fec, packet->sequence_number, mode)) {
        return false;
    }
    // The others: the history without the packet under test.
    rtp_packet* others[RFC5109_HISTORY];
    int n = 0;
    for (int i = 0; i < size && n < RFC5109_HISTORY; ++i) {
        // Dropping each copy of the number forces a real rebuild; otherwise the packet under test
        // would be found and nothing would be missing. If another protected packet is absent too,
        // the rebuild fails and the answer is false.
        if (history[i] && history[i]->sequence_number != packet->sequence_number) {
            others[n++] = history[i];
        }
    }
    rtp_packet* test = rfc5109_recover(context, fec, others, n, mode);
    if (!test) {
        return false;
    }
    // Both come from the network: a rebuild of another length is reported,
    // never fatal.
    bool same = test->length == packet->length;
    if (!same) {
        printf("FEC test of %d: length %d rebuilt as %d\n", int(packet->sequence_number),
               int(packet->length), int(test->length));
    } else {
        same = memcmp(test->data, packet->data, static_cast<size_t>(packet->length)) == 0;
    }
    rtp_packet_release(test);
    return same;
}

void rfc5109_print(const rtp_packet* fec, bool mode) {
    if (mode || !fec || !fec->data || fec->length < RFC5109_HEADER_BYTES) {
        return;
    }
    printf("FEC packet base %d mask %x\n", int(be16(fec->data + 2)),
           unsigned(be16(fec->data + 12)));
}

struct rtp_fec_rx {
    rtp_context* context = nullptr;
    bool enabled = true;
    bool mode = false;
    uint32_t media_count = 0;
    uint32_t fec_count = 0;
    uint32_t wait_estimate = 0;  // 90 kHz
    // The same wait converted to ticks of clock_rate; this is what rtp_fec_rx_get_wait answers.
    uint32_t wait_rtp = 0;
    uint32_t tests = 0;
    uint32_t passes = 0;
    uint32_t clock_rate = 0;
    uint64_t last_test = 0;
    bool tested = false;
    // Rings indexed by the running counts modulo their size. Each filled slot holds one reference,
    // released when the slot is overwritten or on reset.
    rtp_packet* history[RFC5109_HISTORY] = {};
    rtp_packet* fec[2] = {};
};

rtp_fec_rx* rtp_fec_rx_create(rtp_context* context, uint32_t clock_rate) {
    rtp_fec_rx* rx = new (std::nothrow) rtp_fec_rx;
    if (rx) {
        rx->context = context;
        rx->clock_rate = clock_rate;
    }
    return rx;
}

// Drops the held packets and restarts both rings. Mode, test counts and the learned wait are kept,
// so the receiver need not learn the delay again.
void rtp_fec_rx_reset(rtp_fec_rx* rx) {
    for (auto& p : rx->history) {
        rtp_packet_safe_release(&p);
    }
    for (auto& p : rx->fec) {
        rtp_packet_safe_release(&p);
    }
    rx->media_count = 0;
    rx->fec_count = 0;
}

void rtp_fec_rx_destroy(rtp_fec_rx* rx) {
    if (!rx) {
        return;
    }
    rtp_fec_rx_reset(rx);
    delete rx;
}

void rtp_fec_rx_set_mode(rtp_fec_rx* rx, bool in_rtp) {
    // The mode is looked up at each use, so FEC packets already held are read in the new form from
    // here on.
    rx->mode = in_rtp;
}
bool rtp_fec_rx_get_mode(const rtp_fec_rx* rx) {
    return rx->mode;
}

bool rtp_fec_rx_put(rtp_fec_rx* rx, rtp_packet* packet) {
    rtp_packet_check(packet);
    if (!(packet->flags & RTP_PACKET_NOT_RTP)) {
        if (rx->enabled) {
            // The 17th media packet replaces the first, so a loss can be rebuilt only while the
            // rest of its group is among the last 16 put.
            rtp_packet*& slot = rx->history[rx->media_count++ % RFC5109_HISTORY];
            rtp_packet_release(slot);
            slot = rtp_packet_reference(packet);
        }
        return false;
    }
    uint64_t now = media_time_90khz();
    packet->arrival_time = now;
    if (!rx->enabled) {
        // FEC packets are consumed even when decoding is off, so that the caller does not treat
        // them as media.
        return true;
    }
    rtp_packet*& slot = rx->fec[rx->fec_count++ % 2];
    rtp_packet_release(slot);
    slot = rtp_packet_reference(packet);
    // At most one successful test every 180000 ticks, two seconds. A test that could not run or
    // did not match leaves last_test alone, so the next FEC packet tries again.
    if (!rx->tested || now - rx->last_test >= 180000) {
        bool mismatch = false;
        uint32_t age = 0;
        if (rfc5109_self_test(rx->context, packet, rx->history, RFC5109_HISTORY, rx->mode,
                              &mismatch, &age)) {
            rx->tests++;
            if (!mismatch) {
                rx->passes++;
                // Adds an eighth as margin: an age of 1600 ticks becomes 1800. A larger value is
                // adopted at once, so the wait grows as soon as FEC arrives later. At a 48000 Hz
                // clock, 1800 gives wait_rtp = 960; the 64-bit product avoids overflow.
                uint32_t a = age * 18 / 16;
                if (a > rx->wait_estimate) {
                    rx->wait_estimate = a;
                } else {
                    rx->wait_estimate = (15 * a + rx->wait_estimate + 8) / 16;
                }
                rx->last_test = now;
                rx->tested = true;
                rx->wait_rtp =
                    static_cast<uint32_t>(uint64_t{rx->clock_rate} * rx->wait_estimate / 90000);
            }
        }
    }
    return true;
}

// Tries both held FEC packets, since one may have too many gaps while the other can still restore
// seq. The caller owns the packet returned.
rtp_packet* rtp_fec_rx_recover(rtp_fec_rx* rx, uint16_t seq) {
    for (rtp_packet* fec : rx->fec) {
        if (!fec || !rfc5109_covers(fec, seq, rx->mode)) {
            continue;
        }
        rtp_packet* p = rfc5109_recover(rx->context, fec, rx->history, RFC5109_HISTORY, rx->mode);
        if (!p) {
            continue;
        }
        // Rebuilt bytes are only as good as the received parity, so a result that does not parse
        // as valid RTP or carries another number is released and the next FEC packet tried.
        if ((p->flags & 0x7) != (RTP_PACKET_PARSED | RTP_PACKET_VALID) ||
            p->sequence_number != seq) {
            rtp_packet_release(p);
            continue;
        }
        p->flags |= RTP_PACKET_FEC_REBUILT;
        return p;
    }
    return nullptr;
}

// Answers 0 to 2, as two FEC packets are held. Null arguments or a packet whose number differs
// from seq give 0.
int rtp_fec_rx_test_packet(rtp_fec_rx* rx, uint16_t seq, const rtp_packet* packet) {
    if (!rx || !packet || packet->sequence_number != seq) {
        return 0;
    }
    int matched = 0;
    for (rtp_packet* fec : rx->fec) {
        if (fec && rfc5109_covers(fec, seq, rx->mode) &&
            rfc5109_test_packet(rx->context, fec, rx->history, RFC5109_HISTORY, packet, rx->mode)) {
            ++matched;
        }
    }
    return matched;
}

uint32_t rtp_fec_rx_get_wait(const rtp_fec_rx* rx) {
    // Stays 0 until a self-test has passed, and for a null receiver.
    return rx ? rx->wait_rtp : 0;
}
