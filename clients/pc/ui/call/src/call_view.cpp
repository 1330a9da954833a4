/*
 * Steers one call on this computer, turning model signals and user actions into a participation
 * mode, local audio and video flags and a set of streams to receive. Most events end in
 * chooseVideoStream(), where a StreamPicker visits the call's streams; applyStreamChoice() then
 * splits the result between an endpoint and this computer, and receive() hands it to the models
 * and the separate presentation window. m_mode governs it all: at 0 no stream is chosen, and local
 * audio and video are normally sent only at 2. Mode and flags must be set before choosing, because
 * receive() passes them on.
 */
#include "clients/pc/ui/call/call_view.h"

#include <QMouseEvent>
#include <QWidget>
#include <cstdio>

#include "client_core/models/participant_call_participation.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/resource.h"
#include "client_core/models/video_stream.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/ui/call/call_layout_picker.h"
#include "clients/pc/ui/call/call_leave_dialog.h"
#include "clients/pc/ui/call/call_menus.h"
#include "clients/pc/ui/call/display_adapters.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/sounds.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "common/vn_environment/vn_clock.h"

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

// A function-local static is built on first use, so the factory can be set before any view exists.
// While it is empty, receive() opens no separate window.
PresentationWindowFactory& presentationWindowFactory() {
    static PresentationWindowFactory factory;
    return factory;
}

// getLayouts() is a bit mask indexed by layout number: layout 5 is tested with 1 << 5 = 0x20. A
// null stream offers nothing.
bool offers(Core::VideoStream* stream, uint32_t layout) {
    return stream && (stream->getLayouts() & (1u << layout)) != 0;
}

Models::VideoStream* streamAdapter(Core::VideoStream* stream) {
    return dynamic_cast<Models::VideoStream*>(stream);
}

QSize videoDisplaySize() {
    MainWindow* window = getMainWindow();
    CallDisplayInterface* display = window ? window->callDisplay() : nullptr;
    return display ? display->displaySize() : QSize();
}

}  // namespace

Core::Resource* activeEndpointResource() {
    return dynamic_cast<Core::Resource*>(Models::getActiveEndpoint());
}

// Gives 0 without an endpoint or user models, so callers treat that case like an endpoint with no
// screen. The URI is discarded; getUri() is called for the screen count, with the model tree
// locked meanwhile.
uint32_t endpointScreens(Core::Resource* endpoint) {
    Core::UserModels* user = Models::getUserModels();
    if (!endpoint || !user) return 0;
    char uri[256];
    uint32_t screens = 0;
    Core::TreeLock tree(*user);
    endpoint->getUri(uri, sizeof uri, &screens);
    return screens;
}

// ------------------------------------------------------------ finders

void StreamFinder::visit(Core::VideoStream* stream) {
    // A later match overwrites an earlier one, so the last fitting stream wins. The excluded
    // stream is skipped even if it offers the layout.
    if (stream != m_excluded && offers(stream, m_layout)) m_found = stream;
}

Core::VideoStream* StreamFinder::run(Core::ServerObjectBase* object) {
    if (object) object->enumerateVideoStreams(this);
    return m_found;
}

// Runs once per stream and carries its pick from one visit to the next. A valid user choice comes
// first, then a presentation, then the ordinary layouts, which need mode 2.
void StreamPicker::visit(Core::VideoStream* stream) {
    // Once the user's layout has been taken, later streams can't replace it. A user layout of 0
    // ends each visit here, so nothing is picked at all.
    if (m_useChoice && (m_layout == m_user || m_user == 0)) return;
    if (m_useChoice && m_user != 0 && offers(stream, m_user)) {
        take(stream, m_user);
        return;
    }
    // A user choice this stream can't serve falls through to the automatic rules, whose pick
    // stands until a stream with the wanted layout turns up. Outside mode 1 the combined layout
    // beats the plain presentation, also when an earlier stream supplied it.
    if (!m_suppress && (offers(stream, LAYOUT_PRESENTATION) || offers(stream, LAYOUT_COMBINED))) {
        if (m_mode == 1) {
            take(stream, LAYOUT_PRESENTATION);
        } else if (offers(stream, LAYOUT_COMBINED)) {
            take(stream, LAYOUT_COMBINED);
        } else if (m_layout != LAYOUT_COMBINED) {
            take(stream, LAYOUT_PRESENTATION);
        }
        // Reached even if nothing was taken, so a stream with a presentation never competes
        // through the ordinary layouts below.
        return;
    }
    if (m_mode != 2) return;
    uint32_t b = 0;
    if (offers(stream, LAYOUT_OVERLAID)) {
        b = LAYOUT_OVERLAID;
    } else if (offers(stream, LAYOUT_ALL_EQUAL)) {
        b = LAYOUT_ALL_EQUAL;
    } else if (offers(stream, LAYOUT_SPEAKER_ONLY)) {
        b = LAYOUT_SPEAKER_ONLY;
    }
    // An ordinary layout must not displace a presentation found earlier: if the first stream gave
    // LAYOUT_COMBINED and the second offers only LAYOUT_OVERLAID, the first stays.
    if (m_layout == LAYOUT_COMBINED || m_layout == LAYOUT_PRESENTATION || b == 0) return;
    take(stream, b);
}

