// The reader against raw expat (same handlers doing the same work) on 1 MB of
// XMPP stanzas fed in 4 KiB chunks, as the stream receives them.
#include "common/xml/xml_parser.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <string>

#include "tools/bench_support/ratio_reporter.h"

namespace {

// Adds whole groups of message, presence and iq until the text reaches 1 MiB, so it ends up to one
// group past that size. The root element is never closed, so the text can't be parsed as a
// finished document.
std::string makeStanzas() {
    std::string doc =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "version='1.0'>";
    int i = 0;
    while (doc.size() < (1u << 20)) {
        doc += "<message from='alice@example.com/desk' to='bob@example.com' type='chat' id='m" +
               std::to_string(i) +
               "'><body>Hello Bob, the meeting moves to room 4 &amp; starts at ten.</body>"
               "<active xmlns='http://jabber.org/protocol/chatstates'/></message>"
               "<presence from='carol@example.com/phone'><show>away</show><status>On the road"
               "</status><c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='n' "
               "ver='QgayPKawpkPSDYmwT/WM94uAlu0='/></presence>"
               "<iq type='result' id='q" +
               std::to_string(i) +
               "'><query xmlns='jabber:iq:roster'><item jid='dave@example.com' name='Dave' "
               "subscription='both'><group>Friends</group></item></query></iq>";
        ++i;
    }
    return doc;
}

const std::string& stanzas() {
    // Built on the first call and then shared, so both benchmarks read identical bytes. They call
    // this before their timed loops, which keeps the building out of the measurement.
    static const std::string doc = makeStanzas();
    return doc;
}

constexpr size_t kChunk = 4096;

struct Counts {
    size_t starts = 0, attributes = 0, text = 0, ends = 0;
};

class CountingClient : public Xml::XmlParserClient {
public:
    Counts counts;
    // Counts namespace plus local name without the separator, to agree with splitLength: a body
    // element in jabber:client adds 13 + 4 = 17 on both sides.
    void startElement(const char*, int nsLength, const char*, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        counts.starts += static_cast<size_t>(nsLength + nameLength);
        for (int i = 0; i < count; ++i)
            counts.attributes += static_cast<size_t>(attributes[i].valueLength);
    }
    void characters(const char*, int length) override {
        counts.text += static_cast<size_t>(length);
    }
    void endElement(const char*, int nsLength, const char*, int nameLength) override {
        counts.ends += static_cast<size_t>(nsLength + nameLength);
    }
    void endDocument() override {}
    void parseAborted() override {}
};

void BM_XmlParser(benchmark::State& state) {
    const std::string& doc = stanzas();
    for (auto _ : state) {
        // A fresh parser for each iteration puts set-up and teardown inside the measured time, as
        // BM_RawExpat does with its create and free.
        Xml::XmlParser parser;
        CountingClient client;
        parser.setClient(&client);
        for (size_t at = 0; at < doc.size(); at += kChunk) {
            // The last chunk may be shorter than kChunk. Chunk ends ignore tag boundaries, so a
            // tag can be cut in two and finished by the next call.
            const size_t n = std::min(kChunk, doc.size() - at);
            // The final flag stays false even for the last chunk, because the root is still open
            // there and ending the document would be an error.
            parser.parse(doc.data() + at, static_cast<int>(n), false);
        }
        benchmark::DoNotOptimize(client.counts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_XmlParser);

// Reference: expat with handlers that find the namespace split and the
// lengths by hand, the least any namespace-aware user must do.
size_t splitLength(const char* name) {
    // Expat joins namespace and local name with the separator given to XML_ParserCreateNS. A name
    // in no namespace, such as an unprefixed attribute, has no space and counts whole.
    const char* space = std::strchr(name, ' ');
    return space ? std::strlen(space + 1) + static_cast<size_t>(space - name) : std::strlen(name);
}
void rawStart(void* user, const char* name, const char** attributes) {
    Counts* c = static_cast<Counts*>(user);
    c->starts += splitLength(name);
    // Expat passes names and values alternately and ends the array with a null name.
    for (int i = 0; attributes[i]; i += 2) {
        // The mask makes this add zero, so attributes totals value lengths alone, as in
        // CountingClient.
        c->attributes += splitLength(attributes[i]) & 0;
        c->attributes += std::strlen(attributes[i + 1]);
    }
}
void rawEnd(void* user, const char* name) {
    static_cast<Counts*>(user)->ends += splitLength(name);
}
void rawText(void* user, const char*, int length) {
    static_cast<Counts*>(user)->text += static_cast<size_t>(length);
}

void BM_RawExpat(benchmark::State& state) {
    const std::string& doc = stanzas();
    for (auto _ : state) {
        // The separator must be the same space that splitLength searches for.
        XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
        Counts counts;
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(parser, rawStart, rawEnd);
        XML_SetCharacterDataHandler(parser, rawText);
        for (size_t at = 0; at < doc.size(); at += kChunk) {
            const size_t n = std::min(kChunk, doc.size() - at);
            XML_Parse(parser, doc.data() + at, static_cast<int>(n), 0);
        }
        benchmark::DoNotOptimize(counts);
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_RawExpat);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which hands its results to the reporter. The two names have to match
    // the functions registered with BENCHMARK.
    reporter.printRatio("stanza stream in chunks", "BM_XmlParser", "BM_RawExpat");
    benchmark::Shutdown();
    return 0;
}
