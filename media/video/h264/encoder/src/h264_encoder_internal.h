// The encoder object's record (h264_encoder.h) and the steps of its
// per-frame flow, shared by its files: the frame policy
// (h264_frame_policy.cpp), packet output (h264_encoder_output.cpp),
// control messages (h264_encoder_control.cpp), passthrough
// (h264_encoder_passthrough.cpp), the repair protocol
// (h264_encoder_repair.cpp) and temporal layers (h264_encoder_layers.cpp).
// The encoder's thread, apart from the back-channel under `lock`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/media_common/include/vn_media_control.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_packetizer.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/stream/h264_passthrough.h"
#include "media/video/h264/stream/h264_rpb_encoder.h"
#include "media/video/h264/stream/h264_uc_writer.h"
#include "platform/annotations/annotated_mutex.h"

struct layout_info;
struct video_passthrough_sub;

namespace h264_encoder_detail {

// Capabilities as the hello protocol carries them: ours, and the bits the
// flow reads on both sides.
constexpr uint32_t kOwnCaps = 0x1FF7;
constexpr uint32_t kCapHello = 1u << 1;
constexpr uint32_t kCapRps = 1u << 2;
constexpr uint32_t kCapCabac = 1u << 4;
constexpr uint32_t kCapFec = 1u << 6;
constexpr uint32_t kCapFrag = 1u << 7;
constexpr uint32_t kCapLayout = 1u << 9;
constexpr uint32_t kCapDiscardable = 1u << 5;
constexpr size_t kControlQueueBytes = 768;
constexpr size_t kBackchannelBytes = 64;
// Share of intra macroblocks (per mille) above which a picture counts as
// high motion; the next picture is then kept as a reference.
constexpr uint16_t kHighMotionPerMille = 500;

// The tuning options of the option text, with their defaults.
struct Tuning {
    bool dbf = true;
    bool chroma_i_pred_search = true;
    bool partition_search = true;
    bool i4 = true;
    uint16_t superblock_size = 24;
    uint16_t high_motion_non_discardable = kHighMotionPerMille;
    uint16_t high_motion_discardable = kHighMotionPerMille;
    uint16_t skip_bias = 69;
    uint16_t quality = 0;
};

// A reconstruction the repair buffer keeps: a copy of its planes, counted
// by the buffer's references and the encoder's own.
struct StoredPicture {
    int refs = 1;
    int width = 0, height = 0;
    uint32_t hash = 0;
    std::vector<uint8_t> y, u, v;
    h264_yuv_planes planes() const { return {y.data(), u.data(), v.data(), width, width / 2}; }
};

// What the repair buffer decided about the picture being coded.
struct RepairStep {
    h264_rpb_frame frame{};
    StoredPicture* stored = nullptr;  // announced: filled once the picture is coded
    uint32_t hash = 0;                // the picture's history hash
};

// The scalable mode's choices for one picture.
struct UcStep {
    bool on = false;
    h264_uc_frame frame{};
};

// The newest reference picture of one temporal layer (UC mode).
struct LayerRef {
    StoredPicture* picture = nullptr;  // owned reference
    uint64_t timestamp = 0;
};

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<videosurface, SurfaceDeleter>;

}  // namespace h264_encoder_detail

struct h264_encoder {
    h264_encoder_create_params params{};
    std::string codec_name;
    std::string stream_name;
    bool uc = false, high_profile = false, tip = false;

    h264_picture_coder* coder = nullptr;  // owned; made for coder_width x coder_height
    int coder_width = 0, coder_height = 0;
    bool coder_cabac = false;
    h264_ratecontrol rc;

    uint32_t ssrc = 0;
    bool have_ssrc = false;
    int64_t min_frame_interval = 1000;
    uint64_t last_input_ts = 0;
    bool have_input = false;
    uint64_t last_encoded_ts = 0;
    uint64_t last_idr_time = 0;
    uint32_t periodic_idr_ms = 0;