// ------------------------------------------------------------ construction

void CallView::setPresentationWindowFactory(PresentationWindowFactory factory) {
    presentationWindowFactory() = std::move(factory);
}

CallView::CallView(Models::Call* call, QObject* parent) : CallViewInterface(parent), m_call(call) {
    // Held for the view's whole life and given back in the destructor, with the same owner
    // argument in both calls.
    m_call->reference(this, __FILE__, __LINE__);
    Core::Call* c = core();
    // The present state and the existing streams go through the same handlers as later changes,
    // because the signals that announced them were sent before this view existed.
    stateChanged(c->getState(), c->getState());
    c->enumerateVideoStreams(this);

    connect(call, &Models::Call::signalStateChanged, this, &CallView::stateChanged);
    connect(call, &Models::Call::signalVideoStreamCreated, this, &CallView::videoStreamCreated);
    connect(call, &Models::Call::signalVideoStreamDestroyed, this,
            &CallView::videoStreamDestroyed);
    connect(call, &Models::Call::signalAudioStreamCreated, this, &CallView::chooseVideoStream);
    connect(call, &Models::Call::signalAudioStreamDestroyed, this, &CallView::chooseVideoStream);
    connect(call, &Models::Call::signalCallParticipationAdded, this,
            &CallView::callParticipationAdded);
    // Modified and added share a handler, which must therefore cope with being called repeatedly
    // for the same device.
    connect(call, &Models::Call::signalCallParticipationModified, this,
            &CallView::callParticipationAdded);
    connect(call, &Models::Call::signalCallParticipationRemoved, this,
            &CallView::callParticipationRemoved);
    connect(call, &Models::Call::signalConnectionCreated, this, &CallView::connectionCreated);
    connect(call, &Models::Call::signalConnectionDestroyed, this, &CallView::connectionDestroyed);
    connect(call, &Models::Call::signalSessionFailed, this, &CallView::sessionFailed);
    connect(call, &Models::Call::signalSessionConnected, this, &CallView::sessionConnected);
    connect(call, &Models::Call::signalOutgoingStateChanged, this,
            &CallView::outgoingStateChanged);
    connect(call, &Models::Call::signalInfoChanged, this, &CallView::callInfoChanged);
    if (MediaSettingsObject* media = MediaSettingsObject::instance()) {
        connect(media, &MediaSettingsObject::signalVideoSourceAdded, this,
                &CallView::videoSourceAdded);
        connect(media, &MediaSettingsObject::signalVideoSourceRemoved, this,
                &CallView::videoSourceRemoved);
    }
    Models::ModelEventHandler* models = Models::getModelEventHandler();
    connect(models, &Models::ModelEventHandler::signalActiveEndpointChanged, this,
            &CallView::activeEndpointChanged);
    connect(models, &Models::ModelEventHandler::signalActiveCallChanged, this,
            &CallView::activeCallChanged);
    connect(models, &Models::ModelEventHandler::signalLocalSourcePresented, this,
            &CallView::chooseVideoStream);
    if (auto* list = dynamic_cast<Models::ParticipantList*>(c->getParticipantList()))
        connect(list, &Models::ParticipantList::signalFocusChanged, this, &CallView::focusChanged);

    bool setLocally = false;
    // If the call was made active here before the view was built, signalActiveCallChanged has
    // already passed, so the participation is picked up now.
    if (Models::getActiveCall(&setLocally) == c && setLocally) {
        const uint32_t mode = m_call->participationMode();
        if (mode == 2 && c->isRinging()) Models::setAudioMute(false);
        if (mode != m_mode) m_userChose = false;
        m_mode = mode;
        updateLocalParticipation();
    }
    emit leaveOptionsChanged();
    emit audioBlockStatusChanged(c->isAudioRxMuted());
    emit videoBlockStatusChanged(c->isVideoRxMuted());
}

