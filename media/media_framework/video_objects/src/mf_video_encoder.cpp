// video_encoder: the object's context, its handlers and its call table (see
// mf_video_encoder.h for what the object does).
#include "media/media_framework/video_objects/src/mf_video_encoder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_tx.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/mf_srtp_configure.h"
#include "media/media_framework/video_objects/src/mf_video_codec_table.h"
#include "media/media_framework/video_objects/src/mf_video_encoder_pacing.h"
#include "media/media_framework/video_objects/src/mf_video_encoder_snapshot.h"
#include "media/media_framework/video_objects/src/mf_video_objects_internal.h"

namespace video_encoder_object {

// Units differ: the two report times are 90 kHz ticks, as encoder_report returns them, while the
// packet and data limits are bytes.
enum : uint32_t {
    report_size = 16384,
    first_report_delay = 9000,  // 90 kHz ticks: 0.1 s
    report_period = 225000,     // 2.5 s
    default_max_packet_size = 1420,
    min_max_packet_size = 400,
    max_max_packet_size = 65535,  // one UDP datagram
    first_hint_periodic_gdr = 120000,
    max_csrcs = 15,
    max_application_data = 250,
    // Set by tx_packet at the first RTP packet and never cleared; encoder_report sends nothing
    // before that.
    sent_flag = 1,
};

// Lives in memory from mf_malloc and is built with placement new, so encoder_destroy runs its
// destructor by hand. The encoder is made only when the sender exists, so a non-null encoder also
// implies a non-null sender, and handlers test just the encoder.
struct encoder_object {
    mf_context* framework = nullptr;
    mf_object_handle_t handle = 0;
    video_encoder* encoder = nullptr;
    mf_object* slot = nullptr;  // the object's slot, owned by the framework
    struct rtp_tx* sender = nullptr;
    // Counts configure messages whether or not the codec was accepted; zero marks the one that
    // sends the opening hint.
    uint32_t configure_count = 0;
    uint32_t last_timestamp = 0;
    // This and the next two counters cover one report period and are cleared once the report has
    // gone out.
    uint32_t packets_sent = 0;
    uint32_t octets_sent = 0;
    uint32_t frames_sent = 0;
    uint32_t last_ssrc = 0;
    uint32_t last_sequence = 0;
    // Not cleared with the period counters, so it covers the object's whole life.
    uint32_t largest_packet = 0;
    uint64_t last_report_ms = 0;
    uint32_t flags = 0;
    mf_video_pacing pacing{};
    // Header-extension IDs in the builder (it holds at most
    // MAX_RTP_RFC5285_HEADER_EXTENSIONS elements): bit n stands for ID n.
    uint16_t rfc5285_ids = 0;
    // Zero is free to mean off because valid extension IDs start at 1; extension_ids relies on
    // this.
    uint8_t retransmission_id = 0;  // 0: off
    uint8_t send_time_id = 0;       // 0: off
    uint32_t trace_mask = 0;
    media_event_trace trace{};  // callback null while tracing is off
    mf_video_snapshot_target snapshot{};
};

encoder_object* encoder_of(mf_object* object) {
    return static_cast<encoder_object*>(mf_object_get_context(object));
}

// The sender hands out its packet builder, and the encoder was created on that same builder.
// Settings made here therefore act on the packets the stage produces. The sender must not be null.
rtp_packet_builder* builder_of(encoder_object* e) {
    return rtp_tx_get_packet_builder(e->sender);
}

// The trace output: each line of the stage (or of the object) becomes a
// debug text of the object.
void trace_line(void* user, uint64_t handle, const char* format, ...) {
    auto* e = static_cast<encoder_object*>(user);
    char line[512];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line goes in as an argument to "%s", so a percent sign inside it is not read as
    // a format again.
    mf_object_tracef(e->framework, handle, "%s", line);
}

// Callers start from a zeroed hint and fill in just what they mean; the present flags separate a
// value of zero from one not given.
void send_hint(encoder_object* e, const mf_video_encoder_hint& hint) {
    const video_encoder_hint_record record = mf_video_encoder_hint_pack(hint);
    video_encoder_send_hint(e->encoder, &record);
}

// The configure, ratecontrol and packet_pacing messages and the packet loss hint all end here, on
// one builder setting.
void set_fixed_rate(encoder_object* e, uint32_t bit_rate) {
    rtp_packet_builder_set_fixed_bitrate(builder_of(e), bit_rate);
}

// Each finished packet of the sender, on the worker that runs the stage.
void tx_packet(void* user, rtp_packet* packet) {
    auto* e = static_cast<encoder_object*>(user);
    const uint32_t length = static_cast<uint32_t>(packet->length);
    if (length > e->largest_packet) e->largest_packet = length;
    // What the counting below needs is copied out before the packet is handed over, so the packet
    // itself is not read after mf_send_rtp.
    const uint16_t flags = packet->flags;
    const uint32_t header = static_cast<uint32_t>(packet->header_length);
    const uint32_t timestamp = packet->timestamp;
    const uint32_t ssrc = packet->ssrc;
    const uint16_t sequence = packet->sequence_number;
    mf_send_rtp(e->framework, e->handle, rtp_packet_reference(packet));
    ++e->packets_sent;
    // Packets that are not RTP count with their full length, but leave the timestamp, SSRC, frame
    // count and sent_flag alone, so they cannot start the reports.
    if (flags & RTP_PACKET_NOT_RTP) {
        e->octets_sent += length;
        return;
    }
    e->last_timestamp = timestamp;
    // Packets with this flag still count as sent, but do not replace the SSRC and sequence number
    // shown in the report.
    if (!(flags & RTP_PACKET_STREAM_INDEX)) {
        // Compared before last_ssrc is overwritten. The first packet with a non-zero SSRC is
        // traced too, since last_ssrc starts at 0.
        if (ssrc != e->last_ssrc && e->trace.callback)
            trace_line(e, e->handle, "%s transmitting new SSRC 0x%x", mf_object_get_name(e->slot),
                       ssrc);
        e->last_ssrc = ssrc;
        e->last_sequence = sequence;
    }
    // The marker bit ends a video frame, so counting markers counts frames.
    if (flags & RTP_PACKET_MARKER) ++e->frames_sent;
    // Counts payload only: 1200 bytes with a 12-byte header add 1188. The comparison keeps the
    // unsigned subtraction from wrapping.
    e->octets_sent += length > header ? length - header : 0;
    e->flags |= sent_flag;
}

void encoder_create(mf_context* context, mf_object* object) {
    mf_object_set_activity(object, "video encoder created1");
    void* memory = mf_malloc(context, sizeof(encoder_object), "mf_video_enc");
    if (!memory) {
        mf_errorf(context, mf_object_get_handle(object), "video_encoder: out of memory");
        // The object is left without a context, which is why each handler tests encoder_of for
        // null.
        return;
    }
    auto* e = new (memory) encoder_object;
    e->framework = context;
    e->handle = mf_object_get_handle(object);
    e->slot = object;
    e->snapshot = mf_video_snapshot_target{context, e->handle};
    e->sender = rtp_tx_create(mf_get_rtp_context(context));
    // The order matters: the builder comes from the sender, and the encoder is created on that
    // builder.
    if (e->sender) {
        rtp_packet_builder_set_max_packet_size(builder_of(e), default_max_packet_size);
        rtp_tx_set_video_flag(e->sender, true);
        rtp_packet_builder_set_video(builder_of(e), true);
        rtp_tx_set_output(e->sender, e, tx_packet);
        e->encoder = video_encoder_create(mf_get_small_block_allocator(context), builder_of(e),
                                          mf_object_get_name(object));
    }
    // A half-made object still becomes the context. Its messages are then answered with "no
    // encoder", and encoder_destroy can release whatever part was made.
    if (!e->sender || !e->encoder)
        mf_errorf(context, e->handle, "video_encoder: the encoder could not be made");
    // Makes the first ReportPeriod count from creation.
    e->last_report_ms = media_time_ms();
    mf_object_set_context(object, e);
    mf_object_set_activity(object, "video encoder created2");
}

void encoder_destroy(mf_context* context, mf_object* object) {
    encoder_object* e = encoder_of(object);
    if (!e) return;
    vn_debugout_write("mf video encoder destroy", 0, 0, 0, 0);
    // The encoder goes first because it works on the sender's builder, which must still exist
    // while the encoder is torn down.
    video_encoder_destroy(e->encoder);
    rtp_tx_destroy(e->sender);
    // Ends the placement-new object before its memory goes back to the allocator it came from; a
    // delete expression would not match mf_malloc.
    e->~encoder_object();
    mf_free(context, e);
    mf_object_set_context(object, nullptr);
}

// The input index is ignored: every index leads to the stage's one input, or to null when there is
// no encoder.
mf_video_input_connection* encoder_input(mf_context*, mf_object* object, uint16_t) {
    encoder_object* e = encoder_of(object);
    return e && e->encoder ? video_encoder_get_input(e->encoder) : nullptr;
}

void encoder_run(mf_context*, mf_object* object) {
    encoder_object* e = encoder_of(object);
    if (!e || !e->encoder) return;
    mf_object_set_activity(object, "video encoder run");
    // The stage always answers that it did something, so the object is
    // never deferred.
    video_encoder_process(e->encoder, mf_object_get_throttle_level(object));
}

// Appends to the report text; false once the buffer is full.
struct report_text {
    // The nothrow form leaves null on failure, so the user must test buffer before the first
    // write. Writers print at end() within left() bytes and pass their result to add().
    std::unique_ptr<char[]> buffer{new (std::nothrow) char[report_size]};
    size_t used = 0;
    void add(int written) {
        // A negative result from a writer adds nothing, so the next write starts at the same
        // place.
        if (written > 0) used += static_cast<size_t>(written);
        // A writer in the snprintf manner may return more than it had room for; clamping keeps
        // end() inside the buffer, and used == report_size marks it as full.
        if (used > report_size) used = report_size;
    }
    // Once full, this points at the last byte, index 16383, and left() says 1, so later writers
    // have room for a terminator and nothing else.
    char* end() { return buffer.get() + (used < report_size ? used : report_size - 1); }
    size_t left() const { return used < report_size ? report_size - used : 1; }
};

// Returns the delay until the next call: 9000 ticks while no RTP packet has gone out or there is
// no encoder, 225000 after that.
uint64_t encoder_report(mf_context* context, mf_object* object, uint64_t) {
    encoder_object* e = encoder_of(object);
    if (!e || !e->encoder || !(e->flags & sent_flag)) return first_report_delay;
    mf_object_set_activity(object, "video encoder report");
    report_text r;
    // Without memory this report is skipped, but the counters stay, so the next one covers both
    // periods.
    if (!r.buffer) return report_period;
    const uint64_t now = media_time_ms();
    uint32_t average = 0, maximum = 0;
    video_encoder_take_frame_stats(e->encoder, &average, &maximum);
    if (e->last_ssrc == 0) std::printf("mf_video_encoder: warning zero SSRC!\n");
    // ReportPeriod is in milliseconds. The latencies arrive in 90 kHz ticks and are divided by 90:
    // 4500 ticks print as 50 ms.
    r.add(vn_snprintf(r.end(), r.left(),
                      "EncoderReport\nReportPeriod %d\nSsrc %L32x\nRtpSeq %d\n"
                      "RtpTimestamp %L32x\nRtpTimestampFrequency 90000\nPacketsSent %L32u\n"
                      "OctetsSent %L32u\nFramesSent %d\nAvgLatency %d\nMaxLatency %d\n"
                      "LargestPacketSent %d\n",
                      static_cast<int>(now - e->last_report_ms), e->last_ssrc,
                      static_cast<int>(e->last_sequence), e->last_timestamp, e->packets_sent,
                      e->octets_sent, static_cast<int>(e->frames_sent),
                      static_cast<int>(average / 90), static_cast<int>(maximum / 90),
                      static_cast<int>(e->largest_packet)));
    if (e->pacing.auto_tune)
        r.add(vn_snprintf(r.end(), r.left(), "TxPacingTunedRate %d\n",
                          static_cast<int>(e->pacing.tuned_bit_rate)));
    r.add(rtp_tx_write_stats(e->sender, r.end(), r.left(), true));
    uint32_t local = 0, remote = 0;
    video_encoder_get_sizes(e->encoder, &local, &remote);
    // One non-zero size is enough for the features to be written.
    if (local | remote) r.add(mf_video_encoder_write_features(r.end(), r.left(), local, remote));
    r.add(vn_snprintf(r.end(), r.left(), "TxPacingDelay %d\n",
                      static_cast<int>(rtp_tx_get_pacing_delay_ms(e->sender))));
    r.add(video_encoder_write_stats(e->encoder, r.end(), r.left(), true));
    // The clamp in report_text means that a report that ran out of room arrives here as exactly
    // 16384.
    mf_report_overflow_check(context, static_cast<uint32_t>(r.used), "EncoderReport");
    mf_send_report(context, e->handle, r.buffer.get());
    e->packets_sent = 0;
    e->octets_sent = 0;
    e->frames_sent = 0;
    // Uses the time read at the top, so the time spent writing this report falls into the next
    // period and is not lost.
    e->last_report_ms = now;
    // The throttle gets one drop percentage per report, so it is sampled at the report's pace.
    mf_throttle_sample(context,
                       static_cast<uint32_t>(video_encoder_get_drop_percentage(e->encoder)));
    return report_period;
}

// --- messages --------------------------------------------------------------------

void apply_configure(encoder_object* e, const mf_msg& m) {
    // The 255 fallback sends a missing payload type down the same error path as a sent value of
    // 255 or more.
    const uint64_t payload_type = m.number(MF_VE_CONFIGURE_PAYLOAD_TYPE, 255);
    if (payload_type >= 255) {
        mf_errorf(e->framework, e->handle, "Payload load type not set in video encoder configure.");
    } else if (const mf_video_codec* row = mf_video_codec_find(m.argument)) {
        const video_encoder_configure_record record = mf_video_encoder_configure_record(*row, m);
        const int result =
            video_encoder_configure(e->encoder, static_cast<uint8_t>(payload_type), &record);
        if (result != VIDEO_ENCODER_OK)
            mf_errorf(e->framework, e->handle, "video_encoder: codec %s refused: %s", m.argument,
                      video_encoder_error_text(result));
        // The rate reaches the builder whenever the message carried one, also after the stage
        // refused the codec.
        if (m.has(MF_VE_CONFIGURE_BIT_RATE)) set_fixed_rate(e, record.bit_rate);
    } else {
        mf_errorf(e->framework, e->handle, "Unknown codec %s in video encoder.", m.argument);
    }
    // Sent once per object, behind the first configure message whatever its outcome, so that the
    // stage has been given its codec before it is asked for an I-frame.
    if (e->configure_count == 0) {
        mf_video_encoder_hint hint{};
        hint.iframe = 1;
        hint.periodic_gdr_present = 1;
        hint.periodic_gdr = first_hint_periodic_gdr;
        send_hint(e, hint);
    }
    ++e->configure_count;
}

void apply_control(encoder_object* e, const mf_msg& m) {
    mf_video_encoder_hint hint{};
    // Here and for gdr, presence alone is the request and the value is not read. The indexes are
    // positions in the message's parameter table and must follow its order.
    hint.iframe = m.has(0);
    hint.iframe_request_id_present = m.has(1);
    hint.iframe_request_id = static_cast<uint32_t>(m.number(1, 0));
    hint.iframe_sfr_present = m.has(2);
    hint.iframe_sfr = m.number(2, 0);
    hint.gdr = m.has(3);
    hint.periodic_gdr_present = m.has(4);
    hint.periodic_gdr = static_cast<uint32_t>(m.number(4, 0));
    hint.temporal_layers_present = m.has(5);
    hint.temporal_layers = static_cast<uint8_t>(m.number(5, 0));
    hint.periodic_iframe_present = m.has(6);
    hint.periodic_iframe = static_cast<uint32_t>(m.number(6, 0));
    send_hint(e, hint);
}

void apply_rtp_configure(encoder_object* e, const mf_msg& m, const mf_data_block* data) {
    rtp_packet_builder* builder = builder_of(e);
    const uint64_t count = m.number(2, 0);
    const uint32_t length = data ? data->length : 0;
    // Checked before anything is set, so a bad CSRC list leaves the whole message unapplied. Three
    // CSRCs need exactly 12 bytes. A missing data block has length 0 and fails for any non-zero
    // count, which is why the loop below can use data without a test.
    if (count > max_csrcs || (count && length != count * 4)) {
        mf_errorf(e->framework, e->handle, "rtp_configure: %u CSRCs need %u data bytes, not %u",
                  static_cast<unsigned>(count), static_cast<unsigned>(count * 4),
                  static_cast<unsigned>(length));
        return;
    }
    if (m.has(0)) rtp_tx_set_ssrc(e->sender, static_cast<uint32_t>(m.number(0, 0)));
    if (m.has(1)) {
        // A size outside 400 to 65535 drops just this setting; the SSRC, CSRCs and sequence number
        // of the same message still apply.
        const uint64_t size = m.number(1, 0);
        if (size < min_max_packet_size)
            mf_errorf(e->framework, e->handle, "video rtp max packet size must be >=400");
        else if (size > max_max_packet_size)
            mf_errorf(e->framework, e->handle, "video rtp max packet size must be <=65535");
        else
            rtp_packet_builder_set_max_packet_size(builder, static_cast<uint32_t>(size));
    }
    // A count given as 0 also comes here and hands the builder an empty list, while a message
    // without a count leaves the CSRCs as they are.
    if (m.has(2)) {
        uint32_t csrcs[max_csrcs] = {};
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* b = data->data + 4 * i;
            // The bytes are in network order: 12 34 56 78 (hex) becomes 0x12345678 on any host.
            csrcs[i] = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        }
        rtp_packet_builder_set_csrcs(builder, static_cast<int>(count), csrcs);
    }
    if (m.has(3))
        rtp_packet_builder_set_sequence_number(builder, static_cast<uint16_t>(m.number(3, 0)));
}

