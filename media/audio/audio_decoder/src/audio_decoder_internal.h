// The decoder record shared by the decoding path (audio_decoder.cpp) and the
// recording, lip-sync and report side (audio_decoder_side.cpp).
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/media_common/lipsync/lipsync.h"
#include "platform/annotations/annotated_mutex.h"

struct rtp_rx;
struct rtp_file_writer;
typedef struct wav_writer wav_writer;
typedef struct dtmf_detector dtmf_detector;
typedef struct dtmf_suppressor dtmf_suppressor;

namespace audio_decoder_detail {

const uint8_t NO_PAYLOAD_TYPE = 255;

struct Output {
    int index = 0;
    audio_output_connection connection;
};

// A codec description with its own copy of the name.
struct CodecType {
    audio_codec_type type = {};
    std::string name;
    void set(const audio_codec_type& from) {
        type = from;
        name = from.name ? from.name : "";
        type.name = name.c_str();
    }
};

struct Slot {
    CodecType codec;
    const audio_codec_module* module = nullptr;
    void* context = nullptr;  // owned through module->destroy
    uint8_t payload_type = NO_PAYLOAD_TYPE;
};

struct TableEntry {
    uint8_t payload_type = NO_PAYLOAD_TYPE;
    CodecType codec;
};

struct Counters {
    uint32_t codec_changes = 0;
    uint32_t octets = 0;
    uint16_t frames_decoded = 0;
    uint32_t ts_resets = 0;
    uint32_t skipped_late = 0;
    uint32_t cn_packets = 0;
    uint32_t cn_output = 0;
    uint32_t concealed_request = 0;
    uint32_t concealed_gap = 0;
    uint32_t output_overflow = 0;
};

// The 32-byte lip-sync result: mapping, then two further words and room.
struct LipsyncResult {
    lipsync_output mapping;
    uint32_t words[4];
};
static_assert(sizeof(LipsyncResult) == 32, "32-byte result");

}  // namespace audio_decoder_detail

struct audio_decoder {
    audioframe_context* afc = nullptr;  // not owned
    rtp_context* rtp = nullptr;         // not owned
    std::list<audio_decoder_detail::Output> outputs;

    // Receivers and packet recorders are shared with the receive path.
    VnStdMutex receive_lock;
    rtp_rx* rx[MAX_AUDIO_STREAM_TYPE] VN_GUARDED_BY(receive_lock) = {};
    rtp_file_writer* rtp_recorder VN_GUARDED_BY(receive_lock) = nullptr;
    bool record_after_receive VN_GUARDED_BY(receive_lock) = false;
    rtp_file_writer* trace_recorder VN_GUARDED_BY(receive_lock) = nullptr;
    std::atomic<uint32_t> runs{0};

    audio_decoder_detail::Slot slots[MAX_AUDIO_STREAM_TYPE];
    audio_decoder_detail::TableEntry table[AUDIO_DECODER_MAX_PAYLOAD_TYPES];
    bool tip_activity_byte_expected = true;
    int rfc6464_id = 0;

    uint32_t expected_timestamp = 0;
    uint32_t concealed_ticks = 0;
    uint32_t last_packet_ticks = 0;
    // Audio packets dropped as late in a row (none decoded between).
    uint32_t late_run = 0;
    uint64_t last_arrival = 0;
    uint32_t output_rtp_clock = 0;
    uint32_t samples_per_packet = 0;
    uint8_t cn_active = 0;
    bool reset_on_cn = false;

    // Codecs kept in step with the sender (Speex: its long-term predictor
    // runs away from the sender's after any frame it did not decode): the
    // timestamp the codec's state has reached, whether that is known, the
    // last decoded samples that requested concealments repeat, and how many
    // repeats have been made since.
    uint32_t codec_timestamp = 0;
    bool codec_timestamp_known = false;
    std::vector<int16_t> last_samples;
    int repeats = 0;

    bool level_known = false;
    bool level_silent = false;
    float far_level = 0;
    uint32_t quiet_packets = 0;
    bool silence_mode = false;

    bool dtmf_detect = false;
    bool dtmf_suppress = false;
    bool dtmf_unused = false;
    dtmf_detector* detector = nullptr;      // owned
    dtmf_suppressor* suppressor = nullptr;  // owned
    audio_decoder_dtmf_callback dtmf_callback = nullptr;
    void* dtmf_user = nullptr;

    int64_t last_event_timestamp = -1;
    audio_decoder_rfc2833_callback rfc2833_callback = nullptr;
    void* rfc2833_user = nullptr;
    audio_decoder_sample_callback sample_callback = nullptr;
    void* sample_user = nullptr;
    audio_decoder_lipsync_callback lipsync_callback = nullptr;
    void* lipsync_user = nullptr;
    bool diagnostics = false;
    uint64_t diagnostics_owner = 0;
    // Set on the owner's thread, read on whichever calls in.
    std::atomic<audio_decoder_trace_sink> trace_sink{nullptr};
    std::atomic<void*> trace_user{nullptr};
    std::atomic<uint32_t> trace_mask{0};

    wav_writer* wav = nullptr;  // owned
    bool wav_write_failed = false;  // logged once per recording

    lipsync_record lipsync;
    audio_decoder_detail::LipsyncResult lipsync_result = {};
    uint32_t lipsync_shared_value = 0;
    // The stream's lip-sync switch, from the sender-report references; off:
    // no skew, no stamped frames, "no sync" shared and handed out.
    bool lipsync_enabled = true;
    bool linked = false;
    bool link_master = false;
    uint64_t link_id = 0;

    // A handler may destroy the decoder: inside a run it is only marked,
    // and the run frees it on its way out.
    int handler_depth = 0;
    bool destroy_pending = false;

    uint8_t fixup_payload_type = audio_decoder_detail::NO_PAYLOAD_TYPE;
    uint32_t fixup_clock = 0;
    audio_decoder_detail::Counters counters;
    char name[65] = {};
};

namespace audio_decoder_detail {
// One trace line of the kind: to the media trace and, when selected, to
// the decoder's sink.
void traceLine(audio_decoder* d, uint32_t kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
}  // namespace audio_decoder_detail

namespace audio_decoder_detail {
// The table entry of a payload type, or null.
TableEntry* findEntry(audio_decoder* d, int payload_type);
void sendMessage(audio_decoder* d, uint32_t kind, uint32_t value0, uint32_t value1);
// Brackets a stretch that calls handlers; the last leaving frees a decoder
// destroyed meanwhile.
void enterHandlers(audio_decoder* d);
void leaveHandlers(audio_decoder* d);
}  // namespace audio_decoder_detail
