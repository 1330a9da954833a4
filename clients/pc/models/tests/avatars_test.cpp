// The pictures of contacts, calls, huddlets and conversations, drawn
// offscreen at ratios 1, 1.5 and 2 and checked pixel by pixel.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "clients/pc/models/avatars.h"
#include "clients/pc/models/tests/gui_app_support.h"

namespace Desko {
namespace Models {
namespace {

// The wanted colours: kRed and kGreen for the dots of presence 2 and 3, kCountGreen for the
// participant badge, kGrey behind the bridge. The two greens differ by 11 in red (61 and 50), more
// than the slack of 10 used for the badge, so one does not pass for the other.
const QColor kRed(255, 59, 48);
const QColor kGreen(61, 189, 73);
const QColor kCountGreen(50, 189, 73);
const QColor kGrey(141, 156, 170);

// A person drawn as a plain square of one colour, counting its requests.
class Square : public AvatarSource {
public:
    explicit Square(QColor colour) : m_colour(colour) {}
    QPixmap avatarPixmap(const QSize& size) override {
        requested.push_back(size);
        QPixmap picture = emptyPicture(size.width(), size.height(), 1.0);
        picture.fill(m_colour);
        return picture;
    }
    // In the order of the calls. Tests read back() for the latest size, which needs at least one
    // request before it.
    std::vector<QSize> requested;

private:
    QColor m_colour;
};

// The colour at a point (in points) of a picture drawn at ratio.
QColor at(const QPixmap& picture, qreal x, qreal y) {
    const qreal ratio = picture.devicePixelRatio();
    // The product is truncated to a pixel: at ratio 1.5 the point (2, 16) reads pixel (3, 24).
    return picture.toImage().pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

// Close enough for antialiased edges and smooth scaling.
::testing::AssertionResult near(const QColor& seen, const QColor& wanted, int slack = 6) {
    // The four channels are compared one by one, alpha included, so a transparent pixel does not
    // pass for an opaque colour. With the slack of 6 a wanted 200 accepts 194 to 206.
    if (std::abs(seen.red() - wanted.red()) <= slack &&
        std::abs(seen.green() - wanted.green()) <= slack &&
        std::abs(seen.blue() - wanted.blue()) <= slack &&
        std::abs(seen.alpha() - wanted.alpha()) <= slack) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "seen " << seen.name(QColor::HexArgb).toStdString() << ", wanted "
           << wanted.name(QColor::HexArgb).toStdString();
}

bool transparent(const QColor& colour) {
    // A little alpha is let through, for what antialiasing may leave at a corner.
    return colour.alpha() < 8;
}

class AvatarsTest : public ::testing::TestWithParam<qreal> {
protected:
    // The application comes first: QPixmap needs a QGuiApplication to exist.
    static void SetUpTestSuite() {
        testApplication();
        initialiseResources();
    }
    qreal ratio() const { return GetParam(); }
    InitialsRecord person(const char* initials, QColor background, bool phone = false) {
        InitialsRecord record;
        record.initials = QString::fromUtf8(initials);
        record.background = background;
        record.phoneOnly = phone;
        return record;
    }
};

// Runs each TEST_P at the three ratios. 1.5 is the one where an odd number of points gives half a
// pixel, so truncating and rounding differ.
INSTANTIATE_TEST_SUITE_P(Ratios, AvatarsTest, ::testing::Values(1.0, 1.5, 2.0));

TEST(AvatarScaling, ScaledSizeRoundsHalfAwayFromZero) {
    // A half goes up: 45 x 1.5 = 67.5 gives 68 and 3 x 1.5 = 4.5 gives 5, while -3 x 1.5 = -4.5
    // gives -4.
    struct Case {
        QSize size;
        qreal ratio;
        QSize wanted;
    } cases[] = {
        {{32, 32}, 1.0, {32, 32}}, {{32, 32}, 1.5, {48, 48}}, {{45, 40}, 1.5, {68, 60}},
        {{3, 5}, 1.5, {5, 8}},     {{-3, 24}, 1.5, {-4, 36}}, {{24, 24}, 2.0, {48, 48}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ui::scaledSize(c.size, c.ratio), c.wanted)
            << c.size.width() << "x" << c.size.height() << " at " << c.ratio;
    }
}

TEST_P(AvatarsTest, MadePicturesHaveThePixelSizeOfTheRatio) {
    Square someone(Qt::blue);
    CallPictureRecord call;
    // The product is truncated: 45 x 1.5 = 67.5 gives 67 pixels.
    struct Case {
        const char* name;
        QPixmap picture;
        qreal width, height;
    } cases[] = {
        {"person", generatedPersonPixmap(person("AB", Qt::darkBlue), true, ratio()), 32, 32},
        {"huddlet", generatedHuddletPixmap(Qt::darkCyan, ratio()), 32, 32},
        {"call", generatedCallPixmap(&call, ratio()), 32, 32},
        {"no call record", generatedCallPixmap(nullptr, ratio()), 32, 32},
        {"presence", presencePixmap(someone, 3, Qt::white, Qt::gray, ratio()), 40, 40},
        {"header", huddletHeaderPixmap(someone, 7, Qt::white, ratio()), 45, 40},
        {"conversation", conversationPixmap(nullptr, QSize(24, 24), ratio()), 32, 32},
    };
    for (const Case& c : cases) {
        // Not the rule of Ui::scaledSize, which makes 68 of the header's 45 points at 1.5 where
        // the picture has 67. The last case asks for 24 x 24 and is still 32 points wide, as it
        // has no people to show.
        EXPECT_EQ(c.picture.width(), static_cast<int>(c.width * ratio())) << c.name;
        EXPECT_EQ(c.picture.height(), static_cast<int>(c.height * ratio())) << c.name;
        // An exact comparison of floating point values works here, because 1, 1.5 and 2 have exact
        // binary forms.
        EXPECT_EQ(c.picture.devicePixelRatio(), ratio()) << c.name;
    }
}

TEST_P(AvatarsTest, TheDoubleDensityImagesServeExactlyRatioTwo) {
    for (const char* name : {"bridge", "phone", "huddlet"}) {
        const QPixmap image = avatarImage(name, ratio());
        ASSERT_FALSE(image.isNull()) << name;
        // Ratio 1.5 gets the 32 pixel image too, not the 64 pixel one scaled down.
        EXPECT_EQ(image.width(), ratio() == 2.0 ? 64 : 32) << name;
    }
}

TEST_P(AvatarsTest, FittingNeverEnlargesAndScalesDownToTheRequest) {
    // The picture is 32 x 32 points, so requests of 32 and above leave it alone. A negative side
    // lifts the limit altogether: -1 x 24 is unchanged although 24 is less than 32.
    const QPixmap made = generatedPersonPixmap(person("CD", Qt::darkRed), true, ratio());
    struct Case {
        QSize size;
        bool unchanged;
    } cases[] = {{{-1, -1}, true}, {{-1, 24}, true},  {{64, 64}, true},
                 {{32, 32}, true}, {{24, 24}, false}, {{16, 20}, false}};
    for (const Case& c : cases) {
        const QPixmap fitted = fitPicture(made, c.size, ratio());
        if (c.unchanged) {
            // Equal cache keys mean that the same picture came back, not a repainted copy of equal
            // size.
            EXPECT_EQ(fitted.cacheKey(), made.cacheKey()) << c.size.width();
            continue;
        }
        // The picture is square, so the smaller side of the request decides: 16 x 20 at ratio 1.5
        // gives 24 x 24 pixels.
        const int side = qRound(std::min(c.size.width(), c.size.height()) * ratio());
        EXPECT_EQ(fitted.width(), side) << c.size.width();
        EXPECT_EQ(fitted.height(), side) << c.size.width();
        EXPECT_EQ(fitted.devicePixelRatio(), ratio());
        // The middle of the top edge, clear of both the rounded corners and the initials.
        EXPECT_TRUE(near(at(fitted, c.size.width() / 2.0, 2), QColor(Qt::darkRed)));
    }
    // Ignoring the aspect ratio fills the request.
    const QPixmap stretched = fitPicture(made, QSize(16, 20), ratio(), Qt::IgnoreAspectRatio);
    // The same request now keeps both sides: 24 x 30 pixels at ratio 1.5.
    EXPECT_EQ(stretched.size(), Ui::scaledSize(QSize(16, 20), ratio()));
}

TEST_P(AvatarsTest, APersonShowsInitialsOrThePhoneOnTheRoundedBackground) {
    const QColor background(30, 90, 160);
    const QPixmap initials = generatedPersonPixmap(person("WM", background), true, ratio());
    EXPECT_TRUE(transparent(at(initials, 0, 0)));  // the rounded corner
    // These two points lie halfway along the left and top edges, away from the corners and the
    // text.
    EXPECT_TRUE(near(at(initials, 2, 16), background));
    EXPECT_TRUE(near(at(initials, 16, 2), background));
    // Some white text in the middle band.
    int white = 0;
    const QImage image = initials.toImage();
    // The band runs from 10 to 22 points down and 4 to 28 across, 288 pixels at ratio 1. The bound
    // of 10 is low and the slack wide because the shape of the letters depends on the font at
    // hand.
    for (int y = static_cast<int>(10 * ratio()); y < static_cast<int>(22 * ratio()); ++y) {
        for (int x = static_cast<int>(4 * ratio()); x < static_cast<int>(28 * ratio()); ++x) {
            white += near(image.pixelColor(x, y), Qt::white, 40) ? 1 : 0;
        }
    }
    EXPECT_GT(white, 10);

    // The phone image: its ear piece is white at (10, 10); initials are not
    // drawn. Directory results ignore the flag.
    const QPixmap phone = generatedPersonPixmap(person("WM", background, true), true, ratio());
    EXPECT_TRUE(near(at(phone, 10, 10), Qt::white, 40));
    EXPECT_TRUE(near(at(phone, 16, 16), background));
    const QPixmap directory = generatedPersonPixmap(person("WM", background, true), false, ratio());
    // Comparing whole images shows that with false as the second argument the phone flag changes
    // no pixel.
    EXPECT_EQ(directory.toImage(), initials.toImage());
}

TEST_P(AvatarsTest, ThePresenceBadgeByState) {
    Square someone(QColor(0, 0, 255));
    const QColor background(250, 250, 250);
    const QColor outline(20, 20, 20);
    struct Case {
        // In the cases below, state 2 has a white bar across a red dot, while for 3 the bar's
        // place is as green as the dot.
        uint32_t presence;
        QColor dotCentre;  // (32, 4), above the bar
        QColor bar;        // (32, 8)
    } cases[] = {
        {2, kRed, Qt::white},
        {3, kGreen, kGreen},
        {1, background, background},  // a ring: the centre keeps the disc
        {7, background, background},  // unknown: the background brush
    };
    for (const Case& c : cases) {
        const QPixmap picture = presencePixmap(someone, c.presence, background, outline, ratio());
        EXPECT_TRUE(near(at(picture, 32, 4), c.dotCentre)) << c.presence;
        EXPECT_TRUE(near(at(picture, 32, 8), c.bar)) << c.presence;
        // (4, 20) lies in the person's square. (4, 4) is above it and left of the badge, where
        // nothing is drawn.
        EXPECT_TRUE(near(at(picture, 4, 20), QColor(0, 0, 255))) << c.presence;
        EXPECT_TRUE(transparent(at(picture, 4, 4))) << c.presence;
    }
    // The ring is drawn in the outline colour on the dot's shrunk edge.
    const QPixmap ring = presencePixmap(someone, 1, background, outline, ratio());
    int darkest = 255;
    // Six samples from 24 to 26.5 look for the ring, since the pixel its edge falls on shifts with
    // the ratio. The outline has red 20 and the background 250, so a minimum below 120 means that
    // the line was met, even if antialiasing has lightened it.
    for (qreal x = 24; x < 27; x += 0.5) darkest = std::min(darkest, at(ring, x, 8).red());
    EXPECT_LT(darkest, 120);
    // No presence: no disc, no dot; the corner shows through.
    const QPixmap none = presencePixmap(someone, 0, background, outline, ratio());
    EXPECT_TRUE(transparent(at(none, 32, 4)));
    // With no disc cut into it, the person's square reaches up to this point.
    EXPECT_TRUE(near(at(none, 30, 10), QColor(0, 0, 255)));
    // Asked for in points: the size is 32 x 32 at ratio 2 as well.
    EXPECT_EQ(someone.requested.back(), QSize(32, 32));
}

TEST_P(AvatarsTest, CallPicturesStackParticipantsWithTheFirstOnTop) {
    Square first(QColor(200, 0, 0)), second(QColor(0, 200, 0)), third(QColor(0, 0, 200));
    CallPictureRecord record;
    record.kind = CallPictureRecord::KIND_PARTICIPANTS;

    // No participants: the bridge with no grey behind it.
    QPixmap picture = generatedCallPixmap(&record, ratio());
    EXPECT_TRUE(transparent(at(picture, 2, 16)));
    EXPECT_TRUE(near(at(picture, 16, 11), Qt::white, 40));  // the deck
    // No record at all: the bridge on grey.
    picture = generatedCallPixmap(nullptr, ratio());
    EXPECT_TRUE(near(at(picture, 2, 16), kGrey));
    EXPECT_TRUE(near(at(picture, 16, 11), Qt::white, 40));

    record.participants[0] = &first;
    picture = generatedCallPixmap(&record, ratio());
    // A single participant fills the picture up to its corner.
    EXPECT_TRUE(near(at(picture, 1, 1), QColor(200, 0, 0)));
    EXPECT_EQ(first.requested.back(), QSize(32, 32));

    record.participants[1] = &second;
    picture = generatedCallPixmap(&record, ratio());
    // With two, the second starts at the top left and the first covers the bottom right. The top
    // right corner belongs to neither and stays clear.
    EXPECT_TRUE(near(at(picture, 1, 1), QColor(0, 200, 0)));
    EXPECT_TRUE(near(at(picture, 30, 30), QColor(200, 0, 0)));
    EXPECT_TRUE(transparent(at(picture, 30, 1)));
    // The second is asked for at 28 points, which leaves room for the offset between the two.
    EXPECT_EQ(second.requested.back(), QSize(28, 28));

    record.participants[2] = &third;
    picture = generatedCallPixmap(&record, ratio());
    // The third shows between the others: the second still has the corner at (1, 1), the third
    // appears at (6, 6), and the first keeps the bottom right.
    EXPECT_TRUE(near(at(picture, 1, 1), QColor(0, 200, 0)));
    EXPECT_TRUE(near(at(picture, 6, 6), QColor(0, 0, 200)));
    EXPECT_TRUE(near(at(picture, 30, 30), QColor(200, 0, 0)));
    EXPECT_EQ(third.requested.back(), QSize(24, 24));

    // A named call is a huddlet picture in the call's colour.
    CallPictureRecord named;
    named.kind = CallPictureRecord::KIND_NAMED;
    named.colour = QColor(120, 40, 160);
    // Equal pixel for pixel, so a named call has no drawing of its own to check beyond its colour.
    EXPECT_EQ(generatedCallPixmap(&named, ratio()).toImage(),
              generatedHuddletPixmap(named.colour, ratio()).toImage());
    EXPECT_TRUE(near(at(generatedHuddletPixmap(named.colour, ratio()), 2, 16), named.colour));
}

TEST_P(AvatarsTest, TheHeaderBadgeCountsParticipants) {
    EXPECT_EQ(participantCountText(7), QStringLiteral("7"));
    // 99 is the last count written out; 120 shows as 99 with a plus sign.
    EXPECT_EQ(participantCountText(99), QStringLiteral("99"));
    EXPECT_EQ(participantCountText(120), QStringLiteral("99+"));

    Square huddlet(QColor(0, 0, 200));
    const QColor background(255, 255, 255);
    QPixmap header = huddletHeaderPixmap(huddlet, 0, background, ratio());
    // A count of 0 draws no badge, so the place above the huddlet stays clear.
    EXPECT_TRUE(transparent(at(header, 40, 4)));
    EXPECT_TRUE(near(at(header, 16, 24), QColor(0, 0, 200)));

    // Badge geometry from the default font's measure of the text.
    for (uint32_t count : {7u, 120u}) {
        const QString text = participantCountText(count);
        // Measured here, not written as a number, because the width of the text depends on the
        // default font of the machine.
        const int measured =
            QFontMetrics(QFont())
                .boundingRect(QRect(0, 0, 100, 100), Qt::AlignLeft | Qt::AlignTop, text)
                .width();
        // A narrow text is widened to 12 points. For the count 7, if it measures less than that,
        // left is 30 - 6 = 24 and right is 24 + 12 + 4 = 40. Counts from 100 on get no extra 4
        // points.
        const int width = std::max(measured, 12);
        const int left = 30 - width / 2;
        const int right = left + (count < 100 ? width + 4 : width);  // exclusive
        header = huddletHeaderPixmap(huddlet, count, background, ratio());
        const QImage image = header.toImage();
        // Green runs along the badge's middle row, around the text.
        const int row = static_cast<int>(8 * ratio());
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            // Just the outermost green pixels are kept, so the text may break the run in between.
            // If there is no green, first stays -1 and the comparison with left fails.
            if (near(image.pixelColor(x, row), kCountGreen, 10)) {
                if (first < 0) first = x;
                last = x;
            }
        }
        EXPECT_NEAR(first / ratio(), left, 1.0) << count;
        // last is the final green pixel, so one is added to compare it with the exclusive right
        // edge. Dividing by the ratio turns pixels into points, and a wide text is cut off at the
        // picture's 45 points.
        EXPECT_NEAR((last + 1) / ratio(), std::min(right, 45), 1.0) << count;
        // The background ring around the badge, then the huddlet below.
        EXPECT_TRUE(near(at(header, left - 1, 8), background, 20)) << count;
        EXPECT_TRUE(near(at(header, 4, 30), QColor(0, 0, 200))) << count;
    }
}

TEST_P(AvatarsTest, ConversationsStackTheirSlotsOrShowTheBridgeOnGrey) {
    const QPixmap empty = conversationPixmap(nullptr, QSize(16, 16), ratio());
    EXPECT_EQ(empty.width(), static_cast<int>(32 * ratio()));  // never fitted
    EXPECT_TRUE(near(at(empty, 2, 16), kGrey));

    Square one(QColor(200, 0, 0)), two(QColor(0, 200, 0)), three(QColor(0, 0, 200));
    AvatarSource* people[3] = {&one, &two, &three};
    // The negative size asks for no fitting, so the points below are those of the full 32 point
    // picture.
    const QPixmap stacked = conversationPixmap(people, QSize(-1, -1), ratio());
    // Another order than in a call picture of three: here the third slot has the top left corner
    // and the second lies in the middle.
    EXPECT_TRUE(near(at(stacked, 1, 1), QColor(0, 0, 200)));
    EXPECT_TRUE(near(at(stacked, 5, 5), QColor(0, 200, 0)));
    EXPECT_TRUE(near(at(stacked, 30, 30), QColor(200, 0, 0)));
    AvatarSource* onlyFirst[3] = {&one, nullptr, nullptr};
    const QPixmap fitted = conversationPixmap(onlyFirst, QSize(16, 16), ratio());
    EXPECT_EQ(fitted.width(), qRound(16 * ratio()));
    // A lone first slot keeps its place at the bottom right and does not grow to fill the picture.
    // At half size, (1, 1) and (12, 12) stand for (2, 2) and (24, 24) of the full one.
    EXPECT_TRUE(transparent(at(fitted, 1, 1)));
    EXPECT_TRUE(near(at(fitted, 12, 12), QColor(200, 0, 0)));
}

TEST(AvatarGolden, APresencePictureIsSavedForALook) {
    // A plain TEST does not run the setup of AvatarsTest, so the application and the resources are
    // made ready here.
    testApplication();
    initialiseResources();
    // Drawn at ratio 2: the person's picture comes from the generator.
    struct Person : AvatarSource {
        QPixmap avatarPixmap(const QSize& size) override {
            InitialsRecord record;
            record.initials = QStringLiteral("JS");
            record.background = QColor(52, 120, 200);
            return fitPicture(generatedPersonPixmap(record, true, 2.0), size, 2.0);
        }
    } person;
    const QPixmap busy = presencePixmap(person, 2, Qt::white, Qt::gray, 2.0);
    const std::string path = std::string(DESKO_MODELS_TEST_OUTPUT) + "/avatar_busy_x2.png";
    // save() answers false when the file cannot be written, for instance when the output directory
    // does not exist.
    ASSERT_TRUE(busy.save(QString::fromStdString(path), "PNG"));
    QImage loaded(QString::fromStdString(path));
    // 40 points at ratio 2 make 80 pixels.
    EXPECT_EQ(loaded.size(), QSize(80, 80));
    // These are pixels of the file, not points: (64, 8) is the dot's centre (32, 4) at ratio 2,
    // and (20, 24) is the point (10, 12) on the person.
    EXPECT_TRUE(near(loaded.pixelColor(64, 8), kRed));
    EXPECT_TRUE(near(loaded.pixelColor(20, 24), QColor(52, 120, 200)));
}

}  // namespace
}  // namespace Models
}  // namespace Desko
