/*
 * Turns user profiles, conference details and parameters, and server up or down notices into XML,
 * and reads them back from start and end element callbacks. The writers append to a TextWriter;
 * the profile, conference and status readers keep a state that startElement advances and
 * endElement winds back. One permission table drives both directions for profiles, and attribute
 * tables drive the two conference parsers. The status receiver subscribes on construction, is
 * armed by itemStart and reports when a status element closes.
 */
#include "protocols/vn_management_client_messages/profile_messages.h"

#include <cstring>
#include <ctime>

#include "common/data_structures/vn_number_parse.h"
#include "common/vn_environment/vn_clock.h"
#include "protocols/vn_management_client_messages/src/management_client_namespace.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/xmpp/common_interface.h"

namespace VnManagementClientMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;

namespace {
// Ties a permission's element name to two UserProfile flags: value says whether it is granted,
// named whether the XML mentioned it. Together they tell an explicit refusal from silence.
struct Permission {
    const char* name;
    int length;
    bool UserProfile::*value;
    bool UserProfile::*named;
};
// The element name is the member's own name turned into text, so renaming a UserProfile field also
// changes the XML. sizeof counts the closing zero, hence the minus one: canChat gives 8 - 1 = 7.
#define VN_PERMISSION(field, has) \
    { #field, sizeof(#field) - 1, &UserProfile::field, &UserProfile::has }
const Permission kPermissions[] = {
    VN_PERMISSION(canCreateHuddlet, hasCanCreateHuddlet),
    VN_PERMISSION(canCreateCall, hasCanCreateCall),
    VN_PERMISSION(canUseExternalDevices, hasCanUseExternalDevices),
    VN_PERMISSION(canCallPhones, hasCanCallPhones),
    VN_PERMISSION(canChat, hasCanChat),
};
#undef VN_PERMISSION
}  // namespace

void UserProfile::defaultMissingPermissions() {
    for (const Permission& p : kPermissions) {
        // A permission the XML didn't mention counts as granted. Only value changes; named stays
        // false, so writeUserProfile still leaves it out, and an explicit refusal is kept.
        if (!(this->*p.named)) this->*p.value = true;
    }
}

void ConferenceInfo::clear() {
    name[0] = ownerName[0] = ownerJid[0] = uri[0] = numericId[0] = '\0';
    dialIn[0] = webbridgeUrl[0] = hyperlink[0] = passcode[0] = '\0';
    hasStartTime = false;
    hasEndTime = false;
    startTime = ConferenceDateTime{};
    endTime = ConferenceDateTime{};
    anyUnencrypted = false;
    messageBoardEnabled = true;
}

// ---- Date-times ----

void writeConferenceDateTime(TextWriter& w, const ConferenceDateTime& v) {
    // The order must match parseConferenceDateTime. Friday 15 March 2024, 10:00 at offset 0,
    // becomes 2024.3.15.5.36000.0.1710496800.
    w.printf("%u.%u.%u.%u.%u.%d.%L64d", v.year, v.month, v.day, v.weekday, v.secondsOfDay,
             v.offsetSeconds, v.timeValue);
}

namespace {
bool signedDigits(const char* data, size_t length) {
    size_t start = (length > 0 && data[0] == '-') ? 1 : 0;
    return length > start;
}
}  // namespace

// Accepts exactly seven pieces separated by dots. The result is built in a local and copied at the
// end, so on failure the caller's value is untouched.
bool parseConferenceDateTime(const char* text, size_t length, ConferenceDateTime* out) {
    if (text == nullptr || out == nullptr) return false;
    const char* pieces[7];
    size_t lengths[7];
    size_t count = 0;
    size_t start = 0;
    // Runs one step past the last character so that the end of the text closes the final piece as
    // a dot would; testing i < length first keeps text[length] from being read. In "1.23" pieces
    // close at i = 1 and i = 4, with lengths 1 and 2.
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != '.') continue;
        if (count == 7) return false;  // an eighth piece
        pieces[count] = text + start;
        lengths[count] = i - start;
        ++count;
        start = i + 1;
    }
    if (count != 7) return false;
    ConferenceDateTime v{};
    uint32_t* unsignedFields[5] = {&v.year, &v.month, &v.day, &v.weekday, &v.secondsOfDay};
    for (int i = 0; i < 5; ++i) {
        if (!VnMessages::parseU32(pieces[i], static_cast<int>(lengths[i]), unsignedFields[i])) {
            return false;
        }
    }
    // Each field is checked on its own: the day isn't compared with the month's length, nor the
    // weekday with the date. 86399 is 23:59:59 in seconds.
    if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > 31 || v.weekday > 6 ||
        v.secondsOfDay > 86399) {
        return false;
    }
    if (!signedDigits(pieces[5], lengths[5]) ||
        !vn_parse_s32(&v.offsetSeconds, pieces[5], lengths[5]) || v.offsetSeconds < -46800 ||
        v.offsetSeconds > 46800) {
        return false;
    }
    if (!signedDigits(pieces[6], lengths[6]) ||
        !vn_parse_s64(&v.timeValue, pieces[6], lengths[6])) {
        return false;
    }
    *out = v;
    return true;
}

