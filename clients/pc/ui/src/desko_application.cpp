/*
 * Sets up the Qt application with the client's style and fonts, and lets the main window close
 * when the desktop session ends. DeskoStyle sits on top of QCommonStyle and changes three things,
 * the focus frame, the small icon size and the size of menu items, and hands other requests to the
 * base style.
 */
#include "clients/pc/ui/desko_application.h"

#include <QCommonStyle>
#include <QFont>
#include <QSessionManager>
#include <QStyleOption>
#include <cstdio>

#include "client_core/qt_ui/display_environment.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

DeskoApplication::DeskoApplication(int& argc, char** argv) : QApplication(argc, argv) {
    ClientCore::QtUi::checkWindowsVersion();  // before any window is made
    connect(this, &QGuiApplication::commitDataRequest, this, &DeskoApplication::commitData);
    // The application takes ownership of the style, as the proxy style does of its QCommonStyle.
    setStyle(new DeskoStyle);
    QFont font;
    font.setFamilies({QStringLiteral("helvetica"), QStringLiteral("arial"),
                      QStringLiteral("lucida console"), QStringLiteral("sans-serif")});
    setFont(font);
}

void DeskoApplication::commitData(QSessionManager&) {
    printf("User wants to shut down\n");
    // The session may end before any main window exists or after it has gone, hence the null
    // check.
    if (MainWindow* window = getMainWindow()) window->allowClose();
}

DeskoStyle::DeskoStyle() : QProxyStyle(new QCommonStyle) {}

void DeskoStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
    if (element == PE_FrameFocusRect) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int DeskoStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                            const QWidget* widget) const {
    if (metric == PM_SmallIconSize) return 20;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize DeskoStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
    if (type == CT_MenuItem) {
        // Twice the width and one and a half times the height, fractions cut off: 100 by 21
        // becomes 200 by 31.
        return QSize(size.width() * 2, static_cast<int>(size.height() * 1.5));
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

}  // namespace Ui
}  // namespace Desko
