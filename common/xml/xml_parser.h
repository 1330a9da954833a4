// Streaming XML reader over expat, namespace-aware, fed in chunks.
//
// Owner: the user of an XmlParser owns it; the client is not owned (it must
// outlive its use, or be replaced with setClient first). A parser and its
// client are used by one thread at a time; every callback runs on the thread
// that called parse(), inside that call.
//
// Names reach the client split into namespace and local name: a namespaced
// name comes as (namespace URI, local name); a name without a namespace has a
// null namespace of length 0. All pointers are valid only during the call.
#pragma once

#include <cstdint>

typedef struct XML_ParserStruct* XML_Parser;

namespace Xml {

// One attribute of a started element. Local name and value end with a NUL;
// the namespace does not, so the lengths are what count.
struct XmlAttribute {
    const char* ns;  // null when the attribute has no namespace
    int nsLength;
    const char* name;
    int nameLength;
    const char* value;
    int valueLength;
};

// An element passes at most this many attributes to the client; the rest
// are dropped (no message the system reads carries more).
constexpr int kMaxXmlAttributes = 32;

class XmlParserClient {
public:
    // Returns the object to its bare base state; releases nothing.
    virtual ~XmlParserClient();

    virtual void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                              const XmlAttribute* attributes, int attributeCount) = 0;
    // Character data, in one or more pieces per run of text (CDATA included).
    // Ignored by default.
    virtual void characters(const char* text, int length);
    // Ignored by default.
    virtual void endElement(const char* ns, int nsLength, const char* name, int nameLength);
    // Called after the final chunk, also when that chunk failed.
    virtual void endDocument() = 0;
    // Called by the owner of a stream (never by the parser) when the client's
    // content stops without its end, e.g. the connection was lost.
    virtual void parseAborted() = 0;
};

class XmlParser {
public:
    XmlParser();
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // From now on events go to this client (null drops them). May be called
    // from inside a callback: the next event goes to the new client.
    void setClient(XmlParserClient* client);
    XmlParserClient* client() const { return m_client; }

    // Feeds one chunk. On failure, and only then, writes expat's error code and
    // the byte offset of the error within this chunk to the outputs given.
    // The offset is negative when the faulty token began in an earlier chunk
    // (expat holds back incomplete tokens), so check it before indexing.
    // After a malformed chunk the parser stays failed until reset().
    bool parse(const char* data, int length, bool isFinal, int* errorCode = nullptr,
               int* errorOffset = nullptr);

    // Ready for a new document; the client stays. Inside a callback it takes
    // effect when the current parse() returns.
    void reset();

private:
    bool create();
    static void onStartElement(void* user, const char* name, const char** attributes);
    static void onEndElement(void* user, const char* name);
    static void onCharacters(void* user, const char* text, int length);

    XML_Parser m_parser = nullptr;
    XmlParserClient* m_client = nullptr;  // not owned
    bool m_inParse = false;
    bool m_resetPending = false;
    uint32_t m_bytesFed = 0;  // since the last reset
};

}  // namespace Xml
