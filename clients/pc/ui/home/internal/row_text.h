// How a home-screen row writes and draws its texts: the HTML of the row's
// two lines (both texts escaped, so that only the row's own spans are
// markup), tooltips shown as plain text, and the fade of a title too wide
// for its room. Plain functions of their arguments, so that each can be
// checked without a row (the subtitles' words are the row's own:
// HomeScreenListButton). Any thread.
#pragma once

#include <QImage>
#include <QString>

namespace Desko {
namespace Ui {

// The longest title or subtitle a row lays out, in UTF-16 units: the row
// shows about 30 characters; the rest of a long chat line is never drawn
// and is not laid out on every paint.
constexpr int kRowTextLimit = 256;

// text cut to kRowTextLimit units (a surrogate pair is kept whole or left
// out) with line breaks, control characters and the text document's own
// markers turned into spaces.
QString rowTextCut(const QString& text);

// The row's document: the title's span, a line break and the subtitle's
// span; both texts cut and HTML-escaped.
QString rowHtml(const QString& title, const QString& subTitle);

// The new-item row's document: the text's span (cut and escaped).
QString newButtonHtml(const QString& text);

// text as a tooltip that shows literally: a text Qt would take for rich
// text is handed over escaped.
QString plainToolTip(const QString& text);

// The last width columns of image (32-bit ARGB, premultiplied or not) fade
// out: the column u columns from the right edge keeps u / width of its
// alpha (and, premultiplied, of its colour), so the outermost column is
// fully transparent.
void fadeRightEdge(QImage* image, int width);

}  // namespace Ui
}  // namespace Desko
