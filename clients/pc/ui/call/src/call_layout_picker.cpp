/*
 * Shows the layouts of a call as a grid of checkable buttons and keeps the enabled ones in step
 * with the call. A click travels from the button's streamChosen to the picker's streamPicked;
 * nothing is applied here, and the check marks are set through streamSet. Changes of streams, call
 * state, participation or endpoint lead to updateLayouts, which works out the enabled set from
 * scratch and has the call run visit over its streams. The view may be absent or go first, so code
 * reached later tests m_view.
 */
#include "clients/pc/ui/call/call_layout_picker.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "client_core/models/call.h"
#include "client_core/models/resource.h"
#include "client_core/models/video_stream.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/call/call_menus.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/desko_ui.h"

// The layout icons are compiled into this library (a static one).
static void initialiseCallResources() {
    // The macro declares an external function and so has to be used outside any namespace, hence
    // this function at file level. In a static library the resource's automatic registration can
    // be dropped by the linker.
    Q_INIT_RESOURCE(desko_ui_call);
}

namespace Desko {
namespace Ui {

namespace Core = ClientCore::Models;

namespace {

// The On file is what a checked button shows. For "allequal" the first file is
// ":/layout-allequal-normal.png".
QIcon layoutIcon(const char* name) {
    const QString base = QStringLiteral(":/layout-%1-").arg(QLatin1String(name));
    QIcon icon(base + QStringLiteral("normal.png"));
    icon.addFile(base + QStringLiteral("active.png"), QSize(), QIcon::Normal, QIcon::On);
    icon.addFile(base + QStringLiteral("disabled.png"), QSize(), QIcon::Disabled, QIcon::Off);
    return icon;
}

// The seven icons, made once.
const QIcon& iconOf(const char* name) {
    // Has to stand before the icons, whose ":/" paths resolve only once the resource is
    // registered.
    static const bool initialised = (initialiseCallResources(), true);
    (void)initialised;
    static const QIcon icons[] = {
        layoutIcon("presentation"),      layoutIcon("speakerlarge"), layoutIcon("allequal"),
        layoutIcon("automatic"),         layoutIcon("speakeronly"),  layoutIcon("presentationvideo"),
        layoutIcon("audioonly"),
    };
    // Parallel to icons: the same index must mean the same layout in both arrays. An unknown name
    // falls back to the last entry, audioonly.
    static const char* const names[] = {"presentation", "speakerlarge",      "allequal",
                                        "automatic",    "speakeronly",       "presentationvideo",
                                        "audioonly"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (qstrcmp(names[i], name) == 0) return icons[i];
    return icons[6];
}

// Layout values in reading order, two per row: index 3 goes to row 1, column 1 and is audio only
// (0). LAYOUT_STACKED (4) has no button, so button(4) is null.
const uint32_t kGridLayouts[6] = {1, 3, 2, 0, 5, 6};

}  // namespace

// ------------------------------------------------------------ buttons

VideoStreamButton::VideoStreamButton(CallLayoutPicker* picker, uint32_t layout)
    : QToolButton(picker), m_layout(layout) {
    setIconSize(QSize(64, 44));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setCheckable(true);
    refresh();
    connect(this, &QToolButton::clicked, this, &VideoStreamButton::selfClicked);
}

// Run again by each updateLayouts, because the text and icon of the all-equal button depend on the
// active endpoint: with one or two screens it reads as automatic, with none or three as all equal.
void VideoStreamButton::refresh() {
    switch (m_layout) {
        case LAYOUT_ALL_EQUAL: {
            const uint32_t screens = endpointScreens(activeEndpointResource());
            const bool automatic = activeEndpointResource() && (screens == 1 || screens == 2);
            setText(automatic ? tr("lan_layout_automatic") : tr("lan_layout_all_equal"));
            setIcon(iconOf(automatic ? "automatic" : "allequal"));
            break;
        }
        case LAYOUT_SPEAKER_ONLY:
            setText(tr("lan_layout_speaker"));
            setIcon(iconOf("speakeronly"));
            break;
        case LAYOUT_OVERLAID:
            setText(tr("lan_layout_telepresence"));
            setIcon(iconOf("speakerlarge"));
            break;
        case LAYOUT_PRESENTATION:
            setText(tr("lan_layout_presentation"));
            setIcon(iconOf("presentation"));
            break;
        case LAYOUT_COMBINED:
            setText(tr("lan_layout_presentation_video"));
            setIcon(iconOf("presentationvideo"));
            break;
        default:
            setText(tr("lan_layout_audio"));
            setIcon(iconOf("audioonly"));
            break;
    }
}

void VideoStreamButton::selfClicked() {
    emit streamChosen(m_layout);
}

// ------------------------------------------------------------ picker

CallLayoutPicker::CallLayoutPicker(CallView* view, bool inMiniBar, QWidget* parent)
    : QWidget(parent), m_view(view), m_inMiniBar(inMiniBar) {
    setFixedWidth(270);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 19, 0, 0);
    grid->setVerticalSpacing(35);
    column->addLayout(grid);
    for (int i = 0; i < 6; ++i) {
        auto* button = new VideoStreamButton(this, kGridLayouts[i]);
        grid->addWidget(button, i / 2, i % 2);
        // Connected before closeWidget, and slots run in connection order, so the choice is passed
        // on before the mini bar's picker closes.
        connect(button, &VideoStreamButton::streamChosen, this, &CallLayoutPicker::streamPicked);
        if (inMiniBar)
            connect(button, &VideoStreamButton::streamChosen, this, &CallLayoutPicker::closeWidget);
        m_buttons.append(button);
    }
    column->addStretch(1);
    if (!inMiniBar) {
        m_hint = new QLabel(this);
        // The hint contains an endpoint or device name, which must not be interpreted as rich
        // text.
        m_hint->setTextFormat(Qt::PlainText);
        m_hint->setWordWrap(true);
        m_hint->setAlignment(Qt::AlignCenter);
        // Room for a hint that wraps onto a second line.
        m_hint->setMinimumHeight(2 * m_hint->fontMetrics().lineSpacing() + 4);
        column->addWidget(m_hint);  // full width: the wrapped lines get their height
        column->addSpacing(64);
    }
    if (Core::ServerObject* endpoint = Models::getActiveEndpoint()) watchEndpoint(endpoint);
    updateLayouts();
    // Without a view the picker stays as updateLayouts left it, with every button disabled.
    if (!view) return;
    Models::Call* call = view->call();
    connect(call, &Models::Call::signalVideoStreamCreated, this, &CallLayoutPicker::updateLayouts);
    connect(call, &Models::Call::signalVideoStreamDestroyed, this,
            &CallLayoutPicker::updateLayouts);
    connect(call, &Models::Call::signalStateChanged, this, &CallLayoutPicker::updateLayouts);
    connect(view, &CallView::localParticipationChanged, this, &CallLayoutPicker::updateLayouts);
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &CallLayoutPicker::endpointChanged);
    connect(view, &QObject::destroyed, this, &CallLayoutPicker::callViewDestroyed);
    // The mini bar needs no such signal: without a connected endpoint it takes the presentation
    // layouts away anyway, and with one the flag is not consulted.
    if (!inMiniBar)
        connect(view, &CallView::presentationWindowActive, this,
                &CallLayoutPicker::separateStreams);
}

VideoStreamButton* CallLayoutPicker::button(uint32_t layout) const {
    for (VideoStreamButton* b : m_buttons)
        if (b->layout() == layout) return b;
    return nullptr;
}

QSize CallLayoutPicker::sizeHint() const {
    return QWidget::sizeHint().expandedTo(QSize(270, 328));
}

// Does not let go of an endpoint watched earlier; endpointChanged disconnects that one first.
void CallLayoutPicker::watchEndpoint(Core::ServerObject* endpoint) {
    m_endpoint = Models::resourceAdapter(endpoint);
    if (m_endpoint)
        connect(m_endpoint.data(), &Models::Resource::signalConnectionStatusChanged, this,
                &CallLayoutPicker::updateLayouts);
}

// Disables everything, enables what the call offers, then takes away what this place cannot show.
// The last step must follow the enumeration, since visit would enable those buttons again.
void CallLayoutPicker::updateLayouts() {
    for (VideoStreamButton* b : m_buttons) {
        b->setEnabled(false);
        b->refresh();
    }
    if (!m_view) return;
    auto* call = dynamic_cast<Core::Call*>(m_view->call());
    Core::Resource* endpoint = activeEndpointResource();
    const bool connected = endpoint && endpoint->isConnected();
    if (call && call->getState() == Core::CALL_STATE_IN_CALL) {
        // Audio only is offered here without asking the streams, but not in mode 1, while a local
        // source is presented, or with a connected endpoint.
        if (m_view->participationMode() != 1 && !Models::getPresentedLocalSource())
            button(LAYOUT_AUDIO_ONLY)->setEnabled(!connected);
        call->enumerateVideoStreams(this);
    }
    bool takenAway = false;
    if (connected) {
        const uint32_t screens = endpointScreens(endpoint);
        // With a connected endpoint, two screens remove both presentation layouts everywhere, no
        // screens only in the mini bar, and one screen leaves them.
        takenAway = (screens == 0 && m_inMiniBar) || screens == 2;
    } else {
        takenAway = m_inMiniBar || m_separateStreams;
    }
    if (takenAway) {
        button(LAYOUT_PRESENTATION)->setEnabled(false);
        button(LAYOUT_COMBINED)->setEnabled(false);
    }
    if (!m_hint) return;
    const uint32_t screens = connected ? endpointScreens(endpoint) : 0;
    if (connected && (screens == 1 || screens == 2)) {
        m_hint->setText(
            tr("lan_in_call_layouts_video_endpoint_hint").arg(cutName(endpoint->getName())));
    } else {
        m_hint->setText(tr("lan_in_call_layouts_this_device_hint").arg(getDeviceName()));
    }
}

void CallLayoutPicker::visit(Core::VideoStream* stream) {
    auto* adapter = dynamic_cast<Models::VideoStream*>(stream);
    if (adapter) {
        // Each updateLayouts visits the streams again; without this the connections would pile up
        // and one change would run the update several times.
        disconnect(adapter, nullptr, this, nullptr);
        connect(adapter, &Models::VideoStream::signalLayoutsChanged, this,
                &CallLayoutPicker::updateLayouts);
    }
    // Bit n offers layout n: 0x22 enables all equal (1) and presentation (5), in mode 1 only
    // presentation. Buttons are only ever enabled here, so several streams add up.
    const uint32_t layouts = stream->getLayouts();
    const bool presentationOnly = m_view && m_view->participationMode() == 1;
    for (uint32_t i = 0; i <= 6; ++i) {
        if (!(layouts & (1u << i))) continue;
        if (presentationOnly && i != LAYOUT_PRESENTATION) continue;
        // The test is needed for bit 4, which has no button.
        if (VideoStreamButton* b = button(i)) b->setEnabled(true);
    }
}

void CallLayoutPicker::streamSet(Models::VideoStream* stream, uint32_t layout) {
    printf("Stream set stream %p layout %u\n", static_cast<void*>(stream), layout);
    const bool presentationOnly = m_view && m_view->participationMode() == 1;
    for (VideoStreamButton* b : m_buttons) {
        // Checks at most one button and clears the rest, undoing the toggle a click makes by
        // itself. In mode 1 presentation is marked whatever layout was passed.
        b->setChecked(presentationOnly ? b->layout() == LAYOUT_PRESENTATION : b->layout() == layout);
    }
}

// Picks are emitted without a click: combined first, then all equal when there is a new endpoint,
// so that the latter is the last one listeners receive.
void CallLayoutPicker::endpointChanged(Core::ServerObject* endpoint) {
    if (m_endpoint) disconnect(m_endpoint.data(), nullptr, this, nullptr);
    m_endpoint = nullptr;
    emit streamPicked(LAYOUT_COMBINED);
    if (endpoint) {
        watchEndpoint(endpoint);
        emit streamPicked(LAYOUT_ALL_EQUAL);
    }
    updateLayouts();
}

void CallLayoutPicker::callViewDestroyed() {
    // Cleared at once because deletion waits for the event loop, and an updateLayouts before then
    // must not reach the destroyed view.
    m_view = nullptr;
    deleteLater();
}

void CallLayoutPicker::separateStreams(bool on) {
    m_separateStreams = on;
    updateLayouts();
}

}  // namespace Ui
}  // namespace Desko
