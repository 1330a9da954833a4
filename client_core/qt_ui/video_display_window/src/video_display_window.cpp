// Construction, the renderer choice, the timer and its renders, presents,
// device loss and the diagnostic text of the video window.
#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client_core/qt_ui/video_display_window/src/video_display_renderer.h"
#include "media/media_common/display_debug.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_self_video.h"
#include "platform/display/gl_presenter.h"
#include "platform/display/gl_scene.h"
#include "platform/mm/mm_timer.h"

namespace ClientCore {
namespace QtUi {

namespace {

std::atomic<const VideoDisplayEnvironment*> g_environment{nullptr};
std::atomic<int> g_defaultDebugLevel{1};

constexpr int kTimerPeriodMs = 33;
constexpr uint64_t kUselessReportMs = 3000;
constexpr int kBackBufferStep = 128;

// Returns a copy, which the constructor keeps in m_env, so a window goes on with the environment
// that was set when it was made.
VideoDisplayEnvironment environmentNow() {
    const VideoDisplayEnvironment* e = g_environment.load();
    return e ? *e : VideoDisplayEnvironment{};
}

// The techniques a "displaytype" value allows, indexed by GlDisplay::Technique.
void allowedTechniques(bool configured, const char* word, bool allowed[]) {
    // The order must follow GlDisplay::Technique, because the index is the technique. Without a
    // configured word all are allowed; a word that matches none of these allows nothing, and the
    // display ends up useless.
    static const char* const kWords[GlDisplay::NUM_TECHNIQUES] = {"planar", "stretchrect", "yuv",
                                                                  "rgb", "fallback"};
    for (int i = 0; i < GlDisplay::NUM_TECHNIQUES; ++i)
        allowed[i] = !configured || std::strcmp(word, kWords[i]) == 0;
}

}  // namespace

// Stores the pointer, not a copy: the environment must outlive its use by windows being
// constructed. Windows that already exist are not affected.
void VideoDisplayWindow::setEnvironment(const VideoDisplayEnvironment* environment) {
    g_environment = environment;
}

void VideoDisplayWindow::setDefaultDebugLevel(int level) {
    g_defaultDebugLevel = level;
}

// Rounds each side up to a multiple of 128, so small changes of the widget's size need no new back
// buffer: 1 to 128 give 128, 129 gives 256, and 300x200 gives 384x256. Zero or negative sides
// still give 128, so the buffer is never empty.
QSize VideoDisplayWindow::backBufferFor(QSize widget) {
    auto side = [](int n) {
        return n <= 0 ? kBackBufferStep : kBackBufferStep * ((n + 127) / 128);
    };
    return QSize(side(widget.width()), side(widget.height()));
}

// Sets up the compositor and renderer under the mutex, then makes the device through
// createObjects. The compositor gets this window as the user pointer for its callbacks, so it must
// be destroyed before the window is.
VideoDisplayWindow::VideoDisplayWindow(QWidget* parent, const char* name, bool csc,
                                       uint32_t background)
    : QWidget(parent),
      m_name(name ? name : ""),
      m_env(environmentNow()),
      m_mutex(vn_os_mutex_create()),
      m_timer(std::make_unique<MmPeriodicTimer>()),
      m_debugLevel(g_defaultDebugLevel.load()),
      m_cscDefault(csc),
      m_cscEnabled(csc),
      m_background(background & 0xFFFFFFu) {
    log("creating d3d display '%s'\n", m_name.c_str());
    media_marker_set(&m_marker);
    m_resizeTimer.setSingleShot(true);
    m_clickTimer.setSingleShot(true);
    connect(&m_resizeTimer, &QTimer::timeout, this, &VideoDisplayWindow::resizeTimerFired);
    connect(&m_clickTimer, &QTimer::timeout, this, &VideoDisplayWindow::clickTimerFired);
    VN_MEDIA_CHECK(m_mutex != nullptr, "display mutex");
    m_debugDisplay = display_debug_create("d3d display");

    bool recording = false;
    config_file_read_bool("recording", &recording);
    char word[64];
    if (config_file_read_string("csc", word, sizeof word)) {
        m_cscForcedOff = std::strcmp(word, "off") == 0;
        m_cscForcedOn = std::strcmp(word, "on") == 0;
    }
    // The later line wins: the configured "off" or "on" replaces the caller's csc, and recording
    // turns it off even when the configuration says "on". m_cscDefault keeps the caller's value
    // for the diagnostic text.
    if (m_cscForcedOff) m_cscEnabled = false;
    if (m_cscForcedOn) m_cscEnabled = true;
    if (recording) m_cscEnabled = false;

    {
        VnOsMutexLock hold(m_mutex);
        const QSize bb = backBufferFor(size());
        m_bbWidth = bb.width();
        m_bbHeight = bb.height();
        m_widgetSize = size();
        m_csc = client_side_compose_create(
            nullptr, nullptr, &VideoDisplayWindow::onRender, &VideoDisplayWindow::onUpload,
            &VideoDisplayWindow::onPurge, &VideoDisplayWindow::onMessage,
            &VideoDisplayWindow::onFeedback, this, m_cscEnabled);
        VN_MEDIA_CHECK(m_csc != nullptr, "m_csc");
        client_side_compose_self_video* sv = client_side_compose_get_self_video(m_csc);
        VN_MEDIA_CHECK(sv != nullptr, "m_csc->self_video");
        client_side_compose_set_options(m_csc, uint8_t(m_background >> 16),
                                        uint8_t(m_background >> 8), uint8_t(m_background));
        client_side_compose_self_video_set_enabled(sv, true);
        client_side_compose_self_video_set_visible(sv, true);
        client_side_compose_self_video_set_position(sv, CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_TL);
        client_side_compose_self_video_configure(sv, 0, 20, 50, 20736, false);
        m_renderer = std::make_unique<VideoDisplayRenderer>(*this);
    }
    createObjects(false);
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::ClickFocus);
    display_debug_record(m_debugDisplay, DISPLAY_EVENT_RUNNING_OFF, 0, 0, 0);
}

// Teardown order matters: the timer stops first so that no tick can run, then textures go while
// both compositor and device exist, then the compositor, the device and last the renderer, which
// releaseDevice still uses. The mutex is destroyed only after the lock's scope has ended.
VideoDisplayWindow::~VideoDisplayWindow() {
    checkMarker();
    log("destroying d3d display '%s'\n", m_name.c_str());
    setRunning(false);
    VN_MEDIA_CHECK(m_mediaTimerId == 0, "!m_mediaTimerId");
    {
        VnOsMutexLock hold(m_mutex);
        releaseDefaultPool();
        client_side_compose_destroy(m_csc);
        m_csc = nullptr;
        releaseDevice();
        m_renderer.reset();
    }
    display_debug_destroy(&m_debugDisplay);
    vn_os_mutex_destroy(m_mutex);
    media_marker_destroy(&m_marker, "none");
}

void VideoDisplayWindow::checkMarker() const {
    media_marker_check(&m_marker, "none");
}

void VideoDisplayWindow::log(const char* format, ...) {
    // Longer messages are cut to 511 characters, since vsnprintf never writes past the buffer.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (m_env.log)
        m_env.log(line);
    else
        media_trace_write(line);
}

uint64_t VideoDisplayWindow::nowMs() const {
    return m_env.clockMs ? m_env.clockMs() : media_time_ms();
}

// --- renderer choice ----------------------------------------------------------

bool VideoDisplayWindow::makeDevice() {
    // Every failure below sets its own flag and drops the scene again, so after makeDevice a
    // non-null m_scene means that the caps, the back buffer and the renderer's preparation all
    // succeeded.
    m_scene = GlDisplay::Scene::create(m_env.faults);
    if (!m_scene) {
        log("DDirect3DCreate9 failed\n");
        m_flags |= FLAG_CONTEXT_FAILED;
        return false;
    }
    GlDisplay::Caps caps;
    m_capsResult = m_scene->queryCaps(&caps);
    if (!m_capsResult) {
        log("D3D GetDeviceCaps failed error=%x\n", 1u);
        m_flags |= FLAG_CAPS_FAILED;
        m_scene.reset();
        return false;
    }
    log("d3d display: gl %d.%d glsl %d.%d tmax=%d fbo=%d r8=%d packed422=%d\n", caps.glMajor,
        caps.glMinor, caps.glslMajor, caps.glslMinor, caps.maxTextureSize, caps.framebufferObjects,
        caps.r8, caps.packed422);
    // The back buffer takes its size from m_bbWidth and m_bbHeight, which must be current before
    // this call; prepare runs only when setting the buffer worked.
    m_createResult = m_scene->setBackBuffer(m_bbWidth, m_bbHeight) && m_renderer->prepare(*m_scene);
    if (!m_createResult) {
        log("D3D CreateDevice failed flags=%x error=%x\n", 0x44u, 1u);
        m_flags |= FLAG_DEVICE_FAILED;
        m_scene.reset();
        return false;
    }
    return true;
}

// The stand-in for resetting a lost device: a lost context cannot be
// revived, so the device is made anew.
bool VideoDisplayWindow::resetDevice() {
    // The old device goes first. If the new one is made but already lost, the result is false
    // while m_scene stays set, and createObjects tries again later.
    releaseDevice();
    return makeDevice() && !m_scene->lost();
}

// The renderer lets go of what it holds in the scene while the scene still exists. Without a scene
// this does nothing, so it may be called repeatedly.
void VideoDisplayWindow::releaseDevice() {
    if (m_scene) m_renderer->release(*m_scene);
    m_scene.reset();
}

// Makes the device and picks the display type, either from scratch or, with reset, after a loss.
// It creates and shows a widget, so it must run on the GUI thread; render and deviceLostNow
// therefore queue it. clearUselessDisplay takes the mutex again while it is held here, so the
// mutex has to allow re-entry by the same thread.
void VideoDisplayWindow::createObjects(bool reset) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    if (reset && m_scene) {
        // While the device is lost, each render queues another call, so several can be waiting.
        // Once one has succeeded, the rest end here instead of rebuilding a working device.
        if (!m_deviceLost) return;
        // On failure m_deviceLost stays set, so the next render queues another try. If makeDevice
        // dropped the scene, that try takes the other branch.
        if (!resetDevice()) return;
    } else {
        releaseDevice();
        if (!makeDevice()) {
            m_displayType = DISPLAY_TYPE_USELESS;
            writeDiagnosticText();
            clearUselessDisplay();
            return;
        }
    }
    // Cleared before a type is chosen: if no technique works, render no longer queues
    // createObjects, and the display stays useless.
    m_deviceLost = false;
    // deviceLostNow sets the type to useless, so a type is probed again after a loss.
    if (m_displayType == DISPLAY_TYPE_USELESS) chooseDisplayType();
    applyDeviceStates();
    // Makes the next render call setWantYuv again, as the display type may have changed.
    m_deviceStatesSet = false;
    writeDiagnosticText();
    if (m_displayType != DISPLAY_TYPE_USELESS) {
        // Made with the first device: a GL widget in a window where no
        // context can be made turns the whole window's flushes to GL, and
        // Qt then leaves a dangling active window behind when it goes.
        if (!m_presenter) {
            m_presenter = new GlDisplay::Presenter(this);
            m_presenter->setGeometry(rect());
        }
        m_presenter->show();
        client_side_compose_request_render(m_csc);
    } else {
        clearUselessDisplay();
    }
}

