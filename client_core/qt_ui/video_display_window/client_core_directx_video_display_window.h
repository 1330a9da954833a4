// The in-call video window: a native child widget that shows the received
// composed video, the self view and up to four overlay images through a
// client-side compositor (media/video/client_side_compose) and the GL
// renderer of platform/display (GlDisplay::Scene, the device of this window).
//
// The window picks the best technique the GL driver offers (planar YUV,
// stretchrect, packed YUV, RGB, CPU fallback; the media configuration key
// "displaytype" restricts it), runs a 33 ms timer thread while running that
// pulls the newest surfaces from the subclass, lets the compositor draw the
// scene into the back buffer (a framebuffer object sized in steps of 128),
// and queues the present to the GUI thread, where a child QOpenGLWidget shows
// the back buffer. At most one present is outstanding: a tick that finds one
// pending draws nothing. A lost context leaves the window useless until the
// queued createObjects(true) remakes it; a window useless for over 3000 ms
// while running reports displayUseless(true) once, and (false) when it ends.
//
// Threads: construction, slots, Qt events, doPresent and createObjects on the
// GUI thread; ticks and their renders on the timer thread; compositor
// feedback from either, queued to processFeedback on the GUI thread. One
// re-entrant OS mutex (the display mutex) guards the device, the compositor
// and everything the timer thread touches; every public operation takes it.
// The subclass's hooks (latestSurface and friends) run with it held.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/vn_environment/vn_environment.h"

struct client_side_compose;
struct client_side_compose_texture;
struct client_side_compose_hit_result;
struct videosurface;
class QMouseEvent;
class MmPeriodicTimer;

namespace GlDisplay {
class Scene;
class Presenter;
struct Faults;
}  // namespace GlDisplay

namespace ClientCore {
namespace QtUi {

class VideoDisplayRenderer;

// What tests replace before making a window (read at construction).
struct VideoDisplayEnvironment {
    std::function<uint64_t()> clockMs;          // null: the media clock
    std::function<int(int debugId)> rate;       // null: display_debug_get_rate
    std::function<void(const char* line)> log;  // null: the media trace
    const GlDisplay::Faults* faults = nullptr;  // owned by the test
    // No timer thread: setRunning only records a timer id and the test
    // calls tickForTest().
    bool manualTicks = false;
};

class VideoDisplayWindow : public QWidget {
    Q_OBJECT

public:
    enum DisplayType : int {
        DISPLAY_TYPE_USELESS = 0,
        DISPLAY_TYPE_STRETCHRECT = 1,
        DISPLAY_TYPE_YUV = 2,
        DISPLAY_TYPE_RGB = 3,
        DISPLAY_TYPE_STRETCHRECT_FALLBACK = 4,
        DISPLAY_TYPE_PLANAR_YUV = 5,
    };
    // Diagnostic flag bits (also the compositor's low bits).
    enum : uint32_t {
        FLAG_WRONG_FORMAT = 0x10,
        FLAG_NO_TEXTURE = 0x40,
        FLAG_UPLOAD_FAILED = 0x80,
        FLAG_SELF_NO_TEXTURE = 0x100,
        FLAG_SELF_UPLOAD_FAILED = 0x200,
        FLAG_STAGING_FAILED = 0x400,
        FLAG_DECORATION_NOT_READY = 0x800,
        FLAG_VERTEX_TYPE_CHANGED = 0x1000,
        FLAG_VERTEX_BUFFER_FAILED = 0x2000,
        FLAG_CONTEXT_FAILED = 0x4000,
        FLAG_CAPS_FAILED = 0x8000,
        FLAG_DEVICE_FAILED = 0x10000,
        FLAG_NO_DISPLAY_TYPE = 0x20000,
    };

    // GUI thread. background is 0x00RRGGBB.
    VideoDisplayWindow(QWidget* parent, const char* name, bool csc, uint32_t background);
    ~VideoDisplayWindow() override;

    // Class-wide: what windows made afterwards use (null: the real ones).
    static void setEnvironment(const VideoDisplayEnvironment* environment);
    static void setDefaultDebugLevel(int level);