CallView::~CallView() {
    // A loop handle of 0 means no sound is playing. Without this the ringback would go on after
    // the view is gone.
    if (m_soundLoop) stopSoundLoop(m_soundLoop);
    // Deleted directly and not through closeSeparateWindow(), so no signal leaves a view that is
    // being destroyed.
    delete m_separate;
    m_separate = nullptr;
    m_call->release(this, __FILE__, __LINE__);
}

// Returns null for a null call or one that is not also a Core::Call. The methods of the view use
// core() without a null check and depend on this test.
CallViewInterface* makeCallView(Models::Call* call) {
    if (!call || !dynamic_cast<Core::Call*>(call)) return nullptr;
    auto* view = new CallView(call);
    // The displays reach the view through its child.
    new CallViewDisplay(view);
    return view;
}

void CallView::visit(Core::VideoStream* stream) {
    videoStreamCreated(streamAdapter(stream));
}

Core::Call* CallView::core() const {
    return dynamic_cast<Core::Call*>(m_call);
}

bool CallView::isActiveCall() const {
    return Models::getActiveCall() == core();
}

bool CallView::inCall() const {
    return core()->getState() == Core::CALL_STATE_IN_CALL;
}

Models::VideoStream* CallView::mainVideoStream() const {
    return receivedStream(0);
}

// An index at or past m_receivedCount gives null, so entries left over from an earlier, longer
// list are not seen.
Models::VideoStream* CallView::receivedStream(uint32_t i) const {
    return i < m_receivedCount ? m_received[i].stream.data() : nullptr;
}

bool CallView::presentationExists() {
    return StreamFinder(LAYOUT_PRESENTATION).run(core()) != nullptr;
}

// ------------------------------------------------------------ participation

void CallView::setParticipationMode(uint32_t mode) {
    if (mode == 2 && core()->isRinging()) Models::setAudioMute(false);
    if (mode != m_mode) m_userChose = false;
    m_mode = mode;
}

void CallView::emitLocalParticipation() {
    emit localParticipationChanged(m_mode, m_localVideo, m_localAudio);
}

// Derives the local flags from who carries the call. An endpoint takes the audio, and the video
// too if it has a screen: in mode 2 with one screen both flags are false, with none video stays
// true. Online phone audio takes only the audio. Otherwise both flags are true exactly in mode 2.
void CallView::updateLocalParticipation() {
    if (Core::Resource* endpoint = activeEndpointResource()) {
        m_localAudio = false;
        m_localVideo = endpointScreens(endpoint) == 0 && m_mode == 2;
    } else if (core()->hasOnlinePhoneAudioParticipation()) {
        m_localAudio = false;
        m_localVideo = m_mode == 2;
    } else {
        m_localAudio = m_localVideo = m_mode == 2;
        if (m_mode == 1) m_poppedOut = false;
    }
    emitLocalParticipation();
    chooseVideoStream();
}

void CallView::setLocalVideo(bool on) {
    m_localVideo = on;
    emitLocalParticipation();
    chooseVideoStream();
}

// The mode is kept, unlike in dropParticipation(), so the stream choice below still runs and
// reception continues.
void CallView::suspendLocalMedia() {
    // Local audio and video stop; the call and what is received stay.
    m_localAudio = false;
    m_localVideo = false;
    emitLocalParticipation();
    chooseVideoStream();
}

// Gives up participation in the view's own state and clears both mutes, but stops no media:
// callers follow it with leave() or stopActiveCallMedia(). At mode 0 chooseVideoStream() returns
// at once.
void CallView::dropParticipation() {
    m_mode = 0;
    m_localAudio = false;
    m_localVideo = false;
    Models::setAudioMute(false);
    Models::setVideoMute(false);
    emitLocalParticipation();
}

// Switching off a participant who is not the highlighted one changes nothing: with A highlighted,
// an off for B announces A's pane again.
void CallView::setParticipantHighlighted(Models::CallParticipation* participant, bool on) {
    if (on) {
        m_highlighted = participant;
    } else if (m_highlighted == participant) {
        m_highlighted = nullptr;
    }
    if (m_highlighted) {
        emit highlightPane(m_highlighted->getUid());
    } else {
        emit clearHighlightPane();
    }
}

