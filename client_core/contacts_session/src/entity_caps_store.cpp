/*
 * Keeps entity capabilities in a map in memory and mirrors that map to an XML file. load reads the
 * whole file into a buffer and parses it through CacheReader into a separate map, which replaces
 * m_records only when the document proves complete. store updates one record and then writes the
 * whole map out again through writeFile, while lookup answers from memory alone. One mutex covers
 * the map and the file work, so two stores cannot write the same temporary file at once. load is
 * meant to come before the first store, since a store writes only what the map holds at that
 * moment.
 */
#include "client_core/contacts_session/entity_caps_store.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "client_core/os/os.h"
#include "common/text_utils/text_writer.h"
#include "common/xml/xml_parser.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Xmpp {
namespace {

// Copies attribute text, which comes with a length, into a fixed array and terminates it. A
// negative length counts as zero and longer text is cut: 40 characters into a 32-byte array leave
// 31 and the terminator. size must be at least 1, or size - 1 wraps around.
void copyBounded(char* out, size_t size, const char* text, int length) {
    size_t n = length < 0 ? 0 : std::min(static_cast<size_t>(length), size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

// Collects the output in memory so that writeFile can write it in one call and compare the byte
// count.
class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// Reads the cache document into records.
class CacheReader : public Xml::XmlParserClient {
public:
    // The map stays the caller's and must outlive the parse.
    explicit CacheReader(std::map<std::string, std::unique_ptr<CapabilitiesRecord>>* records)
        : m_records(records) {}

    void startElement(const char*, int, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        // Depth counts open elements, so the root is 1, an entity 2 and its identities and
        // features 3. Unknown or deeper elements only move the counter, which endElement moves
        // back.
        ++m_depth;
        if (m_depth == 1) {
            m_valid = Xml::nameIs(name, nameLength, "entityCache");
        } else if (m_depth == 2 && m_valid && Xml::nameIs(name, nameLength, "entity")) {
            const Xml::XmlAttribute* key = Xml::findAttribute(attributes, count, "key");
            // An entity without a key, or with an empty one, gets no record, and its children are
            // then skipped because m_current is null.
            m_current.reset(key && key->valueLength > 0 ? new CapabilitiesRecord() : nullptr);
            if (m_current) {
                // Attributes missing from the file must read as empty strings and both counts must
                // start at zero.
                memset(m_current.get(), 0, sizeof *m_current);
                m_key.assign(key->value, static_cast<size_t>(key->valueLength));
            }
        } else if (m_depth == 3 && m_current) {
            if (Xml::nameIs(name, nameLength, "identity") &&
                m_current->identityCount < CapabilitiesRecord::kMaxIdentities) {
                // The slot is counted even when attributes are missing; those fields stay empty.
                // Identities beyond kMaxIdentities are ignored.
                auto& identity = m_current->identities[m_current->identityCount++];
                const char* fields[] = {"category", "type", "name"};
                char* outs[] = {identity.category, identity.type, identity.name};
                size_t sizes[] = {sizeof identity.category, sizeof identity.type,
                                  sizeof identity.name};
                for (int i = 0; i < 3; ++i) {
                    const Xml::XmlAttribute* a = Xml::findAttribute(attributes, count, fields[i]);
                    if (a) copyBounded(outs[i], sizes[i], a->value, a->valueLength);
                }
            } else if (Xml::nameIs(name, nameLength, "feature") &&
                       m_current->featureCount < CapabilitiesRecord::kMaxFeatures) {
                const Xml::XmlAttribute* a = Xml::findAttribute(attributes, count, "var");
                // A feature without var takes no slot, because the count rises only inside this
                // branch.
                if (a)
                    copyBounded(m_current->features[m_current->featureCount++], 128, a->value,
                                a->valueLength);
            }
        }
    }
    void endElement(const char*, int, const char*, int) override {
        // The record moves into the map only when its entity closes, so it holds all its children.
        // A repeated key replaces the earlier record, and once the map is full further entities
        // are dropped.
        if (m_depth == 2 && m_current && m_records->size() < EntityCapsFileStore::kMaxEntities)
            (*m_records)[m_key] = std::move(m_current);
        if (m_depth == 2) m_current.reset();
        --m_depth;
    }
    // Depth zero at the end means that each opened element was closed. Together with the root's
    // name this is what valid() asks for.
    void endDocument() override { m_complete = m_depth == 0; }
    void parseAborted() override { m_complete = false; }
    bool valid() const { return m_valid && m_complete; }

private:
    bool m_complete = false;
    std::map<std::string, std::unique_ptr<CapabilitiesRecord>>* m_records;
    std::unique_ptr<CapabilitiesRecord> m_current;
    std::string m_key;
    int m_depth = 0;
    bool m_valid = false;
};

}  // namespace

EntityCapsFileStore::EntityCapsFileStore(std::string path) : m_path(std::move(path)) {}

EntityCapsFileStore::~EntityCapsFileStore() = default;

bool EntityCapsFileStore::load() {
    VnStdLock hold(m_mutex);
    // Cleared before the file is opened, so each failure below leaves an empty store and not the
    // records of an earlier load.
    m_records.clear();
    FILE* file = fopen(m_path.c_str(), "rb");
    if (!file) return false;
    std::vector<char> data;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + n);
    fclose(file);
    std::map<std::string, std::unique_ptr<CapabilitiesRecord>> records;
    CacheReader reader(&records);
    Xml::XmlParser parser;
    // The cache format needs three levels and no DOCTYPE, so these limits refuse only documents
    // that writeFile would not produce.
    Xml::XmlLimits limits;
    limits.maxDepth = 8;
    limits.refuseDoctype = true;
    parser.setLimits(limits);
    parser.setClient(&reader);
    // The size bound of 64 MiB also keeps the cast to int in range.
    bool parsed =
        data.size() < (64u << 20) && parser.parse(data.data(), static_cast<int>(data.size()), true);
    if (!parsed || !reader.valid()) return false;
    m_records.swap(records);
    return true;
}

void EntityCapsFileStore::store(const char* key, const CapabilitiesRecord& record) {
    if (!key || !*key) return;
    VnStdLock hold(m_mutex);
    auto it = m_records.find(key);
    if (it == m_records.end()) {
        // Only a new key is refused at the limit; a known key can still be updated.
        if (m_records.size() >= kMaxEntities) return;
        it = m_records.emplace(key, std::unique_ptr<CapabilitiesRecord>(new CapabilitiesRecord()))
                 .first;
    }
    *it->second = record;
    // The counts come from the caller and writeFile uses them as loop bounds over fixed arrays, so
    // they are cut to the array sizes before anything reads them.
    it->second->identityCount =
        std::min(it->second->identityCount, CapabilitiesRecord::kMaxIdentities);
    it->second->featureCount = std::min(it->second->featureCount, CapabilitiesRecord::kMaxFeatures);
    // A failed write is not reported: the record stays usable in memory, and the next store writes
    // the complete map again.
    writeFile();
}

// Copies the record out under the mutex, so the caller's copy is unaffected by a later store of
// the same key. On a miss the output is left untouched.
bool EntityCapsFileStore::lookup(const char* key, CapabilitiesRecord* record) {
    if (!key || !record) return false;
    VnStdLock hold(m_mutex);
    auto it = m_records.find(key);
    if (it == m_records.end()) return false;
    *record = *it->second;
    return true;
}

size_t EntityCapsFileStore::size() const {
    VnStdLock hold(m_mutex);
    return m_records.size();
}

bool EntityCapsFileStore::writeFile() const {
    StringWriter out;
    out.writeString("<entityCache>\n");
    for (const auto& entry : m_records) {
        const CapabilitiesRecord& r = *entry.second;
        out.writeString("  <entity key=\"");
        out.writeXmlEscaped(entry.first.c_str());
        out.writeString("\">\n");
        for (uint32_t i = 0; i < r.identityCount; ++i) {
            const auto& identity = r.identities[i];
            out.writeString("    <identity category=\"");
            // The length given leaves out the last byte of the array, the place of the terminator.
            out.writeXmlEscapedN(identity.category, sizeof identity.category - 1);
            out.writeString("\" type=\"");
            out.writeXmlEscapedN(identity.type, sizeof identity.type - 1);
            out.writeString("\" name=\"");
            out.writeXmlEscapedN(identity.name, sizeof identity.name - 1);
            out.writeString("\"/>\n");
        }
        for (uint32_t i = 0; i < r.featureCount; ++i) {
            out.writeString("    <feature var=\"");
            out.writeXmlEscapedN(r.features[i], 127);
            out.writeString("\"/>\n");
        }
        out.writeString("  </entity>\n");
    }
    out.writeString("</entityCache>\n");
    const std::string temporary = m_path + ".tmp";
    // The user's contacts: readable by the user only.
    FILE* file = ClientCore::Os::openPrivateFile(temporary.c_str(), false);
    if (!file) return false;
    bool written = fwrite(out.text.data(), 1, out.text.size(), file) == out.text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, because buffered bytes may reach the disk only here.
    written = fclose(file) == 0 && written;
    // The old cache is touched only by the rename, after a complete write. A failure at either
    // step removes the temporary file.
    if (!written || rename(temporary.c_str(), m_path.c_str()) != 0) {
        remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace Xmpp
}  // namespace ClientCore
