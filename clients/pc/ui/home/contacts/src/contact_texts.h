// How the contacts tab writes an address for the user to read. GUI thread.
#pragma once

#include <QString>
#include <string>

namespace ClientCore {
namespace Models {
struct ContactMethod;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Ui {

// A wire XMPP address as the user reads it: the node part unescaped, then
// the brand's address rewriting undone.
QString displayJid(const std::string& address);

// The method's address as the user reads it: an XMPP address as displayJid
// gives it, any other as it is (UTF-8).
QString methodText(const ClientCore::Models::ContactMethod& method);

// Whether a and b stand for the same address: the same type and the same
// address, case aside (as the contact finds its methods).
bool sameMethod(const ClientCore::Models::ContactMethod& a,
                const ClientCore::Models::ContactMethod& b);

}  // namespace Ui
}  // namespace Desko
