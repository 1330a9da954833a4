/*
 * Keeps one list of current warnings, holding both what the media layer reports and the program's
 * own local messages, and hands it out with the one to show first in front. Media reports enter
 * through diagnostics(), which marks, weighs and sweeps the list, while the setters put local
 * messages in or take one out. Additions and removals are announced by signalRefreshMessageList,
 * and the receiver is expected to fetch the list with sortedWarnings(). That call reorders
 * m_warnings itself, and hasUrgentMessage() looks just at the front entry, so its answer depends
 * on the last sort.
 */
#include "clients/pc/ui/call_quality_bar/quality_messages.h"

#include <QTimerEvent>
#include <algorithm>
#include <cstdio>

#include "common/vn_environment/vn_clock.h"

namespace Desko {
namespace Ui {

namespace {

// What the call must have for a kind to be shown; kindShown() turns each value into a test on
// CallConditions.
enum Condition { kAlways, kDisplay, kAudio, kNetwork };

// The fixed properties of one media warning. A higher priority goes first whatever the severities
// are, and displayMs counts from the moment the warning is added, not from its latest report.
struct MediaKind {
    const char* key;
    int priority;
    uint32_t displayMs;  // 0: never expires
    Condition condition;
};

// Indexed by the media layer's warning kind.
const MediaKind kMediaKinds[kMediaWarningKinds] = {
    {"lan_notifications_warning_camera_muted", 0, 10000, kAlways},
    {"lan_notifications_warning_camera_low_frame_rate", 0, 10000, kAlways},
    {"lan_notifications_warning_camera_no_device", 0, 10000, kAlways},
    {"lan_notifications_warning_camera_device_failed", 0, 0, kAlways},
    {"lan_notifications_warning_camera_run_failed", 0, 0, kAlways},
    {"lan_notifications_warning_display_failed", 0, 0, kDisplay},
    {"lan_notifications_warning_display_stopped", 1, 0, kDisplay},
    {"lan_notifications_warning_audio_device_failed", 2, 0, kAlways},
    {"lan_notifications_warning_microphone_echo", 0, 0, kAlways},
    {"lan_notifications_warning_microphone_no_device", 0, 10000, kAlways},
    {"lan_notifications_warning_microphone_too_loud", 0, 10000, kAlways},
    {"lan_notifications_warning_microphone_muted", 0, 10000, kAlways},
    {"lan_notifications_warning_microphone_low_volume", 0, 10000, kAlways},
    {"lan_notifications_warning_microphone_device_failed", 0, 0, kAlways},
    {"lan_notifications_warning_speakers_loss", 0, 0, kAudio},
    {"lan_notifications_warning_speakers_no_device", 0, 10000, kAlways},
    {"lan_notifications_warning_speakers_muted", 0, 10000, kAudio},
    {"lan_notifications_warning_speakers_low_volume", 0, 10000, kAudio},
    {"lan_notifications_warning_speakers_device_failed", 0, 0, kAlways},
    {"lan_notifications_warning_speakers_stopped", 1, 0, kAlways},
    {"lan_notifications_warning_system_low_cpu", 0, 0, kAlways},
    {"lan_notifications_warning_network_packet_loss", 0, 0, kNetwork},
    {"lan_notifications_warning_network_no_packets", 2, 0, kNetwork},
    {"lan_notifications_warning_network_high_delay", 0, 0, kNetwork},
    {"lan_notifications_warning_network_decryption_failure", 0, 0, kAlways},
    {"lan_notifications_warning_network_jitter", 0, 0, kNetwork},
};

struct LocalMessage {
    const char* key;
    uint32_t displayMs;
};

// Indexed by the local message number, so the rows must stay in the order of those numbers: both
// the text and the display time are looked up this way.
const LocalMessage kLocalMessages[kLocalMessageCount] = {
    {"lan_notifications_lost_connection", 100000},
    {"lan_notifications_warning_microphone_remotely_blocked", 10000},
    {"lan_notifications_warning_microphone_remotely_unblocked", 10000},
    {"lan_notifications_warning_camera_remotely_blocked", 10000},
    {"lan_notifications_warning_camera_remotely_unblocked", 10000},
};

// Local messages share priority 0 (the media table's lowest).
int priorityOf(const QualityWarning& warning) {
    const QualityWarningIdentity& id = warning.identity;
    // The bound keeps an unknown number from reading past the table; such a warning ranks with the
    // lowest.
    if (id.type == kMediaQualityWarning && id.number < kMediaWarningKinds)
        return kMediaKinds[id.number].priority;
    return 0;
}

// A warning added at 5000 ms with a displayMs of 10000 gets 15000 and counts as expired from 15000
// itself on. Zero needs its own case, because the plain sum would be now and expire the warning at
// once.
uint64_t expiryAfter(uint64_t now, uint32_t displayMs) {
    return displayMs == 0 ? kNeverExpires : now + displayMs;
}

}  // namespace

// An identity that is invalid or outside its table gives an empty string, which the quality bar
// takes as having nothing to show for it.
QString QualityMessagesLists::warningText(const QualityWarningIdentity& identity) {
    if (!identity.valid) return QString();
    if (identity.type == kMediaQualityWarning && identity.number < kMediaWarningKinds)
        return tr(kMediaKinds[identity.number].key);
    if (identity.type == kLocalQualityMessage && identity.number < kLocalMessageCount)
        return tr(kLocalMessages[identity.number].key);
    return QString();
}

QualityMessagesLists::QualityMessagesLists(QualityWarningsHost* host, QObject* parent, Clock clock,
                                           MediaSettingsObject* source)
    : QualityWarningsInterface(parent),
      m_host(host),
      m_clock(clock ? std::move(clock) : Clock(&vn_clock_ms_since_start)) {
    if (!source) source = MediaSettingsObject::instance();
    // Without a source the default snapshot is weighed instead, and no later reports arrive.
    MediaDiagnostics snapshot;
    if (source) {
        source->currentDiagnostics(&snapshot);
        connect(source, &MediaSettingsObject::signalDiagnostics, this,
                &QualityMessagesLists::diagnostics);
    }
    // This already asks the host for its call conditions, so a host passed in must be able to
    // answer during construction.
    diagnostics(snapshot);
}

QualityMessagesLists::~QualityMessagesLists() = default;

bool QualityMessagesLists::expired(const QualityWarning& warning) const {
    return warning.expiry != kNeverExpires && m_clock() >= warning.expiry;
}

// Local messages enter with severity 3 and so are urgent until they expire; a media warning needs
// at least 2.
bool QualityMessagesLists::urgent(const QualityWarning& warning) const {
    return !expired(warning) && warning.severity >= 2;
}

bool QualityMessagesLists::hasUrgentMessage() {
    return !m_warnings.empty() && urgent(m_warnings.front());
}

void QualityMessagesLists::followUrgency() {
    if (hasUrgentMessage()) {
        // A running timer is left alone, since restarting it on each report could keep putting off
        // its next tick.
        if (!m_refreshTimer) m_refreshTimer = startTimer(kRefreshMs, Qt::CoarseTimer);
    } else if (m_refreshTimer) {
        killTimer(m_refreshTimer);
        m_refreshTimer = 0;
    }
}

// Conditional kinds need the call view with several participants. Packet loss, for example, stays
// hidden from someone alone in a call, and otherwise needs received video or local audio. The kind
// indexes the table unchecked, so it must be below kMediaWarningKinds.
bool QualityMessagesLists::kindShown(uint32_t kind, const CallConditions& c) const {
    const bool several = c.callView && c.severalParticipants;
    switch (kMediaKinds[kind].condition) {
        case kDisplay:
            return several && c.displayShowsStream;
        case kAudio:
            return several && c.localAudio;
        case kNetwork:
            return several && (c.receivingVideo || c.localAudio);
        case kAlways:
            break;
    }
    return true;
}

void QualityMessagesLists::diagnostics(const MediaDiagnostics& current) {
    uint32_t severities[kMediaWarningKinds];
    for (uint32_t i = 0; i < kMediaWarningKinds; ++i) {
        severities[i] = current.levels[i];
        if (severities[i] > 3) {
            // The media layer reports 1 to 3; anything more is taken as 3.
            printf("Quality warning %u: severity %u taken as 3\n", i, severities[i]);
            severities[i] = 3;
        }
    }
    // Start of a mark and sweep: weighKind() sets the mark again on what stays, and the loop at
    // the end erases the rest.
    for (QualityWarning& warning : m_warnings) warning.kept = false;
    // Overrides the reported level, but the kind still has to pass kindShown() like any other.
    if (m_displayBroken) severities[kDisplayFailedWarning] = 3;
    const CallConditions conditions = m_host ? m_host->callConditions() : CallConditions();
    for (uint32_t kind = 0; kind < kMediaWarningKinds; ++kind) {
        // A hidden kind is not weighed, so an entry it already has stays unmarked and is swept out
        // even if its severity is not zero.
        if (!kindShown(kind, conditions)) continue;
        weighKind(kind, severities[kind]);
    }
    for (auto it = m_warnings.begin(); it != m_warnings.end();) {
        if (it->kept) {
            ++it;
            continue;
        }
        it = m_warnings.erase(it);
        emit signalRefreshMessageList();
    }
    followUrgency();
}

void QualityMessagesLists::weighKind(uint32_t kind, uint32_t severity) {
    bool found = false;
    bool liveLocal = false;
    for (QualityWarning& warning : m_warnings) {
        // With severity 0 the entry is passed over and stays unmarked, which is how a condition
        // that has ended leaves the list.
        if (warning.identity.type == kMediaQualityWarning && warning.identity.number == kind &&
            severity != 0) {
            warning.kept = true;
            // A camera warning added at 5000 ms thus expires at 15000 however often it is
            // reported. It then stays listed as expired, which prevents a fresh copy from being
            // added; a report of 0 removes it, and the next one starts a new 10 s.
            warning.severity = severity;  // its expiry stays
            found = true;
            break;
        }
        // The lost-connection message counts as live even after its 100000 ms, so the sweep does
        // not end it while the connection is still gone.
        if (warning.identity.type == kLocalQualityMessage &&
            (warning.identity.number == kLostConnectionMessage || !expired(warning))) {
            warning.kept = true;
            liveLocal = true;
        }
    }
    // A live local message holds back new media warnings, though listed ones are still updated.
    // Packet loss that begins 3 s into a 10 s message is added by the first report after that
    // message expires, if it still lasts.
    if (!found && !liveLocal && severity != 0) {
        QualityWarning added;
        added.kept = true;
        added.identity = {true, kMediaQualityWarning, kind};
        added.severity = severity;
        added.expiry = expiryAfter(m_clock(), kMediaKinds[kind].displayMs);
        m_warnings.push_back(added);
        emit signalRefreshMessageList();
    }
    followUrgency();
}

// The number must be below kLocalMessageCount, as it is not checked here. A message already listed
// keeps its old expiry, and the callers send the refresh signal.
void QualityMessagesLists::addLocalMessage(uint32_t number) {
    const QualityWarningIdentity identity{true, kLocalQualityMessage, number};
    const bool present = std::any_of(m_warnings.begin(), m_warnings.end(),
                                     [&](const QualityWarning& w) { return w.identity == identity; });
    if (present) return;
    QualityWarning added;
    added.identity = identity;
    added.severity = 3;
    added.expiry = expiryAfter(m_clock(), kLocalMessages[number].displayMs);
    m_warnings.push_back(added);
}

void QualityMessagesLists::setAudioBlocked(bool isBlocked) {
    addLocalMessage(isBlocked ? kAudioBlockedMessage : kAudioUnblockedMessage);
    followUrgency();
    emit signalRefreshMessageList();
}

void QualityMessagesLists::setVideoBlocked(bool isBlocked) {
    addLocalMessage(isBlocked ? kVideoBlockedMessage : kVideoUnblockedMessage);
    followUrgency();
    emit signalRefreshMessageList();
}

void QualityMessagesLists::setConnectionMessage(bool show) {
    if (show) {
        addLocalMessage(kLostConnectionMessage);
    } else {
        const QualityWarningIdentity identity{true, kLocalQualityMessage, kLostConnectionMessage};
        m_warnings.erase(std::remove_if(m_warnings.begin(), m_warnings.end(),
                                        [&](const QualityWarning& w) { return w.identity == identity; }),
                         m_warnings.end());
    }
    emit signalRefreshMessageList();
}

void QualityMessagesLists::displayBroken(bool broken) {
    // The flag takes effect in the next diagnostics(), which builds the warning from it.
    m_displayBroken = broken;
    emit signalRefreshMessageList();
}

std::vector<QualityWarning> QualityMessagesLists::sortedWarnings() {
    // Read once for the whole sort: if a warning expired between two comparisons, the ordering
    // would contradict itself, which std::sort does not allow.
    const uint64_t now = m_clock();
    auto live = [now](const QualityWarning& w) {
        return w.expiry == kNeverExpires || now < w.expiry;
    };
    // The lost-connection message leads while it exists: the bar is shown
    // for it, and another condition's text in its place would hide why.
    auto lostConnection = [](const QualityWarning& w) {
        return w.identity.type == kLocalQualityMessage &&
               w.identity.number == kLostConnectionMessage;
    };
    std::sort(m_warnings.begin(), m_warnings.end(),
              [&](const QualityWarning& a, const QualityWarning& b) {
                  if (lostConnection(a) != lostConnection(b)) return lostConnection(a);
                  if (live(a) != live(b)) return live(a);
                  // Priority is compared before severity: missing packets (priority 2) at severity
                  // 1 go ahead of low CPU (priority 0) at severity 3.
                  if (priorityOf(a) != priorityOf(b)) return priorityOf(a) > priorityOf(b);
                  return a.severity > b.severity;
              });
    return m_warnings;
}

void QualityMessagesLists::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_refreshTimer) {
        QObject::timerEvent(event);
        return;
    }
    // No entry has to change for this: the receiver sorts again, and warnings that expired since
    // the last tick fall behind the live ones.
    emit signalRefreshMessageList();
}

}  // namespace Ui
}  // namespace Desko
