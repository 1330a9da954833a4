// The simulated service's other requests: resources and connections,
// conferences and participants, huddlets and their message boards.
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

#include <cstdio>
#include <cstring>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_resource_control_messages/resource_list_messages.h"

namespace BridgeSim {

// Registers the acts by element name. addModeratorRequests and logBefore skip a name they do not
// find in m_acts, so the acts they wrap have to be registered before them.
void Bridge::Implementation::addServiceRequests() {
    addResourceRequests();
    addConferenceRequests();
    addConferenceParticipantRequests();
    addHuddletRequests();
}

// The user's resources and connections.
void Bridge::Implementation::addResourceRequests() {
    // The user's resources are the user's resource list, republished at each change.
    auto fill = [](Mc::ResourceListEntry* e, uint32_t type, const char* name,
                   const Mc::ResourceParameters& p) {
        // Used by create and modify alike. It sets only type, name and parameters, so a modify
        // keeps the entry's guid and its current activations.
        e->type = type;
        // Cuts a name that is too long for the entry and always terminates it.
        std::snprintf(e->name, sizeof e->name, "%s", name);
        // Only the parameters that match the type are copied; a type other than RDP is stored with
        // the SIP ones.
        if (type == Mc::RESOURCE_TYPE_RDP)
            e->parameters.rdp = p.rdp;
        else
            e->parameters.sip = p.sip;
    };
    // The pattern of most acts here: read the request, answer malformed if that fails, check and
    // change the maps under m_sessionMutex, and leave publishing to reply.before, which runs once
    // the act has returned and its lock is gone.
    route<Mc::ResourceCreateRequestReader>(
        "resourceCreate", Mc::isResourceCreate,
        [this, fill](const ScenarioUser& u, const std::string& f) {
            Mc::ResourceCreateRequest r{};
            if (!readerOf<Mc::ResourceCreateRequestReader>("resourceCreate").getRequest(&r))
                return malformed();
            // One guid serves as the key in both maps, as the entry's configuredGuid and as the id
            // the client is told, which it sends back to modify, destroy or activate the resource.
            const vn_guid guid = newGuid();
            Mc::ResourceListEntry entry{};
            entry.configuredGuid = guid;
            fill(&entry, r.type, r.name, r.parameters);
            {
                VnStdLock lock(m_sessionMutex);
                // The owner is the bare address, so a resource made from user@host/phone can be
                // changed from user@host/desk as well. m_resources and m_resourceEntries are
                // filled and erased together; keep them in step.
                m_resources[guidText(guid)] = bareOf(f);
                m_resourceEntries[guidText(guid)] = entry;
            }
            Reply reply = result([&](TextWriter& w) { Mc::writeCreating(w, guid); });
            // The name is copied into the closure, because u is a reference that need not outlive
            // the act.
            reply.before = [this, user = u.name] { publishResources(user); };
            return reply;
        },
        m_sip, m_rdp);
    // Overwrites a resource the sender already owns; the guid stays the same and the list is
    // published again.
    route<Mc::ResourceModifyRequestReader>(
        "resourceModify", Mc::isResourceModify,
        [this, fill](const ScenarioUser& u, const std::string& f) {
            Mc::ResourceModifyRequest r{};
            if (!readerOf<Mc::ResourceModifyRequestReader>("resourceModify").getRequest(&r))
                return malformed();
            // Held until the act returns, so the resource cannot vanish between the ownership
            // check and the change.
            VnStdLock lock(m_sessionMutex);
            // Someone else's resource is answered like one that does not exist, so the sender
            // learns nothing of it. The check also guards the operator[] below, which would
            // otherwise create an entry for an unknown guid.
            if (!ownedBy(m_resources, r.guid, bareOf(f)))
                return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such resource of the sender");
            fill(&m_resourceEntries[guidText(r.guid)], r.type, r.name, r.parameters);
            Reply reply;
            reply.before = [this, user = u.name] { publishResources(user); };
            return reply;
        },
        m_sip, m_rdp);
    route<Mc::ResourceDestroyRequestReader>(
        "resourceDestroy", Mc::isResourceDestroy,
        [this](const ScenarioUser& u, const std::string& f) {
            vn_guid guid{};
            if (!readerOf<Mc::ResourceDestroyRequestReader>("resourceDestroy").getRequest(&guid))
                return malformed();
            VnStdLock lock(m_sessionMutex);
            if (!ownedBy(m_resources, guid, bareOf(f)))
                return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such resource of the sender");
            // Both maps lose the guid under one lock, so neither an owner without an entry nor an
            // entry without an owner is left behind.
            m_resources.erase(guidText(guid));
            m_resourceEntries.erase(guidText(guid));
            Reply reply;
            reply.before = [this, user = u.name] { publishResources(user); };
            return reply;
        });
    // Starts one more activation of a configured resource. The request names the configured guid
    // and the answer carries a new active guid, which deactivate takes later; a resource can have
    // several at once.
    route<Mc::ActivateResourceRequestReader>(
        "activate", Mc::isActivate, [this](const ScenarioUser& u, const std::string& f) {
            vn_guid guid{};
            if (!readerOf<Mc::ActivateResourceRequestReader>("activate").getRequest(&guid))
                return malformed();
            const vn_guid active = newGuid();
            {
                VnStdLock lock(m_sessionMutex);
                if (!ownedBy(m_resources, guid, bareOf(f)))
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                                   "no such resource of the sender");
                Mc::ResourceListEntry& e = m_resourceEntries[guidText(guid)];
                // activeCount is also the index of the next free slot, so a full array has to be
                // refused before the write. With a count of 2 the new guid goes into slot 2 and
                // the count becomes 3.
                if (e.activeCount >= Mc::kMaxActiveGuids)
                    return refused(Xmpp::STANZA_ERROR_RESOURCE_CONSTRAINT, "too many activations");
                e.activeGuids[e.activeCount++] = active;
                // Called with the session lock held and with the entry by reference, so the device
                // is made from the entry as it stands after the activation was added.
                addResourceDevice(u.name, f, e, active);
            }
            Reply reply = result([&](TextWriter& w) { Mc::writeActivating(w, active); });
            // An activation shows in two lists, as an active guid of the resource and as a device
            // of the user, so both are published.
            reply.before = [this, user = u.name] {
                publishResources(user);
                publishDevices(user);
            };
            return reply;
        });
    // The request carries only the active guid, not the resource it belongs to, so the sender's
    // resources are searched for it.
    route<Mc::DeactivateResourceRequestReader>(
        "deactivate", Mc::isDeactivate, [this](const ScenarioUser& u, const std::string& f) {
            vn_guid active{};
            if (!readerOf<Mc::DeactivateResourceRequestReader>("deactivate").getRequest(&active))
                return malformed();
            VnStdLock lock(m_sessionMutex);
            for (auto& r : m_resourceEntries) {
                Mc::ResourceListEntry& e = r.second;
                // Other users' resources are passed over, so an activation of theirs ends in the
                // same item-not-found answer as an unknown guid.
                if (!ownedBy(m_resources, e.configuredGuid, bareOf(f))) continue;
                for (uint32_t i = 0; i < e.activeCount; ++i) {
                    if (!vn_guid_equal(&e.activeGuids[i], &active)) continue;
                    // The last guid fills the gap, so the order is not kept: removing a from a, b,
                    // c leaves c, b with a count of 2. When the match is itself the last, it is
                    // assigned to itself and only the count drops.
                    e.activeGuids[i] = e.activeGuids[--e.activeCount];
                    // The device is keyed by the text of the same active guid, so it goes with the
                    // activation.
                    m_devices.erase(guidText(active));
                    Reply reply;
                    reply.before = [this, user = u.name] {
                        publishResources(user);
                        publishDevices(user);
                    };
                    // Returning here ends both loops right after the array has changed, so the
                    // shortened array is not walked any further.
                    return reply;
                }
            }
            return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such activation of the sender");
        });
    // Joins a source and a sink, each named by an active guid rather than by a configured one. The
    // new connection gets a guid of its own, which destroy and configure refer to.
    route<Mc::ResourceConnectionCreateRequestReader>(
        "connectionCreate", Mc::isConnectionCreate,
        [this](const ScenarioUser& u, const std::string& f) {
            Mc::ConnectionCreateRequest r{};
            if (!readerOf<Mc::ResourceConnectionCreateRequestReader>("connectionCreate")
                     .getRequest(&r))
                return malformed();
            const vn_guid guid = newGuid();
            Mc::ConnectionListEntry entry{};
            entry.guid = guid;
            entry.sourceActiveGuid = r.sourceGuid;
            entry.sinkActiveGuid = r.sinkGuid;
            entry.parameters = r.parameters;
            {
                VnStdLock lock(m_sessionMutex);
                // As with resources, owner and entry sit in two maps under the same key and are
                // written under one lock.
                m_connections[guidText(guid)] = bareOf(f);
                m_connectionEntries[guidText(guid)] = entry;
            }
            Reply reply = result([&](TextWriter& w) { Mc::writeConnectionCreating(w, guid); });
            const std::string user = u.name;
            reply.before = [this, user] { publishConnections(user); };
            return reply;
        },
        m_connectionParameters);
    route<Mc::ResourceConnectionDestroyRequestReader>(
        "connectionDestroy", Mc::isConnectionDestroy,
        [this](const ScenarioUser& u, const std::string& f) {
            vn_guid guid{};
            if (!readerOf<Mc::ResourceConnectionDestroyRequestReader>("connectionDestroy")
                     .getRequest(&guid))
                return malformed();
            VnStdLock lock(m_sessionMutex);
            // ownedBy reads the shared map, so it is called with the lock held, here and in the
            // other acts that use it.
            if (!ownedBy(m_connections, guid, bareOf(f)))
                return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                               "no such connection of the sender");
            m_connections.erase(guidText(guid));
            m_connectionEntries.erase(guidText(guid));
            Reply reply;
            const std::string user = u.name;
            reply.before = [this, user] { publishConnections(user); };
            return reply;
        });
    // The connection has to belong to the sender; another user's is answered as if it did not
    // exist. Success is a plain empty reply.
    route<Mc::ResourceConnectionConfigureRequestReader>(
        "resourceConnectionConfigure", Mc::isResourceConnectionConfigure,
        [this](const ScenarioUser&, const std::string& f) {
            Mc::ConnectionConfigureRequest r{};
            if (!readerOf<Mc::ResourceConnectionConfigureRequestReader>(
                     "resourceConnectionConfigure")
                     .getRequest(&r))
                return malformed();
            VnStdLock lock(m_sessionMutex);
            if (!ownedBy(m_connections, r.connectionGuid, bareOf(f)))
                return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                               "no such connection of the sender");
            return Reply();
        },
        m_connectionParameters);
}

