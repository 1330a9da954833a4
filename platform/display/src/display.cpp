// Both display forms. The widget keeps a packed copy of the last picture,
// draws it with the GL scene of the video windows (three single-channel
// textures; limited-range BT.601 YUV to RGB, chroma sampled bilinearly from
// the half-size planes) and presents the scene's back buffer.
#include "platform/display/display.h"

#include "platform/display/gl_presenter.h"
#include "platform/display/gl_scene.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QOpenGLWidget>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
// With this bound the largest luma plane is 4096 x 4096, which is 16 MiB.
constexpr int kMaxSide = 4096;

// The picture as the display keeps it: planes packed without padding.
struct PackedFrame {
    // Y, U, V in that order. The chroma sides are halved and rounded up, so a 5x3 picture holds
    // 15, 6 and 6 bytes.
    std::vector<uint8_t> planes[3];
    int width = 0;
    int height = 0;
    unsigned par_num = 0;
    unsigned par_den = 0;
};

// A stride shorter than its row is refused, and with it a negative one. A 5 pixel wide picture
// needs a stride_uv of at least 3.
bool validFrame(const display_frame& f) {
    return f.y && f.u && f.v && f.width > 0 && f.height > 0 && f.width <= kMaxSide &&
           f.height <= kMaxSide && f.stride_y >= f.width && f.stride_uv >= (f.width + 1) / 2;
}

// Copies row by row to drop the padding between the end of a row and the stride. The result is
// exactly w * h bytes, which the texture upload relies on.
void copyPlane(std::vector<uint8_t>& to, const uint8_t* from, int stride, int w, int h) {
    to.resize(size_t(w) * size_t(h));
    for (int row = 0; row < h; ++row)
        std::memcpy(to.data() + size_t(row) * size_t(w), from + size_t(row) * size_t(stride),
                    size_t(w));
}

// The frame must have passed validFrame first, since no pointer or size is tested here. Afterwards
// p owns its bytes and the caller's planes are no longer needed.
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

// Draws nothing: it checks the picture, works out where it would lie and counts it.
// GuiThreadDisplay also uses it to answer its caller without asking the widget.
class HeadlessDisplay final : public DisplayInterface {
public:
    HeadlessDisplay(int w, int h) : m_clientWidth(w), m_clientHeight(h) {}
    // A refused picture leaves both the placement and the count as they were.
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

constexpr unsigned kR8 = 0x8229;  // GL_R8

// The widget form: each picture is drawn by the video windows' GL scene
// (three single-channel textures, the BT.601 planar program) into its back
// buffer, which the widget then presents. Without GL the widget stays black.
class WidgetDisplay final : public GlDisplay::Presenter, public DisplayInterface {
public:
    // queryCaps comes first because the later steps read the capabilities it stores. If a step
    // fails, the whole scene is dropped, and m_scene == nullptr is then the one sign that there is
    // no GL.
    WidgetDisplay(const char* title, int w, int h) : GlDisplay::Presenter(nullptr) {
        setWindowTitle(QString::fromUtf8(title ? title : ""));
        setFixedSize(w, h);
        m_scene = GlDisplay::Scene::create(nullptr);
        GlDisplay::Caps caps;
        if (m_scene && !(m_scene->queryCaps(&caps) && caps.r8 && caps.framebufferObjects &&
                         m_scene->createInternalShaders() && m_scene->setBackBuffer(w, h))) {
            qWarning("display: no GL scene to draw with");
            m_scene.reset();
        }
    }
    // The textures belong to the scene's context, so they are released while it is current and
    // before the member m_scene is destroyed.
    ~WidgetDisplay() override {
        if (!m_scene) return;
        GlDisplay::Current current(*m_scene);
        for (GlDisplay::Texture& t : m_planes) m_scene->releaseTexture(&t);
    }
    // The picture is packed before draw(), which reads m_frame for the upload and, through
    // placement(), for the rectangle. True means that the picture was accepted, even if there is
    // no GL to draw it with.
    bool show(const display_frame& f) override {
        if (!validFrame(f)) return false;
        pack(m_frame, f);
        ++m_frames;
        draw();
        return true;
    }
    // Worked out afresh from the last picture. Before the first one the width is 0, so display_fit
    // returns an empty rectangle.
    display_rect placement() const override {
        return display_fit(m_frame.width, m_frame.height, m_frame.par_num, m_frame.par_den, width(),
                           height());
    }
    int framesShown() const override { return m_frames; }
    QOpenGLWidget* widget() override { return this; }

private:
    // Needs the scene's context current. A texture is made again only when its plane changes size,
    // so a steady stream just refills the same three.
    bool upload() {
        const int cw = (m_frame.width + 1) / 2, ch = (m_frame.height + 1) / 2;
        const int widths[3] = {m_frame.width, cw, cw}, heights[3] = {m_frame.height, ch, ch};
        for (int i = 0; i < 3; ++i) {
            GlDisplay::Texture& t = m_planes[i];
            if (t.width != widths[i] || t.height != heights[i]) {
                m_scene->releaseTexture(&t);
                // If the texture can't be made, its id is 0 and fillTexture below reports the
                // failure.
                t = m_scene->makeTexture(kR8, widths[i], heights[i]);
            }
            if (!m_scene->fillTexture(t, m_frame.planes[i].data())) return false;
        }
        return true;
    }
    void draw() {
        if (!m_scene) return presentColour(0);
        {
            // The inner block lets go of the scene's context before present(), which takes it
            // again itself for a readback and then repaints through the widget's own context.
            GlDisplay::Current current(*m_scene);
            // Nothing is presented on failure, so the widget keeps what it showed before.
            if (!current.ok() || !m_scene->beginScene()) return;
            // Black stays visible as the bars around the picture, and everywhere if the upload
            // fails.
            m_scene->clear(0);
            if (upload()) {
                const display_rect r = placement();
                const float x0 = float(r.x), y0 = float(r.y);
                const float x1 = float(r.x + r.width), y1 = float(r.y + r.height);
                // Triangle strip order: top left, top right, bottom left, bottom right, in window
                // pixels. Texture row 0 is the picture's top row, so v = 0 goes with y0.
                const GlDisplay::Vertex1 v[4] = {{x0, y0, 0, 1, 0xFFFFFFFFu, 0, 0},
                                                 {x1, y0, 0, 1, 0xFFFFFFFFu, 1, 0},
                                                 {x0, y1, 0, 1, 0xFFFFFFFFu, 0, 1},
                                                 {x1, y1, 0, 1, 0xFFFFFFFFu, 1, 1}};
                GlDisplay::DrawCall call;
                call.slot = 0;
                call.vertices = v;
                call.count = 4;
                call.pixelShader = GlDisplay::PIXEL_SHADER_PLANAR_BT601;
                // Units 0, 1 and 2 carry Y, U and V, in the order of m_planes.
                for (int i = 0; i < 3; ++i) call.textures[i] = m_planes[i].id;
                (void)m_scene->draw(call);
            }
            // Waits for GL to finish, so present() works on a complete picture.
            m_scene->endScene();
        }
        present(*m_scene, width(), height());
    }

