// A row's texts as they come from other people (names, chat and board
// messages) made into the row's document.
//   Input: the title, a NUL byte, the subtitle (both UTF-8, any bytes; no
//   NUL: all of it is the title).
// Checks: the HTML holds only the row's own markup (its two spans and the
// line break); read back by Qt's HTML reader it gives two lines whose words
// are the texts' (cut to the row's limit), in the row's two fonts, with no
// picture, link or other formatting taken from the texts.
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clients/pc/ui/home/internal/row_text.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "row_html_fuzz: %s\n", what);
    std::abort();
}

// The words of a text as the document shows them (HTML folds runs of
// blanks into one).
QString words(const QString& text) {
    QString folded = text;
    folded.replace(QChar::Nbsp, QLatin1Char(' '));
    return folded.simplified();
}

void checkMarkup(const QString& html) {
    int tags = 0;
    for (QChar c : html) {
        if (c == QLatin1Char('<')) ++tags;
        if (c == QLatin1Char('>')) --tags;
    }
    // <span ...>, </span>, <br />, <span ...>, </span>: five tags, balanced.
    if (html.count(QLatin1Char('<')) != 5 || tags != 0) fail("markup beyond the row's own");
    if (html.count(QStringLiteral("<span")) != 2 || html.count(QStringLiteral("</span>")) != 2 ||
        html.count(QStringLiteral("<br />")) != 1) {
        fail("the row's spans changed");
    }
}

void checkDocument(const QString& html, const QString& title, const QString& subTitle) {
    QTextDocument document;
    document.setHtml(html);
    const QStringList lines = document.toPlainText().split(QLatin1Char('\n'));
    if (lines.size() != 2) fail("not two lines");
    if (words(lines[0]) != words(Desko::Ui::rowTextCut(title))) fail("the title changed");
    if (words(lines[1]) != words(Desko::Ui::rowTextCut(subTitle))) fail("the subtitle changed");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // The line break between the spans has the block's format.
            if (it.fragment().text() == QString(QChar::LineSeparator)) continue;
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() || format.isAnchor()) fail("a picture or a link");
            if (format.fontItalic() || format.fontUnderline() || format.fontStrikeOut())
                fail("formatting from the text");
            const int size = format.property(QTextFormat::FontPixelSize).toInt();
            if (size != 16 && size != 11) fail("a font of the text's own");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "row_html_fuzz";
    static char* argv[] = {name, nullptr};
    // Kept for the process's life (reachable, so not a leak at exit).
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const size_t titleLength =
        nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    const QString title = QString::fromUtf8(bytes, static_cast<int>(titleLength));
    const QString subTitle =
        nul ? QString::fromUtf8(bytes + titleLength + 1, static_cast<int>(size - titleLength - 1))
            : QString();
    const QString html = Desko::Ui::rowHtml(title, subTitle);
    checkMarkup(html);
    checkDocument(html, title, subTitle);
    return 0;
}
