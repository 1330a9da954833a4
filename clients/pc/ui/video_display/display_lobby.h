// What the desktop display draws while it shows a call without a stream
// (the lobby: a picture and two lines over the background), decided from
// a few facts of the call, and the text pictures of the lobby and of the
// self view's placeholder.
//
// GUI thread only (the pictures use the application's fonts).
#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

#include "clients/pc/models/server_object_adapters.h"

namespace Desko {
namespace Ui {

// Names come from fixed buffers of 256 bytes: at most 255 bytes of UTF-8,
// cut before a character that would not fit whole.
QString boundedName(const std::string& utf8);

// A transparent picture of logical size (times the application's device
// pixel ratio) with text in white, bold 16 pixels, centred and wrapped.
QImage displayTextImage(const QString& text, const QSize& logicalSize);

struct LobbyFacts {
    Models::PARTICIPATION_MODE mode = Models::PARTICIPATION_MODE_NONE;
    bool hasEndpoint = false;  // an active endpoint carries the call
    QString endpointName;
    bool hasRemoteContact = false;  // the one other participant is a contact
    QString contactName;
    uint32_t activeParticipants = 0;
    bool huddletCall = false;
    QString callName;
};

// One of the lobby's three overlays (1 picture, 2 and 3 lines).
struct LobbyOverlay {
    enum Kind {
        KEEP,                  // left as it is
        CLEAR,                 // hidden
        PRESENTATION_PICTURE,  // ":/info-screens-computer-presentation.png", 48 x 32
        VIDEO_SYSTEM_PICTURE,  // ":/info-screens-video-system.png", 48 x 32
        CONTACT_AVATAR,        // the remote contact's picture, 200 x 200
        TEXT,                  // a 300 x 100 text picture
    };
    Kind kind = KEEP;
    QString text;
    bool operator==(const LobbyOverlay& o) const { return kind == o.kind && text == o.text; }
};

struct LobbyContent {
    LobbyOverlay picture, line, secondLine;  // overlays 1, 2 and 3
};

// The lobby for facts: presentation only first, then an endpoint, a remote
// contact, fewer than two participants, else the call's name. Texts are
// translated in the desktop display's context.
LobbyContent lobbyContent(const LobbyFacts& facts);

}  // namespace Ui
}  // namespace Desko
