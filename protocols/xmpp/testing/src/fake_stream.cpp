/*
 * Plays an XMPP stream in memory, so that a test can watch what a component sends and answer it as
 * the far end would. The send and start calls build a SentIq and pass it to record(), which
 * appends it to m_sent and wakes waitSent(). The deliver calls go the other way: they find the
 * stored handler or receiver and drive its callbacks on the calling thread, with payloads run
 * through a real XML parser. m_mutex guards the recorded IQs, registrations and subscriptions, and
 * is released before a delivery calls out, so a callback may use the stream again. Handlers are
 * kept as plain pointers and must outlive their last delivery.
 */
#include "protocols/xmpp/testing/fake_stream.h"

#include <chrono>

#include "common/xml/xml_parser.h"
#include "protocols/xmpp/service_discovery.h"

namespace XmppTesting {

namespace {

// Bounds waitSent(), so a send that never comes fails the test instead of hanging it.
constexpr auto kWaitDeadline = std::chrono::seconds(10);

// Null becomes an empty string, so a recorded IQ does not tell a missing address from an empty
// one.
std::string copyText(const char* data, size_t length) {
    return data ? std::string(data, length) : std::string();
}

// The payload through the parser slots, then endDocument (the parser calls it
// after the final chunk; an empty payload has no chunk to parse). False when
// the payload is not well-formed.
bool feed(Xml::XmlParserClient* client, const std::string& payload) {
    if (payload.empty()) {
        client->endDocument();
        return true;
    }
    // A new parser for each payload means a malformed or cut one leaves no state behind for the
    // next.
    Xml::XmlParser parser;
    parser.setClient(client);
    return parser.parse(payload.data(), static_cast<int>(payload.size()), true);
}

// Collects the feature names that a provider announces; the collector argument is ignored, and
// features() passes null for it.
class FeatureList : public Xmpp::ServiceDiscoveryInterface {
public:
    void addFeature(const char* feature, Xmpp::FeatureCollector*) override {
        features.push_back(feature);
    }
    std::vector<std::string> features;
};

}  // namespace

FakeStream::FakeStream() = default;
FakeStream::~FakeStream() = default;

// Returns a copy taken under the lock. Later sends, writes and answers do not show in it, so a
// test has to call again to see them.
std::vector<SentIq> FakeStream::sent() const {
    VnStdLock lock(m_mutex);
    return m_sent;
}

// Returns at once if the predicate already holds, otherwise asks again after each notify from
// record(), writeIqPayload() or endIq(). The result is false if it still does not hold at the
// deadline. The predicate runs under m_mutex, so it must work from its argument and not call
// sent() or another locking method.
bool FakeStream::waitSent(const std::function<bool(const std::vector<SentIq>&)>& predicate) {
    VnStdUniqueLock lock(m_mutex);
    return m_changed.wait_for(lock.native(), kWaitDeadline, [&]() VN_NO_THREAD_SAFETY_ANALYSIS {
        return predicate(m_sent);  // the wait holds m_mutex whenever it asks
    });
}

std::vector<std::string> FakeStream::services() const {
    VnStdLock lock(m_mutex);
    return m_services;
}

std::string FakeStream::requestNamespace() const {
    VnStdLock lock(m_mutex);
    return m_requestNamespace;
}

size_t FakeStream::subscriptionCount() const {
    VnStdLock lock(m_mutex);
    return m_subscriptions.size();
}

// The reference stays good after the lock is gone and after unsubscribing, because subscriptions
// are held by pointer and not erased. An index past the end throws std::out_of_range.
Subscription& FakeStream::subscription(size_t index) {
    VnStdLock lock(m_mutex);
    return *m_subscriptions.at(index);
}

std::vector<std::string> FakeStream::features() {
    std::vector<Xmpp::ServiceDiscoveryFeatureProvider*> providers;
    {
        // Only the copy is made under the lock. The providers are called after it is released, so
        // provideFeatures() may call back into the stream.
        VnStdLock lock(m_mutex);
        providers = m_providers;
    }
    FeatureList list;
    for (Xmpp::ServiceDiscoveryFeatureProvider* p : providers) {
        // A removed provider leaves a null slot, which is skipped here; the others are asked in
        // the order they were added.
        if (p) p->provideFeatures(&list, nullptr);
    }
    return list.features;
}

// The index is the zero-based position of registration, one less than the handle. A removed
// provider gives null, and an index never reached throws std::out_of_range.
Xmpp::ServiceDiscoveryFeatureProvider* FakeStream::provider(size_t index) const {
    VnStdLock lock(m_mutex);
    return m_providers.at(index);
}

size_t FakeStream::providerRemovals() const {
    VnStdLock lock(m_mutex);
    return m_providerRemovals;
}

size_t FakeStream::providerCount() const {
    VnStdLock lock(m_mutex);
    size_t n = 0;
    for (Xmpp::ServiceDiscoveryFeatureProvider* p : m_providers) n += p != nullptr;
    return n;
}

void FakeStream::setAcceptSends(bool accept) {
    VnStdLock lock(m_mutex);
    m_acceptSends = accept;
}

// Sets how many more payload writes get through. With 1, the next write succeeds and takes the
// count to 0, and later ones fail until it is set again. A negative count is neither tested nor
// lowered by writeIqPayload(), so it means no limit.
void FakeStream::failPayloadWritesAfter(int writes) {
    VnStdLock lock(m_mutex);
    m_payloadWritesLeft = writes;
}

// ---- Playing the other end ----

Xmpp::IqResponseHandler* FakeStream::takeForAnswer(size_t index, uintptr_t* value) {
    VnStdLock lock(m_mutex);
    // Three cases have nothing to answer: an index past the end, an IQ sent without a handler, and
    // one already answered. The caller then returns false without calling anybody.
    if (index >= m_sent.size()) return nullptr;
    SentIq& iq = m_sent[index];
    if (!iq.handler || iq.answered) return nullptr;
    // Marked under the same lock as the check, so two deliveries for one IQ cannot both get the
    // handler.
    iq.answered = true;
    *value = iq.requestValue;
    return iq.handler;
}

bool FakeStream::deliverResult(size_t index, const std::string& payload) {
    uintptr_t value = 0;
    Xmpp::IqResponseHandler* handler = takeForAnswer(index, &value);
    if (!handler) return false;
    // The handler learns which request this is before the payload's elements arrive. What feed()
    // returns is dropped: true here means that a handler was called, not that the payload was
    // well-formed.
    handler->resultReceived(value);
    feed(handler, payload);
    return true;
}

bool FakeStream::deliverError(size_t index, uint32_t condition, uint32_t errorType,
                              const char* text) {
    uintptr_t value = 0;
    Xmpp::IqResponseHandler* handler = takeForAnswer(index, &value);
    if (!handler) return false;
    // The order differs between the two calls: this method takes the condition first, setError()
    // takes the error type first. No payload is parsed for an error, so endDocument() is called by
    // hand to finish the answer.
    handler->setError(value, errorType, condition, text);
    handler->endDocument();
    return true;
}

bool FakeStream::deliverTimeout(size_t index) {
    uintptr_t value = 0;
    Xmpp::IqResponseHandler* handler = takeForAnswer(index, &value);
    if (!handler) return false;
    // Unlike a result or an error, a timeout has no document, so endDocument() is not called.
    handler->timedOut(value);
    return true;
}

bool FakeStream::deliverRequest(const std::string& from, const std::string& to,
                                const std::string& id, uint32_t type, const std::string& payload) {
    Xmpp::IqRequestHandler* handler = nullptr;
    {
        VnStdLock lock(m_mutex);
        handler = m_requestHandler;
    }
    if (!handler) return false;
    // The addressing must be in place before requestStarted(), since a handler may call
    // getCurrentStanza() from there. The pointers it gets lead into m_current, so the next request
    // replaces what they show.
    m_current = SentIq{};
    m_current.from = from;
    m_current.to = to;
    m_current.id = id;
    m_current.type = type;
    handler->requestStarted();
    feed(handler, payload);
    return true;
}

// False means either an inactive subscription, where the receiver hears nothing, or a payload that
// is not well-formed, where it has already had itemStart() and perhaps some elements.
bool FakeStream::deliverItem(Subscription& s, const std::string& id, const std::string& payload) {
    if (!s.active()) return false;
    // 14 is the length of "pubsub.example". An empty id goes out as null, the form for an item
    // without one.
    s.receiver->itemStart(&s, "pubsub.example", 14, id.empty() ? nullptr : id.data(), id.size());
    return feed(s.receiver, payload);
}

bool FakeStream::deliverCutItem(Subscription& s, const std::string& id, const std::string& payload,
                                size_t bytes) {
    if (!s.active() || bytes > payload.size()) return false;
    s.receiver->itemStart(&s, "pubsub.example", 14, id.empty() ? nullptr : id.data(), id.size());
    Xml::XmlParser parser;
    parser.setClient(s.receiver);
    // Passing false for the final chunk keeps the parser from ending the document, so
    // parseAborted() is what closes the item. For example, 5 bytes of "<a><b/></a>" are "<a><b":
    // the receiver sees a start, but not b, whose tag is incomplete.
    parser.parse(payload.data(), static_cast<int>(bytes), false);
    s.receiver->parseAborted();
    return true;
}

bool FakeStream::deliverRetraction(Subscription& s, const std::string& id) {
    if (!s.active()) return false;
    s.receiver->itemRetracted(&s, id.data(), id.size());
    return true;
}

bool FakeStream::deliverPurge(Subscription& s) {
    if (!s.active()) return false;
    s.receiver->nodeRemoved(&s);
    return true;
}

// ---- Xmpp::CommonInterface ----

uint32_t FakeStream::record(SentIq iq) {
    uint32_t handle = 0;
    {
        VnStdLock lock(m_mutex);
        // A refused send leaves no trace in m_sent and returns 0, which the send calls turn into
        // false and the start calls pass on as a null handle.
        if (!m_acceptSends) return 0;
        m_sent.push_back(std::move(iq));
        // The handle is the position plus one, which keeps 0 free for refusal: the third IQ is
        // m_sent[2] and has handle 3. This holds because entries are only ever appended.
        handle = static_cast<uint32_t>(m_sent.size());
    }
    // Notified after the lock is released, so a woken waiter can take m_mutex straight away.
    m_changed.notify_all();
    return handle;
}

bool FakeStream::sendIqToServer(const char* id, size_t idLength, uint32_t type, const char* payload,
                                size_t payloadLength, Xmpp::IqResponseHandler* handler,
                                uintptr_t requestValue) {
    // With no addresses given, both are recorded as empty.
    return sendIqFrom(nullptr, 0, nullptr, 0, id, idLength, type, payload, payloadLength, handler,
                      requestValue);
}

bool FakeStream::sendIq(const char* to, size_t toLength, const char* id, size_t idLength,
                        uint32_t type, const char* payload, size_t payloadLength,
                        Xmpp::IqResponseHandler* handler, uintptr_t requestValue) {
    return sendIqFrom(nullptr, 0, to, toLength, id, idLength, type, payload, payloadLength, handler,
                      requestValue);
}

bool FakeStream::sendIqFrom(const char* from, size_t fromLength, const char* to, size_t toLength,
                            const char* id, size_t idLength, uint32_t type, const char* payload,
                            size_t payloadLength, Xmpp::IqResponseHandler* handler,
                            uintptr_t requestValue) {
    SentIq iq;
    iq.from = copyText(from, fromLength);
    iq.to = copyText(to, toLength);
    iq.id = copyText(id, idLength);
    iq.type = type;
    iq.payload = copyText(payload, payloadLength);
    iq.handler = handler;
    iq.requestValue = requestValue;
    return record(std::move(iq)) != 0;
}

uint32_t FakeStream::startIqToServer(const char* id, size_t idLength, uint32_t type,
                                     Xmpp::IqResponseHandler* handler, uintptr_t requestValue) {
    return startIqFrom(nullptr, 0, nullptr, 0, id, idLength, type, handler, requestValue);
}

uint32_t FakeStream::startIqRequest(const char* to, size_t toLength, const char* id,
                                    size_t idLength, uint32_t type,
                                    Xmpp::IqResponseHandler* handler, uintptr_t requestValue) {
    return startIqFrom(nullptr, 0, to, toLength, id, idLength, type, handler, requestValue);
}

uint32_t FakeStream::startIqFrom(const char* from, size_t fromLength, const char* to,
                                 size_t toLength, const char* id, size_t idLength, uint32_t type,
                                 Xmpp::IqResponseHandler* handler, uintptr_t requestValue) {
    SentIq iq;
    iq.from = copyText(from, fromLength);
    iq.to = copyText(to, toLength);
    iq.id = copyText(id, idLength);
    iq.type = type;
    iq.handler = handler;
    iq.requestValue = requestValue;
    // Marks the IQ as open, which is what lets writeIqPayload() and endIq() accept its handle.
    iq.ended = false;
    return record(std::move(iq));
}

bool FakeStream::writeIqPayload(uint32_t handle, const char* text, size_t length) {
    {
        VnStdLock lock(m_mutex);
        // The write limit is checked before the handle, so a write with a bad or ended handle also
        // uses up one of the allowed writes.
        if (m_payloadWritesLeft == 0) return false;
        if (m_payloadWritesLeft > 0) --m_payloadWritesLeft;
        if (handle == 0 || handle > m_sent.size() || m_sent[handle - 1].ended) return false;
        SentIq& iq = m_sent[handle - 1];
        iq.payload.append(text, length);
        // The text is kept twice: joined in payload for checking the whole, and in pieces for
        // checking how the sender split it.
        iq.pieces.emplace_back(text, length);
    }
    m_changed.notify_all();
    return true;
}

bool FakeStream::endIq(uint32_t handle) {
    {
        VnStdLock lock(m_mutex);
        // An IQ can be ended once; a second call, or an unknown handle, changes nothing and wakes
        // nobody.
        if (handle == 0 || handle > m_sent.size() || m_sent[handle - 1].ended) return false;
        m_sent[handle - 1].ended = true;
    }
    m_changed.notify_all();
    return true;
}

bool FakeStream::sendIqError(const char* from, size_t fromLength, const char* to, size_t toLength,
                             const char* id, size_t idLength, uint32_t condition) {
    SentIq iq;
    iq.from = copyText(from, fromLength);
    iq.to = copyText(to, toLength);
    iq.id = copyText(id, idLength);
    iq.type = Xmpp::IQ_ERROR;
    iq.errorCondition = condition;
    return record(std::move(iq)) != 0;
}

Xmpp::IqHandlerRegistration* FakeStream::registerIqRequestHandler(Xmpp::IqRequestHandler* handler,
                                                                  const char* ns) {
    // There is one slot, so a second registration replaces the first handler and its namespace.
    // The namespace is only recorded: deliverRequest() does not match payloads against it.
    VnStdLock lock(m_mutex);
    m_requestHandler = handler;
    m_requestNamespace = ns ? ns : "";
    // Any distinct non-null token will do: the user hands it back unchanged.
    return reinterpret_cast<Xmpp::IqHandlerRegistration*>(handler);
}

void FakeStream::unregisterIqRequestHandler(Xmpp::IqHandlerRegistration* registration) {
    VnStdLock lock(m_mutex);
    // A token for a handler that has since been replaced does not match and leaves the current one
    // in place.
    if (registration == reinterpret_cast<Xmpp::IqHandlerRegistration*>(m_requestHandler)) {
        m_requestHandler = nullptr;
    }
}

uint64_t FakeStream::addService(const char* ns, bool) {
    VnStdLock lock(m_mutex);
    // Each service gets one bit of a 64-bit mask, the third for example 1 << 2 = 4. A 65th has no
    // bit left, so it gets 0 and is not recorded.
    if (m_services.size() >= 64) return 0;
    m_services.push_back(ns);
    return uint64_t(1) << (m_services.size() - 1);
}

Xmpp::FeatureProviderRegistration* FakeStream::addFeatureProvider(
    Xmpp::ServiceDiscoveryFeatureProvider* provider, bool) {
    VnStdLock lock(m_mutex);
    m_providers.push_back(provider);
    // The handle is the size after the append, so the first provider gets 1 and no valid handle is
    // null.
    return reinterpret_cast<Xmpp::FeatureProviderRegistration*>(m_providers.size());
}

void FakeStream::removeFeatureProvider(Xmpp::FeatureProviderRegistration* handle, bool) {
    VnStdLock lock(m_mutex);
    // Counted before the handle is looked at, so repeated and unknown removals show in
    // providerRemovals() too.
    ++m_providerRemovals;
    size_t index = reinterpret_cast<size_t>(handle);
    // The slot is cleared rather than erased, because erasing would shift later providers and make
    // their handles point at the wrong ones.
    if (index >= 1 && index <= m_providers.size()) m_providers[index - 1] = nullptr;
}

void FakeStream::getCurrentStanza(const char** from, size_t* fromLength, const char** to,
                                  size_t* toLength, uint32_t* type, const char** id,
                                  size_t* idLength) {
    *from = m_current.from.data();
    *fromLength = m_current.from.size();
    *to = m_current.to.data();
    *toLength = m_current.to.size();
    *type = m_current.type;
    *id = m_current.id.data();
    *idLength = m_current.id.size();
}

Xmpp::PubSubReceiverRegistrationInterface* FakeStream::subscribePubSub(
    Xmpp::PubSubReceiverHandler* receiver, const char* node, const char* server,
    int32_t maximumItems) {
    // Allocated separately so that its address survives growth of the vector. That address is the
    // registration handed to the caller, and also what subscription() refers to.
    auto s = std::make_unique<Subscription>();
    s->receiver = receiver;
    s->node = node ? node : "";
    s->server = server ? server : "";
    s->maximumItems = maximumItems;
    VnStdLock lock(m_mutex);
    m_subscriptions.push_back(std::move(s));
    return m_subscriptions.back().get();
}

void FakeStream::unsubscribePubSub(Xmpp::PubSubReceiverRegistrationInterface* registration,
                                   bool sendUnsubscribe) {
    VnStdLock lock(m_mutex);
    for (auto& s : m_subscriptions) {
        if (s.get() == registration) {
            // The record stays in the list with its count and last flag, so a test can still
            // inspect the subscription and notice a second unsubscribe.
            ++s->unsubscribes;
            s->sentUnsubscribe = sendUnsubscribe;
        }
    }
}

}  // namespace XmppTesting
