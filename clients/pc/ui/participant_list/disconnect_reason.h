// The status text shown for a participant whose call attempt ended: the
// participant list's failed invitations and the starting-call window's
// single invitee use the same words.
#pragma once

#include <QString>
#include <cstdint>

namespace Desko {
namespace Ui {

// The translated text for a disconnect reason code of the disconnect-info
// answer (VnManagementClientMessages::DisconnectReason); every code without
// a text of its own, known or not, reads as "unable to connect".
QString disconnectReasonText(uint32_t reason);

}  // namespace Ui
}  // namespace Desko
