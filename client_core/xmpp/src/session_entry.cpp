/*
 * Forwards the user models' session operations to the session layer's functions, so that the
 * models depend on one abstract interface and a test can put another in its place. A call comes in
 * through the reference sessionLayerEntry returns, goes by virtual dispatch to an override, and
 * from there to the function of the same name with its arguments in the same order. The function's
 * result goes back unchanged, so a null or false reaches the caller as it is. Only the
 * media-session operation makes a choice, between a given module and the namespace's function.
 * Nothing is checked, kept or locked on the way.
 */
#include "client_core/xmpp/session_entry.h"

#include "client_core/huddlets_session/branding_uri_lookup.h"
#include "client_core/huddlets_session/huddlet_wall.h"
#include "client_core/media_sessions/media_session.h"
#include "client_core/server_lists/requesters.h"
#include "client_core/vn_control/conference_info_receiver.h"
#include "client_core/vn_control/conference_wall.h"
#include "client_core/vn_control/huddlet_member_list.h"
#include "client_core/vn_control/participant_list_receiver.h"

namespace ClientCore {
namespace Xmpp {
namespace {

namespace Vc = VnControl;
using Stream = ::Xmpp::CommonInterface;

// The Vc:: in front of each forwarded call is needed: inside a member, the bare name finds the
// member itself first, and the call would recurse without end. Stream is spelt from the global
// scope because plain Xmpp here means ClientCore::Xmpp.
class SessionLayerEntry final : public Vc::SessionEntryInterface {
public:
    Vc::ParticipantListInterface* createParticipantList(Vc::ParticipantListEventHandler* handler,
                                                        const vn_guid& instanceGuid, Stream* stream,
                                                        const char* pubsubServer,
                                                        bool lowTraffic) override {
        return Vc::createParticipantList(handler, instanceGuid, stream, pubsubServer, lowTraffic);
    }
    // Two flags of the same type stand apart in this list: configured follows the guid, lowTraffic
    // comes last. Swapping them would still compile.
    Vc::ConferenceInfoReceiverInterface* createConferenceInfoReceiver(
        const vn_guid& conferenceGuid, bool configured, Vc::ConferenceInfoEventHandler* handler,
        Stream* stream, const char* pubsubServer, bool lowTraffic) override {
        return Vc::createConferenceInfoReceiver(conferenceGuid, configured, handler, stream,
                                                pubsubServer, lowTraffic);
    }
    // The counterpart of createConferenceInfoReceiver; the other objects made through this class
    // have no destroy operation here. A null receiver is handed on without a check.
    void destroyConferenceInfoReceiver(Vc::ConferenceInfoReceiverInterface* receiver) override {
        Vc::destroyConferenceInfoReceiver(receiver);
    }
    Vc::HuddletMemberListInterface* createHuddletMemberList(
        Vc::HuddletMemberListEventHandler* handler, const vn_guid& huddlet, Stream* xmpp,
        const char* pubsubServer, bool lowTraffic) override {
        return Vc::createHuddletMemberList(handler, huddlet, xmpp, pubsubServer, lowTraffic);
    }
    Vc::ConferenceWallInterface* createConferenceWall(Vc::ConferenceWallEventHandler* handler,
                                                      const vn_guid& conference, Stream* xmpp,
                                                      const char* pubsubServer,
                                                      bool lowTraffic) override {
        return Vc::createConferenceWall(handler, conference, xmpp, pubsubServer, lowTraffic);
    }
    // Unlike the other receivers, a wall takes two server addresses, the one for requests before
    // the pubsub one, and noHistory before lowTraffic. Each pair shares a type, so the compiler
    // would not notice a swap.
    Vc::HuddletWallInterface* createHuddletWall(Vc::HuddletWallEventHandler* handler,
                                                const vn_guid& huddlet, Stream* xmpp,
                                                const char* requestServer, const char* pubsubServer,
                                                bool noHistory, bool lowTraffic) override {
        return Vc::createHuddletWall(handler, huddlet, xmpp, requestServer, pubsubServer, noHistory,
                                     lowTraffic);
    }
    // The module is used up here to pick the target and is not passed on; the remaining arguments
    // go on in the same order on both paths.
    Vc::MediaSessionInterface* findOrCreateMediaSession(
        Vc::MediaSessionModule* module, const Vc::MediaSessionParameters& parameters,
        const vn_guid& guid, Stream* stream, const char* serverJid,
        Vc::FarEndStreamDirectory* directory, Vc::MediaSessionEventHandler* handler,
        Media::MediaFactoryInterface* factory, uintptr_t creationValue) override {
        // A caller with a module of its own gets its sessions from that module, so they are looked
        // up and made there and not through the namespace's function.
        if (module)
            return module->findOrCreateMediaSession(parameters, guid, stream, serverJid, directory,
                                                    handler, factory, creationValue);
        // Reached only with a null module.
        return Vc::findOrCreateMediaSession(parameters, guid, stream, serverJid, directory, handler,
                                            factory, creationValue);
    }
    // The lookup goes straight to the caller; no pointer to it is kept here, so this class cannot
    // end it later.
    Vc::BrandingUriLookup* startBrandingUriLookup(const vn_guid& brandingId,
                                                  Vc::BrandingUriRequestResponseHandler* handler,
                                                  Stream* xmpp,
                                                  const char* managementServer) override {
        return Vc::startBrandingUriLookup(brandingId, handler, xmpp, managementServer);
    }

