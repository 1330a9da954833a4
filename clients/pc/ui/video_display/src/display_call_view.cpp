/*
 * Keeps one process-wide guarded pointer to the registered call view, so a lookup made after that
 * view's deletion gives null rather than a stale address.
 */
#include "clients/pc/ui/video_display/display_call_view.h"

#include <QPointer>

namespace Desko {
namespace Ui {

namespace {

QPointer<DisplayCallView>& mainView() {
    static QPointer<DisplayCallView> view;
    return view;
}

}  // namespace

DisplayCallView::DisplayCallView(QObject* parent) : QObject(parent) {}

DisplayCallView::~DisplayCallView() = default;

DisplayCallView* DisplayCallView::mainCallView() {
    return mainView().data();
}

void DisplayCallView::setMainCallView(DisplayCallView* view) {
    mainView() = view;
}

}  // namespace Ui
}  // namespace Desko
