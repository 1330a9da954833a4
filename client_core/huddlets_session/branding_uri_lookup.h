// Starts branding URI lookups; the interfaces it shares with the user models are in
// client_core/session_api/branding_uri_handler.h.
#pragma once

#include "client_core/session_api/branding_uri_handler.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// Asks managementServer for the location of the branding archive
// brandingId (a huddlet's). Null when nothing was sent (no report follows).
BrandingUriLookup* startBrandingUriLookup(const vn_guid& brandingId,
                                          BrandingUriRequestResponseHandler* handler,
                                          ::Xmpp::CommonInterface* xmpp,
                                          const char* managementServer);

}  // namespace VnControl
}  // namespace ClientCore
