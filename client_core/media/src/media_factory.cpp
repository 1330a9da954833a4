// The default media factory. It keeps nothing of its own: each operation
// works on the process-wide media state. Sessions (RTP, audio and video)
// are made by the parts of the layer that build them; until they exist the
// create operations answer null, which the media sessions treat as a
// failed creation.
#include "client_core/media/media_factory.h"

#include <atomic>

#include "client_core/media/media.h"
#include "client_core/media/src/media_global.h"

namespace ClientCore {
namespace Media {

namespace {

namespace Mc = VnManagementClientMessages;

// Set once at start-up, before any session exists.
std::atomic<const RtpSessionFactoryHooks*> rtpSessionHooks{nullptr};
// Null until setMediaSessionFactoryHooks has run. Until then the create operations for audio,
// video and descriptions answer null, and the destroy and apply operations do nothing.
std::atomic<const MediaSessionFactoryHooks*> mediaSessionHooks{nullptr};

// The preferred local interface's address; invalid when there is none.
IpAddress preferredAddress(MediaState* state) {
    IpAddress address;
    ip_address_set_invalid(&address);
    // localInterfaces takes the media mutex itself and returns copies, so this loop runs without
    // the lock. Call this function before taking that mutex, as createSessionDescription does.
    for (const LocalInterfaceView& view : state->localInterfaces()) {
        // No early exit is needed: the mark comes from comparing each record with one preferred
        // pointer, so at most one view carries it.
        if (view.preferred) address = view.address.address;
    }
    return address;
}

// The lock operations return holding "mediaMutex" and unlockMedia gives it
// back: a hand-over across calls that the analysis cannot follow.
class DefaultMediaFactory final : public MediaFactoryInterface {
public:
    void getOfferOptions(bool* latchVideoStreams, bool* disableDtlsAes) override {
        // The process-wide session offer options: both off, and nothing
        // changes them.
        if (latchVideoStreams) *latchVideoStreams = false;
        if (disableDtlsAes) *disableDtlsAes = false;
    }

    void setTurnServers(const Mc::TurnServerList& servers) override {
        // Before initialise there is no state, and the list is dropped rather than remembered; it
        // has to be set again afterwards.
        if (MediaState* state = mediaState()) state->setTurnServers(servers);
    }
    void clearTurnServers() override {
        if (MediaState* state = mediaState()) state->clearTurnServers();
    }

    RtpSessionInterface* createRtpSession(const RtpSessionParameters& parameters,
                                          RtpSessionOwner* owner, uintptr_t) override {
        // The pointer is loaded once into a local, so the null checks and the call work on the
        // same table. The unnamed last parameter is not used.
        const RtpSessionFactoryHooks* hooks = rtpSessionHooks.load();
        return hooks && hooks->create ? hooks->create(parameters, owner) : nullptr;
    }
    void destroyRtpSession(RtpSessionInterface* session) override {
        const RtpSessionFactoryHooks* hooks = rtpSessionHooks.load();
        if (session && hooks && hooks->destroy) hooks->destroy(session);
    }
    void restartRtpSession(RtpSessionInterface* session) override {
        const RtpSessionFactoryHooks* hooks = rtpSessionHooks.load();
        if (session && hooks && hooks->restart) hooks->restart(session);
    }
    void setTransmitBandwidth(RtpSessionInterface* session, uint32_t bitsPerSecond) override {
        const RtpSessionFactoryHooks* hooks = rtpSessionHooks.load();
        if (session && hooks && hooks->setTransmitBitrateLimit)
            hooks->setTransmitBitrateLimit(session, bitsPerSecond);
    }

    AudioSessionInterface* createAudioSession(RtpSessionInterface* rtp, AudioEventHandler* handler,
                                              uintptr_t) override {
        const MediaSessionFactoryHooks* hooks = mediaSessionHooks.load();
        // An audio session needs an RTP session beneath it: a null one answers null without the
        // hook being called.
        return hooks && hooks->createAudio && rtp ? hooks->createAudio(rtp, handler) : nullptr;
    }
    void destroyAudioSession(AudioSessionInterface* session) override {
        const MediaSessionFactoryHooks* hooks = mediaSessionHooks.load();
        if (session && hooks && hooks->destroyAudio) hooks->destroyAudio(session);
    }
    VideoSessionInterface* createVideoSession(const VideoSessionParameters& parameters,
                                              VideoEventHandler* handler, uintptr_t) override {
        const MediaSessionFactoryHooks* hooks = mediaSessionHooks.load();
        // The same rule as for audio, but the RTP session travels inside the parameters.
        return hooks && hooks->createVideo && parameters.rtpSession
                   ? hooks->createVideo(parameters, handler)
                   : nullptr;
    }
    void destroyVideoSession(VideoSessionInterface* session) override {
        const MediaSessionFactoryHooks* hooks = mediaSessionHooks.load();
        if (session && hooks && hooks->destroyVideo) hooks->destroyVideo(session);
    }
    uint32_t getMediaHandle(VideoSessionInterface* session) override {
        // 0 stands for "no session" here, in line with allocateHandle, which answers 0 on failure,
        // and releaseHandle, which ignores 0.
        return session ? session->mediaHandle() : 0;
    }
    uint32_t getAudioSessionHandle(AudioSessionInterface* session) override {
        return session ? session->mediaHandle() : 0;
    }