// Tries the techniques in a fixed order and keeps the first whose probe succeeds: planar with the
// first shader set, then stretchrect, yuv and rgb with the second, and finally the fallback with
// no shaders. Expects m_scene to be set and m_displayType to be useless on entry.
void VideoDisplayWindow::chooseDisplayType() {
    char word[64] = "";
    m_displayTypeConfigured = config_file_read_string("displaytype", word, sizeof word);
    bool allowed[GlDisplay::NUM_TECHNIQUES];
    allowedTechniques(m_displayTypeConfigured, word, allowed);
    GlDisplay::Scene& scene = *m_scene;
    // The shaders are created before the allowed check, so they exist even when planar is ruled
    // out; the release below removes them before the next set is made.
    if (scene.createShaders(true) && allowed[GlDisplay::TECHNIQUE_PLANAR]) {
        log("Display trying planar YUV\n");
        if (scene.probe(GlDisplay::TECHNIQUE_PLANAR)) m_displayType = DISPLAY_TYPE_PLANAR_YUV;
    }
    if (m_displayType == DISPLAY_TYPE_USELESS) {
        scene.releaseShaders();
        // If this shader set cannot be made, all three techniques below are skipped and only the
        // fallback remains.
        if (scene.createShaders(false)) {
            if (allowed[GlDisplay::TECHNIQUE_STRETCHRECT]) {
                log("Display trying Strechrect\n");
                if (scene.probe(GlDisplay::TECHNIQUE_STRETCHRECT))
                    m_displayType = DISPLAY_TYPE_STRETCHRECT;
                else
                    log("stretchrect: CreateTexture failed 0x%08x\n", 1u);
            }
            if (m_displayType == DISPLAY_TYPE_USELESS && allowed[GlDisplay::TECHNIQUE_YUV]) {
                log("Display trying YUV\n");
                if (scene.probe(GlDisplay::TECHNIQUE_YUV)) m_displayType = DISPLAY_TYPE_YUV;
            }
            if (m_displayType == DISPLAY_TYPE_USELESS && allowed[GlDisplay::TECHNIQUE_RGB]) {
                log("Display trying RGB\n");
                if (scene.probe(GlDisplay::TECHNIQUE_RGB)) m_displayType = DISPLAY_TYPE_RGB;
            }
        }
    }
    if (m_displayType == DISPLAY_TYPE_USELESS) {
        scene.releaseShaders();
        if (allowed[GlDisplay::TECHNIQUE_FALLBACK]) {
            log("Display trying Strechrect fallback\n");
            if (scene.probe(GlDisplay::TECHNIQUE_FALLBACK))
                m_displayType = DISPLAY_TYPE_STRETCHRECT_FALLBACK;
        }
    }
    if (m_displayType == DISPLAY_TYPE_USELESS) {
        m_flags |= FLAG_NO_DISPLAY_TYPE;
        log("DirectX video display window: Couldn't create any texture\n");
        // Destroys the scene that the local reference names, so nothing may use it after this.
        // Callers must check m_scene again, as applyDeviceStates does.
        releaseDevice();
    }
}

