// The readers of the stanzas the stream core delivers itself: one presence
// or one message at a time, fed the stanza's own events by the receive
// machine (Xmpp::Common) and handing the result to the user's handler when
// the stanza ends. A pubsub event inside a message is read by the stream,
// which owns the subscriptions, with the message's sender and validity
// from here. Receive thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/xml/xml_parser.h"
#include "protocols/xmpp/common_interface.h"

namespace Xmpp {

class Common;

// A growing text of a received message, capped at kMaxMessageTextBytes.
struct MessageText {
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool cut = false;
    void append(const char* text, size_t n, const char* what, Common* stream);
    char* release();
    void clear();
};

class PresenceReader {
public:
    // The fields a child element of a presence fills.
    enum Field : uint32_t { NONE, SHOW, STATUS, PRIORITY };

    explicit PresenceReader(Common* stream) : m_stream(stream) {}
    void start(const Xml::XmlAttribute* attributes, int count);
    // A child of the presence: the field its text fills (caps are read here).
    Field child(const char* ns, int nsLength, const char* name, int nameLength,
                const Xml::XmlAttribute* attributes, int count);
    void text(Field field, const char* text, size_t length);
    void deliver(PresenceEventHandler* handler);
    const char* from() const { return m_from; }

private:
    Common* m_stream;  // owner
    char m_from[322] = {};
    size_t m_fromLength = 0;
    char m_id[64] = {};
    size_t m_idLength = 0;
    char m_show[16] = {};
    char m_status[256] = {};
    char m_priority[5] = {};
    // How much of each the text so far filled (text holds no NUL).
    size_t m_showLength = 0;
    size_t m_statusLength = 0;
    size_t m_priorityLength = 0;
    bool m_capsSha1 = false;
    char m_capsNode[128] = {};
    char m_capsVer[64] = {};
    uint32_t m_type = 0;  // 0 available, 1 other, 2 subscribe, 3 unavailable
    bool m_valid = false;
};

class MessageReader {
public:
    // The parts of a message a child element starts.
    enum Part : uint32_t { OTHER, DELAY, BODY, SUBJECT, THREAD, EVENT };

    explicit MessageReader(Common* stream) : m_stream(stream) {}
    ~MessageReader() { clear(); }
    void start(const Xml::XmlAttribute* attributes, int count);
    Part child(const char* ns, int nsLength, const char* name, int nameLength,
               const Xml::XmlAttribute* attributes, int count);
    void text(Part part, const char* text, size_t length);
    void deliver(MessageEventHandler* handler);
    void clear();  // drops the texts read so far
    bool valid() const { return m_valid; }
    const char* from() const { return m_from; }
    size_t fromLength() const { return m_fromLength; }

private:
    Common* m_stream;  // owner
    char m_from[322] = {};
    size_t m_fromLength = 0;
    char m_to[322] = {};
    size_t m_toLength = 0;
    char m_id[64] = {};
    size_t m_idLength = 0;
    int64_t m_timeStamp = 0;
    uint32_t m_type = 0;
    uint32_t m_chatState = 0;
    MessageText m_body, m_subject, m_thread;
    bool m_valid = false;
};

}  // namespace Xmpp
