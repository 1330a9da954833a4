// The entity-capabilities data store: service-discovery answers kept across
// runs in "entity_cache.xml" of the application-data folder (appended to,
// never rewritten), so that known clients need no new query.
//
// No lock of its own: one thread at a time (the roster list calls it under
// its own lock).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/xml/xml_parser.h"

namespace Desko {
namespace Xmpp {

// One node's discovery answer.
struct CapabilitiesEntry {
    static constexpr size_t kMaxCategory = 31;
    static constexpr size_t kMaxType = 31;
    static constexpr size_t kMaxName = 127;
    static constexpr size_t kMaxFeature = 127;
    // Most identities and features an entry keeps (what the roster's record holds).
    static constexpr size_t kMaxIdentities = 16;
    static constexpr size_t kMaxFeatures = 64;

    struct Identity {
        std::string category;
        std::string type;
        std::string name;
        bool operator==(const Identity& other) const {
            return category == other.category && type == other.type && name == other.name;
        }
    };
    std::vector<Identity> identities;
    std::vector<std::string> features;
    bool operator==(const CapabilitiesEntry& other) const {
        return identities == other.identities && features == other.features;
    }
};

class XmppRosterDataStore : public ::Xml::XmlParserClient {
public:
    // Reads the file at path (a missing one leaves the cache empty).
    explicit XmppRosterDataStore(const std::string& path);

    // Adds the entry and appends it to the file, unless the node is known.
    void store(const char* node, const CapabilitiesEntry& entry);
    bool lookup(const char* node, CapabilitiesEntry* out);
    size_t size() const { return m_cache.size(); }

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const ::Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override {}
    void parseAborted() override { m_depth = 0; }

private:
    std::string m_path;
    std::map<std::string, CapabilitiesEntry> m_cache;
    int m_depth = 0;
    std::string m_node;
    CapabilitiesEntry m_current;
};

}  // namespace Xmpp
}  // namespace Desko