    bool idr_requested = false;
    bool rate_limited_idr_requested = false;
    bool cabac = false;
    bool discardable_mode = false;
    bool high_motion = false;
    bool last_inter = false;
    bool prev_inter = false;  // the picture before the last one was an inter picture
    bool last_discardable = false;
    bool coder_lost_ref = false;  // a failed picture left the coder without a reference
    int layers = 1;
    uint32_t last_sequence = 0xFFFFFFFFu;
    uint32_t repair_history = 0xFFFF;
    uint32_t gradual_period_ms = 0;
    int gradual_step = 0;      // columns of the refresh band; 0: no gradual refresh runs
    int gradual_pos = 0;       // first column of the band
    float still_fraction = 0;  // of the last picture's macroblocks, for the throughput skip
    h264_encoder_detail::Tuning tuning;
    uint64_t gradual_last_start_us = 0;
    float rc_weight = 100.0f;

    // Advertised now: reduced while a received stream is forwarded.
    uint32_t own_caps = h264_encoder_detail::kOwnCaps;
    // The far receiver's usage hint (type 9): the size it shows and the
    // largest bit rate it wants.
    vn_media_control_usage usage{};
    uint32_t peer_caps = 0, peer_reflected_caps = 0;
    // Passthrough: the attempts' state and the entry joined for this input.
    h264_passthrough pt{};
    video_passthrough_sub* pt_sub = nullptr;
    const videosurface* pt_input = nullptr;
    uint32_t last_layout_hash = 0;  // of the layout information last queued
    uint32_t hello_values[2] = {};
    int hellos = 0;
    uint64_t last_hello_ack_time = 0;
    bool hello_ack_sent = false;
    // The repair protocol's sender end: announced reconstructions are kept
    // as StoredPicture copies; a repair codes the picture from one of them.
    h264_rpb_encoder rpb;
    uint32_t ref_hash = 0;  // history hash of the coder's reference

    // UC mode: the layer pattern's counters and one reference per temporal
    // layer; the coder holds the one the last picture predicted from.
    h264_uc_state uc_state{};
    h264_encoder_detail::LayerRef layer_refs[H264_UC_MAX_TEMPORAL_LAYERS];
    uint64_t coder_ref_timestamp = 0;
    int last_units = 0;  // NAL units of the last coded picture
    uint8_t control_queue[h264_encoder_detail::kControlQueueBytes] = {};
    size_t control_fill = 0;

    VnStdMutex lock;
    uint8_t backchannel[h264_encoder_detail::kBackchannelBytes] VN_GUARDED_BY(lock) = {};
    bool backchannel_present VN_GUARDED_BY(lock) = false;

    // RTP output of the frame being coded (with a packet builder).
    bool aggregation = false;   // STAP-A allowed
    bool pbuf_mode = false;     // units collected and cut at the frame's end
    bool oversize = false;      // FRAG on both sides
    int fec_level = 0;          // 0 off, 1 normal, 2 strong
    int loss_level = 0;         // smoothed percent of packets the receiver lost
    uint8_t refresh_value = 0;  // trailer byte of the next packet
    uint32_t rtp_timestamp = 0;
    uint64_t capture_time = 0;
    h264_packet_buffer pbuf;
    h264_direct_packer direct;
    h264_fec_state fec;
    std::vector<h264_rtp_payload> payloads;  // reused from frame to frame
    bool packet_message_logged = false;

    h264_encoder_frame_report report{};
    bool size_message_logged = false;
    bool control_message_logged = false;  // a peer's bad messages are told once

    uint64_t now() const { return params.clock(params.clock_user); }
};

