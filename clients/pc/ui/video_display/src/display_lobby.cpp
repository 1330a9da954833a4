/*
 * Turns a snapshot of a call's state into the lobby's three overlays, and text into pictures for
 * them. The choice of overlays reads nothing but the facts passed in, and its first matching case
 * wins; drawing and name trimming are separate helpers that the display window calls before and
 * after it.
 */
#include "clients/pc/ui/video_display/display_lobby.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include "clients/pc/ui/video_display/video_display_window.h"

namespace Desko {
namespace Ui {

namespace {

constexpr size_t kNameBufferSize = 256;

LobbyOverlay text(const QString& line) {
    return {LobbyOverlay::TEXT, line};
}

}  // namespace

QString boundedName(const std::string& utf8) {
    size_t end = std::min(utf8.size(), kNameBufferSize - 1);
    // With 300 bytes, end starts at 255. If a three-byte character occupies bytes 254 to 256, byte
    // 255 is a continuation byte, so the loop steps back to 254 and the whole character is
    // dropped.
    if (end < utf8.size()) {
        // Back to the start of the character the cut falls in.
        size_t start = end;
        while (start > 0 && (uint8_t(utf8[start]) & 0xC0) == 0x80) --start;
        end = start;
    }
    return QString::fromUtf8(utf8.data(), int(end));
}

QImage displayTextImage(const QString& text, const QSize& logicalSize) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At ratio 2 a 300 x 100 request allocates 600 x 200 pixels. Setting the ratio before painting
    // lets the font size and the text rectangle stay in logical units.
    QImage image(logicalSize * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setWeight(75);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(0, 0), logicalSize),
                     int(Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap), text);
    return image;
}

LobbyContent lobbyContent(const LobbyFacts& facts) {
    LobbyContent c;
    if (facts.mode == Models::PARTICIPATION_MODE_SCREEN) {
        c.picture = {LobbyOverlay::PRESENTATION_PICTURE, QString()};
        c.line = text(VideoDisplayWindow::tr("lan_starting_call_view_screen_share"));
        c.secondLine = text(VideoDisplayWindow::tr("lan_starting_call_no_current_shareshare"));
        return c;
    }
    // Shared by the four cases below, which use at most the picture and the first line.
    c.secondLine = {LobbyOverlay::CLEAR, QString()};
    if (facts.hasEndpoint) {
        c.picture = {LobbyOverlay::VIDEO_SYSTEM_PICTURE, QString()};
        c.line = text(
            VideoDisplayWindow::tr("lan_self_view_connected_to_endpoint").arg(facts.endpointName));
    } else if (facts.hasRemoteContact) {
        // The second line is cleared here too: a line left from the
        // presentation-only lobby would describe a share that is not there.
        c.picture = {LobbyOverlay::CONTACT_AVATAR, QString()};
        c.line = text(facts.contactName);
    } else if (facts.activeParticipants < 2) {
        c.picture = {LobbyOverlay::CLEAR, QString()};
        c.line =
            text(facts.huddletCall
                     ? VideoDisplayWindow::tr("lan_starting_call_no_other_participants_huddlet")
                     : VideoDisplayWindow::tr("lan_starting_call_no_other_participants_call"));
    } else {
        c.picture = {LobbyOverlay::CLEAR, QString()};
        c.line = text(facts.callName);
    }
    return c;
}

}  // namespace Ui
}  // namespace Desko
