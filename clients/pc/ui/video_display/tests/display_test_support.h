// What the desktop display tests share: an X server of their own with
// Mesa's software GL and the application on it (the English catalogue
// loaded), user models made for each case, a call with one received stream
// from the models' own device-participation path, a call view and a media
// layer that record what the windows ask of them, and pictures with panes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/ui/video_display/display_call_view.h"
#include "clients/pc/ui/video_display/display_media.h"

struct videosurface;
struct layout_info;

namespace DisplayTest {

QApplication* application();
// The run folder screenshots go to.
std::string runFolder();
// Processes events until done answers true or 10 s have gone.
bool runUntil(const std::function<bool()>& done);

class FakeCallView : public Desko::Ui::DisplayCallView {
    Q_OBJECT

public:
    Desko::Models::Call* call() const override { return callAdapter; }
    Desko::Models::PARTICIPATION_MODE participationMode() const override { return mode; }
    bool localVideo() const override { return video; }
    void presentationPaneClicked(ClientCore::QtUi::VideoDisplayWindow* window, QMouseEvent*,
                                 bool zoomable) override {
        presentationClicks.push_back({window, zoomable});
    }

    struct Pane {
        uint32_t uid;
        bool content, zoomable;
    };
    Desko::Models::Call* callAdapter = nullptr;
    Desko::Models::PARTICIPATION_MODE mode = Desko::Models::PARTICIPATION_MODE_MICROPHONE;
    bool video = true;
    std::vector<Pane> clicks;
    std::vector<std::string> hovers;  // "over 7 0", "out 7 0"
    std::vector<std::pair<ClientCore::QtUi::VideoDisplayWindow*, bool>> presentationClicks;
    int disconnections = 0;

public slots:
    void displayPaneMouseOver(uint32_t uid, bool content) override;
    void displayPaneMouseOut(uint32_t uid, bool content) override;
    void displayPaneClicked(QMouseEvent*, uint32_t uid, bool content, bool zoomable) override {
        clicks.push_back({uid, content, zoomable});
    }

protected:
    void disconnectNotify(const QMetaMethod&) override { ++disconnections; }
};

// The camera and the received pictures as the tests set them.
class FakeMedia : public Desko::Ui::DisplayMedia {
public:
    explicit FakeMedia(ClientCore::Models::UserModels* user) : m_user(user) {}
    ~FakeMedia() override;
    void startSelfView() override { ++selfViewUses; }
    void stopSelfView() override { --selfViewUses; }
    void setSelfViewFormat(bool) override {}
    videosurface* selfViewSurface(int64_t, int, int) override { return nullptr; }
    videosurface* streamSurface(ClientCore::Models::VideoStream*, int64_t, int, int) override;
    void setCameraMuted(bool muted) override;
    bool hasCamera() override { return camera; }
    // The picture every stream shows (a reference is taken; null: none).
    void setPicture(videosurface* s);

    std::atomic<bool> cameraMuted{false};
    std::atomic<bool> camera{true};  // the media layer counts one
    std::atomic<int> selfViewUses{0};

private:
    ClientCore::Models::UserModels* m_user;
    std::mutex m_lock;
    videosurface* m_picture = nullptr;
};

// Cases with user models (the camera's mute read from the fake media), a
// call with one received stream and the fake media installed.
class DisplayModelsTest : public ::testing::Test {
protected:
    class Services : public ClientCore::Models::UserModelsServices {
    public:
        bool startPreHello() override { return false; }
        bool isCameraMuted() override { return media && media->cameraMuted; }
        FakeMedia* media = nullptr;
    };
    static void SetUpTestSuite() { application(); }
    void SetUp() override;
    void TearDown() override;

    // The call of a device participation with one stream offering layouts.
    ClientCore::Models::Call* makeCall(uint32_t layouts);
    Desko::Models::VideoStream* firstStream(ClientCore::Models::Call* call);

    Services services;
    ClientCore::Models::UserModels* user = nullptr;
    std::unique_ptr<FakeMedia> media;
    std::vector<ClientCore::Models::Call*> calls;
    std::vector<uint32_t> participations;  // their active GUIDs' first words
};

// A YUV picture of w x h whose layout has the given panes (uid, x, w,
// content), each pane flat in its own shade; id tells pictures apart.
struct PaneSpec {
    uint32_t uid;
    int x, w;
    bool content;
};
videosurface* panesPicture(int w, int h, uint64_t id, const std::vector<PaneSpec>& panes);

}  // namespace DisplayTest
