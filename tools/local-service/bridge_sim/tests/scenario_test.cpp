// The scenario reader: the demo scenario reads as written, and every kind of
// bad input is refused with one line that names its place (line:column and
// key path), through the library and through bridge-sim --check.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/xmpp/iq.h"
#include "tools/local-service/bridge_sim/json_reader.h"
#include "tools/local-service/bridge_sim/scenario.h"
#include "tools/local-service/bridge_sim/tests/guid_text.h"
#include "tools/test_support/bridge_simulator.h"
#include "tools/test_support/local_service.h"

namespace {

using namespace BridgeSim;
using BridgeSimTest::guidText;

// Hands JSON to the scenario reader, as text, as a file or through the bridge-sim program, and
// compares the filled Scenario or the error with literals written here. Accepted documents are
// checked field by field, left-out keys included, so the reader's defaults are fixed here as well.
// Refused documents sit in two tables of text and expected error, each walked by one loop that
// compares the error exactly, so rewording a message or moving its reported place breaks rows. The
// last two tests write files to a temporary folder and go through bridge-sim --check and the
// simulator's start. The GUID below is the one the demo's first conference must carry.
const char kGuid[] = "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f";

// Tied to the contents of demo.json: its counts, the order of its entries and the literal values
// below must change together with that file.
TEST(Scenario, DemoScenarioReadsAsWritten) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(loadScenarioFile(
        TestSupport::sourceDir() + "/tools/local-service/bridge_sim/scenarios/demo.json", &s,
        &error))
        << error;
    // ASSERT, not EXPECT, on sizes that are indexed afterwards: a short list ends the test here
    // instead of reading past its end.
    ASSERT_EQ(2u, s.users.size());
    EXPECT_EQ("alice", s.users[0].name);
    EXPECT_EQ("Bob Marley", s.users[1].display);
    ASSERT_EQ(1u, s.huddlets.size());
    EXPECT_EQ("2468", s.huddlets[0].passcode);
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), s.huddlets[0].members);
    ASSERT_EQ(2u, s.conferences.size());
    EXPECT_EQ(kGuid, guidText(s.conferences[0].guid));
    EXPECT_EQ(VnManagementClientMessages::CONFERENCE_TYPE_SCHEDULED, s.conferences[0].type);
    EXPECT_EQ("4711", s.conferences[0].numericId);
    EXPECT_EQ("+1 555 0142", s.conferences[0].dialIn);
    // The second conference must point at the first huddlet. Comparing two parsed values keeps
    // this check valid if the huddlet's GUID in the demo changes.
    EXPECT_EQ(guidText(s.huddlets[0].guid), guidText(s.conferences[1].huddlet));
    EXPECT_TRUE(vn_guid_null(&s.conferences[0].instance));
    EXPECT_EQ(2u, s.directory.size());
    // No answer set: every request is answered with a result at once.
    ScenarioAnswer a = s.answer("clientHello");
    EXPECT_EQ(REPLY_RESULT, a.reply);
    EXPECT_EQ(0u, a.delayMs);
}

// Each request below sets a different subset of keys, so the test also fixes what a left-out key
// means: no "reply" is a result, no "error" under an error reply is service-unavailable, and no
// "delayMs" is 0.
TEST(Scenario, AnswersSayResultErrorSilenceAndDelay) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario(R"({"answers": {
        "clientHello": {"reply": "error", "error": "not-acceptable"},
        "clientKeepalive": {"reply": "silence"},
        "turnServerRequest": {"delayMs": 1500},
        "callConference": {"reply": "error"},
        "uriLookup": {"resultDelayMs": 2500}}})",
                              &s, &error))
        << error;
    EXPECT_EQ(REPLY_ERROR, s.answer("clientHello").reply);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NOT_ACCEPTABLE, s.answer("clientHello").error);
    EXPECT_EQ(REPLY_SILENCE, s.answer("clientKeepalive").reply);
    EXPECT_EQ(REPLY_RESULT, s.answer("turnServerRequest").reply);
    EXPECT_EQ(1500u, s.answer("turnServerRequest").delayMs);
    // callConference asks for an error without naming one, so this is the fallback, not a value
    // from the text.
    EXPECT_EQ(Xmpp::STANZA_ERROR_SERVICE_UNAVAILABLE, s.answer("callConference").error);
    EXPECT_EQ(REPLY_RESULT, s.answer("uriLookup").reply);
    // delayMs and resultDelayMs are separate settings: giving uriLookup only the second leaves the
    // first at 0.
    EXPECT_EQ(0u, s.answer("uriLookup").delayMs);
    EXPECT_EQ(2500u, s.answer("uriLookup").resultDelayMs);
}