// ------------------------------------------------------------ the stream choice

void CallView::chooseVideoStream() {
    // Outside these conditions the previous choice is left untouched and no signal is sent.
    if (m_mode == 0 || !isActiveCall() || !inCall()) return;
    const bool presentation = presentationExists();
    // The user's choice holds only while the presence of a presentation is as it was when
    // choosing; layout 0 holds regardless. If the user chose without a presentation and one
    // starts, the automatic rules take over, and the choice applies again when it ends.
    const bool useChoice =
        m_userChose && (m_presentationAtChoice == presentation || m_userLayout == 0);
    // The picker passes over presentations while this computer presents without an endpoint, or
    // while the presentation is popped out and so gets its own entry later.
    const bool suppress =
        (Models::getPresentedLocalSource() && !Models::getActiveEndpoint()) || m_poppedOut;
    StreamPicker picker(m_userLayout, useChoice, suppress, m_mode);
    core()->enumerateVideoStreams(&picker);
    m_chosenStream = streamAdapter(picker.picked());
    m_chosenLayout = m_chosenStream ? picker.layout() : 0;
    // Applied before the signal, so listeners to layoutChanged already find the new set of
    // received streams.
    applyStreamChoice();
    emit layoutChanged(m_chosenStream, m_chosenLayout);
}

// Works from the stored choice without picking again, so a change of video sources can simply
// repeat it.
void CallView::applyStreamChoice() {
    Core::Resource* endpoint = activeEndpointResource();
    const bool chosen = m_chosenStream != nullptr;
    if (endpoint && endpointScreens(endpoint) >= 1 && endpoint->isConnected()) {
        // The endpoint shows the call; this computer only the presentation.
        Received entry;
        entry.stream = streamAdapter(StreamFinder(LAYOUT_PRESENTATION).run(core()));
        entry.layout = LAYOUT_PRESENTATION;
        // While a local source is presented nothing is received here, even if the call has a
        // presentation stream.
        const bool one = entry.stream && !Models::getPresentedLocalSource();
        receive(&entry, one ? 1 : 0);
        // Tells the endpoint which displays to fill: LAYOUT_COMBINED sets both main and extended,
        // LAYOUT_PRESENTATION only extended, and other layouts only main.
        const bool main = chosen && m_chosenLayout != LAYOUT_PRESENTATION;
        const bool extended = chosen && (m_chosenLayout == LAYOUT_PRESENTATION ||
                                         m_chosenLayout == LAYOUT_COMBINED);
        printf("remoteVideoStreamChosen main: %d, mainLayout: %d, extended: %d \n", main ? 1 : 0,
               static_cast<int>(m_chosenLayout), extended ? 1 : 0);
        Models::setCallLayout(main, m_chosenLayout, extended);
        return;
    }
    // Two entries are the most there can be: the chosen stream and a popped-out presentation. The
    // finder excludes the chosen stream so that it isn't received twice.
    Received list[2];
    uint32_t count = 0;
    if (chosen) {
        list[count].stream = m_chosenStream;
        list[count++].layout = m_chosenLayout;
    }
    if (m_poppedOut) {
        // With no chosen stream the presentation is received alone (entry 0,
        // the main display): no entry is ever without its stream.
        Core::VideoStream* other = StreamFinder(LAYOUT_PRESENTATION, m_chosenStream).run(core());
        if (other) {
            list[count].stream = streamAdapter(other);
            list[count++].layout = LAYOUT_PRESENTATION;
        }
    }
    receive(list, count);
    printf("remoteVideoStreamChosen main: %d, mainLayout: %d, extended: %d \n", 1,
           static_cast<int>(m_chosenLayout), 1);
    Models::setCallLayout(true, m_chosenLayout, true);
}

