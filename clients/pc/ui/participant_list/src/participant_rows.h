// What the participant list's rows and dialling lines share: the row
// skeleton, the participant's avatar and its name with the guest mark.
// GUI thread only.
#pragma once

#include <QPixmap>
#include <QString>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace Desko {
namespace Models {
class CallParticipation;
}

namespace Ui {

struct RowParts {
    QHBoxLayout* row;
    QLabel* avatar;
    QLabel* name;
    QLabel* status;
};

// Lays out owner as a row: avatar (at least 32 wide), then the name over the
// status (12 in from the avatar), then a stretch; the caller appends what
// follows the stretch.
RowParts buildRow(QWidget* owner);

// The contact's avatar at 32 x 32; a null picture without a contact.
QPixmap participantAvatar(Models::CallParticipation* participation);

// The participant's name; marked as a guest's when the current call
// belongs to a huddlet the participant (or the participant's contact) is
// not a member of.
QString participantName(Models::CallParticipation* participation);

}  // namespace Ui
}  // namespace Desko
