/*
 * Sets up the process and the models that the display tests run on, and builds their pictures. The
 * application is made once, on first use, and serves all later cases, while user models, media
 * layer and calls are made and taken down around each case. A test's call enters as a device
 * participation reported from a worker thread, and teardown ends it the same way before the models
 * shut down. Pictures are reference counted: the fake media keeps one of its own and hands a
 * further one to whoever asks.
 */
#include "clients/pc/ui/video_display/tests/display_test_support.h"

#include <QTranslator>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client_core/models/server_object.h"
#include "client_core/models/video_stream.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "media/media_common/media_config.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/xvfb.h"

// The session-bus library keeps a block past exit whose children the GL
// driver made; the application object is never destroyed, so the driver
// stays loaded. The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its name and leaves out leaks whose stack matches one
    // of the "leak:" patterns.
    return "leak:libdbus-1.so\nleak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\n"
           "leak:libfontconfig.so\n";
}

namespace DisplayTest {

namespace Core = ClientCore::Models;

namespace {

// Null until application() has run, which runFolder() relies on when no run folder is given.
TestSupport::ScratchFolder* g_folder = nullptr;
TestSupport::Xvfb* g_xvfb = nullptr;  // lives with the process

// Only the first word differs, so two GUIDs are equal exactly when their numbers are.
vn_guid guidOf(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    return guid;
}

class StreamList : public Core::VideoStreamListEnumerator {
public:
    void visit(Core::VideoStream* stream) override { streams.push_back(stream); }
    // Bare pointers: visiting takes no reference.
    std::vector<Core::VideoStream*> streams;
};

}  // namespace

QApplication* application() {
    // The static's initializer runs once; later calls return the same application.
    static QApplication* app = [] {
        g_xvfb = new TestSupport::Xvfb;
        if (!g_xvfb->start("1280x800x24")) {
            ADD_FAILURE() << g_xvfb->error();
        }
        // The environment has to be complete before QApplication is constructed, because it picks
        // its platform plugin and connects to the X server there.
        setenv("DISPLAY", g_xvfb->display().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        g_folder = new TestSupport::ScratchFolder("desko-display");
        media_set_app_folder((g_folder->path() + "/").c_str());
        static const videosurface_attachment_ops ops = {
            nullptr, nullptr, [](layout_info* li) { layout_info_reference(li); },
            [](layout_info* li) { layout_info_release(li); }, nullptr};
        videosurface_set_attachment_ops(&ops);
        // Qt wants this attribute set before the application object exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // QApplication keeps referring to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "desko_ui_video_display_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        auto* catalogue = new QTranslator(a);
        if (catalogue->load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")))
            QCoreApplication::installTranslator(catalogue);
        else
            ADD_FAILURE() << "no English catalogue in " DESKO_CATALOGUE_DIR;
        return a;
    }();
    return app;
}

std::string runFolder() {
    const char* run = std::getenv("VN_TEST_RUN_DIR");
    // An empty variable counts as unset.
    return run && *run ? std::string(run) : g_folder->path();
}

bool runUntil(const std::function<bool()>& done) {
    return Desko::Models::Testing::runUntil(done);
}

void FakeCallView::displayPaneMouseOver(uint32_t uid, bool content) {
    hovers.push_back("over " + std::to_string(uid) + " " + std::to_string(content));
}

void FakeCallView::displayPaneMouseOut(uint32_t uid, bool content) {
    hovers.push_back("out " + std::to_string(uid) + " " + std::to_string(content));
}

FakeMedia::~FakeMedia() {
    setPicture(nullptr);
}

videosurface* FakeMedia::streamSurface(Core::VideoStream*, int64_t, int, int) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The reference is taken under the lock, so a setPicture() on another thread can't drop the
    // picture between the test and the reference. The stream and sizes asked for play no part.
    return m_picture ? videosurface_reference(m_picture) : nullptr;
}

void FakeMedia::setPicture(videosurface* s) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The old reference goes before the new one is taken, so a caller passing the picture already
    // held needs a reference of its own.
    videosurface_safe_destroy(&m_picture, false);
    m_picture = s ? videosurface_reference(s) : nullptr;
}

void FakeMedia::setCameraMuted(bool muted) {
    // Stored before the update, because the models read the state back through
    // Services::isCameraMuted().
    cameraMuted = muted;
    m_user->updateMuteStates(true);
}

void DisplayModelsTest::SetUp() {
    Core::UserModelsParameters parameters;
    // The models get the services before any media exists, as FakeMedia needs the user; until
    // services.media is set, the camera reads as not muted.
    parameters.services = &services;
    user = Desko::Models::Testing::makeUserModels(parameters);
    ASSERT_NE(user, nullptr);
    media = std::make_unique<FakeMedia>(user);
    services.media = media.get();
    Desko::Ui::DisplayMedia::install(media.get());
}

void DisplayModelsTest::TearDown() {
    Desko::Ui::DisplayMedia::install(nullptr);
    QCoreApplication::processEvents();
    // Without a user SetUp() stopped at its assertion, and nothing below was made.
    if (!user) return;
    // The device participations end, as the service reports them gone.
    for (uint32_t guid : participations) {
        // Joined at once: the report comes from another thread, but one at a time.
        std::thread worker([&] { Core::deviceParticipationRemoved(user, guidOf(guid)); });
        worker.join();
    }
    for (Core::Call* call : calls) {
        // The wait processes events on this thread.
        EXPECT_TRUE(runUntil([&] { return call->getState() == Core::CALL_STATE_ENDED; }));
    }
    {
        // The tree stays locked while the calls are signalled, and the block frees it before the
        // adapters are released.
        Core::TreeLock tree(*user);
        for (Core::Call* call : calls) {
            if (!call->isDestroySignalled()) call->signalDestroy();
        }
    }
    for (Core::Call* call : calls)
        Desko::Models::callAdapter(call)->release(this, __FILE__, __LINE__);
    // Comes after the releases above, which give back the references makeCall() took with the same
    // owner.
    Desko::Models::Testing::shutDownUserModels();
    services.media = nullptr;
}

Core::Call* DisplayModelsTest::makeCall(uint32_t layouts) {
    // Steps of ten leave room for the three GUIDs of a call: the first uses 90, 91 and 92, the
    // second 100, 101 and 102.
    const uint32_t n = uint32_t(calls.size()) * 10 + 90;
    Core::DeviceParticipationData entry;
    entry.activeGuid = guidOf(n);
    entry.instanceGuid = guidOf(n + 1);
    Core::MediaStreamDescriptor main;
    main.guid = guidOf(n + 2);
    main.layouts = layouts;
    entry.video = {main};
    std::thread worker([&] { Core::deviceParticipationAdded(user, entry); });
    worker.join();
    Core::Call* call = Desko::Models::Testing::awaitCall(user, guidOf(n));
    // Only a call that arrived is recorded for teardown; otherwise the caller gets null and must
    // check.
    if (call) {
        Desko::Models::callAdapter(call)->reference(this, __FILE__, __LINE__);
        calls.push_back(call);
        participations.push_back(n);
    }
    return call;
}

Desko::Models::VideoStream* DisplayModelsTest::firstStream(Core::Call* call) {
    StreamList list;
    call->enumerateVideoStreams(&list);
    // Null when the call has no stream or the first isn't of the desktop's class.
    return list.streams.empty() ? nullptr
                                : dynamic_cast<Desko::Models::VideoStream*>(list.streams[0]);
}

videosurface* panesPicture(int w, int h, uint64_t id, const std::vector<PaneSpec>& panes) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
    // Filled row by row, as a stride may be wider than the picture.
    for (int r = 0; r < h; ++r) std::memset(s->y + r * s->stride_y, 40, size_t(w));
    // The chroma planes have half the width and height; 128 in both is neutral, so the ground is
    // dark grey.
    for (int r = 0; r < h / 2; ++r) {
        std::memset(s->u + r * s->stride_uv, 128, size_t(w / 2));
        std::memset(s->v + r * s->stride_uv, 128, size_t(w / 2));
    }
    layout_info* li = layout_info_create(int(panes.size()));
    li->flags = LAYOUT_FLAG_CLIENT_SIDE_COMPOSE;
    li->size_hint_w = uint16_t(w);
    li->size_hint_h = uint16_t(h);
    li->num_panes = uint8_t(panes.size());
    for (size_t i = 0; i < panes.size(); ++i) {
        const PaneSpec& p = panes[i];
        layout_pane& pane = li->panes[i];
        pane = layout_pane{};
        pane.uid = p.uid;
        pane.x = uint16_t(p.x);
        pane.w = uint16_t(p.w);
        pane.h = uint16_t(h);
        // A uid of 0 means a pane without one.
        pane.flags = LAYOUT_PANE_FLAG_SIGNIFICANT | (p.uid ? LAYOUT_PANE_FLAG_HAS_UID : 0u) |
                     (p.content ? LAYOUT_PANE_FLAG_CONTENT : 0u);
        // Each pane its own shade and colour, so the picture shows them.
        const uint8_t shade = uint8_t(p.content ? 200 : 150);
        // Nothing clips here, so x + w must stay within the picture. A pane at 340 of width 300
        // fills luma columns 340 to 639 and chroma columns 170 to 319.
        for (int r = 0; r < h; ++r) std::memset(s->y + r * s->stride_y + p.x, shade, size_t(p.w));
        for (int r = 0; r < h / 2; ++r) {
            std::memset(s->u + r * s->stride_uv + p.x / 2, p.content ? 90 : 160, size_t(p.w / 2));
            std::memset(s->v + r * s->stride_uv + p.x / 2, p.content ? 120 : 100, size_t(p.w / 2));
        }
    }
    // Hashed only once all panes are filled in.
    layout_info_hash(li, true);
    s->layout = layout_info_reference(li);
    // Leaves the surface's reference as the only one to the layout.
    layout_info_release(li);
    s->origin_time = id;
    return s;
}

}  // namespace DisplayTest
