// Reading cost of the message readers against raw expat: "Expat" is expat
// alone with empty callbacks on the same bytes, "Reader" parses them through
// our XML reader into the real message reader, one parser reset for every
// parse on both sides. main prints Reader / Expat (CPU time, fastest
// repetition and medians). "Paired" runs both in turn within every
// iteration and reports the median per-iteration ratio as its "ratio"
// counter: the steadiest figure on a shared host.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_management_client_messages/hello_messages.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"
#include "tools/bench_support/expat_reference.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

using namespace VnManagementClientMessages;

namespace {

std::string helloResponseText() {
    HelloResponse r{};
    r.protocol = 3;
    r.minProtocol = 1;
    snprintf(r.pubsubServer, sizeof r.pubsubServer, "pubsub.example.com");
    snprintf(r.pubsubNode, sizeof r.pubsubNode, "node/with/a/longer/path");
    snprintf(r.display, sizeof r.display, "Ann Example");
    snprintf(r.first, sizeof r.first, "Ann");
    snprintf(r.last, sizeof r.last, "Example");
    r.lastHelloTime = 1700000000;
    snprintf(r.lastHelloJid, sizeof r.lastHelloJid, "ann@example.com/desk");
    FixedTextBuffer<2048> buffer;
    writeClientHelloResponse(buffer, r);
    return buffer.text();
}

TurnServerList sampleTurnList() {
    TurnServerList list{};
    list.count = 16;
    for (uint32_t i = 0; i < list.count; ++i) {
        TurnServer& s = list.servers[i];
        vn_guid_from_string(&s.guid, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
        snprintf(s.ip, sizeof s.ip, "198.51.100.%u", i + 1);
        snprintf(s.server_address, sizeof s.server_address, "turn%u.example.com", i);
        s.port = 3478;
        snprintf(s.username, sizeof s.username, "user%u", i);
        snprintf(s.password, sizeof s.password, "secret&%u", i);
    }
    return list;
}

std::string turnResponseText() {
    FixedTextBuffer<16384> buffer;
    writeTurnServerResponse(buffer, sampleTurnList());
    return buffer.text();
}

// Our side of one parse: the reader's parser reset, then the whole text.
bool readerParse(Xml::XmlParser& parser, const std::string& text) {
    parser.reset();
    return parser.parse(text.data(), static_cast<int>(text.size()), true);
}

void parseInto(benchmark::State& state, Xml::XmlParserClient& client, const std::string& text) {
    Xml::XmlParser parser;
    parser.setClient(&client);
    for (auto _ : state)
        if (!readerParse(parser, text)) state.SkipWithError("the reader refused the text");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Both sides in turn within every iteration (see paired_ratio.h).
void pairWithExpat(benchmark::State& state, Xml::XmlParserClient& client, const std::string& text) {
    Xml::XmlParser parser;
    parser.setClient(&client);
    BenchSupport::ExpatReference expat;
    BenchSupport::measurePaired(
        state, [&] { return readerParse(parser, text); }, [&] { return expat.parse(text); });
}

void BM_HelloResponse_Expat(benchmark::State& state) {
    BenchSupport::parseWithExpat(state, helloResponseText());
}
void BM_HelloResponse_Reader(benchmark::State& state) {
    HelloResponseReader reader;
    parseInto(state, reader, helloResponseText());
}
void BM_HelloResponse_Paired(benchmark::State& state) {
    HelloResponseReader reader;
    pairWithExpat(state, reader, helloResponseText());
}
void BM_TurnServerResponse_Expat(benchmark::State& state) {
    BenchSupport::parseWithExpat(state, turnResponseText());
}
void BM_TurnServerResponse_Reader(benchmark::State& state) {
    TurnServerResponseReader reader;
    parseInto(state, reader, turnResponseText());
}
void BM_TurnServerResponse_Paired(benchmark::State& state) {
    TurnServerResponseReader reader;
    pairWithExpat(state, reader, turnResponseText());
}

// Writing against a plain copy of the finished text into the same buffer.
void BM_TurnServerResponse_Write(benchmark::State& state) {
    TurnServerList list = sampleTurnList();
    FixedTextBuffer<16384> buffer;
    for (auto _ : state) {
        buffer.clear();
        writeTurnServerResponse(buffer, list);
        benchmark::DoNotOptimize(buffer.text());
    }
}
void BM_TurnServerResponse_CopyReference(benchmark::State& state) {
    std::string text = turnResponseText();
    FixedTextBuffer<16384> buffer;
    for (auto _ : state) {
        buffer.clear();
        buffer.writeBytes(text.data(), text.size());
        benchmark::DoNotOptimize(buffer.text());
    }
}

}  // namespace

BENCHMARK(BM_HelloResponse_Expat);
BENCHMARK(BM_HelloResponse_Reader);
BENCHMARK(BM_TurnServerResponse_Expat);
BENCHMARK(BM_TurnServerResponse_Reader);
BENCHMARK(BM_HelloResponse_Paired);
BENCHMARK(BM_TurnServerResponse_Paired);
BENCHMARK(BM_TurnServerResponse_Write);
BENCHMARK(BM_TurnServerResponse_CopyReference);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("hello response reading", "BM_HelloResponse_Reader",
                        "BM_HelloResponse_Expat");
    reporter.printRatio("TURN server response reading", "BM_TurnServerResponse_Reader",
                        "BM_TurnServerResponse_Expat");
    benchmark::Shutdown();
    return 0;
}
