// The call-quality warnings: one list per main window, fed by the media
// layer's diagnostics snapshots (one severity per media warning kind), by
// the call view's remote audio and video blocks and by the window's
// connection state. The bars show its first warning after sorting.
//
// A media warning lives while its condition is reported and its kind's call
// condition holds; it is urgent (it asks for the in-call bar) only for its
// kind's display time. While a live local message (a block notice, the
// lost-connection message) exists, no new media warning is added. The
// lost-connection message goes only with setConnectionMessage(false).
//
// GUI thread only; the clock is injected for the tests (milliseconds since
// start, vn_clock_ms_since_start by default).
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <vector>

#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/quality_warnings_interface.h"

namespace Desko {
namespace Ui {

// A warning is a media warning (number: the kind, 0 to 25) or a local
// message (number 0 to 4, below).
enum QualityWarningType : uint32_t { kMediaQualityWarning = 0, kLocalQualityMessage = 1 };
enum QualityLocalMessage : uint32_t {
    kLostConnectionMessage = 0,
    kAudioBlockedMessage = 1,
    kAudioUnblockedMessage = 2,
    kVideoBlockedMessage = 3,
    kVideoUnblockedMessage = 4,
    kLocalMessageCount = 5,
};
// The media warning kinds that depend on the display (5, 6) and the
// network (21...) are named where the tests and the window need them.
enum QualityMediaKind : uint32_t {
    kDisplayFailedWarning = 5,
    kAudioDeviceFailedWarning = 7,
    kMicrophoneMutedWarning = 11,
    kPacketLossWarning = 21,
};
constexpr uint64_t kNeverExpires = ~uint64_t(0);

struct QualityWarningIdentity {
    bool valid = true;
    uint32_t type = kMediaQualityWarning;
    uint32_t number = 0;
    bool operator==(const QualityWarningIdentity& other) const {
        return valid == other.valid && type == other.type && number == other.number;
    }
};

struct QualityWarning {
    bool kept = false;  // mark of one diagnostics pass
    QualityWarningIdentity identity;
    uint64_t expiry = kNeverExpires;  // no longer urgent from here on
    uint32_t severity = 3;            // 1 to 3
};


class QualityMessagesLists : public QualityWarningsInterface {
    Q_OBJECT

public:
    using Clock = std::function<uint64_t()>;
    static constexpr int kRefreshMs = 1000;

    // Takes the current snapshot of source (null: the media settings
    // object, when there is one), follows its snapshots and weighs the first
    // one now. host answers the call conditions (may be null: no call).
    QualityMessagesLists(QualityWarningsHost* host, QObject* parent = nullptr, Clock clock = {},
                         MediaSettingsObject* source = nullptr);
    ~QualityMessagesLists() override;

    void setConnectionMessage(bool show) override;
    bool hasUrgentMessage() override;
    // Every warning, after sorting the list in place: the lost-connection
    // message first, then unexpired before expired, then the higher
    // priority, then the higher severity.
    std::vector<QualityWarning> sortedWarnings();
    bool refreshTimerRunning() const { return m_refreshTimer != 0; }
    // The warning's text for the user, translated now; empty for an
    // identity outside the tables.
    static QString warningText(const QualityWarningIdentity& identity);
    uint64_t now() const { return m_clock(); }

signals:
    void signalRefreshMessageList();

public slots:
    void displayBroken(bool broken);
    void setAudioBlocked(bool isBlocked) override;
    void setVideoBlocked(bool isBlocked) override;
    void diagnostics(const Desko::Ui::MediaDiagnostics& current);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool expired(const QualityWarning& warning) const;
    bool urgent(const QualityWarning& warning) const;
    // The timer runs exactly while the first warning is urgent.
    void followUrgency();
    // The kind's call condition (media table) under these conditions.
    bool kindShown(uint32_t kind, const CallConditions& conditions) const;
    // One kind of a diagnostics pass (severity: the snapshot's, 0 absent).
    void weighKind(uint32_t kind, uint32_t severity);
    void addLocalMessage(uint32_t number);

    QualityWarningsHost* m_host;
    Clock m_clock;
    bool m_displayBroken = false;
    std::vector<QualityWarning> m_warnings;  // in the current order
    int m_refreshTimer = 0;
};

}  // namespace Ui
}  // namespace Desko
