/*
 * Turns a message's plain text into the HTML of its bubble and finds the address of its inline
 * picture. bubbleHtml runs three link patterns over the raw text, before any escaping, and walks
 * from match to match: text between links goes through appendEscaped, a match through appendLink,
 * which escapes the same characters once as the href and once as the words. bubbleImageAddress and
 * isOpenableLink stand apart from that walk and share no state with it.
 */
#include "clients/pc/ui/chat_window/bubble_text.h"

#include <QRegularExpression>

namespace Desko {
namespace Ui {

namespace {

// The values index the patterns and the prefixes, and their order settles ties in bubbleHtml, so a
// new kind needs an entry in both arrays.
enum LinkKind { LINK_ADDRESS = 0, LINK_WWW = 1, LINK_MAIL = 2, LINK_KINDS = 3 };

const QRegularExpression& linkPattern(int kind) {
    static const QRegularExpression patterns[LINK_KINDS] = {
        QRegularExpression(QStringLiteral(
            R"(\b(?:https?|ftp)://[-a-zA-Z0-9+&@#/%?=~_|!:,.;]*[-a-zA-Z0-9+&@#/%=~_|])")),
        // Not straight after a "/": the host of an address with a scheme.
        QRegularExpression(QStringLiteral(R"((?<!/)www\.\S+(?:\b|$))")),
        QRegularExpression(QStringLiteral(R"(\b[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,4}\b)")),
    };
    return patterns[kind];
}

// Text as HTML character data or a double-quoted attribute value.
void appendEscaped(QString* out, const QString& text, int from, int length) {
    const int end = from + length;
    for (int i = from; i < end; ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
            case '<': *out += QLatin1String("&lt;"); break;
            case '>': *out += QLatin1String("&gt;"); break;
            case '&': *out += QLatin1String("&amp;"); break;
            case '"': *out += QLatin1String("&quot;"); break;
            case '\'': *out += QLatin1String("&#39;"); break;
            case '\n': *out += QLatin1String("<br>"); break;
            case '\r':
                // A "\r\n" pair is one break.
                if (i + 1 >= end || text.at(i + 1) != QLatin1Char('\n'))
                    *out += QLatin1String("<br>");
                break;
            default: *out += c; break;
        }
    }
}

void appendLink(QString* out, const QString& text, int kind, int from, int length) {
    static const QLatin1String prefixes[LINK_KINDS] = {QLatin1String(""), QLatin1String("http://"),
                                                       QLatin1String("mailto:")};
    *out += QLatin1String("<a href=\"");
    *out += prefixes[kind];
    appendEscaped(out, text, from, length);
    *out += QLatin1String("\">");
    appendEscaped(out, text, from, length);
    *out += QLatin1String("</a>");
}

}  // namespace

QString bubbleLinkStyle(bool sidebarForm) {
    return sidebarForm ? QStringLiteral("<style type=text/css>a:link {color:#34D6FF}</style>")
                       : QStringLiteral("<style type=text/css>a:link {color:#00abe4}</style>");
}

QString bubbleHtml(const QString& message, bool sidebarForm) {
    // Cut before the search, so the patterns run over at most 16385 UTF-16 units, the ellipsis
    // included.
    const bool cut = message.size() > kBubbleMaxCharacters;
    const QString text =
        cut ? message.left(kBubbleMaxCharacters) + QChar(0x2026) : message;
    QString out = bubbleLinkStyle(sidebarForm);
    out.reserve(out.size() + text.size() + text.size() / 4);
    // The next match of each kind at or after pos (searched again only once
    // pos has passed its start, so the walk stays linear).
    QRegularExpressionMatch next[LINK_KINDS];
    bool searched[LINK_KINDS] = {false, false, false};
    int pos = 0;
    while (pos < text.size()) {
        int best = -1;
        for (int kind = 0; kind < LINK_KINDS; ++kind) {
            if (!searched[kind] || (next[kind].hasMatch() && next[kind].capturedStart() < pos)) {
                next[kind] = linkPattern(kind).match(text, pos);
                searched[kind] = true;
            }
            if (!next[kind].hasMatch()) continue;
            // The earliest start wins; at the same start, the earlier kind.
            if (best < 0 || next[kind].capturedStart() < next[best].capturedStart()) best = kind;
        }
        if (best < 0) {
            appendEscaped(&out, text, pos, text.size() - pos);
            break;
        }
        const int start = next[best].capturedStart();
        const int length = next[best].capturedLength();
        appendEscaped(&out, text, pos, start - pos);
        appendLink(&out, text, best, start, length);
        pos = start + length;
        // An empty match cannot happen (each pattern takes characters).
        if (length == 0) ++pos;
    }
    return out;
}

QUrl bubbleImageAddress(const QString& text) {
    static const QRegularExpression picture(
        QStringLiteral(R"(https?://[^\s]*[.](?:jpg|JPG|gif|png|jpeg))"));
    const QRegularExpressionMatch match = picture.match(text);
    if (!match.hasMatch()) return QUrl();
    const QUrl url(match.captured(0), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return QUrl();
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ? url : QUrl();
}

bool isOpenableLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

}  // namespace Ui
}  // namespace Desko
