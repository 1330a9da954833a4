// What the user models start in the session layer: the receivers, lists and
// walls that feed a model, the media session of a call, the branding URI
// lookup and the service's state-changing requests. The session layer
// implements it (client_core/xmpp/session_entry.h) and hands it to the tree
// through UserModelsServices::sessionEntry, so that the models link no
// session module.
//
// Ownership: the implementation outlives every user models that uses it.
// Threads: each operation may be called on any thread, as the session
// function it stands for; none takes the models' tree lock. The handlers,
// streams and servers given are as each function documents in its session
// header (client_core/vn_control, server_lists, huddlets_session,
// media_sessions).
#pragma once

#include <cstdint>

#include "client_core/session_api/branding_uri_handler.h"
#include "client_core/session_api/conference_info_interface.h"
#include "client_core/session_api/conference_wall_interface.h"
#include "client_core/session_api/huddlet_member_list_interface.h"
#include "client_core/session_api/huddlet_wall_interface.h"
#include "client_core/session_api/media_session_interface.h"
#include "client_core/session_api/participant_list_interface.h"
#include "client_core/session_api/request_handlers.h"
#include "common/vn_random/vn_guid.h"

namespace Xmpp {
// The declaration is enough here because the stream only passes through as a pointer. The type
// lives in the global Xmpp namespace, while the roster list interface declares another Xmpp inside
// ClientCore. That is why the signatures below write ::Xmpp: from ClientCore::VnControl, a plain
// Xmpp would find the inner namespace wherever both are visible.
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// Failure shows in the return value: null from the functions that make an object, false from those
// that send a request. After false the result handler is not called, so the caller must finish its
// own pending state there; after true the outcome comes later through the handler. Each operation
// is pure virtual, so a new one also needs an override in NoSessionEntry, or that class becomes
// abstract and can no longer be instantiated.
class SessionEntryInterface {
public:
    virtual ~SessionEntryInterface() = default;

    // ---- What feeds a model; null when nothing could be made ----
    virtual ParticipantListInterface* createParticipantList(ParticipantListEventHandler* handler,
                                                            const vn_guid& instanceGuid,
                                                            ::Xmpp::CommonInterface* stream,
                                                            const char* pubsubServer,
                                                            bool lowTraffic) = 0;
    // The receiver goes back through destroyConferenceInfoReceiver, unlike a participant list,
    // which is ended by its own release(). Deleting it directly would skip the unsubscribe that
    // has to come first.
    virtual ConferenceInfoReceiverInterface* createConferenceInfoReceiver(
        const vn_guid& conferenceGuid, bool configured, ConferenceInfoEventHandler* handler,
        ::Xmpp::CommonInterface* stream, const char* pubsubServer, bool lowTraffic) = 0;
    // Ends the subscription, then deletes the receiver (null is fine).
    virtual void destroyConferenceInfoReceiver(ConferenceInfoReceiverInterface* receiver) = 0;
    virtual HuddletMemberListInterface* createHuddletMemberList(
        HuddletMemberListEventHandler* handler, const vn_guid& huddlet,
        ::Xmpp::CommonInterface* xmpp, const char* pubsubServer, bool lowTraffic) = 0;
    virtual ConferenceWallInterface* createConferenceWall(ConferenceWallEventHandler* handler,
                                                          const vn_guid& conference,
                                                          ::Xmpp::CommonInterface* xmpp,
                                                          const char* pubsubServer,
                                                          bool lowTraffic) = 0;
    // A huddlet wall takes two addresses, one for requests and one for the pubsub service, where
    // the conference wall takes only the latter. The two strings are neighbours of the same type,
    // as are the two flags at the end, so a swapped pair compiles without a warning.
    virtual HuddletWallInterface* createHuddletWall(
        HuddletWallEventHandler* handler, const vn_guid& huddlet, ::Xmpp::CommonInterface* xmpp,
        const char* requestServer, const char* pubsubServer, bool noHistory, bool lowTraffic) = 0;
    // module null: the process's module.
    virtual MediaSessionInterface* findOrCreateMediaSession(
        MediaSessionModule* module, const MediaSessionParameters& parameters, const vn_guid& guid,
        ::Xmpp::CommonInterface* stream, const char* serverJid, FarEndStreamDirectory* directory,
        MediaSessionEventHandler* handler, Media::MediaFactoryInterface* factory,
        uintptr_t creationValue) = 0;
    // The caller gets an object for the running lookup instead of the plain bool of the requests
    // below, so null plays the part that false plays there.
    virtual BrandingUriLookup* startBrandingUriLookup(const vn_guid& brandingId,
                                                      BrandingUriRequestResponseHandler* handler,
                                                      ::Xmpp::CommonInterface* xmpp,
                                                      const char* managementServer) = 0;

