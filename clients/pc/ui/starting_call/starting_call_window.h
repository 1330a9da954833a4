// The main window's middle screen (between the home screen and the in-call
// view), which every start or join of a call passes through: it takes the
// call (or joins the conference a lookup found), makes the chosen device
// the active endpoint, activates the call, shows who or what is called with
// a progress animation, asks for the passcode when the conference refuses
// the one given, tells failures in words, and hands over to the in-call
// view once the call's media session is connected or the called party
// answered. Made once by the main window (through the factory the program
// installs) and living as long as it; GUI thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <cstdint>

#include "clients/pc/models/call_parameters.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/starting_call_interface.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace ClientCore {
namespace Models {
class ServerObject;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Ui {

class StartingCallWindow : public SolidBackgroundWidget, public StartingCallInterface {
    Q_OBJECT

public:
    enum Page { PageProgress = 0, PagePasscode = 1 };
    enum Animation { AnimationNone = 0, AnimationRinging = 1, AnimationPreloader = 2 };
    static constexpr int kPreloaderTickMs = 125;
    static constexpr int kRingingTickMs = 250;
    static constexpr int kRingingFrames = 4;
    static constexpr int kPreloaderFrames = 9;

    explicit StartingCallWindow(StartingCallHost* host, QWidget* parent = nullptr);
    ~StartingCallWindow() override;

    // StartingCallInterface.
    QWidget* widget() override { return this; }
    void startCall(Models::Call* call, const Models::CallParameters& parameters) override;
    void startCallWithInvitees(Models::Call* call, const Models::CallParameters& parameters,
                               Models::CallParticipation* const* invitees, uint32_t count) override;
    void joinByUri(const LookupRecord& record, const QString& uri, const QString& passcode,
                   const Models::CallParameters& parameters) override;
    void joinByCallId(const LookupRecord& record, const QString& callId, const QString& passcode,
                      const Models::CallParameters& parameters) override;
    void joinByGuid(const vn_guid& conference, const Models::CallParameters& parameters) override;
    void showLinkLookup(const QString& address) override;
    void linkLookupFailed() override;
    void showSignInFailure(const QString& address, bool refused) override;
    void cancel() override;
    void reset() override;
    Models::Call* startingCall() const override { return m_call; }

    // What the window shows (tests and the walk).
    int page() const;
    QString nameText() const;
    QString stateText() const;
    bool failureShown() const;
    bool continueEnabled() const;
    // A failed sign-in's words and answers (shown by showSignInFailure).
    QString signInFailureText() const { return m_signInText->text(); }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* giveUpButton() const { return m_giveUp; }
    QLineEdit* passcodeField() const { return m_passcode; }
    uint32_t inviteeCount() const { return m_inviteeCount; }
    int animation() const { return m_animation; }
    // The frame the animation label shows (-1: none).
    int shownFrame() const { return m_shownFrame; }
    bool busy() const { return m_busy; }
    // The animation's timer (0: none), for tests that tick it by hand.
    int animationTimer() const { return m_timer; }
    // The picture names for a device pixel ratio.
    static QString ringingPicture(int n, qreal ratio);
    static QString preloaderPicture(int n, qreal ratio);

public slots:
    void cancelButtonPressed();
    void passCodeEntered();
    void textEntered(const QString& text);
    void activeEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool setLocally);
    void activeCallChanged(ClientCore::Models::ServerObject* call, bool setLocally);
    void xmppDisconnected();
    void endpointConnectionStatusChange(bool connected);
    void callStateChanged(uint32_t state);
    void callOutgoingStateChanged(uint32_t state);
    void callActivateFailed();
    void callSessionConnected();
    void callSessionFailed();
    void callDestroyed();
    void callLookupAlreadyKnown(Models::Call* call);
    void callAuthenticationFailure();
    void participantDestroyed();
    void participantDisconnectReason();
    // The conference listed the single invitee before the invitation's
    // answer came: the listed participation stands for the invitation from
    // then on, and the window follows it instead of the duplicate.
    void inviteeDuplicate(Models::CallParticipation* duplicate,
                          Models::CallParticipation* existing);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void buildPages();
    void loadPictures();
    // A call is taken: the back button, a reference and its state signals
    // (lookupKnown: also its lookup answer; joined: also its passcode
    // refusal).
    void takeCall(Models::Call* call, bool lookupKnown, bool joined);
    void storeParameters(const Models::CallParameters& parameters);
    void join(const LookupRecord& record, const QString& text, bool callId, const QString& passcode,
              const Models::CallParameters& parameters);
    void proceed();
    void joinThroughEndpoint();
    void ringDevice();
    void activate();
    void followInvitee(Models::CallParticipation* invitee);
    void enterTheCall();
    void showFailure(const QString& text);
    void hideSignInAnswers();
    void setBusy(bool busy);
    void startAnimation(Animation animation);
    void stopAnimation();
    void showFrame(int frame);
    void showPage(Page page);
    bool endpointConnected() const;
    ClientCore::Models::ServerObject* endpointObject() const;
    QString callName() const;
    QString inviteeNames() const;

    StartingCallHost* m_host;
    Models::Call* m_call = nullptr;  // referenced while held
    Models::Resource* m_endpoint = nullptr;
    bool m_endpointAwaited = false;  // set as the active endpoint, answer pending
    bool m_shareScreen = false;
    Models::LocalVideoSource* m_localSource = nullptr;
    Models::CallParticipation* m_invitees[kMaxInvitees] = {};  // referenced
    uint32_t m_inviteeCount = 0;
    LookupRecord m_record{};
    QString m_address;
    bool m_addressIsCallId = false;
    bool m_busy = false;
    bool m_callActive = false;
    bool m_ringing = false;
    bool m_passcodeEdited = false;
    QMetaObject::Connection m_back;
    QMetaObject::Connection m_duplicate;  // the single invitee's list
    int m_timer = 0;
    Animation m_animation = AnimationNone;
    uint8_t m_counter = 0;
    int m_shownFrame = -1;
    QPixmap m_ringingPictures[kRingingFrames];
    QPixmap m_preloaderPictures[kPreloaderFrames];

    QLabel* m_name;
    QStackedWidget* m_pages;
    QLabel* m_animationLabel;
    QLabel* m_state;
    QLineEdit* m_passcode;
    QPushButton* m_continue;
    QLabel* m_failure;
    QWidget* m_signInAnswers;  // holds the words and the two buttons below
    QLabel* m_signInText;
    QPushButton* m_retry;
    QPushButton* m_giveUp;
};

// The program's factory for the main window (setStartingCallFactory).
StartingCallInterface* makeStartingCallWindow(StartingCallHost* host, QWidget* parent);

}  // namespace Ui
}  // namespace Desko
