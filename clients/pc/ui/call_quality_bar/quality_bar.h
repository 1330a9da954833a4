// A quality bar: the first call-quality warning as one line of text and,
// for a media warning, a button that sends a diagnostics report to the
// service. The in-call bar sits over the call's video (left-aligned text),
// the management-view bar on the home screen (centred between stretches).
//
// The report is written through the diagnostics writer (pieces of at most
// 1400 bytes, secrets masked) with the blocks of the diagnostics window but
// the model block. The request's answer comes on an XMPP thread to a handler
// of its own, which outlives the bar: it posts
// EventDiagnosticsServerResponse to the bar only while the bar lives, and the
// bar then reads "sent". GUI thread otherwise.
#pragma once

#include <QEvent>
#include <memory>

#include "clients/pc/ui/call_quality_bar/quality_messages.h"
#include "clients/pc/ui/quality_warnings_interface.h"

class QLabel;
class QPushButton;

namespace Desko {
namespace Ui {

class DiagnosticsServices;

class EventDiagnosticsServerResponse : public QEvent {
public:
    static QEvent::Type eventType();
    EventDiagnosticsServerResponse() : QEvent(eventType()) {}
};

class QualityBar : public QualityBarWidget {
    Q_OBJECT

public:
    // services: null for the program's.
    QualityBar(bool inCall, QualityMessagesLists* list, QWidget* parent = nullptr,
               DiagnosticsServices* services = nullptr);
    ~QualityBar() override;

    QSize sizeHint() const override;
    QLabel* label() const { return m_label; }
    QPushButton* sendButton() const { return m_send; }

public slots:
    void sendDiagnosticsClicked();
    void refreshWarningList();

protected:
    bool event(QEvent* event) override;

private:
    struct Shared;
    class ResponseHandler;
    // The label's text for the first warning (false: none to show).
    bool showWarning(const QualityWarning& first);
    // True when the label's text and the button fit the widest bar side by side.
    bool fitsOnOneLine() const;

    bool m_inCall;
    QualityMessagesLists* m_list;  // not owned; outlives the bar
    DiagnosticsServices* m_services;
    QLabel* m_label;
    QPushButton* m_send;
    std::shared_ptr<Shared> m_shared;  // also held by answers on their way
};

// The program's warnings: the list (child of window) and both bars.
QualityWarnings makeQualityWarnings(QualityWarningsHost* host, QObject* window,
                                    QWidget* barParent);
// Installs the makers of the list, the bars and the reconnecting object.
void installQualityWarnings();

}  // namespace Ui
}  // namespace Desko
