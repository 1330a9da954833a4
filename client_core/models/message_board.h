// The message board of one call or one huddlet: a short cache of the newest
// messages of its wall (ordered by wall index, or by time for messages
// without one), the user's last-seen time and the link to the wall that
// receives and sends the messages (the huddlet wall of a huddlet, the
// conference wall of a call).
//
// Threads and locks: the walls report on the XMPP receive thread and take
// the tree lock to queue events; the GUI thread pops them (nextEvent) and
// changes the cache and the last-seen time there, taking the lock again only
// to free nodes and to touch the activity list. Attach, detach, post and the
// other commands run on the GUI thread without the lock.
//
// Lifetime: made through the huddlet model factories for its owner, lives as
// long as the owner; the owner detaches the walls before signalDestroy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/models/client_core_models.h"
#include "client_core/session_api/conference_wall_interface.h"
#include "client_core/session_api/huddlet_wall_interface.h"
#include "common/vn_random/vn_guid.h"

namespace ClientCore {
namespace Models {

class Call;
class Contact;
class Huddlet;

// Finds the contact of a call participant by participation GUID (the
// call's participant list); tree lock held.
class BoardParticipantFinder {
public:
    virtual ~BoardParticipantFinder() = default;
    virtual Contact* findParticipantContact(const vn_guid& participation) = 0;
};

class MessageBoard : public Model,
                     public VnControl::ConferenceWallEventHandler,
                     public VnControl::HuddletWallEventHandler {
public:
    // Cached messages kept (more only while range markers are added).
    static constexpr uint32_t kCacheSize = 52;
    // Messages searched from the newest for a duplicate.
    static constexpr uint32_t kDuplicateWindow = 50;

    // One cached message, owned by the cache or by an event.
    struct Node {
        enum KIND : uint32_t { KIND_MESSAGE = 0, KIND_RANGE_MARKER = 3 };
        uint32_t kind = KIND_MESSAGE;
        Contact* from = nullptr;
        std::string senderName;
        std::string text;
        int64_t timestamp = 0;
        bool seen = false;
        vn_guid guid{};
        uint64_t index = 0;
        std::string idText;
        Node* older = nullptr;
        Node* newer = nullptr;
    };

    class Event {
    public:
        enum KIND : uint32_t {
            KIND_MESSAGE = 0,
            KIND_MESSAGE_WITH_GUID = 1,
            KIND_MESSAGE_DELETED = 2,
            KIND_RANGE_DELETED = 3,
            KIND_LAST_READ = 4,
            KIND_OLD_MESSAGES_COMPLETE = 5,
        };
        explicit Event(uint32_t kind) : m_kind(kind) {}
        ~Event();
        uint32_t getKind() const { return m_kind; }
        Contact* getSender() const { return m_node ? m_node->from : nullptr; }
        std::string getSenderName() const { return m_node ? m_node->senderName : std::string(); }
        std::string getText() const { return m_node ? m_node->text : std::string(); }
        bool isSeen() const { return m_node && m_node->seen; }
        int64_t getTimestamp() const;
        vn_guid getGuid() const;
        uint64_t getIndex() const { return m_node ? m_node->index : 0; }
        uint64_t getRangeStart() const { return m_rangeStart; }
        uint64_t getRangeEnd() const { return m_rangeEnd; }
        std::string getIdText() const { return m_node ? m_node->idText : std::string(); }
        // Whether the event still owns its node (freed with it).
        bool ownsNode() const { return m_ownsNode; }
        // Frees a node the event still owns (takes the tree lock).
        void release();

    private:
        friend class MessageBoard;
        uint32_t m_kind;
        bool m_ownsNode = false;
        Node* m_node = nullptr;
        UserModels* m_user = nullptr;
        vn_guid m_guid{};
        int64_t m_timestamp = 0;
        uint64_t m_rangeStart = 0;
        uint64_t m_rangeEnd = 0;
    };

    class Enumerator {
    public:
        virtual ~Enumerator() = default;
        virtual void visit(const Node* node) = 0;
    };

    // Tree lock held; exactly one of call and huddlet.
    MessageBoard(UserModels* user, Call* call, Huddlet* huddlet);
    ~MessageBoard() override;
    void signalDestroy() override;
    void dump(TextWriter* writer) override;

    // --- GUI thread -------------------------------------------------------
    std::unique_ptr<Event> nextEvent();
    uint32_t enumerateMessagesNewestFirst(Enumerator* enumerator) const;
    uint32_t enumerateMessagesOldestFirst(Enumerator* enumerator) const;
    bool getLatestMessage(Enumerator* enumerator) const;
    bool isNewestMessageSeen() const;
    void markAllSeen();
    void setLastSeen(int64_t timestamp);
    int64_t getLastSeen() const { return m_lastSeen; }
    bool postMessage(const char* text);
    bool requestOlderMessages(const vn_guid* message, uint32_t maximum);
    bool requestOlderMessages(uint32_t maximum);
    bool deleteAllMessages();
    bool canPost() const;
    bool canDeleteMessages() const;
    bool hasWall() const { return m_conferenceWall || m_huddletWall; }
    bool isCallBoard() const { return m_call != nullptr; }
    bool isHuddletBoard() const { return m_huddlet != nullptr; }

    // --- the owners and the user models -----------------------------------
    // guid and server null: detach.
    void attachHuddletWall(const vn_guid* guid, const char* server);
    void attachConferenceWall(const vn_guid* guid, const char* server);
    void detachWalls();
    void setWallServer(const char* server);
    // GUI thread, tree lock not held: the walls' streams are reached
    // without it.
    void setLowTraffic(bool lowTraffic);
    void lastReadChanged(int64_t timestamp);
    // For a call board: the call's message-board-enabled flag and the
    // finder of participants' contacts (not owned; null: none).
    void setCallPostingEnabled(bool enabled) { m_callPostingEnabled = enabled; }
    void setParticipantFinder(BoardParticipantFinder* finder) { m_participantFinder = finder; }
    // The huddlet's destructor.
    void clearHuddlet() { m_huddlet = nullptr; }
    // What the board was last bound to (a wall is made only when the
    // session can make one). GUI thread.
    enum WALL_KIND : uint32_t { WALL_NONE = 0, WALL_CONFERENCE = 1, WALL_HUDDLET = 2 };
    WALL_KIND getBoundWallKind() const { return m_boundKind; }
    const vn_guid& getBoundWallGuid() const { return m_wallGuid; }
    // The owning call is going (tree lock held).
    void clearCall() { m_call = nullptr; }
    Huddlet* getHuddlet() const { return m_huddlet; }
    Call* getCall() const { return m_call; }
    // Tree lock held (tests and dumps).
    uint32_t cachedCount() const;

    // Wall callbacks (receive thread; take the tree lock).
    void messageReceived(const VnHuddletMessages::HuddletMessage& record,
                         const std::string& text) override;
    void oldMessageRequestComplete() override;
    void messageReceived(const vn_guid& sender, const char* itemId, int64_t timestamp,
                         const char* text) override;

private:
    Node* makeNode(Contact* from);
    // Tree lock held: takes the node out of any contact and frees it.
    void freeNode(Node* node) VN_REQUIRES(modelTree);
    void unlink(Node* node);
    void linkBefore(Node* node, Node* newer, Node* older);
    // GUI thread, no tree lock: what popping an event does to the cache.
    // A new message is cached in order (false: already cached, dropped);
    // one too old to keep stays with its event.
    bool cacheMessage(Event& event);
    // Among the newest kDuplicateWindow messages, by GUID or by item id.
    bool isCached(const Node& message, bool byGuid) const;
    // Cuts the cache to 51 nodes for a message newer than the 52nd; false
    // when the message is too old to keep.
    bool makeRoomFor(const Node& message);
    void dropCachedMessage(const vn_guid& guid);
    void cacheRangeMarker(Event& event);
    void queue(std::unique_ptr<Event> event) VN_REQUIRES(modelTree);
    void freeAll() VN_REQUIRES(modelTree);
    void destroyWalls();

    Node* m_newest = nullptr;
    Node* m_oldest = nullptr;
    int64_t m_lastSeen = 0;
    bool m_lowTraffic = false;
    VnControl::ConferenceWallInterface* m_conferenceWall = nullptr;  // owned
    VnControl::HuddletWallInterface* m_huddletWall = nullptr;        // ends itself
    vn_guid m_wallGuid{};
    std::string m_wallServer;
    ModelEventQueue<Event> m_events;
    Call* m_call;
    WALL_KIND m_boundKind = WALL_NONE;  // GUI thread
    Huddlet* m_huddlet;
    int64_t m_creationTime;
    bool m_callPostingEnabled = false;
    BoardParticipantFinder* m_participantFinder = nullptr;
};

}  // namespace Models
}  // namespace ClientCore