    // The bool is the function's own result, and the answer itself goes to the handler. This class
    // holds no reference to the handler, so its lifetime is a matter between the caller and that
    // function.
    bool requestDisconnectInfo(const vn_guid& participationGuid,
                               Vc::DisconnectInfoResponseHandler* handler, Stream* xmpp,
                               const char* address) override {
        return Vc::requestDisconnectInfo(participationGuid, handler, xmpp, address);
    }
    // Takes the guid of a conference instance, while sendAddScheduledParticipant takes that of a
    // scheduled one. Both are plain vn_guid, so only the choice of operation tells them apart;
    // addressType goes on without a range check.
    bool sendAddConferenceParticipant(const vn_guid& instanceGuid, uint32_t addressType,
                                      const char* address,
                                      Vc::ParticipantInviteResponseHandler* handler, Stream* xmpp,
                                      const char* serverAddress) override {
        return Vc::sendAddConferenceParticipant(instanceGuid, addressType, address, handler, xmpp,
                                                serverAddress);
    }
    bool sendConferenceSchedule(const VnManagementClientMessages::ConferenceSchedule& schedule,
                                Vc::ScheduleConferenceResponseHandler* handler, Stream* xmpp,
                                const char* address) override {
        return Vc::sendConferenceSchedule(schedule, handler, xmpp, address);
    }
    bool sendAddScheduledParticipant(const vn_guid& scheduledGuid, uint32_t addressType,
                                     const char* address, Vc::GuidResponseHandler* handler,
                                     Stream* xmpp, const char* serverAddress) override {
        return Vc::sendAddScheduledParticipant(scheduledGuid, addressType, address, handler, xmpp,
                                               serverAddress);
    }
    bool sendHuddletCreate(const VnHuddletMessages::HuddletCreate& huddlet,
                           Vc::CreateHuddletResponseHandler* handler, Stream* xmpp,
                           const char* address) override {
        return Vc::sendHuddletCreate(huddlet, handler, xmpp, address);
    }
    // Destroy, edit and member removal share SimpleResponseHandler, whereas create and member add
    // have handler types of their own.
    bool sendHuddletDestroy(const vn_guid& huddletGuid, Vc::SimpleResponseHandler* handler,
                            Stream* xmpp, const char* address) override {
        return Vc::sendHuddletDestroy(huddletGuid, handler, xmpp, address);
    }
    bool sendHuddletEdit(const VnHuddletMessages::HuddletEdit& huddlet,
                         Vc::SimpleResponseHandler* handler, Stream* xmpp,
                         const char* address) override {
        return Vc::sendHuddletEdit(huddlet, handler, xmpp, address);
    }
    // memberJid is the member to add and address is where the request goes; both are C strings, so
    // mixing them up would compile.
    bool sendAddHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                              Vc::HuddletMemberAddResponseHandler* handler, Stream* xmpp,
                              const char* address) override {
        return Vc::sendAddHuddletMember(huddletGuid, memberJid, handler, xmpp, address);
    }
    bool sendRemoveHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                                 Vc::SimpleResponseHandler* handler, Stream* xmpp,
                                 const char* address) override {
        return Vc::sendRemoveHuddletMember(huddletGuid, memberJid, handler, xmpp, address);
    }
};

}  // namespace

// Callers get a reference to one shared object with static storage, which they must not delete.
VnControl::SessionEntryInterface& sessionLayerEntry() {
    // Made on the first call; the language guarantees a single construction even if several
    // threads arrive together. With no data members in the class, later calls need no lock either.
    static SessionLayerEntry entry;
    return entry;
}

}  // namespace Xmpp
}  // namespace ClientCore
