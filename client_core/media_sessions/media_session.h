// The media session module and the process's module; the interfaces it shares with the user models
// are in client_core/session_api/media_session_interface.h.
#pragma once

#include <cstddef>
#include <memory>

#include "client_core/session_api/media_session_interface.h"

class TextWriter;

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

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
