// Reading cost of the huddlet readers against the XML parser that feeds
// them: "Expat" parses the payload into a client that ignores everything (the
// floor every read pays), the other runs parse it into the real reader. The
// ratio Reader / Expat is the share the message reader adds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"
#include "protocols/vn_huddlet_messages/huddlet_messages.h"

using namespace VnHuddletMessages;

namespace {

class IgnoreAll : public Xml::XmlParserClient {
public:
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void endDocument() override {}
    void parseAborted() override {}
};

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

void parseInto(Xml::XmlParserClient& client, const std::string& text) {
    Xml::XmlParser parser;
    parser.setClient(&client);
    parser.parse(text.data(), static_cast<int>(text.size()), true);
}

void BM_ListEntry_Expat(benchmark::State& state) {
    VnMessages::setBaseUri("http://vn.example/s");
    std::string text = entryText();
    IgnoreAll ignore;
    for (auto _ : state) parseInto(ignore, text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ListEntry_Reader(benchmark::State& state) {
    VnMessages::setBaseUri("http://vn.example/s");
    std::string text = entryText();
    HuddletListEntryReader reader;
    HuddletListEntry entry;
    for (auto _ : state) {
        parseInto(reader, text);
        benchmark::DoNotOptimize(reader.getEntry(&entry));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Messages_Expat(benchmark::State& state) {
    VnMessages::setBaseUri("http://vn.example/s");
    std::string text = messagesText();
    IgnoreAll ignore;
    for (auto _ : state) parseInto(ignore, text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Messages_Reader(benchmark::State& state) {
    VnMessages::setBaseUri("http://vn.example/s");
    std::string text = messagesText();
    Messages reader;
    for (auto _ : state) parseInto(reader, text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ListEntry_Expat);
BENCHMARK(BM_ListEntry_Reader);
BENCHMARK(BM_Messages_Expat);
BENCHMARK(BM_Messages_Reader);
