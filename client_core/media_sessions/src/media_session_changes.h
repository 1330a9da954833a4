// Private to the module: the change object of one media session and the
// module state (see media_session.h).
#pragma once

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "client_core/media_sessions/media_requesters.h"
#include "client_core/media_sessions/media_session.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/vn_random/vn_guid.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace VnControl {

class MediaSession;

struct SessionKey {
    vn_guid guid;
    ::Xmpp::CommonInterface* stream;
};

// GUID bytes as unsigned bytes in storage order, then the stream.
struct SessionKeyLess {
    bool operator()(const SessionKey& a, const SessionKey& b) const {
        const int order = vn_guid_compare(&a.guid, &b.guid);
        if (order != 0) return order < 0;
        return std::less<::Xmpp::CommonInterface*>()(a.stream, b.stream);
    }
};

// The RTP sessions of one media session at most: audio, video and the
// content's sound.
constexpr uint32_t kMaxSessionRtpSessions = 3;

// What happened to a session since the worker's last pass. The change
// object holds one; the worker takes a copy and clears it.
struct RecordedChanges {
    Media::RtpSessionInterface* gatheringComplete[kMaxSessionRtpSessions] = {};
    uint32_t numSessionsCandidateGatheringComplete = 0;
    Media::RtpSessionInterface* gatheringRestart[kMaxSessionRtpSessions] = {};
    uint32_t numSessionsCandidateGatheringRestart = 0;
    Media::RtpSessionInterface* iceComplete[kMaxSessionRtpSessions] = {};
    uint32_t numSessionsIceComplete = 0;
    struct LipSync {
        Media::RtpSessionInterface* source;
        uint8_t data[64];
        uint32_t length;
    } lipSyncDataBuffer[2] = {};
    uint32_t numLipSyncData = 0;
    int32_t offerResponses = 0;
    int32_t advertisementResponses = 0;
    int32_t selectionResponses = 0;
    int32_t configureResponses = 0;
    // Time-outs among those responses: the content is sent again.
    bool advertisementTimedOut = false;
    bool selectionTimedOut = false;
    bool configurationTimedOut = false;
    bool offerResult = false;
    int32_t offerResultCode = 0;
    bool failure24 = false;
    bool answer = false;
    SessionDescription* answerDescription = nullptr;  // owned by the holder
    bool mediaFailure = false;
    bool bridgeSelection = false;
    VnMediaMessages::StreamSelectionList selection{};
    bool audioMutedChanged = false;
    bool audioMuted = false;
    bool audioEchoChanged = false;
    bool audioEcho = false;
    bool videoMutedChanged = false;
    bool videoMuted = false;
};

struct ModuleState {
    ModuleState(bool mediaInfoSwitch, bool bitmapRenderingSwitch);
    ~ModuleState();

    const bool mediaInfo;
    const bool bitmapRendering;
    // Lock order: sessionsMutex ("mediaSessionsMutex") before changesMutex.
    VnNamedMutex sessionsMutex{"mediaSessionsMutex"};
    VnNamedMutex changesMutex VN_ACQUIRED_AFTER(sessionsMutex){"changesMutex"};
    std::map<SessionKey, MediaSession*, SessionKeyLess> sessions;        // sessionsMutex
    uint32_t numExistingSessions = 0;                                    // sessionsMutex
    std::map<SessionKey, MediaSessionChanges*, SessionKeyLess> changes;  // changesMutex
    std::set<MediaSessionChanges*> pending;                              // changesMutex
    vn_semaphore* wake = nullptr;

    // The worker's end (stop asks, running tells).
    VnStdMutex workerMutex;
    std::condition_variable workerEnded;
    bool stop VN_GUARDED_BY(workerMutex) = false;
    bool workerRunning VN_GUARDED_BY(workerMutex) = false;

