// The simulated service's directory search answered in batches (a large
// directory sends its findings as several directoryResults IQs, only the
// last of which says sessionComplete, as the real service does) and its
// conference scheduling: conferenceSchedule gives a scheduled conference a
// GUID, addScheduledParticipant invites to one the sender scheduled.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace {

// Entries per directoryResults batch.
constexpr size_t kDirectoryBatchEntries = 2;

// The parser hands over pointers with lengths, so the lengths are compared first and memcmp reads
// only as many bytes as both sides have. A 19-character name fails against the 18 of
// "conferenceSchedule" before a byte is compared.
bool isElement(const char* ns, int nsLength, const char* name, int nameLength, const char* wanted) {
    const char* expected = VnMessages::managementClientNamespace().text;
    return static_cast<size_t>(nsLength) == strlen(expected) &&
           memcmp(ns, expected, static_cast<size_t>(nsLength)) == 0 &&
           static_cast<size_t>(nameLength) == strlen(wanted) &&
           memcmp(name, wanted, static_cast<size_t>(nameLength)) == 0;
}
bool isConferenceSchedule(const char* ns, int nsLength, const char* name, int nameLength) {
    return isElement(ns, nsLength, name, nameLength, "conferenceSchedule");
}
bool isAddScheduledParticipant(const char* ns, int nsLength, const char* name, int nameLength) {
    return isElement(ns, nsLength, name, nameLength, "addScheduledParticipant");
}

// The root's attributes and the text of its "name" child, as they came.
class AttributeReader : public Xml::XmlParserClient {
public:
    // m_depth counts the open elements. At 0 the element is the root, so what the previous request
    // left is cleared and the new attributes are copied, as the parser's pointers need not outlive
    // the call.
    void startElement(const char*, int, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        if (m_depth++ == 0) {
            m_attributes.clear();
            m_name.clear();
            for (int i = 0; i < attributeCount; ++i) {
                m_attributes[std::string(attributes[i].name, attributes[i].nameLength)] =
                    std::string(attributes[i].value, attributes[i].valueLength);
            }
        }
        // The depth is already raised here, so 2 means a direct child of the root. A "name" nested
        // one level further has depth 3 and is ignored.
        m_inName = m_depth == 2 && std::string(name, nameLength) == "name";
    }
    void characters(const char* text, int length) override {
        // Appends, because a parser may deliver one text in several pieces.
        if (m_inName) m_name.append(text, length);
    }
    void endElement(const char*, int, const char*, int) override {
        // Cleared at the end of whichever element closes, so text that follows a nested element
        // inside "name" is not collected: "ab", an empty child, then "cd" gives "ab".
        m_inName = false;
        if (m_depth > 0) --m_depth;
    }
    // Only the depth is reset. The attributes and the name stay for the handler, which reads them
    // after parsing, until the next root clears them.
    void endDocument() override { m_depth = 0; }
    // An aborted parse leaves elements open; without the reset the next root would be taken for a
    // child and the old attributes would remain.
    void parseAborted() override { m_depth = 0; }
    std::string attribute(const char* key) const {
        // A missing attribute and an empty one both come back as an empty string, so callers
        // cannot tell them apart.
        auto it = m_attributes.find(key);
        return it != m_attributes.end() ? it->second : std::string();
    }
    const std::string& name() const { return m_name; }

private:
    std::map<std::string, std::string> m_attributes;
    std::string m_name;
    bool m_inName = false;
    int m_depth = 0;
};

// Scheduled conference GUID text -> owner's bare JID (one simulator per
// process).
VnStdMutex g_scheduleMutex;
// Filled by conferenceSchedule and checked by addScheduledParticipant, each time under
// g_scheduleMutex.
std::map<std::string, std::string> g_schedules;

}  // namespace

