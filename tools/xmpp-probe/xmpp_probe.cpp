// xmpp-probe: signs in to an XMPP server the way the client does and prints
// each step, the roster and (with --node) the items published to a pubsub
// node, then the disconnect reason. For people and for tests.
//
//   xmpp-probe --jid USER@DOMAIN --password-file F [--server HOST:PORT]
//              [--dns ADDR:PORT] [--ca FILE] [--node NODE] [--pubsub JID]
//              [--wait SECONDS] [--accept-certificate]
//
// Exit status: 0 signed in and out, 1 the sign-in failed, 2 bad arguments.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <openssl/crypto.h>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_socket/network_socket.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_ssl/vn_ssl.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/net/platform_net.h"
#include "protocols/xmpp/client.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp/socket/socket_network.h"

namespace {

// Guards the output lines and the flags in Probe that main waits on. say() takes it itself, so the
// callbacks below print first and lock afterwards.
VnStdMutex g_mutex;
// Notified after a flag changes under g_mutex; waitFor sleeps on it.
std::condition_variable g_changed;

// Writes text and line end under one lock, so lines from different threads do not mix. The flush
// lets a reader at the other end of a pipe see each step as it happens.
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VnStdLock lock(g_mutex);
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    va_end(args);
}

// Follows the negotiation in the traffic: each step once per connection.
class StepPrinter : public Xmpp::NetworkLogger {
public:
    void log(const char*, ...) override {}
    void received(const char* data, size_t length, size_t) override {
        std::string text(data, length);
        // "<proceed" is the server's go-ahead for STARTTLS. Encryption starts after it, so the
        // step is only noted here and printed when the client opens its next stream.
        if (text.find("<proceed") != std::string::npos) m_tlsNext = true;
        if (text.find("<compressed") != std::string::npos) say("compressed");
        if (text.find("<success") != std::string::npos) say("authenticated");
    }
    void sent(const char* data, size_t length, size_t) override {
        // exchange returns the old value, so just the first send on a connection prints the line.
        if (!m_connected.exchange(true)) say("connected");
        // The text is tested first, so only a stream header can use up the flag. The first header
        // finds it false and prints nothing; after "<proceed" the next one prints "tls" and clears
        // it; the header that follows authentication is silent again.
        if (std::string(data, length).find("<stream:stream") != std::string::npos &&
            m_tlsNext.exchange(false))
            say("tls");
    }
    void reset() {
        m_connected = false;
        m_tlsNext = false;
    }

private:
    // The receive thread sets m_tlsNext and the send thread takes it; the
    // caller resets both between connections.
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_tlsNext{false};
};

// One object receives the connection, roster and pubsub callbacks and turns them into printed
// lines and flags. main reads its progress from up, down and rosterDone; client must be set before
// connecting, because the callbacks use it.
struct Probe : Xmpp::CommonEventHandler, Xmpp::RosterEventHandler, Xmpp::PubSubReceiverHandler {
    Xmpp::ClientInterface* client = nullptr;
    bool acceptCertificate = false;
    bool up = false, down = false, rosterDone = false;
    uint32_t reason = 0;
    std::string item;

