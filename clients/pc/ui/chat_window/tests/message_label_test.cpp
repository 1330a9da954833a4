// The bubble: pictures scaled to the form's width, a picture too large
// refused from its header before it is decoded, broken bytes leaving the
// text, the switch that turns pictures off, and links that open only for
// the web and mail schemes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "clients/pc/ui/chat_window/message_label.h"
#include "clients/pc/ui/chat_window/tests/chat_test_support.h"

namespace {

using namespace ChatTest;
using Desko::Ui::MessageLabel;

class MessageLabelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        cache = new Desko::Ui::FileCache(folder.path());
        MessageLabel::setImageCache(cache);
        QSettings().remove(QLatin1String(MessageLabel::inlineImagesKey()));
    }
    void TearDown() override {
        MessageLabel::setImageCache(nullptr);
        MessageLabel::setLinkOpener(nullptr);
        delete cache;
        QSettings().remove(QLatin1String(MessageLabel::inlineImagesKey()));
    }
    QTemporaryDir folder;
    Desko::Ui::FileCache* cache = nullptr;
};

TEST_F(MessageLabelTest, PicturesAreScaledToTheFormsWidthTable) {
    struct Case {
        bool sidebar;
        int width;
        int shown;
    } cases[] = {
        {false, 1000, 800}, {true, 1000, 185}, {true, 185, 185}, {true, 186, 185},
        {false, 300, 300},  {false, 800, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.sidebar ? " in the sidebar" : " wide"));
        TestChat chat(c.sidebar);
        MessageLabel bubble(QStringLiteral("a picture"), false, &chat);
        bubble.fileFetched(pngOfSize(c.width, 40));
        ASSERT_NE(bubble.imageLabel(), nullptr);
        EXPECT_EQ(bubble.imageLabel()->pixmap(Qt::ReturnByValue).width(), c.shown);
        EXPECT_FALSE(bubble.imageFailed());
        EXPECT_LE(bubble.maximumWidth(), c.shown + (c.sidebar ? 20 : 22));
    }
}

TEST_F(MessageLabelTest, ShownTextIsNeverCutOffTable) {
    const char* texts[] = {
        "short",
        "<b>bold</b> <img src=file:///etc/passwd> <a href=\"javascript:alert(1)\">x</a>",
        "big http://127.0.0.1:39217/a-rather-long-path/to/a/picture/huge.png",
        ("a long message that goes on and on, wider than any bubble may be, so that it has to "
         "wrap over several lines in either form of the window, and then some more words"),
    };
    for (bool sidebar : {false, true}) {
        TestChat chat(sidebar);
        chat.resize(sidebar ? 270 : 1000, 700);
        for (const char* text : texts) chat.add(QStringLiteral("Ann"), 1765972800, QString::fromUtf8(text));
        chat.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
        const auto whole = [](const QLabel* label) {
            return label->height() >= label->heightForWidth(label->width());
        };
        const auto label = [&](size_t n) {
            return chat.messages()[n]->row->findChild<MessageLabel*>()->textLabel();
        };
        // Laid out once the loop has run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return whole(label(chat.messages().size() - 1)); }));
        for (size_t n = 0; n < chat.messages().size(); ++n) {
            SCOPED_TRACE(label(n)->text().toStdString());
            EXPECT_TRUE(whole(label(n)));
            EXPECT_LE(label(n)->width(), sidebar ? 185 : 800);
        }
    }
}