// Replaces the directorySearch act and adds two routes, each reading through an AttributeReader
// under its own name. The search answers at once with a session ID, and the findings follow as
// separate requests.
void Bridge::Implementation::addLookupRequests() {
    // Reads through the built-in directorySearch route's reader; the act
    // takes the place of the single-batch answer.
    m_acts["directorySearch"] = [this](const ScenarioUser&, const std::string& from) -> Reply {
        if (!m_directorySearch.takeTerm(m_searchTerm, sizeof m_searchTerm)) return malformed();
        const std::string term = lowered(m_searchTerm);
        std::vector<const ScenarioDirectoryEntry*> found;
        for (const ScenarioDirectoryEntry& e : m_scenario.directory) {
            // An empty term finds nothing instead of the whole directory. Otherwise an entry
            // matches when the lowered term occurs anywhere in its lowered name, JID or email; the
            // phone number is not searched.
            if (term.empty() || (lowered(e.name).find(term) == std::string::npos &&
                                 lowered(e.jid).find(term) == std::string::npos &&
                                 lowered(e.email).find(term) == std::string::npos))
                continue;
            found.push_back(&e);
        }
        // The same ID goes into the answer and into each batch, which lets the client match the
        // results to its search.
        const vn_guid session = newGuid();
        std::vector<std::string> batches;
        size_t next = 0;
        // The body runs at least once, so a search without findings still sends one empty batch
        // that says sessionComplete, and the client is not left waiting.
        do {
            // With five findings and two per batch the ranges are 0 to 2, 2 to 4 and 4 to 5. Only
            // in the third does end equal found.size(), which sets sessionComplete.
            const size_t end = std::min(found.size(), next + kDirectoryBatchEntries);
            std::string batch;
            bool fits = compose(&batch, [&](TextWriter& w) {
                Mc::DirectoryResultsHeader header{};
                header.sessionId = session;
                header.sessionComplete = end == found.size();
                Mc::writeDirectoryResultsStart(w, header);
                for (size_t i = next; i < end; ++i) {
                    const ScenarioDirectoryEntry& e = *found[i];
                    Mc::DirectoryServiceRecord r{};
                    setText(r.name, e.name);
                    setText(r.display, e.name);
                    setText(r.jid, e.jid);
                    setText(r.email, e.email);
                    setText(r.phone, e.phone);
                    // An entry without a JID is keyed by its name, so the key is empty only if
                    // both are.
                    setText(r.key, e.jid.empty() ? e.name : e.jid);
                    r.dirType = Mc::DIRECTORY_TAVRIN;
                    Mc::writeDirectoryRecord(w, r);
                }
                Mc::writeDirectoryResultsEnd(w);
            });
            if (!fits) note("directory batch does not fit");
            batches.push_back(batch);
            next = end;
        } while (next < found.size());
        note("directorySearch \"" + term + "\": " + std::to_string(found.size()) + " entries in " +
             std::to_string(batches.size()) + " batches");
        // The batches are sent after the answer, because the client learns the session ID from it.
        // They are captured by copy as finished text, so nothing here points into the local list
        // of findings.
        m_afterAnswer = [this, from, batches] {
            for (const std::string& batch : batches) sendRequest(from, batch);
        };
        return result([&](TextWriter& w) { Mc::writeSearching(w, session); });
    };

    route<AttributeReader>(
        "conferenceSchedule", isConferenceSchedule,
        [this](const ScenarioUser&, const std::string& from) -> Reply {
            const AttributeReader& r = readerOf<AttributeReader>("conferenceSchedule");
            // Only the name and the start time are required, and the start time is checked for
            // presence, not for its format.
            if (r.name().empty() || r.attribute("startTime").empty()) return malformed();
            const vn_guid guid = newGuid();
            {
                VnStdLock hold(g_scheduleMutex);
                // The owner is kept without the resource, so the same user may add participants
                // from another client.
                g_schedules[guidText(guid)] = bareOf(from);
            }
            note("conferenceSchedule \"" + r.name() + "\" as " + guidText(guid));
            const std::string text = guidText(guid);
            return result([&](TextWriter& w) {
                w.printf("<scheduling xmlns=\"%s\" guid=\"%s\"/>",
                         VnMessages::managementClientNamespace().text, text.c_str());
            });
        });
    route<AttributeReader>(
        "addScheduledParticipant", isAddScheduledParticipant,
        [this](const ScenarioUser&, const std::string& from) -> Reply {
            const AttributeReader& r = readerOf<AttributeReader>("addScheduledParticipant");
            const std::string scheduled = r.attribute("scheduledGuid");
            {
                VnStdLock hold(g_scheduleMutex);
                auto it = g_schedules.find(scheduled);
                // An unknown schedule and one owned by somebody else get the same refusal, so the
                // sender does not learn that the other exists.
                if (it == g_schedules.end() || it->second != bareOf(from))
                    return refused(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, "no such schedule");
            }
            note("addScheduledParticipant " + scheduled + " " + r.attribute("type") + " " +
                 r.attribute("uri"));
            // The participant GUID is made for this answer alone and is not stored; the
            // invitation's type and address are only noted.
            const std::string participant = guidText(newGuid());
            return result([&](TextWriter& w) {
                w.printf("<inviting xmlns=\"%s\" participantGuid=\"%s\"/>",
                         VnMessages::managementClientNamespace().text, participant.c_str());
            });
        });
}

}  // namespace BridgeSim