void VideoDisplayWindow::applyDeviceStates() {
    if (m_scene && m_displayType != DISPLAY_TYPE_USELESS) m_renderer->applyStates(*m_scene);
}

// --- running ------------------------------------------------------------------

void VideoDisplayWindow::startTimer() {
    // With manual ticks no timer runs and tickForTest drives the window. Ids start at 1 because 0
    // means that no timer is running.
    if (m_env.manualTicks) {
        static std::atomic<uint32_t> s_manualIds{0};
        m_mediaTimerId = ++s_manualIds;
        return;
    }
    m_mediaTimerId = m_timer->start(kTimerPeriodMs, [this](uint32_t id) { tick(id); });
}

// Starts or stops the periodic ticks; asking for the current state does nothing. Both ways reset
// the compositor and forget the surface ids, so a restart begins with no old picture.
void VideoDisplayWindow::setRunning(bool run) {
    checkMarker();
    if (run == m_running) return;
    log("d3d display '%s'/%p set running %d\n", m_name.c_str(), static_cast<void*>(this), run);
    m_running = run;
    display_debug_record(m_debugDisplay, run ? DISPLAY_EVENT_RUNNING_ON : DISPLAY_EVENT_RUNNING_OFF,
                         0, 0, 0);
    if (run) {
        // Held until the timer's id is stored: a first tick that comes early waits for the mutex
        // and then finds the id it compares with.
        VnOsMutexLock hold(m_mutex);
        client_side_compose_reset(m_csc, true, true);
        forgetSurfaces();
        client_side_compose_set_running(m_csc, true);
        m_selfSurfaceTime = nowMs();
        VN_MEDIA_CHECK(m_mediaTimerId == 0, "!m_mediaTimerId");
        startTimer();
        VN_MEDIA_CHECK(m_mediaTimerId != 0, "m_mediaTimerId");
        reportFlags();
        return;
    }
    // A tick in progress waits for the display mutex, and stop() waits for
    // that tick: the mutex must not be held here.
    VN_MEDIA_CHECK(m_mediaTimerId != 0, "to_kill");
    m_timer->stop();
    VnOsMutexLock hold(m_mutex);
    // Cleared only after stop() has returned, because a tick still in progress checks its own id
    // against this one.
    m_mediaTimerId = 0;
    client_side_compose_set_running(m_csc, false);
    client_side_compose_reset(m_csc, true, true);
    forgetSurfaces();
    client_side_compose_purge_textures(m_csc);
    if (m_displayType != DISPLAY_TYPE_USELESS) clearBackBuffer();
    reportFlags();
}