// Calls the JSON reader directly, without the scenario rules. The raw string literal matters: it
// leaves the backslashes in place, so the reader decodes the escapes and not the compiler.
TEST(Scenario, JsonEscapesAndUtf8AreRead) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(parseJson(
        R"({"a": "x\"\\\/\n\u00e9\ud83d\ude00Łódź", "n": -12.5e1, "b": [true, false, null]})", &v,
        &error))
        << error;
    EXPECT_EQ("x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80Łódź", v.member("a")->text);
    EXPECT_DOUBLE_EQ(-125.0, v.member("n")->number);
    // -12.5e1 has the whole value -125 and still does not count as integral, so the flag says more
    // than that the value has no fraction.
    EXPECT_FALSE(v.member("n")->integral);
    ASSERT_EQ(3u, v.member("b")->items.size());
    EXPECT_EQ(1, v.member("b")->line);
    EXPECT_EQ(JsonValue::NUL, v.member("b")->items[2].kind);
}

// One refused document with its error. Lines and columns count from 1: in {"users": [} the stray
// brace is the 12th character, hence 1:12. The place is not always where the mistake began: a
// trailing comma is reported at the bracket after it, a lone surrogate just past its escape
// (column 14 for one starting at 8), and an unterminated string at the end of the text.
struct BadInput {
    const char* text;
    const char* error;  // the whole line
};

// Broken syntax: refused by the JSON reader at the offending byte.
const BadInput kBrokenSyntax[] = {
    {"", "1:1: unexpected end of the file"},
    {"{\"users\": [}", "1:12: unexpected character '}'"},
    {"{\n  \"users\": [],\n}", "3:1: trailing comma"},
    {"{\"users\": []} x", "1:15: unexpected text after the document"},
    {"{\"a\": 1, \"a\": 2}", "1:10: duplicate key \"a\""},
    {"{\"a\": \"x", "1:9: unterminated string"},
    {"{\"a\": \"\t\"}", "1:8: control character in a string"},
    {"{\"a\": \"\\q\"}", "1:9: unknown escape in a string"},
    {"{\"a\": \"\\ud800\"}", "1:14: lone high surrogate"},
    {"{\"a\": \"\xff\"}", "1:8: malformed UTF-8"},
    {"{\"a\": 01}", "1:8: leading zero in a number"},
    {"{\"a\": tru}", "1:10: expected true"},
    {"// comment\n{}", "1:1: unexpected character '/'"},
    {"{a: 1}", "1:2: expected a key in double quotes"},
};

// Goes through parseScenario, not parseJson, to show that syntax errors reach the scenario's
// caller with their place and no key path.
TEST(Scenario, BrokenSyntaxIsRefusedAtItsLineAndColumn) {
    for (const BadInput& c : kBrokenSyntax) {
        // A new Scenario and error for each row, so nothing left by one refused document can make
        // the next row pass or fail.
        Scenario s;
        std::string error;
        EXPECT_FALSE(parseScenario(c.text, &s, &error)) << c.text;
        // One side is a std::string, so this compares the characters, not the pointers. EXPECT
        // lets the remaining rows run after a mismatch, and the printed text tells which row it
        // was.
        EXPECT_EQ(c.error, error) << c.text;
    }
}

