// A bubble's HTML: text from other people is escaped, only addresses of the
// four schemes become links whose href the text cannot leave, and only
// http(s) addresses of picture files name an inline picture.
#include <gtest/gtest.h>

#include <QUrl>

#include "clients/pc/ui/chat_window/bubble_text.h"

namespace {

using namespace Desko::Ui;

// Drops the link style from the front by its length alone, so the tables can list just the
// message's own HTML. The wide form is used throughout.
QString body(const QString& text) {
    return bubbleHtml(text, false).mid(bubbleLinkStyle(false).size());
}

TEST(BubbleText, EscapesAndLinksOnlyWhatItMayTable) {
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
        {"one\ntwo\r\nthree", "one<br>two<br>three"},
        {"see www.example.com now",
         "see <a href=\"http://www.example.com\">www.example.com</a> now"},
        {"http://host.test/pic.png",
         "<a href=\"http://host.test/pic.png\">http://host.test/pic.png</a>"},
        {"ftp://files.test/f.txt", "<a href=\"ftp://files.test/f.txt\">ftp://files.test/f.txt</a>"},
        {"write to me@example.com.", "write to <a href=\"mailto:me@example.com\">me@example.com</a>."},
        {"http://www.example.com/x",
         "<a href=\"http://www.example.com/x\">http://www.example.com/x</a>"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        // The quote closes nothing: it stays inside the href, escaped.
        {"www.x.test\"onmouseover=alert(1)",
         "<a href=\"http://www.x.test&quot;onmouseover=alert(1)\">www.x.test&quot;onmouseover=alert(1)</a>"},
        {"http://x.test/\"onmouseover=\"alert(1)",
         "<a href=\"http://x.test/\">http://x.test/</a>&quot;onmouseover=&quot;alert(1)"},
        {"<img src=file:///etc/passwd>", "&lt;img src=file:///etc/passwd&gt;"},
        {"<b>bold</b> <a href=javascript:x>y</a>",
         "&lt;b&gt;bold&lt;/b&gt; &lt;a href=javascript:x&gt;y&lt;/a&gt;"},
        {"it's", "it&#39;s"},
    };
    for (const Case& c : cases) {
        // The message is streamed so that a failure names its row.
        EXPECT_EQ(body(QString::fromUtf8(c.text)), QString::fromUtf8(c.html)) << c.text;
    }
    // The table covers the wide form only; these two lines check that the sidebar form starts with
    // a style of its own, which MessageLabel relies on when it strips that prefix before
    // measuring.
    EXPECT_TRUE(bubbleHtml(QStringLiteral("x"), true).startsWith(bubbleLinkStyle(true)));
    EXPECT_NE(bubbleLinkStyle(true), bubbleLinkStyle(false));
}

// The limit counts typed characters, not escaped ones. Each of the 1,048,576 '<' signs would
// become the four characters of &lt;, so the expected size is four times kBubbleMaxCharacters plus
// one for the closing ellipsis. Cutting after escaping would give another length and could split
// an entity.
TEST(BubbleText, AMegabyteMessageIsCut) {
    const QString huge(1 << 20, QLatin1Char('<'));
    const QString html = body(huge);
    EXPECT_EQ(html.size(), kBubbleMaxCharacters * 4 + 1);
    EXPECT_TRUE(html.endsWith(QChar(0x2026)));
}

// With two pictures in a message the first one wins. The ending is matched by case, so a.PNG names
// no picture although a.png does, and ftp and file addresses are refused whatever their ending.
TEST(BubbleText, PicturesAreHttpAddressesOfPictureFilesTable) {
    struct Case {
        const char* text;
        const char* address;  // empty: none
    } cases[] = {
        {"look http://host.test/a.png here", "http://host.test/a.png"},
        {"https://host.test/b.jpeg", "https://host.test/b.jpeg"},
        {"two http://h.test/1.gif http://h.test/2.jpg", "http://h.test/1.gif"},
        {"ftp://host.test/a.png", ""},
        {"file:///tmp/a.png", ""},
        {"http://host.test/a.PNG", ""},
        {"http://host.test/a.txt", ""},
        {"no address", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bubbleImageAddress(QString::fromUtf8(c.text)).toString(),
                  QString::fromUtf8(c.address))
            << c.text;
    }
}

// Being drawn as a link and being opened are separate decisions: bubbleHtml makes an ftp address a
// link, yet isOpenableLink refuses it, and MessageLabel::openLink then ignores the click. Of the
// schemes listed, http, https and mailto pass.
TEST(BubbleText, OnlyWebAndMailLinksOpenTable) {
    struct Case {
        const char* link;
        bool opens;
    } cases[] = {
        {"http://x.test/", true},      {"https://x.test/", true}, {"mailto:a@x.test", true},
        {"ftp://x.test/f", false},     {"javascript:alert(1)", false},
        {"file:///etc/passwd", false}, {"data:text/html,x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isOpenableLink(QUrl(QString::fromLatin1(c.link))), c.opens) << c.link;
    }
}

}  // namespace