    void connectionUp() override {
        char jid[400];
        size_t n = client->getFullJid(jid, sizeof jid);
        // getFullJid may report a length that does not fit the buffer, so the printed length is
        // capped: 30 prints 30 characters, while 450 prints 399, one less than the buffer size.
        say("bound as %.*s", static_cast<int>(n < sizeof jid ? n : sizeof jid - 1), jid);
        VnStdLock lock(g_mutex);
        up = true;
        g_changed.notify_all();
    }
    void connectionDown(uint32_t why) override {
        VnStdLock lock(g_mutex);
        // Keeps the first reason. If the callback comes with 7 and then again with 0, main still
        // prints 7.
        if (!down) reason = why;
        down = true;
        g_changed.notify_all();
    }
    void certificateFailure(uint32_t validation, uint32_t status) override {
        say("certificate check failed (host name %u, status %u): %s", validation, status,
            acceptCertificate ? "accepted" : "refused");
        // The decision is given inside the callback and comes straight from the command-line
        // option, so no one is asked while the connection waits.
        client->certificateDecision(acceptCertificate);
    }
    // Roster
    void itemReceived(const char* jid, size_t jidLength, const char*, size_t, uint32_t subscription,
                      const char* const*, uint32_t) override {
        // Indexed by subscription, so the order of the names matters; a value of 4 or more prints
        // "?" instead of reading past the table.
        static const char* const names[] = {"none", "to", "from", "both"};
        say("roster: %.*s (%s)", static_cast<int>(jidLength), jid,
            subscription < 4 ? names[subscription] : "?");
    }
    void subscriptionPending(const char* jid, size_t jidLength) override {
        say("roster: %.*s (pending)", static_cast<int>(jidLength), jid);
    }
    void rosterComplete() override {
        say("roster complete");
        VnStdLock lock(g_mutex);
        rosterDone = true;
        g_changed.notify_all();
    }
    void rosterRequested() override {}
    // Pubsub items
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char* from, size_t fromLength,
                   const char* id, size_t idLength) override {
        // Starts a new text and drops whatever an earlier item left. A null id or sender is
        // accepted with length 0 and shows as nothing.
        item = "item " + std::string(id ? id : "", idLength) + " from " +
               std::string(from ? from : "", fromLength) + ":";
    }
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void characters(const char* text, int length) override {
        // The text is not taken to be null-terminated, so its length is passed on. Each piece gets
        // a space before it: pieces "a" and "b" of item 1 from x give "item 1 from x: a b".
        item.append(" ").append(text, static_cast<size_t>(length));
    }
    // The line is printed only when the document is complete; an aborted one prints nothing.
    void endDocument() override { say("%s", item.c_str()); }
    void parseAborted() override {}
};

// The check runs with g_mutex held, first before any sleep and then after each wake-up, so a flag
// set earlier is not missed and a stray wake-up does no harm. Returns the check's last value,
// false when the time ran out; main ignores it and looks at the flags.
template <typename Check>
bool waitFor(Check check, int seconds) {
    VnStdUniqueLock lock(g_mutex);
    return g_changed.wait_for(lock.native(), std::chrono::seconds(seconds), check);
}

const char kUsage[] =
    "usage: xmpp-probe --jid USER@DOMAIN --password-file F [--server HOST:PORT]\n"
    "                  [--dns ADDR:PORT] [--ca FILE] [--node NODE] [--pubsub JID]\n"
    "                  [--wait SECONDS] [--accept-certificate]\n";
