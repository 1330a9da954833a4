// The text bubble of one chat row: the message as escaped, linked HTML
// (bubble_text.h) and, when the message names an http(s) picture, the
// picture below the text once the file cache has fetched it. The picture's
// bytes are capped by the file cache; its size is read from the header and
// a picture of more than kMaxImagePixels is refused before it is decoded.
// Links open in the desktop's handler for http, https and mailto only.
//
// Owned by its row; the chat window outlives it. GUI thread only.
#pragma once

#include <QUrl>
#include <functional>

#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/file_cache.h"

class QLabel;

namespace Desko {
namespace Ui {

class ChatWindow;

class MessageLabel : public SolidBackgroundWidget, public FileFetchHandler {
    Q_OBJECT

public:
    static constexpr int kSidebarWidth = 185;
    static constexpr int kWideWidth = 800;
    static constexpr qint64 kMaxImagePixels = 16 * 1024 * 1024;

    // Settings key of the inline-picture switch (on when unset).
    static const char* inlineImagesKey();
    static bool inlineImagesEnabled();
    static void setInlineImagesEnabled(bool enabled);
    // Where pictures are fetched (null: FileCache::instance()); tests.
    static void setImageCache(FileCache* cache);
    // What opens a permitted link (null: the desktop); tests.
    static void setLinkOpener(std::function<void(const QUrl&)> opener);

    MessageLabel(const QString& text, bool local, ChatWindow* chat, QWidget* parent = nullptr);
    ~MessageLabel() override;

    QLabel* textLabel() const { return m_text; }
    QLabel* imageLabel() const { return m_image; }
    QUrl imageAddress() const { return m_imageAddress; }
    bool fetchPending() const { return m_fetchPending; }
    bool imageFailed() const { return m_imageFailed; }

    void fileFetched(const QByteArray& bytes) override;
    void fetchFailed() override;

private slots:
    void openLink(const QString& link);

private:
    int sideMargin() const;
    void widen(int contentWidth);

    QLabel* m_text;
    QLabel* m_image = nullptr;
    QUrl m_imageAddress;
    bool m_fetchPending = false;
    bool m_imageFailed = false;
    int m_widest = -1;
    FileCache* m_cache = nullptr;  // the one asked, while a fetch is pending
    ChatWindow* m_chat;            // outlives the bubble
};

}  // namespace Ui
}  // namespace Desko
