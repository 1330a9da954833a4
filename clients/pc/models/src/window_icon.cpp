#include "clients/pc/models/window_icon.h"

#include <QPixmap>

#include "platform/window_icon/window_icon.h"

namespace Desko {
namespace Models {

QImage fetchWindowIconImage(uint32_t window) {
    VnWindowIcon icon;
    if (!vn_window_icon_read(window, kWindowIconSide, &icon)) return QImage();
    // The property's pixels are 0xAARRGGBB words, Qt's ARGB32 layout
    // (not premultiplied).
    QImage image(reinterpret_cast<const uchar*>(icon.argb.data()), static_cast<int>(icon.width),
                 static_cast<int>(icon.height), static_cast<int>(icon.width * sizeof(uint32_t)),
                 QImage::Format_ARGB32);
    // The copy owns its pixels (scaled() answers the same image when the
    // size is already right), so the picture outlives the buffer.
    return image.copy().scaled(kWindowIconSide, kWindowIconSide, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
}

QIcon fetchWindowIcon(uint32_t window) {
    const QImage image = fetchWindowIconImage(window);
    if (image.isNull()) return QIcon();
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace Models
}  // namespace Desko
