// What the far end controls in the transmit half, on arbitrary bytes: the
// compose's pane geometry (from a report), the remote description's H264
// limits and bandwidth (codec choice, caps and resolution choices), rate
// decisions, and remote input events mapped from the pane to the source.
// Layout: 8 geometry words, bandwidth, max-fs, max-mbps, max-br, a mode
// byte, three rate words, then the encoded event. A pointer that is
// injected never lands outside the source: at most its last pixel.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client_core/media/rtp_session_media/media_source.h"
#include "client_core/media/video/tx_video.h"
#include "common/session_description/media_codec.h"

namespace {

using namespace ClientCore::Media;

class NullFramework final : public VideoFramework {
public:
    int control(uint64_t, const char*, const void*, uint32_t) override { return 0; }
    // Counts up from 1, so handles are non-zero and distinct, and the same input gets the same
    // handles on each run.
    uint64_t create(const char*) override { return ++m_next; }
    void destroy(uint64_t) override {}
    void connect(uint64_t, uint64_t) override {}
    void disconnect(uint64_t, uint64_t) override {}
    void connectIndexed(uint64_t, uint8_t, uint64_t, uint8_t) override {}
    void disconnectIndexed(uint64_t, uint8_t, uint64_t, uint8_t) override {}
    videosurface* getSurface(uint64_t, int64_t, uint32_t, uint32_t) override { return nullptr; }
    void registerDataRoute(uint64_t, RtpSession*) override {}
    void unregisterDataRoutes(uint64_t) override {}
    void addDecoderRoute(uint64_t, StatusReportSession*) override {}
    void addEncoderRoute(uint64_t, StatusReportSession*) override {}
    void removeDecoderRoute(uint64_t) override {}
    void removeEncoderRoute(uint64_t) override {}
    void print(const char*) override {}
    // Each reading moves the clock on by 100 ms, so time passes without waiting and a run stays
    // repeatable.
    uint64_t nowMs() override { return m_now += 100; }

private:
    uint64_t m_next = 0;
    uint64_t m_now = 0;
};

class NullHost final : public TxMediaHost {
public:
    bool selectTransmitCrypto(CryptoAttribute*) override { return false; }
    bool remoteInputCrypto(CryptoAttribute*) override { return false; }
    void updateSendStatistics(const RtpSendUpdate&) override {}
    uint64_t nowMs() override { return 0; }
    void sendReportsNow() override {}
    void setRemoteInputEntry(uint32_t) override {}
};

class FuzzTransport final : public TxVideoTransport {
public:
    uint32_t ssrc() override { return 1; }
    bool ready() override { return true; }
    TxTransmitShare transmitShare() override { return share; }
    // Hands the decision back to the calling half alone, as if it were the sole transmitter; a
    // packet size or bandwidth of 0 leaves the current setting as it is.
    void applyToTransmitters(TxVideo& caller, const TxRateDecision& decision, uint32_t packetSize,
                             uint32_t channelBandwidth) override {
        caller.applyRateDecision(decision);
        if (packetSize) caller.setMaxPacketSize(packetSize);
        if (channelBandwidth) caller.setChannelBandwidth(channelBandwidth);
    }
    void configureSendingTransmitters() override {}
    RtpSession* dataSession() override { return nullptr; }
    TxTransmitShare share{};
};

class Source final : public MediaSource {
public:
    explicit Source(MediaControlChannel& control) : MediaSource(control) { setSource(999); }
};

// Answers with the same source whichever kind is asked for, unmuted, and with window 0, which an
// injection takes as the whole desktop.
class Sources final : public VideoSourceAccess {
public:
    explicit Sources(MediaSource* source) : m_source(source) {}
    MediaSource* source(bool) override { return m_source; }
    void setCameraSessionListener(VideoEventHandler*) override {}
    bool cameraMuted() override { return false; }
    uint32_t sharedWindow() override { return 0; }

private:
    MediaSource* m_source;
};

class CheckedInjection final : public RemoteInputInjection {
public:
    // A pointer equal to the limit passes and one beyond it traps, which the fuzzer reports as a
    // crash. Both limits start at 0, so they must be set before an event is sent; other event
    // types are accepted unchecked.
    bool inject(const RemoteControl::RemoteInputEvent& event, uint32_t) override {
        if (event.type == RemoteControl::REMOTE_INPUT_POINTER &&
            (event.pointer.x > maxX || event.pointer.y > maxY))
            __builtin_trap();
        return true;
    }
    void releaseAll() override {}
    uint32_t maxX = 0, maxY = 0;
};

// Copies the bytes because the offsets need not be aligned (49, 53 and 57 are not); the value is
// in the machine's own byte order.
uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // 32 + 16 + 1 + 12 = 61 bytes, so the event starts at offset 61; an input of exactly 61 bytes
    // passes an empty event to the decoder.
    constexpr size_t kHeader = 8 * 4 + 4 * 4 + 1 + 3 * 4;
    if (size < kHeader) return 0;
    NullFramework framework;
    NullHost host;
    FuzzTransport transport;
    // Bytes 32 to 43 serve twice: here as the transmit share, and below as the bandwidth, max-fs
    // and max-mbps of the remote description.
    transport.share = {word(data + 32), word(data + 36), word(data + 40) & 0xFFFF, 0};
    Source source(framework);
    Sources sources(&source);
    CheckedInjection injection;
    const TxVideoWorld world{&framework, &sources, &injection};
    // Declared after everything it is given, so it is destroyed first, while its collaborators
    // still exist.
    TxVideo tx(host, transport, world, nullptr, 1);

