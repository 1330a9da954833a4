// The file cache against a small HTTP server of the test's own (a QTcpServer
// on loopback): one GET for several requesters, disk hits after a restart
// with the server gone, failures, the size caps and the index's robustness.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "clients/pc/ui/file_cache.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;
using DeskoTest::waitProcessing;

namespace {

// Runs in the test's own thread, so it answers only while events are processed. Fetches made one
// after another are therefore all asked for before the first answer can arrive.
class HttpServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    HttpServer() {
        // Port 0 lets the system pick a free one, so parallel test programs do not collide. url()
        // reads the number back.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] { serve(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const {
        // The port is filled in first and the path last, so a percent sign in a path is not taken
        // for a place marker.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
    void serve(QTcpSocket* s) {
        QByteArray& in = pendingInput[s];
        in += s->readAll();
        // A request may arrive in parts. They are collected per socket until the blank line that
        // ends the headers.
        if (!in.contains("\r\n\r\n")) return;
        // The second word of "GET /pic?a=1&b=2 HTTP/1.1" is the path with its query, and that
        // whole text is the key in answers and gets. It is copied out here because the removal
        // below destroys the buffer that "in" refers to.
        const QByteArray path = in.split(' ').value(1);
        pendingInput.remove(s);
        ++gets[path];
        // An unknown path gets a 404 with a body, so a cache that looked only for empty content
        // would wrongly store it.
        const Answer a = answers.value(path, Answer{404, "not here"});
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) +
                         " X\r\nContent-Length: " + QByteArray::number(a.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + a.body;
        s->write(out);
        // Closes only after the bytes already written have gone out.
        s->disconnectFromHost();
    }
    QTcpServer server;
    QMap<QByteArray, Answer> answers;
    QMap<QByteArray, int> gets;
    QMap<QTcpSocket*, QByteArray> pendingInput;
};

// Writes each outcome to a log shared by several requesters, so a test can check who was answered,
// with what and in which order.
struct Requester : FileFetchHandler {
    explicit Requester(std::vector<std::string>* log, const char* name) : log(log), name(name) {}
    void fileFetched(const QByteArray& bytes) override {
        log->push_back(std::string(name) + " got " + bytes.toStdString());
    }
    void fetchFailed() override { log->push_back(std::string(name) + " failed"); }
    std::vector<std::string>* log;
    const char* name;
};

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(FileCache, OneGetForTwoRequestersThenDiskHitsWithTheServerGone) {
    DeskoTest::application();
    QTemporaryDir folder;
    // Held by pointer so that the test can take the server down halfway through.
    auto server = std::make_unique<HttpServer>();
    server->answers["/pic?a=1&b=2"] = {200, "PNGDATA"};
    const QString url = server->url(QStringLiteral("/pic?a=1&b=2"));
    std::vector<std::string> log;
    Requester first(&log, "first"), second(&log, "second");
    {
        FileCache cache(folder.path());
        // False means the answer will come later through the handler. True, as after the restart
        // below, means the handler has already been called.
        EXPECT_FALSE(cache.fetch(url, &first));
        EXPECT_FALSE(cache.fetch(url, &second));
        EXPECT_FALSE(cache.fetch(url, &first));  // asked twice: answered twice
        ASSERT_TRUE(waitProcessing([&] { return log.size() == 3; }));
        EXPECT_EQ(server->gets.value("/pic?a=1&b=2"), 1);
        // The latest asker first.
        EXPECT_EQ(log, (std::vector<std::string>{"first got PNGDATA", "second got PNGDATA",
                                                 "first got PNGDATA"}));
        const QString stored = cache.storedFile(url);
        ASSERT_FALSE(stored.isEmpty());
        EXPECT_EQ(fileBytes(stored), QByteArray("PNGDATA"));
        const QByteArray index = fileBytes(cache.indexPath());
        // The "&" of the address has to be escaped in the index, or the restarted cache could not
        // match the address again.
        EXPECT_TRUE(index.contains("a=1&amp;b=2")) << index.toStdString();
        EXPECT_TRUE(index.endsWith("\"/>\n"));
    }
    server.reset();  // gone: only the disk can answer now

    log.clear();
    FileCache restarted(folder.path());
    Requester third(&log, "third");
    EXPECT_TRUE(restarted.fetch(url, &third));
    // Checked without waiting, since a disk hit is answered inside fetch().
    EXPECT_EQ(log, std::vector<std::string>{"third got PNGDATA"});
}

TEST(FileCache, FailuresStoreNothing) {
    DeskoTest::application();
    QTemporaryDir folder;
    HttpServer server;
    server.answers["/empty"] = {200, ""};
    // This answer has a body, so it is the status that must make it fail.
    server.answers["/moved"] = {301, "see elsewhere"};
    server.answers["/big"] = {200, QByteArray(5000, 'b')};
    // The cap of 4096 bytes lies below the 5000 of "/big" and above the other answers.
    FileCache cache(folder.path(), 4096);
    std::vector<std::string> log;
    Requester a(&log, "404"), b(&log, "empty"), c(&log, "moved"), d(&log, "big"), e(&log, "file"),
        f(&log, "cancelled");
    cache.fetch(server.url(QStringLiteral("/missing")), &a);
    cache.fetch(server.url(QStringLiteral("/empty")), &b);
    cache.fetch(server.url(QStringLiteral("/moved")), &c);
    cache.fetch(server.url(QStringLiteral("/big")), &d);
    // Asks for the same address as d and then withdraws. The shared download must still answer d,
    // so six requesters leave five log lines.
    cache.fetch(server.url(QStringLiteral("/big")), &f);
    cache.cancelFetch(&f);
    EXPECT_FALSE(cache.fetch(QStringLiteral("file:///etc/passwd"), &e));
    ASSERT_TRUE(waitProcessing([&] { return log.size() == 5; }));
    // The downloads run side by side and may finish in any order.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"404 failed", "big failed", "empty failed",
                                             "file failed", "moved failed"}));
    EXPECT_EQ(cache.entryCount(), 0);
    EXPECT_FALSE(QFile::exists(cache.indexPath()));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 0);
}

