// How a transmit half reaches the process-wide video sources: the camera
// source for a camera stream, the screen-grab source for content, the
// camera's session listener and mute state, and the window the screen grab
// shares. The sources' module installs the process-wide access once at
// start-up; without one a half has no source ("No video input").
//
// Owner: the installer (never destroyed in the program; a test keeps its own
// alive while halves use it). Threads: under the media layer's lock.
#pragma once

#include <cstdint>

namespace ClientCore {
namespace Media {

class MediaSource;
class VideoEventHandler;

class VideoSourceAccess {
public:
    virtual ~VideoSourceAccess() = default;
    // content: the screen-grab source, else the camera source; null: none.
    virtual MediaSource* source(bool content) = 0;
    // The camera's session listener (null clears it).
    virtual void setCameraSessionListener(VideoEventHandler* listener) = 0;
    virtual bool cameraMuted() = 0;
    // The window the screen grab captures, or 0 for a whole screen.
    virtual uint32_t sharedWindow() = 0;
};

// Null uninstalls. The halves read the access at each use.
void installVideoSourceAccess(VideoSourceAccess* access);
VideoSourceAccess* videoSourceAccess();

}  // namespace Media
}  // namespace ClientCore
