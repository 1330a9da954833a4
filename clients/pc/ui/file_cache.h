// The cache of files the service names by URL (chat images, branding
// resources): each file fetched over HTTP(S) is kept in the application-data
// folder under a generated GUID name, and the index file resource_cache.xml
// remembers which URL each file came from, so a later request, in this run
// or a later one, is answered from disk.
//
// Index file: one line per entry, <file uri="..." file="GUID"/>, each at most
// 1023 bytes with its line feed. Lines are read one at a time: a line that is
// too long, does not parse or names a file that is not a GUID (or is gone) is
// skipped without losing the entries after it.
//
// Only http and https URLs are fetched. One file may not exceed the file cap
// (its download is cut off and fails); when the stored files exceed the cache
// cap the oldest entries are evicted (files deleted, index rewritten).
//
// GUI thread only; requesters are called on the GUI thread. A branding
// lookup's answer may come on any thread: the proxy moves it to the GUI
// thread.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <deque>
#include <vector>

#include "common/vn_random/vn_guid.h"
#include "common/xml/xml_parser.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace Desko {
namespace Ui {

class FileFetchHandler {
public:
    virtual ~FileFetchHandler() = default;
    virtual void fileFetched(const QByteArray& bytes) = 0;
    virtual void fetchFailed() = 0;
};

// What a branding URI lookup reports (any thread).
class BrandingUriLookupHandler {
public:
    virtual ~BrandingUriLookupHandler() = default;
    virtual void lookupSucceeded(const char* url, size_t length) = 0;
    virtual void lookupFailed() = 0;
};

class FileCache;

// Resolves one resource identifier to a URL, then fetches it for every
// requester of that identifier. Made by fetchResource; ends itself once it
// has answered them.
class ResourceProxyFetchHandler : public QObject,
                                  public FileFetchHandler,
                                  public BrandingUriLookupHandler {
    Q_OBJECT

public:
    ResourceProxyFetchHandler(FileCache* cache, const vn_guid& resourceId);

    void fileFetched(const QByteArray& bytes) override;
    void fetchFailed() override;
    // Any thread: queued to the GUI thread.
    void lookupSucceeded(const char* url, size_t length) override;
    void lookupFailed() override;

private slots:
    void urlKnown(const QString& url);
    void urlFailed();

private:
    FileCache* m_cache;  // lives for the program
    vn_guid m_resourceId;
    QString m_url;
};

class FileCache : public QObject, public Xml::XmlParserClient {
    Q_OBJECT

public:
    static constexpr size_t kMaxIndexLine = 1023;
    static constexpr qint64 kDefaultFileCap = 16 * 1024 * 1024;
    static constexpr qint64 kDefaultCacheCap = 256 * 1024 * 1024;

    // The program's cache in the application-data folder (made on first use).
    static FileCache* instance();
    // A cache in folder (tests and instance()).
    explicit FileCache(const QString& folder, qint64 fileCap = kDefaultFileCap,
                       qint64 cacheCap = kDefaultCacheCap, QObject* parent = nullptr);
    ~FileCache() override;

    // True: answered from disk, fileFetched already called. False: queued;
    // exactly one fileFetched or fetchFailed follows unless cancelled.
    bool fetch(const QString& url, FileFetchHandler* handler);
    // True: answered from disk. False: queued; when *lookupHandler comes back
    // set the caller starts a branding URI lookup with it.
    bool fetchResource(const vn_guid& resourceId, BrandingUriLookupHandler** lookupHandler,
                       FileFetchHandler* handler);
    // Removes one queued request of handler (no callback for it).
    void cancelFetch(FileFetchHandler* handler);

    QString indexPath() const { return m_indexPath; }
    // The stored file of url, empty when none (tests, diagnostics).
    QString storedFile(const QString& url) const;
    int entryCount() const { return static_cast<int>(m_order.size()); }

    // Xml::XmlParserClient (index reading).
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endDocument() override {}
    void parseAborted() override {}

private slots:
    void networkRequestFinished(QNetworkReply* reply);
    void failQueued(const QUrl& url);

private:
    friend class ResourceProxyFetchHandler;
    struct Pending {
        QUrl url;
        FileFetchHandler* handler;
    };
    struct PendingResource {
        vn_guid id;
        FileFetchHandler* handler;
    };

    void readIndex();
    bool readStored(const QString& urlText, QByteArray* out);
    void store(const QString& urlText, const QByteArray& body);
    void forget(const QString& urlText);
    void evict();
    void rewriteIndex();
    static QByteArray indexLine(const QString& urlText, const QString& name);
    std::vector<FileFetchHandler*> takePending(const QUrl& url);
    std::vector<FileFetchHandler*> takePendingResources(const vn_guid& id);
    void resourceFetched(const vn_guid& id, const QString& url, const QByteArray& bytes);
    void resourceFailed(const vn_guid& id);

    QString m_folder;
    QString m_indexPath;
    qint64 m_fileCap;
    qint64 m_cacheCap;
    QMap<QString, QString> m_index;            // URL text -> stored file name
    std::deque<QString> m_order;               // URL texts, oldest first
    QMap<QByteArray, QString> m_resourceUrls;  // GUID bytes -> URL text
    std::deque<Pending> m_pending;             // the latest first per URL
    std::deque<PendingResource> m_pendingResources;
    QNetworkAccessManager* m_network;  // child
};

}  // namespace Ui
}  // namespace Desko
