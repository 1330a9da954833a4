// The published, read-only index that onMediaData looks handles up in: the
// first route of every object handle of the state's ordered route multimap.
// The state rebuilds it under the data-routing lock on every route change
// and publishes it by pointer; readers use it without a lock inside a
// RouteReadSection, and the old index is freed once the readers that may
// still see it have left (RouteReaders::waitForReaders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ClientCore {
namespace Media {

class RtpSession;

class RouteIndex {
public:
    // The first route (in multimap order) of every handle; null when there
    // are no routes.
    static std::unique_ptr<RouteIndex> build(const std::multimap<uint64_t, RtpSession*>& routes);

    // Any thread, no lock: the session of the handle's first route, or null.
    RtpSession* find(uint64_t handle) const {
        size_t slot = slotOf(handle);
        for (;;) {
            const Entry& entry = m_entries[slot];
            if (!entry.session) return nullptr;
            if (entry.handle == handle) return entry.session;
            slot = (slot + 1) & m_mask;
        }
    }

    size_t size() const { return m_size; }

private:
    struct Entry {
        uint64_t handle = 0;
        RtpSession* session = nullptr;  // null: empty entry
    };
    explicit RouteIndex(size_t handles);
    size_t slotOf(uint64_t handle) const {
        return size_t((handle * 0x9E3779B97F4A7C15ull) >> m_shift);
    }
    // True when the handle was not in the index yet.
    bool insert(uint64_t handle, RtpSession* session);

    // Open addressing with linear probing; at most half full, so every
    // probe ends at an empty entry.
    std::vector<Entry> m_entries;
    size_t m_mask = 0;
    unsigned m_shift = 0;
    size_t m_size = 0;
};

}  // namespace Media
}  // namespace ClientCore
