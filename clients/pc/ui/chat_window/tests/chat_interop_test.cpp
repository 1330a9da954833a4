// The contact chat against the local service: another XMPP client (slixmpp,
// the desktop walk's chat partner) sends markup, spoofed links and picture
// links served by python's http.server. The markup shows as typed, the
// spoofed quote stays inside its link, a 60000 x 60000 PNG is refused from
// its header, and a good PNG shows below its text.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <chrono>
#include <fstream>
#include <string>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/chat_window/contact_chat_window.h"
#include "clients/pc/ui/chat_window/message_label.h"
#include "clients/pc/ui/chat_window/tests/chat_test_support.h"
#include "clients/pc/ui/testing/sign_in_stack.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/scratch_folder.h"

namespace {

using namespace ChatTest;
using Desko::Models::Testing::runUntil;
using Desko::Ui::MessageLabel;

bool writeFile(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

MessageLabel* bubbleOf(const Desko::Ui::ChatWindow& chat, size_t n) {
    return n < chat.messages().size() ? chat.messages()[n]->row->findChild<MessageLabel*>()
                                      : nullptr;
}

TEST(ChatInterop, MarkupSpoofedLinksAndPicturesFromAnotherClient) {
    application();
    English english;
    DeskoUiTesting::makeSignInStack();
    ASSERT_TRUE(DeskoUiTesting::endSignIn());
    TestSupport::BridgeSimFixture service;
    ASSERT_TRUE(service.startDefault(&XmppTest::trustCertificates)) << service.error();
    TestSupport::ScratchFolder folder("chat-interop");
    ASSERT_TRUE(folder.made());
    const std::string domain = service.value("DOMAIN");
    const std::string alice = service.value("USER1") + "@" + domain;
    const std::string bob = service.value("USER2") + "@" + domain;
    const std::string partner = "/usr/bin/python3 " + TestSupport::sourceDir() +
                                "/tools/desktop_walk/tests/chat_partner.py --server 127.0.0.1:" +
                                service.value("C2S_PORT") + " --ca '" + service.value("CA_FILE") +
                                "' ";
    const std::string partnerLog = " >>'" + folder.file("partner.log") + "' 2>&1";
    ASSERT_EQ(TestSupport::runCommand(partner + "befriend --jid " + alice + " --password-file '" +
                                      service.value("PASS_FILE1") + "' --jid " + bob +
                                      " --password-file '" + service.value("PASS_FILE2") + "'" +
                                      partnerLog),
              0)
        << readFile(folder.file("partner.log"));

    // The pictures, served over HTTP.
    ASSERT_TRUE(writeFile(folder.file("good.png"), pngOfSize(300, 120)));
    ASSERT_TRUE(writeFile(folder.file("huge.png"), pngHeaderOnly(60000, 60000)));
    TestSupport::ChildProcess web;
    ASSERT_TRUE(web.start({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                           "--directory", folder.path()},
                          {}, folder.file("http.log")));
    std::string port;
    ASSERT_TRUE(runUntil([&] {
        static const QRegularExpression serving(QStringLiteral("port (\\d+)"));
        const auto match = serving.match(QString::fromStdString(readFile(folder.file("http.log"))));
        if (match.hasMatch()) port = match.captured(1).toStdString();
        return !port.empty();
    }, 60000)) << readFile(folder.file("http.log"));  // a Python start on a busy machine
    Desko::Ui::FileCache cache(QString::fromStdString(folder.file("cache")));
    MessageLabel::setImageCache(&cache);

    Desko::Xmpp::setJid(alice.c_str());
    Desko::Xmpp::setPassword(service.password().c_str());
    Desko::Xmpp::setServerAddress("127.0.0.1", service.clientPort());
    Desko::Xmpp::connect(true);
    ASSERT_TRUE(runUntil([] { return !DeskoUiTesting::managementServer().empty(); }, 30000));
    Desko::Models::Contact* contact = nullptr;
    ASSERT_TRUE(runUntil([&] {
        ClientCore::Models::UserModels* user = Desko::Models::getUserModels();
        if (!user) return false;
        contact = Desko::Models::contactAdapter(user->findContactByJid(bob.c_str()));
        return contact != nullptr;
    }, 30000));

    {
        Desko::Ui::ContactChatWindow chat(contact);
        chat.resize(900, 800);
        chat.show();
        const std::string base = "http://127.0.0.1:" + port + "/";
        const std::string texts[] = {
            "<b>bold</b> <img src=file:///etc/passwd> <a href=\"javascript:alert(1)\">x</a>",
            "spoof http://good.test/\"onmouseover=\"alert(1) and javascript:alert(1)",
            "big " + base + "huge.png",
            "good " + base + "good.png",
        };
        for (const std::string& text : texts) {
            ASSERT_EQ(TestSupport::runCommand(partner + "send --jid " + bob + " --password-file '" +
                                              service.value("PASS_FILE2") + "' --to " + alice +
                                              " --count 1 --text '" + text + "'" + partnerLog),
                      0)
                << readFile(folder.file("partner.log"));
        }
        ASSERT_TRUE(runUntil([&] { return chat.messages().size() >= 4; }, 60000));
        const QString markup = bubbleOf(chat, 0)->textLabel()->text();
        EXPECT_TRUE(markup.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;"))) << markup.toStdString();
        EXPECT_TRUE(markup.contains(QStringLiteral("&lt;img src=file:///etc/passwd&gt;")));
        EXPECT_FALSE(markup.contains(QStringLiteral("<img")));
        const QString spoof = bubbleOf(chat, 1)->textLabel()->text();
        EXPECT_TRUE(spoof.contains(QStringLiteral("<a href=\"http://good.test/\">")))
            << spoof.toStdString();
        EXPECT_TRUE(spoof.contains(QStringLiteral("&quot;onmouseover=&quot;alert(1)")));
        EXPECT_FALSE(spoof.contains(QStringLiteral("\"onmouseover")));

        MessageLabel* huge = bubbleOf(chat, 2);
        MessageLabel* good = bubbleOf(chat, 3);
        ASSERT_TRUE(runUntil([&] { return !huge->fetchPending() && !good->fetchPending(); }, 30000));
        EXPECT_TRUE(huge->imageFailed());
        EXPECT_EQ(huge->imageLabel(), nullptr);
        ASSERT_NE(good->imageLabel(), nullptr);
        EXPECT_EQ(good->imageLabel()->pixmap(Qt::ReturnByValue).width(), 300);
        EXPECT_FALSE(good->imageFailed());
        // Both files were fetched over HTTP.
        const std::string served = readFile(folder.file("http.log"));
        EXPECT_NE(served.find("GET /huge.png"), std::string::npos) << served;
        EXPECT_NE(served.find("GET /good.png"), std::string::npos) << served;
        QCoreApplication::processEvents();
        keepPicture(&chat, "chat-with-image.png");
    }
    MessageLabel::setImageCache(nullptr);
    EXPECT_TRUE(DeskoUiTesting::endSignIn());
}

}  // namespace
