// The lobby's table and the names cut from 256-byte buffers.
#include <gtest/gtest.h>

#include <string>

#include "clients/pc/ui/video_display/display_lobby.h"
#include "clients/pc/ui/video_display/tests/display_test_support.h"

namespace Desko {
namespace Ui {
namespace {

using Kind = LobbyOverlay::Kind;

// Each set of facts also carries values that a lower rule would use, so a passing case proves the
// order and not just the wording. The presentation has an endpoint and five participants, yet
// neither may show.
TEST(DisplayLobby, ThePresentationOnlyModeComesFirstThenEndpointContactCountAndName) {
    DisplayTest::application();
    LobbyFacts presentation;
    presentation.mode = Models::PARTICIPATION_MODE_SCREEN;
    presentation.hasEndpoint = true;  // ignored, as are the participants
    presentation.endpointName = QStringLiteral("Room 4");
    presentation.activeParticipants = 5;
    LobbyFacts endpoint;
    endpoint.mode = Models::PARTICIPATION_MODE_MICROPHONE;
    endpoint.hasEndpoint = true;
    endpoint.endpointName = QStringLiteral("Room 4");
    // With both the endpoint and the contact set, the expected "Connected to Room 4" shows that
    // the endpoint wins.
    endpoint.hasRemoteContact = true;
    LobbyFacts contact;
    contact.mode = Models::PARTICIPATION_MODE_MICROPHONE;
    contact.hasRemoteContact = true;
    contact.contactName = QStringLiteral("Ada Lovelace");
    contact.activeParticipants = 2;
    LobbyFacts alone;
    alone.mode = Models::PARTICIPATION_MODE_MICROPHONE;
    alone.activeParticipants = 1;
    // The name is set but must not show: a count of 1 gives "Nobody else is here yet", while the
    // same name with a count of 3 is the line itself.
    alone.callName = QStringLiteral("Weekly");
    // A copy that differs in one flag, so the changed wording can come only from huddletCall.
    LobbyFacts aloneInGroup = alone;
    aloneInGroup.huddletCall = true;
    LobbyFacts three;
    three.mode = Models::PARTICIPATION_MODE_MICROPHONE;
    three.activeParticipants = 3;
    three.callName = QStringLiteral("Weekly");
    const struct Case {
        const char* why;
        LobbyFacts facts;
        Kind picture;
        QString line;
        Kind second;
        QString secondLine;
    } cases[] = {
        {"presentation only", presentation, Kind::PRESENTATION_PICTURE, "Presentation only",
         Kind::TEXT, "Nobody is presenting yet"},
        {"endpoint", endpoint, Kind::VIDEO_SYSTEM_PICTURE, "Connected to Room 4", Kind::CLEAR, ""},
        {"remote contact", contact, Kind::CONTACT_AVATAR, "Ada Lovelace", Kind::CLEAR, ""},
        {"alone in a call", alone, Kind::CLEAR, "Nobody else is here yet", Kind::CLEAR, ""},
        {"alone in a group's call", aloneInGroup, Kind::CLEAR,
         "Nobody else from the group is here yet", Kind::CLEAR, ""},
        {"three participants", three, Kind::CLEAR, "Weekly", Kind::CLEAR, ""},
    };
    for (const Case& c : cases) {
        const LobbyContent lobby = lobbyContent(c.facts);
        EXPECT_EQ(lobby.picture.kind, c.picture) << c.why;
        EXPECT_EQ(lobby.line.kind, Kind::TEXT) << c.why;
        EXPECT_EQ(lobby.line.text, c.line) << c.why;
        EXPECT_EQ(lobby.secondLine.kind, c.second) << c.why;
        // Compared for CLEAR lines too, so a line that isn't shown must also have no text left in
        // it.
        EXPECT_EQ(lobby.secondLine.text, c.secondLine) << c.why;
    }
}

// A character that would pass byte 255 is dropped whole. 254 letters and a two-byte character make
// 256, so 254 bytes stay; 253 and the same character make exactly 255 and all stay. With 252
// letters, the euro sign ends at 255 and only the "b" goes.
TEST(DisplayLobby, NamesAreCutOnCharacterBoundariesTo255Bytes) {
    const std::string e = "\xC3\xA9";         // two bytes
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const struct Case {
        std::string utf8;
        int expectedBytes;
    } cases[] = {
        {std::string(10, 'a'), 10},
        {std::string(255, 'a'), 255},
        {std::string(300, 'a'), 255},
        {std::string(254, 'a') + e, 254},
        {std::string(253, 'a') + e, 255},
        {std::string(253, 'a') + euro, 253},
        {std::string(252, 'a') + euro + "b", 255},
        {std::string(300, 'a').substr(0, 100) + euro, 103},
    };
    for (const Case& c : cases) {
        const QString name = boundedName(c.utf8);
        // Measured after converting back to UTF-8, because QString's own size counts UTF-16 units
        // and not bytes.
        EXPECT_EQ(name.toUtf8().size(), c.expectedBytes) << c.utf8.size();
        // Decoding a sequence cut in its middle would put U+FFFD in the string.
        EXPECT_FALSE(name.contains(QChar::ReplacementCharacter)) << c.utf8.size();
    }
}

TEST(DisplayLobby, TextPicturesAreWhiteOnTransparentAtTheApplicationsRatio) {
    DisplayTest::application();
    const QImage image = displayTextImage(QStringLiteral("Camera off"), QSize(140, 40));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    // The size asked for is in logical pixels, the image's in device pixels: at a ratio of 2, 140
    // x 40 becomes 280 x 80.
    EXPECT_EQ(image.size(), QSize(140, 40) * qApp->devicePixelRatio());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corners stay transparent";
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Only opaque pixels count, since the smoothed edges of letters are partly
            // transparent. The comparison adds 1 or 0.
            if (qAlpha(p) == 255) white += qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255;
        }
    }
    // A low bound and not an exact count, as the number of pixels depends on the font found.
    EXPECT_GT(white, 20) << "the text is drawn in white";
}

}  // namespace
}  // namespace Ui
}  // namespace Desko
