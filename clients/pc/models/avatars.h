// The pictures shown for contacts, calls, huddlets, directory results and
// conversations: drawn on request from the model data and the compiled-in
// images (desko_models.qrc), at the screen's device pixel ratio. A picture of
// n points is a pixmap of (n x ratio) pixels with that ratio set.
//
// Threads: GUI thread only (QPixmap). The operations that take no ratio read
// the application's ratio afresh; those that take one are the same drawing at
// a given ratio.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace Desko {
namespace Ui {

// Rounds (w x ratio) and (h x ratio) half away from zero, as qRound does.
QSize scaledSize(const QSize& size, qreal ratio);

}  // namespace Ui

namespace Models {

// Something that can draw its own picture at a requested size (a contact, a
// huddlet). A negative width or height asks for the picture's made size.
class AvatarSource {
public:
    virtual QPixmap avatarPixmap(const QSize& size) = 0;

protected:
    ~AvatarSource() = default;
};

// The initials record of a person: the text, whether the person is known
// only by a telephone number, and the two colours.
struct InitialsRecord {
    QString initials;
    bool phoneOnly = false;
    QColor background;
    QColor text{Qt::white};
};

// What a call's picture is drawn from.
struct CallPictureRecord {
    enum KIND { KIND_NONE = 0, KIND_NAMED = 1, KIND_PARTICIPANTS = 2 };
    KIND kind = KIND_NONE;
    QColor colour;  // KIND_NAMED
    // KIND_PARTICIPANTS: up to three, first first; not owned.
    AvatarSource* participants[3] = {nullptr, nullptr, nullptr};
};

// Registers the compiled-in images of this module (again: nothing).
void initialiseResources();

// The application's device pixel ratio (1 without a GUI application).
qreal devicePixelRatio();

// A transparent picture of width x height points at ratio.
QPixmap emptyPicture(qreal width, qreal height, qreal ratio);

// Fits a made picture to a requested size: a negative width or height, or a
// picture that already fits, gives the picture unchanged (never enlarged);
// else it is scaled smoothly to scaledSize(size, ratio) with the given
// aspect rule and keeps ratio.
QPixmap fitPicture(const QPixmap& made, const QSize& size, qreal ratio,
                   Qt::AspectRatioMode mode = Qt::KeepAspectRatio);

// One of the avatar images: ":/avatar-icon-<name>.png", or its double-density
// twin when ratio is exactly 2.
QPixmap avatarImage(const char* name, qreal ratio);

// The generated 32-point picture of a person. drawPhone: use the phone image
// when the record says so (directory results always draw initials).
QPixmap generatedPersonPixmap(const InitialsRecord& record, bool drawPhone, qreal ratio);
QPixmap generatedPersonPixmap(const InitialsRecord& record, bool drawPhone);

// The generated 32-point picture of a huddlet (or a named call) in colour.
QPixmap generatedHuddletPixmap(const QColor& colour, qreal ratio);
QPixmap generatedHuddletPixmap(const QColor& colour);

// The generated 32-point picture of a call; record null: the bridge on grey.
QPixmap generatedCallPixmap(const CallPictureRecord* record, qreal ratio);
QPixmap generatedCallPixmap(const CallPictureRecord* record);

// A 40-point picture: person's 32-point picture at (0, 8) and a presence
// badge (PRESENCE_STATUS values: 0 none, 1 offline ring, 2 busy, 3 online).
QPixmap presencePixmap(AvatarSource& person, uint32_t presence, const QColor& background,
                       const QColor& outline, qreal ratio);

// The text of a participant-count badge: n below 100, else "99+".
QString participantCountText(uint32_t count);
// A 45 x 40 point header: the huddlet's 32-point picture at (0, 8) and, when
// count > 0, the participant-count badge.
QPixmap huddletHeaderPixmap(AvatarSource& huddlet, uint32_t count, const QColor& background,
                            qreal ratio);

// A conversation's picture: people (three slots) null for an item without a recent call
// (the bridge on grey, never fitted); else the present slots' 24-point
// pictures (slot 3 at (0, 0), 2 at (4, 4), 1 at (8, 8)) fitted to size.
QPixmap conversationPixmap(AvatarSource* const* people, const QSize& size, qreal ratio);

}  // namespace Models
}  // namespace Desko
