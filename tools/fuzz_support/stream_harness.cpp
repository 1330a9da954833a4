/*
 * Plays the server towards a client stream held in memory, so that a fuzz input can answer what
 * the client really sent. Texts the stream queues reach MemoryNetwork, which passes each whole one
 * to SentLog::record, where IQ ids, node names and the session id are picked out.
 * StreamHarness::feed cuts the input at NUL bytes, has substitute() fill in the references from
 * that log, and gives the result to the stream. The log is shared between sending threads and the
 * feeding thread under its own mutex. It must exist before the stream is constructed and outlive
 * it, because the network keeps a plain pointer to it.
 */
#include "tools/fuzz_support/stream_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/testing/null_network.h"

namespace FuzzSupport {

// What the client sent, as far as references need it. A worker may send
// while the fuzzer's thread substitutes: every field is under the mutex.
struct SentLog {
    VnStdMutex mutex;
    // Grows for the harness's whole life; substitute() counts back from its end.
    std::vector<std::string> ids;    // every IQ id, in order
    std::vector<std::string> nodes;  // each node named, first naming order
    std::string sid;                 // the last one

    void record(const char* text, size_t length);
};

namespace {

// The value of the attribute starting at `at` (just after "name="), quoted.
bool quoted(const std::string& s, size_t at, std::string* out) {
    // Either quote character may open the value, and the same one must close it, so the other kind
    // can appear inside. Without a closing quote *out is left alone.
    if (at >= s.size() || (s[at] != '\'' && s[at] != '"')) return false;
    size_t close = s.find(s[at], at + 1);
    if (close == std::string::npos) return false;
    *out = s.substr(at + 1, close - at - 1);
    return true;
}

}  // namespace

// Scans the text by plain search and not with an XML parser.
void SentLog::record(const char* text, size_t length) {
    const std::string s(text, length);
    VnStdLock hold(mutex);
    // The environment is read once per process, on the first text recorded.
    static const bool trace = std::getenv("VN_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "sent: %s\n", s.c_str());
    std::string value;
    size_t at = 0;
    while ((at = s.find("<iq", at)) != std::string::npos) {
        // The id must come before the tag's '>', or it belongs to a later element. In "<iq
        // type='get' id='x1'>" the match is at 14, so the quote is looked for at 18 and x1 is
        // stored.
        size_t id = s.find(" id=", at);
        size_t end = s.find('>', at);
        // Moves past this "<iq" so that the next search finds a later one and the loop ends.
        at += 3;
        if (id != std::string::npos && id < end && quoted(s, id + 4, &value)) ids.push_back(value);
    }
    at = 0;
    while ((at = s.find(" node=", at)) != std::string::npos) {
        at += 6;
        // A repeated node is dropped, which keeps the letter that stands for each node fixed once
        // it is named.
        if (quoted(s, at, &value) && std::find(nodes.begin(), nodes.end(), value) == nodes.end())
            nodes.push_back(value);
    }
    // Takes the first sid in the text; a text without one leaves the earlier value in place.
    at = s.find(" sid=");
    if (at != std::string::npos && quoted(s, at + 5, &value)) sid = value;
}

namespace {

// Sends nowhere: every text the stream queues is recorded whole. Queue
// calls may come from any thread; a message built in parts is kept per
// handle until it ends.
class MemoryNetwork : public XmppTesting::NullNetwork {
public:
    explicit MemoryNetwork(SentLog* sent) : m_sent(sent) {}
    bool queueMessage(const char* text, size_t length, uint32_t) override {
        m_sent->record(text, length);
        return true;
    }
    uint32_t startMessage(const char* text, size_t length) override {
        VnStdLock hold(m_mutex);
        // Handles are counted up before use, so the first one is 1.
        m_partial[++m_group].assign(text, length);
        return m_group;
    }
    bool appendMessage(uint32_t handle, const char* text, size_t length) override {
        VnStdLock hold(m_mutex);
        m_partial[handle].append(text, length);
        return true;
    }
    bool endMessage(uint32_t handle, const char* text, size_t length) override {
        std::string whole;
        {
            // The inner block releases m_mutex before record() takes the log's mutex, so the two
            // are not held together.
            VnStdLock hold(m_mutex);
            whole = m_partial[handle].append(text, length);
            m_partial.erase(handle);
        }
        m_sent->record(whole.data(), whole.size());
        return true;
    }

private:
    SentLog* const m_sent;  // owned by the harness, which outlives the stream
    VnStdMutex m_mutex;
    std::map<uint32_t, std::string> m_partial;  // by message handle
    uint32_t m_group = 0;
};

// The log of the harness whose stream is being constructed: the network is
// made inside Xmpp::Common's constructor, which passes no context.
thread_local SentLog* t_opening = nullptr;

// Runs inside the stream's constructor and takes the log from t_opening, which must therefore be
// set on the same thread beforehand.
Xmpp::Network* makeNetwork(Xmpp::Common*, MemoryAllocator*) {
    return new MemoryNetwork(t_opening);
}

class Stream : public Xmpp::Common {
public:
    Stream() : Xmpp::Common(nullptr, nullptr, 32, makeNetwork) {}
    size_t getBareJid(char* b, size_t n) override { return put(b, n, "alice@example.com"); }
    size_t getFullJid(char* b, size_t n) override { return put(b, n, "alice@example.com/desk"); }
    size_t getDomain(char* b, size_t n) override { return put(b, n, "example.com"); }
    void startStream() override {}
    void resetNegotiation() override {}
    void negotiationStartElement(const char*, int, const char*, int, const Xml::XmlAttribute*,
                                 int) override {}

private:
    // Copies at most n - 1 bytes, terminates them and returns the length copied; n must be at
    // least 1. With n = 8, "example.com" becomes "example" and 7 is returned.
    static size_t put(char* b, size_t n, const char* t) {
        size_t l = std::strlen(t) < n ? std::strlen(t) : n - 1;
        std::memcpy(b, t, l);
        b[l] = 0;
        return l;
    }
};

}  // namespace

StreamHarness::StreamHarness(unsigned references)
    : m_references(references), m_sent(new SentLog()) {
    static const char header[] =
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
    t_opening = m_sent.get();
    m_stream = new Stream();
    // Cleared at once, since the pointer is meant for this one construction.
    t_opening = nullptr;
    m_stream->connectTransport(false);
    m_stream->notifyConnect();
    m_stream->input(header, sizeof header - 1);
    m_stream->streamEstablished();
}

StreamHarness::~StreamHarness() {
    // Runs before the members are destroyed, so the network is gone before the log it points to.
    end();
}

void StreamHarness::setReference(char name, std::string text) {
    m_named[name] = std::move(text);
}

void StreamHarness::setReference(char name, const vn_guid& guid) {
    char text[VN_GUID_STRING_SIZE] = {};
    vn_guid_format(text, &guid);
    setReference(name, text);
}

bool StreamHarness::feed(const uint8_t* data, size_t size,
                         const std::function<void()>& afterChunk) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t at = 0;
    bool open = true;
    while (open && at <= size) {
        const char* end = static_cast<const char*>(std::memchr(text + at, 0, size - at));
        const size_t length = end ? size_t(end - (text + at)) : size - at;
        // References are replaced one chunk at a time, just before feeding, so a chunk can name
        // what the client sent in answer to the chunk before it.
        const std::string chunk = substitute(std::string(text + at, length));
        // Steps over the NUL too. For "ab", NUL, "cd" the size is 5: chunks start at 0 and 3, then
        // at is 6 and the loop ends. An input ending in NUL yields a last empty chunk.
        at += length + 1;
        open = m_stream->input(chunk.data(), chunk.size());
        if (afterChunk) afterChunk();
    }
    return open;
}

void StreamHarness::close() {
    m_stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
}

void StreamHarness::end() {
    // The null test lets the destructor call this again after an explicit end().
    if (m_stream) m_stream->destroy();
    m_stream = nullptr;
}

std::string StreamHarness::substitute(const std::string& chunk) const {
    VnStdLock hold(m_sent->mutex);
    const std::vector<std::string>& ids = m_sent->ids;
    std::string out;
    for (size_t i = 0; i < chunk.size(); ++i) {
        const char next = i + 1 < chunk.size() ? chunk[i + 1] : 0;
        if (chunk[i] != '$' || !next) {
            out += chunk[i];
            continue;
        }
        auto named = m_named.find(next);
        // Digits and the chosen letters are tested before the target's own texts, so they win over
        // a setReference of the same name.
        if (next >= '0' && next <= '9') {
            size_t back = size_t(next - '0');
            // With ids a1 and b2 sent in that order, "$0" gives b2, "$1" gives a1 and "$2" gives
            // nothing.
            if (back < ids.size()) out += ids[ids.size() - 1 - back];
        } else if ((m_references & kNodes) && next >= 'a' && next <= 'j') {
            size_t index = size_t(next - 'a');
            if (index < m_sent->nodes.size()) out += m_sent->nodes[index];
        } else if ((m_references & kSessionId) && next == 's') {
            out += m_sent->sid;
        } else if (named != m_named.end()) {
            out += named->second;
        } else {
            // Only the '$' is copied; the next character gets its own turn, so in "$$0" the second
            // '$' can still start a reference.
            out += chunk[i];
            continue;
        }
        ++i;
    }
    return out;
}

}  // namespace FuzzSupport
