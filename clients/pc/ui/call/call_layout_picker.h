// The layout picker: six layout buttons (VideoStreamButton) that show which
// conference layouts the call's streams offer, which one is in use, and
// report the user's pick (streamPicked). Made by the call view for the
// control centre and, compact, for the mini bar's menu. GUI thread.
#pragma once

#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <cstdint>

#include "client_core/models/server_object.h"
#include "clients/pc/models/server_object_adapters.h"

class QLabel;

namespace ClientCore {
namespace Models {
class ServerObject;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Models {
class Resource;
class VideoStream;
}  // namespace Models

namespace Ui {

class CallLayoutPicker;
class CallView;

class VideoStreamButton : public QToolButton {
    Q_OBJECT

public:
    VideoStreamButton(CallLayoutPicker* picker, uint32_t layout);
    uint32_t layout() const { return m_layout; }
    // Label and icon by layout (the first layout's follow the endpoint).
    void refresh();

signals:
    void streamChosen(uint32_t layout);

public slots:
    void selfClicked();

private:
    uint32_t m_layout;
};

class CallLayoutPicker : public QWidget, public ClientCore::Models::VideoStreamListEnumerator {
    Q_OBJECT

public:
    CallLayoutPicker(CallView* view, bool inMiniBar, QWidget* parent = nullptr);
    // In creation order: layouts 1, 3, 2, 0, 5, 6.
    const QList<VideoStreamButton*>& buttons() const { return m_buttons; }
    VideoStreamButton* button(uint32_t layout) const;
    QLabel* hint() const { return m_hint; }
    QSize sizeHint() const override;

signals:
    void streamPicked(uint32_t layout);
    void closeWidget();

public slots:
    void streamSet(Models::VideoStream* stream, uint32_t layout);
    void endpointChanged(ClientCore::Models::ServerObject* endpoint);
    void callViewDestroyed();
    void updateLayouts();
    void separateStreams(bool on);

protected:
    // Kept (accepted) here: a press on the picker does not reach its holder.
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}

private:
    void visit(ClientCore::Models::VideoStream* stream) override;
    void watchEndpoint(ClientCore::Models::ServerObject* endpoint);

    QList<VideoStreamButton*> m_buttons;
    QPointer<CallView> m_view;
    QPointer<Models::Resource> m_endpoint;
    bool m_inMiniBar;
    QLabel* m_hint = nullptr;
    bool m_separateStreams = false;
};

}  // namespace Ui
}  // namespace Desko