// Well-formed JSON that is not a scenario: refused with the key path.
const BadInput kBadScenarios[] = {
    {"[]", "1:1: (top): must be an object, not an array"},
    {"{\"user\": []}", "1:10: (top): unknown key \"user\""},
    {"{\"users\": [\n  {\"name\": \"alice\", \"colour\": \"red\"}]}",
     "2:31: users[0]: unknown key \"colour\""},
    {"{\"users\": {}}", "1:11: users: must be an array, not an object"},
    {"{\"users\": [{\"display\": \"A\"}]}", "1:12: users[0]: missing key \"name\""},
    {"{\"users\": [{\"name\": \"Alice Smith\"}]}",
     "1:21: users[0].name: not a user name (a-z, 0-9, '.', '-', '_'): \"Alice Smith\""},
    {"{\"users\": [{\"name\": \"a\"}, {\"name\": \"a\"}]}",
     "1:36: users[1].name: user \"a\" given twice"},
    {"{\"users\": [{\"name\": \"a\", \"guest\": \"yes\"}]}",
     "1:35: users[0].guest: must be true or false, not a string"},
    {"{\"conferences\": [{\"guid\": \"3c9a1f0e-2b7d-4c8e-9f61\"}]}",
     "1:27: conferences[0].guid: not a GUID: \"3c9a1f0e-2b7d-4c8e-9f61\""},
    {"{\"conferences\": [{\"guid\": \"00000000-0000-0000-0000-000000000000\"}]}",
     "1:27: conferences[0].guid: not a GUID: \"00000000-0000-0000-0000-000000000000\""},
    {"{\"conferences\": [{\"guid\": \"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\", \"type\": "
     "\"daily\"}]}",
     "1:75: conferences[0].type: unknown conference type \"daily\" (meetme, groupMeetme, "
     "scheduled, configured, adHoc)"},
    {"{\"conferences\": [{\"guid\": \"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\", \"users\": "
     "[\"carol\"]}]}",
     "1:77: conferences[0].users[0]: no user \"carol\""},
    {"{\"conferences\": [{\"guid\": \"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\"},\n"
     " {\"guid\": \"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\"}]}",
     "2:11: conferences[1].guid: GUID given twice"},
    {"{\"huddlets\": [{\"guid\": \"6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b\", \"members\": \"bob\"}]}",
     "1:75: huddlets[0].members: must be an array, not a string"},
    {"{\"directory\": [{\"name\": 7}]}", "1:25: directory[0].name: must be a string, not a number"},
    {"{\"answers\": {\"clientGoodbye\": {}}}", "1:31: answers: unknown request \"clientGoodbye\""},
    {"{\"answers\": {\"clientHello\": {\"reply\": \"maybe\"}}}",
     "1:39: answers.clientHello.reply: unknown reply \"maybe\" (result, error, silence)"},
    {"{\"answers\": {\"clientHello\": {\"reply\": \"error\", \"error\": \"teapot\"}}}",
     "1:57: answers.clientHello.error: unknown stanza error \"teapot\""},
    {"{\"answers\": {\"clientHello\": {\"delayMs\": 1.5}}}",
     "1:41: answers.clientHello.delayMs: must be a whole number from 0 to 60000"},
    {"{\"answers\": {\"clientHello\": {\"error\": \"conflict\"}}}",
     "1:39: answers.clientHello.error: only an error reply names an error"},
    {"{\"preHello\": {\"score\": 5}}", "1:24: preHello: unknown key \"score\""},
    {"{\"preHello\": {\"turnServers\": 0}}",
     "1:30: preHello.turnServers: must be true or false, not a number"},
    {"{\"preHello\": {\"hosts\": \"reachable\"}}",
     "1:24: preHello.hosts: must be an array, not a string"},
    {"{\"preHello\": {\"hosts\": [\"reachable\", \"reachable\", \"reachable\", \"reachable\",\n"
     " \"unreachable\"]}}",
     "2:2: preHello.hosts: at most 4 hosts"},
    {"{\"preHello\": {\"hosts\": [5004]}}",
     "1:25: preHello.hosts[0]: must be \"reachable\", \"unreachable\" or \"ADDRESS:PORT\""},
    {"{\"preHello\": {\"hosts\": [\"127.0.0.1\"]}}",
     "1:25: preHello.hosts[0]: not \"reachable\", \"unreachable\" or ADDRESS:PORT: \"127.0.0.1\""},
    {"{\"preHello\": {\"hosts\": [\"bridge.example.test:5004\"]}}",
     "1:25: preHello.hosts[0]: not \"reachable\", \"unreachable\" or ADDRESS:PORT: "
     "\"bridge.example.test:5004\""},
    {"{\"preHello\": {\"hosts\": [\"127.0.0.1:0\"]}}",
     "1:25: preHello.hosts[0]: not \"reachable\", \"unreachable\" or ADDRESS:PORT: "
     "\"127.0.0.1:0\""},
    {"{\"preHello\": {\"hosts\": [\"127.0.0.1:65536\"]}}",
     "1:25: preHello.hosts[0]: not \"reachable\", \"unreachable\" or ADDRESS:PORT: "
     "\"127.0.0.1:65536\""},
    {"{\"boards\": {\"keep\": 0}}", "1:21: boards.keep: must be at least 1"},
    {"{\"boards\": {\"page\": 1001}}", "1:21: boards.page: must be a whole number from 0 to 1000"},
    {"{\"boards\": {\"keep\": 10001}}",
     "1:21: boards.keep: must be a whole number from 0 to 10000"},
    {"{\"boards\": {\"size\": 5}}", "1:21: boards: unknown key \"size\""},
    {"{\"invitees\": [{\"answer\": \"busy\"}]}", "1:15: invitees[0]: missing key \"uri\""},
    {"{\"invitees\": [{\"uri\": \"a@x.test\", \"answer\": \"grumpy\"}]}",
     "1:45: invitees[0].answer: unknown disconnect reason \"grumpy\""},
    {"{\"invitees\": [{\"uri\": \"a@x.test\", \"afterMs\": 60001}]}",
     "1:46: invitees[0].afterMs: must be a whole number from 0 to 60000"},
    {"{\"invitees\": [{\"uri\": \"a@x.test\"}, {\"uri\": \"a@x.test\"}]}",
     "1:44: invitees[1].uri: duplicate invitee \"a@x.test\""},
    {"{\"invitations\": [{\"conference\": \"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\"}]}",
     "1:18: invitations[0]: missing key \"user\""},
    {"{\"users\": [{\"name\": \"a\"}], \"invitations\": [{\"conference\": "
     "\"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\", \"user\": \"b\"}]}",
     "1:107: invitations[0].user: no user \"b\""},
    {"{\"users\": [{\"name\": \"a\"}], \"invitations\": [{\"conference\": "
     "\"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\", \"user\": \"a\"}]}",
     "1:59: invitations[0].conference: no such conference"},
    {"{\"users\": [{\"name\": \"a\"}], \"moderators\": [{\"conference\": "
     "\"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\", \"user\": \"b\"}]}",
     "1:106: moderators[0].user: no user \"b\""},
    {"{\"users\": [{\"name\": \"a\"}], \"moderators\": [{\"user\": \"a\"}]}",
     "1:43: moderators[0]: missing key \"conference\""},
    {"{\"users\": [{\"name\": \"a\"}], \"conferences\": [{\"guid\": "
     "\"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\"}], \"moderators\": [{\"conference\": "
     "\"3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f\", \"user\": \"a\", \"otherDevice\": 1}]}",
     "1:193: moderators[0].otherDevice: must be true or false, not a number"},
};

