// The in-call controller of one call: this computer's participation
// (mode, local audio and video), which received streams are shown in which
// layout, the popped-out presentation window, the menus and the leave
// dialog, and the reactions to everything that changes the call. It reaches
// the call's media only through the model layer (participateWithMedia,
// setCallLayout, stopActiveCallMedia).
//
// Owner: the main window, which makes one per shown call (createCallView)
// and deletes it when it shows another call or none. GUI thread only.
#pragma once

#include <QPointer>
#include <cstdint>

#include "client_core/models/call.h"
#include "client_core/models/server_object.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call/call_layout_picker.h"
#include "clients/pc/ui/call/call_leave_dialog.h"
#include "clients/pc/ui/call_view_interface.h"

namespace ClientCore {
namespace Models {
class LocalVideoSource;
class Resource;
}  // namespace Models
}  // namespace ClientCore

namespace VnManagementClientMessages {
struct ResourceConnectionParameters;
}

namespace Desko {
namespace Models {
class CallParticipation;
class Resource;
class VideoStream;
}  // namespace Models

namespace Ui {

class CallLayoutPicker;
class ParticipantMenu;

// Layout values of this view (bit n of a stream's layout mask offers n).
enum CALL_LAYOUT : uint32_t {
    LAYOUT_AUDIO_ONLY = 0,
    LAYOUT_ALL_EQUAL = 1,
    LAYOUT_SPEAKER_ONLY = 2,
    LAYOUT_OVERLAID = 3,
    LAYOUT_STACKED = 4,
    LAYOUT_PRESENTATION = 5,
    LAYOUT_COMBINED = 6,
};

// Finds the last visited stream (other than excluded) that offers layout.
class StreamFinder : public ClientCore::Models::VideoStreamListEnumerator {
public:
    StreamFinder(uint32_t layout, ClientCore::Models::VideoStream* excluded = nullptr)
        : m_layout(layout), m_excluded(excluded) {}
    void visit(ClientCore::Models::VideoStream* stream) override;
    ClientCore::Models::VideoStream* found() const { return m_found; }
    // Runs over object's streams; answers found().
    ClientCore::Models::VideoStream* run(ClientCore::Models::ServerObjectBase* object);

private:
    uint32_t m_layout;
    ClientCore::Models::VideoStream* m_excluded;
    ClientCore::Models::VideoStream* m_found = nullptr;
};

// The automatic and user choice of the stream to show and its layout.
class StreamPicker : public ClientCore::Models::VideoStreamListEnumerator {
public:
    StreamPicker(uint32_t userLayout, bool useChoice, bool suppress, uint32_t mode)
        : m_user(userLayout), m_useChoice(useChoice), m_suppress(suppress), m_mode(mode) {}
    void visit(ClientCore::Models::VideoStream* stream) override;
    ClientCore::Models::VideoStream* picked() const { return m_picked; }
    uint32_t layout() const { return m_layout; }

private:
    void take(ClientCore::Models::VideoStream* stream, uint32_t layout) {
        m_picked = stream;
        m_layout = layout;
    }
    uint32_t m_user;
    bool m_useChoice;
    bool m_suppress;
    uint32_t m_mode;
    ClientCore::Models::VideoStream* m_picked = nullptr;
    uint32_t m_layout = 0;
};

class CallView : public CallViewInterface, public ClientCore::Models::VideoStreamListEnumerator {
    Q_OBJECT

public:
    // call: referenced for the view's life.
    explicit CallView(Models::Call* call, QObject* parent = nullptr);
    ~CallView() override;

    Models::Call* call() const override { return m_call; }
    uint32_t participationMode() const override { return m_mode; }
    void setParticipationMode(uint32_t mode) override;
    void updateLocalParticipation() override;
    bool localAudio() const override { return m_localAudio; }
    bool localVideo() const override { return m_localVideo; }
    void setLocalVideo(bool on) override;
    void suspendLocalMedia() override;
    Models::VideoStream* mainVideoStream() const override;
    bool hasVideoStreams() const override { return m_receivedCount > 0; }

    void setParticipantHighlighted(Models::CallParticipation* participant, bool on);
    CallLayoutPicker* createLayoutPicker(bool inMiniBar, QWidget* parent) override;
    // Null with one option (endsCall then says whether leaving ends the call).
    CallLeaveDialog* createLeaveDialog(bool* endsCall) override;
    // The screens and windows to present, each presented when chosen.
    MagicMenuWidget* createSharePanel() override;
    ParticipantMenu* createParticipantMenu(Models::CallParticipation* participant,
                                           bool withTitle);

