/*
 * Turns contact addresses into text for the user and tells whether two methods share an address;
 * an XMPP address is unescaped before the brand's rewriting is undone, while others pass through
 * as UTF-8.
 */
#include "clients/pc/ui/home/contacts/src/contact_texts.h"

#include "client_core/branding/branding.h"
#include "client_core/models/contact.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "protocols/xmpp/jid.h"

namespace Desko {
namespace Ui {

QString displayJid(const std::string& address) {
    // Zeroed, so it reads as an empty string if nothing is written.
    char unescaped[257] = {};
    ::Xmpp::unescapeJid(unescaped, sizeof unescaped, address.data(), address.size());
    ClientCore::Branding::BrandingOptions options;
    (void)Desko::Models::getBrandingOptions(&options);
    return QString::fromStdString(
        ClientCore::Branding::mangleReverse(std::string(unescaped), options));
}

QString methodText(const ClientCore::Models::ContactMethod& method) {
    if (method.type == ClientCore::Models::CONTACT_METHOD_TYPE_XMPP)
        return displayJid(method.address);
    return QString::fromStdString(method.address);
}

bool sameMethod(const ClientCore::Models::ContactMethod& a,
                const ClientCore::Models::ContactMethod& b) {
    // Compared as QString rather than as bytes, so case is ignored beyond ASCII too: É matches é.
    return a.type == b.type && QString::fromStdString(a.address).compare(
                                   QString::fromStdString(b.address), Qt::CaseInsensitive) == 0;
}

}  // namespace Ui
}  // namespace Desko
