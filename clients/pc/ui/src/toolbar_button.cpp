#include "clients/pc/ui/toolbar_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "clients/pc/ui/desko_ui.h"

namespace Desko {
namespace Ui {

namespace {

// The first colour of a brand colour list, fully opaque; fallback when the
// brand gives none.
QColor opaqueBadgeColour(const ClientCore::Branding::Colour& colour, const QColor& fallback) {
    if (colour.empty()) return fallback;
    const uint32_t rgb = colour.front().colour;
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The back arrow's picture is drawn dark for light panels; on the bar it
// takes the given colour.
QIcon tintedIcon(const QString& path, const QColor& colour) {
    QPixmap pixmap(path);
    if (pixmap.isNull()) return QIcon();
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    return QIcon(pixmap);
}

// Side padding and border of a text button in the style sheet.
constexpr int kTextMargin = 28;

const QColor kArrowColour(0xE6, 0xEB, 0xEE);
const QColor kArrowDownColour(0x8A, 0x94, 0x9C);

}  // namespace

ToolbarButton::ToolbarButton(const QString& text, const QString& toolTip, TOOLBAR_BUTTON kind,
                             bool checkable, bool textOnly, QWidget* parent)
    : QToolButton(parent), m_kind(kind) {
    setPopupMode(QToolButton::InstantPopup);
    setToolTip(toolTip);
    setCheckable(checkable);
    if (textOnly) {
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        setText(text);
    } else {
        setToolButtonStyle(Qt::ToolButtonIconOnly);
        setIconSize(QSize(32, 32));
        setImageBase(text);
    }
    // A click from the keyboard or from code reaches the owner like a mouse
    // click does (the mouse path below never emits clicked for these kinds).
    if (kind >= TOOLBAR_BUTTON_PARTICIPANTS) {
        connect(this, &QToolButton::clicked, this,
                [this](bool checked) { emit buttonClicked(m_kind, checked); });
    }
}

void ToolbarButton::setImageBase(const QString& base) {
    m_imageBase = base;
    m_normalIcon = QIcon(base + QStringLiteral("-normal.png"));
    m_disabledIcon = QIcon(base + QStringLiteral("-disabled.png"));
    m_activeIcon = isCheckable() ? QIcon(base + QStringLiteral("-active.png")) : QIcon();
    setIcon(m_normalIcon);
    update();
}

void ToolbarButton::setSingleIcon(const QIcon& icon) {
    m_imageBase.clear();
    m_normalIcon = icon;
    m_disabledIcon = icon;
    m_activeIcon = icon;
    setIcon(icon);
    update();
}

QString ToolbarButton::currentImage() const {
    if (m_imageBase.isEmpty()) return QString();
    if (!isEnabled()) return m_imageBase + QStringLiteral("-disabled.png");
    if (isChecked() && isCheckable()) return m_imageBase + QStringLiteral("-active.png");
    return m_imageBase + QStringLiteral("-normal.png");
}

QIcon ToolbarButton::currentIcon() const {
    if (!isEnabled()) return m_disabledIcon;
    if (isChecked() && !m_activeIcon.isNull()) return m_activeIcon;
    return m_normalIcon;
}

void ToolbarButton::setBadge(int value) {
    m_badgeValue = value;
    m_badgeShown = true;
    update();
}

void ToolbarButton::clearBadge() {
    m_badgeShown = false;
    update();
}

void ToolbarButton::setActive(bool active) {
    m_active = active;
    updateStyle(true, true);
}

void ToolbarButton::updateStyle(bool leftEdge, bool rightEdge) {
    QString name;
    if (!m_bordered) {
        name = QStringLiteral("noBorder");
    } else if (m_segmented && !m_active) {
        if (leftEdge && rightEdge)
            name = QStringLiteral("managementViewBOTH");
        else if (leftEdge)
            name = QStringLiteral("managementViewLEFT");
        else if (rightEdge)
            name = QStringLiteral("managementViewRIGHT");
        else
            name = QStringLiteral("managementView");
    } else if (!m_segmented && m_active) {
        name = QStringLiteral("greyToolbarButtonActive");
    } else {
        name = QStringLiteral("greyToolbarButton");
    }
    setObjectName(name);
    // Any own sheet makes the style re-apply the application sheet, and so
    // the rules that select the new name.
    setStyleSheet(QStringLiteral("a"));
}

QSize ToolbarButton::sizeHint() const {
    // 8 pixels per character, but never narrower than the text in the
    // button's font with the style sheet's side padding: a wide font would
    // otherwise cut the text off.
    int width = 8 * static_cast<int>(text().size());
    if (!text().isEmpty() && toolButtonStyle() != Qt::ToolButtonIconOnly) {
        width = qMax(width, fontMetrics().horizontalAdvance(text()) + kTextMargin);
        if (toolButtonStyle() == Qt::ToolButtonTextBesideIcon) width += iconSize().width() + 4;
    }
    return QSize(qBound(32, width, 300), 32);
}

void ToolbarButton::mouseReleaseEvent(QMouseEvent* event) {
    if (m_kind < TOOLBAR_BUTTON_PARTICIPANTS) {
        QToolButton::mouseReleaseEvent(event);
        return;
    }
    // Toggles report through buttonClicked only; the standard release (and
    // so clicked) does not run for them.
    setDown(false);
    if (event->button() != Qt::LeftButton || !isEnabled() || !hitButton(event->pos())) return;
    setChecked(!isChecked());
    emit buttonClicked(m_kind, isChecked());
}

void ToolbarButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The plain and home-tab kinds sit 4 pixels lower in their bar: their
    // rectangle gives up its top 4 pixels.
    if (m_kind == TOOLBAR_BUTTON_PLAIN || m_kind == TOOLBAR_BUTTON_HOME_TAB)
        option.rect.setTop(option.rect.top() + 4);
    option.icon = currentIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    if (m_badgeShown) paintBadge(&painter);
}

void ToolbarButton::paintBadge(QPainter* painter) {
    QColor fill(255, 59, 48);
    QColor text(Qt::white);
    if (m_kind == TOOLBAR_BUTTON_HOME_TAB) {
        // Read on every paint: the brand's badge style.
        const auto& style = brandingOptions().styles.toolbarBadge;
        fill = opaqueBadgeColour(style.background, fill);
        text = opaqueBadgeColour(style.foreground, text);
    }
    const ToolbarBadge badge =
        toolbarBadge(m_kind, m_badgeValue, size(), {isChecked(), isEnabled()}, fill, text);
    if (badge.shape == ToolbarBadge::None) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    if (badge.shape == ToolbarBadge::Disc) {
        painter->setBrush(badge.fill);
        painter->drawEllipse(badge.rect);
    } else if (badge.shape == ToolbarBadge::RoundedRect) {
        painter->setBrush(badge.fill);
        painter->drawRoundedRect(badge.rect, 8, 8);
    }
    QFont font = painter->font();
    font.setPixelSize(badge.fontPixels);
    font.setWeight(QFont::Normal);
    painter->setFont(font);
    painter->setPen(badge.foreground);
    painter->drawText(badge.rect, Qt::AlignCenter, badge.text);
    painter->restore();
}

BackButton::BackButton(const QString& text, QWidget* parent)
    : ToolbarButton(text, QString(), TOOLBAR_BUTTON_BACK, false, true, parent) {
    setSingleIcon(tintedIcon(QStringLiteral(":/arrow-left.png"), kArrowColour));
    setIconSize(QSize(12, 20));
    setMinimumSize(90, 34);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void BackButton::mousePressEvent(QMouseEvent* event) {
    setSingleIcon(tintedIcon(QStringLiteral(":/arrow-left-down.png"), kArrowDownColour));
    ToolbarButton::mousePressEvent(event);
}

void BackButton::mouseReleaseEvent(QMouseEvent* event) {
    setSingleIcon(tintedIcon(QStringLiteral(":/arrow-left.png"), kArrowColour));
    ToolbarButton::mouseReleaseEvent(event);
}

}  // namespace Ui
}  // namespace Desko