void apply_pacing(encoder_object* e, const mf_msg& m) {
    mf_video_pacing_message message{};
    message.bit_rate_present = m.has(0);
    message.bit_rate = static_cast<uint32_t>(m.number(0, 0));
    message.auto_tune_present = m.has(1);
    message.auto_tune = m.yes(1);
    message.max_bit_rate_present = m.has(2);
    message.max_bit_rate = static_cast<uint32_t>(m.number(2, 0));
    uint32_t rate = 0;
    // The pacing state is shared with apply_encoder_hint, where later loss values work on it. The
    // builder's rate changes only when the pacing code answers with a new one.
    if (mf_video_pacing_configure(&e->pacing, message, &rate)) set_fixed_rate(e, rate);
}

void apply_encoder_hint(encoder_object* e, const mf_msg& m) {
    if (m.has(0)) {
        mf_video_encoder_hint hint{};
        hint.packet_loss_present = 1;
        const uint64_t loss = m.number(0, 0);
        // Clamped because a plain cast would keep the low 16 bits and turn a loss of 70000 into
        // 4464. The pacing code below gets the wider value.
        hint.packet_loss = static_cast<uint16_t>(loss > 0xFFFF ? 0xFFFF : loss);
        send_hint(e, hint);
        uint32_t rate = 0;
        // The shared auto-tune switch is read afresh for each loss value, so a change to it takes
        // effect with the next hint.
        if (mf_video_pacing_loss(&e->pacing, static_cast<uint32_t>(loss),
                                 video_encoder_pacing_auto_tune.load(), &rate))
            set_fixed_rate(e, rate);
    }
    if (m.has(1)) video_encoder_set_option(e->encoder, m.yes(1) ? 1 : 0);
    if (m.has(2))
        rtp_packet_builder_set_pacing_value(builder_of(e), static_cast<uint32_t>(m.number(2, 0)));
}

