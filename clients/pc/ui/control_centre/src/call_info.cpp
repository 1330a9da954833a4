/*
 * Builds the call information page and keeps it current from the call and its participant list. A
 * change signal makes the page copy the conference information and refill its labels from that
 * copy, while a one-second timer recomputes only the duration from it. The encryption block fills
 * its entries by enumerating the list once, then follows its signals. Page, block and entries take
 * a reference on the model object they watch and drop it on its release signal or in the
 * destructor, a null pointer marking it as already dropped.
 */
#include "clients/pc/ui/control_centre/call_info.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>

#include "client_core/models/call.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/ui/common_widgets.h"

// The picture is compiled into this library (a static one).
static void initialiseControlCentreResources() {
    // Qt's macro cannot be used inside a namespace, which is why this wrapper stands at global
    // scope.
    Q_INIT_RESOURCE(desko_ui_control_centre);
}

namespace Desko {
namespace Ui {

namespace {

constexpr int kPageWidth = 270;
constexpr int64_t kHour = 3600;
constexpr QChar kBreakMark(0x200B);  // zero-width space

// A field of the conference information; a field the server filled to the
// end without a terminator is read up to its size.
template <size_t N>
QString utf8Field(const char (&field)[N]) {
    // strnlen stops at the terminator or at N, so a completely filled field never reads into the
    // member behind it.
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}
template <size_t N>
QString latin1Field(const char (&field)[N]) {
    return QString::fromLatin1(field, static_cast<int>(strnlen(field, N)));
}

QLabel* namedLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The adapter is cast across to the core interface, which has the conference information. A null
// call, or an adapter that is no core call, gives null, so callers test the result.
ClientCore::Models::Call* coreCall(Models::Call* call) {
    return dynamic_cast<ClientCore::Models::Call*>(call);
}

}  // namespace

QString callDurationText(int64_t seconds) {
    // A start still in the future gives a negative count and ends here too, as an empty text.
    if (seconds < 1) return QString();
    // Past an hour the two numbers are hours and minutes.
    if (seconds > kHour) seconds /= 60;
    // The same division serves both forms, because dividing by 60 above turned the seconds into
    // minutes: 3725 becomes 62 and prints "1:02", while 125 is left alone and prints "2:05". The
    // second number is padded to two digits.
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString breakableText(const QString& text) {
    static const QString kMarks = QStringLiteral("@./:-_?&=");
    QString out;
    // A guess of one mark per four characters; a text with more marks just grows the string.
    out.reserve(text.size() + text.size() / 4);
    for (QChar c : text) {
        out += c;
        if (kMarks.contains(c)) out += kBreakMark;
    }
    return out;
}

QString callInfoLinkHtml(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // An address without a scheme, such as "example.com/x", fails this test and is shown as plain
    // text.
    const bool web = url.isValid() && (scheme == QLatin1String("http") ||
                                       scheme == QLatin1String("https")) &&
                     !url.host().isEmpty();
    const QString escaped = text.toHtmlEscaped();
    // Quotes, angle brackets and blanks never go into the anchor; an
    // ampersand does, escaped (the attribute reads it back as itself).
    static const QRegularExpression kUnsafe(QStringLiteral("[\"'<>\\s]"));
    // The label is set to rich text, so the refused text must also go out escaped or its markup
    // would be interpreted.
    if (!web || text.contains(kUnsafe)) return escaped;
    return QStringLiteral("<a href=\"%1\" style=\"color: #34D6FF;\">%1</a>").arg(escaped);
}

// ------------------------------------------------------------ title and value

CallInfoTitleValue::CallInfoTitleValue(const QString& title, bool link, QWidget* parent)
    : QWidget(parent), m_link(link) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    QLabel* key = namedLabel("key", this);
    key->setText(title);
    m_value = namedLabel("value", this);
    m_value->setWordWrap(true);
    // Only the link variant can be clicked. Its text gets no break marks, so it needs no clipboard
    // clean-up below.
    m_value->setTextInteractionFlags(link ? Qt::TextBrowserInteraction
                                          : Qt::TextSelectableByMouse);
    m_value->setTextFormat(link ? Qt::RichText : Qt::PlainText);
    m_value->setOpenExternalLinks(link);
    box->addWidget(key);
    box->addWidget(m_value);
    // Hidden explicitly, so showing the page does not reveal a title without a value; setValue
    // shows it.
    setVisible(false);
    if (!link) {
        // A copy of this value's selection loses the break marks the page
        // put into it.
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Setting the clipboard raises dataChanged again, but the cleaned text no longer holds a
        // mark, so the second pass changes nothing. Comparing with the selection leaves text
        // copied elsewhere alone. With this widget as context the connection ends when it is
        // destroyed.
        connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
            QString copied = clipboard->text();
            if (!m_value->hasSelectedText() || copied != m_value->selectedText()) return;
            if (copied.contains(kBreakMark)) clipboard->setText(copied.remove(kBreakMark));
        });
    }
}