// A full reset drops the compositor's surfaces: the next surface counts as
// new even when it is the one shown before (a still picture would stay
// blank otherwise).
void VideoDisplayWindow::forgetSurfaces() {
    // Zero means that no surface is shown, which the fetch methods take as "accept any id".
    m_lastMainId = 0;
    m_lastSelfId = 0;
}

void VideoDisplayWindow::clearBackBuffer() {
    if (!m_scene) return;
    // Drawing needs the scene's context to be current. If that or beginScene fails, the old
    // contents stay.
    GlDisplay::Current current(*m_scene);
    if (!current.ok() || !m_scene->beginScene()) return;
    log("back_buffer=%p\n", static_cast<void*>(m_scene.get()));
    m_scene->clear(m_background);
    m_scene->endScene();
}

void VideoDisplayWindow::tickForTest() {
    tick(m_mediaTimerId);
}

// One timer period. Depending on the rate it renders or just steps the compositor, and the mutex
// is held throughout, so the methods called from here can use the shared state without locking.
void VideoDisplayWindow::tick(uint32_t timerId) {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    VN_MEDIA_CHECK(m_mediaTimerId == timerId, "m_mediaTimerId==uTimerID");
    // Advances on every tick, rendered or not, so the surface times asked for keep pace with the
    // ticks. The fetch methods pass it on as its low and high 32 bits.
    m_mediaClock += 2970;
    ++m_tickCount;
    const QSize bb = backBufferFor(m_widgetSize);
    const bool sizeChanged = bb.width() != m_bbWidth || bb.height() != m_bbHeight;
    const int rate =
        m_env.rate ? m_env.rate(m_debugDisplay) : display_debug_get_rate(m_debugDisplay);
    // A low rate thins out the renders: below 25 every fourth tick renders (about 132 ms apart),
    // below 50 every second one (about 66 ms), otherwise each tick (33 ms).
    bool renders = m_running;
    if (rate < 25)
        renders = renders && m_tickCount % 4 == 0;
    else if (rate < 50)
        renders = renders && m_tickCount % 2 == 0;
    if (renders) {
        render(false);
        return;
    }
    // A tick that skips rendering still steps the compositor. A changed size is only noticed here;
    // doPresent does the actual resize.
    client_side_compose_step(m_csc, 3000);
    if (sizeChanged) queuePresent();
}

