// Reading cost of the huddlet readers against raw expat: "Expat" is expat
// alone with empty callbacks on the same bytes, "Reader" parses them through
// our XML reader into the real reader, one parser reset for every parse on
// both sides. main prints Reader / Expat (CPU time, fastest repetition and
// medians). "Paired" runs both in turn within every iteration and reports
// the median per-iteration ratio as its "ratio" counter: the steadiest
// figure on a shared host.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"
#include "tools/bench_support/expat_reference.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

using namespace VnHuddletMessages;

namespace {

class Messages : public HuddletMessageGetResponseReader {
public:
    void messagesStart(const HuddletMessageBatch&) override {}
    void messageStart(const HuddletMessage& m) override { benchmark::DoNotOptimize(m.index); }
    void messageText(const char*, int length) override { benchmark::DoNotOptimize(length); }
    void messageEnd() override {}
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
};

std::string entryText() {
    VnMessages::setBaseUri("http://vn.example/s");
    HuddletListEntry e;
    snprintf(e.name, sizeof e.name, "Weekly team & planning");
    vn_guid_from_string(&e.guid, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    snprintf(e.pubsub, sizeof e.pubsub, "pubsub.example.com");
    e.member = true;
    e.permissionsPresent = true;
    e.permissions.postMessages = true;
    e.permissions.removeSelf = true;
    e.permissions.changeName = true;
    e.brandingPresent = true;
    e.brandingId = e.guid;
    FixedTextBuffer<4096> buffer;
    buffer.writeString("<huddletListEntry xmlns=\"");
    buffer.writeString(VnMessages::huddletNamespace().text);
    buffer.writeChar('"');
    FixedTextBuffer<4096> body;
    writeHuddletListEntry(body, e);
    buffer.writeString(body.text() + strlen("<huddletListEntry"));
    return buffer.text();
}

std::string messagesText() {
    VnMessages::setBaseUri("http://vn.example/s");
    FixedTextBuffer<65536> buffer;
    HuddletMessageBatch batch{};
    vn_guid_from_string(&batch.sessionId, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    batch.sessionComplete = true;
    writeMessagesStart(buffer, batch);
    for (int i = 0; i < 20; ++i) {
        HuddletMessage m;
        m.clear();
        m.id = batch.sessionId;
        snprintf(m.from, sizeof m.from, "user%d@example.com", i);
        snprintf(m.displayName, sizeof m.displayName, "User %d", i);
        m.timestamp = 1700000000000 + i;
        m.index = static_cast<uint64_t>(i);
        m.senderType = SENDER_TYPE_MEMBER;
        writeMessage(buffer, m);
        buffer.writeString("See you at the review &amp; bring the numbers, please.");
        writeMessageEnd(buffer);
    }
    writeMessagesEnd(buffer);
    return buffer.text();
}

// One reader parser for the run, reset for every parse.
bool parseInto(Xml::XmlParser& parser, Xml::XmlParserClient& client, const std::string& text) {
    parser.reset();
    parser.setClient(&client);
    return parser.parse(text.data(), static_cast<int>(text.size()), true);
}

// Our side for the list entry: each run parses the text and takes the entry.
struct EntryReading {
    bool run() {
        bool accepted = parseInto(parser, reader, text);
        benchmark::DoNotOptimize(reader.getEntry(&entry));
        return accepted;
    }
    std::string text = entryText();
    Xml::XmlParser parser;
    HuddletListEntryReader reader;
    HuddletListEntry entry;
};

// Our side for a batch of messages.
struct MessagesReading {
    bool run() { return parseInto(parser, reader, text); }
    std::string text = messagesText();
    Xml::XmlParser parser;
    Messages reader;
};

template <typename Reading>
void readAlone(benchmark::State& state) {
    Reading reading;
    for (auto _ : state)
        if (!reading.run()) state.SkipWithError("the reader refused the text");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reading.text.size()));
}

// Both sides in turn within every iteration (see paired_ratio.h).
template <typename Reading>
void readPaired(benchmark::State& state) {
    Reading reading;
    BenchSupport::ExpatReference expat;
    BenchSupport::measurePaired(
        state, [&] { return reading.run(); }, [&] { return expat.parse(reading.text); });
}

void BM_ListEntry_Expat(benchmark::State& state) {
    BenchSupport::parseWithExpat(state, entryText());
}
void BM_ListEntry_Reader(benchmark::State& state) {
    readAlone<EntryReading>(state);
}
void BM_ListEntry_Paired(benchmark::State& state) {
    readPaired<EntryReading>(state);
}
void BM_Messages_Expat(benchmark::State& state) {
    BenchSupport::parseWithExpat(state, messagesText());
}
void BM_Messages_Reader(benchmark::State& state) {
    readAlone<MessagesReading>(state);
}
void BM_Messages_Paired(benchmark::State& state) {
    readPaired<MessagesReading>(state);
}

}  // namespace

BENCHMARK(BM_ListEntry_Expat);
BENCHMARK(BM_ListEntry_Reader);
BENCHMARK(BM_Messages_Expat);
BENCHMARK(BM_Messages_Reader);
BENCHMARK(BM_ListEntry_Paired);
BENCHMARK(BM_Messages_Paired);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("huddlet list entry reading", "BM_ListEntry_Reader", "BM_ListEntry_Expat");
    reporter.printRatio("huddlet messages reading", "BM_Messages_Reader", "BM_Messages_Expat");
    benchmark::Shutdown();
    return 0;
}
