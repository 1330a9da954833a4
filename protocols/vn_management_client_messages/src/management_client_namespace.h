// The XML namespace of the management client messages, shared by the module's sources.
#pragma once

#include "protocols/vn_messages_common/vn_namespaces.h"

namespace VnManagementClientMessages {

inline VnMessages::NamespaceUri managementClientNs() {
    return VnMessages::managementClientNamespace();
}

}  // namespace VnManagementClientMessages