// An ID of 0 (off) sets bit 0, which the last mask removes. With retransmission on 3 and send time
// off, 8 | 1 becomes 8, one ID in use.
uint16_t extension_ids(const encoder_object* e) {
    return static_cast<uint16_t>(e->rfc5285_ids | (1u << e->retransmission_id) |
                                 (1u << e->send_time_id)) &
           static_cast<uint16_t>(~1u);
}

// Whether the builder has an element for the ID or room for one more; a
// refused ID gets the error text.
bool extension_room(encoder_object* e, uint64_t id, const char* message) {
    const uint16_t used = extension_ids(e);
    // An ID already in use needs no new element. The shift relies on the callers having limited
    // the ID to 14.
    if (used & (1u << id)) return true;
    // Counts distinct IDs, so two features on the same ID take one place.
    if (__builtin_popcount(used) < MAX_RTP_RFC5285_HEADER_EXTENSIONS) return true;
    mf_errorf(e->framework, e->handle, "%s: no room for ID %u beside %d header extensions", message,
              static_cast<unsigned>(id), MAX_RTP_RFC5285_HEADER_EXTENSIONS);
    return false;
}

void apply_header_extension(encoder_object* e, const mf_msg& m, const mf_data_block* data) {
    const uint64_t id = m.number(0, 0);
    // IDs 1 to 14 with 1 to 16 data bytes are what the one-byte extension header can express.
    if (!data || data->length == 0 || data->length > 16 || !m.has(0) || id < 1 || id > 14) {
        mf_errorf(e->framework, e->handle, "rfc5285_header_extension: bad ID or data");
        return;
    }
    if (!extension_room(e, id, "rfc5285_header_extension")) return;
    // Bits are only added here and no message clears them, so an ID set this way keeps its place
    // for the object's life.
    e->rfc5285_ids = static_cast<uint16_t>(e->rfc5285_ids | (1u << id));
    rtp_tx_set_header_extension(e->sender, static_cast<int>(id), data->data,
                                static_cast<int>(data->length));
}

