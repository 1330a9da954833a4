/*
 * Draws the small pictures of people, huddlets, calls and conversations, and puts presence and
 * count badges on them. Coordinates are in points: emptyPicture allocates ratio times as many
 * pixels and marks the pixmap with that ratio, so the painting code is the same for every screen.
 * Composite pictures ask each AvatarSource for its own pixmap and place it with drawInto.
 * Overloads without a ratio use devicePixelRatio().
 */
#include "clients/pc/models/avatars.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QRectF>
#include <algorithm>

// Outside any namespace, as the resource initialiser asks.
static void initialiseModelResources() {
    Q_INIT_RESOURCE(desko_models);
}

namespace Desko {
namespace Ui {

QSize scaledSize(const QSize& size, qreal ratio) {
    // Rounds to the nearest pixel, where emptyPicture cuts off: 33 points at ratio 1.5 are 49.5
    // pixels and give 50 here, but 49 there.
    return QSize(qRound(size.width() * ratio), qRound(size.height() * ratio));
}

}  // namespace Ui

namespace Models {
namespace {

const QColor kBridgeGrey(141, 156, 170);
const QColor kPresenceRed(255, 59, 48);
const QColor kPresenceGreen(61, 189, 73);
const QColor kCountGreen(50, 189, 73);

// Draws picture into the rectangle of points, whatever its pixel size.
void drawInto(QPainter& painter, const QRectF& target, const QPixmap& picture) {
    // A missing image or an absent source arrives as a null pixmap and leaves the target as it
    // was.
    if (picture.isNull()) return;
    // The source rectangle is in the picture's own pixels, so the whole picture is stretched or
    // shrunk to the target whatever ratio it carries.
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
}

QPixmap drawnSource(AvatarSource* source, int points) {
    return source ? source->avatarPixmap(QSize(points, points)) : QPixmap();
}

QPixmap bridgeOnGrey(qreal ratio) {
    QPixmap picture = emptyPicture(32, 32, ratio);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBridgeGrey);
    painter.drawRoundedRect(QRectF(0, 0, 32, 32), 3, 3);
    drawInto(painter, QRectF(0, 0, 32, 32), avatarImage("bridge", ratio));
    return picture;
}

}  // namespace

void initialiseResources() {
    // The static initialiser runs once, even with several threads calling; the comma expression
    // registers the resources and then yields true.
    static const bool done = (initialiseModelResources(), true);
    (void)done;
}

qreal devicePixelRatio() {
    // Not qApp: QtWidgets' headers, when seen first, make it a QApplication.
    const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return gui ? gui->devicePixelRatio() : 1.0;
}

QPixmap emptyPicture(qreal width, qreal height, qreal ratio) {
    // Fractions of a pixel are dropped: 45 x 40 points at ratio 1.5 give 67 x 60 pixels.
    QPixmap picture(static_cast<int>(width * ratio), static_cast<int>(height * ratio));
    picture.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined; without this fill the area outside the rounded corners
    // would show it.
    picture.fill(Qt::transparent);
    return picture;
}

QPixmap fitPicture(const QPixmap& made, const QSize& size, qreal ratio, Qt::AspectRatioMode mode) {
    // A negative side, as in a default-made QSize, means no limit.
    if (size.width() < 0 || size.height() < 0) return made;
    // Only shrinks. The comparison is in pixels: at ratio 2 a 32-point picture has 64, and a limit
    // of 24 points allows 48, so it is scaled to 48.
    if (made.width() <= size.width() * ratio && made.height() <= size.height() * ratio) {
        return made;
    }
    QPixmap scaled = made.scaled(Ui::scaledSize(size, ratio), mode, Qt::SmoothTransformation);
    // Makes the result count in points again: 48 pixels at ratio 2 are drawn as 24 points.
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

QPixmap avatarImage(const char* name, qreal ratio) {
    // Only a ratio of exactly 2.0 takes the @2x image; 1.5 or 3.0 load the plain one, which
    // drawInto then stretches.
    const QString path = ratio == 2.0 ? QStringLiteral(":/avatar-icon-%1@2x.png").arg(name)
                                      : QStringLiteral(":/avatar-icon-%1.png").arg(name);
    return QPixmap(path);
}

QPixmap generatedPersonPixmap(const InitialsRecord& record, bool drawPhone, qreal ratio) {
    QPixmap picture = emptyPicture(32, 32, ratio);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(record.background);
    const QRectF square(0, 0, 32, 32);
    painter.drawRoundedRect(square, 3, 3);
    // The phone picture needs both the caller's wish and a phone-only record; otherwise the
    // initials are drawn.
    if (drawPhone && record.phoneOnly) {
        drawInto(painter, square, avatarImage("phone", ratio));
    } else {
        // The square was filled without a pen, and text is drawn with the pen, so it must be set
        // here.
        painter.setPen(record.text);
        QFont font;
        font.setWeight(75);
        font.setPixelSize(13);
        painter.setFont(font);
        painter.drawText(square, Qt::AlignCenter, record.initials);
    }
    return picture;
}

QPixmap generatedPersonPixmap(const InitialsRecord& record, bool drawPhone) {
    return generatedPersonPixmap(record, drawPhone, devicePixelRatio());
}

QPixmap generatedHuddletPixmap(const QColor& colour, qreal ratio) {
    QPixmap picture = emptyPicture(32, 32, ratio);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0, 0, 32, 32), 3, 3);
    drawInto(painter, QRectF(0, 0, 32, 32), avatarImage("huddlet", ratio));
    return picture;
}

QPixmap generatedHuddletPixmap(const QColor& colour) {
    return generatedHuddletPixmap(colour, devicePixelRatio());
}