void conferenceDateTimeFromClock(uint64_t msSinceStart, ConferenceDateTime* out) {
    struct tm calendar {};
    time_t timeValue = 0;
    vn_clock_ms_to_local_time(msSinceStart, &calendar, &timeValue, nullptr);
    // struct tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3. Its
    // weekday already runs from 0 to 6, as the parser expects.
    out->year = static_cast<uint32_t>(calendar.tm_year + 1900);
    out->month = static_cast<uint32_t>(calendar.tm_mon + 1);
    out->day = static_cast<uint32_t>(calendar.tm_mday);
    out->weekday = static_cast<uint32_t>(calendar.tm_wday);
    out->secondsOfDay =
        static_cast<uint32_t>(calendar.tm_hour * 3600 + calendar.tm_min * 60 + calendar.tm_sec);
    out->offsetSeconds = 0;
    out->timeValue = static_cast<int64_t>(timeValue);
}

// ---- Writers ----

void writeUserProfile(TextWriter& w, const UserProfile& profile) {
    VnMessages::writeRootStart(w, "userProfile", managementClientNs());
    w.writeString("><permissions>");
    for (const Permission& p : kPermissions) {
        if (profile.*p.named) {
            w.printf("<%s enabled=\"%s\" />", p.name, VnMessages::boolText(profile.*p.value));
        }
    }
    w.writeString("</permissions></userProfile>");
}

void writeServerUp(TextWriter& w) {
    VnMessages::writeRootStart(w, "serverUp", managementClientNs());
    w.writeString(" />");
}

void writeServerDown(TextWriter& w, uint32_t reason) {
    VnMessages::writeRootStart(w, "serverDown", managementClientNs());
    w.writeString("><reason type=\"");
    // A reason outside these three writes an empty type. ServerStatusReceiver looks only for
    // upgrade and shutdown, so it reads both that and "unknown" as SERVER_DOWN_UNKNOWN.
    if (reason == SERVER_DOWN_UNKNOWN) w.writeString("unknown");
    if (reason == SERVER_DOWN_UPGRADE) w.writeString("upgrade");
    if (reason == SERVER_DOWN_SHUTDOWN) w.writeString("shutdown");
    w.writeString("\"/></serverDown>");
}

