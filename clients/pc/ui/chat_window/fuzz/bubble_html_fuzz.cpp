// A chat message from someone else made into its bubble's HTML.
//   Input: the first byte picks the form (odd: sidebar), the rest is the
//   message (UTF-8, any bytes).
// Checks: the HTML is the form's link style followed by text in which the
// only tags are <br>, <a href="..."> and </a>, links balanced and not
// nested; every href is an http, https, ftp or mailto address holding no
// quote or angle bracket. Read back by Qt's HTML reader: no picture, and
// every anchor's address has one of the four schemes.
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "clients/pc/ui/chat_window/bubble_text.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bubble_html_fuzz: %s\n", what);
    std::abort();
}

bool allowedAddress(const QString& href) {
    static const char* const schemes[] = {"http://", "https://", "ftp://", "mailto:"};
    for (const char* scheme : schemes) {
        if (href.startsWith(QLatin1String(scheme))) return true;
    }
    return false;
}

void checkMarkup(const QString& html, bool sidebar) {
    const QString style = Desko::Ui::bubbleLinkStyle(sidebar);
    if (!html.startsWith(style)) fail("the style is not first");
    const QString body = html.mid(style.size());
    bool inLink = false;
    int pos = 0;
    while ((pos = body.indexOf(QLatin1Char('<'), pos)) >= 0) {
        const int end = body.indexOf(QLatin1Char('>'), pos);
        if (end < 0) fail("an open tag");
        const QString tag = body.mid(pos, end - pos + 1);
        if (tag == QLatin1String("<br>")) {
            if (inLink) fail("a break inside a link");
        } else if (tag == QLatin1String("</a>")) {
            if (!inLink) fail("a link closed twice");
            inLink = false;
        } else if (tag.startsWith(QLatin1String("<a href=\"")) && tag.endsWith(QLatin1String("\">"))) {
            if (inLink) fail("a link in a link");
            const QString href = tag.mid(9, tag.size() - 11);
            if (href.contains(QLatin1Char('"')) || href.contains(QLatin1Char('<')))
                fail("a quote or bracket in an href");
            if (!allowedAddress(href)) fail("a link of another scheme");
            inLink = true;
        } else {
            fail("a tag beyond <br> and <a href>");
        }
        pos = end + 1;
    }
    if (inLink) fail("a link left open");
    if (body.contains(QLatin1Char('>')) &&
        body.count(QLatin1Char('>')) != body.count(QLatin1Char('<')))
        fail("a stray angle bracket");
}

void checkDocument(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) fail("a picture");
            if (format.isAnchor() && !allowedAddress(format.anchorHref()))
                fail("an anchor of another scheme");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bubble_html_fuzz";
    static char* argv[] = {name, nullptr};
    // Kept for the process's life (reachable, so not a leak at exit).
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool sidebar = (data[0] & 1) != 0;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const QString html = Desko::Ui::bubbleHtml(text, sidebar);
    checkMarkup(html, sidebar);
    checkDocument(html);
    return 0;
}
