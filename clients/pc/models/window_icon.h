// A window's own icon for the share menu: what the desktop keeps for the
// window (platform/window_icon), scaled to fit 24 x 24 points keeping its
// aspect ratio. The icon loader of the local video sources calls it on its
// own thread (setWindowIconFetcher); any thread may.
#pragma once

#include <QIcon>
#include <QImage>
#include <cstdint>

namespace Desko {
namespace Models {

// The side the share menu draws window icons at.
constexpr int kWindowIconSide = 24;

// window's icon, scaled; a null icon when it has none (or is gone).
QIcon fetchWindowIcon(uint32_t window);
// The scaled picture fetchWindowIcon makes its icon of; null when none.
QImage fetchWindowIconImage(uint32_t window);

}  // namespace Models
}  // namespace Desko