    void setVideoShown(bool shown);
    void setOverlayImage(int index, const QImage& image);
    void clearOverlay(int index);
    void setQuality(int level);
    void setDebugLevel(int level);
    void setDisplaySize(int width, int height, bool cropTop, int bottomInset);
    void hitTest(int x, int y, client_side_compose_hit_result* result);
    void setSelfViewHideDelay(int milliseconds);
    void setSelfViewDesaturated(bool desaturated);
    void setSelfViewVisible(bool visible);
    void setSelfViewPlaceholder(const QImage& image);
    void configureSelfView(int style, int margin, int buttonWidth, int area, bool button1);
    // Shows the camera picture's columns from left to total - right only
    // (out of total; 0 0 0 shows the whole width).
    void setSelfViewCrop(int left, int right, int total);
    void setSelfViewCameraAvailable(bool available);
    void setSelfViewCameraOn(bool on);
    void invalidateSelfViewButtons();
    void setSelfViewButtonImage(int button, int state, const QPixmap& pixmap, uint32_t top,
                                uint32_t bottom);

    virtual void dump(std::string* out);
    virtual void setRunning(bool run);
    virtual void keyInput(uint16_t flags, int virtualKey, uint8_t scanCode);
    virtual void mouseInput(QMouseEvent* event, uint16_t flags, int x, int y);
    virtual void lockKeysChanged(int bits);
    virtual void sizeSettled(int width, int height);

    // What tests and diagnostics read (each under the display lock).
    int displayType();
    bool displayTypeConfigured();
    bool cscEnabled() const { return m_cscEnabled; }
    bool isRunning() const { return m_running; }
    QSize backBufferSize();
    std::string diagnosticText();
    // The diagnostic flags reported since the last call.
    uint32_t takeFlags();
    // Video frames uploaded since construction (images not counted).
    int uploads();
    // The luma (0) or chroma (1) texture size of the last upload.
    QSize lastUploadSize(int plane);
    int presentsQueued() const { return m_numPresentsQueued.load(); }
    // The back buffer as last drawn (top-left width x height); null when useless.
    QImage grabBackBuffer();
    // One tick of the timer (manualTicks environments only).
    void tickForTest();
    void setSizeSettleNotify(bool on) { m_sizeSettleNotify = on; }

public slots:
    void setHighlightedUID(uint32_t uid);
    void clearHighlightedUID();
    void toggleZoom(QPoint position);
    void resizeTimerFired();
    void clickTimerFired();
    void createObjects(bool reset);
    void doPresent();
    void clearUselessDisplay();
    void processFeedback(bool csc, int type, QByteArray msg);

protected:
    virtual void setWantYuv(bool yuv) = 0;
    virtual videosurface* latestSurface(uint32_t clockLow, uint32_t clockHigh, int width,
                                        int height) = 0;
    virtual videosurface* latestSelfViewSurface(uint32_t clockLow, uint32_t clockHigh, int width,
                                                int height) = 0;
    virtual void compositorMessage(const uint8_t* bytes, int length) = 0;
    virtual void cameraButtonClicked() = 0;
    virtual void selfViewSecondButtonClicked() = 0;
    virtual void selfViewShown(bool shown) = 0;
    virtual void displayUseless(bool useless) = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class VideoDisplayRenderer;
    struct Callbacks;

    void checkMarker() const;
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    uint64_t nowMs() const;
    void tick(uint32_t timerId);
    void render(bool force) VN_REQUIRES(m_mutex);
    void fetchMainSurface() VN_REQUIRES(m_mutex);
    void fetchSelfSurface() VN_REQUIRES(m_mutex);
    bool formatRequired(videosurface* s, uint32_t* required) VN_REQUIRES(m_mutex);
    void noteUseless() VN_REQUIRES(m_mutex);
    void chooseDisplayType() VN_REQUIRES(m_mutex);
    bool makeDevice() VN_REQUIRES(m_mutex);
    bool resetDevice() VN_REQUIRES(m_mutex);
    void releaseDevice() VN_REQUIRES(m_mutex);
    void deviceLostNow() VN_REQUIRES(m_mutex);
    void resizeBackBuffer() VN_REQUIRES(m_mutex);
    void releaseDefaultPool() VN_REQUIRES(m_mutex);
    void applyDeviceStates() VN_REQUIRES(m_mutex);
    void writeDiagnosticText() VN_REQUIRES(m_mutex);
    void reportFlags() VN_REQUIRES(m_mutex);
    void queuePresent() VN_REQUIRES(m_mutex);
    void clearBackBuffer() VN_REQUIRES(m_mutex);
    void forgetSurfaces() VN_REQUIRES(m_mutex);
    uint32_t backgroundColour() VN_REQUIRES(m_mutex);
    void startTimer() VN_REQUIRES(m_mutex);
    void handleMouse(QMouseEvent* event, bool button, bool press, bool doubleClick);
    void forwardMouse(QMouseEvent* event, uint16_t flags, int x, int y);
    videosurface* imageSurface(const QImage& image);
    static QSize backBufferFor(QSize widget);

