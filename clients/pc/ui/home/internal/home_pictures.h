// The pictures compiled into this library (call button, chat button, new-item
// row): registered on first use, since a static library's resource
// initialiser is linked in only when referenced. GUI thread.
#pragma once

namespace Desko {
namespace Ui {

void registerHomePictures();

}  // namespace Ui
}  // namespace Desko