TEST(FileCache, OldestEntriesAreEvictedOverTheCacheCap) {
    DeskoTest::application();
    QTemporaryDir folder;
    HttpServer server;
    // p[1] is the digit in the path, so each body is 400 copies of its own number.
    for (const char* p : {"/1", "/2", "/3"}) server.answers[p] = {200, QByteArray(400, p[1])};
    std::vector<std::string> log;
    Requester r(&log, "r");
    {
        // Both caps are 1000 bytes. Two files take 800, and the third would make 1200, so the
        // oldest, "/1", has to go.
        FileCache cache(folder.path(), 1000, 1000);
        for (const char* p : {"/1", "/2", "/3"}) {
            cache.fetch(server.url(QString::fromLatin1(p)), &r);
            // Read after fetch(), so this relies on the answer not arriving inside the call.
            // Waiting for each one also fixes the order in which the files are stored.
            const size_t want = log.size() + 1;
            ASSERT_TRUE(waitProcessing([&] { return log.size() == want; }));
        }
        EXPECT_EQ(cache.entryCount(), 2);
        EXPECT_TRUE(cache.storedFile(server.url(QStringLiteral("/1"))).isEmpty());
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);  // 2 files + index
    }
    FileCache restarted(folder.path(), 1000, 1000);
    // The index on disk must have dropped the evicted entry too, or the restart would not count
    // two.
    EXPECT_EQ(restarted.entryCount(), 2);
    EXPECT_FALSE(restarted.storedFile(server.url(QStringLiteral("/3"))).isEmpty());
}