    // ---- Requests; each answers whether it was sent ----
    virtual bool requestDisconnectInfo(const vn_guid& participationGuid,
                                       DisconnectInfoResponseHandler* handler,
                                       ::Xmpp::CommonInterface* xmpp, const char* address) = 0;
    // addressType carries an ADDRESS_TYPE value as a plain number, so the compiler accepts any
    // integer. Inviting a telephone number, for example, passes ADDRESS_TYPE_PHONE (3) with the
    // number in address. address names the invited party and serverAddress the service that
    // receives the request; both are strings, so exchanging them compiles too.
    virtual bool sendAddConferenceParticipant(const vn_guid& instanceGuid, uint32_t addressType,
                                              const char* address,
                                              ParticipantInviteResponseHandler* handler,
                                              ::Xmpp::CommonInterface* xmpp,
                                              const char* serverAddress) = 0;
    // Success delivers the scheduled GUID that sendAddScheduledParticipant needs as its first
    // argument, so adding participants has to wait for this answer.
    virtual bool sendConferenceSchedule(
        const VnManagementClientMessages::ConferenceSchedule& schedule,
        ScheduleConferenceResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
        const char* address) = 0;
    // Takes the GUID of a scheduled conference, whereas sendAddConferenceParticipant takes that of
    // a running instance. Both are plain vn_guid values, so nothing but the caller keeps them
    // apart. The GUID handed to success is the scheduled participant's.
    virtual bool sendAddScheduledParticipant(const vn_guid& scheduledGuid, uint32_t addressType,
                                             const char* address, GuidResponseHandler* handler,
                                             ::Xmpp::CommonInterface* xmpp,
                                             const char* serverAddress) = 0;
    // The new huddlet's GUID is known only from success, and the destroy and member requests below
    // need it. Escaping counts towards the size limit of the request: one "&" in a text becomes
    // the five characters "&amp;", so a text that fits unescaped can still make this return false.
    virtual bool sendHuddletCreate(const VnHuddletMessages::HuddletCreate& huddlet,
                                   CreateHuddletResponseHandler* handler,
                                   ::Xmpp::CommonInterface* xmpp, const char* address) = 0;
    // A true result says only that the request left; the huddlet counts as destroyed when success
    // arrives. The handler must stay alive until then, even if the caller drops its own huddlet
    // object at once.
    virtual bool sendHuddletDestroy(const vn_guid& huddletGuid, SimpleResponseHandler* handler,
                                    ::Xmpp::CommonInterface* xmpp, const char* address) = 0;
    virtual bool sendHuddletEdit(const VnHuddletMessages::HuddletEdit& huddlet,
                                 SimpleResponseHandler* handler, ::Xmpp::CommonInterface* xmpp,
                                 const char* address) = 0;
    // This handler type has the same two methods as SimpleResponseHandler but is unrelated to it,
    // so an object written for the removal below cannot be passed here unless it derives from
    // both.
    virtual bool sendAddHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                                      HuddletMemberAddResponseHandler* handler,
                                      ::Xmpp::CommonInterface* xmpp, const char* address) = 0;
    virtual bool sendRemoveHuddletMember(const vn_guid& huddletGuid, const char* memberJid,
                                         SimpleResponseHandler* handler,
                                         ::Xmpp::CommonInterface* xmpp, const char* address) = 0;
};

