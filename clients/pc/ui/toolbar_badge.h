// Where and how a toolbar button's numeric badge is drawn: the text for a
// value and the shape, rectangle, colours and font size for a button kind.
// Plain functions of their arguments (no widget, no branding lookup), so the
// painting of every kind can be checked without a screen. Any thread.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

namespace Desko {
namespace Ui {

// TOOLBAR_BUTTON: what a toolbar button stands for; decides how its click is
// reported and how its badge is painted.
enum TOOLBAR_BUTTON {
    TOOLBAR_BUTTON_PLAIN = 0,
    TOOLBAR_BUTTON_HOME_TAB = 1,
    TOOLBAR_BUTTON_BACK = 2,
    TOOLBAR_BUTTON_PARTICIPANTS = 3,
    TOOLBAR_BUTTON_CHAT = 4,
    TOOLBAR_BUTTON_CONNECT_DEVICE = 5,
    TOOLBAR_BUTTON_USER_MENU = 6,
    TOOLBAR_BUTTON_CONTROL_CENTRE = 7,
};

struct ToolbarBadge {
    enum Shape { None, Disc, RoundedRect, TextOnly };
    Shape shape = None;
    QRect rect;  // in button coordinates
    QString text;
    QColor fill;        // invalid for TextOnly and None
    QColor foreground;  // text colour
    int fontPixels = 0;
};

// Button state that changes a badge's look (only the participants count's
// text colour depends on it).
struct ToolbarBadgeState {
    bool checked = false;
    bool enabled = true;
};

// "99+" above 99, "!" for a negative value, else the value; the chat kind
// shows "9+" above 9.
QString toolbarBadgeText(int kind, int value);

// The badge of a button of that kind and size showing value. homeTabFill and
// homeTabText are the brand's badge colours used by the home-tab kind.
// Kinds without a badge (connect device, user menu, control centre) give
// shape None.
ToolbarBadge toolbarBadge(int kind, int value, QSize buttonSize, ToolbarBadgeState state,
                          const QColor& homeTabFill, const QColor& homeTabText);

}  // namespace Ui
}  // namespace Desko