// Where the place points depends on the fault. An unknown key is reported at its value: {"user":
// []} gives 1:10, the bracket. A missing key is reported at the opening brace of the object that
// lacks it, and a duplicate at the second occurrence. Order counts too: the invitation and
// moderator rows for user "b" also name an undeclared conference, yet the error is about the user,
// so that check must come first.
TEST(Scenario, ValuesThatAreNoScenarioAreRefusedWithTheirPlace) {
    for (const BadInput& c : kBadScenarios) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(parseScenario(c.text, &s, &error)) << c.text;
        // boards.keep has two limits with different messages: 10001 fails the range 0 to 10000,
        // while 0 passes the range and is then refused with "must be at least 1". Merging the two
        // checks would change one of these rows.
        EXPECT_EQ(c.error, error) << c.text;
    }
}

TEST(Scenario, PreHelloListsHostsOfEachKindAndMayLeaveOutTheTurnServer) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario(R"({"preHello": {
        "hosts": ["reachable", "unreachable", "192.0.2.7:5004", "[2001:db8::7]:443"],
        "turnServers": false}})",
                              &s, &error))
        << error;
    // Four is also the most the reader takes; a row of kBadScenarios has a fifth host refused.
    ASSERT_EQ(4u, s.preHello.hosts.size());
    EXPECT_EQ(ScenarioHost::HOST_REACHABLE, s.preHello.hosts[0].kind);
    EXPECT_EQ(ScenarioHost::HOST_UNREACHABLE, s.preHello.hosts[1].kind);
    // The IPv6 host is written in brackets to set its port apart; the parsed address prints
    // without them.
    const struct {
        const char* address;
        uint16_t port;
    } kFixed[] = {{"192.0.2.7", 5004}, {"2001:db8::7", 443}};
    for (size_t i = 0; i < 2; ++i) {
        // The two fixed hosts follow the two keyword hosts, so kFixed[0] belongs to hosts[2] and
        // kFixed[1] to hosts[3].
        const ScenarioHost& h = s.preHello.hosts[2 + i];
        EXPECT_EQ(ScenarioHost::HOST_FIXED, h.kind);
        char text[64] = {};
        // The buffer starts zeroed and one byte less than its size is offered, which keeps a
        // terminating zero at the end for the comparison below.
        ip_address_to_string(text, sizeof text - 1, &h.address);
        EXPECT_STREQ(kFixed[i].address, text);
        EXPECT_EQ(kFixed[i].port, h.port);
    }
    EXPECT_FALSE(s.preHello.turnServers);

    // Without the key: no hosts, and the TURN server is listed.
    Scenario plain;
    // An empty object is a complete scenario: no section is required.
    ASSERT_TRUE(parseScenario("{}", &plain, &error)) << error;
    EXPECT_TRUE(plain.preHello.hosts.empty());
    EXPECT_TRUE(plain.preHello.turnServers);
}

