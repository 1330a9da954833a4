// Streaming XML reader over expat, namespace-aware, fed in chunks.
//
// Owner: the user of an XmlParser owns it; the client is not owned (it must
// outlive its use, or be replaced with setClient first). A parser and its
// client are used by one thread at a time; every callback runs on the thread
// that called parse(), inside that call, and does not call parse() on the
// same parser.
//
// Names reach the client split into namespace and local name: a namespaced
// name comes as (namespace URI, local name); a name without a namespace has a
// null namespace of length 0. All pointers are valid only during the call.
// The namespace rules are the reader's own (expat reads plain names, which
// is cheaper than its namespace processing), and they are expat's: a
// document that breaks them fails with expat's code for the fault (unbound
// prefix, reserved prefix or namespace, undeclared prefix, a URI holding a
// space, a name with a misplaced colon, two attributes of one expanded name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

// What a document from an untrusted peer may make the reader hold. A limit
// of 0 is no limit. The defaults are the reader's historical behaviour.
struct XmlLimits {
    // Elements open at once (the root counts as 1).
    uint32_t maxDepth = 0;
    // Bytes of a token still open after a chunk (an attribute value or a tag
    // that never ends). expat rescans such a token on every chunk, so an
    // unbounded one costs quadratic time.
    size_t maxOpenTokenBytes = 0;
    // A document type declaration (and with it any entity declaration) ends
    // the parse: protocols that forbid DTDs set this.
    bool refuseDoctype = false;
};

// Why a parse stopped although the input so far was well-formed.
enum class XmlLimitFailure : uint32_t {
    None = 0,
    TooDeep = 1,
    OpenTokenTooLarge = 2,
    DoctypeRefused = 3,
};

// Stable helpers beside the reader for the clients of its events.
// True when name (length bytes, not terminated) equals the literal. Inline:
// with a literal the length is known at compile time.
inline bool nameIs(const char* name, int length, const char* literal) {
    size_t n = std::strlen(literal);
    return length >= 0 && static_cast<size_t>(length) == n && std::memcmp(name, literal, n) == 0;
}
// Attribute without namespace named `name`, or null.
const XmlAttribute* findAttribute(const XmlAttribute* attributes, int count, const char* name);

namespace Detail {
struct PlainChild;  // xml_child_tags.cpp
}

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

    // Ready for a new document; the client and the limits stay. Inside a
    // callback it takes effect when the current parse() returns.
    void reset();

    // Applies from the next parse() on; kept across reset(). An open-token
    // limit brought into force in the middle of a document counts the bytes
    // fed from then on.
    void setLimits(const XmlLimits& limits);
    // Set when parse() failed because of a limit (expat then reports
    // XML_ERROR_ABORTED); cleared by reset().
    XmlLimitFailure limitFailure() const { return m_limitFailure; }

    // Reads the start and end tags of the root's children itself, where it
    // can do so faster than expat: a child whose tags are plain (an ASCII
    // name without a prefix; attributes with such names, no namespace
    // declaration, values of printable ASCII without references) and which
    // lies whole in one chunk. Its content goes to expat as before. The
    // events, and the faults with their offsets, are those of expat reading
    // the whole; only a run of text may be split differently. Kept across
    // reset(). For streams of many small children (stanzas).
    void setReadsChildTags(bool on) { m_childTags = on; }

