// Texts of the member list's fixed-size records and of its contacts, read
// safely: a field is read up to its terminator or its end, whichever comes
// first. GUI thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstring>
#include <string>

#include "protocols/vn_management_client_messages/lookup_messages.h"

namespace ClientCore {
namespace Models {
class Contact;
}
}  // namespace ClientCore

namespace Desko {
namespace Ui {

template <size_t N>
QString fieldText(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

template <size_t N>
bool fieldEmpty(const char (&field)[N]) {
    return field[0] == '\0';
}

// The record with every text field ended inside its field (and the
// conference count bounded).
VnManagementClientMessages::DirectoryServiceRecord terminatedRecord(
    const VnManagementClientMessages::DirectoryServiceRecord& record);

// The pictures are compiled into this library (a static one): makes them
// known to Qt (once is enough; more is harmless).
void initialiseMemberListResources();

// The contact's display name as the models give it (a 256-byte buffer).
QByteArray contactName(const ClientCore::Models::Contact* contact);

// What a method's address looks like to the user: an XMPP address in its
// display form by the branding's reverse rules.
QString methodDisplayAddress(uint32_t type, const std::string& address);

}  // namespace Ui
}  // namespace Desko
