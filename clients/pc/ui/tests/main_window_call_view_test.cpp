// The main window runs its in-call screen through a call view made per
// shown call: the view's video goes to the call display (stream or lobby),
// its session failure to the failure dialog, a locked session to its local
// media.
#include <gtest/gtest.h>

#include <QDialog>
#include <QSettings>
#include <memory>
#include <string>
#include <vector>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;

namespace {

std::vector<std::string> g_seen;  // what the fakes were asked, in order

class FakeCallView : public CallViewInterface {
public:
    explicit FakeCallView(Desko::Models::Call* call) : m_call(call) {}
    Desko::Models::Call* call() const override { return m_call; }
    uint32_t participationMode() const override { return m_mode; }
    void setParticipationMode(uint32_t mode) override {
        m_mode = mode;
        g_seen.push_back("mode " + std::to_string(mode));
    }
    void updateLocalParticipation() override { g_seen.push_back("update"); }
    bool localAudio() const override { return audio; }
    bool localVideo() const override { return video; }
    void setLocalVideo(bool on) override {
        video = on;
        g_seen.push_back(on ? "video on" : "video off");
    }
    void suspendLocalMedia() override { g_seen.push_back("suspend"); }
    Desko::Models::VideoStream* mainVideoStream() const override { return nullptr; }
    bool hasVideoStreams() const override { return false; }
    void displayPaneMouseOver(uint32_t, bool) override {}
    void displayPaneMouseOut(uint32_t, bool) override {}
    void displayPaneClicked(QMouseEvent*, uint32_t, bool, bool) override {}

    bool audio = false;
    bool video = false;

private:
    Desko::Models::Call* m_call;
    uint32_t m_mode = 0;
};

class FakeDisplay : public CallDisplayInterface {
public:
    void showStream(Desko::Models::VideoStream*, CallViewInterface*) override {
        g_seen.push_back("stream");
    }
    void showLobby(CallViewInterface* view) override {
        g_seen.push_back(view ? "lobby" : "lobby without view");
    }
    void clearDisplay() override { g_seen.push_back("clear"); }
    bool hasStream() const override { return false; }
    QSize displaySize() const override { return QSize(640, 360); }
    void toggleZoom(const QPoint&) override {}
    void setDisplayDebug(bool on) override { g_seen.push_back(on ? "debug on" : "debug off"); }
};

class MainWindowCallView : public ::testing::Test {
protected:
    void SetUp() override {
        DeskoTest::signInStack();
        QSettings().clear();
        setBrandingOptions(ClientCore::Branding::BrandingOptions());
        g_seen.clear();
        setCallViewFactory([](Desko::Models::Call* call) -> CallViewInterface* {
            g_seen.push_back("made");
            return new FakeCallView(call);
        });
    }
    void TearDown() override { setCallViewFactory(nullptr); }
};

}  // namespace

TEST_F(MainWindowCallView, TheShownCallsViewDrivesTheDisplayTheDialogAndTheLock) {
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    FakeDisplay display;
    window->setCallDisplay(&display);
    EXPECT_EQ(window->inCallView(), nullptr);

    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::Call* call = user->createCall(ClientCore::Models::CallParameters{});
    ASSERT_NE(call, nullptr);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(this, __FILE__, __LINE__);

    window->activeCallChanged(call, true);
    auto* view = dynamic_cast<FakeCallView*>(window->inCallView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->call(), adapter);

    // No stream received: the lobby.
    g_seen.clear();
    emit view->videoAvailable(false);
    EXPECT_EQ(g_seen, std::vector<std::string>{"lobby"});

    // The session failed after it connected: the failure dialog.
    emit view->showSessionFailedDialog();
    auto* dialog = window->findChild<DiagnosticsWindow*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();

    // Locked with local audio: local media stop; with video only: video off.
    g_seen.clear();
    view->audio = true;
    window->sessionLocked();
    view->audio = false;
    view->video = true;
    window->sessionLocked();
    EXPECT_EQ(g_seen, (std::vector<std::string>{"suspend", "video off"}));

    // The call goes: the display is cleared and the view goes later.
    QPointer<CallViewInterface> gone(view);
    g_seen.clear();
    window->callDestroyed();
    EXPECT_EQ(window->inCallView(), nullptr);
    EXPECT_EQ(g_seen.front(), "clear");
    EXPECT_TRUE(DeskoTest::waitProcessing([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull();
    }));

    {
        ClientCore::Models::TreeLock tree(*user);
        if (!call->isDestroySignalled()) call->signalDestroy();
    }
    adapter->release(this, __FILE__, __LINE__);
    window->systemTrayQuitSelected();
}

// The machine stays awake exactly while this computer takes part in the
// shown call, as the call view tells its participation.
TEST_F(MainWindowCallView, KeepsAwakeWhileThisComputerTakesPartInTheCall) {
    static std::vector<bool> wishes;
    wishes.clear();
    setKeepAwakeFunction([](bool awake) { wishes.push_back(awake); });
    char name[] = "desko";
    char* argv[] = {name};
    auto window = std::make_unique<MainWindow>(1, argv);
    ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
    ASSERT_NE(user, nullptr);
    ClientCore::Models::Call* call = user->createCall(ClientCore::Models::CallParameters{});
    ASSERT_NE(call, nullptr);
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    ASSERT_NE(adapter, nullptr);
    adapter->reference(this, __FILE__, __LINE__);

    window->activeCallChanged(call, true);
    auto* view = dynamic_cast<FakeCallView*>(window->inCallView());
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(wishes.empty());
    EXPECT_FALSE(wishes.back()) << "shown, but not yet taking part";

    struct Step {
        const char* what;
        uint32_t mode;
        bool awake;
    };
    const Step steps[] = {
        {"full participation", 2, true},
        {"stopped participating (another device took over)", 0, false},
        {"presentation only", 1, true},
        {"left", 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        view->setParticipationMode(s.mode);
        emit view->localParticipationChanged(s.mode, false, false);
        EXPECT_EQ(wishes.back(), s.awake);
    }
    view->setParticipationMode(2);
    emit view->localParticipationChanged(2, true, true);
    window->callDestroyed();
    EXPECT_FALSE(wishes.back()) << "no call shown";

    setKeepAwakeFunction(nullptr);
    {
        ClientCore::Models::TreeLock tree(*user);
        if (!call->isDestroySignalled()) call->signalDestroy();
    }
    adapter->release(this, __FILE__, __LINE__);
    window->systemTrayQuitSelected();
}
