/*
 * Keeps downloaded files in a folder under random GUID names, with an index that maps each URL to
 * its file. A fetch is answered at once from disk or joins a list of waiters that share one
 * network request; the finished reply is stored, then handed to them. Resources known by GUID take
 * an extra step first: a proxy handler receives the URL from a lookup, fetches it like any other
 * handler and passes the outcome to the resource's own waiters. The maps and lists have no locks,
 * so lookup answers are queued to the cache's thread before they touch them.
 */
#include "clients/pc/ui/file_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <cstdio>
#include <cstring>

#include "client_core/os/os.h"

namespace Desko {
namespace Ui {

namespace {

const char kIndexName[] = "resource_cache.xml";
// The index on disk is bare entry lines without a root element, which is what lets store() simply
// append. Head and tail are put around each line in memory to make it a complete document for the
// parser.
const char kIndexHead[] = "<?xml version='1.0'?><resourceCache>";
const char kIndexTail[] = "</resourceCache>";

// The 36-character lower-case text form of a GUID, nothing else: an index
// entry can then never name a file outside the cache's folder.
bool isGuidName(const char* text, int length) {
    if (length != 36) return false;
    for (int i = 0; i < 36; ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The scheme is compared in lower case, and a URL without a scheme fails as well.
bool fetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Uses the GUID's raw bytes as a hash key. QByteArray copies them, so the key does not depend on
// the lifetime of id.
QByteArray guidKey(const vn_guid& id) {
    return QByteArray(reinterpret_cast<const char*>(&id), sizeof id);
}

}  // namespace

// ---- ResourceProxyFetchHandler ----

ResourceProxyFetchHandler::ResourceProxyFetchHandler(FileCache* cache, const vn_guid& resourceId)
    : QObject(cache), m_cache(cache), m_resourceId(resourceId) {}

// May run on another thread. The text is copied into a QString before returning, and the queued
// call runs urlKnown on this object's own thread. The slot is found by name at run time, so
// renaming it without changing the string still compiles but breaks the call.
void ResourceProxyFetchHandler::lookupSucceeded(const char* url, size_t length) {
    const QString text = QString::fromUtf8(url, static_cast<int>(length));
    QMetaObject::invokeMethod(this, "urlKnown", Qt::QueuedConnection, Q_ARG(QString, text));
}

void ResourceProxyFetchHandler::lookupFailed() {
    QMetaObject::invokeMethod(this, "urlFailed", Qt::QueuedConnection);
}

// m_url must be set before fetch: a stored file makes fetch call fileFetched before it returns,
// and fileFetched reads m_url.
void ResourceProxyFetchHandler::urlKnown(const QString& url) {
    m_url = url;
    m_cache->fetch(url, this);
}

void ResourceProxyFetchHandler::urlFailed() {
    std::printf("Failed to retrieve resource; couldn't get file URI\n");
    m_cache->resourceFailed(m_resourceId);
    deleteLater();
}

// The handler serves one answer and then ends itself. deleteLater is needed because this can run
// inside the fetch call made by urlKnown, with that method still on the stack.
void ResourceProxyFetchHandler::fileFetched(const QByteArray& bytes) {
    m_cache->resourceFetched(m_resourceId, m_url, bytes);
    deleteLater();
}

void ResourceProxyFetchHandler::fetchFailed() {
    std::printf("Failed to retrieve resource; couldn't download file\n");
    m_cache->resourceFailed(m_resourceId);
    deleteLater();
}

// ---- FileCache ----

FileCache* FileCache::instance() {
    // The static initialiser runs once, even with several first callers. Without an application
    // path the cache falls back to the temporary folder.
    static FileCache* cache = [] {
        char path[1024] = {};
        QString folder;
        if (ClientCore::Os::getApplicationFilePath(path, sizeof path, kIndexName, 1))
            folder = QFileInfo(QString::fromLocal8Bit(path)).absolutePath();
        else
            folder = QDir::tempPath();
        return new FileCache(folder);
    }();
    return cache;
}

FileCache::FileCache(const QString& folder, qint64 fileCap, qint64 cacheCap, QObject* parent)
    : QObject(parent),
      m_folder(folder),
      m_indexPath(QDir(folder).filePath(QLatin1String(kIndexName))),
      m_fileCap(fileCap),
      m_cacheCap(cacheCap) {
    readIndex();
    m_network = new QNetworkAccessManager(this);
    connect(m_network, &QNetworkAccessManager::finished, this, &FileCache::networkRequestFinished);
}

FileCache::~FileCache() {
    // Replies aborted by the manager's end must not reach a half-gone cache.
    disconnect(m_network, nullptr, this, nullptr);
    // Left to QObject's child cleanup, the manager would outlive the cache's own members; deleting
    // it here ends the replies while they still exist.
    delete m_network;
}

// Each line is parsed as its own document after a reset, so a damaged line costs that entry and
// not the rest of the index. A missing index simply means an empty cache.
void FileCache::readIndex() {
    QFile file(m_indexPath);
    if (!file.open(QIODevice::ReadOnly)) return;
    Xml::XmlParser parser;
    parser.setClient(this);
    Xml::XmlLimits limits;
    limits.refuseDoctype = true;
    limits.maxDepth = 4;
    parser.setLimits(limits);
    while (!file.atEnd()) {
        // One entry per line; a longer line is read to its end and skipped.
        const QByteArray line = file.readLine(kMaxIndexLine + 1);
        // Reading one byte more than the limit tells a line of exactly kMaxIndexLine bytes,
        // newline included, from a longer one. store() applies the same limit when it writes.
        bool tooLong = line.size() > static_cast<int>(kMaxIndexLine);
        // A last line without a newline is still parsed if it fits; otherwise the rest of an
        // overlong line is drained in pieces so that the next read starts on a fresh line.
        if (!line.endsWith('\n') && !file.atEnd()) {
            while (!file.atEnd())
                if (file.readLine(4096).endsWith('\n')) break;
            tooLong = true;
        }
        if (tooLong || line.trimmed().isEmpty()) continue;
        parser.reset();
        if (parser.parse(kIndexHead, static_cast<int>(sizeof kIndexHead - 1), false))
            if (parser.parse(line.constData(), line.size(), false))
                parser.parse(kIndexTail, static_cast<int>(sizeof kIndexTail - 1), true);
    }
}

// Called by the parser during readIndex. The root element added there is passed over by the name
// test. An entry counts only if it has both attributes, a GUID file name and a file that still
// exists.
void FileCache::startElement(const char*, int, const char* name, int nameLength,
                             const Xml::XmlAttribute* attributes, int attributeCount) {
    if (nameLength != 4 || std::memcmp(name, "file", 4) != 0) return;
    QString uri;
    const char* fileName = nullptr;
    int fileLength = 0;
    bool haveUri = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (a.nameLength == 3 && std::memcmp(a.name, "uri", 3) == 0) {
            uri = QString::fromUtf8(a.value, a.valueLength);
            haveUri = true;
        } else if (a.nameLength == 4 && std::memcmp(a.name, "file", 4) == 0) {
            fileName = a.value;
            fileLength = a.valueLength;
        }
    }
    if (!haveUri || !fileName || !isGuidName(fileName, fileLength)) return;
    const QString stored = QString::fromLatin1(fileName, fileLength);
    if (!QFileInfo(QDir(m_folder).filePath(stored)).isFile()) return;
    forget(uri);  // a later entry for the same URL replaces an earlier one
    m_index.insert(uri, stored);
    m_order.push_back(uri);
}

// m_index and m_order must hold the same URLs, each once; a second place in m_order would make
// evict() count the same file twice.
void FileCache::forget(const QString& urlText) {
    if (!m_index.contains(urlText)) return;
    m_index.remove(urlText);
    for (auto it = m_order.begin(); it != m_order.end(); ++it) {
        if (*it == urlText) {
            m_order.erase(it);
            break;
        }
    }
}

QString FileCache::storedFile(const QString& url) const {
    auto it = m_index.find(url);
    return it == m_index.end() ? QString() : QDir(m_folder).filePath(*it);
}

// An indexed file that cannot be opened counts as a miss, so the caller goes on to download or
// look it up again.
bool FileCache::readStored(const QString& urlText, QByteArray* out) {
    auto it = m_index.find(urlText);
    if (it == m_index.end()) return false;
    QFile file(QDir(m_folder).filePath(*it));
    if (!file.open(QIODevice::ReadOnly)) return false;
    *out = file.readAll();
    return true;
}

// True means the handler has already been called, before the return. False means it is queued and
// will be called later unless cancelFetch removes it.
bool FileCache::fetch(const QString& url, FileFetchHandler* handler) {
    QByteArray bytes;
    if (readStored(url, &bytes)) {
        handler->fileFetched(bytes);
        return true;
    }
    const QUrl u(url, QUrl::TolerantMode);
    bool started = false;
    // Three handlers waiting for the same URL share one request but have three entries in
    // m_pending.
    for (const Pending& p : m_pending) started = started || p.url == u;
    if (!started) {
        if (fetchable(u)) {
            QNetworkReply* reply = m_network->get(QNetworkRequest(u));
            // A file over the cap is cut off as soon as that shows.
            const qint64 cap = m_fileCap;
            // total catches a file whose announced length is too large before its body arrives; it
            // is -1 when unknown, and received then decides. The abort ends in
            // networkRequestFinished with an error, so the waiters are still told. With the reply
            // as context, the connection goes when the reply does.
            connect(reply, &QNetworkReply::downloadProgress, reply,
                    [reply, cap](qint64 received, qint64 total) {
                        if (received > cap || total > cap) reply->abort();
                    });
        } else {
            // Other schemes (file:, ftp:, data:) are never fetched.
            QMetaObject::invokeMethod(this, "failQueued", Qt::QueuedConnection, Q_ARG(QUrl, u));
        }
    }
    // Both outcomes arrive later through the event loop, so the handler is on the list in time.
    // New waiters go to the front and are therefore served newest first.
    m_pending.push_front({u, handler});
    return false;
}

// Takes the waiters off the list before any is called, so a handler that starts another fetch from
// its callback cannot upset the walk over m_pending.
std::vector<FileFetchHandler*> FileCache::takePending(const QUrl& url) {
    std::vector<FileFetchHandler*> out;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->url == url) {
            out.push_back(it->handler);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void FileCache::failQueued(const QUrl& url) {
    for (FileFetchHandler* h : takePending(url)) h->fetchFailed();
}

// Escaping keeps quotes, ampersands and angle brackets in a URL from breaking the attribute: a&b
// is written as a&amp;b. The closing newline is required because readIndex takes one entry per
// line.
QByteArray FileCache::indexLine(const QString& urlText, const QString& name) {
    return "<file uri=\"" + urlText.toHtmlEscaped().toUtf8() + "\" file=\"" + name.toLatin1() +
           "\"/>\n";
}

// Writes the file, then its index line, then the maps in memory. A failure in either disk step
// removes the new file and leaves the earlier entry for the URL in use.
void FileCache::store(const QString& urlText, const QByteArray& body) {
    const QString name = [] {
        vn_guid g{};
        while (vn_guid_create(&g) != 0 || vn_guid_null(&g)) {
        }
        char text[37] = {};
        vn_guid_format(text, &g);
        return QString::fromLatin1(text, 36);
    }();
    const QByteArray line = indexLine(urlText, name);
    // An entry that cannot be indexed is not kept: its file would be
    // unreachable after a restart.
    if (static_cast<size_t>(line.size()) > kMaxIndexLine) return;
    QFile file(QDir(m_folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) {
        file.remove();
        return;
    }
    file.close();
    QFile index(m_indexPath);
    // Appending may leave two lines for one URL; readIndex lets the later one win.
    if (!index.open(QIODevice::Append) || index.write(line) != line.size()) {
        QFile::remove(QDir(m_folder).filePath(name));
        return;
    }
    index.close();
    // Forgetting first moves a URL that was already known to the newest end of m_order.
    forget(urlText);
    m_index.insert(urlText, name);
    m_order.push_back(urlText);
    evict();
}

// Drops the oldest entries until the total fits. With a cap of 100 and files of 40, 50 and 30,
// oldest first, the total is 120; removing the 40 leaves 80 and the loop stops.
void FileCache::evict() {
    qint64 total = 0;
    for (const QString& url : m_order)
        total += QFileInfo(QDir(m_folder).filePath(m_index[url])).size();
    if (total <= m_cacheCap) return;
    // The newest entry always stays.
    while (total > m_cacheCap && m_order.size() > 1) {
        const QString url = m_order.front();
        const QString path = QDir(m_folder).filePath(m_index[url]);
        total -= QFileInfo(path).size();
        QFile::remove(path);
        m_index.remove(url);
        m_order.pop_front();
    }
    rewriteIndex();
}

// QSaveFile replaces the old index only on commit, so a failed write leaves the old one in place.
// Its lines for files already removed do no harm, since startElement skips entries whose file is
// gone.
void FileCache::rewriteIndex() {
    QSaveFile index(m_indexPath);
    if (!index.open(QIODevice::WriteOnly)) return;
    for (const QString& url : m_order) index.write(indexLine(url, m_index[url]));
    index.commit();
}

void FileCache::networkRequestFinished(QNetworkReply* reply) {
    reply->deleteLater();
    // The URL as requested is the one the waiters are listed under.
    const QUrl u = reply->request().url();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    // A redirect or other non-2xx answer is not the file asked for.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status test is passed over when the reply carries no HTTP status. The cap is checked
    // once more against the bytes really received.
    const bool ok = reply->error() == QNetworkReply::NoError && !body.isEmpty() &&
                    body.size() <= m_fileCap &&
                    (!status.isValid() || (status.toInt() >= 200 && status.toInt() < 300));
    const std::vector<FileFetchHandler*> requesters = takePending(u);
    if (ok) {
        store(u.toString(), body);
        // Waiters get the body from memory, so they are served even if store() could not keep it.
        for (FileFetchHandler* h : requesters) h->fileFetched(body);
    } else {
        for (FileFetchHandler* h : requesters) h->fetchFailed();
    }
}

// Removes one entry per call, looking among the URL waiters first. A download under way continues
// and its file is still stored for later use.
void FileCache::cancelFetch(FileFetchHandler* handler) {
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->handler == handler) {
            m_pending.erase(it);
            return;
        }
    }
    for (auto it = m_pendingResources.begin(); it != m_pendingResources.end(); ++it) {
        if (it->handler == handler) {
            m_pendingResources.erase(it);
            return;
        }
    }
}

// Goes from GUID to URL to stored file, and each step may miss. After false, a non-null
// *lookupHandler is a new proxy for which the caller must start the lookup; null means an earlier
// request is already waiting for the same resource. After true, *lookupHandler has not been
// written and must not be read.
bool FileCache::fetchResource(const vn_guid& resourceId, BrandingUriLookupHandler** lookupHandler,
                              FileFetchHandler* handler) {
    auto known = m_resourceUrls.find(guidKey(resourceId));
    QByteArray bytes;
    if (known != m_resourceUrls.end() && readStored(*known, &bytes)) {
        handler->fileFetched(bytes);
        return true;
    }
    bool waiting = false;
    for (const PendingResource& p : m_pendingResources)
        waiting = waiting || vn_guid_equal(&p.id, &resourceId);
    if (lookupHandler)
        *lookupHandler = waiting ? nullptr : new ResourceProxyFetchHandler(this, resourceId);
    // Added only after the search above, which would otherwise find this very request and never
    // create a proxy.
    m_pendingResources.push_front({resourceId, handler});
    return false;
}

std::vector<FileFetchHandler*> FileCache::takePendingResources(const vn_guid& id) {
    std::vector<FileFetchHandler*> out;
    for (auto it = m_pendingResources.begin(); it != m_pendingResources.end();) {
        if (vn_guid_equal(&it->id, &id)) {
            out.push_back(it->handler);
            it = m_pendingResources.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

// The URL is recorded before the waiters are called, so one that asks again from its callback can
// go straight to the stored copy.
void FileCache::resourceFetched(const vn_guid& id, const QString& url, const QByteArray& bytes) {
    m_resourceUrls.insert(guidKey(id), url);
    for (FileFetchHandler* h : takePendingResources(id)) h->fileFetched(bytes);
}

// With the waiters gone, the next request for this GUID gets a new proxy and so a new lookup.
void FileCache::resourceFailed(const vn_guid& id) {
    for (FileFetchHandler* h : takePendingResources(id)) h->fetchFailed();
}

}  // namespace Ui
}  // namespace Desko