// Entry 0 belongs to the main display and entry 1 to the separate window. Calls that are not
// active are ignored, so a background view can't take over the media.
void CallView::receive(const Received* entries, uint32_t count) {
    if (!isActiveCall()) return;
    m_receivedCount = 0;
    Core::VideoStream* streams[2] = {};
    // Entries without a stream are dropped and the rest move up: from an empty entry and a
    // presentation, the presentation lands at index 0 and the count is 1.
    for (uint32_t i = 0; i < count && i < 2; ++i) {
        if (!entries[i].stream) continue;
        m_received[m_receivedCount] = entries[i];
        streams[m_receivedCount++] = entries[i].stream.data();
    }
    for (uint32_t i = 0; i < m_receivedCount; ++i) {
        Models::VideoStream* stream = m_received[i].stream.data();
        stream->setLayout(m_received[i].layout);
        if (i == 0) {
            const QSize size = videoDisplaySize();
            stream->setDisplaySize(static_cast<uint32_t>(size.width()),
                                   static_cast<uint32_t>(size.height()));
        } else if (!m_separate && presentationWindowFactory()) {
            // The window's callback may run after the view has gone, so it holds a guarded pointer
            // instead of this.
            QPointer<CallView> self(this);
            m_separate = presentationWindowFactory()(stream, [self] {
                if (self) self->stopSeparateStreams();
            });
            if (m_separate) {
                QWidget* window = m_separate->window();
                window->show();
                stream->setDisplaySize(static_cast<uint32_t>(window->width()),
                                       static_cast<uint32_t>(window->height()));
                emit presentationWindowActive(true);
            }
        }
    }
    // With nothing to receive and mode 0 the media is left alone, since this computer takes no
    // part in it.
    if (m_receivedCount > 0 || m_mode != 0) {
        Models::participateWithMedia(streams, m_receivedCount, m_localVideo, m_localAudio,
                                     m_localAudio, 0, m_mode == 1 ? 1u : 0u);
        updateKeepAwake();
    }
    // With fewer than two streams the window has nothing to show. Closing also clears m_poppedOut,
    // so a pop-out ends by itself once its presentation stops.
    if (m_receivedCount < 2) closeSeparateWindow();
    emit videoAvailable(m_receivedCount != 0);
}

void CallView::closeSeparateWindow() {
    m_poppedOut = false;
    if (!m_separate) return;
    PresentationWindowInterface* window = m_separate;
    // Cleared before the window is touched: if showing or deleting it calls back into
    // stopSeparateStreams(), the null pointer prevents a second delete.
    m_separate = nullptr;
    if (QWidget* widget = window->window()) widget->showNormal();
    delete window;
    emit presentationWindowActive(false);
}

// Chooses anew only if a window was open; callers that need a fresh choice in any case make it
// themselves.
void CallView::closeSeparateAndChoose() {
    const bool existed = m_separate != nullptr;
    closeSeparateWindow();
    if (existed) chooseVideoStream();
}

void CallView::videoStreamChosenByUser(uint32_t layout) {
    m_userChose = true;
    m_userLayout = layout;
    // Recorded before choosing, because chooseVideoStream() compares it with the current state to
    // decide whether the choice still holds.
    m_presentationAtChoice = presentationExists();
    if (layout == LAYOUT_AUDIO_ONLY) {
        closeSeparateAndChoose();
        // m_cameraMuted records that the mute was made here. Going to audio only and back unmutes
        // the camera, but a camera the user had muted beforehand stays muted.
        if (Models::getVideoMuteState() == Core::MUTE_STATE_NOT_MUTED) {
            Models::setVideoMute(true);
            m_cameraMuted = true;
        }
    } else if (m_cameraMuted) {
        Models::setVideoMute(false);
        m_cameraMuted = false;
    }
    chooseVideoStream();
}

// Popping out only sets flags: the next choice suppresses the presentation in the main picture,
// and receive() opens the window for it as the second stream. The user's layout is dropped so that
// the automatic rules fill the main picture.
void CallView::separateStreams(bool popout) {
    if (popout) {
        m_userChose = false;
        m_poppedOut = true;
    } else {
        m_poppedOut = false;
        closeSeparateAndChoose();
    }
    chooseVideoStream();
}

void CallView::stopSeparateStreams() {
    m_poppedOut = false;
    closeSeparateAndChoose();
}

void CallView::videoSourceAdded() {
    applyStreamChoice();
}

void CallView::videoSourceRemoved() {
    applyStreamChoice();
}

// ------------------------------------------------------------ streams and connections

void CallView::followEndpointConnection() {
    Core::Resource* endpoint = activeEndpointResource();
    if (!endpoint) return;
    VnManagementClientMessages::ResourceConnectionParameters parameters{};
    if (core()->findConnection(endpoint, &parameters))
        connectionCreated(Models::resourceAdapter(endpoint), &parameters);
}