void CallInfoTitleValue::setValue(const QString& text) {
    m_value->setText(m_link ? callInfoLinkHtml(text) : breakableText(text));
    // Tests the raw text, not the decorated one, so an empty field hides its title as well.
    setVisible(!text.isEmpty());
}

// ------------------------------------------------------------ encryption entry

CallInfoEncryptionEntry::CallInfoEncryptionEntry(Models::CallParticipation* participant,
                                                 QWidget* parent)
    : QWidget(parent), m_participant(participant) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(QStringLiteral(":/icon-unencrypted.png"))
                        .scaled(12, 12, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setFixedSize(12, 12);
    m_name = namedLabel("unencryptedParticipantName", this);
    m_name->setTextFormat(Qt::PlainText);
    box->addWidget(icon);
    box->addWidget(m_name);
    box->addStretch(1);
    // The holder passed here must be the one passed to release, which happens once: in
    // participantReleased or in the destructor.
    m_participant->reference(this, __FILE__, __LINE__);
    connect(m_participant, &Models::CallParticipation::signalInformationChanged, this,
            &CallInfoEncryptionEntry::infoChanged);
    connect(m_participant, &Models::ModelBase::signalReleased, this,
            &CallInfoEncryptionEntry::participantReleased);
    // Signals report only later changes, so the first name and visibility are read here.
    infoChanged();
}

CallInfoEncryptionEntry::~CallInfoEncryptionEntry() {
    if (m_participant) m_participant->release(this, __FILE__, __LINE__);
}

void CallInfoEncryptionEntry::infoChanged() {
    if (!m_participant) return;
    char name[256];
    m_participant->getName(name, sizeof name);
    m_name->setText(QString::fromUtf8(name, static_cast<int>(strnlen(name, sizeof name))));
    // Encrypted participants have an entry too, only hidden, so a change of their status just
    // toggles it.
    setVisible(!m_participant->isEncrypted());
}

void CallInfoEncryptionEntry::participantReleased() {
    if (!m_participant) return;
    // Disconnecting comes before the reference is dropped, while the object is still held. Nulling
    // the pointer afterwards keeps the destructor from releasing a second time; the label keeps
    // the last name.
    disconnect(m_participant, nullptr, this, nullptr);
    m_participant->release(this, __FILE__, __LINE__);
    m_participant = nullptr;
}

// ------------------------------------------------------------ encryption block

