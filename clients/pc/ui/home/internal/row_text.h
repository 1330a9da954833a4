// What a home-screen row writes and how it draws its title: the HTML of the
// row's two lines (both texts escaped, so that only the row's own spans are
// markup), the subtitles of calls, board messages and chat records, the
// tooltips shown as plain text, and the fade of a title too wide for its
// room. Plain functions of their arguments, so that each can be checked
// without a row. Texts come translated in the row's context. GUI thread
// (translations); the HTML and the fade on any thread.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>

namespace ClientCore {
namespace Models {
struct ContactMessage;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Ui {

// The longest title or subtitle a row lays out, in UTF-16 units: the row
// shows about 30 characters; the rest of a long chat line is never drawn
// and is not laid out on every paint.
constexpr int kRowTextLimit = 256;

// text cut to kRowTextLimit units (a surrogate pair is kept whole or left
// out) with line breaks turned into spaces.
QString rowTextCut(const QString& text);

// The row's document: the title's span, a line break and the subtitle's
// span; both texts cut and HTML-escaped.
QString rowHtml(const QString& title, const QString& subTitle);

// The new-item row's document: the text's span (cut and escaped).
QString newButtonHtml(const QString& text);

// "lan_calls_list_hours_mins" (hours, minutes within the hour) from an hour
// on, else "lan_calls_list_mins_secs" (minutes, seconds); a negative
// duration counts as 0.
QString durationText(int64_t seconds);

// A running call's line: ringing "lan_calls_list_incoming_call", else with a
// start time the time since it (now - start); a null text when the call
// gives no line (no start time), so the board or the contact decides.
QString callSubTitle(bool ringing, bool hasStartTime, int64_t startTime, int64_t now);

// The newest board message's line by kind (0 text, 1 call started, 2 call
// ended, else empty).
QString boardSubTitle(uint32_t kind, const QString& text);

// The newest chat record's line; false when its kind leaves the line as
// it was.
bool contactSubTitle(const ClientCore::Models::ContactMessage& message, QString* out);

// text as a tooltip that shows literally: a text Qt would take for rich
// text is handed over escaped.
QString plainToolTip(const QString& text);

// The last width columns of image (32-bit ARGB, premultiplied or not) fade
// out: the column u columns from the right edge keeps u / width of its
// alpha (and, premultiplied, of its colour), so the outermost column is
// fully transparent.
void fadeRightEdge(QImage* image, int width);

// The translation context of the row's texts.
constexpr const char* kRowContext = "Desko::Ui::HomeScreenListButton";

}  // namespace Ui
}  // namespace Desko
