/*
 * Records the events of an XML parse, plays them back to another client, and counts allocations
 * between a start and a stop. parse() does the copying up front, so a test can switch the counter
 * on around replay() alone and leave the parser's own allocations out. A recording can be replayed
 * more than once, whole or cut short.
 */
#include "protocols/vn_messages_common/testing/vn_message_testing.h"

#include <atomic>

namespace VnMessages {

class RecordingClient : public Xml::XmlParserClient {
public:
    explicit RecordingClient(RecordedXml& out) : m_out(out) {}
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        // The start index is the size before the loop adds attributes: with 3 already stored, this
        // element's begin at 3. An index stays right when m_attributes grows, where a pointer
        // might not.
        RecordedXml::Event e{RecordedXml::START, m_out.keep(ns, nsLength),
                             m_out.keep(name, nameLength), m_out.m_attributes.size(),
                             attributeCount};
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            const std::string* ans = m_out.keep(a.ns, a.nsLength);
            const std::string* an = m_out.keep(a.name, a.nameLength);
            const std::string* av = m_out.keep(a.value, a.valueLength);
            // keep() turns a null namespace into an empty string, so null is put back here for the
            // replay to match the parse.
            m_out.m_attributes.push_back(Xml::XmlAttribute{a.ns ? ans->c_str() : nullptr,
                                                           a.nsLength, an->c_str(), a.nameLength,
                                                           av->c_str(), a.valueLength});
        }
        m_out.m_events.push_back(e);
    }
    // The text travels in the name slot; ns stays null, which deliver() never reads for TEXT.
    void characters(const char* text, int length) override {
        m_out.m_events.push_back(
            RecordedXml::Event{RecordedXml::TEXT, nullptr, m_out.keep(text, length), 0, 0});
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        m_out.m_events.push_back(RecordedXml::Event{RecordedXml::END, m_out.keep(ns, nsLength),
                                                    m_out.keep(name, nameLength), 0, 0});
    }
    void endDocument() override {}
    void parseAborted() override {}

private:
    RecordedXml& m_out;
};

// Events and attributes hold pointers to these strings, so m_strings must not move its elements
// when it grows.
const std::string* RecordedXml::keep(const char* data, size_t length) {
    m_strings.emplace_back(data ? data : "", data ? length : 0);
    return &m_strings.back();
}

bool RecordedXml::parse(const char* text, size_t length) {
    m_strings.clear();
    m_events.clear();
    m_attributes.clear();
    RecordingClient recorder(*this);
    Xml::XmlParser parser;
    parser.setClient(&recorder);
    if (!parser.parse(text, static_cast<int>(length), true)) {
        // Drops what was recorded before the error, so a replay after a failed parse delivers no
        // events.
        m_strings.clear();
        m_events.clear();
        m_attributes.clear();
        return false;
    }
    return true;
}

void RecordedXml::deliver(Xml::XmlParserClient& client, const Event& e) const {
    switch (e.kind) {
        case START:
            // An empty namespace is delivered as null. Without attributes the index may be one
            // past the end of m_attributes, so null is passed instead of an address.
            client.startElement(
                e.ns->empty() ? nullptr : e.ns->c_str(), static_cast<int>(e.ns->size()),
                e.name->c_str(), static_cast<int>(e.name->size()),
                e.attributeCount ? &m_attributes[e.firstAttribute] : nullptr, e.attributeCount);
            break;
        case TEXT:
            client.characters(e.name->c_str(), static_cast<int>(e.name->size()));
            break;
        case END:
            client.endElement(e.ns->empty() ? nullptr : e.ns->c_str(),
                              static_cast<int>(e.ns->size()), e.name->c_str(),
                              static_cast<int>(e.name->size()));
            break;
    }
}

void RecordedXml::replay(Xml::XmlParserClient& client, bool endDocument) const {
    for (const Event& e : m_events) deliver(client, e);
    if (endDocument) client.endDocument();
}

// A count past the end delivers all events, and 0 goes straight to parseAborted; endDocument is
// not sent in either case.
void RecordedXml::replayAborted(Xml::XmlParserClient& client, size_t count) const {
    for (size_t i = 0; i < count && i < m_events.size(); ++i) deliver(client, m_events[i]);
    client.parseAborted();
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_count{0};
}  // namespace

void AllocationCounter::start() {
    g_count = 0;
    g_counting = true;
}

uint64_t AllocationCounter::stop() {
    g_counting = false;
    return g_count.load();
}

// Touches only atomics, so an allocator can call it without allocating again.
void AllocationCounter::note() {
    if (g_counting.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace VnMessages
