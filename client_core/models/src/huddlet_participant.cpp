/*
 * Represents one member of a huddlet and ties the member's contact to it. The huddlet fills in a
 * new record directly and sends later changes through the record's queue, from which nextEvent
 * applies them and reports those that show. The record's life follows the reference count that the
 * huddlet keeps on it.
 */
#include "client_core/models/huddlet_participant.h"

#include <cstring>

// Before contact.h, whose ClientCore::Xmpp would capture the requesters' Xmpp.
#include "client_core/session_api/request_handlers.h"

#include "client_core/models/contact.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/user_models.h"
#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_string.h"

namespace ClientCore {
namespace Models {
namespace {

constexpr const char* kParticipantPath = "client_core/models/huddlet_participant";

}  // namespace

HuddletParticipant::HuddletParticipant(UserModels* user, Huddlet* huddlet, Contact* contact)
    : Model(user, "Huddlet participant"), m_contact(contact), m_huddlet(huddlet) {
    // The contact learns of the membership here and forgets it in the destructor, so it must
    // outlive this record.
    if (m_contact) m_contact->addHuddletMembership(this, huddlet);
}

HuddletParticipant::~HuddletParticipant() {
    // By now the huddlet must have dropped the last reference and signalled the record.
    VN_MODEL_CHECK(m_user, kParticipantPath, isDestroySignalled());
    VN_MODEL_CHECK(m_user, kParticipantPath, m_refCount == 0);
    if (m_contact) m_contact->removeHuddletMembership(this);
}

bool HuddletParticipant::isSelf() const {
    return m_contact && m_contact->isLocalContact();
}

void HuddletParticipant::getName(char* buffer, size_t size) const {
    if (!buffer || size == 0) return;
    // The name from the huddlet comes first, then the contact's own; with neither, the buffer gets
    // an empty string.
    if (m_name[0]) {
        vn_string_copy(buffer, size, m_name);
    } else if (m_contact) {
        m_contact->getName(buffer, size);
    } else {
        buffer[0] = '\0';
    }
}

// Only sends the request, without a response handler. The record stays until the huddlet hears
// that the entry is gone. Without an XMPP address nothing is sent.
void HuddletParticipant::removeFromHuddlet() {
    const ContactMethod* method =
        m_contact ? m_contact->findMethodByType(CONTACT_METHOD_TYPE_XMPP) : nullptr;
    if (!method || !m_huddlet) return;
    char jid[256];
    vn_string_copy(jid, sizeof jid, method->address.c_str());
    char server[UserModels::kServerTextSize];
    m_user->getManagementServer(server, sizeof server);
    m_user->session().sendRemoveHuddletMember(m_huddlet->getGuid(), jid, nullptr,
                                              m_user->getXmppClient(), server);
}

// Writes the fields without an event, so it is only for a record that has not been announced yet.
void HuddletParticipant::setInitialInformation(bool member, bool administrator, const char* name) {
    m_member = member;
    m_administrator = administrator;
    vn_string_copy(m_name, sizeof m_name, name ? name : "");
}

// Leaves the fields alone until the event is popped. A null name counts as empty, which makes
// getName fall back to the contact.
void HuddletParticipant::queueUpdate(bool member, bool administrator, const char* name) {
    std::unique_ptr<Event> event(new Event());
    event->m_member = member;
    event->m_administrator = administrator;
    vn_string_copy(event->m_name, sizeof event->m_name, name ? name : "");
    m_events.push(*this, std::move(event));
}

std::unique_ptr<HuddletParticipant::Event> HuddletParticipant::nextEvent() {
    for (;;) {
        TreeLock tree(*m_user);
        std::unique_ptr<Event> event = m_events.popLocked();
        tree.unlock();
        if (!event) return nullptr;
        if (event->m_kind != 0) continue;
        // Compared before the field is overwritten. If name and membership change together, one
        // event reports both; if just the administrator flag differs, it is stored and the loop
        // goes on to the next event.
        const bool memberChanged = event->m_member != m_member;
        m_member = event->m_member;
        m_administrator = event->m_administrator;  // stored, never reported alone
        if (strcmp(event->m_name, m_name) != 0) {
            vn_string_copy(m_name, sizeof m_name, event->m_name);
            return event;
        }
        if (memberChanged) return event;
    }
}

void HuddletParticipant::dump(TextWriter* writer) {
    if (!checkLockHeld()) return;
    char name[256];
    getName(name, sizeof name);
    writer->printf("Unprocessed events %u\n", static_cast<unsigned>(m_events.size()));
    writer->printf("Ref count %u\n", m_refCount);
    writer->printf("  Contact %p\n", static_cast<void*>(m_contact));
    writer->printf("  Huddlet %p\n", static_cast<void*>(m_huddlet));
    writer->printf("  Name: %s\n", name);
}

}  // namespace Models
}  // namespace ClientCore
