#include "clients/pc/ui/call/share_menu.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/list_adapters.h"
#include "clients/pc/models/local_video_source.h"

namespace Desko {
namespace Ui {

QSize ScrollAreaHintChildSize::sizeHint() const {
    if (QWidget* inside = widget()) return inside->sizeHint();
    return ScrollArea::sizeHint();
}

// ---- ShareMenuEntry ------------------------------------------------------------

ShareMenuEntry::ShareMenuEntry(bool sidebarStyle, Models::LocalVideoSource* source, QWidget* parent)
    : ListDialogItem(QString(), QString(), QString(), parent),
      m_source(source),
      m_sidebarStyle(sidebarStyle) {
    // A row is chosen, never checked; a window's title is shown as it is.
    setCheckable(false);
    m_title->setTextFormat(Qt::PlainText);
    // Titles line up whether or not a window has an icon (yet).
    m_icon->setFixedSize(32, 32);
    m_icon->setAlignment(Qt::AlignCenter);
    setMinimumHeight(44);
    if (sidebarStyle) setObjectName(QStringLiteral("sidebarItem"));
    if (source)
        connect(source, &Models::LocalVideoSource::signalTitleChanged, this,
                &ShareMenuEntry::titleChanged);
    titleChanged();
}

void ShareMenuEntry::forgetSource() {
    if (m_source) disconnect(m_source, nullptr, this, nullptr);
    m_source = nullptr;
}

void ShareMenuEntry::titleChanged() {
    Models::LocalVideoSource* source = m_source.data();
    if (!source) return;
    char title[256];  // a title is at most 255 bytes, cut between characters
    source->getTitle(title, sizeof title);
    setText(QString::fromUtf8(title));
    setIcon(source->isMonitor() && m_sidebarStyle ? source->activeIcon() : source->icon());
}

void ShareMenuEntry::mouseReleaseEvent(QMouseEvent* event) {
    ListDialogItem::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    Models::LocalVideoSource* source = m_source.data();
    if (source && !source->isDestroySignalled()) emit entryClicked(source);
}

// ---- ShareMenu -------------------------------------------------------------------

ShareMenu::ShareMenu(bool sidebarStyle, bool presentDirectly, QWidget* parent)
    : ScrollAreaHintChildSize(false, parent),
      m_sidebarStyle(sidebarStyle),
      m_presentDirectly(presentDirectly) {
    setMinimumHeight(44);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (sidebarStyle) setObjectName(QStringLiteral("sidebarShareMenu"));
    m_content = new SolidBackgroundWidget;
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    addListedSources();
    if (Models::LocalVideoSourceList* list = Models::getLocalVideoSourceList()) {
        connect(list, &Models::LocalVideoSourceList::signalSourceAdded, this,
                &ShareMenu::localVideoSourceAdded);
        connect(list, &Models::LocalVideoSourceList::signalSourceRemoved, this,
                &ShareMenu::localVideoSourceRemoved);
    }
    setWidget(m_content);
}

ShareMenu::~ShareMenu() = default;

QSize ShareMenu::sizeHint() const {
    // Room for every row without a scroll bar; the owner limits it.
    const int frame = 2 * frameWidth();
    return ScrollAreaHintChildSize::sizeHint() + QSize(frame, frame);
}

void ShareMenu::visit(ClientCore::Models::LocalVideoSource* source) {
    localVideoSourceAdded(dynamic_cast<Models::LocalVideoSource*>(source));
}

ShareMenuEntry* ShareMenu::entryFor(Models::LocalVideoSource* source) const {
    auto found = m_entries.find(source);
    return found == m_entries.end() ? nullptr : found->second;
}

void ShareMenu::localVideoSourceAdded(Models::LocalVideoSource* source) {
    if (!source) return;
    // A second row for the same source would stand in the layout unrecorded.
    if (ShareMenuEntry* earlier = entryFor(source)) {
        earlier->forgetSource();
        earlier->deleteLater();
    }
    auto* entry = new ShareMenuEntry(m_sidebarStyle, source, m_content);
    connect(entry, &ShareMenuEntry::entryClicked, this, &ShareMenu::sourceEntryClicked);
    // A source given up without a removed event (another menu's showing):
    // its row lets go when the release arrives, or at the latest when the
    // adapter goes, before its address can name a new source.
    auto drop = [this, source, entry]() {
        if (entryFor(source) == entry) m_entries.erase(source);
        entry->forgetSource();
        entry->deleteLater();
    };
    connect(source, &Models::ModelBase::signalReleased, entry, drop);
    connect(source, &QObject::destroyed, entry, drop);
    m_rows->insertWidget(m_rows->count() - 1, entry);
    m_entries[source] = entry;
    emit shareOptionAdded();
}

void ShareMenu::localVideoSourceRemoved(Models::LocalVideoSource* source) {
    ShareMenuEntry* entry = entryFor(source);
    if (!entry) return;
    m_entries.erase(source);
    // The row may be under the pointer: it goes later, and presents nothing
    // meanwhile.
    entry->forgetSource();
    entry->deleteLater();
}

void ShareMenu::clearRows() {
    for (auto& record : m_entries) delete record.second;
    m_entries.clear();
}

void ShareMenu::addListedSources() {
    Models::LocalVideoSourceList* list = Models::getLocalVideoSourceList();
    if (list) list->enumerate(this);
}

void ShareMenu::menuShown() {
    clearRows();
    if (Models::LocalVideoSourceList* list = Models::getLocalVideoSourceList()) list->refresh();
    addListedSources();
}

void ShareMenu::sourceEntryClicked(Models::LocalVideoSource* source) {
    // Only a source this menu still lists is ever presented or handed on.
    if (!source || !entryFor(source) || source->isDestroySignalled()) return;
    if (m_sidebarStyle || m_presentDirectly) {
        Models::presentLocalSource(source, m_withSound);
    } else {
        emit sourceSelected(source);
    }
}

// ---- ShareApplicationTopPanel ------------------------------------------------------

ShareApplicationTopPanel::ShareApplicationTopPanel(QWidget* parent) : MagicMenuWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_menu = new ShareMenu(false, true, this);
    layout->addWidget(m_menu);
    // Off until the user asks: the sound of everything else the computer
    // plays (never this program's own) goes with the shared picture.
    auto* soundRow = new QHBoxLayout;
    soundRow->setContentsMargins(16, 8, 8, 8);
    m_withSound = new QCheckBox(tr("lan_share_computer_sound"), this);
    m_withSound->setObjectName(QStringLiteral("shareSoundBox"));
    soundRow->addWidget(m_withSound);
    layout->addLayout(soundRow);
    connect(m_withSound, &QCheckBox::toggled, m_menu, &ShareMenu::setWithSound);
    connect(m_menu, &ShareMenu::shareOptionAdded, this, &ShareApplicationTopPanel::resizeWidget);
}

QSize ShareApplicationTopPanel::sizeHint() const {
    // The list takes what the sound box leaves of the panel's bounds; the
    // box's text shows whole as far as the widest panel allows.
    const QSize box = m_withSound->sizeHint() + QSize(24, 16);
    const QSize list = m_menu->sizeHint().boundedTo(QSize(400, 220 - box.height()));
    return QSize(std::min(400, std::max({240, list.width(), box.width()})),
                 list.height() + box.height());
}

void ShareApplicationTopPanel::menuShown() {
    m_menu->menuShown();
}

void ShareApplicationTopPanel::resizeWidget() {
    adjustSize();
    if (QWidget* owner = parentWidget()) owner->adjustSize();
}

}  // namespace Ui
}  // namespace Desko
