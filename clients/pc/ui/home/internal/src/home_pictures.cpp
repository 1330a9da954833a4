/*
 * Registers the home screen's compiled-in pictures once; the macro's function stays outside any
 * namespace, as Qt requires.
 */
#include "clients/pc/ui/home/internal/home_pictures.h"

#include <QtGlobal>

static void registerHomeResource() {
    Q_INIT_RESOURCE(desko_ui_home_internal);
}

namespace Desko {
namespace Ui {

void registerHomePictures() {
    static const bool done = (registerHomeResource(), true);
    (void)done;
}

}  // namespace Ui
}  // namespace Desko