namespace h264_encoder_detail {

inline bool bothHave(const h264_encoder* e, uint32_t cap) {
    return (e->own_caps & cap) && (e->peer_caps & cap);
}

// Frame policy (h264_frame_policy.cpp), in the order of the flow.
// False, with the outcome reported, for an input of a size or format that
// is not coded.
bool validInput(h264_encoder* e, const videosurface* s);
// Pacing and the rate control's frame tick. False when the input comes too
// soon after the last accepted one.
bool paceInput(h264_encoder* e, const videosurface* s);
// Skips the frame when the processing limits the input carries leave too
// little time since the last coded picture.
bool throughputSkip(h264_encoder* e, const videosurface* s);
// True when the frame is taken by a bit-budget skip; codes a skipped
// picture when the budget has kept the stream silent too long.
bool budgetSkip(h264_encoder* e, const videosurface* s);
// The IDR reasons that hold before the coder is looked at (SSRC change,
// lost reference, requests, discardable-mode change).
uint32_t idrReasons(h264_encoder* e, const videosurface* s);
// The half-size copy the input is coded as at a high loss level, or null.
SurfacePtr enforcedResize(const h264_encoder* e, const videosurface* s);
// Makes the picture coder for the input's size and entropy coder when they
// changed (adding the IDR reasons); false when it could not be made.
bool ensureCoder(h264_encoder* e, const videosurface* s, uint32_t* reasons);
// Codes the picture; false when the coder failed (the next picture is then
// an IDR).
bool codePicture(h264_encoder* e, const videosurface* s, uint32_t reasons, const RepairStep& rs,
                 const UcStep& uc);
// The tuning options into the picture coder.
void applyTuning(h264_encoder* e);
// The loss level after a receiver's report (fraction lost, 0..255).
void followLoss(h264_encoder* e, uint8_t fraction_lost);

// Packet output (h264_encoder_output.cpp).
// The packing rules of this frame, from the options and the peer's hello.
void startFramePacking(h264_encoder* e, const videosurface* s);
// Sends the NAL units of an Annex B buffer: through the packet builder when
// the stage gave one, else as they are to the output callback. ends_frame:
// the buffer's last unit is the frame's last.
void emit(h264_encoder* e, const uint8_t* data, size_t length, const videosurface* s,
          bool ends_frame);
// One SEI message as its own unit ahead of the picture.
void emitSei(h264_encoder* e, const videosurface* s, int type, const uint8_t* payload,
             size_t bytes);
// One NAL unit exactly as given (the type-30 unit keeps its zero runs):
// into the frame's packets, or escaped into the Annex B output.
void emitRawUnit(h264_encoder* e, const uint8_t* unit, size_t bytes, const videosurface* s);
// Bytes one slice may take.
int sliceBound(const h264_encoder* e);
// NAL units of an Annex B buffer.
int countUnits(const uint8_t* data, size_t length);

// Control messages (h264_encoder_control.cpp). Ours are queued and go out
// as one user-data SEI ahead of the next picture (flushControl) or at once
// in packets of their own (flushControlNow).
bool enqueueControl(h264_encoder* e, const uint8_t* message, size_t length, const char* label);
// The composed picture's layout for the far decoder, when both ends know
// layout messages: when forced, and whenever it differs from the last sent.
void sendLayout(h264_encoder* e, layout_info* li, bool force);
void sendLayoutInfo(h264_encoder* e, const videosurface* s, bool idr);
// Answers the peer's hello with our capabilities; unforced only while the
// peer's reflection of them is wrong, at most every 9000 ticks.
void sendHelloAck(h264_encoder* e, bool forced);
void sendUsageInfo(h264_encoder* e, const videosurface* s);
void flushControl(h264_encoder* e, const videosurface* s);
void flushControlNow(h264_encoder* e, const videosurface* s);

// Passthrough (h264_encoder_passthrough.cpp).
// Leaves the passthrough entry id.
void ptLeave(void* user, uint64_t id);
// True when the input's received stream was forwarded: nothing is coded.
bool tryPassthrough(h264_encoder* e, videosurface* s);

// The repair protocol (h264_encoder_repair.cpp) and its stored pictures.
void* referenceStored(void* user, void* handle);
void releaseStored(void* user, void* handle);  // null is fine
void fillStored(StoredPicture* p, const h264_yuv_planes& r, int w, int h);
void enqueueRpb(void* user, const uint8_t* message, size_t length, const char* label);
// The repair end sees the encoder's capabilities, the frame and its IDR
// requests before each call (syncRpb), and hands its requests back after
// it (takeRpbRequests).
void syncRpb(h264_encoder* e);
void takeRpbRequests(h264_encoder* e);
// Before the picture is coded: a repair reference in place of an IDR, and
// whether the picture is announced (stored now, its planes once coded).
void prepareRepair(h264_encoder* e, const videosurface* s, uint32_t* reasons, RepairStep* rs);
// After the picture: an announced one gets its planes (or leaves the buffer
// when it could not be coded); a reference picture's hash chains on.
void finishRepair(h264_encoder* e, RepairStep* rs, bool coded);

// Temporal layers of the scalable mode (h264_encoder_layers.cpp).
void releaseLayerRefs(h264_encoder* e);
void chooseUcReference(h264_encoder* e, bool idr, UcStep* uc);
void startUcUnit(h264_encoder* e, const videosurface* s, bool idr, const UcStep& uc);
void finishUcPicture(h264_encoder* e, const UcStep& uc, bool coded);

}  // namespace h264_encoder_detail