// Reports feedback 5 once, when the display has been useless for more than 3000 ms; a shorter
// outage is never reported. render sends the matching 6 and clears the start time when the display
// works again.
void VideoDisplayWindow::noteUseless() {
    const uint64_t now = nowMs();
    if (!m_uselessSince) {
        // Zero means "not useless", so a clock reading of 0 is stored as 1.
        m_uselessSince = now ? now : 1;
    } else if (!m_uselessReported && now - m_uselessSince > kUselessReportMs) {
        m_uselessReported = true;
        onFeedback(this, 5, nullptr, 0);
    }
}

// Brings in new surfaces, asks the compositor for a render and queues a present. The caller holds
// the mutex. It may run on the timer's thread, so work on widgets is queued to the GUI thread.
void VideoDisplayWindow::render(bool force) {
    checkMarker();
    reportFlags();
    if (m_displayType == DISPLAY_TYPE_USELESS) {
        QMetaObject::invokeMethod(this, "clearUselessDisplay", Qt::QueuedConnection);
        noteUseless();
    } else {
        if (m_uselessReported) {
            onFeedback(this, 6, nullptr, 0);
            m_uselessReported = false;
        }
        m_uselessSince = 0;
    }
    if (m_deviceLost) {
        QMetaObject::invokeMethod(this, "createObjects", Qt::QueuedConnection, Q_ARG(bool, true));
        return;
    }
    if (m_displayType == DISPLAY_TYPE_USELESS) return;
    // While a present is still waiting, a new frame would only pile up behind it, so a slow GUI
    // thread lowers the frame rate. force passes this for the render after a resize.
    if (!force && m_numPresentsQueued.load() != 0) return;
    // Done once after each createObjects. The choice has to agree with formatRequired, which
    // accepts RGB32 for the rgb type and YUV420 for the others.
    if (!m_deviceStatesSet) {
        setWantYuv(m_displayType != DISPLAY_TYPE_RGB);
        m_deviceStatesSet = true;
    }
    VN_MEDIA_CHECK(m_csc != nullptr, "m_csc");
    bool changed = false;
    client_side_compose_set_window_size(m_csc, m_widgetSize.width(), m_widgetSize.height(),
                                        &changed, false, 0, m_bottomInset);
    client_side_compose_step(m_csc, 3000);
    fetchMainSurface();
    client_side_compose_self_video* sv = client_side_compose_get_self_video(m_csc);
    // A hidden self view fetches nothing and so costs no upload.
    if (sv && sv->shown) fetchSelfSurface();
    client_side_compose_request_render(m_csc);
    display_debug_record(m_debugDisplay, DISPLAY_EVENT_RENDER, uint32_t(m_widgetSize.width()),
                         uint32_t(m_widgetSize.height()), 0);
    queuePresent();
    client_side_compose_dump(m_csc, m_debugDisplay);
}

// A surface from the subclass is used when its format is the one the display
// type asks for; another is reported and dropped (the previous frame stays).
bool VideoDisplayWindow::formatRequired(videosurface* s, uint32_t* required) {
    *required = m_displayType == DISPLAY_TYPE_RGB ? VIDEOSURFACE_PIXEL_FORMAT_RGB32
                                                  : VIDEOSURFACE_PIXEL_FORMAT_YUV420;
    if (s->fmt == *required) return true;
    // Set on each fetch for as long as the source keeps sending the wrong format, since this test
    // comes before the one for a repeated surface.
    m_flags |= FLAG_WRONG_FORMAT;
    log("d3d display: wrong fmt %d req %d\n", int(s->fmt), int(*required));
    return false;
}

// Hands the newest main surface to the compositor if it differs from the last one. The surface is
// owned here, so every path after the null check must reach the destroy at the end.
void VideoDisplayWindow::fetchMainSurface() {
    videosurface* s = latestSurface(uint32_t(m_mediaClock), uint32_t(m_mediaClock >> 32),
                                    m_widgetSize.width(), m_widgetSize.height());
    if (!s) return;
    videosurface_validate(s);
    const uint64_t id = s->origin_time;
    uint32_t required = 0;
    // origin_time serves as the surface's identity: the same value again means the same picture,
    // and no upload is made. A surface whose time is 0 is always taken as new.
    if (formatRequired(s, &required) && (!m_lastMainId || id != m_lastMainId)) {
        display_debug_record(m_debugDisplay, DISPLAY_EVENT_MAIN_SOURCE, uint32_t(s->width),
                             uint32_t(s->height), 0);
        client_side_compose_texture* t = client_side_compose_texture_create(m_csc, s, 1, 0, 0, 0);
        if (!t) {
            m_flags |= FLAG_NO_TEXTURE;
        } else if (client_side_compose_texture_prepare(t, 0)) {
            // An aspect ratio with a zero in either part counts as unset and becomes 1:1. The
            // coded size passed along is rounded up to 16, so 1918x1080 gives 1920x1088.
            const bool par = s->par[0] != 0 && s->par[1] != 0;
            client_side_compose_new_surface(m_csc, t, s->width, s->height, (s->width + 15) & ~15,
                                            (s->height + 15) & ~15, par ? s->par[0] : 1,
                                            par ? s->par[1] : 1, s->layout);
            display_debug_record(m_debugDisplay, DISPLAY_EVENT_MAIN_UPLOAD,
                                 uint32_t(t->uploaded_width[0]), uint32_t(t->uploaded_height[0]),
                                 0);
            // Remembered only after a successful upload, so a surface that failed is tried again
            // at the next fetch.
            m_lastMainId = id;
        } else {
            m_flags |= FLAG_UPLOAD_FAILED;
        }
        client_side_compose_texture_release(t);
    }
    videosurface_safe_destroy(&s, false);
}