CallInfoEncryption::CallInfoEncryption(const QString& title, Models::ParticipantList* list,
                                       QWidget* parent)
    : QWidget(parent), m_list(list) {
    m_box = new QVBoxLayout(this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(4);
    QLabel* key = namedLabel("key", this);
    key->setText(title);
    m_value = namedLabel("value", this);
    m_value->setWordWrap(true);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_box->addWidget(key);
    m_box->addWidget(m_value);
    m_box->addSpacing(24);
    // A starting text only; the page sets the real state from the conference information, not by
    // counting entries.
    setAnyUnencrypted(false);
    if (!m_list) return;
    m_list->reference(this, __FILE__, __LINE__);
    // Calls visit for the participants already in the list; those who come later arrive through
    // the signals connected below.
    m_list->enumerateActiveParticipants(this);
    using L = Models::ParticipantList;
    connect(m_list, &L::signalParticipantAdded, this, &CallInfoEncryption::addNewElement);
    connect(m_list, &L::signalParticipantJoined, this, &CallInfoEncryption::addNewElement);
    connect(m_list, &L::signalParticipantRemoved, this, &CallInfoEncryption::removeElement);
    connect(m_list, &L::signalParticipantLeft, this, &CallInfoEncryption::removeElement);
    connect(m_list, &Models::ModelBase::signalReleased, this, &CallInfoEncryption::listReleased);
}

CallInfoEncryption::~CallInfoEncryption() {
    // The entries go first: they hold participations of the list.
    qDeleteAll(m_entries);
    m_entries.clear();
    if (m_list) m_list->release(this, __FILE__, __LINE__);
}

void CallInfoEncryption::setAnyUnencrypted(bool any) {
    m_value->setText(any ? tr("lan_encryption_status_unencrypted_participants")
                         : tr("lan_encryption_status_all_encrypted"));
}

void CallInfoEncryption::visit(ClientCore::Models::CallParticipation* participation) {
    // The enumeration hands out core objects, while the map is keyed by adapters, as the signals
    // deliver them. Converting here lets the duplicate check work across both routes.
    addNewElement(Models::participationAdapter(participation));
}

void CallInfoEncryption::addNewElement(Models::CallParticipation* participant) {
    // A participant reported twice (added, then joined) keeps its one entry.
    if (!participant || m_entries.contains(participant)) return;
    auto* entry = new CallInfoEncryptionEntry(participant, this);
    m_entries.insert(participant, entry);
    m_box->addWidget(entry);
}

void CallInfoEncryption::removeElement(Models::CallParticipation* participant) {
    // take gives null for an unknown participant, so one who has left and is then removed is
    // handled once. The deletion waits for the event loop, since the entry may itself be in the
    // middle of handling a signal.
    CallInfoEncryptionEntry* entry = m_entries.take(participant);
    if (entry) entry->deleteLater();
}

void CallInfoEncryption::listReleased() {
    if (!m_list) return;
    disconnect(m_list, nullptr, this, nullptr);
    m_list->release(this, __FILE__, __LINE__);
    m_list = nullptr;
}

// ------------------------------------------------------------ call information

CallInfo::CallInfo(Models::Call* call, QWidget* parent) : QScrollArea(parent), m_call(call) {
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Must run before the encryption block is made below, because its constructor may already
    // create entries that load their icon.
    initialiseControlCentreResources();
    // At most the centre's width; narrower while the scroll bar shows, so
    // that no value is cut at the right.
    auto* page = new SolidBackgroundWidget;
    page->setMaximumWidth(kPageWidth);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(16, 24, 16, 24);
    box->setSpacing(24);
    auto* head = new QVBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(4);
    m_name = namedLabel("name", page);
    m_name->setWordWrap(true);
    m_name->setTextFormat(Qt::PlainText);
    m_time = namedLabel("time", page);
    m_duration = namedLabel("duration", page);
    head->addWidget(m_name);
    head->addWidget(m_time);
    head->addWidget(m_duration);
    box->addLayout(head);
    // The titles stand in the order of the Block enumeration, as the loop pairs them by index; a
    // new block needs its title at the same position.
    const QString titles[BlockCount] = {
        tr("lan_calls_info_video_title"), tr("lan_calls_info_phone_title"),
        tr("lan_calls_info_call_id_title"), tr("lan_calls_info_passcode_title"),
        tr("lan_calls_info_web_title")};
    for (int i = 0; i < BlockCount; ++i) {
        m_blocks[i] = new CallInfoTitleValue(titles[i].toUpper(), i == BlockWeb, page);
        box->addWidget(m_blocks[i]);
    }
    // The list is looked up once, here; without a core call the block is made with no list and
    // stays without entries.
    ClientCore::Models::Call* core = coreCall(m_call);
    m_encryption = new CallInfoEncryption(
        tr("lan_encryption_status_title").toUpper(),
        core ? dynamic_cast<Models::ParticipantList*>(core->getParticipantList()) : nullptr,
        page);
    box->addWidget(m_encryption);
    box->addStretch(1);
    // The page was made without a parent; the scroll area takes ownership of it here, once its
    // layout is complete.
    setWidget(page);
    if (m_call) {
        m_call->reference(this, __FILE__, __LINE__);
        connect(m_call, &Models::Call::signalInfoChanged, this, &CallInfo::infoChanged);
        connect(m_call, &Models::ModelBase::signalReleased, this, &CallInfo::callReleased);
    }
    // Needs the labels, blocks and encryption block built above, and also runs without a call,
    // when it shows empty fields.
    infoChanged();
    connect(&m_timer, &QTimer::timeout, this, &CallInfo::updateDuration);
    m_timer.start(1000);
}

CallInfo::~CallInfo() {
    if (m_call) m_call->release(this, __FILE__, __LINE__);
}

void CallInfo::callReleased() {
    if (!m_call) return;
    disconnect(m_call, nullptr, this, nullptr);
    m_call->release(this, __FILE__, __LINE__);
    // m_info is left as it was, so the page goes on showing the last information and the duration
    // keeps counting.
    m_call = nullptr;
}

QString CallInfo::scheduleText() const {
    const QLocale locale;
    const QString dateAndTime = tr("lan_chat_timestamp_format_date_and_time_no_seconds");
    const QDateTime start = QDateTime::fromSecsSinceEpoch(m_info.startTime.timeValue);
    QString text = locale.toString(start, dateAndTime);
    if (!m_info.hasEndTime) return text;
    const QDateTime end = QDateTime::fromSecsSinceEpoch(m_info.endTime.timeValue);
    // Compares local calendar days, not length: 23:30 to 00:15 spans two days and prints both
    // dates, while 10:00 to 11:00 prints the date once.
    const bool sameDay = start.date() == end.date();
    text += QStringLiteral(" - ");
    text += locale.toString(end, sameDay ? tr("lan_chat_timestamp_format_time_no_seconds")
                                         : dateAndTime);
    return text;
}

void CallInfo::infoChanged() {
    ClientCore::Models::Call* core = coreCall(m_call);
    if (core) {
        // Kept as a copy so that the timer can work out the duration without asking the call each
        // second.
        m_info = core->getConferenceInfo();
    } else {
        m_info.clear();
    }
    m_name->setText(utf8Field(m_info.name));
    // A call without a schedule leaves no empty lines under its name.
    if (m_info.hasStartTime) {
        m_time->setText(scheduleText());
    } else {
        m_time->clear();
        // updateDuration returns at once without a start time, so a duration left from an earlier
        // schedule has to be cleared and hidden here.
        m_duration->clear();
        m_duration->hide();
    }
    m_time->setVisible(m_info.hasStartTime);
    // The passcode is shown here and nowhere logged.
    m_blocks[BlockVideo]->setValue(utf8Field(m_info.uri));
    m_blocks[BlockPhone]->setValue(utf8Field(m_info.dialIn));
    m_blocks[BlockPasscode]->setValue(utf8Field(m_info.passcode));
    m_blocks[BlockCallId]->setValue(utf8Field(m_info.numericId));
    m_blocks[BlockWeb]->setValue(latin1Field(m_info.hyperlink));
    m_encryption->setVisible(core && core->getShowEncryption());
    m_encryption->setAnyUnencrypted(m_info.anyUnencrypted);
    updateDuration();
}

void CallInfo::updateDuration() {
    if (!m_info.hasStartTime) return;
    // Counted from the conference's start time by this computer's clock, not from when the user
    // joined. Before the start the result is negative and the label stays hidden; it appears on
    // the first update with at least one second elapsed.
    const int64_t elapsed = QDateTime::currentSecsSinceEpoch() - m_info.startTime.timeValue;
    const QString text = callDurationText(elapsed);
    m_duration->setText(text);
    m_duration->setVisible(!text.isEmpty());
}

}  // namespace Ui
}  // namespace Desko
