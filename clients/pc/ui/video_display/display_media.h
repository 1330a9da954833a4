// What the desktop display windows take from the media layer and the
// models: the camera preview (uses, format, pictures), the pictures of a
// received stream, and the camera's mute. The program's default forwards to
// the client media layer and the user models; tests install their own.
//
// Threads: streamSurface and selfViewSurface on a display's timer thread
// (display mutex held), the rest on the GUI thread.
#pragma once

#include <cstdint>

struct videosurface;

namespace ClientCore {
namespace Models {
class VideoStream;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Ui {

class DisplayMedia {
public:
    virtual ~DisplayMedia() = default;

    // One use of the camera preview more or less (uses pair).
    virtual void startSelfView();
    virtual void stopSelfView();
    // YUV 4:2:0 when yuv, else RGB32.
    virtual void setSelfViewFormat(bool yuv);
    // A referenced surface, or null (time in 90 kHz ticks).
    virtual videosurface* selfViewSurface(int64_t time, int width, int height);
    // The stream's newest picture for a display of width x height: a
    // referenced surface, or null.
    virtual videosurface* streamSurface(ClientCore::Models::VideoStream* stream, int64_t time,
                                        int width, int height);
    // Mutes or unmutes the local camera; the models follow with their video
    // mute state.
    virtual void setCameraMuted(bool muted);
    // Whether the media layer counts a camera at all.
    virtual bool hasCamera();

    // The one in use (the program's default unless a test installed one;
    // null puts the default back). The installed object outlives its use.
    static DisplayMedia* instance();
    static void install(DisplayMedia* media);
};

}  // namespace Ui
}  // namespace Desko
