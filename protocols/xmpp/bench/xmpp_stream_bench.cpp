// Stanzas per second through the stream core with 3000 pending IQs, against
// raw expat reading the same bytes. The figure is intake alone: the requests
// that the results answer are sent outside the timed section, and 3000 more
// wait unanswered all along, so every result is matched in a full pool.
// Everything runs on the benchmark thread, so the ratios main prints are of
// CPU time (steadier than wall time on a shared machine), fastest
// repetition of each; run with --benchmark_repetitions. The Paired
// benchmarks run both sides in turn in every iteration and report the
// median per-iteration ratio as their "ratio" counter: the steadiest figure
// when the host's speed moves between repetitions.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/testing/null_network.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

const char kHeader[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
const int kPending = 3000;

Xmpp::Network* makeNetwork(Xmpp::Common*, MemoryAllocator*) {
    return new XmppTesting::NullNetwork(true);
}

struct Stream : Xmpp::Common {
    Stream() : Xmpp::Common(nullptr, nullptr, 2 * kPending, makeNetwork) {}
    size_t getBareJid(char* b, size_t n) override { return put(b, n, "u@example.com"); }
    size_t getFullJid(char* b, size_t n) override { return put(b, n, "u@example.com/r"); }
    size_t getDomain(char* b, size_t n) override { return put(b, n, "example.com"); }
    void startStream() override {}
    void resetNegotiation() override {}
    void negotiationStartElement(const char*, int, const char*, int, const Xml::XmlAttribute*,
                                 int) override {}
    static size_t put(char* b, size_t n, const char* t) {
        size_t l = std::strlen(t) < n ? std::strlen(t) : n - 1;
        std::memcpy(b, t, l);
        b[l] = 0;
        return l;
    }
};

std::string idOf(int i) {
    char id[17];
    std::snprintf(id, sizeof id, "req%013d", i);
    return id;
}

// Results for every pending id, each carrying a small payload.
std::string resultChunk() {
    std::string chunk;
    for (int i = 0; i < kPending; ++i)
        chunk += "<iq type='result' id='" + idOf(i) +
                 "' from='svc@example.com'><query xmlns='urn:bench'><v n='1'>text</v></query>"
                 "</iq>";
    return chunk;
}

// Reads the payload; send() asks again.
struct Requester : Xmpp::IqResponseHandler {
    Stream* stream = nullptr;
    std::string id;
    int elements = 0;
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {
        ++elements;
    }
    void responseComplete() override {}
    void send() {
        stream->sendIq("svc@example.com", 15, id.data(), id.size(), Xmpp::IQ_GET, nullptr, 0, this,
                       0);
    }
};

std::string idleIdOf(int i) {
    char id[17];
    std::snprintf(id, sizeof id, "idle%012d", i);
    return id;
}

// A signed-in stream with kPending requests that idle waits on and no
// answer will come for.
Stream* streamWithIdleRequests(Requester* idle) {
    Stream* stream = new Stream();
    stream->connectTransport(false);
    stream->notifyConnect();
    stream->input(kHeader, sizeof kHeader - 1);
    stream->streamEstablished();
    for (int i = 0; i < kPending; ++i) {
        std::string id = idleIdOf(i);
        stream->sendIq("svc@example.com", 15, id.data(), id.size(), Xmpp::IQ_GET, nullptr, 0, idle,
                       0);
    }
    return stream;
}

// The requesters whose results resultChunk() holds.
std::vector<Requester> answeredRequesters(Stream* stream) {
    std::vector<Requester> requesters(kPending);
    for (int i = 0; i < kPending; ++i) {
        requesters[static_cast<size_t>(i)].stream = stream;
        requesters[static_cast<size_t>(i)].id = idOf(i);
    }
    return requesters;
}

void StreamWith3000PendingIqs(benchmark::State& state) {
    Requester idle;
    Stream* stream = streamWithIdleRequests(&idle);
    std::vector<Requester> requesters = answeredRequesters(stream);
    std::string chunk = resultChunk();
    for (auto _ : state) {
        state.PauseTiming();
        for (Requester& r : requesters) r.send();
        if (stream->pendingRequestCount() != 2 * kPending) state.SkipWithError("pool not full");
        state.ResumeTiming();
        if (!stream->input(chunk.data(), chunk.size())) state.SkipWithError("stream refused input");
    }
    if (stream->pendingRequestCount() != kPending) state.SkipWithError("results not matched");
    state.SetItemsProcessed(state.iterations() * kPending);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
    stream->destroy();  // times the idle requests out
}

void onStart(void* user, const char*, const char**) {
    ++*static_cast<long*>(user);
}
void onEnd(void*, const char*) {}
void onText(void*, const char*, int) {}

// Raw expat doing the reading the stream needs: namespaces resolved and
// split from local names (by expat's own namespace processing; the
// stream's reader resolves them itself), every event handled, past the
// stream header.
XML_Parser rawParser(long* elements) {
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(parser, elements);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_Parse(parser, kHeader, sizeof kHeader - 1, 0);
    return parser;
}

void RawExpatSameBytes(benchmark::State& state) {
    long elements = 0;
    XML_Parser parser = rawParser(&elements);
    std::string chunk = resultChunk();
    for (auto _ : state) {
        if (XML_Parse(parser, chunk.data(), static_cast<int>(chunk.size()), 0) != XML_STATUS_OK)
            state.SkipWithError("expat refused input");
    }
    benchmark::DoNotOptimize(elements);
    state.SetItemsProcessed(state.iterations() * kPending);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
    XML_ParserFree(parser);
}

// Presence and chat traffic while 3000 requests wait unanswered.
std::string mixedChunk() {
    std::string chunk;
    for (int i = 0; i < kPending / 2; ++i) {
        chunk += "<presence from='c" + std::to_string(i) +
                 "@example.com/r'><show>away</show><priority>1</priority></presence>";
        chunk += "<message from='c" + std::to_string(i) +
                 "@example.com/r' type='chat'><body>hello there</body></message>";
    }
    return chunk;
}

struct Presences : Xmpp::PresenceEventHandler {
    long count = 0;
    void subscriptionRequest(const char*, size_t, const char*, size_t) override {}
    void presenceReceived(const char*, size_t, const char*, size_t, const Xmpp::PresenceDetails*,
                          const Xmpp::CapsInfo*) override {
        ++count;
    }
};

struct Messages : Xmpp::MessageEventHandler {
    long count = 0;
    void messageReceived(const char*, size_t, const char*, size_t, const char*, size_t, uint32_t,
                         char* body, size_t, char* subject, size_t, char* thread, size_t,
                         int64_t) override {
        ++count;
        std::free(body);
        std::free(subject);
        std::free(thread);
    }
    void chatStateReceived(const char*, size_t, uint32_t) override {}
};

// The stream's presence and message handlers for as long as it lives.
struct ChatReceivers {
    explicit ChatReceivers(Stream* stream) : stream(stream) {
        stream->setPresenceEventHandler(&presences);
        stream->setMessageEventHandler(&messages);
    }
    ~ChatReceivers() {
        stream->setPresenceEventHandler(nullptr);
        stream->setMessageEventHandler(nullptr);
    }
    Stream* stream;
    Presences presences;
    Messages messages;
};

void StreamPresenceAndChatWith3000PendingIqs(benchmark::State& state) {
    Requester idle;
    Stream* stream = streamWithIdleRequests(&idle);
    std::optional<ChatReceivers> receivers(stream);
    std::string chunk = mixedChunk();
    for (auto _ : state) {
        if (!stream->input(chunk.data(), chunk.size())) state.SkipWithError("stream refused input");
    }
    state.SetItemsProcessed(state.iterations() * kPending);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
    receivers.reset();
    idle.stream = nullptr;
    stream->destroy();  // times the idle requests out
}

void RawExpatMixedBytes(benchmark::State& state) {
    long elements = 0;
    XML_Parser parser = rawParser(&elements);
    std::string chunk = mixedChunk();
    for (auto _ : state) {
        if (XML_Parse(parser, chunk.data(), static_cast<int>(chunk.size()), 0) != XML_STATUS_OK)
            state.SkipWithError("expat refused input");
    }
    benchmark::DoNotOptimize(elements);
    state.SetItemsProcessed(state.iterations() * kPending);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
    XML_ParserFree(parser);
}

// Raw expat fed the same bytes in the stream's 64 KB pieces (the stream
// checks its stanza bound between pieces): shows what the piecing alone
// costs or saves.
void RawExpatSameBytesInPieces(benchmark::State& state) {
    long elements = 0;
    XML_Parser parser = rawParser(&elements);
    std::string chunk = resultChunk();
    for (auto _ : state) {
        for (size_t done = 0; done < chunk.size(); done += 65536) {
            size_t n = chunk.size() - done < 65536 ? chunk.size() - done : 65536;
            if (XML_Parse(parser, chunk.data() + done, static_cast<int>(n), 0) != XML_STATUS_OK)
                state.SkipWithError("expat refused input");
        }
    }
    benchmark::DoNotOptimize(elements);
    state.SetItemsProcessed(state.iterations() * kPending);
    XML_ParserFree(parser);
}
// Our reader with a client that only counts, in the same pieces: the share
// of the reader (name split, attribute lengths, limits) in the stream's.
struct NullClient : Xml::XmlParserClient {
    long n = 0;
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {
        ++n;
    }
    void endDocument() override {}
    void parseAborted() override {}
};
void OurXmlParserSameBytes(benchmark::State& state) {
    Xml::XmlParser parser;
    NullClient client;
    parser.setClient(&client);
    Xml::XmlLimits limits;
    limits.maxOpenTokenBytes = 1 << 20;
    limits.maxDepth = 64;
    limits.refuseDoctype = true;
    parser.setLimits(limits);
    parser.setReadsChildTags(true);  // as the stream reads
    parser.parse(kHeader, sizeof kHeader - 1, false);
    std::string chunk = resultChunk();
    for (auto _ : state) {
        for (size_t done = 0; done < chunk.size(); done += 65536) {
            size_t n = chunk.size() - done < 65536 ? chunk.size() - done : 65536;
            if (!parser.parse(chunk.data() + done, static_cast<int>(n), false))
                state.SkipWithError("refused input");
        }
    }
    state.SetItemsProcessed(state.iterations() * kPending);
}

// Ours and raw expat in turn within each iteration (see paired_ratio.h).
bool rawParse(XML_Parser parser, const std::string& chunk) {
    return XML_Parse(parser, chunk.data(), static_cast<int>(chunk.size()), 0) == XML_STATUS_OK;
}

void PairedIqIntake(benchmark::State& state) {
    Requester idle;
    Stream* stream = streamWithIdleRequests(&idle);
    std::vector<Requester> requesters = answeredRequesters(stream);
    long elements = 0;
    XML_Parser parser = rawParser(&elements);
    std::string chunk = resultChunk();
    BenchSupport::measurePaired(
        state, [&] { return stream->input(chunk.data(), chunk.size()); },
        [&] { return rawParse(parser, chunk); },
        [&] {
            for (Requester& r : requesters) r.send();
        });
    XML_ParserFree(parser);
    stream->destroy();
}

// The reader alone (our XmlParser with a client that only counts, reading
// the stanzas' tags itself and fed in the stream's 64 KB steps) against raw expat on the whole chunk: the
// reader's share of the IQ intake's ratio.
void PairedReaderAlone(benchmark::State& state) {
    Xml::XmlParser ours;
    NullClient client;
    ours.setClient(&client);
    ours.setReadsChildTags(true);  // as the stream reads
    ours.parse(kHeader, sizeof kHeader - 1, false);
    long elements = 0;
    XML_Parser parser = rawParser(&elements);
    std::string chunk = resultChunk();
    BenchSupport::measurePaired(
        state,
        [&] {
            for (size_t done = 0; done < chunk.size(); done += Xmpp::kInputPiece) {
                size_t n = chunk.size() - done < Xmpp::kInputPiece ? chunk.size() - done
                                                                   : Xmpp::kInputPiece;
                if (!ours.parse(chunk.data() + done, static_cast<int>(n), false)) return false;
            }
            return true;
        },
        [&] { return rawParse(parser, chunk); });
    XML_ParserFree(parser);
}

void PairedPresenceAndChatIntake(benchmark::State& state) {
    Requester idle;
    Stream* stream = streamWithIdleRequests(&idle);
    std::optional<ChatReceivers> receivers(stream);
    long elements = 0;
    XML_Parser parser = rawParser(&elements);
    std::string chunk = mixedChunk();
    BenchSupport::measurePaired(
        state, [&] { return stream->input(chunk.data(), chunk.size()); },
        [&] { return rawParse(parser, chunk); });
    XML_ParserFree(parser);
    receivers.reset();
    stream->destroy();
}

}  // namespace

BENCHMARK(RawExpatSameBytes);
BENCHMARK(RawExpatSameBytesInPieces);
BENCHMARK(OurXmlParserSameBytes);
BENCHMARK(StreamWith3000PendingIqs);
BENCHMARK(RawExpatMixedBytes);
BENCHMARK(StreamPresenceAndChatWith3000PendingIqs);
BENCHMARK(PairedIqIntake);
BENCHMARK(PairedPresenceAndChatIntake);
BENCHMARK(PairedReaderAlone);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("IQ result intake", "StreamWith3000PendingIqs", "RawExpatSameBytes");
    reporter.printRatio("presence and chat intake", "StreamPresenceAndChatWith3000PendingIqs",
                        "RawExpatMixedBytes");
    reporter.printRatio("IQ result intake against expat in 64 KB pieces",
                        "StreamWith3000PendingIqs", "RawExpatSameBytesInPieces");
    reporter.printRatio("reader alone", "OurXmlParserSameBytes", "RawExpatSameBytesInPieces");
    benchmark::Shutdown();
    return 0;
}
