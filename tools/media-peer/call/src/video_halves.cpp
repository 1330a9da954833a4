#include "tools/media-peer/call/video_halves.h"

#include <chrono>
#include <memory>

#include "client_core/media/media.h"
#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/tx_video.h"
#include "media/media_common/hotswap_notify.h"
#include "media/media_framework/video_objects/mf_video_io.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/camera/camera_fake.h"
#include "tools/media-peer/call/audio_halves.h"

namespace MediaPeer {

namespace {

using namespace ClientCore::Media;

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PeerCamera* PeerCamera::install(int width, int height, uint32_t firstCode) {
    camera_fake* fake = camera_fake_create();
    if (!fake) return nullptr;
    const camera_backend_mode mode{CAMERA_FOURCC_I420, static_cast<uint32_t>(width),
                                   static_cast<uint32_t>(height), 333333};
    const int device = camera_fake_add_device(fake, "Peer Camera", &mode, 1);
    camera_fake_set_frame_codes(fake, device, true);
    camera_fake_set_next_frame(fake, device, firstCode);
    static camera_backend_ops ops = camera_fake_ops(fake);  // the framework keeps a copy
    mf_video_io_platform platform;
    platform.camera = &ops;
    platform.hotswap = [] { return hotswap_absent_source(); };
    mf_video_io_set_platform(platform);
    return new PeerCamera(fake, device);  // lives for the process, as the framework does
}

PeerCamera::~PeerCamera() {
    stop();
}

void PeerCamera::start(std::function<void(uint32_t, int64_t)> onFrame) {
    m_thread = std::thread([this, onFrame] {
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t tick = 0; !m_stop.load(); ++tick) {
            // Only this thread delivers: the next frame's number is the one
            // the delivery paints.
            const uint32_t code = camera_fake_frames(m_fake, m_device) & 0xFFFF;
            const int64_t handed = monotonicNs();
            if (camera_fake_deliver(m_fake, m_device, tick / 30.0, CAMERA_FAKE_FAULT_NONE) == 0)
                onFrame(code, handed);
            std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * (tick + 1));
        }
    });
}

void PeerCamera::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

VideoHalves::VideoHalves(RtpSessionImplementation& rtp, bool content) {
    // Pictures received through the bitmapifier.
    VideoSessionParameters parameters;
    parameters.rtpSession = &rtp;
    parameters.sendContent = content;
    parameters.directOutput = false;
    m_session = defaultMediaFactory()->createVideoSession(parameters, nullptr, 0);
    if (!m_session) return;
    m_tx = dynamic_cast<TxVideo*>(m_session->txVideo());
    m_rx = dynamic_cast<RxVideo*>(m_session->rxVideo());
}

VideoHalves::~VideoHalves() {
    stop();
}

uint64_t VideoHalves::encoder() const {
    return m_tx ? m_tx->encoderHandle() : 0;
}

uint64_t VideoHalves::decoder() const {
    return m_rx ? m_rx->decoderHandle() : 0;
}

MediaDescription* VideoHalves::offer() {
    return factoryOffer(nullptr, m_session);
}

void VideoHalves::start(bool send, int width, int height,
                        std::function<void(videosurface*)> onPicture) {
    if (!m_rx || !m_tx) return;
    m_rx->setMultiplexId(0);
    m_rx->setDisplayMode(0, 1);  // YUV420 pictures, the codes' format
    // The transmit half attaches to the camera source, whose device list the
    // status-report thread merges under the same lock.
    lockMedia();
    m_tx->setSending(send);
    unlockMedia();
    m_poller = std::thread([this, width, height, onPicture] {
        // The bitmapifier hands out its last picture again until a newer one
        // is due: a picture is new when it is another surface (the last one
        // is held, so that a new one cannot take its address). Its code does
        // not tell: a bridge's composed picture has none of its own, and the
        // pictures it hands out carry no time.
        videosurface* last = nullptr;
        while (!m_stop.load()) {
            if (videosurface* s = m_rx->getSurface(0, static_cast<uint32_t>(width),
                                                   static_cast<uint32_t>(height))) {
                if (s != last) onPicture(s);
                if (last) videosurface_destroy(last);
                last = s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (last) videosurface_destroy(last);
    });
}

uint64_t VideoHalves::compose() const {
    return m_tx ? m_tx->composeHandle() : 0;
}

bool VideoHalves::started() {
    return m_tx && m_tx->settings().started;
}

void VideoHalves::stop() {
    m_stop = true;
    if (m_poller.joinable()) m_poller.join();
    if (m_tx) {
        lockMedia();
        m_tx->setSending(false);
        unlockMedia();
    }
    m_rx = nullptr;
    m_tx = nullptr;
    defaultMediaFactory()->destroyVideoSession(m_session);
    m_session = nullptr;
}

}  // namespace MediaPeer