void CallView::videoStreamCreated(Models::VideoStream* stream) {
    chooseVideoStream();
    // Comes after the choice so that the layout the endpoint really uses has the last word.
    followEndpointConnection();
    if (!stream) return;
    // A stream can arrive both from the constructor's enumeration and by signal; the unique
    // connection keeps its handler from running twice per change. A null stream still causes a new
    // choice above.
    connect(stream, &Models::VideoStream::signalLayoutsChanged, this,
            &CallView::videoStreamLayoutsChanged, Qt::UniqueConnection);
}

void CallView::videoStreamDestroyed(Models::VideoStream*) {
    chooseVideoStream();
}

void CallView::videoStreamLayoutsChanged(uint32_t newLayouts, uint32_t oldLayouts) {
    // Masks use the numbering of offers(): 0x20 is layout 5 and 0x60 covers 5 and 6. Losing either
    // one is reported: from 0x60 to 0x40, 0x60 & ~0x40 leaves 0x20, so the signal goes out
    // although layout 6 remains.
    if (!(newLayouts & 0x20)) m_presentationAtChoice = false;
    if ((oldLayouts & 0x60) & ~newLayouts) emit presentationStreamDestroyed();
    chooseVideoStream();
    followEndpointConnection();
}

// Records and announces what the endpoint shows without changing what is received here. A main
// picture takes precedence over a presentation, and with neither the layout is 0.
void CallView::connectionCreated(
    Models::Resource*, const VnManagementClientMessages::ResourceConnectionParameters* p) {
    if (!p) return;
    uint32_t layout = 0;
    if (p->main) {
        layout = p->layout;
    } else if (p->presentation) {
        layout = LAYOUT_PRESENTATION;
    }
    m_chosenStream = streamAdapter(StreamFinder(layout).run(core()));
    m_chosenLayout = layout;
    emit layoutChanged(m_chosenStream, m_chosenLayout);
}

void CallView::connectionDestroyed(Models::Resource*) {}

// ------------------------------------------------------------ call and session state

void CallView::stateChanged(uint32_t state, uint32_t) {
    // Makes sessionFailed() ignore failures until a session connects again, and lets the next
    // connection count as a first one.
    if (state != Core::CALL_STATE_IN_CALL) m_sessionConnected = false;
    if (state == Core::CALL_STATE_ACTIVE || state == Core::CALL_STATE_INVITED) {
        emit videoAvailable(false);
    } else if (state == Core::CALL_STATE_ON_HOLD) {
        m_localAudio = false;
        m_localVideo = false;
        emit videoAvailable(false);
        emitLocalParticipation();
    } else if (state == Core::CALL_STATE_ENDED) {
        m_mode = 0;
        emitLocalParticipation();
    }
    // Takes effect only in the in-call state; for the others chooseVideoStream() returns early, so
    // the video signal sent above stands.
    chooseVideoStream();
}

void CallView::sessionFailed() {
    // A failure before any session connected, or a second one after the call left the in-call
    // state, brings up no dialog.
    if (!m_sessionConnected) return;
    dropParticipation();
    Models::stopActiveCallMedia();
    updateKeepAwake();
    showHomeScreen();
    emit showSessionFailedDialog();
}

void CallView::sessionConnected() {
    // Tested before the flag is set, so a repeated connect within the same call stays silent.
    if (core()->getOutgoingState() == 3 && !m_sessionConnected) playSound(SOUND_JOIN_CALL);
    m_sessionConnected = true;
}

void CallView::outgoingStateChanged(uint32_t state, uint32_t oldState) {
    printf("Outgoing state change %u->%u\n", oldState, state);
    // The old loop is stopped before state 2 may start a new one; otherwise a repeated state 2
    // would lose the handle of a loop still playing.
    if (state <= 3 && m_soundLoop) {
        stopSoundLoop(m_soundLoop);
        m_soundLoop = 0;
    }
    if (state == 2) m_soundLoop = playSoundLoop(SOUND_RINGBACK);
    if (state == 3 && m_mode != 0) playSound(SOUND_JOIN_CALL);
}

void CallView::callInfoChanged() {
    emit leaveOptionsChanged();
    // The models' clock: the one the call stamps the flags' changes with.
    Core::UserModels* user = Models::getUserModels();
    const uint64_t now = user ? user->clock().msSinceStart() : vn_clock_ms_since_start();
    uint64_t changed = 0;
    const bool audio = core()->isAudioRxMuted(&changed);
    // Only changes less than 5000 ms old are announced, since this handler runs for other call
    // changes too. With a change at 10000, a call at 14999 emits and one at 15000 doesn't. A stamp
    // later than now is not treated as recent.
    if (now >= changed && now - changed < 5000) emit audioBlockStatusChanged(audio);
    changed = 0;
    const bool video = core()->isVideoRxMuted(&changed);
    if (now >= changed && now - changed < 5000) emit videoBlockStatusChanged(video);
}