void apply_absolute_sender_time(encoder_object* e, const mf_msg& m) {
    // A missing ID reads as 0 and turns the extension off, just as a sent 0 does.
    const uint64_t id = m.number(0, 0);
    if (id > 14) {
        mf_errorf(e->framework, e->handle, "absolute_sender_time_header_extension: ID %u above 14",
                  static_cast<unsigned>(id));
        return;
    }
    // The stage drops its old element before it adds the new one.
    const uint8_t old = e->send_time_id;
    // Frees the old ID's place before counting. With a full set and a move from ID 5 to 7, the
    // check would otherwise refuse a change that needs no extra room. The old ID is put back if
    // there is still none.
    e->send_time_id = 0;
    if (id && !extension_room(e, id, "absolute_sender_time_header_extension")) {
        e->send_time_id = old;
        return;
    }
    const int result = video_encoder_set_extension_id(e->encoder, static_cast<int>(id));
    if (result != VIDEO_ENCODER_OK) {
        mf_errorf(e->framework, e->handle, "absolute_sender_time_header_extension: %s",
                  video_encoder_error_text(result));
        // The record stays at 0 here, in step with the stage having dropped its old element before
        // the attempt failed.
        return;
    }
    e->send_time_id = static_cast<uint8_t>(id);
}

void apply_retransmission(encoder_object* e, const mf_msg& m) {
    const uint64_t id = m.number(0, 0);
    if (id < 1 || id > 14) {
        mf_errorf(e->framework, e->handle, "rtp_retransmission: header_extension_ID %u not 1 to 14",
                  static_cast<unsigned>(id));
        return;
    }
    const bool on = m.yes(1);
    const uint8_t old = e->retransmission_id;
    // Repeating the active ID skips the move, since its element is already in place.
    if (on && old != id) {
        // The element moves to the new ID.
        e->retransmission_id = 0;
        if (!extension_room(e, id, "rtp_retransmission")) {
            e->retransmission_id = old;
            return;
        }
        // The old element is removed unless rfc5285_header_extension also uses that ID; removing
        // it then would take away the element set by that message.
        if (old && !(e->rfc5285_ids & (1u << old)))
            rtp_packet_builder_set_extension_value(builder_of(e), false, old);
    }
    rtp_packet_builder_set_extension_value(builder_of(e), on, static_cast<int>(id));
    // Switching off an ID other than the active one leaves the record alone: with 3 active, off
    // for 5 keeps 3.
    if (on)
        e->retransmission_id = static_cast<uint8_t>(id);
    else if (e->retransmission_id == id)
        e->retransmission_id = 0;
}

