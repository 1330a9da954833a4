/*
 * Prepares text and images for display in list rows: it shortens and escapes strings, wraps them
 * in styled HTML, and fades out the right edge of an image. Both HTML builders pass their strings
 * through rowTextCut first and escape them afterwards. The functions keep no state between calls.
 */
#include "clients/pc/ui/home/internal/row_text.h"

#include <QTextDocument>
#include <algorithm>

namespace Desko {
namespace Ui {
namespace {

// Characters the HTML reader would turn into something else than a space
// of the line (breaks, controls) become a plain space, and so do the
// non-characters the text document keeps for itself (U+FDD0 and U+FDD1
// mark its frames).
bool breaksTheLine(QChar c) {
    const ushort u = c.unicode();
    return u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029 ||
           (u >= 0xfdd0 && u <= 0xfdef);
}

}  // namespace

// The limit counts UTF-16 units, not visible characters. Replacement is one for one, so it does
// not change the length.
QString rowTextCut(const QString& text) {
    int length = std::min(static_cast<int>(text.size()), kRowTextLimit);
    // A cut between the two halves of a surrogate pair would leave a lone high half, so that half
    // is dropped too and the result is one unit shorter than the limit.
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate()) --length;
    QString cut = text.left(length);
    for (QChar& c : cut) {
        if (breaksTheLine(c)) c = QLatin1Char(' ');
    }
    return cut;
}

// Escaping comes after the cut, so an entity such as &amp; cannot be split and the limit applies
// to the text as read, not to its longer escaped form.
QString rowHtml(const QString& title, const QString& subTitle) {
    return QStringLiteral(
               "<span style=\"font-size: 16px; font-weight: normal; color: #444444; \">") +
           rowTextCut(title).toHtmlEscaped() +
           QStringLiteral("</span><br /><span style=\"font-size: 11px; color: #A3A5A8;\">") +
           rowTextCut(subTitle).toHtmlEscaped() + QStringLiteral("</span>");
}

QString newButtonHtml(const QString& text) {
    return QStringLiteral(
               "<span style=\"font-size: 16px; font-weight: regular; color: #444444; \">") +
           rowTextCut(text).toHtmlEscaped() + QStringLiteral("</span>");
}

// Qt tool tips guess whether a string is rich text. A string that looks like markup is converted
// to escaped HTML so that its tags show literally; other strings pass unchanged.
QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

void fadeRightEdge(QImage* image, int width) {
    if (!image || width <= 0) return;
    const bool premultiplied = image->format() == QImage::Format_ARGB32_Premultiplied;
    // The loop below treats each pixel as a 32-bit QRgb, so images in other formats are left
    // untouched.
    if (!premultiplied && image->format() != QImage::Format_ARGB32) return;
    const int columns = std::min(width, image->width());
    for (int y = 0; y < image->height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image->scanLine(y));
        for (int u = 0; u < columns; ++u) {
            QRgb& pixel = line[image->width() - 1 - u];
            // u is the distance from the right edge. With width 10 an alpha of 200 becomes 0 at u
            // = 0 and 100 at u = 5. The divisor stays width even when the image is narrower, so
            // the slope is the same but the left edge is already partly faded.
            const auto scale = [&](int value) { return value * u / width; };
            // Premultiplied colours must not exceed their alpha, so they shrink along with it; in
            // plain ARGB only the alpha changes.
            pixel = premultiplied
                        ? qRgba(scale(qRed(pixel)), scale(qGreen(pixel)), scale(qBlue(pixel)),
                                scale(qAlpha(pixel)))
                        : qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), scale(qAlpha(pixel)));
        }
    }
}

}  // namespace Ui
}  // namespace Desko
