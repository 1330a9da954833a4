// The XML namespace of the conference messages (the management client's),
// shared by the module's sources.
#pragma once

#include "protocols/vn_messages_common/vn_namespaces.h"

namespace VnManagementClientMessages {

inline VnMessages::NamespaceUri conferenceNs() {
    return VnMessages::managementClientNamespace();
}

}  // namespace VnManagementClientMessages
