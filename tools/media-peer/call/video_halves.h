// The video legs of media-peer on the media layer's own video halves, made
// by the media factory's video sessions as a call's are (TxVideo with its
// one-pane compose and encoder, RxVideo with its decoder and bitmapifier).
// The camera leg sends what the media layer's camera source takes from the
// platform's fake camera (PeerCamera: one device of the call's picture size
// whose frames carry their number as a frame code); the content leg sends
// what the screen-grab source grabs of the shared window. The received
// pictures are taken from the bitmapifier by polling, each new frame code
// once. Main thread, apart from the camera's and the poller's own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

struct MediaDescription;
struct videosurface;
struct camera_fake;

namespace ClientCore {
namespace Media {
class RtpSessionImplementation;
class VideoSessionInterface;
class RxVideo;
class TxVideo;
}  // namespace Media
}  // namespace ClientCore

namespace MediaPeer {

// The peer's camera: a fake camera with one device, "Peer Camera", of one
// mode (I420, the call's picture size, 30 frames a second), whose frames
// carry their number as a frame code from a first code on. Installed as the
// media framework's camera before the media layer starts, so that its
// camera source lists and selects it; lives for the process.
class PeerCamera {
public:
    // Before ClientCore::Media::initialise; null when no camera was made.
    static PeerCamera* install(int width, int height, uint32_t firstCode);
    // Delivers a frame every 33 ms on a thread of its own until stop (frames
    // the framework does not take while its camera is off are not counted);
    // onFrame gets each taken frame's code and the monotonic time in
    // nanoseconds at which it was handed over.
    void start(std::function<void(uint32_t code, int64_t handedNs)> onFrame);
    void stop();
    ~PeerCamera();

private:
    PeerCamera(camera_fake* fake, int device) : m_fake(fake), m_device(device) {}

    camera_fake* const m_fake;  // never destroyed: the framework's backend
    const int m_device;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class VideoHalves {
public:
    // A video leg's halves on the session, as the media factory's video
    // session makes them: the camera's (content false), whose transmit half
    // takes the process's camera source, or the shared content's, whose
    // transmit half takes the screen-grab source (the media layer's video
    // sources must be installed).
    VideoHalves(ClientCore::Media::RtpSessionImplementation& rtp, bool content);
    ~VideoHalves();
    VideoHalves(const VideoHalves&) = delete;
    VideoHalves& operator=(const VideoHalves&) = delete;

    uint64_t encoder() const;
    uint64_t decoder() const;
    MediaDescription* offer();
    // Receives unkeyed, sends when asked (switched holding the media lock,
    // as the session layer does), and hands every new received picture (by
    // its code) to onPicture on the poller's thread.
    void start(bool send, int width, int height, std::function<void(videosurface*)> onPicture);
    void stop();
    // The transmit half has started (its source connected, or being so).
    bool started();
    uint64_t compose() const;
    // The halves themselves (null when the session could not be made), for
    // the remote input keys and events.
    ClientCore::Media::TxVideo* tx() const { return m_tx; }
    ClientCore::Media::RxVideo* rx() const { return m_rx; }

private:
    ClientCore::Media::VideoSessionInterface* m_session = nullptr;
    ClientCore::Media::TxVideo* m_tx = nullptr;  // the session's halves
    ClientCore::Media::RxVideo* m_rx = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_poller;
};

}  // namespace MediaPeer