TEST(Scenario, BoardsAreBoundedByDefaultOrAsSaid) {
    Scenario plain;
    std::string error;
    ASSERT_TRUE(parseScenario("{}", &plain, &error)) << error;
    // The reader's defaults, repeated here as literals; a change there needs the same change here.
    EXPECT_EQ(200u, plain.boards.keep);
    EXPECT_EQ(50u, plain.boards.page);
    Scenario s;
    ASSERT_TRUE(parseScenario(R"({"boards": {"keep": 3, "page": 2}})", &s, &error)) << error;
    EXPECT_EQ(3u, s.boards.keep);
    EXPECT_EQ(2u, s.boards.page);
}

// The first invitee gives only a URI and so shows the defaults: reason 4 after 300 ms. The second
// shows that an explicit afterMs of 0 is kept and not taken for a left-out key. The third uses
// 60000, the largest value accepted; 60001 is refused in kBadScenarios.
TEST(Scenario, InviteesAnswerWithTheReasonTheyNameAfterTheirTime) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario(R"({"invitees": [
        {"uri": "carol@example.test"},
        {"uri": "dan@example.test", "answer": "busy", "afterMs": 0},
        {"uri": "eve@example.test", "answer": "empty sdp late media ack", "afterMs": 60000}]})",
                              &s, &error))
        << error;
    // The answer is written as text in the scenario but kept as a number: "busy" reads as 3 and
    // "empty sdp late media ack" as 7.
    const struct {
        const char* uri;
        uint32_t reason, afterMs;
    } kExpected[] = {{"carol@example.test", 4, 300},
                     {"dan@example.test", 3, 0},
                     {"eve@example.test", 7, 60000}};
    for (const auto& e : kExpected) {
        const ScenarioInvitee* i = s.invitee(e.uri);
        // ASSERT because the pointer is dereferenced next.
        ASSERT_NE(i, nullptr) << e.uri;
        EXPECT_EQ(e.reason, i->reason) << e.uri;
        EXPECT_EQ(e.afterMs, i->afterMs) << e.uri;
    }
    // An invitee that is not listed gives a null pointer and no default entry, so callers have to
    // test the result.
    EXPECT_EQ(s.invitee("frank@example.test"), nullptr);
}

// Both the user and the conference must be declared in the same document; kBadScenarios holds the
// refusals. The same pair may appear twice here, unlike among moderators.
TEST(Scenario, InvitationsNameAUserAndAConference) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario(R"({
  "users": [ { "name": "alice" } ],
  "conferences": [ { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Talk" } ],
  "invitations": [ { "conference": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "user": "alice",
                     "inviter": "Bob", "persistent": true },
                   { "conference": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "user": "alice" } ]
})",
                              &s, &error))
        << error;
    ASSERT_EQ(2u, s.invitations.size());
    EXPECT_TRUE(vn_guid_equal(&s.invitations[0].conference, &s.conferences[0].guid));
    EXPECT_EQ("alice", s.invitations[0].user);
    EXPECT_EQ("Bob", s.invitations[0].inviter);
    EXPECT_TRUE(s.invitations[0].persistent);
    EXPECT_EQ("", s.invitations[1].inviter);
    // The second entry leaves out inviter and persistent and must get the defaults, not what the
    // entry before it set.
    EXPECT_FALSE(s.invitations[1].persistent);
}

