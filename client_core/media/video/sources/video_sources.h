// The process-wide video sources and their free functions: the camera
// source and the screen-grab source, made once at media start-up (step 7,
// through the video side's hooks) and never destroyed, the calls the shell's
// settings, the in-call windows and the user models make on them, and the
// entry points of the status-report dispatcher and the diagnostics.
//
// Threads: the shell's and the windows' calls on the GUI thread, the
// enumeration record on the status-report dispatcher; the sources take the
// media lock themselves (camera_source.h, screen_grab_source.h). Every
// function does nothing (or answers none) before the sources exist.
#pragma once

#include <cstdint>

#include "client_core/media/media.h"
#include "client_core/media/video/sources/camera_source.h"
#include "client_core/media/video/sources/screen_grab_source.h"

class TextWriter;
struct MediaDescription;
struct videosurface;

namespace ClientCore {
namespace Media {

// Installs the video side's hooks of the media layer (setVideoSideHooks):
// start-up step 7 makes the sources, the diagnostics get the camera section,
// the factory's camera mute state reads the camera. Call once before
// ClientCore::Media::initialise.
void installVideoSources();

// Makes the camera source, then the screen-grab source, registers the camera
// with the status-report dispatcher and installs the transmit halves' access
// (installVideoSourceAccess). Once; later calls do nothing. The services
// (default: the process's framework helper, device table, lock and monitor)
// must live for the process.
void createVideoSources();
void createVideoSources(VideoSourceServices& services);
// Null before createVideoSources.
CameraSource* cameraSource();
ScreenGrabSource* screenGrabSource();

// ---- the shell, the in-call windows and the user models ----
// Visits the cameras (device, selected); the number of cameras.
uint32_t enumerateCameras(MediaDeviceEnumerator* enumerator);
void selectCamera(MediaDeviceInterface* device);  // null: none
void setCameraMuted(bool muted);
void setCameraMuteListener(VideoEventHandler* listener);
void setVideoDeviceEventHandler(VideoDeviceEventHandler* handler);
void startSelfView();
void stopSelfView();
// 0 RGB32, 1 YUV420.
void setSelfViewFormat(int format);
// The preview bitmapifier's picture (time in 90 kHz, 0 now; the display
// size): a referenced surface, or null.
videosurface* getSelfViewSurface(int64_t time, uint32_t width, uint32_t height);
// 0 low CPU, 1 balanced, 2 high CPU: the camera's and the screen grab's
// trade-off messages; other values send nothing.
void setVideoCpuTradeoff(int tradeoff);
void showCameraPropertyPage(uint64_t parentWindow);
void setScreenGrabOptions(const ScreenGrabOptions& options);
// (isCameraMuted is the media layer's, media.h; it reads the camera.)

// ---- the status-report dispatcher and the diagnostics ----
void deliverCameraEnumeration(uint64_t handle, const CameraEnumerationStatus& record);
// True for the camera source's or the screen-grab source's object.
bool isVideoSourceObject(uint64_t handle);
void writeCameraDiagnostics(TextWriter* writer);

// ---- the media factory's hooks of the video module (they do nothing) ----
// After the sources are made.
void videoSourcesStarted();
// Floor control: no interface, no local description, a remote one ignored.
void* createBfcpInterface();
MediaDescription* floorControlLocalMediaDescription();
void setFloorControlRemoteMediaDescription(const MediaDescription* description);

}  // namespace Media
}  // namespace ClientCore
