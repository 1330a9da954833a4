/*
 * Turns a JSON scenario into a Scenario, and refuses unknown keys, wrong kinds of value and
 * references to things the scenario lacks. loadScenarioFile reads the file and parseScenario runs
 * one read function per top-level section, all reporting through one shared Walker whose first
 * refusal stops the work. The order of sections matters: users are read first, and conferences
 * before invitations and moderators, because later sections look names and GUIDs up in the
 * Scenario being filled. The caller's Scenario is replaced once every section has passed.
 */
#include "tools/local-service/bridge_sim/scenario.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_recent_call_messages/recent_call_messages.h"
#include "protocols/xmpp/iq.h"
#include "tools/local-service/bridge_sim/json_reader.h"

namespace BridgeSim {

namespace Mc = VnManagementClientMessages;

namespace {

constexpr size_t kMaxText = 199;  // every text field of the messages holds at least this much

// Fetches and checks fields of JSON objects. The getters share one convention: an absent optional
// key returns true and leaves *out alone, so the default set before the call stands, while false
// means that a refusal has been recorded. Paths such as conferences[2].uri are built by the
// callers and serve the messages alone.
class Walker {
public:
    // Throws nothing: the first refusal is kept and the rest ignored.
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

    // The position comes from the given value, so pass the one the user has to change. A result
    // looks like "3:14: users[0].name: must not be empty".
    void refuse(const JsonValue& at, const std::string& path, const std::string& what) {
        if (m_error.empty())
            m_error = std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                      (path.empty() ? std::string("(top)") : path) + ": " + what;
    }

    // The object's keys must all be known.
    bool keys(const JsonValue& v, const std::string& path,
              std::initializer_list<const char*> known) {
        // The getters treat a missing key as normal, so a misspelled optional key would go
        // unnoticed without this method. Readers call it before any getter, which also settles
        // that the value is an object.
        if (v.kind != JsonValue::OBJECT) {
            refuse(v, path, std::string("must be an object, not ") + jsonKindName(v.kind));
            return false;
        }
        for (const auto& m : v.members) {
            bool ok = false;
            for (const char* k : known) ok = ok || m.first == k;
            if (!ok) {
                // Keys carry no position of their own, so the message points at the value that
                // belongs to the key.
                refuse(m.second, path, "unknown key \"" + m.first + "\"");
                return false;
            }
        }
        return true;
    }

    // For a required field an empty string is refused just like a missing one. An optional field
    // may be empty, and callers then mostly treat it as not given.
    bool text(const JsonValue& object, const std::string& path, const char* key, std::string* out,
              bool required = false) {
        const JsonValue* v = object.member(key);
        std::string p = path + "." + key;
        if (!v) {
            // There is no value to point at, so the message gives the position of the enclosing
            // object.
            if (required) refuse(object, path, std::string("missing key \"") + key + "\"");
            return !required;
        }
        if (v->kind != JsonValue::STRING) {
            refuse(*v, p, std::string("must be a string, not ") + jsonKindName(v->kind));
            return false;
        }
        // Counts bytes of UTF-8, not letters: 100 letters of two bytes each make 200 and are
        // refused.
        if (v->text.size() > kMaxText) {
            refuse(*v, p, "longer than " + std::to_string(kMaxText) + " bytes");
            return false;
        }
        if (required && v->text.empty()) {
            refuse(*v, p, "must not be empty");
            return false;
        }
        *out = v->text;
        return true;
    }

    bool flag(const JsonValue& object, const std::string& path, const char* key, bool* out) {
        const JsonValue* v = object.member(key);
        if (!v) return true;
        if (v->kind != JsonValue::BOOLEAN) {
            refuse(*v, path + "." + key,
                   std::string("must be true or false, not ") + jsonKindName(v->kind));
            return false;
        }
        *out = v->boolean;
        return true;
    }

