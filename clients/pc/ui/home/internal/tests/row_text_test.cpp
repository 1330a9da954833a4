// The rows' text helpers: cutting, escaping, plain tooltips and the fade.
#include "clients/pc/ui/home/internal/row_text.h"

#include <gtest/gtest.h>

namespace {

using namespace Desko::Ui;

TEST(RowText, LongTextsAreCutWithoutSplittingACharacter) {
    const QString face = QString::fromUtf8("\xf0\x9f\x98\x80");  // two UTF-16 units
    struct Case {
        QString text;
        int length;
    };
    // In order: 50 units too many are cut to the limit; a pair straddling the limit is dropped
    // whole, leaving one unit less; a pair ending exactly at the limit stays; a short text is
    // untouched.
    const Case cases[] = {
        {QString(kRowTextLimit + 50, QLatin1Char('a')), kRowTextLimit},
        {QString(kRowTextLimit - 1, QLatin1Char('a')) + face, kRowTextLimit - 1},
        {QString(kRowTextLimit - 2, QLatin1Char('a')) + face, kRowTextLimit},
        {QStringLiteral("short"), 5},
    };
    for (const Case& c : cases) {
        const QString cut = rowTextCut(c.text);
        EXPECT_EQ(cut.size(), c.length);
        // The pair's first unit at the end would mean that its second was cut off.
        EXPECT_FALSE(cut.endsWith(face.at(0)));
    }
    // Each control character, line separator or noncharacter becomes one space and runs are not
    // merged: \r and U+2028 leave two spaces before d.
    EXPECT_EQ(rowTextCut(QStringLiteral("a\nb\tc\r") + QChar(0x2028) + QStringLiteral("d") +
                         QChar(0xfdd0)),
              QStringLiteral("a b c  d "));
}

TEST(RowText, OnlyTheRowsOwnSpansAreMarkup) {
    const QString html = rowHtml(QStringLiteral("<b>A & B</b>"), QStringLiteral("\"<img src=x>\""));
    EXPECT_EQ(html,
              QStringLiteral("<span style=\"font-size: 16px; font-weight: normal; color: #444444; "
                             "\">&lt;b&gt;A &amp; B&lt;/b&gt;</span><br /><span style=\"font-size: "
                             "11px; color: #A3A5A8;\">&quot;&lt;img src=x&gt;&quot;</span>"));
    EXPECT_EQ(newButtonHtml(QStringLiteral("<new>")),
              QStringLiteral("<span style=\"font-size: 16px; font-weight: regular; color: "
                             "#444444; \">&lt;new&gt;</span>"));
}

TEST(RowText, TooltipsThatLookLikeMarkupAreEscaped) {
    // Text without markup comes back unchanged; only the other kind is escaped, as Qt would render
    // it as rich text.
    EXPECT_EQ(plainToolTip(QStringLiteral("Eve is online")), QStringLiteral("Eve is online"));
    const QString tip = plainToolTip(QStringLiteral("<b>Eve</b> is online"));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;Eve&lt;/b&gt;")));
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
}

TEST(RowText, TheLastColumnsFadeToTransparent) {
    for (QImage::Format format : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage image(30, 2, format);
        image.fill(QColor(200, 100, 50, 255));
        fadeRightEdge(&image, 10);
        EXPECT_EQ(qAlpha(image.pixel(29, 0)), 0);
        // Alpha falls with the distance from the last column: column 28 is one step away, so 255 *
        // 1/10 = 25.5, cut to 25. Column 20 is nine steps away, and column 19 lies outside the
        // fade.
        EXPECT_EQ(qAlpha(image.pixel(28, 1)), 25);   // 1/10
        EXPECT_EQ(qAlpha(image.pixel(20, 0)), 229);  // 9/10
        EXPECT_EQ(qAlpha(image.pixel(19, 0)), 255);
        EXPECT_EQ(qAlpha(image.pixel(0, 1)), 255);
    }
    QImage narrow(4, 1, QImage::Format_ARGB32);
    narrow.fill(Qt::black);
    fadeRightEdge(&narrow, 10);  // narrower than the fade
    // The ramp is not squeezed into a narrow image: column 0 is three steps from the right edge,
    // so 255 * 3/10 = 76.5, cut to 76.
    EXPECT_EQ(qAlpha(narrow.pixel(0, 0)), 76);
    // A null image must be accepted; returning at all is the check.
    fadeRightEdge(nullptr, 10);
}

}  // namespace
