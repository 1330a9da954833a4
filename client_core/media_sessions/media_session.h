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

#include "client_core/media_sessions/media_factory.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/vn_resource_control_messages/resource_control_messages.h"

class TextWriter;

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

constexpr uint32_t kMaxTimeoutRetries = 3;
// Result code reported for an offer that could not be sent.
constexpr int32_t kOfferNotSent = 1;
// Result code of an advertisement, selection or configuration failure that
// reaches the owner.
constexpr int32_t kRequestRefused = 24;

struct MediaSessionParameters {
    uint32_t transmitBandwidth = 0;       // bits per second, the video RTP session's cap
    uint32_t receiveBandwidth = 0;        // bits per second, written as the session-level TIAS
    bool contentOnly = false;             // main video sends content; no extended video session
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

class MediaSessionChanges;
struct ModuleState;

// The module state: sessions, change objects and the worker. The program
// has one (initialiseMediaSessions); tests make their own.
class MediaSessionModule {
public:
    // startWorker false: nothing is applied until runPass is called (tests).
    MediaSessionModule(bool mediaInfo, bool bitmapRendering, bool startWorker = true);
    // Destroys the remaining sessions (without a close) and stops the worker.
    // Change objects still awaiting responses are left to their responses.
    ~MediaSessionModule();
    MediaSessionModule(const MediaSessionModule&) = delete;
    MediaSessionModule& operator=(const MediaSessionModule&) = delete;

    // The session of (guid, stream), or a new one; null when it cannot be
    // made. An existing session keeps its parameters.
    MediaSessionInterface* findOrCreateMediaSession(
        const MediaSessionParameters& parameters, const vn_guid& guid,
        ::Xmpp::CommonInterface* stream, const char* serverJid, FarEndStreamDirectory* directory,
        MediaSessionEventHandler* handler, Media::MediaFactoryInterface* factory,
        uintptr_t creationValue);
    void dumpMediaSessions(TextWriter* writer, Media::MediaFactoryInterface* factory);
    // Withdraws every session's streams and destroys it with a close.
    void destroyAllMediaSessions();

    // The bridge's requests (media message handler, receive thread). False
    // when no session of (guid, stream) takes requests from `from` (the
    // description is then destroyed).
    bool queueSessionAnswer(const vn_guid& guid, ::Xmpp::CommonInterface* stream, const char* from,
                            size_t fromLength, SessionDescription* description);
    bool queueSessionMediaFailure(const vn_guid& guid, ::Xmpp::CommonInterface* stream,
                                  const char* from, size_t fromLength);
    bool queueBridgeStreamSelection(const vn_guid& guid, ::Xmpp::CommonInterface* stream,
                                    const char* from, size_t fromLength,
                                    const VnMediaMessages::StreamSelectionList& list);

    // Applies every recorded change (the worker's pass); true when there was
    // any. For a module made without a worker.
    bool runPass();
    size_t sessionCount();
    size_t changeObjectCount();

private:
    std::shared_ptr<ModuleState> m_state;
};

// ---- The process's module -------------------------------------------------
// Made once by the control module's start-up before any session exists.
void initialiseMediaSessions(bool mediaInfo, bool bitmapRendering);
// Null before initialiseMediaSessions.
MediaSessionModule* mediaSessionModule();
MediaSessionInterface* findOrCreateMediaSession(
    const MediaSessionParameters& parameters, const vn_guid& guid, ::Xmpp::CommonInterface* stream,
    const char* serverJid, FarEndStreamDirectory* directory, MediaSessionEventHandler* handler,
    Media::MediaFactoryInterface* factory, uintptr_t creationValue);
void destroyAllMediaSessions();

}  // namespace VnControl
}  // namespace ClientCore
