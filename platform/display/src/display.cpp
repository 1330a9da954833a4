// Both display forms. The widget keeps a packed copy of the last picture and
// uploads it as three single-channel textures when Qt asks it to paint; the
// fragment shader turns limited-range BT.601 YUV into RGB, sampling chroma
// bilinearly from the half-size planes.
#include "platform/display/display.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
constexpr int kMaxSide = 4096;

// The picture as the display keeps it: planes packed without padding.
struct PackedFrame {
    std::vector<uint8_t> planes[3];
    int width = 0;
    int height = 0;
    unsigned par_num = 0;
    unsigned par_den = 0;
};

bool validFrame(const display_frame& f) {
    return f.y && f.u && f.v && f.width > 0 && f.height > 0 && f.width <= kMaxSide &&
           f.height <= kMaxSide && f.stride_y >= f.width && f.stride_uv >= (f.width + 1) / 2;
}

void copyPlane(std::vector<uint8_t>& to, const uint8_t* from, int stride, int w, int h) {
    to.resize(size_t(w) * size_t(h));
    for (int row = 0; row < h; ++row)
        std::memcpy(to.data() + size_t(row) * size_t(w), from + size_t(row) * size_t(stride),
                    size_t(w));
}

void pack(PackedFrame& p, const display_frame& f) {
    const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    copyPlane(p.planes[0], f.y, f.stride_y, f.width, f.height);
    copyPlane(p.planes[1], f.u, f.stride_uv, cw, ch);
    copyPlane(p.planes[2], f.v, f.stride_uv, cw, ch);
    p.width = f.width;
    p.height = f.height;
    p.par_num = f.par_num;
    p.par_den = f.par_den;
}

class HeadlessDisplay final : public DisplayInterface {
public:
    HeadlessDisplay(int w, int h) : m_clientWidth(w), m_clientHeight(h) {}
    bool show(const display_frame& f) override {
        if (!validFrame(f)) return false;
        m_placement =
            display_fit(f.width, f.height, f.par_num, f.par_den, m_clientWidth, m_clientHeight);
        ++m_frames;
        return true;
    }
    display_rect placement() const override { return m_placement; }
    int framesShown() const override { return m_frames; }
    QOpenGLWidget* widget() override { return nullptr; }

private:
    int m_clientWidth;
    int m_clientHeight;
    display_rect m_placement{0, 0, 0, 0};
    int m_frames = 0;
};

const char* const kVertexShader = R"(
attribute vec2 position;
varying vec2 coord;
void main() {
    coord = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

const char* const kFragmentShader = R"(
varying vec2 coord;
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
void main() {
    float y = 1.1643835 * (texture2D(planeY, coord).r - 0.0627451);
    float u = texture2D(planeU, coord).r - 0.5019608;
    float v = texture2D(planeV, coord).r - 0.5019608;
    gl_FragColor = vec4(clamp(y + 1.5960268 * v, 0.0, 1.0),
                        clamp(y - 0.3917623 * u - 0.8129676 * v, 0.0, 1.0),
                        clamp(y + 2.0172321 * u, 0.0, 1.0), 1.0);
}
)";

class WidgetDisplay final : public QOpenGLWidget, public DisplayInterface, QOpenGLFunctions {
public:
    WidgetDisplay(const char* title, int w, int h) {
        setWindowTitle(QString::fromUtf8(title ? title : ""));
        setFixedSize(w, h);
    }
    ~WidgetDisplay() override {
        if (!m_textures[0]) return;
        makeCurrent();
        glDeleteTextures(3, m_textures);
        m_program.reset();
        doneCurrent();
    }
    bool show(const display_frame& f) override {
        if (!validFrame(f)) return false;
        pack(m_frame, f);
        m_dirty = true;
        ++m_frames;
        update();
        return true;
    }
    display_rect placement() const override {
        return display_fit(m_frame.width, m_frame.height, m_frame.par_num, m_frame.par_den, width(),
                           height());
    }
    int framesShown() const override { return m_frames; }
    QOpenGLWidget* widget() override { return this; }

protected:
    void initializeGL() override {
        initializeOpenGLFunctions();
        m_program = std::make_unique<QOpenGLShaderProgram>();
        m_ready = m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) &&
                  m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) &&
                  m_program->link();
        if (!m_ready) qWarning("display: shader program failed: %s", qPrintable(m_program->log()));
        glGenTextures(3, m_textures);
        for (GLuint t : m_textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        m_dirty = true;
    }
    void paintGL() override {
        const qreal ratio = devicePixelRatioF();
        const int cw = int(width() * ratio), ch = int(height() * ratio);
        glViewport(0, 0, cw, ch);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (!m_ready || m_frame.width == 0) return;
        if (m_dirty) upload();
        const display_rect r =
            display_fit(m_frame.width, m_frame.height, m_frame.par_num, m_frame.par_den, cw, ch);
        glViewport(r.x, ch - r.y - r.height, r.width, r.height);
        draw();
    }