void apply_snapshot(encoder_object* e, const mf_msg& m) {
    // The target handed over is the object's own member, not a local, so its address stays valid
    // after this call. A missing quality becomes 75, and a missing aspect word is passed as null.
    const video_snapshot_request request = mf_video_snapshot_request_make(
        &e->snapshot, static_cast<uint32_t>(m.number(0, 0)), static_cast<uint32_t>(m.number(1, 0)),
        static_cast<uint32_t>(m.number(3, 75)),
        mf_video_snapshot_aspect_of(m.has(2) ? m.values[2].word : nullptr));
    video_encoder_request_snapshot(e->encoder, &request);
}

void apply_application_data(encoder_object* e, const mf_data_block* data) {
    const uint32_t length = data ? data->length : 0;
    // A missing data block counts as length 0 and is refused here, before data is used.
    if (length == 0 || length > max_application_data) {
        mf_errorf(e->framework, e->handle, "application_data: %u bytes, 1 to 250 are sent",
                  static_cast<unsigned>(length));
        return;
    }
    video_encoder_write_codec_data(e->encoder, data->data, length);
}

void apply_trace(encoder_object* e, const mf_msg& m) {
    // The stage is given the address of the member, so trace must keep its place in the object.
    // Turning tracing off empties the record, which also silences the SSRC line in tx_packet;
    // trace_mask keeps its last value.
    if (m.yes(0)) {
        e->trace_mask = static_cast<uint32_t>(m.number(1, 0));
        e->trace = media_event_trace{trace_line, e, e->handle};
    } else {
        e->trace = media_event_trace{};
    }
    video_encoder_set_trace(e->encoder, &e->trace);
}