void writeConferenceInfo(TextWriter& w, const ConferenceInfo& info) {
    using VnMessages::writeOptionalTextAttribute;
    // Carries no namespace of its own. Between writeConferenceInfoStart and writeConferenceInfoEnd
    // it takes the wrapper's, and both elements are called conferenceInfo.
    w.writeString("<conferenceInfo");
    writeOptionalTextAttribute(w, "name", info.name);
    writeOptionalTextAttribute(w, "ownerName", info.ownerName);
    writeOptionalTextAttribute(w, "ownerJid", info.ownerJid);
    writeOptionalTextAttribute(w, "uri", info.uri);
    writeOptionalTextAttribute(w, "numericId", info.numericId);
    writeOptionalTextAttribute(w, "dialIn", info.dialIn);
    writeOptionalTextAttribute(w, "webbridgeUrl", info.webbridgeUrl);
    writeOptionalTextAttribute(w, "hyperlink", info.hyperlink);
    writeOptionalTextAttribute(w, "passcode", info.passcode);
    // The flag decides whether there is a time at all. An unset time with month 0 would be written
    // as text but refused by parseConferenceDateTime.
    if (info.hasStartTime) {
        w.writeString(" startTime=\"");
        writeConferenceDateTime(w, info.startTime);
        w.writeChar('"');
    }
    if (info.hasEndTime) {
        w.writeString(" endTime=\"");
        writeConferenceDateTime(w, info.endTime);
        w.writeChar('"');
    }
    if (info.anyUnencrypted) w.writeString(" anyUnencrypted=\"true\"");
    w.printf(" messageBoardEnabled=\"%s\"/>", VnMessages::boolText(info.messageBoardEnabled));
}

void writeConferenceInfoStart(TextWriter& w, const char* serverName) {
    VnMessages::writeRootStart(w, "conferenceInfo", managementClientNs());
    w.writeString(" serverName=\"");
    VnMessages::writeEscaped(w, serverName);
    w.writeString("\">");
}

void writeConferenceInfoEnd(TextWriter& w) {
    w.writeString("</conferenceInfo>");
}

void writeConferenceParameters(TextWriter& w, const ConferenceParameters& p) {
    w.writeString("<conference name=\"");
    VnMessages::writeEscaped(w, p.name);
    w.printf("\" uri-required=\"%s\" point-to-point=\"%s", VnMessages::boolText(p.uriRequired),
             VnMessages::boolText(p.pointToPoint));
    // The format above stops inside the point-to-point value, so both branches must begin by
    // closing its quote. A null guid means no huddlet and ends the element without a child.
    if (vn_guid_null(&p.huddletGuid)) {
        w.writeString("\" />");
    } else {
        w.printf("\"><huddlet guid=\"%G\" /></conference>", &p.huddletGuid);
    }
}

// ---- userProfile ----

void UserProfileReader::startElement(const char* n, int nl, const char* name, int length,
                                     const Xml::XmlAttribute* attributes, int attributeCount) {
    // Counts ignored elements too, so depth is 0 for the root, 1 for permissions and 2 for a
    // single permission. It must rise before any return, since endElement lowers it for each
    // close.
    int depth = m_depth++;
    if (depth == 0) {
        // Every root starts a new profile, so a foreign root yields none
        // rather than the previous item's permissions.
        m_profile = UserProfile{};
        // Only the root is matched with its namespace; inner elements go by local name. Under a
        // foreign root the state stays idle, so nothing inside is read.
        if (m_parseState == PARSE_STATE_IDLE &&
            elementIs(n, nl, name, length, managementClientNs(), "userProfile")) {
            m_parseState = IN_PROFILE;
        } else {
            VnMessages::reportName("ignoring unexpected element %*.*s at root of user profile\n",
                                   name, length);
        }
        return;
    }
    if (m_parseState == IN_PROFILE && depth == 1 && nameIs(name, length, "permissions")) {
        m_parseState = IN_PERMISSIONS;
        return;
    }
    if (m_parseState != IN_PERMISSIONS || depth != 2) return;
    for (const Permission& p : kPermissions) {
        if (length != p.length || memcmp(name, p.name, p.length) != 0) continue;
        m_profile.*p.named = true;
        const Xml::XmlAttribute* enabled =
            VnMessages::findAttribute(attributes, attributeCount, "enabled");
        // A permission listed without an enabled attribute is refused, and because named is set,
        // defaultMissingPermissions won't grant it later. Leaving the element out has the opposite
        // effect.
        m_profile.*p.value = enabled != nullptr && VnMessages::valueIsTrue(*enabled);
        return;
    }
}