    // Reads a whole number from 0 to max, both included. integral goes by the spelling, so 5.0 and
    // 1e3 are refused even though their values are whole.
    bool count(const JsonValue& object, const std::string& path, const char* key, uint32_t max,
               uint32_t* out) {
        const JsonValue* v = object.member(key);
        if (!v) return true;
        // The range is tested on the double, before the cast below: converting a double that does
        // not fit into uint32_t is undefined.
        if (v->kind != JsonValue::NUMBER || !v->integral || v->number < 0 || v->number > max) {
            refuse(*v, path + "." + key, "must be a whole number from 0 to " + std::to_string(max));
            return false;
        }
        *out = static_cast<uint32_t>(v->number);
        return true;
    }

    bool guid(const JsonValue& object, const std::string& path, const char* key, vn_guid* out,
              bool required) {
        std::string text;
        // The local string hides the method of the same name, hence this->.
        if (!this->text(object, path, key, &text, required)) return false;
        // Reached with an empty text when the GUID is optional and is absent or empty; out then
        // keeps what it held.
        if (text.empty()) return true;
        // 36 is 32 hex digits plus four dashes, so a GUID in braces or without dashes is refused
        // before parsing. The null GUID is refused too, even where the field is optional. The
        // member exists at this point because its text was not empty.
        if (text.size() != 36 || !vn_guid_from_string_n(out, text.data(), text.size()) ||
            vn_guid_null(out)) {
            refuse(*object.member(key), path + "." + key, "not a GUID: \"" + text + "\"");
            return false;
        }
        return true;
    }

    // Reads an array of user names, each of which must already be in scenario.users. Names are
    // appended in order, and a name given twice is kept twice.
    bool names(const JsonValue& object, const std::string& path, const char* key,
               const Scenario& scenario, std::vector<std::string>* out) {
        const JsonValue* v = object.member(key);
        if (!v) return true;
        std::string p = path + "." + key;
        if (v->kind != JsonValue::ARRAY) {
            refuse(*v, p, std::string("must be an array, not ") + jsonKindName(v->kind));
            return false;
        }
        for (size_t i = 0; i < v->items.size(); ++i) {
            const JsonValue& item = v->items[i];
            std::string ip = p + "[" + std::to_string(i) + "]";
            if (item.kind != JsonValue::STRING) {
                refuse(item, ip, "must be a user name");
                return false;
            }
            if (!scenario.user(item.text)) {
                refuse(item, ip, "no user \"" + item.text + "\"");
                return false;
            }
            out->push_back(item.text);
        }
        return true;
    }

