// The simulated service's directory search answered in batches: a large
// directory sends its findings as several directoryResults IQs, only the
// last of which says sessionComplete, as the real service does.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace {

// Entries per directoryResults batch.
constexpr size_t kDirectoryBatchEntries = 2;

}  // namespace

void Bridge::Implementation::addLookupRequests() {
    // Reads through the built-in directorySearch route's reader; the act
    // takes the place of the single-batch answer.
    m_acts["directorySearch"] = [this](const ScenarioUser&, const std::string& from) -> Reply {
        if (!m_directorySearch.takeTerm(m_searchTerm, sizeof m_searchTerm)) return malformed();
        const std::string term = lowered(m_searchTerm);
        std::vector<const ScenarioDirectoryEntry*> found;
        for (const ScenarioDirectoryEntry& e : m_scenario.directory) {
            if (term.empty() || (lowered(e.name).find(term) == std::string::npos &&
                                 lowered(e.jid).find(term) == std::string::npos &&
                                 lowered(e.email).find(term) == std::string::npos))
                continue;
            found.push_back(&e);
        }
        const vn_guid session = newGuid();
        std::vector<std::string> batches;
        size_t next = 0;
        do {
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
        m_afterAnswer = [this, from, batches] {
            for (const std::string& batch : batches) sendRequest(from, batch);
        };
        return result([&](TextWriter& w) { Mc::writeSearching(w, session); });
    };
}

}  // namespace BridgeSim
