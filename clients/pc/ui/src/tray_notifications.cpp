/*
 * Decides when an incoming message makes a sound, shows a tray balloon or stays quiet, and leaves
 * the actual display to a host object. Message handlers record what a click should open, then pass
 * through showTrayMessage, which thins out rapid messages. ResponsiveGate is separate: it holds
 * back one function until the event loop has kept time for a run of ticks.
 */
#include "clients/pc/ui/tray_notifications.h"

#include <QCoreApplication>
#include <QTimerEvent>
#include <cstdio>

#include "common/vn_environment/vn_clock.h"

namespace Desko {
namespace Ui {

// The first visited time is skipped, the second is kept and later ones are ignored. Visiting from
// the newest message backwards therefore yields the one before it.
void PreviousMessageFinder::visitTime(uint64_t time) {
    if (m_visited == 2) return;
    if (m_visited == 1) m_previousTime = time;
    ++m_visited;
}

TrayNotifier::TrayNotifier(TrayNotifierHost* host, std::function<int64_t()> clock, QObject* parent)
    : QObject(parent), m_host(host), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return static_cast<int64_t>(vn_clock_ms_since_start()); };
}

TrayNotifier::Shown TrayNotifier::showTrayMessage(const QString& title, const QString& body,
                                                  const QIcon& icon, int durationMs) {
    const int64_t now = m_clock();
    const bool pause = !m_lastTime || now - *m_lastTime >= kQuietMs;
    // Updated even when nothing is shown, so the quiet time runs from the last message, not the
    // last balloon. Three messages in quick succession give a full balloon, a summary and nothing;
    // steady traffic stays silent until a gap of kQuietMs.
    m_lastTime = now;
    // The log says which balloon, never whose or what: a missing balloon can be
    // told from one that showed and went unseen.
    if (pause) {
        m_host->showBalloon(title, body, icon, durationMs);
        m_count = 1;
        printf("Tray notification shown\n");
        return SHOWN_FULL;
    }
    ++m_count;
    if (m_count == 2) {
        m_host->showBalloon(tr("lan_main_window_title"), tr("lan_systray_new_messages"), icon,
                            durationMs);
        printf("Tray notification shown as a summary\n");
        return SHOWN_SUMMARY;
    }
    return SHOWN_NOTHING;
}

void TrayNotifier::contactMessage(void* contact, const QString& contactName, uint64_t time,
                                  uint64_t previousTime, const QString& body) {
    if (PreviousMessageFinder::startsBurst(time, previousTime)) m_host->playMessageSound();
    // A message the home screen takes leaves the burst count and click target alone. The sound has
    // already been handled by then.
    if (m_host->homeScreenOnTop() && m_host->homeScreenShowsContactMessage(contact, body)) return;
    m_lastKind = KIND_CONTACT_MESSAGE;
    m_lastObject = contact;
    showTrayMessage(contactName, body, QIcon(), kBalloonMs);
}

// Call messages can make a sound but raise no balloon, so the click target stays as it was.
void TrayNotifier::callMessage(bool fromSelf, bool seen, uint64_t time, uint64_t previousTime) {
    if (fromSelf || seen) return;
    if (PreviousMessageFinder::startsBurst(time, previousTime)) m_host->playMessageSound();
}

void TrayNotifier::huddletMessage(void* board, bool fromSelf, bool seen, const QString& sender,
                                  uint64_t time, uint64_t previousTime, const QString& body) {
    if (fromSelf || seen) return;
    if (PreviousMessageFinder::startsBurst(time, previousTime)) m_host->playMessageSound();
    // Unlike a contact message, this one still goes on to the balloon step after being offered.
    if (m_host->homeScreenOnTop()) m_host->offerHuddletMessageToHomeScreen(board, body);
    m_lastKind = KIND_BOARD_MESSAGE;
    m_lastObject = board;
    showTrayMessage(sender, body, QIcon(), kBalloonMs);
}

// Opens the latest recorded target, even if that message was folded into a summary or showed no
// balloon.
void TrayNotifier::systemTrayMessageClicked() {
    if (m_host->miniBarOrGuest()) return;
    if (m_lastKind == KIND_CONTACT_MESSAGE)
        m_host->openContactConversation(m_lastObject);
    else if (m_lastKind == KIND_BOARD_MESSAGE)
        m_host->openBoard(m_lastObject);
}

void TrayNotifier::showInviteCopiedNotification(const QString& title, const QString& text) {
    // Goes straight to the host, so it neither counts towards a burst nor changes what a click
    // opens.
    m_host->showBalloon(title, text, QIcon(), kBalloonMs);
}

ResponsiveGate::ResponsiveGate(std::function<int64_t()> clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return static_cast<int64_t>(vn_clock_ms_since_start()); };
}

// A new call replaces a function still waiting and starts the count again; a timer already running
// is reused.
void ResponsiveGate::call(std::function<void()> function) {
    m_waiting = std::move(function);
    m_steady = 0;
    m_lastTick = m_clock();
    // Without an application (a test driving tick() itself) there is no loop to time.
    if (!m_timerId && QCoreApplication::instance())
        m_timerId = startTimer(kTickMs, Qt::PreciseTimer);
}

void ResponsiveGate::tick() {
    if (!m_waiting) return;
    const int64_t now = m_clock();
    // A late tick means the loop was busy, and it resets the count: kSteadyTicks on-time ticks
    // must follow one another.
    const bool late = now - m_lastTick > kTickMs + kLateMs;
    m_lastTick = now;
    m_steady = late ? 0 : m_steady + 1;
    if (m_steady < kSteadyTicks) return;
    if (m_timerId) killTimer(m_timerId);
    m_timerId = 0;
    // The call may ask for another one.
    std::function<void()> function = std::move(m_waiting);
    // A moved-from std::function has no specified content, so it is cleared explicitly. This must
    // precede the call, or a function queued from inside it would be lost.
    m_waiting = nullptr;
    function();
}

void ResponsiveGate::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timerId) tick();
}

}  // namespace Ui
}  // namespace Desko