private:
    bool create();
    void installHandlers();
    // Gives expat the next bytes (not the final ones).
    bool feed(const char* data, size_t length);
    // parse() for the root's children read here (setReadsChildTags).
    bool parseChildren(const char* data, size_t length);
    bool feedToChildLevel(const char* data, size_t length, size_t* position, bool step);
    bool readPlainChild(const char* data, const Detail::PlainChild& child);
    // A fault found here, at a byte index of the whole document.
    void stopForFault(int code, uint64_t index);
    static void onStartElement(void* user, const char* name, const char** attributes);
    static void onEndElement(void* user, const char* name);
    static void onCharacters(void* user, const char* text, int length);
    static void onCdataStart(void* user);
    static void onCdataEnd(void* user);
    // Expat stands between two of the root's children, holding nothing back.
    bool atChildLevel() const { return m_depth == 1 && !m_expatHolds && !m_inCdata; }
    static void onProcessingInstruction(void* user, const char* target, const char* data);
    static void onStartDoctype(void* user, const char* name, const char* systemId,
                               const char* publicId, int hasInternalSubset);
    static void onEntityDeclaration(void* user, const char* name, int isParameterEntity,
                                    const char* value, int valueLength, const char* base,
                                    const char* systemId, const char* publicId,
                                    const char* notationName);
    uint64_t openTokenBytes();
    void stopFor(XmlLimitFailure failure);
    // Ends the parse for a fault of the namespace rules (an XML_Error code).
    void stopForNamespaces(int code);

    // Namespace scopes.
    int readAttributes(const char** attributes, int* count);
    int resolvePrefixedAttributes(int count);
    int declare(const char* prefix, int prefixLength, const char* uri);
    bool namespaceOf(const char* prefix, int prefixLength, const char** ns, int* nsLength) const;
    char* keepText(size_t length);
    void closeScope();

    XML_Parser m_parser = nullptr;
    XmlParserClient* m_client = nullptr;  // not owned
    bool m_inParse = false;
    bool m_resetPending = false;
    uint32_t m_bytesFed = 0;  // since the last reset
    XmlLimits m_limits;
    XmlLimitFailure m_limitFailure = XmlLimitFailure::None;
    // A limit or a namespace fault stopped the parse: no more events.
    bool m_stopped = false;
    int m_namespaceError = 0;  // an XML_Error, 0 when none
    int64_t m_namespaceErrorIndex = 0;
    uint32_t m_depth = 0;
    // Children's tags read here: the bytes given to expat and those read
    // here alone, since the last reset (expat's byte index plus m_skipped is
    // the index in the document), and whether expat holds back a token.
    bool m_childTags = false;
    bool m_expatHolds = false;
    // Expat is inside a CDATA section: it reads the section's text as it
    // comes, holding none of it back, yet tags in it are text.
    bool m_inCdata = false;
    // A document type declaration may give elements attributes by default:
    // then expat reads every tag.
    bool m_hasDoctype = false;
    uint64_t m_expatFed = 0;
    uint64_t m_skipped = 0;
    // A child's start tag, copied so that its names and values end with NULs.
    std::vector<char> m_tagCopy;
    uint64_t m_totalFed = 0;  // since the last reset, including the chunk in parse
    // Byte index where the token expat holds back begins, as of the last
    // chunk (or where the open-token limit came into force, if later).
    uint64_t m_openTokenStart = 0;

    // A namespace declaration in scope. Its prefix (empty for the default
    // namespace) and URI end with a NUL, in m_textBlocks.
    struct Binding {
        const char* prefix;
        const char* uri;
        uint32_t prefixLength;
        uint32_t uriLength;
    };
    // Blocks of the texts of the bindings in scope, kept as a stack: a text
    // never moves while its binding is in scope, so the namespace of an open
    // element is remembered as a pointer.
    struct TextBlock {
        std::unique_ptr<char[]> bytes;
        size_t capacity;
    };
    // An open element that declared namespaces: what to go back to at its end.
    struct Scope {
        uint32_t depth;
        uint32_t bindings;
        size_t block;
        size_t blockUsed;
        const char* defaultNs;
        int defaultNsLength;
    };
    std::vector<Binding> m_bindings;  // the first m_bindingCount are in scope
    size_t m_bindingCount = 0;
    std::vector<TextBlock> m_textBlocks;
    size_t m_block = 0;      // the block texts are kept in now
    size_t m_blockUsed = 0;  // bytes of it in use
    std::vector<Scope> m_scopes;
    uint32_t m_scopeDepth = 0;  // of the innermost scope; 0: none
    // The namespace of unprefixed element names (null: none).
    const char* m_defaultNs = nullptr;
    int m_defaultNsLength = 0;

    // How the name of each open element was split at its start (index:
    // depth - 1), so that its end need not search the name again.
    struct OpenName {
        const char* qualified;  // as expat passed it
        const char* ns;
        int nsLength;
        int localOffset;
        int localLength;
    };
    static constexpr uint32_t kRememberedSplits = 32;
    OpenName m_openNames[kRememberedSplits] = {};
    // The attributes of the element being started: the first
    // kMaxXmlAttributes are its client's; all are checked.
    std::vector<XmlAttribute> m_attributes;
};

}  // namespace Xml
