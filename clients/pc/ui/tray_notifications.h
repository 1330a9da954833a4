// Message sounds and tray balloons for arriving chat and board messages.
//
// A message plays the message sound only when it starts a burst: the
// previous message of the same conversation is more than 600 time units
// older (PreviousMessageFinder). Balloons are rate-limited per burst of
// activity: one full balloon, then one summary balloon, then silence until a
// pause of 3000 ms (TrayNotifier, with an injected clock). The main window
// owns one TrayNotifier and answers its questions through
// TrayNotifierHost. GUI thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "client_core/models/contact.h"

namespace Desko {
namespace Ui {

// Walks a conversation newest first: skips the newest message (the one just
// received) and keeps the time of the one before it.
class PreviousMessageFinder : public ClientCore::Models::ContactMessageEnumerator {
public:
    explicit PreviousMessageFinder(uint64_t newMessageTime) : m_newTime(newMessageTime) {}
    void visit(const ClientCore::Models::ContactMessage& message) override {
        visitTime(static_cast<uint64_t>(message.time));
    }
    // The same step for any conversation whose messages carry a time.
    void visitTime(uint64_t time);
    uint64_t previousTime() const { return m_previousTime; }
    // True when the new message starts a burst (an earlier message that is
    // newer than the new one also counts, as the difference is unsigned).
    bool startsBurst() const { return startsBurst(m_newTime, m_previousTime); }
    static bool startsBurst(uint64_t newTime, uint64_t previousTime) {
        return newTime - previousTime > kBurstGap;
    }

    static constexpr uint64_t kBurstGap = 600;

private:
    uint64_t m_newTime;
    uint64_t m_previousTime = 0;
    int m_visited = 0;
};

// What the notifier needs of the main window and the home screen.
class TrayNotifierHost {
public:
    virtual ~TrayNotifierHost() = default;
    // Shows one balloon from the tray icon.
    virtual void showBalloon(const QString& title, const QString& body, const QIcon& icon,
                             int durationMs) = 0;
    virtual void playMessageSound() = 0;
    // Visible, not minimised and on the home screen.
    virtual bool homeScreenOnTop() = 0;
    // Asked only when homeScreenOnTop: the visible tab shows the message.
    virtual bool homeScreenShowsContactMessage(void* contact, const QString& body) = 0;
    virtual void offerHuddletMessageToHomeScreen(void* board, const QString& body) = 0;
    // The window is brought to front and goes where the balloon leads.
    virtual bool miniBarOrGuest() = 0;
    virtual void openContactConversation(void* contact) = 0;
    // Opens the in-call control centre when the board is the viewed call's
    // (screen 3); otherwise the board's conversation on the home screen.
    virtual void openBoard(void* board) = 0;
};

class TrayNotifier : public QObject {
    Q_OBJECT

public:
    enum Kind { KIND_NONE = 0, KIND_CONTACT_MESSAGE = 2, KIND_BOARD_MESSAGE = 3 };
    enum Shown { SHOWN_NOTHING = 0, SHOWN_FULL = 1, SHOWN_SUMMARY = 2 };
    static constexpr int64_t kQuietMs = 3000;
    static constexpr int kBalloonMs = 5000;

    // clock: milliseconds of the common time base (tests move it; empty:
    // vn_clock_ms_since_start). host must outlive the notifier.
    TrayNotifier(TrayNotifierHost* host, std::function<int64_t()> clock = {},
                 QObject* parent = nullptr);

    // The burst-limited balloon; answers what was shown.
    Shown showTrayMessage(const QString& title, const QString& body, const QIcon& icon,
                          int durationMs);

    // A message of a contact: previousTime from a PreviousMessageFinder walk
    // of the contact's conversation. Sound on a new burst; a balloon unless
    // the home screen on top shows it.
    void contactMessage(void* contact, const QString& contactName, uint64_t time,
                        uint64_t previousTime, const QString& body);
    // A call board message (no balloon): fromSelf is the signed-in user.
    void callMessage(bool fromSelf, bool seen, uint64_t time, uint64_t previousTime);
    // A huddlet board message: sound on a new burst, offered to the home
    // screen, then a balloon titled with the sender.
    void huddletMessage(void* board, bool fromSelf, bool seen, const QString& sender, uint64_t time,
                        uint64_t previousTime, const QString& body);

    int lastKind() const { return m_lastKind; }
    void* lastObject() const { return m_lastObject; }
    int count() const { return m_count; }

public slots:
    void systemTrayMessageClicked();
    // Not burst-limited.
    void showInviteCopiedNotification(const QString& title, const QString& text);

private:
    TrayNotifierHost* m_host;  // owned by the caller
    std::function<int64_t()> m_clock;
    int m_lastKind = KIND_NONE;
    void* m_lastObject = nullptr;
    // The time of the last tray message; none before the first, which always
    // starts a burst (the clock counts from the program's start).
    std::optional<int64_t> m_lastTime;
    int m_count = 0;
};

// Runs a call once the GUI event loop has kept time for a moment. A balloon
// raised while the loop is busy (signing in on a loaded machine: the roster,
// presences and stored messages at once) would spend its few seconds
// unpainted, then vanish as soon as the loop resumes, unseen. The gate ticks
// every kTickMs; a tick more than kLateMs late means the loop was busy and
// starts the count again; kSteadyTicks punctual ticks in a row open it.
// One call waits at a time: a newer one replaces it. GUI thread only.
class ResponsiveGate : public QObject {
public:
    static constexpr int kTickMs = 100;
    static constexpr int kLateMs = 150;
    static constexpr int kSteadyTicks = 3;

    // clock: milliseconds, any origin (empty: a monotonic clock).
    explicit ResponsiveGate(std::function<int64_t()> clock = {}, QObject* parent = nullptr);

    void call(std::function<void()> function);
    bool waiting() const { return static_cast<bool>(m_waiting); }
    // One tick of the gate's timer (tests drive it with their clock).
    void tick();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::function<int64_t()> m_clock;
    std::function<void()> m_waiting;
    int m_timerId = 0;
    int64_t m_lastTick = 0;
    int m_steady = 0;
};

}  // namespace Ui
}  // namespace Desko
