#include "clients/pc/ui/chat_window/message_label.h"

#include <QAccessible>
#include <QBuffer>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QSettings>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

#include "clients/pc/ui/chat_window/bubble_text.h"
#include "clients/pc/ui/chat_window/chat_window.h"

namespace Desko {
namespace Ui {

namespace {

FileCache* g_imageCache = nullptr;
std::function<void(const QUrl&)>& linkOpener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

constexpr int kMargin = 10;

// The bubble's text: its size is measured once, when it is made, and the
// layouts take that size as its hints. A label measures its document anew
// for each hint a layout asks (several layouts of the text each time, and
// again for every pass over a long column). A rich-text label also makes
// its text control (a document and its layout, a cursor) as soon as it is
// given its text; this one holds the HTML as plain text, not interactive,
// until it is painted, focused, pointed at or asked for its height, and
// only then becomes the selectable rich-text label with links (a long
// board paints a screenful of its bubbles). Its text() is the HTML
// throughout; its format and interaction flags read as rich and selectable
// only from then on.
class BubbleTextLabel : public QLabel {
public:
    explicit BubbleTextLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    // Shows html at size (the label's own size for that width).
    void showText(const QString& html, const QSize& size, bool wrapped) {
        m_measured = size;
        setWordWrap(wrapped);
        // Without focus, or a plain label would make a text control too.
        setText(html);
        // What the rich, interactive label has from its flags and its text:
        // the bubbles are in the focus chain whether painted or not.
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setFixedSize(size);
        // An accessibility client reads the label's text as rich text.
        if (QAccessible::isActive()) becomeRich();
    }
    QSize sizeHint() const override { return m_measured.isValid() ? m_measured : QLabel::sizeHint(); }
    QSize minimumSizeHint() const override {
        return m_measured.isValid() ? m_measured : QLabel::minimumSizeHint();
    }
    bool hasHeightForWidth() const override {
        return !m_measured.isValid() && QLabel::hasHeightForWidth();
    }
    int heightForWidth(int width) const override {
        const_cast<BubbleTextLabel*>(this)->becomeRich();
        return QLabel::heightForWidth(width);
    }

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint:
            case QEvent::FocusIn:
            case QEvent::Enter:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::KeyPress:
            case QEvent::ContextMenu:
                becomeRich();
                break;
            default:
                break;
        }
        return QLabel::event(event);
    }

private:
    void becomeRich() {
        if (m_rich) return;
        m_rich = true;
        setTextFormat(Qt::RichText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                Qt::LinksAccessibleByKeyboard);
    }

    QSize m_measured;
    bool m_rich = false;
};

// The size a label in font shows html at: its own width when the text fits
// in widest (plus two pixels), else widest and the height of the lines
// wrapped there. Laid out as a label lays out its rich text: no document
// margin, unwrapped or wrapped at word boundaries.
QSize measureBubbleText(const QString& html, const QFont& font, int widest, bool* wrapped) {
    QTextDocument document;
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::ManualWrap);
    document.setDefaultTextOption(option);
    document.setHtml(html);
    const QSizeF natural = document.size();
    int width = static_cast<int>(std::ceil(natural.width())) + 2;
    *wrapped = width > widest;
    if (!*wrapped) return QSize(width, static_cast<int>(std::ceil(natural.height())));
    width = widest;
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setTextWidth(width);
    return QSize(width, static_cast<int>(std::ceil(document.size().height())));
}

}  // namespace

const char* MessageLabel::inlineImagesKey() {
    return "chat/inlineImages";
}

bool MessageLabel::inlineImagesEnabled() {
    return QSettings().value(QLatin1String(inlineImagesKey()), true).toBool();
}

void MessageLabel::setInlineImagesEnabled(bool enabled) {
    QSettings().setValue(QLatin1String(inlineImagesKey()), enabled);
}

void MessageLabel::setImageCache(FileCache* cache) {
    g_imageCache = cache;
}

void MessageLabel::setLinkOpener(std::function<void(const QUrl&)> opener) {
    linkOpener() = std::move(opener);
}