// Creating a conference only records it; instantiate gives it a running instance and deinstantiate
// takes that away. The instance guid is the state: null means not running.
void Bridge::Implementation::addConferenceRequests() {
    route<Mc::ConferenceCreateRequestReader>(
        "conferenceCreate", Mc::isConferenceCreate,
        [this](const ScenarioUser&, const std::string& f) {
            Mc::ConferenceParameters p{};
            if (!readerOf<Mc::ConferenceCreateRequestReader>("conferenceCreate").getRequest(&p))
                return malformed();
            const vn_guid guid = newGuid();
            {
                VnStdLock lock(m_sessionMutex);
                // Records who made the conference; conferenceDestroy accepts only that user, from
                // whichever device.
                m_createdConferences[guidText(guid)] = bareOf(f);
                m_conferences[guidText(guid)] = Conference();
                ScenarioConference& made = m_madeConferences[guidText(guid)];
                made.guid = guid;
                // strnlen stops at the end of the field, so a name that fills it without a
                // terminator is not read past.
                made.name.assign(p.name, strnlen(p.name, sizeof p.name));
            }
            return result([&](TextWriter& w) { Mc::writeConferenceCreating(w, guid); });
        });
    route<Mc::ConferenceDestroyRequestReader>(
        "conferenceDestroy", Mc::isConferenceDestroy,
        [this](const ScenarioUser&, const std::string& f) {
            vn_guid guid{};
            if (!readerOf<Mc::ConferenceDestroyRequestReader>("conferenceDestroy")
                     .getRequest(&guid))
                return malformed();
            VnStdLock lock(m_sessionMutex);
            // Ownership is tested before the running state, so the lookup below meets the entry
            // that conferenceCreate made instead of adding one for an unknown guid.
            if (!ownedBy(m_createdConferences, guid, bareOf(f)))
                return refused(Xmpp::STANZA_ERROR_NOT_ALLOWED, "not a conference the sender made");
            // A running conference has to be deinstantiated first; that is what releases its nodes
            // and clears the instance.
            if (!vn_guid_null(&m_conferences[guidText(guid)].instance))
                return refused(Xmpp::STANZA_ERROR_CONFLICT, "the conference is running");
            m_createdConferences.erase(guidText(guid));
            return Reply();
        });
    // Starts the conference, or joins the sender to the instance already running: the answer is
    // the same instance guid for everyone until it is ended.
    route<Mc::InstantiateConferenceRequestReader>(
        "instantiate", Mc::isInstantiate, [this](const ScenarioUser& u, const std::string& f) {
            vn_guid guid{};
            if (!readerOf<Mc::InstantiateConferenceRequestReader>("instantiate").getRequest(&guid))
                return malformed();
            if (!mayUseConference(u, f, guid))
                return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
                               "no such conference for the sender");
            vn_guid instance;
            {
                VnStdLock lock(m_sessionMutex);
                Conference& c = m_conferences[guidText(guid)];
                // Only the first request makes a guid. If one user gets instance X, a second one
                // asking later gets X too; after deinstantiate the next request makes a new one.
                if (vn_guid_null(&c.instance)) c.instance = newGuid();
                instance = c.instance;
            }
            Reply r = result([&](TextWriter& w) { Mc::writeInstantiating(w, instance); });
            const std::string key = guidText(guid);
            // Works on copies of the key and the instance, not on the Conference reference, which
            // is valid only for use under the lock.
            r.before = [this, key, instance] { participantNode(key, instance); };
            return r;
        });
    // The act only checks that the instance exists; the ending itself happens in reply.before.
    // addModeratorRequests relies on this split to end the participations before the nodes are
    // deleted.
    route<Mc::DeinstantiateConferenceRequestReader>(
        "deinstantiate", Mc::isDeinstantiate, [this](const ScenarioUser&, const std::string&) {
            vn_guid instance{};
            if (!readerOf<Mc::DeinstantiateConferenceRequestReader>("deinstantiate")
                     .getRequest(&instance))
                return malformed();
            VnStdLock lock(m_sessionMutex);
            // conferenceOfInstance returns the conference's key, or an empty string for an unknown
            // instance. It is called with the session lock held.
            std::string key = conferenceOfInstance(instance);
            if (key.empty()) return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such instance");
            Reply r;
            r.before = [this, key] {
                Xmpp::PubSubSenderInterface* node = nullptr;
                Xmpp::PubSubSenderInterface* wall = nullptr;
                {
                    VnStdLock lock(m_sessionMutex);
                    // The step runs after the act has returned and given up its lock, so it takes
                    // the lock again and looks the conference up afresh by key.
                    Conference& c = m_conferences[key];
                    vn_guid_set_null(&c.instance);
                    // Each node pointer is moved out and nulled under the lock, so no later reader
                    // of the Conference finds a node that is about to be deleted. The deletion
                    // itself happens outside the lock.
                    node = c.participants;
                    c.participants = nullptr;
                    wall = c.wall;
                    c.wall = nullptr;
                }
                // Either pointer may be null, when the conference has no such node.
                if (node) node->releaseAndDeleteNode();
                if (wall) wall->releaseAndDeleteNode();
            };
            return r;
        });
}

