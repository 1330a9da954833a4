// The roster ("jabber:iq:roster"): fetched at every establishment, items set
// and removed on request, server pushes answered. Parse state is touched
// only on the receive thread.
#include "protocols/xmpp/roster.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

using Detail::nameIs;

namespace {

// Used for the handler registration; the payloads below spell the same namespace inside their
// literals, so the two must change together.
const char kRosterNamespace[] = "jabber:iq:roster";

// One parser state serves two kinds of stanza: server pushes, which enter through
// requestStarted(), and replies to our own requests, which enter through resultReceived(). Both
// then run through startElement() and endElement() and are settled in endDocument(). A request
// holds a reference on the roster, a push holds none.
class Roster : public RosterInterface, public IqRequestHandler, public IqResponseHandler {
public:
    Roster(CommonInterface* stream, RosterEventHandler* handler)
        : m_stream(stream), m_handler(handler) {}

    bool init() {
        m_registration = m_stream->registerIqRequestHandler(this, kRosterNamespace);
        if (!m_registration) return false;
        requestRoster();  // fails harmlessly while the stream is down
        return true;
    }

    // Requests still out hold the roster until their reply or time-out, so
    // no completion reaches a deleted object.
    void destroy() override {
        // Unregistered before the reference is dropped, because a push holds no reference that
        // would keep the roster alive.
        if (m_registration) m_stream->unregisterIqRequestHandler(m_registration);
        m_registration = nullptr;
        // May delete this, so no member may be touched afterwards.
        dropReference();
    }

    bool setItem(const char* jid, const char* name, const char* const* groups,
                 uint32_t groupCount) override {
        char text[1024];
        Detail::StanzaBuffer b(text, sizeof text);
        b.raw("<query xmlns=\"jabber:iq:roster\"><item jid=\"").escaped(jid ? jid : "").raw("\" ");
        if (name && *name) b.raw("name=\"").escaped(name).raw("\" ");
        // Without groups the item is closed as an empty element; with them it stays open for its
        // group children. A null group name is written as an empty one.
        if (groups && groupCount) {
            b.raw(">");
            for (uint32_t i = 0; i < groupCount; ++i)
                b.raw("<group>").escaped(groups[i] ? groups[i] : "").raw("</group>");
            b.raw("</item>");
        } else {
            b.raw("/>");
        }
        b.raw("</query>");
        // The overflow test comes first so that a cut-off payload is not sent. True means the
        // stream took the request, not that the server accepted it: an error reply is not passed
        // on.
        return !b.overflowed() && send(IQ_SET, b.text(), b.length());
    }

    bool removeItem(const char* jid) override {
        char text[1024];
        Detail::StanzaBuffer b(text, sizeof text);
        b.raw("<query xmlns=\"jabber:iq:roster\"><item jid=\"").escaped(jid ? jid : "");
        b.raw("\" subscription=\"remove\" /></query>");
        return !b.overflowed() && send(IQ_SET, b.text(), b.length());
    }

    void streamUp() override { requestRoster(); }
    void streamDown(uint32_t reason) override { m_handler->connectionDown(reason); }

    void requestStarted() override {
        // RFC 6121: a push is only from our own account (no from, or our bare JID).
        const char* from;
        size_t fromLength;
        uint32_t type;
        m_stream->getCurrentStanza(&from, &fromLength, nullptr, nullptr, &type, nullptr, nullptr);
        m_pushAccepted = true;
        // A push without a from is accepted at once; one that names a sender must match our bare
        // JID, ignoring case.
        if (fromLength) {
            char bare[322];
            size_t n = m_stream->getBareJid(bare, sizeof bare);
            if (n >= sizeof bare || !Detail::textEqualsNoCase(from, fromLength, bare, n))
                m_pushAccepted = false;
        }
        if (!m_pushAccepted) {
            std::printf("Roster push from %.*s ignored\n", static_cast<int>(fromLength), from);
            m_state = 6;  // read nothing, answer nothing
            return;
        }
        m_state = 1;
    }

