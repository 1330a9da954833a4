/*
 * Keeps entity capabilities by node in a map backed by a file of discoCache elements. The
 * constructor feeds the file to an XML parser, whose startElement and endElement callbacks build
 * one entry at a time and put it in the map. After that lookup answers from the map alone, while
 * store adds to the map first and then writes the entry to the file. Loading and storing apply the
 * same size limits.
 */
#include "clients/pc/xmpp/entity_cache.h"

#include <cstdio>

#include "client_core/os/os.h"

namespace Desko {
namespace Xmpp {

namespace {

// The first attribute with this name wins. A missing one gives an empty string, so callers cannot
// tell it from an empty value. The limit counts bytes.
std::string attributeValue(const ::Xml::XmlAttribute* attributes, int count, const char* name,
                           size_t limit) {
    for (int i = 0; i < count; ++i) {
        if (::Xml::nameIs(attributes[i].name, attributes[i].nameLength, name)) {
            std::string value(attributes[i].value, attributes[i].valueLength);
            if (value.size() > limit) value.resize(limit);
            return value;
        }
    }
    return std::string();
}

// Makes text fit for a double-quoted attribute: a raw quote would end the value early, and a raw &
// or < would break the next load.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

}  // namespace

XmppRosterDataStore::XmppRosterDataStore(const std::string& path) : m_path(path) {
    FILE* file = fopen(path.c_str(), "rb");
    // With no file to open the map stays empty, as before the first store.
    if (!file) return;
    ::Xml::XmlParser parser;
    parser.setClient(this);
    // The file is a run of sibling elements, while an XML document needs a single root. This tag
    // and kClose supply it around the content, so the file can grow at its end with no closing tag
    // to move.
    static const char kOpen[] = "<?xml version='1.0'?><cache>";
    parser.parse(kOpen, sizeof kOpen - 1, false);
    char chunk[1024];
    size_t length;
    while ((length = fread(chunk, 1, sizeof chunk, file)) > 0) {
        // A chunk may end in the middle of an element, as the parser carries its state from call
        // to call. A failure is printed, and entries completed before it stay in the map.
        if (!parser.parse(chunk, static_cast<int>(length), false)) {
            printf("Failed to parse %u bytes of entity capabilities data store\n",
                   static_cast<unsigned>(length));
        }
    }
    fclose(file);
    static const char kClose[] = "</cache>";
    parser.parse(kClose, sizeof kClose - 1, true);
    parser.setClient(nullptr);
}

// m_depth is only a flag: 0 outside a discoCache element, 1 inside. Outside, other elements such
// as the added root are skipped; inside, identities and features go to m_current.
void XmppRosterDataStore::startElement(const char*, int, const char* name, int nameLength,
                                       const ::Xml::XmlAttribute* attributes, int attributeCount) {
    if (m_depth == 0) {
        if (::Xml::nameIs(name, nameLength, "discoCache")) {
            m_depth = 1;
            m_current = CapabilitiesEntry();
            // The node is the map key and is not cut, or a lookup with the full node would miss.
            m_node = attributeValue(attributes, attributeCount, "node", SIZE_MAX);
        }
        return;
    }
    if (::Xml::nameIs(name, nameLength, "identity")) {
        // Items over the limit are dropped, and the rest of the element is still read.
        if (m_current.identities.size() >= CapabilitiesEntry::kMaxIdentities) return;
        m_current.identities.push_back(
            {attributeValue(attributes, attributeCount, "category",
                            CapabilitiesEntry::kMaxCategory),
             attributeValue(attributes, attributeCount, "type", CapabilitiesEntry::kMaxType),
             attributeValue(attributes, attributeCount, "name", CapabilitiesEntry::kMaxName)});
    } else if (::Xml::nameIs(name, nameLength, "feature")) {
        if (m_current.features.size() >= CapabilitiesEntry::kMaxFeatures) return;
        m_current.features.push_back(
            attributeValue(attributes, attributeCount, "var", CapabilitiesEntry::kMaxFeature));
    }
}

void XmppRosterDataStore::endElement(const char*, int, const char* name, int nameLength) {
    if (m_depth == 1 && ::Xml::nameIs(name, nameLength, "discoCache")) {
        m_depth = 0;
        // The entry enters the map only at its closing tag, so a broken-off element leaves no
        // trace. Assigning lets a later element replace an earlier one with the same node.
        m_cache[m_node] = m_current;
    }
}

// A null out asks only whether the node is known. On a miss out is left untouched.
bool XmppRosterDataStore::lookup(const char* node, CapabilitiesEntry* out) {
    printf("Desko requesting cached entity capabilities %s: ", node);
    auto found = m_cache.find(node);
    if (found == m_cache.end()) {
        printf("Not found\n");
        return false;
    }
    printf("Found in cache\n");
    if (out) *out = found->second;
    return true;
}

void XmppRosterDataStore::store(const char* node, const CapabilitiesEntry& entry) {
    // The first entry for a node stays: a repeated store changes neither the map nor the file.
    if (m_cache.count(node)) return;
    printf("Desko storing entity capabilities %s\n", node);
    // Kept as the file would give it back.
    CapabilitiesEntry kept;
    for (const auto& identity : entry.identities) {
        if (kept.identities.size() >= CapabilitiesEntry::kMaxIdentities) break;
        kept.identities.push_back({identity.category.substr(0, CapabilitiesEntry::kMaxCategory),
                                   identity.type.substr(0, CapabilitiesEntry::kMaxType),
                                   identity.name.substr(0, CapabilitiesEntry::kMaxName)});
    }
    for (const auto& feature : entry.features) {
        if (kept.features.size() >= CapabilitiesEntry::kMaxFeatures) break;
        kept.features.push_back(feature.substr(0, CapabilitiesEntry::kMaxFeature));
    }
    // The map is filled before the file is opened, so lookups find the entry even if opening
    // fails.
    m_cache[node] = kept;
    // The user's contacts: readable by the user only.
    FILE* file = ClientCore::Os::openPrivateFile(m_path.c_str(), true);
    if (!file) return;
    std::string text = "<discoCache node=\"" + escaped(node) + "\">\n";
    for (const auto& identity : kept.identities) {
        text += "  <identity category=\"" + escaped(identity.category) + "\" type=\"" +
                escaped(identity.type) + "\" name=\"" + escaped(identity.name) + "\"/>\n";
    }
    for (const auto& feature : kept.features) {
        text += "  <feature var=\"" + escaped(feature) + "\"/>\n";
    }
    text += "</discoCache>\n";
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

}  // namespace Xmpp
}  // namespace Desko
