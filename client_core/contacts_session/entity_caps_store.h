// The persistent cache of entity capabilities ("entity_cache.xml" in the
// application data folder): for each key (node "#" ver) the identities and
// features a disco#info answer gave, so that a later run learns a known
// client's features without asking it again.
//
// File format (UTF-8 XML, written whole on every store through a temporary
// file that replaces the old one):
//   <entityCache>
//     <entity key="node#ver">
//       <identity category="client" type="pc" name="..."/>
//       <feature var="urn:..."/>
//     </entity>
//   </entityCache>
// Threads: any; one internal mutex. Called by the roster list with its own
// mutex held, and never calls back.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "client_core/contacts_session/roster_list.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Xmpp {

class EntityCapsFileStore : public RosterListDataStore {
public:
    // At most this many keys are kept (further stores are dropped).
    static constexpr size_t kMaxEntities = 4096;

    explicit EntityCapsFileStore(std::string path);
    ~EntityCapsFileStore() override;

    // Reads the file. False when it is missing or not a cache; the store is
    // then empty and the next store writes a fresh file.
    bool load();
    void store(const char* key, const CapabilitiesRecord& record) override;
    bool lookup(const char* key, CapabilitiesRecord* record) override;
    size_t size() const;

private:
    bool writeFile() const VN_REQUIRES(m_mutex);

    const std::string m_path;
    mutable VnStdMutex m_mutex;
    std::map<std::string, std::unique_ptr<CapabilitiesRecord>> m_records VN_GUARDED_BY(m_mutex);
};

}  // namespace Xmpp
}  // namespace ClientCore
