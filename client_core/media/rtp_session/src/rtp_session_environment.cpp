/*
 * Connects RTP sessions to the media layer: sessions get their local interfaces, TURN servers and
 * credentials, the media lock and their registration through one interface, and each call is
 * passed on to the process-wide media state. Listing the interfaces also asks each record's
 * chooser for a TURN server. One shared object serves every caller and holds no state of its own.
 */
#include "client_core/media/rtp_session/src/rtp_session_environment.h"

#include "client_core/media/media.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/src/media_global.h"

namespace ClientCore {
namespace Media {

namespace {

class DefaultEnvironment final : public RtpSessionEnvironment {
public:
    // Under "mediaMutex" (the owner may hold it already): a record's chooser
    // lives while its record is listed.
    uint32_t localInterfaces(RtpLocalInterface* out,
                             uint32_t maximum) override VN_NO_THREAD_SAFETY_ANALYSIS {
        MediaState* state = mediaState();
        if (!state) return 0;
        VnNamedMutexLock hold(state->mediaMutex());
        uint32_t count = 0;
        for (const LocalInterfaceView& view : state->localInterfacesLocked()) {
            if (count >= maximum) break;
            RtpLocalInterface& entry = out[count++];
            // Reset first, so nothing the caller left in the array survives in an entry without a
            // TURN server.
            entry = RtpLocalInterface{};
            entry.address = view.address;
            entry.preferred = view.preferred;
            TurnChooser* chooser = view.hasChooser ? view.record->chooser : nullptr;
            TurnServerState server{};
            if (chooser && chooser->chooseServer(&entry.turnServer, &server)) {
                entry.hasTurnServer = true;
                entry.turnServerAddress = server.address;
                entry.turnServerPort = server.port;
            }
        }
        return count;
    }
    bool turnCredentials(const vn_guid& server, TurnCredentials* out) override {
        return findTurnServerCredentials(server, out);
    }
    // The qualified name is needed: a plain lockMedia() would find this member and recurse without
    // end.
    void lockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS { ClientCore::Media::lockMedia(); }
    void unlockMedia() override VN_NO_THREAD_SAFETY_ANALYSIS { ClientCore::Media::unlockMedia(); }
    void registerSession(RtpSessionImplementation* session) override {
        registerRtpSession(session);
    }
    void unregisterSession(RtpSessionImplementation* session) override {
        unregisterRtpSession(session);
    }
};

}  // namespace

RtpSessionEnvironment* defaultRtpSessionEnvironment() {
    // Created once on first use and not deleted, so sessions that go away during program exit can
    // still call it.
    static DefaultEnvironment* environment = new DefaultEnvironment();
    return environment;
}

}  // namespace Media
}  // namespace ClientCore