// Works like fetchMainSurface, but asks for the size at which the self view is displayed and
// passes the surface's source size where the main path passes the size rounded to 16.
void VideoDisplayWindow::fetchSelfSurface() {
    client_side_compose_self_video* sv = client_side_compose_get_self_video(m_csc);
    int w = 0, h = 0;
    client_side_compose_self_video_get_display_size(sv, &w, &h);
    videosurface* s =
        latestSelfViewSurface(uint32_t(m_mediaClock), uint32_t(m_mediaClock >> 32), w, h);
    if (!s) return;
    videosurface_validate(s);
    const uint64_t id = s->origin_time;
    uint32_t required = 0;
    if (formatRequired(s, &required) && (!m_lastSelfId || id != m_lastSelfId)) {
        // Updated for every new surface of the right format, even if its upload then fails.
        m_selfSurfaceTime = nowMs();
        display_debug_record(m_debugDisplay, DISPLAY_EVENT_SELF_SOURCE, uint32_t(s->width),
                             uint32_t(s->height), 0);
        client_side_compose_texture* t =
            client_side_compose_texture_create(m_csc, s, 1, sv->paused, 1, 0);
        if (!t) {
            m_flags |= FLAG_SELF_NO_TEXTURE;
        } else if (client_side_compose_texture_prepare(t, 0)) {
            const bool par = s->par[0] != 0 && s->par[1] != 0;
            client_side_compose_self_video_new_surface(sv, t, s->width, s->height, s->source_width,
                                                       s->source_height, par ? s->par[0] : 1,
                                                       par ? s->par[1] : 1);
            m_lastSelfId = id;
            display_debug_record(m_debugDisplay, DISPLAY_EVENT_SELF_UPLOAD, uint32_t(s->width),
                                 uint32_t(s->height), 0);
        } else {
            m_flags |= FLAG_SELF_UPLOAD_FAILED;
        }
        client_side_compose_texture_release(t);
    }
    videosurface_safe_destroy(&s, false);
}

void VideoDisplayWindow::queuePresent() {
    // Counted before the call is queued, since doPresent may run at once on the GUI thread and
    // checks that the count is at least 1.
    ++m_numPresentsQueued;
    m_presentQueuedAt = media_time_us();
    QMetaObject::invokeMethod(this, "doPresent", Qt::QueuedConnection);
}

// --- presenting ---------------------------------------------------------------

void VideoDisplayWindow::doPresent() {
    checkMarker();
    // Lowered before any early return, so each queued present is counted off exactly once, even
    // when nothing is shown.
    const uint32_t old = m_numPresentsQueued.fetch_sub(1);
    VN_MEDIA_CHECK(old >= 1, "oldNumPresentsQueued>=1");
    const uint64_t start = media_time_us();
    VnOsMutexLock hold(m_mutex);
    if (start - m_presentQueuedAt.load() > 15000)
        log("doPresent: delay %.2fms\n", double(start - m_presentQueuedAt.load()) / 1000.0);
    // Must come before the resize, whose checks demand a scene and a usable display type.
    if (m_deviceLost || !m_scene) return;
    const QSize bb = backBufferFor(m_widgetSize);
    if (bb.width() != m_bbWidth || bb.height() != m_bbHeight) {
        resizeBackBuffer();
        if (m_deviceLost) return;
        // The resize dropped the textures and the buffer's contents, so a frame is rendered at
        // once. render queues a further present of its own, and this call still goes on to
        // present.
        render(true);
    }
    if (m_scene->lost()) {
        deviceLostNow();
        return;
    }
    // The buffer is usually larger than the widget, so just the widget's part is shown: 300x200
    // out of a 384x256 buffer.
    if (m_presenter)
        m_presenter->present(*m_scene, std::min(m_bbWidth, m_widgetSize.width()),
                             std::min(m_bbHeight, m_widgetSize.height()));
    display_debug_record(m_debugDisplay, DISPLAY_EVENT_PRESENT, uint32_t(m_widgetSize.width()),
                         uint32_t(m_widgetSize.height()), media_time_us() - start);
}

// Marks the device as lost and queues its replacement. The scene object itself stays, because
// createObjects takes its reset branch only when there is one. Until then doPresent returns early
// and render merely queues further tries.
void VideoDisplayWindow::deviceLostNow() {
    m_deviceLost = true;
    releaseDefaultPool();
    if (m_scene) m_scene->releaseShaders();
    m_displayType = DISPLAY_TYPE_USELESS;
    writeDiagnosticText();
    // The textures were purged, so the same main surface must be uploaded again once the device is
    // back.
    m_lastMainId = 0;
    QMetaObject::invokeMethod(this, "createObjects", Qt::QueuedConnection, Q_ARG(bool, true));
}