// Makes and sends nothing: the entry of a tree built without a session, and
// the base of the tests' entries that make only what they test.
class NoSessionEntry : public SessionEntryInterface {
public:
    // Null is the regular answer for "nothing could be made", so models built on this entry take
    // the same path as after a failed creation. The handler is neither kept nor called.
    ParticipantListInterface* createParticipantList(ParticipantListEventHandler*, const vn_guid&,
                                                    ::Xmpp::CommonInterface*, const char*,
                                                    bool) override {
        return nullptr;
    }
    ConferenceInfoReceiverInterface* createConferenceInfoReceiver(const vn_guid&, bool,
                                                                  ConferenceInfoEventHandler*,
                                                                  ::Xmpp::CommonInterface*,
                                                                  const char*, bool) override {
        return nullptr;
    }
    // Doing nothing is right only while createConferenceInfoReceiver returns null. A derived entry
    // that overrides the creation must override this as well, or its receivers are never
    // unsubscribed or deleted.
    void destroyConferenceInfoReceiver(ConferenceInfoReceiverInterface*) override {}
    HuddletMemberListInterface* createHuddletMemberList(HuddletMemberListEventHandler*,
                                                        const vn_guid&, ::Xmpp::CommonInterface*,
                                                        const char*, bool) override {
        return nullptr;
    }
    ConferenceWallInterface* createConferenceWall(ConferenceWallEventHandler*, const vn_guid&,
                                                  ::Xmpp::CommonInterface*, const char*,
                                                  bool) override {
        return nullptr;
    }
    HuddletWallInterface* createHuddletWall(HuddletWallEventHandler*, const vn_guid&,
                                            ::Xmpp::CommonInterface*, const char*, const char*,
                                            bool, bool) override {
        return nullptr;
    }
    // A null module does not select the process's module here; the result is null whatever is
    // passed.
    MediaSessionInterface* findOrCreateMediaSession(
        MediaSessionModule*, const MediaSessionParameters&, const vn_guid&,
        ::Xmpp::CommonInterface*, const char*, FarEndStreamDirectory*, MediaSessionEventHandler*,
        Media::MediaFactoryInterface*, uintptr_t) override {
        return nullptr;
    }
    BrandingUriLookup* startBrandingUriLookup(const vn_guid&, BrandingUriRequestResponseHandler*,
                                              ::Xmpp::CommonInterface*, const char*) override {
        return nullptr;
    }
    // False tells the caller that no outcome will follow. A derived entry that returns true from
    // this or a request below takes over the duty to report to the handler exactly once.
    bool requestDisconnectInfo(const vn_guid&, DisconnectInfoResponseHandler*,
                               ::Xmpp::CommonInterface*, const char*) override {
        return false;
    }
    bool sendAddConferenceParticipant(const vn_guid&, uint32_t, const char*,
                                      ParticipantInviteResponseHandler*, ::Xmpp::CommonInterface*,
                                      const char*) override {
        return false;
    }
    bool sendConferenceSchedule(const VnManagementClientMessages::ConferenceSchedule&,
                                ScheduleConferenceResponseHandler*, ::Xmpp::CommonInterface*,
                                const char*) override {
        return false;
    }
    bool sendAddScheduledParticipant(const vn_guid&, uint32_t, const char*, GuidResponseHandler*,
                                     ::Xmpp::CommonInterface*, const char*) override {
        return false;
    }
    // With no request sent, no huddlet GUID is ever reported, so code that waits for one must
    // react to false.
    bool sendHuddletCreate(const VnHuddletMessages::HuddletCreate&, CreateHuddletResponseHandler*,
                           ::Xmpp::CommonInterface*, const char*) override {
        return false;
    }
    bool sendHuddletDestroy(const vn_guid&, SimpleResponseHandler*, ::Xmpp::CommonInterface*,
                            const char*) override {
        return false;
    }
    bool sendHuddletEdit(const VnHuddletMessages::HuddletEdit&, SimpleResponseHandler*,
                         ::Xmpp::CommonInterface*, const char*) override {
        return false;
    }
    bool sendAddHuddletMember(const vn_guid&, const char*, HuddletMemberAddResponseHandler*,
                              ::Xmpp::CommonInterface*, const char*) override {
        return false;
    }
    // The override on each method turns a signature changed only in the interface into a compile
    // error here, instead of a silent second overload.
    bool sendRemoveHuddletMember(const vn_guid&, const char*, SimpleResponseHandler*,
                                 ::Xmpp::CommonInterface*, const char*) override {
        return false;
    }
};

}  // namespace VnControl
}  // namespace ClientCore