QPixmap generatedCallPixmap(const CallPictureRecord* record, qreal ratio) {
    // No record at all gives the bridge on a grey square; a record without usable participants
    // gives the bare bridge image below.
    if (!record) return bridgeOnGrey(ratio);
    if (record->kind == CallPictureRecord::KIND_NAMED) {
        return generatedHuddletPixmap(record->colour, ratio);
    }
    AvatarSource* people[3] = {nullptr, nullptr, nullptr};
    int count = 0;
    if (record->kind == CallPictureRecord::KIND_PARTICIPANTS) {
        for (AvatarSource* person : record->participants) {
            // Closes gaps while keeping the order: null, A, B becomes A, B with count 2. people
            // has three slots, so participants must not hold more than three non-null entries.
            if (person) people[count++] = person;
        }
    }
    QPixmap picture = emptyPicture(32, 32, ratio);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Later drawings cover earlier ones: the first participant ends on top.
    switch (count) {
        case 0:
            drawInto(painter, QRectF(0, 0, 32, 32), avatarImage("bridge", ratio));
            break;
        case 1:
            drawInto(painter, QRectF(0, 0, 32, 32), drawnSource(people[0], 32));
            break;
        case 2:
            // Two 28-point pictures shifted by 4 points fill the 32-point square exactly, since 4
            // + 28 = 32.
            drawInto(painter, QRectF(0, 0, 28, 28), drawnSource(people[1], 28));
            drawInto(painter, QRectF(4, 4, 28, 28), drawnSource(people[0], 28));
            break;
        default:
            // Three 24-point pictures step by 4 points up to 8 + 24 = 32. The second participant
            // lies lowest, the third in the middle.
            drawInto(painter, QRectF(0, 0, 24, 24), drawnSource(people[1], 24));
            drawInto(painter, QRectF(4, 4, 24, 24), drawnSource(people[2], 24));
            drawInto(painter, QRectF(8, 8, 24, 24), drawnSource(people[0], 24));
            break;
    }
    return picture;
}

QPixmap generatedCallPixmap(const CallPictureRecord* record) {
    return generatedCallPixmap(record, devicePixelRatio());
}

QPixmap presencePixmap(AvatarSource& person, uint32_t presence, const QColor& background,
                       const QColor& outline, qreal ratio) {
    QPixmap picture = emptyPicture(40, 40, ratio);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The picture sits at the bottom left of the 40-point square, leaving 8 points above and to
    // the right for the badge.
    drawInto(painter, QRectF(0, 8, 32, 32), person.avatarPixmap(QSize(32, 32)));
    if (presence == 0) return picture;
    // A disc in the background colour cuts the badge out of the corner.
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    // Disc and dot share the centre (32, 8); with diameters of 20 and 16 a 2-point ring of
    // background stays round the dot.
    painter.drawRoundedRect(QRectF(22, -2, 20, 20), 10, 10);
    QRectF dot(24, 0, 16, 16);
    switch (presence) {
        case 1:
            painter.setBrush(Qt::NoBrush);
            painter.setPen(outline);
            // Moves the outline 1 point inwards so that its stroke stays inside the dot's area.
            dot.adjust(1, 1, -1, -1);
            break;
        case 2:
            painter.setBrush(kPresenceRed);
            break;
        case 3:
            painter.setBrush(kPresenceGreen);
            break;
        default:
            // The brush still holds the background here, so other values show the cut-out without
            // a coloured dot.
            break;
    }
    painter.drawRoundedRect(dot, 8, 8);
    // A 10 x 2 bar centred on the dot: 27 + 5 = 32 and 7 + 1 = 8.
    if (presence == 2) painter.fillRect(QRectF(27, 7, 10, 2), Qt::white);
    return picture;
}

QString participantCountText(uint32_t count) {
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

QPixmap huddletHeaderPixmap(AvatarSource& huddlet, uint32_t count, const QColor& background,
                            qreal ratio) {
    QPixmap picture = emptyPicture(45, 40, ratio);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    drawInto(painter, QRectF(0, 8, 32, 32), huddlet.avatarPixmap(QSize(32, 32)));
    if (count == 0) return picture;
    const QString text = participantCountText(count);
    const int measured =
        painter.boundingRect(QRect(0, 0, 100, 100), Qt::AlignLeft | Qt::AlignTop, text).width();
    // The minimum of 12 keeps a narrow digit's badge round: 12 + 4 gives 16, equal to its height.
    const int width = std::max(measured, 12);
    // At width 12 the badge runs from 24 to 40. Counts from 100 up get no 4 points of padding.
    const QRect badge(30 - width / 2, 0, count < 100 ? width + 4 : width, 16);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(badge.adjusted(-2, -2, 2, 2)), 10, 10);
    painter.setBrush(kCountGreen);
    painter.drawRoundedRect(QRectF(badge), 8, 8);
    QFont font;
    font.setWeight(75);
    font.setPixelSize(11);
    painter.setFont(font);
    // The discs were drawn without a pen; the text needs one again.
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, text);
    return picture;
}

QPixmap conversationPixmap(AvatarSource* const* people, const QSize& size, qreal ratio) {
    if (!people) return bridgeOnGrey(ratio);
    QPixmap picture = emptyPicture(32, 32, ratio);
    {
        // The block ends the painter before fitPicture reads the finished picture.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // people must point to three entries, of which any may be null. They are drawn last to
        // first, so the first ends on top.
        drawInto(painter, QRectF(0, 0, 24, 24), drawnSource(people[2], 24));
        drawInto(painter, QRectF(4, 4, 24, 24), drawnSource(people[1], 24));
        drawInto(painter, QRectF(8, 8, 24, 24), drawnSource(people[0], 24));
    }
    return fitPicture(picture, size, ratio);
}

}  // namespace Models
}  // namespace Desko