void CallView::focusChanged(Models::CallParticipation*) {
    chooseVideoStream();
}

void CallView::dtmfPressed(char key) {
    const char text[2] = {key, 0};
    core()->sendDtmf(text);
}

void CallView::leave() {
    // Mode 0 comes first, so state signals caused by leaving can't choose streams again.
    dropParticipation();
    core()->leave();
    playSound(SOUND_LEAVE_CALL);
}

void CallView::end() {
    dropParticipation();
    core()->leave();
    core()->endConference();
    playSound(SOUND_LEAVE_CALL);
}

// Unlike leave(), this doesn't leave the call: only this computer's media stops and the home
// screen returns.
void CallView::stopParticipating() {
    dropParticipation();
    Models::stopActiveCallMedia();
    updateKeepAwake();
    showHomeScreen();
}

// ------------------------------------------------------------ the active call and endpoint

void CallView::activeCallChanged(Core::ServerObject* call, bool setLocally) {
    if (call && call == core()) {
        if (setLocally) m_mode = m_call->participationMode();
        m_localAudio = false;
        m_localVideo = inCall() && m_mode == 2;
    } else {
        // The mutes belong to the models and not to this call, so they are cleared to keep them
        // from carrying over to the next active call.
        Models::setAudioMute(false);
        Models::setVideoMute(false);
        // Set before the window is closed, so the choice made by closeSeparateAndChoose() returns
        // without touching the other call's media.
        m_mode = 0;
        m_localAudio = false;
        m_localVideo = false;
        closeSeparateAndChoose();
        emit presentationStreamDestroyed();
    }
    emitLocalParticipation();
    chooseVideoStream();
}

// A null object, or one that isn't a resource, means there is no endpoint now. setLocally tells
// whether this computer made the change; only then does the mode become 2, or do audio and video
// both come back here.
void CallView::activeEndpointChanged(Core::ServerObject* object, bool setLocally) {
    auto* endpoint = dynamic_cast<Core::Resource*>(object);
    if (endpoint) {
        if (setLocally) m_mode = 2;
        if (Models::Resource* adapter = Models::resourceAdapter(endpoint)) {
            // The former endpoint's signals are cut off, or its status changes would still alter
            // the flags for the new one.
            if (m_watchedEndpoint && m_watchedEndpoint != adapter)
                disconnect(m_watchedEndpoint, nullptr, this, nullptr);
            m_watchedEndpoint = adapter;
            connect(adapter, &Models::Resource::signalConnectionStatusChanged, this,
                    &CallView::endpointConnectionStatusChanged, Qt::UniqueConnection);
        }
        const bool connected = endpoint->isConnected();
        const uint32_t screens = endpointScreens(endpoint);
        // A connected endpoint takes over the audio, and the video as well if it has a screen.
        // Until it connects, flags that are on in mode 2 stay on, so there is no gap in the media.
        m_localAudio = m_localAudio && !connected && m_mode == 2;
        if (screens > 0 && m_separate) stopSeparateStreams();
        m_localVideo = m_localVideo && m_mode == 2 && (screens == 0 || !connected);
    } else {
        m_localVideo = m_mode == 2;
    }
    if (setLocally) {
        if (!endpoint) m_localAudio = m_localVideo = m_mode == 2;
        chooseVideoStream();
    } else if (endpoint) {
        // An endpoint chosen elsewhere may already be connected, so its layout is read from the
        // existing connection.
        followEndpointConnection();
        if (m_mode != 0) chooseVideoStream();
    }
    emitLocalParticipation();
}

void CallView::endpointConnectionStatusChanged(bool connected) {
    Core::Resource* endpoint = activeEndpointResource();
    // Only a new connection matters; losing one leaves flags and streams as they are.
    if (!endpoint || !connected) return;
    const uint32_t screens = endpointScreens(endpoint);
    m_localAudio = false;
    m_localVideo = m_localVideo && screens == 0;
    emitLocalParticipation();
    // An audio-only choice made for this computer shouldn't keep the endpoint's screens empty.
    if (screens > 0 && m_userLayout == LAYOUT_AUDIO_ONLY) m_userChose = false;
    if (m_mode != 0) chooseVideoStream();
}

