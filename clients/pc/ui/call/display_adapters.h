// The call view as the video display windows see it, and the windows the
// call view pops a presentation out into. The displays are built beside the
// controller and know it only through DisplayCallView; these adapters join
// the two. GUI thread only.
#pragma once

#include <QMouseEvent>
#include <QPointer>
#include <cstdint>

#include "clients/pc/ui/video_display/display_call_view.h"

namespace Desko {
namespace Ui {

class CallView;

// A call view's face to the displays: a child of the view (found with
// findChild), relaying its signals and taking the displays' pane input.
class CallViewDisplay : public DisplayCallView {
    Q_OBJECT

public:
    explicit CallViewDisplay(CallView* view);

    Models::Call* call() const override;
    Models::PARTICIPATION_MODE participationMode() const override;
    bool localVideo() const override;
    void presentationPaneClicked(ClientCore::QtUi::VideoDisplayWindow* window, QMouseEvent* event,
                                 bool zoomable) override;

public slots:
    void displayPaneMouseOver(uint32_t uid, bool content) override;
    void displayPaneMouseOut(uint32_t uid, bool content) override;
    void displayPaneClicked(QMouseEvent* event, uint32_t uid, bool content,
                            bool contentZoomable) override;

private:
    QPointer<CallView> m_view;
};

// Registers the separate presentation window as the call views' pop-out
// window. Once, at start-up.
void installPresentationWindows();

}  // namespace Ui
}  // namespace Desko