    // What the view last chose and hands to the media (for the windows).
    Models::VideoStream* chosenStream() const { return m_chosenStream; }
    uint32_t chosenLayout() const { return m_chosenLayout; }
    uint32_t receivedCount() const { return m_receivedCount; }
    Models::VideoStream* receivedStream(uint32_t i) const;
    uint32_t receivedLayout(uint32_t i) const { return i < m_receivedCount ? m_received[i].layout : 0; }
    bool hasSeparateWindow() const { return m_separate != nullptr; }
    bool cameraMutedByChoice() const { return m_cameraMuted; }
    bool sessionConnectedFlag() const { return m_sessionConnected; }
    unsigned soundLoop() const { return m_soundLoop; }

    // The window for the popped-out presentation (process-wide; none: the
    // presentation stays in the main display).
    static void setPresentationWindowFactory(PresentationWindowFactory factory);

public slots:
    void chooseVideoStream();
    void dtmfPressed(char key);
    void leave();
    void stateChanged(uint32_t state, uint32_t oldState);
    void callParticipationAdded(QString clientJid, bool phone, bool audio, bool video,
                                bool presentation);
    void callParticipationRemoved(QString clientJid, bool phone, bool audio, bool video,
                                  bool presentation);
    void videoStreamCreated(Models::VideoStream* stream);
    void videoStreamDestroyed(Models::VideoStream* stream);
    void videoStreamLayoutsChanged(uint32_t newLayouts, uint32_t oldLayouts);
    void connectionCreated(Models::Resource* sink,
                           const VnManagementClientMessages::ResourceConnectionParameters* p);
    void connectionDestroyed(Models::Resource* sink);
    void sessionFailed();
    void sessionConnected();
    void outgoingStateChanged(uint32_t state, uint32_t oldState);
    void separateStreams(bool popout);
    void stopSeparateStreams();
    void callInfoChanged();
    void focusChanged(Models::CallParticipation* focusedParticipant);
    void endpointConnectionStatusChanged(bool connected);
    void removePressed(Models::CallParticipation* participant);
    void focusPressed(Models::CallParticipation* participant, bool checked);
    void audioMutePressed(Models::CallParticipation* participant);
    void videoMutePressed(Models::CallParticipation* participant);
    void end();
    void stopParticipating();
    void participantMenuDestroyed();
    void videoSourceAdded();
    void videoSourceRemoved();
    void displayPaneMouseOver(uint32_t uid, bool content) override;
    void displayPaneMouseOut(uint32_t uid, bool content) override;
    void displayPaneClicked(QMouseEvent* event, uint32_t uid, bool content,
                            bool contentZoomable) override;
    void activeEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool setLocally);
    void activeCallChanged(ClientCore::Models::ServerObject* call, bool setLocally);
    void videoStreamChosenByUser(uint32_t layout);

private:
    struct Received {
        QPointer<Models::VideoStream> stream;
        uint32_t layout = 0;
    };

    void visit(ClientCore::Models::VideoStream* stream) override;
    ClientCore::Models::Call* core() const;
    bool isActiveCall() const;
    bool inCall() const;
    void emitLocalParticipation();
    // Mode 0, local media off, microphone and camera unmuted, announced.
    void dropParticipation();
    void applyStreamChoice();
    void receive(const Received* entries, uint32_t count);
    void closeSeparateWindow();
    // Closes the separate window and chooses again when there was one.
    void closeSeparateAndChoose();
    // With an endpoint that the call is connected to: what it shows.
    void followEndpointConnection();
    bool presentationExists();

    Models::Call* m_call;  // referenced for the view's life
    unsigned m_soundLoop = 0;
    uint32_t m_mode = 0;
    bool m_localAudio = false;
    bool m_localVideo = false;
    bool m_sessionConnected = false;
    QPointer<Models::CallParticipation> m_highlighted;
    QPointer<Models::CallParticipation> m_hovered;
    int m_openParticipantMenus = 0;
    bool m_userChose = false;
    bool m_presentationAtChoice = false;
    uint32_t m_userLayout = 0;
    bool m_cameraMuted = false;
    QPointer<Models::VideoStream> m_chosenStream;
    uint32_t m_chosenLayout = 0;
    Received m_received[2];
    uint32_t m_receivedCount = 0;
    PresentationWindowInterface* m_separate = nullptr;  // owned
    bool m_poppedOut = false;
    QPointer<QObject> m_watchedEndpoint;  // a Models::Resource
};

// The active endpoint when it is a resource (null: none), and its number of
// screens (0 for none). GUI thread, no lock held.
ClientCore::Models::Resource* activeEndpointResource();
uint32_t endpointScreens(ClientCore::Models::Resource* endpoint);

// The program's factory for the main window (setCallViewFactory).
CallViewInterface* makeCallView(Models::Call* call);

}  // namespace Ui
}  // namespace Desko