TEST_F(MessageLabelTest, TheTextPaintsAndSelectsAsARichTextLabelOfItsHtmlTable) {
    const char* texts[] = {
        "short",
        "<b>bold</b> & see www.example.com/notes, mail me@example.com",
        ("a long message that goes on and on, wider than any bubble may be, so that it has to "
         "wrap over several lines, http://x.test/a?b=1 and then some more words"),
    };
    const auto interactive = Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                             Qt::LinksAccessibleByKeyboard;
    for (bool sidebar : {false, true}) {
        TestChat chat(sidebar);
        for (const char* text : texts) {
            SCOPED_TRACE(text);
            MessageLabel bubble(QString::fromUtf8(text), false, &chat);
            QLabel* label = bubble.textLabel();
            // In the focus chain before it is ever painted.
            EXPECT_EQ(label->focusPolicy(), Qt::StrongFocus);
            // The label as it is made when it is painted at once.
            QLabel reference(&bubble);
            reference.setFont(label->font());
            reference.setTextInteractionFlags(interactive);
            reference.setTextFormat(Qt::RichText);
            reference.setWordWrap(label->wordWrap());
            reference.setText(label->text());
            reference.setFixedSize(label->size());
            EXPECT_EQ(label->grab().toImage(), reference.grab().toImage());
            EXPECT_EQ(label->textFormat(), Qt::RichText);
            EXPECT_EQ(label->textInteractionFlags(), interactive);
            EXPECT_EQ(label->text(), reference.text());
        }
    }
}

TEST_F(MessageLabelTest, BadPictureBytesLeaveTheTextAlone) {
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"60000 x 60000, refused from its header", pngHeaderOnly(60000, 60000)},
        {"16 Mpx and one row more, header only", pngHeaderOnly(4096, 4097)},
        // Whole and decodable: only the size check keeps it out.
        {"16 Mpx and a column more, whole", pngOfSize(16385, 1024)},
        {"not a picture", QByteArray("GIF89a but not really")},
        {"nothing", QByteArray()},
        {"a cut PNG", pngOfSize(50, 50).left(60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestChat chat;
        MessageLabel bubble(QStringLiteral("still here"), false, &chat);
        bubble.fileFetched(c.bytes);
        EXPECT_TRUE(bubble.imageFailed());
        EXPECT_EQ(bubble.imageLabel(), nullptr);
        EXPECT_TRUE(bubble.textLabel()->text().endsWith(QStringLiteral("still here")));
    }
}

TEST_F(MessageLabelTest, TheSwitchTurnsPicturesOffAndAFailedFetchForgetsTheAddress) {
    TestChat chat;
    const QString text = QStringLiteral("http://127.0.0.1:9/a.png");
    {
        MessageLabel bubble(text, false, &chat);
        EXPECT_EQ(bubble.imageAddress(), QUrl(text));
        EXPECT_TRUE(bubble.fetchPending());
        bubble.fetchFailed();
        EXPECT_FALSE(bubble.imageAddress().isValid());
        EXPECT_FALSE(bubble.fetchPending());
    }
    {
        // Destroyed while its fetch is pending: the cache forgets it.
        MessageLabel bubble(text, false, &chat);
        EXPECT_TRUE(bubble.fetchPending());
    }
    MessageLabel::setInlineImagesEnabled(false);
    MessageLabel off(text, false, &chat);
    EXPECT_FALSE(off.imageAddress().isValid());
    EXPECT_FALSE(off.fetchPending());
}

TEST_F(MessageLabelTest, OnlyWebAndMailLinksAreHandedOnTable) {
    std::vector<QUrl> opened;
    MessageLabel::setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    TestChat chat;
    MessageLabel bubble(QStringLiteral("links"), false, &chat);
    struct Case {
        const char* link;
        bool opens;
    } cases[] = {
        {"http://x.test/a", true},       {"https://x.test/b", true},
        {"mailto:a@x.test", true},       {"ftp://x.test/c", false},
        {"javascript:alert(1)", false},  {"file:///etc/passwd", false},
    };
    for (const Case& c : cases) {
        opened.clear();
        emit bubble.textLabel()->linkActivated(QString::fromLatin1(c.link));
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.link;
    }
    // A label shows the bubble's HTML, never the message as rich text.
    MessageLabel markup(QStringLiteral("<b>bold</b>"), false, &chat);
    EXPECT_TRUE(markup.textLabel()->text().endsWith(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
}

}  // namespace
