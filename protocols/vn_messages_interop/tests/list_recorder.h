// Recorders and item builders for the entry-list receivers (conference
// list, resource and device lists, recent calls, conference extras): what a
// receiver reports is logged as text, entries as their writer writes them.
#pragma once

#include <string>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/vn_messages_interop/tests/pubsub_scenario.h"
#include "protocols/xmpp_interop/client_fixture.h"

namespace InteropTest {

// Logs what an entry-list receiver reports; entries as the writer writes them.
template <class Receiver, class Entry>
class ListRecorder : public Receiver {
public:
    typedef void (*WriteEntry)(TextWriter&, const Entry&);
    explicit ListRecorder(WriteEntry write) : m_write(write) {}
    ~ListRecorder() override { this->unsubscribe(); }

    void itemReceived(const char* id, size_t idLength, const char* serverName) override {
        log.add("item " + std::string(id, idLength) + " from " + serverName);
    }
    void entryReceived(const Entry& entry) override {
        log.add("entry " + text([&](TextWriter& w) { m_write(w, entry); }));
    }
    void itemComplete() override { log.add("complete"); }
    void itemRemoved(const char* id, size_t idLength) override {
        log.add("removed " + std::string(id, idLength));
    }
    void listPurged() override { log.add("purged"); }
    void itemsComplete() override { log.add("stored items end"); }

    VnInterop::EventLog log;

private:
    WriteEntry m_write;
};

// A wrapper item and what a list receiver reports for it.
template <class Entry>
inline PubSubStep wrapped(const std::string& id, const std::string& serverName,
                          const std::vector<Entry>& entries,
                          void (*start)(TextWriter&, const char*),
                          void (*write)(TextWriter&, const Entry&), void (*end)(TextWriter&)) {
    PubSubStep step;
    step.itemId = id;
    step.payload = text([&](TextWriter& w) {
        start(w, serverName.c_str());
        for (const Entry& e : entries) write(w, e);
        end(w);
    });
    step.expected.push_back("item " + id + " from " + serverName);
    for (const Entry& e : entries) {
        step.expected.push_back("entry " + text([&](TextWriter& w) { write(w, e); }));
    }
    step.expected.push_back("complete");
    return step;
}

// The scenario for an entry-list receiver, which reports removals and purges.
template <class Recorder>
void runListScenario(XmppTest::TestClient& service, XmppTest::TestClient& client,
                     Recorder& receiver, PubSubScenario scenario) {
    scenario.subscribed = {"stored items end"};
    scenario.removal.expected = {"removed " + scenario.removal.itemId};
    scenario.purge.expected = {"purged"};
    runPubSubScenario(
        *service.client, *client.client, scenario,
        [&] {
            return receiver.subscribe(*client.client, scenario.node.c_str(),
                                      scenario.server.c_str(), -1);
        },
        [&] { receiver.unsubscribe(); }, receiver.log);
}

inline std::string node(const char* path) {
    char name[256];
    VnMessages::nodeName(name, sizeof name, path);
    return name;
}

}  // namespace InteropTest
