// The receive description of the video half and its statistics copies.
#include <cstdio>
#include <cstring>

#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/video_codec_table.h"
#include "common/session_description/media_codec.h"

namespace ClientCore {
namespace Media {

namespace {

constexpr uint32_t kVideoClock = 90000;
// RTP leaves payload types 96 to 127 for dynamic use; createLocalMediaDescription counts up from
// here.
constexpr uint8_t kFirstDynamicPayloadType = 96;
// Announced by each codec from makeCodec; the entries made by addTransportCodec do not set it.
constexpr uint32_t kCodecFeedback = RTCP_FB_NACK_PLI | RTCP_FB_CCM_FIR;

void addCustomSize(CodecParamsH263* p, uint32_t width, uint32_t height) {
    // A full list drops further sizes silently, so the order of the calls decides which ones stay.
    if (p->customCount >= H263_MAX_CUSTOM) return;
    p->custom[p->customCount++] = {width, height, 1};
}

// Each level includes those below it, and custom sizes are added largest first. Level 5 gives
// 1024x768, 1024x576 and 640x480 as custom sizes, plus the three standard ones flagged through
// cif4Mpi, cifMpi and qcifMpi.
void fillH263Plus(CodecParamsH263* p, uint32_t level) {
    if (level >= 7) addCustomSize(p, 1280, 768);
    if (level >= 6) addCustomSize(p, 1280, 720);
    if (level >= 5) {
        addCustomSize(p, 1024, 768);
        addCustomSize(p, 1024, 576);
    }
    if (level >= 4) p->cif4Mpi = 1;
    if (level >= 3) addCustomSize(p, 640, 480);
    if (level >= 2) p->cifMpi = 1;
    if (level >= 1) p->qcifMpi = 1;
}

void fillH264(CodecParamsH264* p, const VideoCodecRow& row, uint32_t profile, uint32_t uncappedFs) {
    const uint32_t cap = videoLevelMacroblockCap(row.level);
    p->profile = profile;
    p->constraint = 0x80;
    p->packetizationMode = 0;
    // A cap of 0 means the level sets no limit, and the caller's figure is used instead.
    p->maxFs = cap ? cap : uncappedFs;
    // Room for 30 of the largest frames a second: 1280x720 is 80 by 45 macroblocks, so a maxFs of
    // 3600 gives 108000.
    p->maxMbps = p->maxFs * 30;
    p->maxCpb = 4000;
    p->maxDpb = 4752;
    p->maxBr = row.maxBitRate;
    p->maxSmbps = 0;
}

void fillRtv(MediaCodec* codec) {
    static const XCapsEntry kSizes[] = {{263, 1920, 1080, 30.0f},
                                        {4389, 1280, 720, 30.0f},
                                        {8455, 640, 480, 30.0f},
                                        {10345, 352, 288, 30.0f},
                                        {12912, 176, 144, 30.0f}};
    codec->xCapsCount = 0;
    // xCapsCount is both the write position and the final count, which is why it is set to 0
    // first.
    for (const XCapsEntry& size : kSizes) codec->xCaps[codec->xCapsCount++] = size;
}

// The row's codec with the parameters its kind announces; null when out of
// memory.
MediaCodec* makeCodec(const VideoCodecRow& row, uint8_t payloadType) {
    // The caller owns the result until a description accepts it.
    MediaCodec* codec = MediaCodec::create(payloadType);
    if (!codec) return nullptr;
    MediaCodec::setType(codec, row.kind);
    codec->clockRate = row.clockRate;
    codec->feedbackFlags = kCodecFeedback;
    switch (row.kind) {
        case CODEC_H261:
            codec->params.h261.qcifMpi = 1;
            // Level 1 announces QCIF alone; higher levels add CIF.
            if (row.level > 1) codec->params.h261.cifMpi = 1;
            break;
        case CODEC_H263_1998:
            fillH263Plus(&codec->params.h263, row.level);
            break;
        case CODEC_H264:
        case CODEC_X_H264UC:
            fillH264(&codec->params.h264, row, 1, 32400);
            break;
        case CODEC_H265:
            // H.265 uses the H.264 parameter block, with profile 0 and a smaller frame size for
            // rows without a cap.
            fillH264(&codec->params.h264, row, 0, 9000);
            break;
        case CODEC_X_RTVC1:
            fillRtv(codec);
            break;
        default:
            break;  // VP8 and H.263 carry no parameters
    }
    return codec;
}

// The description owns the codec once addCodec succeeds; on failure it is still ours and is
// destroyed here.
bool addTransportCodec(MediaDescription* d, uint32_t kind, uint8_t payloadType) {
    MediaCodec* codec = MediaCodec::create(payloadType);
    if (!codec) return false;
    MediaCodec::setType(codec, kind);
    codec->clockRate = kVideoClock;
    if (kind == CODEC_X_BW) codec->params.bw.mtu = 1;
    if (MediaDescription::addCodec(d, codec)) return true;
    MediaCodec::destroy(codec);
    return false;
}

}  // namespace

// Extends the base class's description with a codec for each enabled table row, then the transport
// entries. Returns null when the base gives none or no codec could be added; otherwise the caller
// receives the description.
MediaDescription* RxVideo::createLocalMediaDescription(bool withCrypto) {
    MediaDescription* d = RxMedia::createLocalMediaDescription(withCrypto);
    if (!d) return nullptr;
    d->mediaType = MEDIA_TYPE_VIDEO;
    VideoCodecRow rows[kVideoCodecRows];
    videoCodecTable(rows);
    uint8_t nextDynamic = kFirstDynamicPayloadType;
    uint32_t added = 0;
    for (const VideoCodecRow& row : rows) {
        if (!row.receiveEnabled) continue;
        // Dynamic numbers follow table order: two enabled dynamic rows get 96 and 97, and the X_IO
        // entry below then gets 98. Disabled rows use up no number, but a row whose codec fails
        // does, which leaves a gap and no duplicate.
        const uint8_t payloadType =
            row.payloadType == kDynamicPayloadType ? nextDynamic++ : row.payloadType;
        MediaCodec* codec = makeCodec(row, payloadType);
        if (!codec) continue;
        if (!MediaDescription::addCodec(d, codec)) {
            // Not taken by the description, so it has to be freed here; the remaining rows are
            // still tried.
            MediaCodec::destroy(codec);
            continue;
        }
        ++added;
    }
    // Checked before the transport entries are added, because those alone would describe no video.
    if (added == 0) {
        MediaDescription::destroy(d);
        return nullptr;
    }
    const uint8_t ioPayloadType = nextDynamic++;
    // The result is ignored: if the entry cannot be added, the description goes out without it.
    addTransportCodec(d, CODEC_X_IO, ioPayloadType);
    // The payload number is used up only when the transport estimates bandwidth.
    if (m_transport.estimatesBandwidth()) addTransportCodec(d, CODEC_X_BW, nextDynamic++);
    d->block.rtp.bandwidth = m_transport.receiveBandwidth();
    return d;
}

bool RxVideo::getStatistics(MediaStatistics* out) {
    if (!out) return false;
    // One snapshot fills all the fields, so they belong to the same call of statistics(). False
    // means only that out was null.
    const RtpMediaStatistics s = statistics();
    *out = MediaStatistics{};
    out->enabled = s.active != 0;
    out->hasMultiplexId = s.keyed != 0;
    out->multiplexId = s.key;
    out->ssrc = s.ssrc;
    out->sequence = s.highestSequence;
    out->rollOverCounter = s.rolloverCounter;
    out->payloadType = s.payloadType;
    // Cut to fit and always terminated; without a codec name the field keeps its cleared value.
    if (s.codecName) std::snprintf(out->codecName, sizeof out->codecName, "%s", s.codecName);
    out->clockRate = s.clockRate;
    out->encryption = s.srtpState;
    out->bitRate = s.bitrate;
    out->packets = s.packets;
    out->fecPackets = s.fecReceived;
    out->lost = s.packetsLost;
    out->recovered = s.fecRecovered;
    out->currentLoss = s.lossPerMille;
    out->currentRecovered = s.recoveredPerMille;
    out->gapDensity = s.gapDensity;
    out->gapDuration = s.gapDuration;
    return true;
}

bool RxVideo::getVideoStatistics(VideoStatistics* out) {
    if (!out) return false;
    // Takes its own snapshot, so its figures can be slightly newer or older than those of a
    // separate getStatistics call.
    const RtpMediaStatistics s = statistics();
    *out = VideoStatistics{};
    out->width = s.width;
    out->height = s.height;
    out->framesDecoded = s.framesDecoded;
    // Copied unscaled: 299 stands for 29.9 frames per second.
    out->frameRate = s.frameRate;  // frames per 10 s: tenths of a frame per second
    out->uniqueFrames = s.uniqueFrames;
    out->displayRate = s.uniqueFrameRate;
    out->intraFrames = s.intraFrames;
    out->repairFrames = s.repairFrames;
    out->ltrFrames = s.ltrFrames;
    out->discardableFrames = s.discardableFrames;
    out->lostSync = s.lostSync;
    out->gainedSync = s.gainedSync;
    // The repair requests reported are the FIR count.
    out->repairRequests = s.firRequests;
    out->passThroughConsumers = s.passthroughConsumers;
    out->exactConsumers = s.passthroughExactConsumers;
    // The length is that of the destination, so the source array must be at least as long.
    std::memcpy(out->mediaControl, s.mediaControlFeatures, sizeof out->mediaControl);
    // Forces an end to the text even when the source fills the whole array, at the cost of its
    // last byte.
    out->mediaControl[sizeof out->mediaControl - 1] = 0;
    return true;
}

}  // namespace Media
}  // namespace ClientCore