    // State 2 rather than 1 lets endDocument() tell a reply that had no query element from a push.
    void resultReceived(uintptr_t value) override {
        IqResponseHandler::resultReceived(value);
        m_state = 2;
    }
    // Drops no reference: endDocument() does that for an IQ_ERROR stanza, and a second drop would
    // free the roster too early.
    void setError(uintptr_t, uint32_t, uint32_t, const char*) override {}
    void timedOut(uintptr_t) override { responseDone(); }
    void responseComplete() override {}

    void startElement(const char*, int, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        if ((m_state == 1 || m_state == 2) && nameIs(name, nameLength, "query")) {
            m_state = 3;
        } else if (m_state == 3 && nameIs(name, nameLength, "item")) {
            m_state = 4;
            // The fields outlive an item, so they are reset here; otherwise an item without a name
            // would be reported under the name of the one before it.
            m_jid[0] = 0;
            m_jidLength = 0;
            m_name.clear();
            m_subscription = ROSTER_SUBSCRIPTION_NONE;
            m_removed = false;
            m_pending = false;
            m_jidValid = true;
            if (auto* a = Detail::findAttribute(attributes, count, "jid")) {
                size_t n = static_cast<size_t>(a->valueLength);
                // m_jid holds 127 characters and the terminator. A jid of 128 or more is cut here
                // and then marked invalid, so that a shortened address is not reported as a
                // different contact.
                m_jidLength = Detail::copyTruncated(m_jid, sizeof m_jid, a->value, n);
                m_jidValid =
                    n < sizeof m_jid && (n == 0 || validateJid(a->value, n, false) != JID_INVALID);
            }
            if (auto* a = Detail::findAttribute(attributes, count, "name"))
                m_name.assign(a->value, static_cast<size_t>(a->valueLength));
            // A missing or unknown value leaves the subscription at none. "remove" is a command
            // rather than a subscription state, hence its own flag.
            if (auto* a = Detail::findAttribute(attributes, count, "subscription")) {
                if (nameIs(a->value, a->valueLength, "to"))
                    m_subscription = ROSTER_SUBSCRIPTION_TO;
                else if (nameIs(a->value, a->valueLength, "from"))
                    m_subscription = ROSTER_SUBSCRIPTION_FROM;
                else if (nameIs(a->value, a->valueLength, "both"))
                    m_subscription = ROSTER_SUBSCRIPTION_BOTH;
                else if (nameIs(a->value, a->valueLength, "remove"))
                    m_removed = true;
            }
            if (auto* a = Detail::findAttribute(attributes, count, "ask"))
                m_pending = nameIs(a->value, a->valueLength, "subscribe");
        } else if (m_state == 4 && nameIs(name, nameLength, "group")) {
            m_state = 5;
        }
    }

    void endElement(const char*, int, const char* name, int nameLength) override {
        if (m_state == 5 && nameIs(name, nameLength, "group")) {
            m_state = 4;
        } else if (m_state == 4 && nameIs(name, nameLength, "item")) {
            // Back to the query state before the early returns below, so that a skipped item does
            // not stop the next one from being read.
            m_state = 3;
            if (!m_jidValid) {
                std::printf("Roster item with bad jid ignored\n");
                return;
            }
            // Reported independently of the filter below: an item with subscription "none" and ask
            // "subscribe" gives this call and no itemReceived().
            if (m_pending) m_handler->subscriptionPending(m_jid, m_jidLength);
            // Contacts whose presence we do not receive are left out, unless they are being
            // removed. Since a plain "none" stops here, itemReceived() with
            // ROSTER_SUBSCRIPTION_NONE tells of a removal.
            if (!m_removed && (m_subscription == ROSTER_SUBSCRIPTION_NONE ||
                               m_subscription == ROSTER_SUBSCRIPTION_FROM))
                return;
            m_handler->itemReceived(m_jid, m_jidLength, m_name.data(), m_name.size(),
                                    m_removed ? ROSTER_SUBSCRIPTION_NONE : m_subscription, nullptr,
                                    0);
        } else if (m_state == 3 && nameIs(name, nameLength, "query")) {
            m_state = 0;
        }
    }