// The messages that only hand a value on.
void apply_simple(encoder_object* e, const mf_msg& m, const mf_data_block* data) {
    switch (m.kind) {
        case MF_VE_RATECONTROL: {
            const uint32_t bit_rate = static_cast<uint32_t>(m.number(0, 0));
            // A rate of 0 leaves the builder's rate as it is, but the control record still goes to
            // the stage with that 0.
            if (bit_rate) set_fixed_rate(e, bit_rate);
            const video_encoder_control_record record{static_cast<uint32_t>(m.number(1, 0)),
                                                      bit_rate};
            video_encoder_send_control(e->encoder, &record);
            break;
        }
        case MF_VE_TUNE: {
            mf_video_encoder_hint hint{};
            hint.tune = m.argument;
            send_hint(e, hint);
            break;
        }
        // The loss mask itself is not read: any such message asks for an I-frame.
        case MF_VE_RTP_LOSS_MASK: {
            mf_video_encoder_hint hint{};
            hint.iframe = 1;
            send_hint(e, hint);
            break;
        }
        case MF_VE_RTP_RETRANSMISSION:
            apply_retransmission(e, m);
            break;
        case MF_VE_FEC_CONFIGURE:
            // The mask keeps the value within 31 bits, so the conversion to int cannot turn
            // negative.
            rtp_tx_set_fec_interval(e->sender, static_cast<int>(m.number(0, 0) & 0x7FFFFFFF));
            break;
        case MF_VE_SRTP_CONFIGURE:
            mf_srtp_configure_sender(e->framework, e->handle, e->sender, m, data);
            break;
        case MF_VE_SRTP_RESET:
            rtp_tx_disable_srtp(e->sender);
            break;
        case MF_VE_VN_MEDIA_CONTROL:
            // Empty feedback is dropped without an error text.
            if (data && data->length)
                video_encoder_receive_feedback(e->encoder, data->data, data->length);
            break;
        case MF_VE_RECORD_RTP:
            // An empty name is passed as null, not as an empty path.
            rtp_tx_record_to_file(e->sender, *m.argument ? m.argument : nullptr);
            break;
        case MF_VE_RECORD_INPUT_VIDEO:
            // The call is made for an empty name too, but its failure is reported only when a name
            // was given.
            if (!video_encoder_record_to_file(e->encoder, m.argument) && *m.argument)
                mf_errorf(e->framework, e->handle,
                          "record_input_video: the file cannot be written");
            break;
        case MF_VE_TURN_DATA:
            rtp_tx_set_turn_channel(e->sender, static_cast<uint16_t>(m.number(0, 0)));
            break;
        case MF_VE_SET_THROTTLE_LEVEL:
            // The presence flags let a message give one limit without the other being taken as 0.
            mf_object_set_throttle_limits(e->slot, m.has(0), static_cast<int>(m.number(0, 0)),
                                          m.has(1), static_cast<int>(m.number(1, 0)));
            break;
        // Reached by a kind that is in the message table but has no case in either switch.
        default:
            mf_errorf(e->framework, e->handle, "Unrecognised video encoder message.");
            break;
    }
}

