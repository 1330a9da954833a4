// The application object and the program's widget style. Made once by
// Desko::Ui::initialise on the GUI thread; live until the process ends.
#pragma once

#include <QApplication>
#include <QProxyStyle>

class QSessionManager;

namespace Desko {
namespace Ui {

class DeskoApplication : public QApplication {
    Q_OBJECT

public:
    DeskoApplication(int& argc, char** argv);

public slots:
    // The session is ending: the main window's next close really closes.
    void commitData(QSessionManager& manager);
};

// No focus rectangles, 20-pixel small icons, roomy menu items.
class DeskoStyle : public QProxyStyle {
    Q_OBJECT

public:
    DeskoStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};

}  // namespace Ui
}  // namespace Desko
