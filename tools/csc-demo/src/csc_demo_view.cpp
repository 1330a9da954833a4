// Drawing a frame's quads with QOpenGLWidget: each quad's picture region
// scaled into its window rectangle at its alpha, a light frame around
// bordered panes, read back from the widget's framebuffer.
#include "tools/csc-demo/csc_demo.h"

#include <QOpenGLWidget>
#include <QPainter>

namespace CscDemo {

namespace {

class QuadView : public QOpenGLWidget {
public:
    QuadView(const std::vector<DrawnQuad>& quads, QColor background)
        : m_quads(quads), m_background(background) {}

protected:
    void paintGL() override {
        QPainter painter(this);
        painter.fillRect(rect(), m_background);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (const DrawnQuad& d : m_quads) {
            const CscTesting::RenderedQuad& q = d.quad;
            const QRectF target(q.x0, q.y0, q.x1 - q.x0, q.y1 - q.y0);
            const double w = d.source.width(), h = d.source.height();
            const QRectF source(q.left * w, q.top * h, (q.right - q.left) * w,
                                (q.bottom - q.top) * h);
            painter.setOpacity(q.alpha);
            painter.drawImage(target, d.source, source);
            if (q.border) {
                painter.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 2));
                painter.drawRect(target.adjusted(-1, -1, 1, 1));
            }
        }
    }

private:
    const std::vector<DrawnQuad>& m_quads;
    QColor m_background;
};

}  // namespace

QImage draw(const std::vector<DrawnQuad>& quads, QColor background, int width, int height) {
    QuadView view(quads, background);
    view.setFixedSize(width, height);
    view.show();
    QImage image = view.grabFramebuffer();
    view.hide();
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace CscDemo