// Gives the scene a back buffer of the new rounded size, after releasing the textures and buffers
// tied to the old one. The caller holds the mutex and must check m_deviceLost afterwards.
void VideoDisplayWindow::resizeBackBuffer() {
    VN_MEDIA_CHECK(m_scene != nullptr, "m_pd3dDevice");
    VN_MEDIA_CHECK(m_displayType != DISPLAY_TYPE_USELESS, "DISPLAY_TYPE_USELESS!=m_displayType");
    const QSize bb = backBufferFor(m_widgetSize);
    if (bb.width() == m_bbWidth && bb.height() == m_bbHeight) return;
    log("display '%s': backbuffer resize %dx%d->%dx%d\n", m_name.c_str(), m_bbWidth, m_bbHeight,
        bb.width(), bb.height());
    // Stored before the attempt, so that after a failure makeDevice builds the new device with the
    // new size.
    m_bbWidth = bb.width();
    m_bbHeight = bb.height();
    releaseDefaultPool();
    if (!m_scene->setBackBuffer(m_bbWidth, m_bbHeight) || m_scene->lost()) {
        log("display resize: device lost\n");
        deviceLostNow();
        return;
    }
    writeDiagnosticText();
    applyDeviceStates();
}

// Both checks are needed: the destructor and the loss path also come here when there may be no
// scene.
void VideoDisplayWindow::releaseDefaultPool() {
    if (m_csc) client_side_compose_purge_textures(m_csc);
    if (m_scene) m_renderer->releaseBuffers(*m_scene);
}

void VideoDisplayWindow::clearUselessDisplay() {
    checkMarker();
    VnOsMutexLock hold(m_mutex);
    // Hiding the presenter uncovers this widget, and paintEvent then fills it with the background
    // colour.
    if (m_presenter) m_presenter->hide();
    update();
}

void VideoDisplayWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(m_background));
}

void VideoDisplayWindow::resizeEvent(QResizeEvent* event) {
    checkMarker();
    // Each resize restarts the 30 ms, so sizeSettled is called once, after the last of a series.
    if (m_sizeSettleNotify) m_resizeTimer.start(30);
    QWidget::resizeEvent(event);
    {
        // Ticks read m_widgetSize under the mutex, so it is written under it too. The scope ends
        // before the presenter is moved.
        VnOsMutexLock hold(m_mutex);
        m_widgetSize = event->size();
    }
    if (m_presenter) m_presenter->setGeometry(rect());
    // Presents directly, without waiting for the event queue, so that the picture follows the
    // resize. The count is raised by hand because doPresent always takes one off.
    ++m_numPresentsQueued;
    doPresent();
}

void VideoDisplayWindow::resizeTimerFired() {
    sizeSettled(width(), height());
}

// --- feedback and diagnostics ---------------------------------------------------

void VideoDisplayWindow::processFeedback(bool csc, int type, QByteArray msg) {
    log("d3d display feedback %d %d %d\n", csc, type, int(msg.size()));
    // The hooks below run with the mutex held, so an override that waits for another thread
    // needing this mutex would deadlock.
    VnOsMutexLock hold(m_mutex);
    switch (type) {
        case 1:
            cameraButtonClicked();
            break;
        case 2:
            selfViewSecondButtonClicked();
            break;
        case 3:
        case 4:
            selfViewShown(type == 3);
            break;
        case 5:
        // These two come from noteUseless and render: 5 says the display has been useless for too
        // long, 6 that it works again.
        case 6:
            displayUseless(type == 5);
            break;
        default:
            log("unknown display feedback type %d\n", type);
            break;
    }
}

void VideoDisplayWindow::onFeedback(void* self, int type, const void* data, int length) {
    auto* w = static_cast<VideoDisplayWindow*>(self);
    // The bytes are copied, because the caller's buffer may be gone by the time the queued call
    // runs.
    QByteArray msg =
        data && length > 0 ? QByteArray(static_cast<const char*>(data), length) : QByteArray();
    QMetaObject::invokeMethod(w, "processFeedback", Qt::QueuedConnection, Q_ARG(bool, true),
                              Q_ARG(int, type), Q_ARG(QByteArray, msg));
}

void VideoDisplayWindow::onMessage(void* self, const uint8_t* bytes, int length) {
    static_cast<VideoDisplayWindow*>(self)->compositorMessage(bytes, length);
}

// Passes the flags gathered since the last report, the compositor's included, to the debug
// display, and also collects them in m_lastFlags for takeFlags. The caller holds the mutex.
void VideoDisplayWindow::reportFlags() {
    const uint32_t flags = m_flags | (m_csc ? client_side_compose_take_flags(m_csc) : 0);
    m_flags = 0;
    m_lastFlags |= flags;
    display_debug_set_flags(m_debugDisplay, flags);
}