    // Compositor callbacks (the display mutex is held by whoever called in).
    static void onRender(client_side_compose* csc, void* self);
    static void onUpload(client_side_compose_texture* texture);
    static void onPurge(client_side_compose_texture* texture);
    static void onMessage(void* self, const uint8_t* bytes, int length);
    static void onFeedback(void* self, int type, const void* data, int length);

    uint32_t m_marker = 0;
    std::string m_name;
    const VideoDisplayEnvironment m_env;
    vn_os_mutex* m_mutex;  // the display mutex (re-entrant)

    std::atomic<bool> m_running{false};
    QSize m_widgetSize VN_GUARDED_BY(m_mutex);        // what the timer thread reads of the widget
    uint32_t m_lastFlags VN_GUARDED_BY(m_mutex) = 0;  // reported since the last takeFlags()
    std::string m_diagnosticText VN_GUARDED_BY(m_mutex);
    bool m_sizeSettleNotify = false;
    int m_displayType VN_GUARDED_BY(m_mutex) = DISPLAY_TYPE_USELESS;
    bool m_displayTypeConfigured VN_GUARDED_BY(m_mutex) = false;
    uint64_t m_uselessSince VN_GUARDED_BY(m_mutex) = 0;
    bool m_uselessReported VN_GUARDED_BY(m_mutex) = false;
    bool m_deviceStatesSet VN_GUARDED_BY(m_mutex) = false;
    bool m_deviceLost VN_GUARDED_BY(m_mutex) = true;
    std::unique_ptr<GlDisplay::Scene> m_scene VN_GUARDED_BY(m_mutex);  // the device
    std::unique_ptr<VideoDisplayRenderer> m_renderer VN_GUARDED_BY(m_mutex);
    // Child widget, owned by Qt; none until a device has been made.
    GlDisplay::Presenter* m_presenter = nullptr;
    std::unique_ptr<MmPeriodicTimer> m_timer;
    std::atomic<uint32_t> m_mediaTimerId{0};
    int m_debugDisplay = -1;
    int m_debugLevel = 1;
    uint32_t m_flags VN_GUARDED_BY(m_mutex) = 0;
    bool m_capsResult VN_GUARDED_BY(m_mutex) = true;
    bool m_createResult VN_GUARDED_BY(m_mutex) = true;
    QTimer m_resizeTimer;
    uint64_t m_mediaClock VN_GUARDED_BY(m_mutex) = 0;
    int m_tickCount VN_GUARDED_BY(m_mutex) = 0;
    QTimer m_clickTimer;
    struct PendingClick {
        bool pending = false;
        uint16_t flags = 0;
        int x = 0, y = 0;
        std::unique_ptr<QMouseEvent> event;
    } m_click;
    int m_clickCount = 2;
    bool m_cscDefault;
    bool m_cscForcedOn = false, m_cscForcedOff = false;
    bool m_cscEnabled;
    int m_bbWidth VN_GUARDED_BY(m_mutex) = 128;
    int m_bbHeight VN_GUARDED_BY(m_mutex) = 128;
    uint64_t m_lastMainId VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_lastSelfId VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_selfSurfaceTime VN_GUARDED_BY(m_mutex) = 0;
    std::atomic<uint32_t> m_numPresentsQueued{0};
    std::atomic<uint64_t> m_presentQueuedAt{0};
    int m_bottomInset VN_GUARDED_BY(m_mutex) = 0;
    client_side_compose* m_csc VN_GUARDED_BY(m_mutex) = nullptr;
    uint32_t m_background;
    // The camera button's state: usable at all, and sending.
    bool m_cameraAvailable VN_GUARDED_BY(m_mutex) = false;
    bool m_cameraOn VN_GUARDED_BY(m_mutex) = true;
};

}  // namespace QtUi
}  // namespace ClientCore