    SessionDescription* createSessionDescription(AudioSessionInterface* const* audio,
                                                 uint32_t audioCount,
                                                 VideoSessionInterface* const* video,
                                                 uint32_t videoCount) override {
        const MediaSessionFactoryHooks* hooks = mediaSessionHooks.load();
        MediaState* state = mediaState();
        if (!hooks || !hooks->createDescription || !state) return nullptr;
        // Read before the lock is taken, because preferredAddress goes through localInterfaces,
        // which locks the same mutex. The preferred interface may change between the two steps;
        // the description then carries the address read here. With no preferred interface the
        // origin is the invalid address.
        const IpAddress origin = preferredAddress(state);
        VnNamedMutexLock hold(state->mediaMutex());
        return hooks->createDescription(audio, audioCount, video, videoCount, origin);
    }
    void applyLocalSessionDescription(const SessionDescription* description,
                                      RtpSessionInterface* const* sessions,
                                      uint32_t count) override {
        const MediaSessionFactoryHooks* hooks = mediaSessionHooks.load();
        MediaState* state = mediaState();
        // A missing hook or state ends the call silently: the caller gets no sign that the
        // description was not applied.
        if (!hooks || !hooks->applyLocal || !state) return;
        // The hook runs with the media mutex held, so another thread cannot get a session half
        // through the lock operations, or change the handle tables, while the description is being
        // applied.
        VnNamedMutexLock hold(state->mediaMutex());
        hooks->applyLocal(description, sessions, count);
    }
    void applyRemoteSessionDescription(const SessionDescription* description,
                                       RtpSessionInterface* const* sessions,
                                       uint32_t count) override {
        const MediaSessionFactoryHooks* hooks = mediaSessionHooks.load();
        MediaState* state = mediaState();
        if (!hooks || !hooks->applyRemote || !state) return;
        VnNamedMutexLock hold(state->mediaMutex());
        hooks->applyRemote(description, sessions, count);
    }

    RxMediaInterface* lockAudioRx(AudioSessionInterface* session) override {
        // The half is fetched before bySession takes the lock, so the caller must keep the session
        // alive across this call. A caller that cannot promise that has the handle variants, which
        // look the session up under the lock.
        return bySession(session ? session->rxAudio() : nullptr);
    }
    TxAudioInterface* lockAudioTx(AudioSessionInterface* session) override {
        return bySession(session ? session->txAudio() : nullptr);
    }
    RxVideoInterface* lockVideoRx(VideoSessionInterface* session) override {
        return bySession(session ? session->rxVideo() : nullptr);
    }
    TxVideoInterface* lockVideoTx(VideoSessionInterface* session) override {
        return bySession(session ? session->txVideo() : nullptr);
    }
    RxVideoInterface* lockVideoRxByHandle(uint32_t handle) override {
        // The table holds void pointers that allocateHandle made from VideoSessionInterface
        // pointers, so the cast back must name exactly that type. Casting to a derived class could
        // give a wrong address where several bases are involved.
        return byHandle<RxVideoInterface>(handle, true, [](void* s) {
            return static_cast<VideoSessionInterface*>(s)->rxVideo();
        });
    }
    TxVideoInterface* lockVideoTxByHandle(uint32_t handle) override {
        return byHandle<TxVideoInterface>(handle, true, [](void* s) {
            return static_cast<VideoSessionInterface*>(s)->txVideo();
        });
    }
    RxMediaInterface* lockAudioRxByHandle(uint32_t handle) override {
        // False picks the audio table, whose entries were stored as AudioSessionInterface
        // pointers. The flag and the cast must agree, since a void pointer cannot reveal a mix-up.
        return byHandle<RxMediaInterface>(handle, false, [](void* s) {
            return static_cast<AudioSessionInterface*>(s)->rxAudio();
        });
    }
    TxAudioInterface* lockAudioTxByHandle(uint32_t handle) override {
        return byHandle<TxAudioInterface>(handle, false, [](void* s) {
            return static_cast<AudioSessionInterface*>(s)->txAudio();
        });
    }
    void unlockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS {
        // Call this once for each lock operation that answered a half, on the thread that got it.
        // After a null answer the lock has already been given back, and another unlock would
        // release a mutex the caller does not hold.
        if (MediaState* state = mediaState()) state->unlockMedia();
    }

