#include "clients/pc/ui/home/internal/row_text.h"

#include <QCoreApplication>
#include <QTextDocument>
#include <algorithm>

#include "client_core/models/contact.h"

namespace Desko {
namespace Ui {
namespace {

QString translated(const char* key) {
    return QCoreApplication::translate(kRowContext, key);
}

// Characters the HTML reader would turn into something else than a space
// of the line (breaks, controls) become a plain space.
bool breaksTheLine(QChar c) {
    const ushort u = c.unicode();
    return u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029 || u == 0x85;
}

}  // namespace

QString rowTextCut(const QString& text) {
    int length = std::min(static_cast<int>(text.size()), kRowTextLimit);
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate()) --length;
    QString cut = text.left(length);
    for (QChar& c : cut) {
        if (breaksTheLine(c)) c = QLatin1Char(' ');
    }
    return cut;
}

QString rowHtml(const QString& title, const QString& subTitle) {
    return QStringLiteral("<span style=\"font-size: 16px; font-weight: normal; color: #444444; \">") +
           rowTextCut(title).toHtmlEscaped() +
           QStringLiteral("</span><br /><span style=\"font-size: 11px; color: #A3A5A8;\">") +
           rowTextCut(subTitle).toHtmlEscaped() + QStringLiteral("</span>");
}

QString newButtonHtml(const QString& text) {
    return QStringLiteral("<span style=\"font-size: 16px; font-weight: regular; color: #444444; \">") +
           rowTextCut(text).toHtmlEscaped() + QStringLiteral("</span>");
}

QString durationText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds / 60 % 60;
    if (hours > 0) {
        return translated("lan_calls_list_hours_mins").arg(hours).arg(minutes);
    }
    return translated("lan_calls_list_mins_secs").arg(minutes).arg(seconds % 60);
}

QString callSubTitle(bool ringing, bool hasStartTime, int64_t startTime, int64_t now) {
    if (ringing) return translated("lan_calls_list_incoming_call");
    if (!hasStartTime) return QString();
    // A start a little in the future (the clocks differ) counts as now.
    return durationText(now - startTime);
}

QString boardSubTitle(uint32_t kind, const QString& text) {
    switch (kind) {
        case 0:
            return text;
        case 1:
            return translated("lan_calls_list_started_call");
        case 2:
            return translated("lan_calls_list_ended_call");
        default:
            return QStringLiteral("");
    }
}

bool contactSubTitle(const ClientCore::Models::ContactMessage& message, QString* out) {
    using Message = ClientCore::Models::ContactMessage;
    switch (message.kind) {
        case Message::KIND_CHAT:
            *out = QString::fromStdString(message.text);
            return true;
        case Message::KIND_CALL_STARTED:
            *out = translated("lan_calls_list_started_call");
            return true;
        case Message::KIND_CALL_ENDED:
            *out = message.duration > 0 ? durationText(message.duration)
                                        : translated("lan_calls_list_call_no_time");
            return true;
        case Message::KIND_CALL_MISSED:
            // An incoming call nobody answered was missed; an outgoing one
            // went unanswered.
            *out = translated(message.incoming ? "lan_calls_list_missed_call"
                                               : "lan_calls_list_unanswered_call");
            return true;
        default:
            return false;
    }
}

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

void fadeRightEdge(QImage* image, int width) {
    if (!image || width <= 0) return;
    const bool premultiplied = image->format() == QImage::Format_ARGB32_Premultiplied;
    if (!premultiplied && image->format() != QImage::Format_ARGB32) return;
    const int columns = std::min(width, image->width());
    for (int y = 0; y < image->height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image->scanLine(y));
        for (int u = 0; u < columns; ++u) {
            QRgb& pixel = line[image->width() - 1 - u];
            const auto scale = [&](int value) { return value * u / width; };
            pixel = premultiplied ? qRgba(scale(qRed(pixel)), scale(qGreen(pixel)),
                                          scale(qBlue(pixel)), scale(qAlpha(pixel)))
                                  : qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel),
                                          scale(qAlpha(pixel)));
        }
    }
}

}  // namespace Ui
}  // namespace Desko
