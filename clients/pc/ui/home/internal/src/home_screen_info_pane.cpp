/*
 * A blank, named background pane whose deletion waits for the event loop, so running handlers can
 * finish.
 */
#include "clients/pc/ui/home/internal/home_screen_info_pane.h"

namespace Desko {
namespace Ui {

BlankHomeScreenPane::BlankHomeScreenPane(QWidget* parent) : SolidBackgroundWidget(parent) {
    setObjectName(QStringLiteral("HomeScreenInfoPane"));
}

void BlankHomeScreenPane::destroyLater() {
    deleteLater();
}

}  // namespace Ui
}  // namespace Desko
