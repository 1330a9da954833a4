// UserModels: the huddlet list's publisher and the huddlet list's reports.
#include "client_core/models/user_models_huddlet_list.h"

#include <cstring>

#include "client_core/models/call.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/message_board.h"
#include "common/text_utils/vn_printf.h"

namespace ClientCore {
namespace Models {

void UserModels::setHuddletListServer(const char* server) {
    TreeLock tree(*this);
    const size_t length = server ? strnlen(server, kServerTextSize - 1) : 0;
    if (length) memcpy(m_huddletListServer, server, length);
    m_huddletListServer[length] = '\0';
    m_huddletListReceived = true;
    queueEvent(Event::plain(EVENT_HUDDLET_LIST_SERVER_CHANGED));
}

void HuddletListModels::listFrom(const char* name) {
    char management[UserModels::kServerTextSize];
    m_user->getManagementServer(management, sizeof management);
    if (!name || strcmp(name, management) != 0)
        vn_stdout_printf("huddlet list from %s; management server at %s\n", name ? name : "",
                         management);
    m_user->setHuddletListServer(name);
}

void HuddletListModels::entryAdded(VnControl::HuddletListEntryInterface* entry) {
    vn_guid guid{};
    if (!entry || !entry->getGuid(&guid)) {
        m_user->logRefusedInput("Huddlet list entry without a GUID dropped\n");
        return;
    }
    TreeLock tree(*m_user);
    m_user->whenConstructed([&] {
        auto* huddlet = dynamic_cast<Huddlet*>(m_user->findHuddlet(guid));
        if (huddlet) {
            huddlet->updateFromEntry(entry);
        } else {
            const HuddletModelFactories& factories = huddletModelFactories();
            if (!factories.newHuddlet) return;
            huddlet = factories.newHuddlet(m_user, entry);
            if (!huddlet) return;
            m_user->registerHuddlet(guid, huddlet);
            huddlet->queueInformation(entry);
        }
        // A huddlet listed again is not announced twice.
        HuddletList* list = m_user->getHuddletList();
        if (list && !huddlet->isOnList()) list->addHuddlet(huddlet);
        // Calls of it known before it was listed link to it now.
        for (ServerObject* object : m_user->registeredObjects(UserModels::REGISTRY_CALLS)) {
            if (auto* call = dynamic_cast<Call*>(object)) call->huddletListed();
        }
    });
}

void HuddletListModels::entryRemoved(VnControl::HuddletListEntryInterface* entry) {
    vn_guid guid{};
    if (!entry || !entry->getGuid(&guid)) return;
    TreeLock tree(*m_user);
    auto* huddlet = dynamic_cast<Huddlet*>(m_user->findHuddlet(guid));
    if (!huddlet) return;
    if (HuddletList* list = m_user->getHuddletList()) {
        list->removeHuddlet(huddlet);
        return;
    }
    // The list model has ended: the teardown began before the stream's end
    // reached the session's list. The huddlet leaves the list here, as the
    // list's removal does; kept on it, it would keep its member list and its
    // board's wall, and neither it, its board nor the board's senders would
    // ever end.
    if (!huddlet->isOnList()) return;
    huddlet->setOnList(false);
    tree.unlock();
    if (MessageBoard* board = huddlet->getMessageBoard())
        board->attachHuddletWall(nullptr, nullptr);
    huddlet->removedFromList();
}

void HuddletListModels::entryChanged(VnControl::HuddletListEntryInterface* entry) {
    vn_guid guid{};
    if (!entry || !entry->getGuid(&guid)) return;
    TreeLock tree(*m_user);
    auto* huddlet = dynamic_cast<Huddlet*>(m_user->findHuddlet(guid));
    if (huddlet) {
        huddlet->updateFromEntry(entry);
    } else {
        m_user->logRefusedInput("Change of unknown huddlet %G dropped\n", &guid);
    }
}

}  // namespace Models
}  // namespace ClientCore