// Who takes part in a conference, and what media each receives.
void Bridge::Implementation::addConferenceParticipantRequests() {
    route<Mc::AddConferenceParticipantRequestReader>(
        "addConferenceParticipant", Mc::isAddConferenceParticipant,
        [this](const ScenarioUser&, const std::string&) {
            Mc::AddConferenceParticipant r{};
            if (!readerOf<Mc::AddConferenceParticipantRequestReader>("addConferenceParticipant")
                     .getRequest(&r) ||
                !r.uri[0])
                return malformed();
            std::string key;
            {
                VnStdLock lock(m_sessionMutex);
                key = conferenceOfInstance(r.instanceGuid);
            }
            // An instance that has ended is refused the same way as one that never existed,
            // because its guid no longer leads to a conference.
            if (key.empty()) return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such instance");
            Mc::ConferenceParticipantListEntry entry{};
            entry.clear();
            // The request gives only an address, so it stands in for the display name as well.
            setText(entry.name, r.uri);
            setText(entry.uri, r.uri);
            entry.activeGuid = newGuid();
            // An invited participant starts as ringing, unlike a moderator's other device, which
            // is listed as connected at once.
            entry.state = Mc::PARTICIPANT_STATE_RINGING;
            // The answer carries the entry's activeGuid, so the client can tell which participant
            // on the list came from its request.
            return publishedParticipant(key, r.instanceGuid, entry, [&](TextWriter& w) {
                Mc::writeAdding(w, entry.activeGuid);
            });
        });
    route<Mc::RemoveConferenceParticipantRequestReader>(
        "removeConferenceParticipant", Mc::isRemoveConferenceParticipant,
        [this](const ScenarioUser&, const std::string&) {
            vn_guid participant{};
            if (!readerOf<Mc::RemoveConferenceParticipantRequestReader>(
                     "removeConferenceParticipant")
                     .getRequest(&participant))
                return malformed();
            {
                VnStdLock lock(m_sessionMutex);
                // The participant guid in text form is also the item id, so one value serves for
                // the lookup and for the retraction.
                if (m_participants.find(guidText(participant)) == m_participants.end())
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such participant");
            }
            Reply reply;
            // Retracting waits until the act has returned, when the lock taken for the lookup has
            // long been released.
            reply.before = [this, itemId = guidText(participant)] { retractParticipant(itemId); };
            return reply;
        });
    // The common end of the three media block acts. It accepts a block for a running instance and
    // refuses others; what was asked shows in the line that logBefore writes. Despite its name,
    // conferenceGuid has to hold the instance guid, since it is looked up as one.
    auto mediaBlock = [this](const vn_guid& conference) {
        VnStdLock lock(m_sessionMutex);
        if (conferenceOfInstance(conference).empty())
            return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such instance");
        return Reply();
    };
    // mediaBlock is captured by value in each of the three acts, because it is a local of this
    // method and they outlive it.
    route<Mc::ParticipantRxMediaBlockOtherRequestReader>(
        "participantRxMediaBlockOther", Mc::isParticipantRxMediaBlockOther,
        [this, mediaBlock](const ScenarioUser&, const std::string&) {
            Mc::ParticipantRxMediaBlockOther r{};
            if (!readerOf<Mc::ParticipantRxMediaBlockOtherRequestReader>(
                     "participantRxMediaBlockOther")
                     .getRequest(&r))
                return malformed();
            return mediaBlock(r.conferenceGuid);
        });
    route<Mc::ParticipantRxMediaBlockSelfRequestReader>(
        "participantRxMediaBlockSelf", Mc::isParticipantRxMediaBlockSelf,
        [this, mediaBlock](const ScenarioUser&, const std::string&) {
            Mc::ParticipantRxMediaBlock r{};
            if (!readerOf<Mc::ParticipantRxMediaBlockSelfRequestReader>(
                     "participantRxMediaBlockSelf")
                     .getRequest(&r))
                return malformed();
            return mediaBlock(r.conferenceGuid);
        });
    route<Mc::ParticipantRxMediaBlockAllExceptSelfRequestReader>(
        "participantRxMediaBlockAllExceptSelf", Mc::isParticipantRxMediaBlockAllExceptSelf,
        [this, mediaBlock](const ScenarioUser&, const std::string&) {
            Mc::ParticipantRxMediaBlock r{};
            if (!readerOf<Mc::ParticipantRxMediaBlockAllExceptSelfRequestReader>(
                     "participantRxMediaBlockAllExceptSelf")
                     .getRequest(&r))
                return malformed();
            return mediaBlock(r.conferenceGuid);
        });
}