void UserProfileReader::endElement(const char* n, int nl, const char* name, int length) {
    if (m_depth == 0) return;
    --m_depth;
    // m_depth is already lowered, so it equals the depth at which the closing element opened. With
    // userProfile, permissions and canChat open it is 3; the closes make it 2, 1 and 0, so
    // permissions matches at 1 and userProfile at 0.
    if (m_parseState == IN_PERMISSIONS && m_depth == 1 && nameIs(name, length, "permissions")) {
        m_parseState = IN_PROFILE;
    } else if (m_parseState == IN_PROFILE && m_depth == 0 &&
               elementIs(n, nl, name, length, managementClientNs(), "userProfile")) {
        m_parseState = PARSE_STATE_IDLE;
    }
}

// ---- conferenceInfo ----

namespace {
const AttributeRule kConferenceInfoRules[] = {
    VN_ATTRIBUTE(Text, ConferenceInfo, name, "name"),
    VN_ATTRIBUTE(Text, ConferenceInfo, ownerName, "ownerName"),
    VN_ATTRIBUTE(Text, ConferenceInfo, ownerJid, "ownerJid"),
    VN_ATTRIBUTE(Text, ConferenceInfo, uri, "uri"),
    VN_ATTRIBUTE(Text, ConferenceInfo, numericId, "numericId"),
    VN_ATTRIBUTE(Text, ConferenceInfo, dialIn, "dialIn"),
    VN_ATTRIBUTE(Text, ConferenceInfo, webbridgeUrl, "webbridgeUrl"),
    VN_ATTRIBUTE(Text, ConferenceInfo, hyperlink, "hyperlink"),
    VN_ATTRIBUTE(Text, ConferenceInfo, passcode, "passcode"),
    VN_ATTRIBUTE(FlagExact, ConferenceInfo, anyUnencrypted, "anyUnencrypted"),
    VN_ATTRIBUTE(FlagExact, ConferenceInfo, messageBoardEnabled, "messageBoardEnabled"),
    VN_IGNORED_ATTRIBUTE("startTime"),
    VN_IGNORED_ATTRIBUTE("endTime"),
};
}  // namespace

void ConferenceInfoParser::startElement(const char*, int, const char* name, int length,
                                        const Xml::XmlAttribute* attributes, int attributeCount) {
    if (nameIs(name, length, "conferenceInfo")) {
        // Without this, attributes missing from this entry would keep the values of the one
        // before.
        m_info.clear();
        m_error = false;
    }
    VnMessages::readAttributes(m_info, kConferenceInfoRules, attributes, attributeCount, nullptr);
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        bool start = nameIs(a.name, a.nameLength, "startTime");
        if (!start && !nameIs(a.name, a.nameLength, "endTime")) continue;
        // Parsed into a local, so a malformed time raises m_error and leaves its has flag alone.
        // The loop goes on, and a bad startTime doesn't lose a good endTime.
        ConferenceDateTime value;
        if (!parseConferenceDateTime(a.value, static_cast<size_t>(a.valueLength), &value)) {
            m_error = true;
            continue;
        }
        (start ? m_info.startTime : m_info.endTime) = value;
        (start ? m_info.hasStartTime : m_info.hasEndTime) = true;
    }
}

// ---- conference ----

namespace {
const AttributeRule kConferenceRules[] = {
    VN_ATTRIBUTE(Text, ConferenceParameters, name, "name"),
    VN_ATTRIBUTE(FlagExact, ConferenceParameters, uriRequired, "uri-required"),
    VN_ATTRIBUTE(FlagExact, ConferenceParameters, pointToPoint, "point-to-point"),
};
const AttributeRule kHuddletRules[] = {
    VN_ATTRIBUTE(Guid, ConferenceParameters, huddletGuid, "guid"),
};
}  // namespace

