// The camera leg of media-peer on the media layer's own video halves, made
// by the media factory's video session as a call's are (TxVideo with its one-pane compose and encoder, RxVideo with its decoder
// and bitmapifier). The camera is a source of this tool's (the framework's
// test picture producer, installed as the halves' camera), and the received
// pictures are taken from the bitmapifier by polling, each new frame code
// once. Main thread, apart from the poller's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

struct MediaDescription;
struct videosurface;

namespace ClientCore {
namespace Media {
class RtpSessionImplementation;
class VideoSessionInterface;
class RxVideo;
class TxVideo;
}  // namespace Media
}  // namespace ClientCore

namespace MediaPeer {

class VideoHalves {
public:
    // producer: the framework object the camera pictures come from.
    VideoHalves(ClientCore::Media::RtpSessionImplementation& rtp, uint64_t producer);
    ~VideoHalves();
    VideoHalves(const VideoHalves&) = delete;
    VideoHalves& operator=(const VideoHalves&) = delete;

    uint64_t encoder() const;
    uint64_t decoder() const;
    MediaDescription* offer();
    // Receives unkeyed, sends when asked, and hands every new received
    // picture (by its code) to onPicture on the poller's thread.
    void start(bool send, int width, int height, std::function<void(videosurface*)> onPicture);
    void stop();
    // The transmit half has started (its source connected, or being so).
    bool started();
    uint64_t compose() const;

private:
    ClientCore::Media::VideoSessionInterface* m_session = nullptr;
    ClientCore::Media::TxVideo* m_tx = nullptr;  // the session's halves
    ClientCore::Media::RxVideo* m_rx = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_poller;
};

}  // namespace MediaPeer
