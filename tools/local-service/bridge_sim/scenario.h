// What the simulated service holds and how it answers, read from a JSON
// scenario file:
//
//   { "users":       [ { "name": "alice", "display": "...", "first": "...",
//                        "last": "...", "guest": false } ],
//     "conferences": [ { "guid": "...", "name": "...", "type": "scheduled",
//                        "uri": "...", "numericId": "...", "passcode": "...",
//                        "instance": "...", "huddlet": "...",
//                        "users": ["alice"] } ],
//     "huddlets":    [ { "guid": "...", "name": "...", "uri": "...",
//                        "passcode": "...", "members": ["alice", "bob"] } ],
//     "directory":   [ { "name": "...", "jid": "...", "email": "...",
//                        "phone": "..." } ],
//     "answers":     { "clientHello": { "reply": "error",
//                                       "error": "not-acceptable",
//                                       "delayMs": 0 },
//                      "uriLookup": { "resultDelayMs": 30000 } },
//     "preHello":    { "hosts": [ "reachable", "unreachable",
//                                 "192.0.2.7:5004", "[2001:db8::7]:5004" ],
//                      "turnServers": true },
//     "boards":      { "keep": 200, "page": 50 },
//     "invitees":    [ { "uri": "...", "answer": "rejected", "afterMs": 300 } ],
//     "invitations": [ { "conference": "...", "user": "alice",
//                        "inviter": "Bob Builder", "persistent": false } ],
//     "moderators":  [ { "conference": "...", "user": "alice",
//                        "otherDevice": true } ] }
//
// moderators own a scenario conference (required, as is the user): the
// user's participations in it may end it and add or remove participants
// (any conference's end takes every participation in it away). With
// otherDevice, another device of the same user takes part as the user
// joins: the simulator's own sign-in of the user (--account) becomes
// available and is listed on the conference's participant list and among
// the user's call participations, so that the client may disconnect itself
// and leave the call to that device. One entry per user and conference.
//
// invitations ring on a user's devices: once per run, at the user's first
// hello after the start, the user's devices node gains a participation in
// the conference (a scenario conference's GUID, required) that rings, names
// the inviter and is a persistent invitation or a transient one. The
// client's resourceRinging and resourceIgnore are logged; an ignore takes
// the participation away.
//
// preHello says what the pre-hello answer lists: the bridge's own addresses
// (at most 4; "reachable" is a loopback UDP port of the simulator that
// answers the client's probes, "unreachable" one that it holds and never
// answers, anything else a literal ADDRESS:PORT) and whether the TURN server
// is listed (default true).
//
// boards bounds each huddlet's message board: it keeps its newest "keep"
// messages (1 to 10000, default 200; older ones are dropped and the oldest
// kept becomes the board's first message), and getMessages answers at most
// "page" of them (1 to 1000, default 50) also when maxMessages is 0, absent
// or larger, so that no "messages" request grows with the board.
//
// invitees say how an invited address answers: it is listed ringing as
// every invitee is, then after "afterMs" (0 to 60000, default 300) taken
// off the participant list, and disconnectedCallInfo about it answers the
// reason "answer" names ("busy", "rejected" (the default), "timeout", ...:
// the protocol's disconnect reason names). "uri" is required and unique.
//
// Every key is optional except where said; unknown keys, wrong types,
// malformed GUIDs, duplicates and names that refer to nothing are refused
// with a line that starts "LINE:COLUMN: PATH:" (PATH like
// "conferences[1].guid").
// Plain records and one function; callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/vn_random/vn_guid.h"
#include "platform/ip_address/ip_address.h"

namespace BridgeSim {

struct ScenarioUser {
    std::string name;  // the JID's local part (required)
    std::string display, first, last;
    bool guest = false;
};

struct ScenarioConference {
    vn_guid guid{};  // configured GUID (required)
    std::string name;
    uint32_t type = 0;  // VnManagementClientMessages::ConferenceType; "configured" by default
    std::string uri, numericId, passcode;
    std::string dialIn;  // the phone number that dials in, with the numeric id
    vn_guid instance{};  // running instance; null: made at the first join
    vn_guid huddlet{};
    std::vector<std::string> users;  // who sees it; empty: every user
};

struct ScenarioHuddlet {
    vn_guid guid{};  // required
    std::string name, uri, passcode;
    std::vector<std::string> members;
};

struct ScenarioInvitation {
    vn_guid conference{};  // a scenario conference (required)
    std::string user;      // the invited user (required)
    std::string inviter;
    bool persistent = false;
};

struct ScenarioModerator {
    vn_guid conference{};  // a scenario conference (required)
    std::string user;      // the owning user (required)
    bool otherDevice = false;
};

struct ScenarioDirectoryEntry {
    std::string name;  // required
    std::string jid, email, phone;
};

enum ReplyKind { REPLY_RESULT, REPLY_ERROR, REPLY_SILENCE };

struct ScenarioAnswer {
    ReplyKind reply = REPLY_RESULT;
    uint32_t error = 0;  // Xmpp::StanzaErrorCondition for REPLY_ERROR
    uint32_t delayMs = 0;
    // Of a request answered in two phases (uriLookup, directorySearch): how
    // long after its answer the result follows, as a busy directory's does.
    uint32_t resultDelayMs = 0;
};

// One of the bridge's own addresses in the pre-hello answer.
struct ScenarioHost {
    enum Kind { HOST_FIXED, HOST_REACHABLE, HOST_UNREACHABLE };
    Kind kind = HOST_FIXED;
    IpAddress address{};  // HOST_FIXED only
    uint16_t port = 0;    // HOST_FIXED only
};

struct ScenarioBoards {
    static constexpr uint32_t kMaxKeep = 10000;
    static constexpr uint32_t kMaxPage = 1000;
    uint32_t keep = 200;
    uint32_t page = 50;
};

struct ScenarioPreHello {
    static constexpr size_t kMaxHosts = 4;  // what the answer can carry
    std::vector<ScenarioHost> hosts;
    bool turnServers = true;
};

struct ScenarioInvitee {
    static constexpr uint32_t kMaxAfterMs = 60000;
    std::string uri;      // the invited address (required)
    uint32_t reason = 4;  // VnManagementClientMessages::DisconnectReason; rejected
    uint32_t afterMs = 300;
};

struct Scenario {
    std::vector<ScenarioUser> users;
    std::vector<ScenarioConference> conferences;
    std::vector<ScenarioHuddlet> huddlets;
    std::vector<ScenarioDirectoryEntry> directory;
    std::vector<ScenarioInvitation> invitations;
    std::map<std::string, ScenarioAnswer> answers;  // by request element name
    ScenarioPreHello preHello;
    ScenarioBoards boards;
    std::vector<ScenarioInvitee> invitees;
    std::vector<ScenarioModerator> moderators;

    const ScenarioUser* user(const std::string& name) const;
    // The user's moderation of a scenario conference (null: none).
    const ScenarioModerator* moderator(const std::string& user, const vn_guid& conference) const;
    // How to answer a request element (the default: a result at once).
    ScenarioAnswer answer(const std::string& element) const;
    // How an invited address answers (null: it rings on).
    const ScenarioInvitee* invitee(const std::string& uri) const;
};

// The request elements whose answer a scenario may set.
const std::vector<std::string>& answerableElements();

// Reads a scenario; false with *error set (one line, see above).
bool parseScenario(const std::string& text, Scenario* out, std::string* error);
// Reads the file; errors start with the file name.
bool loadScenarioFile(const std::string& path, Scenario* out, std::string* error);

}  // namespace BridgeSim