    // changesMutex held: puts the object in the pending set and wakes the
    // worker.
    void queue(MediaSessionChanges* changes);
    // sessionsMutex held.
    bool runPass();
};

class MediaSessionChanges : public Media::RtpSessionOwner,
                            public Media::VideoEventHandler,
                            public Media::AudioEventHandler {
public:
    MediaSessionChanges(std::shared_ptr<ModuleState> module, const SessionKey& key,
                        const char* bridgeJid);
    ~MediaSessionChanges() override;

    // ---- producers (media threads; take changesMutex) ----
    void candidateGatheringRestart(Media::RtpSessionInterface* session) override;
    void candidateGatheringComplete(Media::RtpSessionInterface* session) override;
    void iceComplete(Media::RtpSessionInterface* session) override;
    void lipSyncData(Media::RtpSessionInterface* session, const uint8_t* data,
                     uint32_t length) override;
    void cameraMuted(bool muted) override;
    void microphoneMuted(bool muted) override;
    void microphoneVolume(uint8_t) override {}
    void audioEcho(bool echo) override;

    // ---- the bridge's requests (changesMutex held) ----
    bool fromBridge(const char* from, size_t fromLength) const;
    void recordAnswer(SessionDescription* description);
    void recordMediaFailure();
    void recordBridgeSelection(const VnMediaMessages::StreamSelectionList& list);
    // A session-side outcome for the owner (changesMutex held).
    void recordOfferResult(int32_t code);

    // changesMutex held.
    RecordedChanges takeRecorded();
    void clearRecorded();

    class OfferResponseHandler : public SessionOfferResponseHandler {
    public:
        explicit OfferResponseHandler(MediaSessionChanges* owner) : m_owner(owner) {}
        void success() override;
        void failure(uint32_t code) override;

    private:
        MediaSessionChanges* const m_owner;  // the handler is its member
    };
    enum KIND : uint32_t { KIND_ADVERTISEMENT = 0, KIND_SELECTION = 1, KIND_CONFIGURATION = 2 };
    // The three counted kinds share one handler class.
    template <class Interface, KIND kind>
    class CountedResponseHandler : public Interface {
    public:
        explicit CountedResponseHandler(MediaSessionChanges* owner) : m_owner(owner) {}
        void success() override { m_owner->requestAnswered(kind, 0); }
        void failure(uint32_t code) override { m_owner->requestAnswered(kind, code); }

    private:
        MediaSessionChanges* const m_owner;
    };
    typedef CountedResponseHandler<AdvertiseMediaResponseHandler, KIND_ADVERTISEMENT>
        AdvertiseResponseHandler;
    typedef CountedResponseHandler<RequestMediaResponseHandler, KIND_SELECTION>
        RequestResponseHandler;
    typedef CountedResponseHandler<ConfigureMediaResponseHandler, KIND_CONFIGURATION>
        ConfigureResponseHandler;

    OfferResponseHandler m_offerHandler{this};
    AdvertiseResponseHandler m_advertiseHandler{this};
    RequestResponseHandler m_requestHandler{this};
    ConfigureResponseHandler m_configureHandler{this};

    const std::shared_ptr<ModuleState> m_module;
    const SessionKey m_key;
    const std::string m_bridgeJid;
    MediaSession* m_session = nullptr;  // changesMutex; cleared when its destruction is scheduled
    int32_t m_awaitedResponses = 0;     // changesMutex
    bool m_destroyScheduled = false;    // changesMutex

private:
    void offerAnswered(uint32_t code);
    void requestAnswered(KIND kind, uint32_t code);
    // changesMutex held: one awaited response has come. True when the object
    // was deleted (its destruction was scheduled and nothing more is awaited).
    bool responseArrived();
    void recordSession(Media::RtpSessionInterface* session, Media::RtpSessionInterface** list,
                       uint32_t* count);

    RecordedChanges m_recorded;  // changesMutex
};

}  // namespace VnControl
}  // namespace ClientCore