TEST(Scenario, ModeratorsOwnAConferenceWithOrWithoutAnotherDevice) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(parseScenario(R"({
  "users": [ { "name": "alice" }, { "name": "bob" } ],
  "conferences": [ { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "name": "Talk" } ],
  "moderators": [ { "conference": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "user": "alice",
                    "otherDevice": true },
                  { "conference": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "user": "bob" } ]
})",
                              &s, &error))
        << error;
    // Taken from the parsed conference, so the lookups below use the GUID in the form the reader
    // stores.
    const vn_guid talk = s.conferences[0].guid;
    ASSERT_NE(s.moderator("alice", talk), nullptr);
    EXPECT_TRUE(s.moderator("alice", talk)->otherDevice);
    ASSERT_NE(s.moderator("bob", talk), nullptr);
    EXPECT_FALSE(s.moderator("bob", talk)->otherDevice);
    EXPECT_EQ(s.moderator("carol", talk), nullptr);
    // Alice is a moderator, but not of this GUID: the lookup needs user and conference to match,
    // not the user alone.
    EXPECT_EQ(s.moderator("alice", vn_guid{}), nullptr);
    // One entry per user and conference.
    EXPECT_FALSE(parseScenario(R"({
  "users": [ { "name": "alice" } ],
  "conferences": [ { "guid": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f" } ],
  "moderators": [ { "conference": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "user": "alice" },
                  { "conference": "3c9a1f0e-2b7d-4c8e-9f61-0a5b4d3e2c1f", "user": "alice" } ]
})",
                               &s, &error));
    // Searches for the key path and message only, so unlike the table rows this does not fix the
    // line and column.
    EXPECT_NE(error.find("moderators[1]: duplicate moderator \"alice\""), std::string::npos)
        << error;
}

TEST(Scenario, TooLongTextIsRefused) {
    // 200 bytes, one more than the longest display name allowed.
    std::string text =
        "{\"users\": [{\"name\": \"a\", \"display\": \"" + std::string(200, 'x') + "\"}]}";
    Scenario s;
    std::string error;
    EXPECT_FALSE(parseScenario(text, &s, &error));
    // Column 37 is the opening quote of the display value: the user's brace is at 12, the key
    // "display" starts at 26, its colon is at 35 and a space follows.
    EXPECT_EQ("1:37: users[0].display: longer than 199 bytes", error);
}

// Runs the real program, so this also covers what the library calls cannot: the exit status, 2 for
// a refused file and 0 for a good one, and the printed line.
TEST(Scenario, BridgeSimCheckNamesTheFileAndPlace) {
    std::string folder = TestSupport::makeTempFolder("vn-scenario-");
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/bad.json";
    // The stream is a temporary, closed at the end of this statement; the text is therefore on
    // disk before the program opens the file.
    std::ofstream(file)
        << "{\n  \"users\": [\n    {\"name\": \"alice\", \"mood\": \"ok\"}\n  ]\n}\n";
    std::string output;
    // 2>&1 joins both output streams, so the message is caught whichever one it goes to. The
    // single quotes keep the shell from splitting the paths.
    int status = TestSupport::runCommand(
        "'" + TestSupport::bridgeSimProgram() + "' --check --scenario '" + file + "' 2>&1",
        &output);
    EXPECT_EQ(2, status);
    // The program puts its own name and the file's path before the reader's line. 3:31 is the
    // value "ok" of the unknown key on the third line, counted with its four leading spaces.
    EXPECT_EQ("bridge-sim: " + file + ":3:31: users[0]: unknown key \"mood\"\n", output);

    // Opening the stream truncates, so the good document fully replaces the bad one under the same
    // path.
    std::ofstream(file) << "{\"users\": [{\"name\": \"alice\"}]}";
    // Cleared so that a failure below prints the second run's output only.
    output.clear();
    status = TestSupport::runCommand(
        "'" + TestSupport::bridgeSimProgram() + "' --check --scenario '" + file + "' 2>&1",
        &output);
    EXPECT_EQ(0, status) << output;
    TestSupport::runCommand("rm -rf '" + folder + "'");
}

TEST(Scenario, DemoStartRefusesABadScenarioBeforeStartingAnything) {
    std::string folder = TestSupport::makeTempFolder("vn-scenario-");
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/broken.json";
    std::ofstream(file) << "{\n  \"users\": [\n    {\"name\": \"alice\"},\n  ]\n}\n";
    TestSupport::BridgeSimulator service;
    EXPECT_FALSE(service.start(file));
    // A search, not an equality: the simulator's error may hold other text around the file name
    // and place.
    EXPECT_NE(std::string::npos, service.error().find(file + ":4:3: trailing comma"))
        << service.error();
    // Nothing was started, so nothing is left to stop.
    EXPECT_TRUE(service.value("PROSODY_PID").empty());
    // The ASSERT at the top has already ended the test if no folder was made, so this never
    // removes an empty path.
    TestSupport::runCommand("rm -rf '" + folder + "'");
}

}  // namespace
