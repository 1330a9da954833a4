#include "client_core/media/src/route_index.h"

namespace ClientCore {
namespace Media {

RouteIndex::RouteIndex(size_t handles) {
    unsigned bits = 3;
    while ((size_t(1) << bits) < handles * 2) ++bits;
    m_entries.resize(size_t(1) << bits);
    m_mask = m_entries.size() - 1;
    m_shift = 64 - bits;
}

bool RouteIndex::insert(uint64_t handle, RtpSession* session) {
    size_t slot = slotOf(handle);
    while (m_entries[slot].session) {
        if (m_entries[slot].handle == handle) return false;
        slot = (slot + 1) & m_mask;
    }
    m_entries[slot] = Entry{handle, session};
    ++m_size;
    return true;
}

std::unique_ptr<RouteIndex> RouteIndex::build(const std::multimap<uint64_t, RtpSession*>& routes) {
    if (routes.empty()) return nullptr;
    std::unique_ptr<RouteIndex> index(new RouteIndex(routes.size()));
    // Equal handles follow each other in insertion order: the first one
    // entered is the handle's first route, later ones are refused.
    for (const auto& route : routes) index->insert(route.first, route.second);
    return index;
}

}  // namespace Media
}  // namespace ClientCore