void ConferenceParametersParser::startElement(const char*, int, const char* name, int length,
                                              const Xml::XmlAttribute* attributes,
                                              int attributeCount) {
    // A conference is accepted only when idle and a huddlet only inside a conference, so a stray
    // huddlet is skipped. Resetting m_out drops an earlier guid when this conference has no
    // huddlet.
    if (m_state == PARSE_STATE_IDLE && nameIs(name, length, "conference")) {
        m_out = ConferenceParameters{};
        VnMessages::readAttributes(m_out, kConferenceRules, attributes, attributeCount, nullptr);
        m_state = IN_CONFERENCE;
    } else if (m_state == IN_CONFERENCE && nameIs(name, length, "huddlet")) {
        VnMessages::readAttributes(m_out, kHuddletRules, attributes, attributeCount, nullptr);
        m_state = IN_HUDDLET;
    }
}

void ConferenceParametersParser::endElement(const char*, int, const char* name, int length) {
    if (m_state == IN_HUDDLET && nameIs(name, length, "huddlet")) {
        m_state = IN_CONFERENCE;
    } else if (m_state == IN_CONFERENCE && nameIs(name, length, "conference")) {
        m_state = PARSE_STATE_IDLE;
    }
}

// ---- Server status ----

ServerStatusReceiver::ServerStatusReceiver(Xmpp::CommonInterface& xmpp, const char* node,
                                           const char* server)
    : m_xmpp(&xmpp) {
    // Kept as the handle for unsubscribe(), which also uses the xmpp pointer again, so that object
    // must outlive the subscription.
    m_registration = xmpp.subscribePubSub(this, node, server, 0);
}

ServerStatusReceiver::~ServerStatusReceiver() {
    unsubscribe();
}

void ServerStatusReceiver::unsubscribe() {
    // Clearing the handle makes a second call do nothing, so an early unsubscribe() and the
    // destructor don't both release it.
    if (m_xmpp && m_registration) m_xmpp->unsubscribePubSub(m_registration, true);
    m_registration = nullptr;
}

void ServerStatusReceiver::itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*,
                                     size_t, const char*, size_t) {
    m_state = RECEIVER_STATE_GOT_ITEM;
}

void ServerStatusReceiver::startElement(const char* n, int nl, const char* name, int length,
                                        const Xml::XmlAttribute* attributes, int attributeCount) {
    if (m_state == RECEIVER_STATE_GOT_ITEM) {
        if (elementIs(n, nl, name, length, managementClientNs(), "serverDown")) {
            // Reset for each notice, so a serverDown without a recognised reason doesn't repeat
            // the previous one.
            m_reason = SERVER_DOWN_UNKNOWN;
            m_state = RECEIVER_STATE_IN_SERVER_DOWN;
        } else if (elementIs(n, nl, name, length, managementClientNs(), "serverUp")) {
            m_state = RECEIVER_STATE_IN_SERVER_UP;
        }
    } else if (m_state == RECEIVER_STATE_IN_SERVER_DOWN && nameIs(name, length, "reason")) {
        if (const Xml::XmlAttribute* type =
                VnMessages::findAttribute(attributes, attributeCount, "type")) {
            if (VnMessages::valueIs(*type, "upgrade")) m_reason = SERVER_DOWN_UPGRADE;
            if (VnMessages::valueIs(*type, "shutdown")) m_reason = SERVER_DOWN_SHUTDOWN;
        }
    }
}

void ServerStatusReceiver::endElement(const char* n, int nl, const char* name, int length) {
    if (m_state == RECEIVER_STATE_IN_SERVER_DOWN &&
        elementIs(n, nl, name, length, managementClientNs(), "serverDown")) {
        // Reported at the close, once a reason child has had its chance to set m_reason. The state
        // goes back first, so it is settled when serverDown() runs and another status element in
        // this item is accepted.
        m_state = RECEIVER_STATE_GOT_ITEM;
        serverDown(m_reason);
    } else if (m_state == RECEIVER_STATE_IN_SERVER_UP &&
               elementIs(n, nl, name, length, managementClientNs(), "serverUp")) {
        m_state = RECEIVER_STATE_GOT_ITEM;
        serverUp();
    }
}

}  // namespace VnManagementClientMessages
