// Conference list items per second through our XML reader and the
// conference list receiver (20 entries per item), against raw expat reading
// the same bytes with empty callbacks: the ratio main prints (CPU time,
// fastest repetition and medians) is what the reader, the receiver and the
// entry reader add on top of tokenising. BM_ConferenceListPaired runs both
// in turn within every iteration and reports the median per-iteration ratio
// as its "ratio" counter: the steadiest figure on a shared host.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "tools/bench_support/expat_reference.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

using namespace VnManagementClientMessages;

std::string listItem() {
    VnMessages::setBaseUri("http://vn.example/s");
    FixedTextBuffer<32768> buffer;
    writeConferenceListStart(buffer, "conference.example");
    for (uint32_t i = 0; i < 20; ++i) {
        ConferenceListEntry e{};
        snprintf(e.name, sizeof e.name, "Conference number %u & co", i);
        vn_guid_from_string(&e.configuredGuid, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
        vn_guid_from_string(&e.instanceGuid, "11111111-2222-3333-4444-555555555555");
        vn_guid_from_string(&e.huddletGuid, "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
        e.type = 1 + i % 5;
        snprintf(e.pubsub, sizeof e.pubsub, "pubsub.example");
        e.canAddRemove = e.canStartEnd = (i % 2) == 0;
        writeConferenceListEntry(buffer, e);
    }
    writeConferenceListEnd(buffer);
    return std::string(buffer.text(), buffer.usedLength());
}

class CountingList : public ConferenceListReceiver {
public:
    void entryReceived(const ConferenceListEntry&) override { ++entries; }
    uint64_t entries = 0;
};

// Our side: each run reads the item as one of the list's pages.
struct ListReading {
    ListReading() { parser.setClient(&list); }
    bool run() {
        parser.reset();
        list.itemStart(nullptr, "p", 1, "current", 7);
        bool accepted = parser.parse(item.data(), static_cast<int>(item.size()), true);
        list.endDocument();
        ++runs;
        return accepted;
    }
    bool lostEntries() const { return list.entries != 20 * runs; }
    std::string item = listItem();
    CountingList list;
    Xml::XmlParser parser;
    uint64_t runs = 0;
};

void BM_ConferenceListReceiver(benchmark::State& state) {
    ListReading reading;
    for (auto _ : state) reading.run();
    if (reading.lostEntries()) state.SkipWithError("entries were lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reading.item.size()));
}
BENCHMARK(BM_ConferenceListReceiver);

// Reference: expat with namespace processing and empty callbacks for what our
// reader takes (elements and text), with the same name separator.
void BM_RawExpat(benchmark::State& state) {
    BenchSupport::parseWithExpat(state, listItem());
}
BENCHMARK(BM_RawExpat);

// Both sides in turn within every iteration (see paired_ratio.h).
void BM_ConferenceListPaired(benchmark::State& state) {
    ListReading reading;
    BenchSupport::ExpatReference expat;
    BenchSupport::measurePaired(
        state, [&] { return reading.run(); }, [&] { return expat.parse(reading.item); });
    if (!state.error_occurred() && reading.lostEntries()) state.SkipWithError("entries were lost");
}
BENCHMARK(BM_ConferenceListPaired);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("conference list reading", "BM_ConferenceListReceiver", "BM_RawExpat");
    benchmark::Shutdown();
    return 0;
}
