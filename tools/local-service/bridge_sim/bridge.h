// The simulated call bridge: answers the control-protocol requests that
// reach its component stream in the management-client namespace (pre-hello,
// hello, keepalive, TURN servers, conference URI lookup, callConference)
// from a scenario (the pre-hello answer lists the configured hosts and, unless
// the scenario says otherwise, the TURN server), and publishes each running
// conference's participant list on the pubsub component.
//
// Every request is checked before it is answered: the reader must accept
// the payload (bad-request otherwise), the sender must be a full JID of a
// scenario user on the service's domain (forbidden otherwise), and the
// requests that need a session (keepalive, TURN, callConference, URI lookup)
// must come from a resource that said hello (not-authorized otherwise).
// Unknown elements get feature-not-implemented. Nothing a client sends stops
// the bridge.
//
// Owner: the program (or a test); the stream outlives the bridge. Handlers
// run on the stream's receive thread; delayed answers on the bridge's own
// sender thread; log() from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/xmpp/common_interface.h"
#include "tools/local-service/bridge_sim/scenario.h"

struct SessionDescription;

namespace BridgeSim {

struct BridgeConfig {
    std::string domain;        // the users' domain ("example.test")
    std::string component;     // the bridge's own JID ("bridge.example.test")
    std::string pubsubServer;  // where conference nodes live ("pubsub.example.test")
    std::string turnHost;      // the TURN server handed out (dotted address)
    uint16_t turnPort = 0;     // 0: no TURN server is handed out
    std::string turnUser;
    std::string turnPassword;  // never logged
    // The bridge's own addresses its pre-hello answer lists (at most 4 are sent).
    std::vector<VnManagementClientMessages::PreHelloHost> hosts;
    // The media endpoint: its answer to the offer of the session named by
    // the GUID text (the caller destroys it; null: the session's media
    // failed), and the end of that session. Unset: the offer's own
    // description is played back. Called on the stream's receive thread.
    std::function<SessionDescription*(const std::string& session, const SessionDescription* offer)>
        answerOffer;
    std::function<void(const std::string& session)> closeSession;
    // With answerOffer: the device answers name the bridge's mix and
    // composed picture as the participation's streams, and a client's
    // selection of them hands their multiplex keys here (0: not selected),
    // with what it told of the picture's display: whether it lays the
    // picture out itself (it asked for the media information) and the
    // display's size (0 x 0: not told).
    struct PictureDisplay {
        bool clientCompose = false;
        uint32_t width = 0, height = 0;
    };
    std::function<void(const std::string& session, uint32_t audioKey, uint32_t videoKey,
                       const PictureDisplay& display)>
        selectStreams;
    // A client's later configuration of the composed picture: what it tells
    // of the picture's display now (its size after a resize).
    std::function<void(const std::string& session, const PictureDisplay& display)> configureDisplay;
    // The media endpoint's bots, which take part in every conference: each
    // joiner finds them on the conference's participant list, connected,
    // under their participation GUID, whose hash is the uid of their panes.
    struct Bot {
        std::string name;
        vn_guid participation{};
        bool presents = false;  // its content is the conference's presentation
    };
    std::vector<Bot> bots;
    // With answerOffer, while someone presents (a bot, or a client that
    // advertises its content): the device answers also name a presentation
    // stream of the bridge's (the presenter's content alone) besides the
    // composed picture, which then offers the combined layout too; a
    // client's selection hands the presentation's multiplex key here (0:
    // not selected, the content stays in the composed picture).
    std::function<void(const std::string& session, uint32_t presentationKey)> selectPresentation;
};

class Bridge {
public:
    Bridge(Xmpp::CommonInterface& stream, const Scenario& scenario, const BridgeConfig& config);
    ~Bridge();  // unregisters, stops the sender thread, deletes the participant nodes
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Publishes each huddlet's member list on the pubsub component and makes
    // the participant list nodes of the conferences that run from the start
    // (after the stream is up); the nodes are deleted when the bridge ends.
    // Called again after every reconnect, it makes each node anew (the
    // server may have lost it) and publishes the items again, the messages
    // the boards keep included.
    void publishServiceItems();

    // The stream of the extra resource signed in as `user` (a scenario user's
    // name): the user's own-account items that change with requests (recent
    // calls, connections) are published through it. The stream outlives the
    // bridge. Any thread.
    void setAccountStream(const std::string& user, Xmpp::CommonInterface* stream);
    // A bridge that starts knows none of the user's conference
    // participations: the account's devices item is published empty and its
    // active call item names none (through the account's stream), so that a
    // client left in a call of the bridge's earlier run ends it.
    void forgetParticipations(const std::string& user);

    // One line per request handled: "<element> from <jid>: <outcome>".
    std::vector<std::string> log() const;

    class Implementation;

private:
    std::unique_ptr<Implementation> m_implementation;
};

}  // namespace BridgeSim