const char kAbout[] =
    "Signs in to an XMPP server the way the client does (found through DNS SRV\n"
    "unless --server names it; --dns asks that DNS server) and prints each step,\n"
    "the roster and, with --node, the items published to a pubsub node, then the\n"
    "disconnect reason. The password comes from a file, never the command line.\n"
    "Exit status: 0 signed in and out, 1 the sign-in failed, 2 bad arguments.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string jid, passwordFile, server, dns, ca, node, pubsub;
    int waitSeconds = 10;
    bool acceptCertificate = false;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option. Returns false when nothing follows.
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string number;
        // The chain is true when the argument is bad: a value is missing or the option is unknown.
        // The --accept-certificate arm takes no value, so it sets its flag and yields false
        // through the comma operator.
        if (a == "--jid"                  ? !next(&jid)
            : a == "--password-file"      ? !next(&passwordFile)
            : a == "--server"             ? !next(&server)
            : a == "--dns"                ? !next(&dns)
            : a == "--ca"                 ? !next(&ca)
            : a == "--node"               ? !next(&node)
            : a == "--pubsub"             ? !next(&pubsub)
            : a == "--wait"               ? !next(&number)
            : a == "--accept-certificate" ? (acceptCertificate = true, false)
                                          : true)
            return usage();
        // number is new in each round and filled only by --wait, so other options leave the
        // waiting time alone. atoi turns text without leading digits into 0.
        if (!number.empty()) waitSeconds = std::atoi(number.c_str());
    }
    if (jid.empty() || passwordFile.empty()) return usage();

    // The password comes from a file so that it never shows in a process list.
    std::string password;
    {
        std::ifstream in(passwordFile);
        // Only the first line is used, without its line feed. An empty file fails here and ends
        // with status 2.
        if (!in || !std::getline(in, password)) {
            std::fprintf(stderr, "xmpp-probe: cannot read %s\n", passwordFile.c_str());
            return 2;
        }
        // A file with CR LF line ends leaves the carriage return on the line, where it would count
        // as part of the password.
        if (!password.empty() && password.back() == '\r') password.pop_back();
    }
    std::string host;
    uint16_t port = 5222;
    if (!server.empty()) {
        // The last colon separates the port, because an IPv6 address has colons of its own:
        // "[::1]:5223" gives host "[::1]" and port 5223, and the brackets come off below to leave
        // "::1". With no colon, substr takes the whole text and the port stays 5222.
        size_t colon = server.rfind(':');
        host = server.substr(0, colon);
        if (colon != std::string::npos)
            port = static_cast<uint16_t>(std::atoi(server.c_str() + colon + 1));
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    if (!dns.empty()) PlatformNet::setDnsServerSetting(dns.c_str());

    vn_network_startup();
    network_socket_initialise(nullptr, nullptr);
    dns_resolver_async_create_global();
    if (!Ssl::initialise(ca.empty(), false, nullptr)) {
        std::fprintf(stderr, "xmpp-probe: TLS set-up failed\n");
        return 1;
    }
    // Runs after Ssl::initialise because the certificates are added to the context. A file that
    // yields none ends the run with status 2, before a connection is tried.
    if (!ca.empty() && !Ssl::addTrustedCertificates(Ssl::tlsContext(), ca.c_str())) {
        std::fprintf(stderr, "xmpp-probe: no certificate in %s\n", ca.c_str());
        return 2;
    }

    Probe probe;
    probe.acceptCertificate = acceptCertificate;
    StepPrinter steps;
    Xmpp::ClientInterface* client = Xmpp::createClient(&probe, nullptr, 3000);
    if (!client) return 1;
    // Set before connect, since connectionUp and certificateFailure call through this pointer.
    probe.client = client;
    client->setNetworkLogger(&steps);
    client->setClientType(Xmpp::CLIENT_TYPE_PC);
    client->setJid(jid.c_str());
    client->setPassword(password.c_str());
    // Wipes this copy once setPassword has been given the text. OPENSSL_cleanse is used because a
    // compiler may drop a plain memset on memory that is not read again.
    OPENSSL_cleanse(&password[0], password.size());
    if (!host.empty()) client->setServerAddress(host.c_str(), port);
    Xmpp::RosterInterface* roster = client->createRoster(&probe);

    client->connect(true);
    // Waits for either outcome, so a refused sign-in ends the wait at once instead of after 60
    // seconds. If neither comes in time, up is still false and the status stays 1.
    waitFor([&] { return probe.up || probe.down; }, 60);
    int status = 1;
    if (probe.up) {
        status = 0;
        client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
        client->sendPresenceStatus();
        say("presence sent");
        // Gives the roster up to 20 seconds, but does not insist on it: after a timeout the run
        // goes on. A lost connection ends the wait early.
        waitFor([&] { return probe.rosterDone || probe.down; }, 20);
        if (!node.empty()) {
            if (pubsub.empty()) {
                char domain[257];
                // The returned length sets how much of the buffer is used. Without --pubsub, the
                // domain example.org gives the service name "pubsub.example.org".
                size_t n = client->getDomain(domain, sizeof domain - 1);
                pubsub = "pubsub." + std::string(domain, n);
            }
            Xmpp::PubSubReceiverRegistrationInterface* registration =
                client->subscribePubSub(&probe, node.c_str(), pubsub.c_str(), 0);
            say("subscribed to %s on %s; waiting %d s", node.c_str(), pubsub.c_str(), waitSeconds);
            // Nothing is collected here; items are printed by the Probe callbacks while main
            // sleeps. The full time passes unless the connection goes down first.
            waitFor([&] { return probe.down; }, waitSeconds);
            if (registration) client->unsubscribePubSub(registration, true);
        }
        client->disconnect();
        // The reason printed below is set by connectionDown, so the callback gets up to 20 seconds
        // to arrive after the disconnect.
        waitFor([&] { return probe.down; }, 20);
    }
    say("disconnected: reason %u", probe.reason);
    // The roster came from the client, so it is destroyed first, and the logger is detached before
    // the client goes. probe and steps are locals of main and outlive both.
    if (roster) roster->destroy();
    client->setNetworkLogger(nullptr);
    client->destroy();
    return status;
}