// ------------------------------------------------------------ the user's other devices

void CallView::callParticipationAdded(QString clientJid, bool phone, bool audio, bool video,
                                      bool) {
    printf("%s %u %u %u\n", "Desko::Ui::CallView::callParticipationAdded", phone ? 1u : 0u,
           audio ? 1u : 0u, video ? 1u : 0u);
    char own[322] = {};
    Xmpp::ownJid(own, sizeof own);
    const QByteArray jid = clientJid.toUtf8();
    // This computer's own participation is reported here too, and must not switch off its own
    // media.
    if (jid == own) return;
    Core::AddressParticipation record;
    bool online = false;
    // Only a participation the call knows and reports as online may take media away from this
    // computer.
    if (!core()->findParticipation(jid.constData(), &record, &online) || !online) return;
    const bool oldAudio = m_localAudio, oldVideo = m_localVideo;
    // Each medium moves separately. In mode 2 with both flags on, a device joining with audio
    // alone leaves the video here and the streams are chosen again; one joining with both turns
    // off both flags, and the branch below gives up participation.
    if (audio) m_localAudio = false;
    if (video) m_localVideo = false;
    if (m_mode == 2 && !m_localAudio && !m_localVideo) {
        // The other device takes the call over; this one stays in it.
        stopSeparateStreams();
        m_mode = 0;
        Models::stopActiveCallMedia();
        updateKeepAwake();
        showHomeScreen();
        emitLocalParticipation();
    } else if (oldAudio != m_localAudio || oldVideo != m_localVideo) {
        chooseVideoStream();
        emitLocalParticipation();
    }
    emit leaveOptionsChanged();
}

void CallView::callParticipationRemoved(QString, bool phone, bool, bool, bool) {
    // When a phone that carried the audio goes while this computer still sends video, the audio
    // comes back here, unmuted. The streams already received are passed again unchanged, so the
    // picture isn't chosen anew.
    if (phone && m_mode == 2 && m_localVideo && !m_localAudio) {
        Models::setAudioMute(false);
        m_localAudio = true;
        Core::VideoStream* streams[2] = {};
        for (uint32_t i = 0; i < m_receivedCount; ++i) streams[i] = m_received[i].stream.data();
        Models::participateWithMedia(streams, m_receivedCount, m_localVideo, true, true, 0, 0);
        emitLocalParticipation();
    }
    emit leaveOptionsChanged();
}

// ------------------------------------------------------------ participants and panes

void CallView::removePressed(Models::CallParticipation* participant) {
    if (participant) participant->remove();
}

void CallView::focusPressed(Models::CallParticipation* participant, bool checked) {
    // Clearing the focus concerns the whole call, so it works without a participant.
    if (!checked) {
        core()->clearFocus();
    } else if (participant) {
        participant->focus();
    }
}

// Toggles on the basis of the current state. The local participant is muted through the call's own
// self mute, the others through their participation.
void CallView::audioMutePressed(Models::CallParticipation* participant) {
    if (!participant) return;
    if (participant->isLocal()) {
        core()->setSelfAudioMuted(!participant->isAudioMuted());
    } else {
        participant->setAudioMuted(!participant->isAudioMuted());
    }
}

void CallView::videoMutePressed(Models::CallParticipation* participant) {
    if (!participant) return;
    if (participant->isLocal()) {
        core()->setSelfVideoMuted(!participant->isVideoMuted());
    } else {
        participant->setVideoMuted(!participant->isVideoMuted());
    }
}

void CallView::participantMenuDestroyed() {
    --m_openParticipantMenus;
}

void CallView::displayPaneMouseOver(uint32_t uid, bool) {
    Core::ParticipantList* list = core()->getParticipantList();
    auto* participant =
        list ? Models::participationAdapter(list->findActiveParticipantByUid(uid)) : nullptr;
    // An unknown uid keeps the previous hover and highlight.
    if (!participant) return;
    m_hovered = participant;
    emit participantHighlighted(participant);
}

void CallView::displayPaneMouseOut(uint32_t, bool) {
    m_hovered = nullptr;
    // While a participant menu is open the highlight stays, because the pointer leaves the pane to
    // reach the menu.
    if (m_openParticipantMenus == 0) emit participantHighlighted(nullptr);
}

}  // namespace Ui
}  // namespace Desko