    // State 0 here means that the query was opened and closed again, as both entry points start
    // from a nonzero state. A result still in state 2 carried no query, such as the empty reply to
    // a set or remove, and must not be taken for a complete roster.
    void endDocument() override {
        uint32_t state = m_state;
        m_state = 0;
        const char* id;
        size_t idLength;
        uint32_t type;
        m_stream->getCurrentStanza(nullptr, nullptr, nullptr, nullptr, &type, &id, &idLength);
        if (type == IQ_RESULT || type == IQ_ERROR) {
            if (state == 0 && type == IQ_RESULT)
                m_handler->rosterComplete();
            else if (state != 0 && state != 2)
                std::printf("Roster payload complete in unexpected state %u\n", state);
            // Comes last, since it may delete the roster.
            responseDone();
            return;
        }
        if (state == 6) return;  // a push we did not accept
        // The acknowledgement repeats the push's id and has no payload. It names no response
        // handler, so it takes no reference.
        if (state == 0 && type == IQ_SET)
            m_stream->sendIqToServer(id, idLength, IQ_RESULT, nullptr, 0, nullptr, 0);
        else if (state != 0)
            std::printf("Roster payload complete in unexpected state %u\n", state);
    }

    void parseAborted() override {
        m_state = 0;
        uint32_t type;
        m_stream->getCurrentStanza(nullptr, nullptr, nullptr, nullptr, &type, nullptr, nullptr);
        // A reply cut short still has to give back its request's reference; a push has none to
        // give back.
        if (type == IQ_RESULT || type == IQ_ERROR) responseDone();
    }

private:
    ~Roster() override = default;

    void requestRoster() {
        static const char payload[] = "<query xmlns=\"jabber:iq:roster\"/>";
        if (send(IQ_GET, payload, sizeof payload - 1)) m_handler->rosterRequested();
    }

    bool send(uint32_t type, const char* payload, size_t length) {
        char id[kIqIdLength];
        generateIqId(id, sizeof id);
        // Counted before sending, because the reply may complete on another thread before
        // sendIqToServer() returns. A failed send gives the reference straight back, and the one
        // held until destroy() keeps the count above zero meanwhile.
        m_references.fetch_add(1);
        bool sent = m_stream->sendIqToServer(id, sizeof id, type, payload, length,
                                             static_cast<IqResponseHandler*>(this), 0);
        if (!sent) dropReference();
        return sent;
    }

    void responseDone() { dropReference(); }

    // The last of destroy() and the replies frees the roster; they may run
    // on different threads at once.
    void dropReference() {
        // fetch_sub returns the count before the subtraction, so 1 marks the last holder. With one
        // request out, destroy() takes 2 to 1 and the reply then sees 1 and deletes.
        if (m_references.fetch_sub(1) == 1) delete this;
    }

    CommonInterface* m_stream;      // outlives the roster
    RosterEventHandler* m_handler;  // outlives the roster
    IqHandlerRegistration* m_registration = nullptr;
    // 0 idle or query closed, 1 push awaiting its query, 2 reply awaiting its query, 3 in the
    // query, 4 in an item, 5 in a group, 6 push refused.
    uint32_t m_state = 0;
    char m_jid[128] = {};
    size_t m_jidLength = 0;
    std::string m_name;  // the item's name attribute, empty without one
    uint32_t m_subscription = 0;
    bool m_removed = false;
    bool m_pending = false;
    bool m_jidValid = true;
    bool m_pushAccepted = true;
    std::atomic<uint32_t> m_references{1};  // requests out, plus one until destroy()
};

}  // namespace

// Returns null for a null argument, when out of memory or when the registration fails. The handler
// may get rosterRequested() before this returns, as init() already sends the first request.
RosterInterface* createRoster(CommonInterface* stream, RosterEventHandler* handler) {
    if (!stream || !handler) return nullptr;
    Roster* roster = new (std::nothrow) Roster(stream, handler);
    if (!roster) return nullptr;
    if (!roster->init()) {
        // destroy() rather than delete, as the destructor is private; with no request out it frees
        // the roster at once.
        roster->destroy();
        return nullptr;
    }
    return roster;
}

}  // namespace Xmpp