TEST(FileCache, IndexLinesThatAreBadAreSkippedWithoutLosingLaterOnes) {
    DeskoTest::application();
    QTemporaryDir folder;
    const char* good1 = "0a1b2c3d-0000-4000-8000-000000000001";
    const char* good2 = "0a1b2c3d-0000-4000-8000-000000000002";
    const char* gone = "0a1b2c3d-0000-4000-8000-000000000003";
    for (const char* name : {good1, good2}) {
        QFile f(QDir(folder.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each file holds its own name, so the log below shows which file answered.
        f.write(name);
    }
    // This file does exist in the cache folder, so its index line can be skipped only because the
    // name lacks the expected identifier form.
    QFile outside(QDir(folder.path()).filePath(QStringLiteral("secret")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("not for links");
    outside.close();
    QByteArray index;
    // The good entries come first and last, with the bad ones between: an overlong line, a foreign
    // name, a path leading upwards, upper-case digits, a line cut short and a file that is
    // missing. Reading has to pick up again at the next line after each of them.
    index += "<file uri=\"http://h/1\" file=\"" + QByteArray(good1) + "\"/>\n";
    index += "<file uri=\"http://h/long" + QByteArray(1100, 'x') + "\" file=\"" + good1 + "\"/>\n";
    index += "<file uri=\"http://h/secret\" file=\"secret\"/>\n";
    index += "<file uri=\"http://h/up\" file=\"../" + QByteArray(good1) + "\"/>\n";
    index += "<file uri=\"http://h/upper\" file=\"0A1B2C3D-0000-4000-8000-000000000001\"/>\n";
    index += "<file uri=\"http://h/broken\" file=\n";
    index += "<file uri=\"http://h/gone\" file=\"" + QByteArray(gone) + "\"/>\n";
    index += "<file uri=\"http://h/2\" file=\"" + QByteArray(good2) + "\"/>\n";
    QFile f(QDir(folder.path()).filePath(QStringLiteral("resource_cache.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(index);
    f.close();

    DeskoTest::application();
    FileCache cache(folder.path());
    // The count also covers the overlong, upper-case and broken lines, which have no check of
    // their own below.
    EXPECT_EQ(cache.entryCount(), 2);
    std::vector<std::string> log;
    Requester r(&log, "r");
    EXPECT_TRUE(cache.fetch(QStringLiteral("http://h/1"), &r));
    EXPECT_TRUE(cache.fetch(QStringLiteral("http://h/2"), &r));
    EXPECT_EQ(log, (std::vector<std::string>{std::string("r got ") + good1,
                                             std::string("r got ") + good2}));
    EXPECT_TRUE(cache.storedFile(QStringLiteral("http://h/secret")).isEmpty());
    EXPECT_TRUE(cache.storedFile(QStringLiteral("http://h/up")).isEmpty());
    EXPECT_TRUE(cache.storedFile(QStringLiteral("http://h/gone")).isEmpty());
}

TEST(FileCache, ResourceIdentifiersResolveOnceThenComeFromDisk) {
    DeskoTest::application();
    QTemporaryDir folder;
    HttpServer server;
    server.answers["/logo"] = {200, "LOGO"};
    FileCache cache(folder.path());
    vn_guid id{};
    ASSERT_EQ(vn_guid_create(&id), 0);
    std::vector<std::string> log;
    Requester a(&log, "a"), b(&log, "b");
    BrandingUriLookupHandler* lookup = nullptr;
    // The first request for an identifier hands back a handler through the second argument. The
    // caller does the lookup and reports the address, or the failure, to that handler.
    EXPECT_FALSE(cache.fetchResource(id, &lookup, &a));
    ASSERT_NE(lookup, nullptr);
    // A non-null marker that is never dereferenced. It shows that the cache itself writes null
    // here and does not just leave the variable alone.
    BrandingUriLookupHandler* second = reinterpret_cast<BrandingUriLookupHandler*>(1);
    EXPECT_FALSE(cache.fetchResource(id, &second, &b));
    EXPECT_EQ(second, nullptr);  // one lookup per identifier
    const QByteArray url = server.url(QStringLiteral("/logo")).toUtf8();
    lookup->lookupSucceeded(url.constData(), static_cast<size_t>(url.size()));
    ASSERT_TRUE(waitProcessing([&] { return log.size() == 2; }));
    // The later asker comes first, as with plain addresses.
    EXPECT_EQ(log, (std::vector<std::string>{"b got LOGO", "a got LOGO"}));
    // The identifier now leads straight to the stored file, which adds the third log line. The
    // failed lookup below adds the fourth.
    EXPECT_TRUE(cache.fetchResource(id, &lookup, &a));

    vn_guid other{};
    ASSERT_EQ(vn_guid_create(&other), 0);
    EXPECT_FALSE(cache.fetchResource(other, &lookup, &b));
    lookup->lookupFailed();
    ASSERT_TRUE(waitProcessing([&] { return log.size() == 4; }));
    EXPECT_EQ(log.back(), "b failed");
}