    // Returns nullptr both for an absent key, which is fine, and for a value that is no array,
    // which is refused. Readers simply return in both cases, and parseScenario tells them apart by
    // asking failed().
    const JsonValue* list(const JsonValue& top, const char* key) {
        const JsonValue* v = top.member(key);
        if (v && v->kind != JsonValue::ARRAY) {
            refuse(*v, key, std::string("must be an array, not ") + jsonKindName(v->kind));
            return nullptr;
        }
        return v;
    }

private:
    std::string m_error;
};

// Accepts 1 to 64 bytes. Capitals are refused rather than folded, so "anna.b" passes and "Anna"
// does not. Bytes of non-ASCII letters fall outside the ranges as well.
bool validLocalPart(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

// The match is case-sensitive. Without a match *out is left alone and the caller reports the text.
bool conferenceType(const std::string& text, uint32_t* out) {
    static const struct {
        const char* name;
        uint32_t type;
    } kTypes[] = {{"meetme", Mc::CONFERENCE_TYPE_MEETME},
                  {"groupMeetme", Mc::CONFERENCE_TYPE_GROUP_MEETME},
                  {"scheduled", Mc::CONFERENCE_TYPE_SCHEDULED},
                  {"configured", Mc::CONFERENCE_TYPE_CONFIGURED},
                  {"adHoc", Mc::CONFERENCE_TYPE_AD_HOC}};
    for (const auto& t : kTypes)
        if (text == t.name) {
            *out = t.type;
            return true;
        }
    return false;
}

// Tries each condition number between the two constants, so a condition outside that span would
// not be found. The undefined condition is skipped and cannot be chosen by a scenario.
bool errorCondition(const std::string& text, uint32_t* out) {
    for (uint32_t c = Xmpp::STANZA_ERROR_BAD_REQUEST; c <= Xmpp::STANZA_ERROR_UNEXPECTED_REQUEST;
         ++c) {
        if (c == Xmpp::STANZA_ERROR_UNDEFINED) continue;
        const char* name = Xmpp::stanzaErrorConditionName(c);
        // Comparing a std::string with a null pointer is undefined, so numbers without a name are
        // passed over first.
        if (name && text == name) {
            *out = c;
            return true;
        }
    }
    return false;
}

// Builds the path of a list entry: "users" and 2 give "users[2]".
std::string at(const char* list, size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
}

// Sets the pattern for the list readers: check the keys, fill a local entry, check it against the
// entries stored so far, then store it. A refused entry is thus not added to the Scenario.
void readUsers(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* users = w.list(top, "users");
    if (!users) return;
    for (size_t i = 0; i < users->items.size() && !w.failed(); ++i) {
        const JsonValue& v = users->items[i];
        std::string p = at("users", i);
        if (!w.keys(v, p, {"name", "display", "first", "last", "guest"})) return;
        ScenarioUser u;
        if (!w.text(v, p, "name", &u.name, true) || !w.text(v, p, "display", &u.display) ||
            !w.text(v, p, "first", &u.first) || !w.text(v, p, "last", &u.last) ||
            !w.flag(v, p, "guest", &u.guest))
            return;
        if (!validLocalPart(u.name)) {
            w.refuse(*v.member("name"), p + ".name",
                     "not a user name (a-z, 0-9, '.', '-', '_'): \"" + u.name + "\"");
            return;
        }
        // Other sections refer to users by name, so a name must be unique. The message points at
        // the later of the two.
        if (s->user(u.name)) {
            w.refuse(*v.member("name"), p + ".name", "user \"" + u.name + "\" given twice");
            return;
        }
        s->users.push_back(u);
    }
}

void readConferences(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* list = w.list(top, "conferences");
    if (!list) return;
    // Addresses and meeting ids seen so far in this list, used to refuse repeats.
    std::set<std::string> uris, ids;
    for (size_t i = 0; i < list->items.size() && !w.failed(); ++i) {
        const JsonValue& v = list->items[i];
        std::string p = at("conferences", i);
        if (!w.keys(v, p,
                    {"guid", "name", "type", "uri", "numericId", "dialIn", "passcode", "instance",
                     "huddlet", "users"}))
            return;
        ScenarioConference c;
        // Set before the fields are read, so it stands when "type" is absent or empty.
        c.type = Mc::CONFERENCE_TYPE_CONFIGURED;
        std::string type;
        // The chain stops at the first getter that fails, so one refusal is recorded. The names in
        // "users" are checked against s, which needs readUsers to have run.
        if (!w.guid(v, p, "guid", &c.guid, true) || !w.text(v, p, "name", &c.name) ||
            !w.text(v, p, "type", &type) || !w.text(v, p, "uri", &c.uri) ||
            !w.text(v, p, "numericId", &c.numericId) || !w.text(v, p, "dialIn", &c.dialIn) ||
            !w.text(v, p, "passcode", &c.passcode) ||
            !w.guid(v, p, "instance", &c.instance, false) ||
            !w.guid(v, p, "huddlet", &c.huddlet, false) || !w.names(v, p, "users", *s, &c.users))
            return;
        if (!type.empty() && !conferenceType(type, &c.type)) {
            w.refuse(*v.member("type"), p + ".type",
                     "unknown conference type \"" + type +
                         "\" (meetme, groupMeetme, scheduled, configured, adHoc)");
            return;
        }
        // GUIDs are compared as values, not as text, against the conferences stored so far.
        // Invitations and moderators pick their conference by GUID, so it has to be unique.
        for (const ScenarioConference& other : s->conferences)
            if (vn_guid_equal(&other.guid, &c.guid)) {
                w.refuse(*v.member("guid"), p + ".guid", "GUID given twice");
                return;
            }
        // insert reports false in second when the address is already in the set. Empty ones are
        // left out, so any number of conferences may go without an address; the meeting id below
        // follows the same rule.
        if (!c.uri.empty() && !uris.insert(c.uri).second) {
            w.refuse(*v.member("uri"), p + ".uri", "address given twice");
            return;
        }
        if (!c.numericId.empty() && !ids.insert(c.numericId).second) {
            w.refuse(*v.member("numericId"), p + ".numericId", "meeting id given twice");
            return;
        }
        s->conferences.push_back(c);
    }
}

// Here the GUID alone has to be unique. Unlike in the conference list, an address may be repeated.
void readHuddlets(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* list = w.list(top, "huddlets");
    if (!list) return;
    for (size_t i = 0; i < list->items.size() && !w.failed(); ++i) {
        const JsonValue& v = list->items[i];
        std::string p = at("huddlets", i);
        if (!w.keys(v, p, {"guid", "name", "uri", "passcode", "members"})) return;
        ScenarioHuddlet h;
        if (!w.guid(v, p, "guid", &h.guid, true) || !w.text(v, p, "name", &h.name) ||
            !w.text(v, p, "uri", &h.uri) || !w.text(v, p, "passcode", &h.passcode) ||
            !w.names(v, p, "members", *s, &h.members))
            return;
        for (const ScenarioHuddlet& other : s->huddlets)
            if (vn_guid_equal(&other.guid, &h.guid)) {
                w.refuse(*v.member("guid"), p + ".guid", "GUID given twice");
                return;
            }
        s->huddlets.push_back(h);
    }
}

// "name" is the one required field. Entries are not matched against the users and may repeat.
void readDirectory(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* list = w.list(top, "directory");
    if (!list) return;
    for (size_t i = 0; i < list->items.size() && !w.failed(); ++i) {
        const JsonValue& v = list->items[i];
        std::string p = at("directory", i);
        if (!w.keys(v, p, {"name", "jid", "email", "phone"})) return;
        ScenarioDirectoryEntry e;
        if (!w.text(v, p, "name", &e.name, true) || !w.text(v, p, "jid", &e.jid) ||
            !w.text(v, p, "email", &e.email) || !w.text(v, p, "phone", &e.phone))
            return;
        s->directory.push_back(e);
    }
}

// The entry's "user" and "conference" name a scenario user and conference
// (refused otherwise).
bool knownUserAndConference(Walker& w, const JsonValue& v, const std::string& p,
                            const Scenario& s, const std::string& user,
                            const vn_guid& conference) {
    // The refusals below dereference the members "user" and "conference", so callers must have
    // read both as required fields first.
    if (!s.user(user)) {
        w.refuse(*v.member("user"), p + ".user", "no user \"" + user + "\"");
        return false;
    }
    const bool known =
        std::any_of(s.conferences.begin(), s.conferences.end(),
                    [&](const ScenarioConference& c) { return vn_guid_equal(&c.guid, &conference); });
    if (!known) w.refuse(*v.member("conference"), p + ".conference", "no such conference");
    return known;
}

// The inviter is taken as free text and need not be a scenario user, whereas "user" must be one.
void readInvitations(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* list = w.list(top, "invitations");
    if (!list) return;
    for (size_t i = 0; i < list->items.size() && !w.failed(); ++i) {
        const JsonValue& v = list->items[i];
        std::string p = at("invitations", i);
        if (!w.keys(v, p, {"conference", "user", "inviter", "persistent"})) return;
        ScenarioInvitation invitation;
        if (!w.guid(v, p, "conference", &invitation.conference, true) ||
            !w.text(v, p, "user", &invitation.user, true) ||
            !w.text(v, p, "inviter", &invitation.inviter) ||
            !w.flag(v, p, "persistent", &invitation.persistent) ||
            !knownUserAndConference(w, v, p, *s, invitation.user, invitation.conference))
            return;
        s->invitations.push_back(invitation);
    }
}

void readModerators(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* list = w.list(top, "moderators");
    if (!list) return;
    for (size_t i = 0; i < list->items.size() && !w.failed(); ++i) {
        const JsonValue& v = list->items[i];
        std::string p = at("moderators", i);
        ScenarioModerator moderator;
        if (!w.keys(v, p, {"conference", "user", "otherDevice"}) ||
            !w.guid(v, p, "conference", &moderator.conference, true) ||
            !w.text(v, p, "user", &moderator.user, true) ||
            !w.flag(v, p, "otherDevice", &moderator.otherDevice) ||
            !knownUserAndConference(w, v, p, *s, moderator.user, moderator.conference))
            return;
        // The pair of user and conference must be unique. One user may moderate several
        // conferences, and one conference may have several moderators.
        if (s->moderator(moderator.user, moderator.conference)) {
            w.refuse(v, p, "duplicate moderator \"" + moderator.user + "\" of the conference");
            return;
        }
        s->moderators.push_back(moderator);
    }
}

// Unlike the list sections this is an object keyed by request name. The JSON reader refuses
// duplicate keys, so a request has at most one answer.
void readAnswers(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* answers = top.member("answers");
    if (!answers) return;
    if (answers->kind != JsonValue::OBJECT) {
        w.refuse(*answers, "answers",
                 "must be an object, not " + std::string(jsonKindName(answers->kind)));
        return;
    }
    for (const auto& m : answers->members) {
        bool known = false;
        // A name must be in answerableElements, so a misspelled request is refused instead of
        // being stored where no lookup would find it.
        for (const std::string& e : answerableElements()) known = known || e == m.first;
        std::string p = "answers." + m.first;
        if (!known) {
            w.refuse(m.second, "answers", "unknown request \"" + m.first + "\"");
            return;
        }
        const JsonValue& v = m.second;
        if (!w.keys(v, p, {"reply", "error", "delayMs", "resultDelayMs"})) return;
        ScenarioAnswer a;
        std::string reply, error;
        if (!w.text(v, p, "reply", &reply) || !w.text(v, p, "error", &error) ||
            !w.count(v, p, "delayMs", 60000, &a.delayMs) ||
            !w.count(v, p, "resultDelayMs", 60000, &a.resultDelayMs))
            return;
        // An entry without "reply", even an empty object, asks for the normal result. It can still
        // set the delays.
        if (reply.empty() || reply == "result") {
            a.reply = REPLY_RESULT;
        } else if (reply == "error") {
            a.reply = REPLY_ERROR;
        } else if (reply == "silence") {
            a.reply = REPLY_SILENCE;
        } else {
            w.refuse(*v.member("reply"), p + ".reply",
                     "unknown reply \"" + reply + "\" (result, error, silence)");
            return;
        }
        if (a.reply == REPLY_ERROR) {
            // An error reply may leave the condition out. The default goes through the same lookup
            // as a given name, so its number comes from one place.
            if (error.empty()) error = "service-unavailable";
            if (!errorCondition(error, &a.error)) {
                // "error" may be absent here because of the default, so the entry itself serves as
                // the position then.
                w.refuse(v.member("error") ? *v.member("error") : v, p + ".error",
                         "unknown stanza error \"" + error + "\"");
                return;
            }
        } else if (!error.empty()) {
            // An error named beside a result or silence is refused rather than ignored. The text
            // is not empty, so the member exists.
            w.refuse(*v.member("error"), p + ".error", "only an error reply names an error");
            return;
        }
        s->answers[m.first] = a;
    }
}

// A single object, not a list. Fields go straight into s, which is acceptable because
// parseScenario drops s after a refusal.
void readPreHello(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* v = top.member("preHello");
    if (!v) return;
    if (!w.keys(*v, "preHello", {"hosts", "turnServers"}) ||
        !w.flag(*v, "preHello", "turnServers", &s->preHello.turnServers))
        return;
    const JsonValue* hosts = v->member("hosts");
    if (!hosts) return;
    if (hosts->kind != JsonValue::ARRAY) {
        w.refuse(*hosts, "preHello.hosts",
                 std::string("must be an array, not ") + jsonKindName(hosts->kind));
        return;
    }
    if (hosts->items.size() > ScenarioPreHello::kMaxHosts) {
        // Points at the first host beyond the limit. That index exists, as the list is longer than
        // the limit.
        w.refuse(hosts->items[ScenarioPreHello::kMaxHosts], "preHello.hosts",
                 "at most " + std::to_string(ScenarioPreHello::kMaxHosts) + " hosts");
        return;
    }
    for (size_t i = 0; i < hosts->items.size(); ++i) {
        const JsonValue& item = hosts->items[i];
        const std::string p = at("preHello.hosts", i);
        ScenarioHost h;
        if (item.kind != JsonValue::STRING) {
            w.refuse(item, p, "must be \"reachable\", \"unreachable\" or \"ADDRESS:PORT\"");
            return;
        }
        // These two words carry no address or port. preHelloHosts supplies both when it opens a
        // socket for the host.
        if (item.text == "reachable") {
            h.kind = ScenarioHost::HOST_REACHABLE;
        } else if (item.text == "unreachable") {
            h.kind = ScenarioHost::HOST_UNREACHABLE;
        } else {
            // The port is required: parsing leaves it alone when absent.
            h.port = 0;
            if (!ip_address_parse_with_port(&h.address, &h.port, item.text.data(),
                                            item.text.size()) ||
                h.port == 0) {
                w.refuse(
                    item, p,
                    "not \"reachable\", \"unreachable\" or ADDRESS:PORT: \"" + item.text + "\"");
                return;
            }
        }
        s->preHello.hosts.push_back(h);
    }
}

// Both values are optional and keep the defaults of ScenarioBoards when absent.
void readBoards(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* v = top.member("boards");
    if (!v || !w.keys(*v, "boards", {"keep", "page"}) ||
        !w.count(*v, "boards", "keep", ScenarioBoards::kMaxKeep, &s->boards.keep) ||
        !w.count(*v, "boards", "page", ScenarioBoards::kMaxPage, &s->boards.page))
        return;
    // count accepts 0, so the lower bound is checked here. The refusal dereferences the member,
    // which exists only if the zero came from the file: the defaults for keep and page must
    // therefore stay above 0.
    for (const char* key : {"keep", "page"}) {
        const uint32_t value = std::string(key) == "keep" ? s->boards.keep : s->boards.page;
        if (value == 0) {
            w.refuse(*v->member(key), std::string("boards.") + key, "must be at least 1");
            return;
        }
    }
}

// Fills the list that Scenario::invitee searches by address. An absent or empty "answer" keeps the
// default reason of ScenarioInvitee.
void readInvitees(Walker& w, const JsonValue& top, Scenario* s) {
    const JsonValue* list = w.list(top, "invitees");
    if (!list) return;
    for (size_t i = 0; i < list->items.size() && !w.failed(); ++i) {
        const JsonValue& v = list->items[i];
        const std::string p = at("invitees", i);
        ScenarioInvitee invitee;
        std::string answer;
        if (!w.keys(v, p, {"uri", "answer", "afterMs"}) || !w.text(v, p, "uri", &invitee.uri, true) ||
            !w.text(v, p, "answer", &answer) ||
            !w.count(v, p, "afterMs", ScenarioInvitee::kMaxAfterMs, &invitee.afterMs))
            return;
        // The address is compared as written, so two spellings of one address count as two
        // invitees.
        if (s->invitee(invitee.uri)) {
            w.refuse(*v.member("uri"), p + ".uri", "duplicate invitee \"" + invitee.uri + "\"");
            return;
        }
        if (!answer.empty()) {
            bool known = false;
            // Looks the name up by trying each reason number from 0 to the last one, that one
            // included. The loop stops at the first match, and the number becomes the invitee's
            // reason.
            for (uint32_t r = 0; r <= Mc::DISCONNECT_REASON_LAST && !known; ++r) {
                known = answer == Mc::disconnectReasonName(r);
                if (known) invitee.reason = r;
            }
            if (!known) {
                w.refuse(*v.member("answer"), p + ".answer",
                         "unknown disconnect reason \"" + answer + "\"");
                return;
            }
        }
        s->invitees.push_back(invitee);
    }
}

}  // namespace

// Returns nullptr when there is no such invitee. The pointer leads into the vector, so adding
// invitees can make it invalid; the same holds for the moderator and user lookups below.
const ScenarioInvitee* Scenario::invitee(const std::string& uri) const {
    for (const ScenarioInvitee& i : invitees)
        if (i.uri == uri) return &i;
    return nullptr;
}

// Both the name and the conference have to match: a moderator of one conference is not found for
// another.
const ScenarioModerator* Scenario::moderator(const std::string& name,
                                             const vn_guid& conference) const {
    for (const ScenarioModerator& m : moderators)
        if (m.user == name && vn_guid_equal(&m.conference, &conference)) return &m;
    return nullptr;
}

// Also serves the readers while the Scenario is being filled, when it sees the users stored up to
// then.
const ScenarioUser* Scenario::user(const std::string& name) const {
    for (const ScenarioUser& u : users)
        if (u.name == name) return &u;
    return nullptr;
}

// Returns a copy, so an element the scenario does not mention gets a default ScenarioAnswer and no
// entry is added to the map.
ScenarioAnswer Scenario::answer(const std::string& element) const {
    auto it = answers.find(element);
    return it == answers.end() ? ScenarioAnswer() : it->second;
}

// The request names a scenario may use as keys under "answers"; a name missing here is refused by
// readAnswers. The order has no effect on that check. The vector is built on the first call and
// kept, so the returned reference stays good.
const std::vector<std::string>& answerableElements() {
    static const std::vector<std::string> kElements = {"clientPreHello",
                                                       "clientHello",
                                                       "clientKeepalive",
                                                       "turnServerRequest",
                                                       "uriLookup",
                                                       "directorySearch",
                                                       "callConference",
                                                       "resourceCreate",
                                                       "resourceModify",
                                                       "resourceDestroy",
                                                       "activate",
                                                       "deactivate",
                                                       "connectionCreate",
                                                       "connectionDestroy",
                                                       "resourceConnectionConfigure",
                                                       "conferenceCreate",
                                                       "conferenceDestroy",
                                                       "instantiate",
                                                       "deinstantiate",
                                                       "addConferenceParticipant",
                                                       "removeConferenceParticipant",
                                                       "participantRxMediaBlockOther",
                                                       "participantRxMediaBlockSelf",
                                                       "participantRxMediaBlockAllExceptSelf",
                                                       "uriQuery",
                                                       "huddletCreate",
                                                       "huddletEdit",
                                                       "huddletDestroy",
                                                       "addMember",
                                                       "removeMember",
                                                       "postRequest",
                                                       "deleteMessageRequest",
                                                       "getMessages",
                                                       "diagnostics"};
    return kElements;
}

// Reports either a JSON error or a refusal from the Walker, both starting with "line:column: ".
// error may be null.
bool parseScenario(const std::string& text, Scenario* out, std::string* error) {
    JsonValue top;
    std::string jsonError;
    if (!parseJson(text, &top, &jsonError)) {
        if (error) *error = jsonError;
        return false;
    }
    Walker w;
    // Filled locally, so a refusal halfway leaves the caller's Scenario as it was.
    Scenario s;
    if (w.keys(
            top, "",
            {"users", "conferences", "huddlets", "directory", "answers", "preHello", "boards",
             "invitees", "invitations", "moderators"})) {
        // The readers return nothing, so failed() is asked before each following one. Going on
        // would let a section be checked against a half-filled Scenario, even though its own
        // refusal would be dropped.
        readUsers(w, top, &s);
        if (!w.failed()) readConferences(w, top, &s);
        if (!w.failed()) readHuddlets(w, top, &s);
        if (!w.failed()) readDirectory(w, top, &s);
        if (!w.failed()) readAnswers(w, top, &s);
        if (!w.failed()) readPreHello(w, top, &s);
        if (!w.failed()) readBoards(w, top, &s);
        if (!w.failed()) readInvitees(w, top, &s);
        if (!w.failed()) readInvitations(w, top, &s);
        if (!w.failed()) readModerators(w, top, &s);
    }
    // Also covers the case where keys refused the top level and no reader ran.
    if (w.failed()) {
        if (error) *error = w.error();
        return false;
    }
    *out = std::move(s);
    return true;
}

// Puts the path in front of the parser's message, which gives "path:line:column: ..." for errors
// in the content. An unreadable file has no position, so that message has the path alone.
bool loadScenarioFile(const std::string& path, Scenario* out, std::string* error) {
    // Binary mode keeps the bytes as they are in the file, so that line ends are not translated
    // before the reader sees them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream content;
    // An empty file yields an empty text, which the JSON reader refuses at 1:1 as an unexpected
    // end.
    content << in.rdbuf();
    std::string e;
    if (!parseScenario(content.str(), out, &e)) {
        if (error) *error = path + ":" + e;
        return false;
    }
    return true;
}

}  // namespace BridgeSim
