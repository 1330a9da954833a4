// One 2000-entry conference list item applied to the conference list (after
// the first item, so every entry is found and updated and the sweep walks
// them all), against raw expat reading the same bytes with empty callbacks
// in the same run; main prints the ratio, list / expat (target within 2x).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client_core/server_lists/conference_list.h"
#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

namespace Mc = VnManagementClientMessages;
// Size of the generated list; the final check in BM_ConferenceList2000 uses it too, but the
// benchmark names and the label printed by main spell out 2000 by hand.
constexpr uint32_t kEntries = 2000;
const char kOwn[] = "alice@example.test";

// Reports kOwn as the stream's own address, the same text that apply hands to itemStart, so the
// item arrives under the user's own address.
class OwnStream : public XmppTesting::FakeStream {
public:
    size_t getBareJid(char* buffer, size_t size) override {
        return static_cast<size_t>(snprintf(buffer, size, "%s", kOwn));
    }
};

// Tallies the list's callbacks so the benchmark can prove that no pass dropped, re-added or
// skipped an entry.
class Counter : public ClientCore::VnControl::ConferenceListEventHandler {
public:
    void listFrom(const char*) override {}
    void entryAdded(ClientCore::VnControl::ConferenceListEntryInterface*) override { ++added; }
    void entryRemoved(ClientCore::VnControl::ConferenceListEntryInterface*) override { ++removed; }
    void entryChanged(ClientCore::VnControl::ConferenceListEntryInterface*) override { ++changed; }
    uint64_t added = 0;
    uint64_t removed = 0;
    uint64_t changed = 0;
};

std::string listItem() {
    std::string out;
    FixedTextBuffer<1024> piece;
    Mc::writeConferenceListStart(piece, "bridge.example.test");
    out.append(piece.text(), piece.usedLength());
    for (uint32_t i = 0; i < kEntries; ++i) {
        // Value-initialised on each turn, so fields that are not set below, such as the instance
        // GUID in two entries out of three, stay zero.
        Mc::ConferenceListEntry e{};
        // A literal ampersand is not allowed in XML text, so each name also brings an escape into
        // the input.
        snprintf(e.name, sizeof e.name, "Conference number %u & co", i);
        // The list is keyed by this GUID, so each entry needs its own for the added count to reach
        // kEntries.
        vn_guid_create(&e.configuredGuid);
        // Holds for i = 0, 3, ... 1998, which gives 667 of the 2000 entries an instance GUID.
        if (i % 3 == 0) vn_guid_create(&e.instanceGuid);
        e.type = 1 + i % 5;
        snprintf(e.pubsub, sizeof e.pubsub, "pubsub.example.test");
        FixedTextBuffer<1024> entry;
        Mc::writeConferenceListEntry(entry, e);
        out.append(entry.text(), entry.usedLength());
    }
    FixedTextBuffer<64> end;
    Mc::writeConferenceListEnd(end);
    out.append(end.text(), end.usedLength());
    return out;
}

// Replays one delivery: the parser is reset because the previous item ended its document, then the
// receiver hears of the item before its content is parsed. Lengths exclude the terminator, 7 being
// that of "current".
void apply(XmppTesting::Subscription& s, Xml::XmlParser& parser, const std::string& item) {
    parser.reset();
    s.receiver->itemStart(&s, kOwn, sizeof kOwn - 1, "current", 7);
    parser.parse(item.data(), static_cast<int>(item.size()), true);
}

void BM_ConferenceList2000(benchmark::State& state) {
    const std::string item = listItem();
    OwnStream stream;
    Counter counter;
    // Declared after stream and counter, whose addresses it is given, so it is destroyed before
    // them.
    std::unique_ptr<ClientCore::VnControl::ConferenceListInterface> list(
        ClientCore::VnControl::createConferenceList(&counter, &stream));
    XmppTesting::Subscription& s = stream.subscription(0);
    Xml::XmlParser parser;
    parser.setClient(s.receiver);
    apply(s, parser, item);  // the first item adds every entry
    // Drops changes reported during the warm-up, so the check below counts timed passes only.
    counter.changed = 0;
    for (auto _ : state) apply(s, parser, item);
    // Each timed pass must report every entry as changed: 10 iterations need exactly 20000
    // changes, still 2000 additions and no removal.
    if (counter.added != kEntries || counter.removed != 0 ||
        counter.changed != kEntries * static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("entries were lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * item.size()));
}
BENCHMARK(BM_ConferenceList2000);

void XMLCALL startNothing(void*, const char*, const char**) {}
void XMLCALL endNothing(void*, const char*) {}

// Reference: expat with namespace processing and empty callbacks.
void BM_RawExpat2000(benchmark::State& state) {
    const std::string item = listItem();
    // Byte 1 separates namespace URI and local name in the names expat reports.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    for (auto _ : state) {
        XML_ParserReset(parser, nullptr);
        // XML_ParserReset clears the handlers, so they are set again on every pass.
        XML_SetElementHandler(parser, startNothing, endNothing);
        XML_Parse(parser, item.data(), static_cast<int>(item.size()), 1);
    }
    XML_ParserFree(parser);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * item.size()));
}
BENCHMARK(BM_RawExpat2000);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both names must match the registered benchmark functions, and the run has to come first
    // because the ratio is built from its results.
    reporter.printRatio("2000-entry conference list item", "BM_ConferenceList2000",
                        "BM_RawExpat2000");
    benchmark::Shutdown();
    return 0;
}