    std::unique_ptr<GlDisplay::Scene> m_scene;  // null without GL
    // GL names owned by the scene's context; the destructor gives them back.
    GlDisplay::Texture m_planes[3];
    PackedFrame m_frame;
    int m_frames = 0;
};

// The widget display driven from another thread: the widget and every call
// into it stay on the GUI thread, in the order the caller made them (each a
// queued call, none waited for, so a GUI thread that waits for the caller's
// thread cannot deadlock with it); the caller sees the placement of the last
// picture it handed over.
class GuiThreadDisplay final : public DisplayInterface {
public:
    // The title is copied because the caller's pointer may be gone when the queued call runs. The
    // calls capture the shared side and not this, so the display may be destroyed while some are
    // still waiting.
    GuiThreadDisplay(const char* title, int w, int h)
        : m_side(std::make_shared<GuiSide>()), m_placement(w, h) {
        const std::string name = title ? title : "";
        std::shared_ptr<GuiSide> side = m_side;
        post([side, name, w, h] {
            side->widget = std::make_unique<WidgetDisplay>(name.c_str(), w, h);
            // The qualified name is needed because the show() that takes a picture hides the one
            // that makes the widget visible.
            side->widget->QOpenGLWidget::show();
        });
    }
    // The deletion queues up behind the pictures already posted, so they are drawn first and the
    // widget dies on the GUI thread.
    ~GuiThreadDisplay() override {
        std::shared_ptr<GuiSide> side = m_side;
        post([side] { side->widget.reset(); });
    }
    bool show(const display_frame& f) override {
        // m_placement has the widget's client size, so it gives the caller the same rectangle at
        // once, before the GUI thread has drawn.
        if (!validFrame(f) || !m_placement.show(f)) return false;
        auto copy = std::make_shared<PackedFrame>();
        pack(*copy, f);
        std::shared_ptr<GuiSide> side = m_side;
        post([side, copy] {
            if (!side->widget) return;
            // The copy has no padding, so its strides are its widths: 5 and 3 for a picture 5
            // pixels wide.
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
    // Null although a widget may exist, because that widget may be touched only on the GUI thread.
    QOpenGLWidget* widget() override { return nullptr; }

private:
    // Held by the display and by each waiting call, so it lives until the last of them is done.
    struct GuiSide {
        std::unique_ptr<WidgetDisplay> widget;  // GUI thread only
    };
    // Runs f in the event loop of the application object's thread. Qt delivers the queued calls of
    // one sending thread to one receiver in the order they were posted. qApp must exist here.
    template <typename F>
    static void post(F f) {
        QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
    }

    std::shared_ptr<GuiSide> m_side;
    HeadlessDisplay m_placement;  // the caller's view of it
};

// Each side falls back on its own: 0 by 480 becomes 1280 by 480.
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
    // Without an application object there is no event loop to post the widget's calls to.
    if (!qApp) return nullptr;
    return std::make_unique<GuiThreadDisplay>(title, orDefault(client_width, kDefaultWidth),
                                              orDefault(client_height, kDefaultHeight));
}

// Must be called on the GUI thread, as Qt demands for any widget.
std::unique_ptr<DisplayInterface> createWidgetDisplay(const char* title, int client_width,
                                                      int client_height) {
    return std::make_unique<WidgetDisplay>(title, orDefault(client_width, kDefaultWidth),
                                           orDefault(client_height, kDefaultHeight));
}
