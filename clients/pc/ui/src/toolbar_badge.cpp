/*
 * Works out how a toolbar button's badge looks without painting it: text, shape, rectangle,
 * colours and font size. toolbarBadge picks the layout by button kind and takes its text from
 * toolbarBadgeText. Everything comes from the arguments and constants, so equal inputs give equal
 * badges.
 */
#include "clients/pc/ui/toolbar_badge.h"

namespace Desko {
namespace Ui {

namespace {

const QColor kBadgeRed(255, 59, 48);
const QColor kCheckedCount(52, 214, 255);

// Disc below 10 (a negative value's "!" too), a wider rounded rectangle below 100, the widest
// above.
QRect widening(int value, int right, int top, int discInset, int discSize, int midWidth,
               int wideWidth) {
    if (value < 10) return QRect(right - discInset, top, discSize, discSize);
    if (value < 100)
        return QRect(right - midWidth - (discInset - discSize), top, midWidth, discSize);
    // discInset - discSize is the gap to the right edge, and subtracting it keeps that gap at all
    // widths. With inset 22 and size 18 the gap is 4, so a width of 28 starts at right - 32.
    return QRect(right - wideWidth - (discInset - discSize), top, wideWidth, discSize);
}

}  // namespace

// Negative values are tested first and show "!" for all kinds. For chat 9 stays "9" and 10 becomes
// "9+"; elsewhere 99 stays "99" and 100 becomes "99+".
QString toolbarBadgeText(int kind, int value) {
    if (value < 0) return QStringLiteral("!");
    if (kind == TOOLBAR_BUTTON_CHAT && value > 9) return QStringLiteral("9+");
    if (value > 99) return QStringLiteral("99+");
    return QString::number(value);
}

ToolbarBadge toolbarBadge(int kind, int value, QSize size, ToolbarBadgeState state,
                          const QColor& homeTabFill, const QColor& homeTabText) {
    ToolbarBadge badge;
    const int w = size.width();
    const int h = size.height();
    badge.text = toolbarBadgeText(kind, value);
    switch (kind) {
        case TOOLBAR_BUTTON_PLAIN:
        case TOOLBAR_BUTTON_CHAT:
            badge.shape = ToolbarBadge::Disc;
            badge.rect = QRect(w - 16, 0, 16, 16);
            badge.fill = kBadgeRed;
            badge.foreground = Qt::white;
            badge.fontPixels = 10;
            break;
        case TOOLBAR_BUTTON_HOME_TAB:
            // Disc (W-22, 0, 18, 18); rounded (W-28, 0, 24, 18) or (W-32, 0, 28, 18).
            badge.rect = widening(value, w, 0, 22, 18, 24, 28);
            // Width 18 identifies the disc because the other widths passed above are 24 and 28.
            // Changing the disc size means changing this test too.
            badge.shape = badge.rect.width() == 18 ? ToolbarBadge::Disc : ToolbarBadge::RoundedRect;
            badge.fill = homeTabFill;
            badge.foreground = homeTabText;
            badge.fontPixels = 12;
            break;
        case TOOLBAR_BUTTON_BACK:
            // Disc (W-18, H-27, 18, 18); rounded (W-24, ...) or (W-28, ...).
            badge.rect = widening(value, w, h - 27, 18, 18, 24, 28);
            badge.shape = badge.rect.width() == 18 ? ToolbarBadge::Disc : ToolbarBadge::RoundedRect;
            badge.fill = kBadgeRed;
            badge.foreground = Qt::white;
            badge.fontPixels = 12;
            break;
        case TOOLBAR_BUTTON_PARTICIPANTS:
            badge.shape = ToolbarBadge::TextOnly;
            badge.rect = QRect(w - 16, 0, 16, 16);
            // Checked wins over enabled, so a checked button keeps its count colour even when
            // disabled.
            if (state.checked)
                badge.foreground = kCheckedCount;
            else if (state.enabled)
                badge.foreground = Qt::white;
            else
                badge.foreground = QColor(255, 255, 255, 25);
            badge.fontPixels = 10;
            break;
        default:
            // Discards the text already set above, so an unknown kind gets a default badge.
            badge = ToolbarBadge();
            break;
    }
    return badge;
}

}  // namespace Ui
}  // namespace Desko
