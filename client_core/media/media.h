// The client media layer's spine: the process-wide media state that start-up
// makes once (ClientCore::Media::initialise) and never tears down, one record
// per usable local address with a TURN chooser and its own UDP socket, the
// TURN socket poll thread that carries the choosers' probes, the routing of
// the data that media framework objects emit to the RTP session that owns
// them, the media device table, the TURN server list and the diagnostics text.
// The factory the session layer uses is defaultMediaFactory (media_factory.h).
//
// The rest of the layer (label client_media for this spine and
// status_reports/: the framework's report texts parsed into records and
// handed out on a dispatcher thread): the RTP sessions (rtp_session,
// rtp_session_common, rtp_session_keying, rtp_session_media; label
// rtp_session): socket pairs and receive threads with a sender check, ICE
// completion over host, reflexive or relayed pairs, DTLS-SRTP (the peer's
// fingerprint checked) or SDES keying that never sends in clear once
// security was asked for, bandwidth probing and the transmit share, and
// remote-input events (authenticated, rate-limited, injected through XTest
// by platform/input). Calls' media (label media_call): the audio side
// (audio/: devices from the audio I/O object's reports, capture and playback
// choice, the microphone source, effects, two playback inputs; RxAudio and
// TxAudio with the codec choice, lip sync and RFC 2833 DTMF), the video
// sources (video/sources/: the camera and screen-grab sources; the
// process-window monitor is client_core/qt_ui), RxVideo and TxVideo (video/),
// and the audio and video sessions with the factory's local description and
// its apply by media kind (sessions/). Device names are cleaned of control
// characters before they enter control texts. The layer's test kit is
// testing/.
//
// Threads: initialise on the start-up thread; setLocalInterfaces on the
// address-change thread; onMediaData and the status callback on framework
// workers; lockMedia/unlockMedia on RTP receive threads; the rest on any
// thread once initialise has returned.
//
// Lock order (checked by the analysis through the capabilities below): the
// status-report dispatcher's mutex, then "mediaMutex", then an RTP session's
// m_mutex; "mediaMutex" before the data-routing lock. The data path reads
// the routes without that lock (a route change waits for the data calls that
// may still see the old routes), and only tries "mediaMutex".
// "devicesMutex" is never held together with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/network_interface/network_interface.h"
#include "common/vn_random/vn_guid.h"
#include "media/media_framework/media_framework.h"
#include "platform/annotations/thread_annotations.h"

class LoggingInterface;
class MemoryAllocator;
class TextWriter;

