// The XML namespace of the huddlet messages, shared by the module's sources.
#pragma once

#include "protocols/vn_messages_common/vn_namespaces.h"

namespace VnHuddletMessages {

inline VnMessages::NamespaceUri huddletNs() {
    return VnMessages::huddletNamespace();
}

}  // namespace VnHuddletMessages
