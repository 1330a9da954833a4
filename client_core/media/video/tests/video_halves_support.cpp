/*
 * Turns the calls the video halves make into records a test can read back, and builds remote
 * descriptions for them to work against. Framework calls become Call entries appended through one
 * helper under a mutex, and the query methods work on copies of that list, so recording may go on
 * from other threads while a test looks. Handles come from a list of created types that clear does
 * not touch. The transmit transport logs a rate decision first and then, if told to, plays it back
 * into the calling half, standing in for the session's round trip.
 */
#include "client_core/media/video/tests/video_halves_support.h"

#include "common/session_description/media_codec.h"
#include "common/vn_random/vn_random.h"

namespace VideoHalvesTest {

namespace {
// The receive half's base draws its SDES keys at construction.
const bool g_randomReady = (vn_random_initialise(), true);
}  // namespace

// Takes m_mutex itself, so callers must not hold it. That is why create closes its locked scope
// before recording, and getSurface records before it locks.
void RecordingFramework::add(Call call) {
    VnStdLock hold(m_mutex);
    m_calls.push_back(std::move(call));
}

// The bytes are copied, so the caller's buffer may change or go away after the call. A null text
// is stored as an empty string, and null data as no bytes whatever the length says. The result is
// 0 for any text.
int RecordingFramework::control(uint64_t object, const char* text, const void* data,
                                uint32_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    add({"control", object, text ? text : "", 0,
         bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>()});
    return 0;
}

// The handle is the list's size after the push: the first object gets 1, the second 2, and 0 is
// left to mean no object.
uint64_t RecordingFramework::create(const char* type) {
    uint64_t handle = 0;
    {
        VnStdLock hold(m_mutex);
        m_types.push_back(type);
        handle = m_types.size();
    }
    add({"create", handle, type, 0, {}});
    return handle;
}

// Only records the call. The type stays in m_types, so the handle is not reused and handleOf still
// finds it.
void RecordingFramework::destroy(uint64_t object) {
    add({"destroy", object, "", 0, {}});
}

// The record is filed under the producer, with the consumer in other; a search by object alone
// misses the consumer's side.
void RecordingFramework::connect(uint64_t producer, uint64_t consumer) {
    add({"connect", producer, "", consumer, {}});
}

void RecordingFramework::disconnect(uint64_t producer, uint64_t consumer) {
    add({"disconnect", producer, "", consumer, {}});
}

void RecordingFramework::connectIndexed(uint64_t producer, uint8_t producerIndex, uint64_t consumer,
                                        uint8_t consumerIndex) {
    // The two indices go into the text as "producer:consumer", so output 1 into input 0 reads
    // "1:0". to_string widens the uint8_t values, giving digits rather than raw characters.
    add({"connectIndexed",
         producer,
         std::to_string(producerIndex) + ":" + std::to_string(consumerIndex),
         consumer,
         {}});
}

void RecordingFramework::disconnectIndexed(uint64_t producer, uint8_t producerIndex,
                                           uint64_t consumer, uint8_t consumerIndex) {
    add({"disconnectIndexed",
         producer,
         std::to_string(producerIndex) + ":" + std::to_string(consumerIndex),
         consumer,
         {}});
}

// No surface is ever produced; callers get null. The query is noted twice, as a Call that clear
// removes and in a counter that clear leaves running.
videosurface* RecordingFramework::getSurface(uint64_t bitmapifier, int64_t, uint32_t, uint32_t) {
    add({"getSurface", bitmapifier, "", 0, {}});
    VnStdLock hold(m_mutex);
    ++m_surfaceQueries;
    return nullptr;
}

// The session pointer is not kept, so a test can check that a route was made and for which object,
// but not where it leads.
void RecordingFramework::registerDataRoute(uint64_t object, RtpSession*) {
    add({"registerDataRoute", object, "", 0, {}});
}

void RecordingFramework::unregisterDataRoutes(uint64_t object) {
    add({"unregisterDataRoutes", object, "", 0, {}});
}

void RecordingFramework::addDecoderRoute(uint64_t object, StatusReportSession*) {
    add({"addDecoderRoute", object, "", 0, {}});
}

void RecordingFramework::addEncoderRoute(uint64_t object, StatusReportSession*) {
    add({"addEncoderRoute", object, "", 0, {}});
}

void RecordingFramework::removeDecoderRoute(uint64_t object) {
    add({"removeDecoderRoute", object, "", 0, {}});
}

void RecordingFramework::removeEncoderRoute(uint64_t object) {
    add({"removeEncoderRoute", object, "", 0, {}});
}

void RecordingFramework::print(const char* text) {
    VnStdLock hold(m_mutex);
    m_printed.push_back(text);
}

// Time stands still until a test calls setNow, so time-dependent behaviour can be stepped exactly.
uint64_t RecordingFramework::nowMs() {
    VnStdLock hold(m_mutex);
    return m_now;
}

// Position i in the list belongs to handle i + 1. With several objects of one type the earliest is
// returned, and 0 means none was created.
uint64_t RecordingFramework::handleOf(const std::string& type) {
    VnStdLock hold(m_mutex);
    for (size_t i = 0; i < m_types.size(); ++i) {
        if (m_types[i] == type) return i + 1;
    }
    return 0;
}

std::vector<Call> RecordingFramework::calls() {
    VnStdLock hold(m_mutex);
    return m_calls;
}

// Works on the snapshot from calls(), so the lock is not held while filtering. Texts of other
// objects and other kinds of call are left out.
std::vector<std::string> RecordingFramework::texts(uint64_t object) {
    std::vector<std::string> out;
    for (const Call& call : calls()) {
        if (call.what == "control" && call.object == object) out.push_back(call.text);
    }
    return out;
}

std::vector<std::string> RecordingFramework::printed() {
    VnStdLock hold(m_mutex);
    return m_printed;
}

std::vector<Call> RecordingFramework::callsOf(const std::string& what) {
    std::vector<Call> out;
    for (const Call& call : calls()) {
        if (call.what == what) out.push_back(call);
    }
    return out;
}

// Empties the calls and printed lines only. Created types, the clock and the surface query count
// carry on, so handles obtained earlier still match.
void RecordingFramework::clear() {
    VnStdLock hold(m_mutex);
    m_calls.clear();
    m_printed.clear();
}

void RecordingFramework::setNow(uint64_t ms) {
    VnStdLock hold(m_mutex);
    m_now = ms;
}

int RecordingFramework::surfaceQueries() {
    VnStdLock hold(m_mutex);
    return m_surfaceQueries;
}

// The decision is logged even when it is not passed on. When it is, it goes to the caller alone,
// not to the transmitters list. A packet size or channel bandwidth of 0 means no new value, and
// the half keeps what it had.
void FakeTxTransport::applyToTransmitters(TxVideo& caller, const TxRateDecision& decision,
                                          uint32_t packetSize, uint32_t channelBandwidth) {
    applied.push_back({decision, packetSize, channelBandwidth});
    if (!passOnDecisions) return;
    caller.applyRateDecision(decision);
    if (packetSize) caller.setMaxPacketSize(packetSize);
    if (channelBandwidth) caller.setChannelBandwidth(channelBandwidth);
}

void FakeTxTransport::configureSendingTransmitters() {
    for (TxVideo* one : transmitters) {
        // Inactive halves are skipped; with an empty list the call does nothing.
        if (one->isActive()) one->configureEncoders();
    }
}

// Codecs are added in the order given, all with video's 90 kHz RTP clock.
MediaDescription* remoteDescription(const std::vector<RemoteCodec>& codecs, uint32_t bandwidth) {
    MediaDescription* d = MediaDescription::create();
    d->mediaType = MEDIA_TYPE_VIDEO;
    MediaDescription::setMediaKind(d, MEDIA_KIND_RTP);
    d->block.rtp.bandwidth = bandwidth;
    for (const RemoteCodec& c : codecs) {
        MediaCodec* codec = MediaCodec::create(c.payloadType);
        MediaCodec::setType(codec, c.kind);
        codec->clockRate = 90000;
        if (c.kind == CODEC_H264) {
            codec->params.h264.packetizationMode = c.packetizationMode;
            // The H.264 limits are counted in macroblocks: 3600 per frame is 1280x720 (80 x 45),
            // and 108000 per second allows 30 such frames.
            codec->params.h264.maxFs = 3600;
            codec->params.h264.maxMbps = 108000;
        }
        MediaDescription::addCodec(d, codec);
    }
    return d;
}

}  // namespace VideoHalvesTest
