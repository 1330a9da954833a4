// The rows' second lines: call states and durations, board messages and
// chat records.
#include <algorithm>

#include "client_core/models/contact.h"
#include "clients/pc/ui/home/internal/home_screen_list_button.h"

namespace Desko {
namespace Ui {

// Negative input is clamped to zero, so a start time ahead of the clock reads as 0 minutes and 0
// seconds. From 3600 seconds up the seconds are dropped: 3725 gives 1 hour and 2 minutes, while
// 125 gives 2 minutes and 5 seconds.
QString HomeScreenListButton::durationText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    const qlonglong hours = seconds / 3600;
    const qlonglong minutes = seconds / 60 % 60;
    if (hours > 0) return tr("lan_calls_list_hours_mins").arg(hours).arg(minutes);
    return tr("lan_calls_list_mins_secs").arg(minutes).arg(static_cast<qlonglong>(seconds % 60));
}

// Ringing wins over a start time, so a ringing call never shows a duration. Without a start time
// the result is a null string. startTime and now must both be in seconds on the same clock, since
// their difference goes straight to durationText.
QString HomeScreenListButton::callSubTitle(bool ringing, bool hasStartTime, int64_t startTime,
                                           int64_t now) {
    if (ringing) return tr("lan_calls_list_incoming_call");
    if (!hasStartTime) return QString();
    return durationText(now - startTime);
}

// Only kind 0 shows the given text; kinds 1 and 2 ignore it.
QString HomeScreenListButton::boardSubTitle(uint32_t kind, const QString& text) {
    switch (kind) {
        case 0:
            return text;
        case 1:
            return tr("lan_calls_list_started_call");
        case 2:
            return tr("lan_calls_list_ended_call");
        default:
            return QStringLiteral("");
    }
}

// Returns false for a kind it does not know and then leaves *out as it was, so the caller must
// check the result before using it. out is written without a null check.
bool HomeScreenListButton::contactSubTitle(const ClientCore::Models::ContactMessage& message,
                                           QString* out) {
    using Message = ClientCore::Models::ContactMessage;
    switch (message.kind) {
        case Message::KIND_CHAT:
            *out = QString::fromStdString(message.text);
            return true;
        case Message::KIND_CALL_STARTED:
            *out = tr("lan_calls_list_started_call");
            return true;
        // A duration of zero or less gets its own text instead of "0 minutes, 0 seconds".
        case Message::KIND_CALL_ENDED:
            *out = message.duration > 0 ? durationText(message.duration)
                                        : tr("lan_calls_list_call_no_time");
            return true;
        case Message::KIND_CALL_MISSED:
            // An incoming call nobody answered was missed; an outgoing one
            // went unanswered.
            if (message.incoming) {
                *out = tr("lan_calls_list_missed_call");
            } else {
                *out = tr("lan_calls_list_unanswered_call");
            }
            return true;
        default:
            return false;
    }
}

}  // namespace Ui
}  // namespace Desko