MessageLabel::MessageLabel(const QString& text, bool local, ChatWindow* chat, QWidget* parent)
    : SolidBackgroundWidget(parent), m_chat(chat) {
    const bool sidebar = chat->isSidebarForm();
    setObjectName(sidebar ? QStringLiteral("sidebar")
                          : local ? QStringLiteral("local") : QStringLiteral("others"));
    auto* box = new QVBoxLayout(this);
    box->setSpacing(kMargin);
    box->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    const int cap = sidebar ? kSidebarWidth : kWideWidth;
    setMaximumWidth(cap);

    auto* label = new BubbleTextLabel(this);
    m_text = label;
    // Links go through openLink, which hands only permitted schemes on.
    m_text->setOpenExternalLinks(false);
    connect(m_text, &QLabel::linkActivated, this, &MessageLabel::openLink);
    box->addWidget(m_text);

    // Markup in a message is shown as typed, never as rich text.
    const QString html = bubbleHtml(text, sidebar);
    QFont font = m_text->font();
    font.setPixelSize(15);
    m_text->setFont(font);
    m_text->ensurePolished();
    // The label's size is fixed, so that its height is the one its lines
    // need (a wrapped label's own size hint guesses another width): the
    // text's own width when it fits, else the widest the form allows,
    // wrapped there.
    bool wrapped = false;
    // Measured without the link style at its head: it sets a colour only,
    // and parsing it took a share of the measuring.
    const QString style = bubbleLinkStyle(sidebar);
    const QString body = html.startsWith(style) ? html.mid(style.size()) : html;
    const QSize size = measureBubbleText(body, m_text->font(), cap - 2 * kMargin, &wrapped);
    label->showText(html, size, wrapped);
    widen(size.width());

    // The setting is read only for a message that names a picture: a
    // settings object per message took a tenth of a long board's showing.
    m_imageAddress = bubbleImageAddress(text);
    if (m_imageAddress.isValid() && !inlineImagesEnabled()) m_imageAddress = QUrl();
    if (m_imageAddress.isValid()) {
        FileCache* cache = g_imageCache ? g_imageCache : FileCache::instance();
        m_fetchPending = true;
        m_cache = cache;
        // Answered from disk: fileFetched has run (and cleared the flag).
        cache->fetch(m_imageAddress.toString(QUrl::FullyEncoded), this);
    }
}

MessageLabel::~MessageLabel() {
    if (m_fetchPending && m_cache) m_cache->cancelFetch(this);
}

int MessageLabel::sideMargin() const {
    // The margins on both sides, and two pixels more in the wide form.
    return m_chat->isSidebarForm() ? 2 * kMargin : 2 * kMargin + 2;
}

void MessageLabel::widen(int contentWidth) {
    if (contentWidth <= m_widest) return;
    m_widest = contentWidth;
    setMaximumWidth(contentWidth + sideMargin());
}

void MessageLabel::fileFetched(const QByteArray& bytes) {
    m_fetchPending = false;
    m_cache = nullptr;
    const bool wasAtBottom = m_chat->atBottom();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header's size decides before anything is decoded.
    const QSize size = reader.size();
    QImage image;
    if (size.isValid() && size.width() > 0 && size.height() > 0 &&
        static_cast<qint64>(size.width()) * size.height() <= kMaxImagePixels) {
        image = reader.read();
    }
    if (image.isNull() || image.width() == 0 || image.height() == 0) {
        m_imageFailed = true;
        return;
    }
    const bool sidebar = m_chat->isSidebarForm();
    if (sidebar && image.width() > kSidebarWidth) {
        image = image.scaledToWidth(kSidebarWidth, Qt::SmoothTransformation);
    } else if (!sidebar && image.width() > kWideWidth) {
        image = image.scaledToWidth(kWideWidth, Qt::SmoothTransformation);
    }
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("messageImage"));
    m_image->setPixmap(QPixmap::fromImage(image));
    layout()->addWidget(m_image);
    widen(image.width());
    if (wasAtBottom) m_chat->scrollToBottom();
}

void MessageLabel::fetchFailed() {
    m_fetchPending = false;
    m_cache = nullptr;
    m_imageAddress = QUrl();
}

void MessageLabel::openLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!isOpenableLink(url)) return;
    if (linkOpener())
        linkOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

}  // namespace Ui
}  // namespace Desko
