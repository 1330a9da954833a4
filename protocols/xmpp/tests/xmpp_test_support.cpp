/*
 * Replaces the transport, the logger and the client session, so that a test can feed bytes to the
 * stream core and read back what it queued. TestStream gives its base class a factory that makes a
 * MemoryNetwork; there, whole messages and finished groups end up in one list, which tests read as
 * copies taken under the lock. A global object at the end turns on mutex debugging during static
 * initialisation.
 */
#include "protocols/xmpp/tests/xmpp_test_support.h"
#include "platform/annotations/annotated_mutex.h"

#include <cstdarg>
#include <cstring>

#include "common/vn_environment/vn_mutex.h"

namespace XmppTest {

const char kServerHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='example.com' id='s1' "
    "version='1.0'>";

bool MemoryNetwork::queueMessage(const char* text, size_t length, uint32_t) {
    VnStdLock lock(m_mutex);
    if (failSends) return false;
    m_sent.emplace_back(text, length);
    return true;
}

uint32_t MemoryNetwork::startMessage(const char* text, size_t length) {
    VnStdLock lock(m_mutex);
    if (failSends) return 0;
    // Numbers start at 1 because 0 is the answer for a failed start.
    uint32_t group = m_nextGroup++;
    m_open.emplace_back(group, std::string(text, length));
    return group;
}

bool MemoryNetwork::appendMessage(uint32_t group, const char* text, size_t length) {
    VnStdLock lock(m_mutex);
    if (failAppends) return false;
    for (auto& o : m_open)
        if (o.first == group) {
            o.second.append(text, length);
            return true;
        }
    return false;
}

// Neither failure flag is checked here, so a group opened before failSends was set can still
// complete.
bool MemoryNetwork::endMessage(uint32_t group, const char* text, size_t length) {
    VnStdLock lock(m_mutex);
    for (size_t i = 0; i < m_open.size(); ++i)
        if (m_open[i].first == group) {
            // Messages are ordered by when they end: with groups 1 and 2 open, ending 2 first puts
            // its text first.
            m_sent.push_back(m_open[i].second + std::string(text, length));
            m_open.erase(m_open.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

std::vector<std::string> MemoryNetwork::sent() {
    VnStdLock lock(m_mutex);
    return m_sent;
}

std::string MemoryNetwork::last() {
    VnStdLock lock(m_mutex);
    return m_sent.empty() ? std::string() : m_sent.back();
}

size_t MemoryNetwork::count() {
    VnStdLock lock(m_mutex);
    return m_sent.size();
}

void MemoryNetwork::clear() {
    VnStdLock lock(m_mutex);
    // Open groups stay, and their text lands in the emptied list once they end.
    m_sent.clear();
}

void RecordingLogger::log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Cuts a line to 1023 characters, so contains() can't find text beyond that.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    VnStdLock lock(mutex);
    lines.push_back(line);
}

bool RecordingLogger::contains(const std::string& text) {
    VnStdLock lock(mutex);
    for (auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

static Xmpp::Network* makeMemoryNetwork(Xmpp::Common*, MemoryAllocator*) {
    return new MemoryNetwork();
}

static uint64_t fakeClock(void* context) {
    return static_cast<TestStream*>(context)->fakeNow;
}

TestStream::TestStream(Xmpp::CommonEventHandler* events, uint32_t poolSize)
    : Xmpp::Common(events, nullptr, poolSize, makeMemoryNetwork) {
    // fakeClock casts the context straight back to TestStream*, so it must be this pointer.
    setClock(fakeClock, this);
}

static size_t copyOut(char* buffer, size_t size, const char* text) {
    size_t n = std::strlen(text);
    if (size == 0) return 0;
    // Keeps a byte for the terminator: "example.com" into 8 bytes gives "example" and returns 7.
    // Size 0 has to be gone by now, or size - 1 would wrap.
    if (n >= size) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return n;
}

size_t TestStream::getBareJid(char* buffer, size_t size) {
    return copyOut(buffer, size, "user@example.com");
}
size_t TestStream::getFullJid(char* buffer, size_t size) {
    return copyOut(buffer, size, "user@example.com/desk");
}
size_t TestStream::getDomain(char* buffer, size_t size) {
    return copyOut(buffer, size, "example.com");
}

void TestStream::establish() {
    connectTransport(false);
    notifyConnect();
    feed(kServerHeader);
    streamEstablished();
}

void TestStream::reconnect() {
    transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    establish();
}

std::string attributeOf(const std::string& stanza, const std::string& name) {
    size_t end = stanza.find('>');
    std::string head = stanza.substr(0, end);
    // The leading space stops "id" from matching inside "stanza-id". If the key for "id" is found
    // at 3, its 5 characters put the start of the value at 8.
    std::string key = " " + name + "=\"";
    size_t i = head.find(key);
    if (i == std::string::npos) return "<absent>";
    i += key.size();
    return head.substr(i, head.find('"', i) - i);
}

StreamFixture::StreamFixture(uint32_t poolSize, bool established) {
    stream = new TestStream(&events, poolSize);
    if (established) stream->establish();
}

StreamFixture::~StreamFixture() {
    // The destructor of TestStream is protected, hence destroy(); events is still alive here, as
    // members go after this body.
    stream->destroy();
}

}  // namespace XmppTest

namespace {
// Every test runs with lock-order checking on; an order inversion aborts.
struct MutexDebugging {
    MutexDebugging() {
        vn_mutex_set_debugging(true);
        vn_mutex_set_assert_on_deadlock(true);
    }
} g_mutexDebugging;
}  // namespace