private:
    void upload() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const int cw = (m_frame.width + 1) / 2, chh = (m_frame.height + 1) / 2;
        for (int i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, m_textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, i ? cw : m_frame.width,
                         i ? chh : m_frame.height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                         m_frame.planes[i].data());
        }
        m_dirty = false;
    }
    void draw() {
        static const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        m_program->bind();
        const char* names[3] = {"planeY", "planeU", "planeV"};
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, m_textures[i]);
            m_program->setUniformValue(names[i], i);
        }
        const int position = m_program->attributeLocation("position");
        m_program->enableAttributeArray(position);
        m_program->setAttributeArray(position, GL_FLOAT, quad, 2);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        m_program->disableAttributeArray(position);
        glActiveTexture(GL_TEXTURE0);
        m_program->release();
    }

    std::unique_ptr<QOpenGLShaderProgram> m_program;
    GLuint m_textures[3] = {0, 0, 0};
    PackedFrame m_frame;
    bool m_ready = false;
    bool m_dirty = false;
    int m_frames = 0;
};

// The widget display driven from another thread: the widget and every call
// into it stay on the GUI thread, in the order the caller made them (each a
// queued call, none waited for, so a GUI thread that waits for the caller's
// thread cannot deadlock with it); the caller sees the placement of the last
// picture it handed over.
class GuiThreadDisplay final : public DisplayInterface {
public:
    GuiThreadDisplay(const char* title, int w, int h)
        : m_side(std::make_shared<GuiSide>()), m_placement(w, h) {
        const std::string name = title ? title : "";
        std::shared_ptr<GuiSide> side = m_side;
        post([side, name, w, h] {
            side->widget = std::make_unique<WidgetDisplay>(name.c_str(), w, h);
            side->widget->QOpenGLWidget::show();
        });
    }
    ~GuiThreadDisplay() override {
        std::shared_ptr<GuiSide> side = m_side;
        post([side] { side->widget.reset(); });
    }
    bool show(const display_frame& f) override {
        if (!validFrame(f) || !m_placement.show(f)) return false;
        auto copy = std::make_shared<PackedFrame>();
        pack(*copy, f);
        std::shared_ptr<GuiSide> side = m_side;
        post([side, copy] {
            if (!side->widget) return;
            const display_frame shown{copy->planes[0].data(), copy->planes[1].data(),
                                      copy->planes[2].data(), copy->width,
                                      (copy->width + 1) / 2,  copy->width,
                                      copy->height,           copy->par_num,
                                      copy->par_den};
            (void)side->widget->show(shown);
        });
        return true;
    }
    display_rect placement() const override { return m_placement.placement(); }
    int framesShown() const override { return m_placement.framesShown(); }
    QOpenGLWidget* widget() override { return nullptr; }

private:
    struct GuiSide {
        std::unique_ptr<WidgetDisplay> widget;  // GUI thread only
    };
    template <typename F>
    static void post(F f) {
        QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
    }

    std::shared_ptr<GuiSide> m_side;
    HeadlessDisplay m_placement;  // the caller's view of it
};

int orDefault(int v, int d) {
    return v > 0 ? v : d;
}

}  // namespace

std::unique_ptr<DisplayInterface> createHeadlessDisplay(int client_width, int client_height) {
    return std::make_unique<HeadlessDisplay>(orDefault(client_width, kDefaultWidth),
                                             orDefault(client_height, kDefaultHeight));
}

std::unique_ptr<DisplayInterface> createGuiThreadDisplay(const char* title, int client_width,
                                                         int client_height) {
    if (!qApp) return nullptr;
    return std::make_unique<GuiThreadDisplay>(title, orDefault(client_width, kDefaultWidth),
                                              orDefault(client_height, kDefaultHeight));
}

std::unique_ptr<DisplayInterface> createWidgetDisplay(const char* title, int client_width,
                                                      int client_height) {
    return std::make_unique<WidgetDisplay>(title, orDefault(client_width, kDefaultWidth),
                                           orDefault(client_height, kDefaultHeight));
}