uint32_t VideoDisplayWindow::takeFlags() {
    VnOsMutexLock hold(m_mutex);
    // Includes flags not yet reported. Clearing m_flags as well means that those will not reach
    // the debug display later.
    const uint32_t flags = m_lastFlags | m_flags;
    m_lastFlags = 0;
    m_flags = 0;
    return flags;
}

// Rebuilds the text for the debug display and diagnosticText(). It is called whenever the device,
// display type or buffer size changes, as nothing else refreshes it. The caller holds the mutex.
void VideoDisplayWindow::writeDiagnosticText() {
    static const char* const kQuality[] = {"low", "med", "high"};
    const int q = m_csc ? client_side_compose_quality(m_csc) : -1;
    const char* quality = q >= 0 && q <= 2 ? kQuality[q] : "?";
    char text[1024];
    // Both are tested, since after a loss the scene still exists while the type is already
    // useless.
    if (m_displayType != DISPLAY_TYPE_USELESS && m_scene) {
        const GlDisplay::Caps& c = m_scene->caps();
        std::snprintf(text, sizeof text,
                      "'%s' %.32s %.32s\n  gl %d.%d glsl %d.%d tmax=%dx%d\n  caps=%x %x %x %x\n"
                      "  %d (%d %d %d) %d (%d) %dx%d qual=%s\n  shaders=%x %x\n  debug level=%d",
                      m_name.c_str(), c.vendor.c_str(), c.renderer.c_str(), c.glMajor, c.glMinor,
                      c.glslMajor, c.glslMinor, c.maxTextureSize, c.maxTextureSize,
                      c.framebufferObjects, c.r8, c.packed422, c.glslMajor, m_cscEnabled,
                      m_cscDefault, m_cscForcedOff, m_cscForcedOn, m_displayType,
                      m_displayTypeConfigured, m_bbWidth, m_bbHeight, quality,
                      m_scene->vertexShaderMask(), m_scene->pixelShaderMask(), m_debugLevel);
        // Driver names are outside text: only printable bytes reach the report.
        for (char* p = text; *p; ++p)
            if ((*p < 0x20 && *p != '\n') || *p == 0x7F) *p = '?';
    } else {
        // Here the size is the widget's, not the back buffer's, and the two results print as 0 for
        // success and 1 for failure.
        std::snprintf(text, sizeof text,
                      "'%s' (useless)\n  %d (%d %d %d) %d (%d) %dx%d qual=%s\n"
                      "  get caps hr=%08x create device hr=%08x\n  debug level=%d",
                      m_name.c_str(), m_cscEnabled, m_cscDefault, m_cscForcedOff, m_cscForcedOn, 0,
                      m_displayTypeConfigured, m_widgetSize.width(), m_widgetSize.height(), quality,
                      m_capsResult ? 0u : 1u, m_createResult ? 0u : 1u, m_debugLevel);
    }
    m_diagnosticText = text;
    display_debug_set_name(m_debugDisplay, text);
}

int VideoDisplayWindow::displayType() {
    VnOsMutexLock hold(m_mutex);
    return m_displayType;
}

bool VideoDisplayWindow::displayTypeConfigured() {
    VnOsMutexLock hold(m_mutex);
    return m_displayTypeConfigured;
}

int VideoDisplayWindow::uploads() {
    VnOsMutexLock hold(m_mutex);
    return m_renderer->uploads();
}

QSize VideoDisplayWindow::lastUploadSize(int plane) {
    VnOsMutexLock hold(m_mutex);
    return QSize(m_renderer->lastWidth(plane), m_renderer->lastHeight(plane));
}

QSize VideoDisplayWindow::backBufferSize() {
    VnOsMutexLock hold(m_mutex);
    return QSize(m_bbWidth, m_bbHeight);
}

// Returns a copy made under the mutex, so the caller can keep it while the text is rewritten.
std::string VideoDisplayWindow::diagnosticText() {
    VnOsMutexLock hold(m_mutex);
    return m_diagnosticText;
}

QImage VideoDisplayWindow::grabBackBuffer() {
    VnOsMutexLock hold(m_mutex);
    // Without a usable display the result is a null image; otherwise just the widget's part of the
    // buffer is read, without the padding up to 128.
    if (!m_scene || m_displayType == DISPLAY_TYPE_USELESS) return QImage();
    return m_scene->readBackBuffer(m_widgetSize.width(), m_widgetSize.height());
}

void VideoDisplayWindow::dump(std::string*) {
    checkMarker();
}

void VideoDisplayWindow::keyInput(uint16_t, int, uint8_t) {}
void VideoDisplayWindow::mouseInput(QMouseEvent*, uint16_t, int, int) {}
void VideoDisplayWindow::lockKeysChanged(int) {}
void VideoDisplayWindow::sizeSettled(int, int) {}

}  // namespace QtUi
}  // namespace ClientCore