    // The Media:: qualifier is needed: without it the name would find this member again and the
    // call would never end.
    bool isMicrophoneMuted() override { return Media::isMicrophoneMuted(); }
    bool isCameraMuted() override { return Media::isCameraMuted(); }

    void writeRtpDiagnostics(TextWriter* writer, RtpSessionInterface* session) override {
        // The dump exists on the concrete RtpSession only. A session of another implementation, or
        // a null one, makes the cast answer null and nothing is written.
        auto* rtp = dynamic_cast<RtpSession*>(session);
        MediaState* state = mediaState();
        if (!writer || !rtp || !state) return;
        VnNamedMutexLock hold(state->mediaMutex());
        rtp->writeDump(writer);
    }
    void writeDiagnostics(TextWriter* writer) override { Media::writeDiagnostics(writer); }

private:
    // The half of the session passed, holding the lock; a session without
    // that half answers null and the lock is given back (the interface's
    // contract: null never holds the lock).
    template <typename Half>
    Half* bySession(Half* half) VN_NO_THREAD_SAFETY_ANALYSIS {
        MediaState* state = mediaState();
        if (!state) return nullptr;
        state->lockMedia();
        if (!half) state->unlockMedia();
        return half;
    }

    template <typename Half, typename Get>
    Half* byHandle(uint32_t handle, bool video, Get get) VN_NO_THREAD_SAFETY_ANALYSIS {
        MediaState* state = mediaState();
        if (!state) return nullptr;
        state->lockMedia();
        // Both tables are null until createPointerStorages has run; every handle is then unknown
        // and the lock is given back below.
        PointerStorage* table = video ? state->videoHandles() : state->audioHandles();
        // Lookup and fetch happen under the lock that is then handed to the caller. As
        // releaseHandle takes the same lock, another thread cannot withdraw the handle between the
        // lookup and the caller's unlockMedia.
        void* session = table ? table->lookup(handle) : nullptr;
        Half* half = session ? get(session) : nullptr;
        if (!half) state->unlockMedia();
        return half;
    }
};

// Stores the session in the table of its kind and answers its handle, or 0 when there is no state,
// session or table. The parameter's static type decides which pointer is stored, and the casts in
// the handle lookups rely on it.
template <typename Session>
uint32_t allocateHandle(Session* session, bool video) {
    MediaState* state = mediaState();
    if (!state || !session) return 0;
    VnNamedMutexLock hold(state->mediaMutex());
    PointerStorage* table = video ? state->videoHandles() : state->audioHandles();
    return table ? table->allocate(session) : 0;
}

// Waits for the media mutex, so a handle is not withdrawn while another thread still works with a
// half it got through that handle.
void releaseHandle(uint32_t handle, bool video) {
    MediaState* state = mediaState();
    if (!state || handle == 0) return;
    VnNamedMutexLock hold(state->mediaMutex());
    PointerStorage* table = video ? state->videoHandles() : state->audioHandles();
    if (table) table->release(handle);
}

}  // namespace

void setRtpSessionFactoryHooks(const RtpSessionFactoryHooks& hooks) {
    static RtpSessionFactoryHooks kept;  // lives for the process
    // A second call would overwrite the same object in place, under the eyes of threads that
    // already loaded its address. The atomic pointer orders only the first publication, so the
    // hooks must be set before the factory is in use.
    kept = hooks;
    rtpSessionHooks.store(&kept);
}

void setMediaSessionFactoryHooks(const MediaSessionFactoryHooks& hooks) {
    static MediaSessionFactoryHooks kept;  // lives for the process
    kept = hooks;
    mediaSessionHooks.store(&kept);
}

MediaFactoryInterface* defaultMediaFactory() {
    // Built on the first call, which C++ makes once even with several threads. It has no members,
    // so callers share it; it must not be deleted.
    static DefaultMediaFactory factory;
    return &factory;
}

// The handle made here is looked up by lockVideoRxByHandle and lockVideoTxByHandle, and must go
// back through releaseVideoSessionHandle: audio and video have separate tables, so the same number
// may stand for a session in each.
uint32_t allocateVideoSessionHandle(VideoSessionInterface* session) {
    return allocateHandle(session, true);
}
void releaseVideoSessionHandle(uint32_t handle) {
    releaseHandle(handle, true);
}
uint32_t allocateAudioSessionHandle(AudioSessionInterface* session) {
    return allocateHandle(session, false);
}
void releaseAudioSessionHandle(uint32_t handle) {
    releaseHandle(handle, false);
}

}  // namespace Media
}  // namespace ClientCore