    MediaDescription* remote = MediaDescription::create();
    MediaDescription::setMediaKind(remote, MEDIA_KIND_RTP);
    remote->block.rtp.bandwidth = word(data + 32);
    MediaCodec* h264 = MediaCodec::create(96);
    MediaCodec::setType(h264, CODEC_H264);
    h264->clockRate = 90000;
    h264->params.h264.maxFs = word(data + 36);
    h264->params.h264.maxMbps = word(data + 40);
    h264->params.h264.maxBr = word(data + 44);
    // Takes any byte, so values beyond the modes 0 to 2 that H264 over RTP defines are tried too.
    h264->params.h264.packetizationMode = data[48];
    MediaDescription::addCodec(remote, h264);
    tx.setSending(true);
    tx.setRemoteMediaDescription(remote);
    // The half lives on after this, so whatever it keeps from the description has to be its own
    // copy.
    MediaDescription::destroy(remote);
    tx.applyRateDecision({word(data + 49), word(data + 53), word(data + 57)});
    rtcp_report_block block{};
    // The report block reuses the rate words' bytes. The loss is a fraction of 256, so 64 means a
    // quarter of the packets.
    block.fractionLost = data[49];
    block.extendedHighestSequence = word(data + 53);
    block.roundTrip = word(data + 57) & 0xFFFF;
    tx.reportBlockReceived(block);

    StatusRecord record{};
    record.composePane = {1,
                          word(data + 0),
                          word(data + 4),
                          word(data + 8),
                          word(data + 12),
                          word(data + 16),
                          word(data + 20),
                          word(data + 24) & 0xFFFF,
                          word(data + 28) & 0xFFFF};
    // Reported under the half's own compose handle, so that it is taken as the pane geometry of
    // that compose.
    tx.encoderReport(tx.composeHandle(), record);
    // A mapped point lies on the source, whose last pixel is one less than
    // its size (the 16 bits of the event hold sources up to 65536 wide).
    const TxComposeGeometry g = tx.composeGeometry();
    // 1920 gives 1919 and 65536 gives 65535; larger sizes stay at 65535, and an unknown size of 0
    // gives 0 instead of wrapping around.
    auto last = [](uint32_t size) { return size ? (size > 0x10000 ? 0xFFFFu : size - 1) : 0u; };
    injection.maxX = last(g.sourceWidth);
    injection.maxY = last(g.sourceHeight);
    RemoteControl::RemoteInputEvent event;
    // Bytes that do not decode are dropped here, so the half sees well-formed events alone.
    if (RemoteControl::decodeRemoteInputEvent(&event, data + kHeader, size - kHeader))
        tx.remoteInputEvent(event);
    return 0;
}