namespace ClientCore {
namespace Media {

// The media layer's locks as the analysis sees them (no run-time part).
struct VN_CAPABILITY("mutex") MediaLockCapability {};
extern MediaLockCapability mediaRoutingLock;
extern MediaLockCapability rtpSessionLock;
extern MediaLockCapability mediaLock VN_ACQUIRED_BEFORE(rtpSessionLock, mediaRoutingLock);
extern MediaLockCapability statusDispatcherLock VN_ACQUIRED_BEFORE(mediaLock);

constexpr uint32_t MAX_DEVICES = 256;
// Local addresses a caller hands over at most (the poll thread's socket set
// is these plus the wake receiver).
constexpr uint32_t kMaxLocalInterfaces = 30;

// What the spine needs of an RTP session (the session implements it and
// enters itself with registerRtpSession).
class RtpSession {
public:
    virtual ~RtpSession() = default;
    // A finished packet of one of its encoders (framework worker; no media
    // lock held; a route change waits for this call to return).
    virtual void sendMediaPacket(const void* data, uint32_t length) = 0;
    // Media-control data for the far end as application-layer feedback of
    // that SSRC, sub-type 0 (mediaMutex held; a route change waits for it).
    virtual void sendApplicationFeedback(uint32_t ssrc, const void* data, uint32_t length) = 0;
    // Lip-sync data for the owner (mediaMutex held; a route change waits for it).
    virtual void lipSyncData(const void* data, uint32_t length) = 0;
    // The local interfaces changed (mediaMutex and the data-routing lock held).
    virtual void interfacesChanged() = 0;
    // Its dump for the diagnostics (mediaMutex held).
    virtual void writeDump(TextWriter* writer) = 0;
};

// Every media device (audio devices and cameras).
class MediaDeviceInterface {
public:
    virtual ~MediaDeviceInterface() = default;
    virtual void getName(char* buffer, size_t size) = 0;
    // False when the device has none.
    virtual bool getGuid(char* buffer, size_t size) = 0;
    virtual bool isDefault() = 0;
    virtual uint32_t deviceId() = 0;
};

// Visits the devices of one kind (the shell's settings): the device is valid
// during the call only; selected tells whether it is the one in use.
class MediaDeviceEnumerator {
public:
    virtual ~MediaDeviceEnumerator() = default;
    virtual void device(MediaDeviceInterface* device, bool selected) = 0;
};

// A media diagnostics record as the status-report parsers fill it: 26
// levels, each the highest level reported for its conditions (the status
// reports module's header names the index of each); the ninth is the one the
// microphone source's flag reads.
constexpr uint32_t kMediaDiagnosticsLevels = 26;
constexpr uint32_t kMicrophoneDiagnosticsLevel = 8;
struct MediaDiagnostics {
    uint32_t words[kMediaDiagnosticsLevels];
};

class MediaEventHandler {
public:
    virtual ~MediaEventHandler() = default;
    // Status-report dispatcher thread.
    virtual void diagnostics(const MediaDiagnostics& record) = 0;
};

// The TURN credentials of one server for the ICE agent; the user name and the
// password at most 127 characters each, terminated.
struct TurnCredentials {
    char user[128];
    uint32_t userLength;
    char password[128];
    uint32_t passwordLength;
};

// The framework's status texts go to the status-report module when it is
// linked in: it gives its dispatcher's start and its status callback here
// before initialise. Without it the layer starts no dispatcher and keeps only
// the "MediaDebug" and "MediaDiagnostics" texts for the diagnostics.
typedef void (*MediaStatusCallback)(mf_object_handle_t object, uint32_t type, const char* text);
struct StatusReportHooks {
    void (*startDispatcher)();           // may be null
    MediaStatusCallback statusCallback;  // null: the layer's own
};
void setStatusReportHooks(const StatusReportHooks& hooks);

// The audio side (its module installs it; the layer may not depend on it):
// start-up step 6, the audio section that begins the diagnostics text, the
// microphone's diagnostics flag (the ninth level of a diagnostics record of
// the global object), the microphone's muted state and the machine's sound
// with a share. Every member may be null; without them the layer has no
// audio side and the microphone counts as not muted. Any thread.
struct AudioSideHooks {
    void (*start)();
    void (*writeDiagnostics)(TextWriter* writer);
    void (*diagnosticsFlag)(bool on);
    bool (*microphoneMuted)();
    void (*shareSound)(bool on);
};
void setAudioSideHooks(const AudioSideHooks& hooks);
bool isMicrophoneMuted();
// A share started with its sound (on) or ended (off): the audio side grabs
// what the machine plays and sends it on the content's audio stream while
// it is on. The screen-grab source calls it; nothing without an audio side.
void setShareSound(bool on);

// The video side (the video sources' module installs it): start-up step 7
// (the camera and screen-grab sources), the camera section of the
// diagnostics text (after the audio one) and the camera's muted state.
// Every member may be null; without them the camera counts as not muted.
// Any thread.
struct VideoSideHooks {
    void (*start)();
    void (*writeDiagnostics)(TextWriter* writer);
    bool (*cameraMuted)();
};
void setVideoSideHooks(const VideoSideHooks& hooks);
bool isCameraMuted();

// ---- start-up and configuration (application shell) ----
// addresses: at most kMaxLocalInterfaces are used. allocator may be null (the
// heap), logger too. Once.
void initialise(const vn_local_address* addresses, uint32_t count, uint32_t preferredIndex,
                MemoryAllocator* allocator, LoggingInterface* logger);
bool isInitialised();
void setLocalInterfaces(const vn_local_address* addresses, uint32_t count, uint32_t preferredIndex);
void setPreferredLocalInterface(const IpAddress& address);
void setMediaEventHandler(MediaEventHandler* handler);
// 0 running, 1 idle, 2 sleep; other values send nothing. False when not sent.
bool setMediaActivityState(int state);
// What keeps the media framework running: a call's RTP session (the layer
// holds one while any is registered), a started self view, an open level
// meter. With no hold the framework sleeps from the end of initialise on
// (its workers wake twice a second instead of every 5 ms, and only one
// takes part): at rest the program costs the machine next to nothing.
// Each hold is released once; a release without a hold changes nothing.
// Any thread; the state message is sent at the change from none to one
// hold and back.
void holdMediaActivity();
void releaseMediaActivity();
uint32_t mediaActivityHolds();
// The text goes unchanged to the framework's global object. False when not sent.
bool sendGlobalMediaMessage(const char* text);
void writeDiagnostics(TextWriter* writer);

// ---- devices ----
// The device id, or -1 when the table is full (MAX_DEVICES devices).
int32_t registerMediaDevice(MediaDeviceInterface* device);
void unregisterMediaDevice(uint32_t id);
// Returns holding "devicesMutex" with the device, or null without the lock.
MediaDeviceInterface* acquireMediaDevice(uint32_t id);
void releaseMediaDevice();

// ---- routing and locks ----
// Once unregisterDataRoutes returns, no data call reaches the sessions it
// removed. Both wait for the data calls under way on other threads, so their
// caller must not hold a lock that a session's data call takes, nor be inside
// a data call (the one it is inside is not waited for, but two threads doing
// so would wait for each other).
void registerDataRoute(uint64_t objectHandle, RtpSession* session);
void unregisterDataRoutes(uint64_t objectHandle);
void registerRtpSession(RtpSession* session);
void unregisterRtpSession(RtpSession* session);
void lockMedia() VN_ACQUIRE(mediaLock);
void unlockMedia() VN_RELEASE(mediaLock);
// False (out untouched) when the GUID names no kept server.
bool findTurnServerCredentials(const vn_guid& server, TurnCredentials* out);
// The framework's data callback.
void onMediaData(mf_object_handle_t object, const char* kind, const void* data, uint32_t length);
// The latest texts of those two reports (status callback).
void storeMediaDebugText(const char* text);
void storeMediaDiagnosticsText(const char* text);
// A diagnostics report of the global object (status-report dispatcher).
void onMediaDiagnostics(const MediaDiagnostics* record);

}  // namespace Media
}  // namespace ClientCore
