/*
 * Wraps one camera video session from the media factory for this tool. The constructor installs
 * the picture source, creates the session and keeps pointers to its transmit and receive halves,
 * which belong to the session. start turns sending on or off and launches a thread that polls the
 * receive half and passes changed pictures to the callback. stop ends that thread before it lets
 * go of the halves and destroys the session.
 */
#include "tools/media-peer/tool/video_halves.h"

#include <chrono>

#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session_media/media_source.h"
#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/tx_video.h"
#include "client_core/media/video/video_source_access.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "tools/media-peer/tool/audio_halves.h"

namespace MediaPeer {

namespace {

using namespace ClientCore::Media;

class PeerCamera final : public MediaSource {
public:
    explicit PeerCamera(uint64_t producer) : MediaSource(frameworkControlChannel()) {
        setSource(producer);
    }
};

class PeerSources final : public VideoSourceAccess {
public:
    explicit PeerSources(uint64_t producer) : m_camera(producer) {}
    // A request for the content source gets null, so the camera is the one source on offer.
    MediaSource* source(bool content) override { return content ? nullptr : &m_camera; }
    void setCameraSessionListener(VideoEventHandler*) override {}
    bool cameraMuted() override { return false; }
    uint32_t sharedWindow() override { return 0; }

private:
    PeerCamera m_camera;
};

}  // namespace

VideoHalves::VideoHalves(RtpSessionImplementation& rtp, uint64_t producer) {
    // The halves read the access at each use; it lives for the process.
    installVideoSourceAccess(new PeerSources(producer));
    // The camera (not content), pictures through the bitmapifier.
    VideoSessionParameters parameters;
    parameters.rtpSession = &rtp;
    parameters.sendContent = false;
    parameters.directOutput = false;
    m_session = defaultMediaFactory()->createVideoSession(parameters, nullptr, 0);
    // Without a session both halves stay null: the handle getters then return 0 and start does
    // nothing.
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
    m_tx->setSending(send);
    // Size and callback are captured by value because the thread outlives this call.
    m_poller = std::thread([this, width, height, onPicture] {
        int last = -1;
        while (!m_stop.load()) {
            if (videosurface* s = m_rx->getSurface(0, static_cast<uint32_t>(width),
                                                   static_cast<uint32_t>(height))) {
                // Polling can return the same picture repeatedly. With codes 7, 7, 8 the callback
                // runs for the first 7 and for the 8.
                const int code = videosurface_read_frame_code(s);
                if (code != last) onPicture(s);
                last = code;
                // The poller gives up its surface right after the callback, so onPicture must not
                // rely on the bare pointer later.
                videosurface_destroy(s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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
    // The poller uses m_rx without a lock, so it has to finish before the pointers are cleared and
    // the session goes.
    if (m_poller.joinable()) m_poller.join();
    if (m_tx) m_tx->setSending(false);
    m_rx = nullptr;
    m_tx = nullptr;
    defaultMediaFactory()->destroyVideoSession(m_session);
    m_session = nullptr;
}

}  // namespace MediaPeer
