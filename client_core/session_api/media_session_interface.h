// Media sessions: the client's half of the media of one call or resource
// with its call bridge, at most one per (GUID, XMPP stream). A session owns
// the RTP, audio and video sessions the media factory makes for it and
// negotiates them with the bridge in the media namespace: offer and answer
// (Jingle session descriptions), stream advertisement, selection and
// configuration, session status and DTMF.
//
// Events about a session come from many threads (media threads, the XMPP
// receive and housekeeping threads). None of them touches the session: each
// session has a change object that only records what happened, and one
// worker thread per module applies the recorded changes in one fixed order,
// sends what has become due and tells the session's owner. Every protocol
// decision of a session is so taken on one thread.
//
// Rules kept here beyond the plain protocol:
// - at most one request of each kind (offer, advertisement, selection,
//   configuration) is outstanding; newer content waits as pending and goes
//   out when the outstanding one is answered;
// - a request that timed out counts as answered, so the kind is not frozen
//   for the rest of the session: a timed-out advertisement, selection or
//   configuration is sent again (up to kMaxTimeoutRetries times in a row), a
//   timed-out offer is reported to the owner (sessionFailed 1) and a later
//   offer may go out;
// - a request that could not be sent (the stream refused it, or it did not
//   fit its buffer: nothing is ever sent cut) gives its counters back;
// - sessionAnswer, streamSelection and sessionMediaFailure are taken only
//   from the bridge the session talks to; anyone else is told item-not-found.
//
// Ownership: a MediaSessionModule owns its sessions; a session ends with
// destroy (or destroyAllMediaSessions); its change object lives on until the
// last request it awaits has completed.
// Lock order: "mediaSessionsMutex" before "changesMutex" before the models'
// tree lock; no caller may hold the tree lock while calling a session.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/session_api/media_factory_interface.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"

class TextWriter;

namespace ClientCore {
namespace VnControl {

constexpr uint32_t kMaxTimeoutRetries = 3;
// Result code reported for an offer that could not be sent.
constexpr int32_t kOfferNotSent = 1;
// Result code of an advertisement, selection or configuration failure that
// reaches the owner.
constexpr int32_t kRequestRefused = 24;

// Owns sessions and applies their changes (client_core/media_sessions); opaque
// to the models, which name the module a call uses (null: the process's).
class MediaSessionModule;

struct MediaSessionParameters {
    uint32_t transmitBandwidth = 0;  // bits per second, the video RTP session's cap
    uint32_t receiveBandwidth = 0;   // bits per second, written as the session-level TIAS
    bool contentOnly = false;        // main video sends content; no extended video session
    // A second audio stream, on an RTP session of its own and offered after
    // the main audio, carries the machine's sound while a share asks for it
    // (sent while the bridge selects the presentation). Not with contentOnly.
    bool contentSound = false;
    const char* clientName = nullptr;     // at most 255 characters kept; null: empty
    const char* clientVersion = nullptr;  // at most 255 characters kept; null: empty
};

// One stream wanted from the far end and how it is to be shown.
struct StreamRequest {
    vn_guid streamGuid{};
    uint32_t displayWidth = 0;
    uint32_t displayHeight = 0;
    uint32_t layout = 0;  // VnMessages::Layout
};

// The far end's streams as the device list knows them. Implemented over the
// device list by the session layer; called without any media-session lock.
class FarEndStreamDirectory {
public:
    virtual ~FarEndStreamDirectory() = default;
    // False when there is no entry for guid (*hasInfo tells whether the
    // entry has a resource info, which then is copied into *out).
    virtual bool findResourceInfo(const vn_guid& guid, bool* hasInfo,
                                  VnControlMessages::ResourceInfo* out) = 0;
};

// Implemented by a session's owner (a call or a resource). Called on the
// worker thread with "mediaSessionsMutex" held: it may take the tree lock but
// must not call back into a media session.
class MediaSessionEventHandler {
public:
    virtual ~MediaSessionEventHandler() = default;
    // Both RTP sessions completed ICE.
    virtual void sessionConnected() = 0;
    // The bridge selected these of our streams; false leaves the
    // transmitters as they are.
    virtual bool streamsSelected(bool audio, bool mainVideo, bool extendedVideo) = 0;
    // An offer failed with code (1: no answer in time or not sent), or an
    // advertisement, selection or configuration failed with code 24.
    virtual void sessionFailed(int32_t code) = 0;
    // The bridge reported a media failure.
    virtual void mediaFailed(bool failed) = 0;
};

// What the models see of a session. Every operation but getGuid takes
// "mediaSessionsMutex"; callers hold no tree lock.
class MediaSessionInterface {
public:
    virtual void getGuid(vn_guid* out) = 0;
    // Restarts both RTP sessions, offers again; advertisement and selection
    // become pending.
    virtual void reoffer() = 0;
    virtual void updateParameters(const MediaSessionParameters& parameters) = 0;
    virtual void setStatusFlags(uint32_t type) = 0;  // 0 full, 1 screenshare
    virtual void renewPresentationStream() = 0;
    virtual bool advertiseStreams(bool audio, bool mainVideo, bool extendedVideo) = 0;
    virtual bool isKnownStream(const vn_guid& stream) = 0;
    virtual void getStreamsPresent(bool* audio, bool* mainVideo, bool* extendedVideo) = 0;
    // handles (may be null) receive one media handle per request.
    virtual bool selectStreams(const StreamRequest* requests, uint32_t* handles,
                               uint32_t count) = 0;
    virtual bool selectDeviceStreams() = 0;
    virtual bool configureStreams(const StreamRequest* requests, uint32_t count) = 0;
    virtual void clearStreamSelection() = 0;
    virtual void sendDtmf(const char* digits) = 0;
    virtual bool isIdle() = 0;
    // Ends the session (sendClose: tell the bridge with an offer without a
    // description). The pointer is dead afterwards.
    virtual void destroy(bool sendClose) = 0;
    virtual void dump(TextWriter* writer) = 0;

protected:
    virtual ~MediaSessionInterface() = default;
};

}  // namespace VnControl
}  // namespace ClientCore
