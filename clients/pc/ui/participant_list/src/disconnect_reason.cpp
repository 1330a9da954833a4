#include "clients/pc/ui/participant_list/disconnect_reason.h"

#include <QObject>

#include "protocols/vn_recent_call_messages/recent_call_messages.h"

namespace Desko {
namespace Ui {

QString disconnectReasonText(uint32_t reason) {
    using namespace VnManagementClientMessages;
    // The texts are looked up in the plain QObject context: the starting-call
    // window shows them too. The cancelled key is spelt as the catalogues
    // spell it.
    switch (reason) {
        case DISCONNECT_REASON_BUSY:
            return QObject::tr("lan_participant_list_status_busy");
        case DISCONNECT_REASON_REJECTED:
            return QObject::tr("lan_participant_list_status_rejected");
        case DISCONNECT_REASON_TIMEOUT:
            return QObject::tr("lan_participant_list_status_no_answer");
        case DISCONNECT_REASON_EMPTY_SDP_LATE_MEDIA_ACK:
            return QObject::tr("lan_participan_list_status_cancelled");
        default:
            return QObject::tr("lan_participant_list_status_unable_to_connect");
    }
}

}  // namespace Ui
}  // namespace Desko