// Huddlet members and their message boards.
void Bridge::Implementation::addHuddletRequests() {
    // The scenario names members without a domain. Adding it gives the same bare form that
    // huddletCreate stores, so both kinds of member compare alike.
    for (const ScenarioHuddlet& h : m_scenario.huddlets)
        for (const std::string& m : h.members)
            m_huddletMembers[guidText(h.guid)].insert(m + "@" + m_config.domain);

    // The message boards.
    route<PostReader>(
        "postRequest", Hm::isPostRequest, [this](const ScenarioUser& u, const std::string& f) {
            Hm::HuddletMessagePost post{};
            std::string text;
            if (!readerOf<PostReader>("postRequest").take(&post, &text)) return malformed();
            // memberOf is called before the session lock is taken, in this and the other huddlet
            // acts; keep that order when changing them.
            if (!memberOf(post.huddlet, f))
                return refused(Xmpp::STANZA_ERROR_FORBIDDEN, "not a member");
            BoardMessage m;
            m.message.clear();
            // A message id chosen by the client is kept; a null one is replaced. The id goes into
            // the answer and also names the published item.
            m.message.id = vn_guid_null(&post.messageId) ? newGuid() : post.messageId;
            setText(m.message.from, bareOf(f));
            setText(m.message.displayName, u.display.empty() ? u.name : u.display);
            m.message.timestamp = static_cast<int64_t>(std::time(nullptr));
            m.text = text;
            const std::string key = guidText(post.huddlet);
            {
                VnStdLock lock(m_sessionMutex);
                std::vector<BoardMessage>& board = m_boards[key];
                // Counted on from the newest message, not from the board's size, so indexes keep
                // rising when old messages are dropped. With keep at 3, the fourth post gets index
                // 4 and leaves 2, 3, 4; the next gets 5.
                m.message.index = board.empty() ? 1 : board.back().message.index + 1;
                m.message.firstMessage = board.empty();
                board.push_back(m);
                // Only the newest are kept; the oldest kept is the first now.
                if (board.size() > m_scenario.boards.keep) {
                    // Erases from the front all but the last keep messages: four on the board with
                    // keep at 3 drops one. The cast makes the iterator offset signed.
                    board.erase(board.begin(),
                                board.end() - static_cast<long>(m_scenario.boards.keep));
                    board.front().message.firstMessage = true;
                }
            }
            // Index and firstMessage were set on m before it was copied to the board, so the
            // published item carries them too.
            std::string item = boardItem(m.message, m.text);
            const vn_guid id = m.message.id;
            const vn_guid huddlet = post.huddlet;
            Reply r = result([&](TextWriter& w) { Hm::writePostRequestResponse(w, id); });
            r.before = [this, huddlet, item, id] { publishBoard(huddlet, item, guidText(id)); };
            return r;
        });
    route<Hm::HuddletMessageDeleteRequestReader>(
        "deleteMessageRequest", Hm::isDeleteMessageRequest,
        [this](const ScenarioUser&, const std::string& f) {
            vn_guid huddlet{};
            bool all = false;
            if (!readerOf<Hm::HuddletMessageDeleteRequestReader>("deleteMessageRequest")
                     .getResult(&huddlet, &all))
                return malformed();
            if (!memberOf(huddlet, f)) return refused(Xmpp::STANZA_ERROR_FORBIDDEN, "not a member");
            // Refused before anything is touched, so asking to delete less than the whole board
            // leaves it as it was.
            if (!all)
                return refused(Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED,
                               "only the whole board can be deleted here");
            {
                VnStdLock lock(m_sessionMutex);
                // With the board gone, the next post finds it empty, gets index 1 and is marked as
                // the first message again.
                m_boards.erase(guidText(huddlet));
            }
            Reply r = result([&](TextWriter& w) { Hm::writeDeleteMessageResponse(w); });
            r.before = [this, huddlet] {
                // Purging removes the items but keeps the node, so its subscribers stay. Without a
                // node there is nothing to purge.
                if (Xmpp::PubSubSenderInterface* node = boardNode(guidText(huddlet)))
                    node->purgeNode();
            };
            return r;
        });
    // Answers in two parts: the reply gives only a session guid, and the messages follow in a
    // request of their own that carries the same guid.
    route<Hm::HuddletMessageGetRequestReader>(
        "getMessages", Hm::isGetMessages, [this](const ScenarioUser&, const std::string& f) {
            Hm::HuddletMessageGet get{};
            readerOf<Hm::HuddletMessageGetRequestReader>("getMessages").getResult(&get);
            if (!memberOf(get.huddlet, f))
                return refused(Xmpp::STANZA_ERROR_FORBIDDEN, "not a member");
            std::vector<BoardMessage> board;
            {
                VnStdLock lock(m_sessionMutex);
                // A copy, so that paging and composing run without the lock. A huddlet without
                // posts gives an empty board, and so an empty batch.
                board = m_boards[guidText(get.huddlet)];
            }
            // The newest first, before lastMessage when given, at most
            // maxMessages and never more than a page (0 asks for no bound).
            const uint32_t limit = get.maxMessages == 0 || get.maxMessages > m_scenario.boards.page
                                       ? m_scenario.boards.page
                                       : get.maxMessages;
            // The limit is the smaller of the two bounds: with a page of 20, asking for 0 or 50
            // gives 20 and asking for 5 gives 5.
            std::vector<BoardMessage> page;
            bool before = vn_guid_null(&get.lastMessage);
            // Walks from the newest back and skips up to and including lastMessage. With messages
            // 1 to 5, lastMessage 4 and a limit of 2, it skips 5 and 4 and takes 3 and 2. If
            // lastMessage is not on the board, the page stays empty.
            for (auto it = board.rbegin(); it != board.rend(); ++it) {
                if (!before) {
                    before = vn_guid_equal(&it->message.id, &get.lastMessage);
                    continue;
                }
                if (page.size() >= limit) break;
                page.push_back(*it);
            }
            const vn_guid session = newGuid();
            std::string messages;
            compose(&messages, [&](TextWriter& w) {
                Hm::HuddletMessageBatch batch{session, true, false};
                Hm::writeMessagesStart(w, batch);
                for (const BoardMessage& m : page) {
                    Hm::writeMessage(w, m.message);
                    // The text is free user input between the message's start and end tags, so it
                    // has to be escaped to keep the XML well formed.
                    w.writeXmlEscaped(m.text.c_str());
                    Hm::writeMessageEnd(w);
                }
                Hm::writeMessagesEnd(w);
            });
            Reply r = result([&](TextWriter& w) { Hm::writeFetching(w, session); });
            const std::string to = f;
            // Sent after the answer, so the client knows the session guid before the batch that
            // bears it arrives.
            m_afterAnswer = [this, to, messages] { sendRequest(to, messages); };
            return r;
        });

    route<Hm::UriQueryRequestReader>(
        "uriQuery", Hm::isUriQuery, [this](const ScenarioUser&, const std::string&) {
            Hm::UriQuery q{};
            if (!readerOf<Hm::UriQueryRequestReader>("uriQuery").getResult(&q)) return malformed();
            Hm::UriQueryResult r{};
            r.count = q.count;
            for (uint32_t i = 0; i < q.count && i < Hm::UriQueryResult::kMaxEntries; ++i) {
                // The asking huddlet goes along with each address, since the clash reported is one
                // with another huddlet.
                r.entries[i].status = addressTaken(q.entries[i].uri, q.huddlet)
                                          ? Hm::URI_STATUS_CLASH_OTHER_HUDDLET
                                          : Hm::URI_STATUS_AVAILABLE;
            }
            return result([&](TextWriter& w) { Hm::writeUriQueryResult(w, r); });
        });
    route<Hm::HuddletCreateRequestReader>(
        "huddletCreate", Hm::isHuddletCreate, [this](const ScenarioUser&, const std::string& f) {
            Hm::HuddletCreate c{};
            if (!readerOf<Hm::HuddletCreateRequestReader>("huddletCreate").getResult(&c))
                return malformed();
            // An address is optional and checked only when given. The new huddlet has no guid yet,
            // so a null one is passed where uriQuery passes the asking huddlet's.
            if (c.uriPresent && addressTaken(c.uri, vn_guid{}))
                return refused(Xmpp::STANZA_ERROR_CONFLICT, "address taken");
            const vn_guid guid = newGuid();
            {
                VnStdLock lock(m_sessionMutex);
                // The creator becomes the first member; without this nobody could pass the
                // membership check to add others.
                m_huddletMembers[guidText(guid)].insert(bareOf(f));
            }
            return result([&](TextWriter& w) { Hm::writeCreating(w, guid); });
        });
    route<Hm::HuddletEditRequestReader>(
        "huddletEdit", Hm::isHuddletEdit, [this](const ScenarioUser&, const std::string& f) {
            Hm::HuddletEdit e{};
            if (!readerOf<Hm::HuddletEditRequestReader>("huddletEdit").getResult(&e))
                return malformed();
            // Membership is the only right checked: members other than the creator may edit, and
            // likewise destroy the huddlet or change its members.
            return memberOf(e.guid, f) ? Reply()
                                       : refused(Xmpp::STANZA_ERROR_FORBIDDEN, "not a member");
        });
    route<Hm::HuddletDestroyRequestReader>(
        "huddletDestroy", Hm::isHuddletDestroy, [this](const ScenarioUser&, const std::string& f) {
            vn_guid guid{};
            if (!readerOf<Hm::HuddletDestroyRequestReader>("huddletDestroy").getResult(&guid))
                return malformed();
            if (!memberOf(guid, f)) return refused(Xmpp::STANZA_ERROR_FORBIDDEN, "not a member");
            VnStdLock lock(m_sessionMutex);
            // Dropping the member set takes the membership from everyone at once.
            m_huddletMembers.erase(guidText(guid));
            return Reply();
        });
    route<Hm::AddHuddletMemberRequestReader>(
        "addMember", Hm::isAddMember, [this](const ScenarioUser&, const std::string& f) {
            Hm::HuddletMemberChange c{};
            if (!readerOf<Hm::AddHuddletMemberRequestReader>("addMember").getResult(&c) ||
                !c.jid[0])
                return malformed();
            if (!memberOf(c.huddlet, f))
                return refused(Xmpp::STANZA_ERROR_FORBIDDEN, "not a member");
            VnStdLock lock(m_sessionMutex);
            // The address is stored just as it was sent, so removeMember has to name it in the
            // same form. Adding a member twice changes nothing and still succeeds.
            m_huddletMembers[guidText(c.huddlet)].insert(c.jid);
            return Reply();
        });
    route<Hm::RemoveHuddletMemberRequestReader>(
        "removeMember", Hm::isRemoveMember, [this](const ScenarioUser&, const std::string& f) {
            Hm::HuddletMemberChange c{};
            if (!readerOf<Hm::RemoveHuddletMemberRequestReader>("removeMember").getResult(&c))
                return malformed();
            if (!memberOf(c.huddlet, f))
                return refused(Xmpp::STANZA_ERROR_FORBIDDEN, "not a member");
            VnStdLock lock(m_sessionMutex);
            // erase returns how many were removed, so 0 means the address was not a member.
            // Members may remove themselves, since only the sender's own membership is required.
            if (!m_huddletMembers[guidText(c.huddlet)].erase(c.jid))
                return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such member");
            return Reply();
        });
}

}  // namespace BridgeSim