void encoder_message(mf_context* context, mf_object* object, char* text, uint32_t,
                     mf_data_block* data) {
    encoder_object* e = encoder_of(object);
    mf_msg m;
    // Parsed before the encoder is checked, so an unknown name gets its own error even on an
    // object that has no encoder.
    mf_msg_parse(context, mf_object_get_handle(object), "video_encoder", mf_video_encoder_messages,
                 MF_VE_MESSAGE_COUNT, text, &m);
    if (m.kind < 0) {
        mf_errorf(context, mf_object_get_handle(object), "Unrecognised video encoder message.");
        return;
    }
    // The one guard for all the apply functions: they use the encoder, and through builder_of the
    // sender, without testing either again.
    if (!e || !e->encoder) {
        mf_errorf(context, mf_object_get_handle(object), "video_encoder: no encoder");
        return;
    }
    mf_object_set_activity(object, "video encoder message");
    switch (m.kind) {
        case MF_VE_CONFIGURE:
            apply_configure(e, m);
            break;
        case MF_VE_CONTROL:
            apply_control(e, m);
            break;
        case MF_VE_RTP_CONFIGURE:
            apply_rtp_configure(e, m, data);
            break;
        case MF_VE_PACKET_PACING:
            apply_pacing(e, m);
            break;
        case MF_VE_RFC5285_HEADER_EXTENSION:
            apply_header_extension(e, m, data);
            break;
        case MF_VE_ABSOLUTE_SENDER_TIME:
            apply_absolute_sender_time(e, m);
            break;
        case MF_VE_SNAPSHOT:
            apply_snapshot(e, m);
            break;
        case MF_VE_ENCODER_HINT:
            apply_encoder_hint(e, m);
            break;
        case MF_VE_APPLICATION_DATA:
            apply_application_data(e, data);
            break;
        case MF_VE_TRACE:
            apply_trace(e, m);
            break;
        // Kinds without a case above go on to the second switch, which also reports the ones it
        // does not know.
        default:
            apply_simple(e, m, data);
            break;
    }
}

}  // namespace video_encoder_object

// The entries are positional, so a handler must stay in its slot of mf_object_call_table; the null
// slots are calls this object does not provide.
const mf_object_call_table mf_video_encoder_call_table = {
    "video_encoder",
    0x102,
    0,
    video_encoder_object::encoder_message,
    nullptr,
    nullptr,
    video_encoder_object::encoder_run,
    nullptr,
    video_encoder_object::encoder_report,
    video_encoder_object::encoder_create,
    video_encoder_object::encoder_destroy,
    nullptr,
    nullptr,
    nullptr,
    video_encoder_object::encoder_input,
    MF_KIND_VIDEO,
};
