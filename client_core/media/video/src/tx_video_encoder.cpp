// The transmit half's codec choice, encoder and compose configuration, rate
// decisions and the downspeeding of RTCP report blocks.
#include <cstdio>
#include <cstring>

#include "client_core/media/rtp_session_media/media_source.h"
#include "client_core/media/video/tx_video.h"
#include "client_core/media/video/video_codec_table.h"
#include "common/session_description/media_codec.h"

namespace ClientCore {
namespace Media {

// Carries one configuration from chooseCodec() to the encoder and compose commands. chooseCodec()
// fills row, remote, internalName and a first cap; configureEncoders() then settles cap, rate and
// packetSize and frees remote. rate stays at or below cap.
struct TxVideo::EncoderPlan {
    VideoCodecRow row;
    MediaCodec* remote;  // a copy, owned by the plan's user
    char internalName[17];
    uint32_t cap;
    uint32_t rate;
    uint32_t packetSize;
};

namespace {

uint32_t minimum(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// H.265 counts as well, since its parameters are read from params.h264 and it gets the same
// packetization_mode line.
bool isH264Kind(uint32_t kind) {
    return kind == CODEC_H264 || kind == CODEC_X_H264UC || kind == CODEC_H265;
}

// The codec's own maximum bit rate (bit/s; 0: none).
uint32_t codecMaxBitRate(const MediaCodec* codec) {
    switch (codec->kind) {
        case CODEC_H261:
            return codec->params.h261.maxBitRate;
        case CODEC_H263:
        case CODEC_H263_1998:
        case CODEC_H263_2000:
            return codec->params.h263.maxBitRate;
        case CODEC_H264:
        case CODEC_X_H264UC:
        case CODEC_H265:
            return codec->params.h264.maxBr;
        default:
            return 0;
    }
}

// A table cap of 0 means no limit. At level 3 the cap is 1200, so 3600 macroblocks become 1200 and
// 396 stay 396; at level 8 the 3600 pass unchanged.
uint32_t cappedMacroblocks(uint32_t macroblocks, uint32_t level) {
    const uint32_t cap = videoLevelMacroblockCap(level);
    return cap && macroblocks > cap ? cap : macroblocks;
}

}  // namespace

// Picks the first row enabled for sending that the remote description also offers, so the table's
// order decides and not the far end's. Returns false when there is nothing to configure, for
// instance while not sending, without a description or without a common codec.
bool TxVideo::chooseCodec(EncoderPlan* plan) {
    VnStdLock hold(m_mutex);
    if (!m_sending || !m_remote) return false;
    VideoCodecRow rows[kVideoCodecRows];
    videoCodecTable(rows);
    const MediaCodec* offered = nullptr;
    for (const VideoCodecRow& row : rows) {
        if (!row.sendEnabled) continue;
        offered = MediaDescription::findCodec(m_remote, row.kind, row.clockRate);
        if (offered) {
            plan->row = row;
            break;
        }
    }
    if (!offered) return false;
    // Configuration is asked for again on transport changes; this keeps a running encoder from
    // being set up anew for the same codec.
    if (plan->row.kind == m_configuredKind && plan->row.clockRate == m_configuredClock)
        return false;
    m_configuredKind = plan->row.kind;
    m_configuredClock = plan->row.clockRate;
    if (!MediaCodec::getInternalName(offered, plan->internalName, sizeof plan->internalName))
        return false;
    // offered belongs to m_remote, which may be replaced once m_mutex is released, so the plan
    // takes its own copy for configureEncoders() to destroy.
    plan->remote = MediaCodec::clone(offered);
    plan->cap = m_remote->block.rtp.bandwidth;  // the transmit limit is applied later
    return plan->remote != nullptr;
}

void TxVideo::configureEncoders() {
    print("TxVideo::configureEncoders\n");
    // Held to the end, so configurations do not interleave with each other or with start() and
    // stop(). Callers must hold neither m_runMutex nor m_mutex.
    VnStdLock run(m_runMutex);
    EncoderPlan plan{};
    if (!chooseCodec(&plan)) return;
    char line[96];
    std::snprintf(line, sizeof line, "Configuring video encoder to %s\n", plan.internalName);
    print(line);
    const TxTransmitShare share = m_transport.transmitShare();
    // The cap is the ceiling for the whole configuration, the rate the value to begin with. Limit
    // 2000000, share 1200000 and a described bandwidth of 1500000 give cap 1500000 and rate
    // 1200000; a codec maximum of 1000000 then lowers both to 1000000.
    plan.cap = minimum(share.limit, plan.cap);
    plan.rate = minimum(share.share, plan.cap);
    const uint32_t codecMax = codecMaxBitRate(plan.remote);
    if (codecMax && codecMax < plan.cap) {
        plan.cap = codecMax;
        plan.rate = minimum(plan.rate, codecMax);
    }
    {
        VnStdLock hold(m_mutex);
        // No packet size from the estimator yet: the discovered maximum.
        plan.packetSize = share.mtu ? share.mtu : m_maxPacketSize;
    }
    sendEncoderConfiguration(plan);
    MediaCodec::destroy(plan.remote);
}

void TxVideo::sendEncoderConfiguration(const EncoderPlan& plan) {
    char text[160];
    if (isH264Kind(plan.row.kind)) {
        // Anything but mode 1 is sent as 0, so a remote mode 2 is also configured as 0.
        const uint32_t mode = plan.remote->params.h264.packetizationMode == 1 ? 1 : 0;
        std::snprintf(
            text, sizeof text, "configure %s\npayload_type %u\nbit_rate %u\npacketization_mode %u",
            plan.internalName, static_cast<unsigned>(plan.remote->payloadType), plan.rate, mode);
    } else {
        std::snprintf(text, sizeof text, "configure %s\npayload_type %u\nbit_rate %u\n",
                      plan.internalName, static_cast<unsigned>(plan.remote->payloadType),
                      plan.rate);
    }
    sendToEncoder(text);
    std::snprintf(text, sizeof text, "rtp_configure\nmax_packet_size %d\n",
                  static_cast<int>(plan.packetSize));
    sendToEncoder(text);
    {
        VnStdLock hold(m_mutex);
        // Once m_bitRateCap is set, reportBlockReceived() starts to make rate decisions and
        // applyRateDecision() keeps at or below it. The downspeeding is initialised with the same
        // cap, so both work to one ceiling.
        m_bitRateCap = plan.cap;
        m_payloadType = plan.remote->payloadType;
        std::snprintf(m_codecName, sizeof m_codecName, "%s", MediaCodec::getName(plan.remote));
        m_clockRate = plan.remote->clockRate;
        m_downspeeding.initialise(plan.cap, 1420);
        std::snprintf(text, sizeof text,
                      "\n\n\n\n\n\n\n\nInitialising media downspeeding on %p to %u\n",
                      static_cast<void*>(&m_downspeeding), plan.cap);
        m_currentBitRate = m_currentPacingRate = plan.cap;
        m_currentPacketSize = plan.packetSize;
    }
    print(text);
    MediaSource* source = currentSource();
    if (!source || !source->available()) {
        print("No video input\n");
        return;
    }
    sendResolutionChoices(plan);
}

// Replaces the compose object's list of picture sizes with what the remote codec and the row's
// level allow, then sends the bit rates as a hint for selecting among them.
void TxVideo::sendResolutionChoices(const EncoderPlan& plan) {
    char text[192];
    const uint32_t cap = plan.cap;
    const uint32_t level = plan.row.level;
    auto sized = [&](uint32_t width, uint32_t height, uint32_t mpi) {
        std::snprintf(text, sizeof text,
                      "resolution add_choice\nwidth %u\nheight %u\nmax_bitrate %u\nmpi %u\n", width,
                      height, cap, mpi);
        sendToCompose(text);
    };
    auto byMacroblocks = [&](uint32_t macroblocks, uint32_t perSecond, bool matchSource) {
        std::snprintf(text, sizeof text,
                      "resolution add_choice\nmax_framesize_in_macroblocks %u\n"
                      "max_macroblocks_per_second %u\nmax_bitrate %u\n%s",
                      macroblocks, perSecond, cap, matchSource ? "magic_match_source_size" : "");
        sendToCompose(text);
    };
    // Choices add up, so those of an earlier codec must be cleared before new ones are added.
    sendToCompose("resolution reset\n");
    const MediaCodec* remote = plan.remote;
    switch (plan.row.kind) {
        case CODEC_H261:
            if (remote->params.h261.cifMpi) sized(352, 288, remote->params.h261.cifMpi);
            if (remote->params.h261.qcifMpi) sized(176, 144, remote->params.h261.qcifMpi);
            break;
        case CODEC_H263_1998: {
            const CodecParamsH263& p = remote->params.h263;
            // The level checks keep these sizes within the macroblock caps: 1408x1152 is 6336
            // macroblocks, over the 3600 of level 6 but within the 8160 of level 7, and 704x576 is
            // 1584, over the 1200 of level 3 but within the 1590 of level 4.
            if (p.cif16Mpi && level >= 7) sized(1408, 1152, p.cif16Mpi);
            if (p.cif4Mpi && level >= 4) sized(704, 576, p.cif4Mpi);
            if (p.cifMpi) sized(352, 288, p.cifMpi);
            if (p.qcifMpi) sized(176, 144, p.qcifMpi);
            if (p.sqcifMpi) sized(88, 72, p.sqcifMpi);
            for (uint32_t i = 0; i < p.customCount && i < H263_MAX_CUSTOM; ++i) {
                // A macroblock covers 16x16 = 256 pixels. A custom 640x480 gives 1200, which level
                // 2 cuts to 396, and at 30 pictures a second that makes 396 * 30 = 11880
                // macroblocks.
                const uint32_t mbs =
                    cappedMacroblocks(p.custom[i].width * p.custom[i].height / 256, level);
                byMacroblocks(mbs, mbs * 30, true);
            }
            break;
        }
        case CODEC_H264:
        case CODEC_X_H264UC:
            byMacroblocks(cappedMacroblocks(remote->params.h264.maxFs, level),
                          remote->params.h264.maxMbps, true);
            break;
        case CODEC_H265:
            byMacroblocks(cappedMacroblocks(remote->params.h264.maxFs, level),
                          remote->params.h264.maxMbps, false);
            break;
        case CODEC_VP8:
            sized(640, 480, 1);
            break;
        default:
            break;  // H.263, H.263-2000 and rtv: the compose chooses alone
    }
    std::snprintf(text, sizeof text, "resolution_selection_hint\nbit_rate %u\nstable_bit_rate %u\n",
                  plan.rate, cap);
    sendToCompose(text);
}

void TxVideo::applyRateDecision(const TxRateDecision& decision) {
    char line[96];
    VnStdLock hold(m_mutex);
    // With a cap of 2000000 a decision of 3000000 becomes 2000000, and if that is already the
    // current rate no bit rate command is sent. m_mutex stays locked throughout, so the
    // comparisons and the stored values belong to the same decision.
    const uint32_t b = minimum(decision.bitRate, m_bitRateCap);
    if (b != m_currentBitRate) {
        std::snprintf(line, sizeof line, "Changing tx video bitrate from %u to %u\n",
                      m_currentBitRate, b);
        print(line);
        std::snprintf(line, sizeof line, "ratecontrol\nbit_rate %u\n", b);
        sendToEncoder(line);
        std::snprintf(line, sizeof line,
                      "resolution_selection_hint\nbit_rate %u\nstable_bit_rate %u\n", b,
                      m_bitRateCap);
        sendToCompose(line);
    }
    // A packet size set by setMaxPacketSize() wins over the decision's.
    if (m_maxPacketSize == 0 && decision.packetSize != m_currentPacketSize) {
        std::snprintf(line, sizeof line, "Changing tx video max packet size from %u to %u\n",
                      m_currentPacketSize, decision.packetSize);
        print(line);
        std::snprintf(line, sizeof line, "rtp_configure\nmax_packet_size %u\n",
                      decision.packetSize);
        sendToEncoder(line);
    }
    if (decision.pacingRate != m_currentPacingRate) {
        std::snprintf(line, sizeof line, "Changing tx video packet pacing rate from %u to %u\n",
                      m_currentPacingRate, decision.pacingRate);
        print(line);
        std::snprintf(line, sizeof line, "packet_pacing\nbit_rate %u\n", decision.pacingRate);
        sendToEncoder(line);
    }
    m_currentPacingRate = decision.pacingRate;
    m_currentPacketSize = decision.packetSize;
    m_currentBitRate = b;
}

void TxVideo::setMaxPacketSize(uint32_t bytes) {
    char line[96];
    VnStdLock hold(m_mutex);
    // applyToTransmitters() passes the size on along with rate decisions, so an unchanged value
    // has to end here or the encoder would get the same command again and again.
    if (bytes == m_maxPacketSize) return;
    m_maxPacketSize = bytes;
    std::snprintf(line, sizeof line, "rtp_configure\nmax_packet_size %u\n", bytes);
    sendToEncoder(line);
    std::snprintf(line, sizeof line, "Changing tx video max packet to new discovered value %u\n",
                  bytes);
    print(line);
}

void TxVideo::setChannelBandwidth(uint32_t bitsPerSecond) {
    char line[96];
    VnStdLock hold(m_mutex);
    if (bitsPerSecond == m_rawChannelBandwidth) return;
    m_rawChannelBandwidth = bitsPerSecond;
    std::snprintf(line, sizeof line, "Changing tx rawChannelBandwidth to %u\n", bitsPerSecond);
    print(line);
    std::snprintf(line, sizeof line, "packet_pacing\nauto_tune yes\nmax_bit_rate %u",
                  bitsPerSecond);
    sendToEncoder(line);
}

// Feeds the report block to the downspeeding together with the time since the last one, and hands
// the result to the session's transmitters. Blocks that come before a configuration has set
// m_bitRateCap only reach the base class.
void TxVideo::reportBlockReceived(const rtcp_report_block& block) {
    TxMedia::reportBlockReceived(block);
    {
        VnStdLock hold(m_mutex);
        if (!m_bitRateCap) return;
    }
    const TxTransmitShare share = m_transport.transmitShare();
    const RtpMediaStatistics statistics = this->statistics();
    const uint64_t now = m_framework.nowMs();
    int32_t outputs[3] = {0, 0, 0};
    {
        VnStdLock hold(m_mutex);
        // The first block has no predecessor and counts as 0 ms; blocks at 10000 and 15000 ms give
        // 5000.
        const uint32_t elapsed =
            m_lastPeriodicTime ? static_cast<uint32_t>(now - m_lastPeriodicTime) : 0;
        const uint32_t limit = share.share ? minimum(share.share, m_bitRateCap) : m_bitRateCap;
        m_downspeeding.update(outputs, elapsed, block, statistics.bitrate, limit, 0,
                              statistics.roundTripMs);
        m_lastPeriodicTime = now;
    }
    // m_mutex is free again here and has to be: applyToTransmitters() locks the registry and then
    // the m_mutex of each transmitter it picks, which may be this one.
    const TxRateDecision decision{static_cast<uint32_t>(outputs[0]),
                                  static_cast<uint32_t>(outputs[1]),
                                  static_cast<uint32_t>(outputs[2])};
    // The packet size is the session's (the estimator's; none before it has
    // one), the decision's only counts without a maximum.
    m_transport.applyToTransmitters(*this, decision, share.mtu, share.estimate);
}

}  // namespace Media
}  // namespace ClientCore
