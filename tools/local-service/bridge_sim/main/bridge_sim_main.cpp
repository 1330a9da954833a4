// bridge-sim: the call-bridge simulator of the local service. Joins the
// local XMPP server as an external component, answers the control-protocol
// requests from a scenario file and publishes the service's items; runs
// until SIGINT or SIGTERM.
//
//   bridge-sim --scenario FILE [--check]
//              --server HOST:PORT --domain DOMAIN --secret-file FILE
//              [--component JID] [--pubsub JID] [--base-uri URI]
//              [--turn HOST:PORT --turn-user USER --turn-password-file FILE]
//              [--c2s HOST:PORT --ca FILE --account USER:PASSWORD_FILE ...]
//              [--ready-file FILE]
//              [--media yes|relayed [--bot NAME:HZ ...] [--bot-presents NAME]
//               [--compose WxH] [--media-status SECONDS]]
//
// The scenario's reachable and unreachable pre-hello hosts are loopback UDP
// ports of this process (answering STUN binding requests, or never).
// --check only reads the scenario (exit 0 when it is good, 2 with one line
// naming the place otherwise). Secrets come from files that only their owner
// may read, and are never printed. --account signs USER in with an extra
// resource and publishes the items of that user's own account (the
// conference list). --media makes the bridge a media endpoint: each session
// offer is answered by RTP sessions of its own (with "relayed", only its
// candidates on the --turn server) and every participant hears the others'
// mix; without it the offer is played back. Each --bot is a simulated
// participant whose tone at HZ is in everyone's mix; --bot-presents makes
// that bot's content the conference's presentation, offered to the clients
// as a stream of its own as well. --compose sets the size
// of the picture composed for each participant (default: the composer's
// choice for the bit rate). --media-status prints every SECONDS one line per
// participant session (ICE, keys, packets each way) and per composed
// picture (the panes' uids, main first).
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/dns_resolver/dns_resolver.h"
#include "common/network_interface/network_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_guid.h"
#include "common/vn_ssl/vn_ssl.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/client.h"
#include "protocols/xmpp/component.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/socket/socket_network.h"
#include "tools/local-service/bridge_sim/account_items.h"
#include "tools/local-service/bridge_sim/bridge.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"
#include "tools/local-service/bridge_sim/media/media_engine.h"
#include "tools/local-service/bridge_sim/probe_responder.h"
#include "tools/local-service/bridge_sim/scenario.h"

namespace {

namespace Mc = VnManagementClientMessages;

const char kUsage[] =
    "usage: bridge-sim --scenario FILE [--check] --server HOST:PORT --domain DOMAIN "
    "--secret-file FILE [--component JID] [--pubsub JID] [--base-uri URI] "
    "[--turn HOST:PORT --turn-user USER --turn-password-file FILE] "
    "[--c2s HOST:PORT --ca FILE --account USER:PASSWORD_FILE ...] [--ready-file FILE] "
    "[--media yes|relayed [--bot NAME:HZ ...] [--bot-presents NAME] [--compose WxH]\n"
    "[--media-status SECONDS] [--client-compose yes]]\n";
const char kAbout[] =
    "The call-bridge simulator of the local service (demo-start.sh starts it).\n"
    "It joins prosody as a component and plays a JSON scenario (users, huddlets,\n"
    "conferences, directory entries and how to answer; the keys are in\n"
    "tools/local-service/bridge_sim/scenario.h): besides the control protocol it\n"
    "answers media offers with a Jingle answer and selects the advertised\n"
    "streams, publishes each join as a device and in the account's activeCall\n"
    "item, answers directory searches in batches of two, schedules conferences,\n"
    "logs invitations and takes the client's diagnostics report. A scenario's\n"
    "\"preHello\" sets the addresses a bridge announces (\"reachable\" answers the\n"
    "client's probes, \"unreachable\" never does); its \"boards\": {\"keep\": N,\n"
    "\"page\": M} bound the message boards (newest N kept, default 200;\n"
    "getMessages answers at most M, default 50). After any reconnect of its\n"
    "component stream it publishes its service items again.\n"
    "--check only reads the scenario: exit 0 when it is good, else 2 with one line\n"
    "FILE:LINE:COLUMN: key.path: what.\n"
    "--media makes it a media endpoint built from our own engine: each offer gets\n"
    "its own ICE candidates and DTLS fingerprint (or SDES key), every\n"
    "participant's audio is decoded and each hears the mix of the others in the\n"
    "codec it offered; every participant's camera is decoded and each receives\n"
    "one H.264 picture composed of the others (--compose WxH; by default the\n"
    "composer's choice for the bit rate), its layout_info naming the panes by the\n"
    "participants' uids, the presenter's content or else the loudest speaker as\n"
    "the main pane; their media-control messages reach that encoder, and their\n"
    "REMB and TMMBR limit its rate. It always composes and codes (never forwards\n"
    "a stream), and a pane holds a picture only until the next output time.\n"
    "--bot NAME:HZ adds a simulated participant with a tone and a coded moving\n"
    "camera, listed by NAME on every joined conference's participant list.\n"
    "--bot-presents NAME: that bot presents too (coded test pictures of its own):\n"
    "its content is the main pane of the composed pictures and, for a client that\n"
    "selects it, a presentation stream of its own beside the composed picture.\n"
    "--client-compose yes: a client whose stream selection asks for the\n"
    "picture's media information gets layouts marked for client-side\n"
    "composition, placed for the display size it names (it lays the panes out\n"
    "itself); without, every picture is composed for display as it is.\n"
    "--media-status SECONDS prints each session's ICE, keys, packets and decoded\n"
    "frames and each composed picture's panes. Secrets come from owner-only files\n"
    "and are never printed. Runs until SIGINT or SIGTERM.\n";

int usage(const char* why) {
    std::fprintf(stderr, "bridge-sim: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

bool splitHostPort(const std::string& text, std::string* host, uint16_t* port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    unsigned long p = std::strtoul(text.c_str() + colon + 1, &end, 10);
    if (!end || *end || p == 0 || p > 65535) return false;
    *host = text.substr(0, colon);
    *port = static_cast<uint16_t>(p);
    return true;
}

// A secret from a file that only its owner may read (one line, no line end kept).
bool readSecret(const std::string& path, std::string* out, std::string* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *error = path + ": cannot be read";
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        *error = path + ": others may read it (chmod 600)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::getline(in, *out);
    if (!in && !in.eof()) {
        *error = path + ": cannot be read";
        return false;
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    if (out->empty()) {
        *error = path + ": empty";
        return false;
    }
    return true;
}

class ComponentEvents : public Xmpp::CommonEventHandler {
public:
    void connectionUp() override {
        std::printf("bridge-sim: component connected\n");
        std::fflush(stdout);
        VnStdLock lock(mutex);
        up = true;
        ++ups;
        changed.notify_all();
    }
    void connectionDown(uint32_t reason) override {
        std::printf("bridge-sim: component connection ended (%u)\n", reason);
        std::fflush(stdout);
        VnStdLock lock(mutex);
        down = true;
        changed.notify_all();
    }
    void certificateFailure(uint32_t, uint32_t) override {}

    VnStdMutex mutex;
    std::condition_variable changed;
    bool up = false;
    bool down = false;
    int ups = 0;  // establishments so far
};

// Sockets, the process-wide DNS resolver and the TLS contexts, once.
bool initialiseProcess() {
    vn_network_startup();
    network_socket_initialise(nullptr, nullptr);
    dns_resolver_async_create_global();
    return Ssl::initialise(false, false, nullptr);
}

// One account's extra resource: signs in, and signs out properly when destroyed.
class AccountClient : public Xmpp::CommonEventHandler {
public:
    AccountClient() : client(Xmpp::createClient(this, nullptr, 3000)) {}
    ~AccountClient() {
        if (!client) return;
        size_t before;
        {
            VnStdLock lock(m_mutex);
            before = m_downs;
        }
        client->disconnect();
        waitFor([&] { return m_downs > before; }, std::chrono::seconds(10));
        client->destroy();
    }
    AccountClient(const AccountClient&) = delete;
    AccountClient& operator=(const AccountClient&) = delete;

    // Connects and waits until the stream is up (true) or ended (false).
    bool signIn(const std::string& jid, const std::string& password, const std::string& host,
                uint16_t port) {
        if (!client) return false;
        client->setClientType(Xmpp::CLIENT_TYPE_PC);
        client->setJid(jid.c_str());
        client->setPassword(password.c_str());
        client->setServerAddress(host.c_str(), port);
        client->connect(true);
        return waitFor([&] { return m_up || m_downs > 0; }, std::chrono::seconds(20)) && m_up;
    }

    void connectionUp() override {
        VnStdLock lock(m_mutex);
        m_up = true;
        m_changed.notify_all();
    }
    void connectionDown(uint32_t) override {
        VnStdLock lock(m_mutex);
        m_up = false;
        ++m_downs;
        m_changed.notify_all();
    }
    // Only the certificates of --ca are trusted: any other is refused.
    void certificateFailure(uint32_t, uint32_t) override { client->certificateDecision(false); }

    Xmpp::ClientInterface* const client;

private:
    template <typename Check>
    bool waitFor(Check check, std::chrono::seconds deadline) {
        VnStdUniqueLock lock(m_mutex);
        return m_changed.wait_for(lock.native(), deadline, check);
    }

    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    bool m_up = false;
    size_t m_downs = 0;
};

struct Account {
    std::string user;
    std::string password;
    std::unique_ptr<AccountClient> client;
    std::vector<Xmpp::PubSubSenderInterface*> nodes;
};

// Publishes one item of the account's own node; false when it failed. The
// node is the account's alone (whitelist): its roster contacts, whose
// clients ask for the same nodes' notifications, get none of its items.
bool publishOwn(Account& account, const std::string& node, const std::string& item) {
    if (node.empty() || item.empty()) return false;
    Xmpp::PubSubNodeConfig config;
    config.accessModel = Xmpp::PUBSUB_ACCESS_WHITELIST;
    config.maximumItems = 1;
    config.deleteNodeOnRelease = false;
    Xmpp::PubSubSenderInterface* sender =
        account.client->client->createPubSubSender(nullptr, node.c_str(), &config, true, false);
    if (!sender) return false;
    account.nodes.push_back(sender);
    return sender->publishItem(item.data(), item.size(), "current");
}

// The command line.
struct Options {
    std::string scenarioFile, server, domain, secretFile, component, pubsub, baseUri, turn,
        turnUser, turnPasswordFile, c2s, ca, readyFile, media, compose, mediaStatus, clientCompose,
        presentingBot;
    std::vector<std::string> accounts;
    std::vector<std::string> bots;
    bool check = false;
};

// Adds the command line's bots to the endpoint, each listed in the
// bridge's configuration under a participation GUID of its own: its panes
// carry the GUID's hash as their uid, as clients find a participant's
// panes. -1 when all were added, else the exit status (the usage printed).
int addBots(const Options& o, BridgeSim::Media::Endpoint& media, BridgeSim::BridgeConfig* config) {
    for (const std::string& bot : o.bots) {
        const size_t colon = bot.rfind(':');
        const double hz = colon == std::string::npos ? 0 : std::atof(bot.c_str() + colon + 1);
        BridgeSim::BridgeConfig::Bot listed;
        listed.name = colon == std::string::npos ? bot : bot.substr(0, colon);
        if (vn_guid_create(&listed.participation) != 0) return usage("no GUID for a bot");
        if (colon == 0 || hz <= 0 || hz >= 20000 ||
            !media.addBot(listed.name, hz, 8000, vn_guid_hash(&listed.participation)))
            return usage(("--bot " + bot + " is not NAME:HZ of a new bot").c_str());
        std::printf("bridge-sim: bot %s uid %u\n", bot.c_str(),
                    static_cast<unsigned>(media.uid(listed.name)));
        listed.presents = listed.name == o.presentingBot;
        if (listed.presents && !media.setBotPresenting(listed.name, true))
            return usage(("--bot-presents " + listed.name + ": its seat cannot present").c_str());
        config->bots.push_back(listed);
    }
    bool found = o.presentingBot.empty();
    for (const BridgeSim::BridgeConfig::Bot& bot : config->bots) found = found || bot.presents;
    if (!found) return usage(("--bot-presents " + o.presentingBot + " is no --bot").c_str());
    return -1;
}

// A client's display as its selection or configuration tells it.
void showDisplay(BridgeSim::Media::Endpoint* endpoint, const std::string& session,
                 const BridgeSim::BridgeConfig::PictureDisplay& shown) {
    BridgeSim::Media::Endpoint::ReceiverDisplay display;
    display.clientCompose = shown.clientCompose;
    display.width = shown.width;
    display.height = shown.height;
    endpoint->setReceiverDisplay(session, display);
}

// The bridge's media requests go to the endpoint; with clientCompose a
// client's display (as its stream selection and configuration tell it)
// reaches it too.
void routeMedia(BridgeSim::Media::Endpoint* endpoint, bool clientCompose,
                BridgeSim::BridgeConfig* config) {
    config->answerOffer = [endpoint](const std::string& session, const SessionDescription* offer) {
        return endpoint->answer(session, offer);
    };
    config->closeSession = [endpoint](const std::string& session) { endpoint->close(session); };
    config->selectStreams = [endpoint, clientCompose](
                                const std::string& session, uint32_t audioKey, uint32_t videoKey,
                                const BridgeSim::BridgeConfig::PictureDisplay& shown) {
        endpoint->setSendKeys(session, audioKey, videoKey);
        if (clientCompose) showDisplay(endpoint, session, shown);
    };
    config->configureDisplay = [endpoint, clientCompose](
                                   const std::string& session,
                                   const BridgeSim::BridgeConfig::PictureDisplay& shown) {
        if (clientCompose) showDisplay(endpoint, session, shown);
    };
    config->selectPresentation = [endpoint](const std::string& session, uint32_t key) {
        endpoint->setPresentationKey(session, key);
    };
}

// Answers -1 when the options are read, else the exit status (the usage
// text printed).
int readOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--check")
            o->check = true;
        else if (a == "--scenario")
            ok = value(&o->scenarioFile);
        else if (a == "--server")
            ok = value(&o->server);
        else if (a == "--domain")
            ok = value(&o->domain);
        else if (a == "--secret-file")
            ok = value(&o->secretFile);
        else if (a == "--component")
            ok = value(&o->component);
        else if (a == "--pubsub")
            ok = value(&o->pubsub);
        else if (a == "--base-uri")
            ok = value(&o->baseUri);
        else if (a == "--turn")
            ok = value(&o->turn);
        else if (a == "--turn-user")
            ok = value(&o->turnUser);
        else if (a == "--turn-password-file")
            ok = value(&o->turnPasswordFile);
        else if (a == "--c2s")
            ok = value(&o->c2s);
        else if (a == "--ca")
            ok = value(&o->ca);
        else if (a == "--ready-file")
            ok = value(&o->readyFile);
        else if (a == "--media")
            ok = value(&o->media);
        else if (a == "--compose")
            ok = value(&o->compose);
        else if (a == "--media-status")
            ok = value(&o->mediaStatus);
        else if (a == "--client-compose")
            ok = value(&o->clientCompose);
        else if (a == "--bot-presents")
            ok = value(&o->presentingBot);
        else if (a == "--bot") {
            std::string v;
            ok = value(&v);
            o->bots.push_back(v);
        } else if (a == "--account") {
            std::string v;
            ok = value(&v);
            o->accounts.push_back(v);
        } else
            return usage(("unknown option " + a).c_str());
        if (!ok) return usage(("missing value after " + a).c_str());
    }
    return -1;
}

// Signs the --account users in on their own streams and publishes their
// own items; answers the exit status so far (0 when all went well).
int signInAccounts(const Options& o, const BridgeSim::Scenario& scenario, BridgeSim::Bridge& bridge,
                   std::vector<Account>* signedIn) {
    int status = 0;
    std::string error;
    std::string c2sHost;
    uint16_t c2sPort = 0;
    if (!splitHostPort(o.c2s, &c2sHost, &c2sPort)) {
        std::fprintf(stderr, "bridge-sim: --account needs --c2s HOST:PORT\n");
        status = 2;
    } else if (!o.ca.empty() && !Ssl::addTrustedCertificates(Ssl::tlsContext(), o.ca.c_str())) {
        std::fprintf(stderr, "bridge-sim: %s: no certificates\n", o.ca.c_str());
        status = 2;
    }
    for (size_t i = 0; status == 0 && i < o.accounts.size(); ++i) {
        Account account;
        size_t colon = o.accounts[i].find(':');
        account.user = o.accounts[i].substr(0, colon);
        if (colon == std::string::npos || !scenario.user(account.user)) {
            std::fprintf(stderr, "bridge-sim: --account %s: not USER:FILE of a scenario user\n",
                         account.user.c_str());
            status = 2;
            break;
        }
        if (!readSecret(o.accounts[i].substr(colon + 1), &account.password, &error)) {
            std::fprintf(stderr, "bridge-sim: %s\n", error.c_str());
            status = 2;
            break;
        }
        account.client.reset(new AccountClient());
        bool signedInNow = account.client->signIn(account.user + "@" + o.domain, account.password,
                                                  c2sHost, c2sPort);
        OPENSSL_cleanse(&account.password[0], account.password.size());
        if (!signedInNow) {
            std::fprintf(stderr, "bridge-sim: %s could not sign in\n", account.user.c_str());
            status = 1;
            break;
        }
        const std::string& u = account.user;
        bool published =
            publishOwn(account, BridgeSim::conferenceListNode(),
                       BridgeSim::conferenceListItem(scenario, u, o.component, o.pubsub)) &&
            publishOwn(account, BridgeSim::huddletListNode(),
                       BridgeSim::huddletListItem(scenario, u, o.component, o.pubsub)) &&
            publishOwn(account, BridgeSim::userProfileNode(),
                       BridgeSim::userProfileItem(scenario, u));
        if (!published) {
            std::fprintf(stderr, "bridge-sim: %s: the own items were not published\n", u.c_str());
            status = 1;
        }
        bridge.setAccountStream(u, account.client->client);
        // This run knows no participation of the user yet.
        bridge.forgetParticipations(u);
        std::printf("bridge-sim: %s's own items published\n", account.user.c_str());
        signedIn->push_back(std::move(account));
    }
    return status;
}

// One line per participant session and one per composed picture.
void printMediaStatus(BridgeSim::Media::Endpoint& media) {
    std::set<std::string> participants;
    for (const BridgeSim::Media::SessionStatus& s : media.status()) {
        participants.insert(s.participant);
        std::printf(
            "bridge-sim: media %s section %u %s ice %d keyed %d sending %d received %llu "
            "decoded %llu strangers %llu bitrate in %u out %u\n",
            s.participant.c_str(), static_cast<unsigned>(s.section),
            s.video          ? "video"
            : s.contentSound ? "content-sound"
                             : "audio",
            s.iceComplete ? 1 : 0, s.keyed ? 1 : 0, s.sending ? 1 : 0,
            static_cast<unsigned long long>(s.packetsReceived),
            static_cast<unsigned long long>(s.framesDecoded),
            static_cast<unsigned long long>(s.strangersDropped),
            static_cast<unsigned>(s.receiveBitrate), static_cast<unsigned>(s.sendBitrate));
    }
    for (const std::string& p : participants) {
        std::string panes;
        for (const BridgeSim::Media::LayoutPane& pane : media.layout(p)) {
            if (!panes.empty()) panes += ",";
            panes += std::to_string(pane.uid) + (pane.main ? "m" : "") + (pane.content ? "c" : "");
        }
        std::printf("bridge-sim: layout %s uid %u panes %s\n", p.c_str(),
                    static_cast<unsigned>(media.uid(p)), panes.empty() ? "-" : panes.c_str());
    }
    std::fflush(stdout);
}

// Announces readiness and serves until SIGINT or SIGTERM; with media and a
// status period, prints the media's state every period.
void serveUntilStopped(const Options& o, const sigset_t& stopSignals, ComponentEvents& events,
                       BridgeSim::Bridge& bridge, Xmpp::ComponentInterface* stream,
                       const std::string& host, uint16_t port, int publishedAt,
                       BridgeSim::Media::Endpoint* media) {
    const int statusEvery = o.mediaStatus.empty() ? 0 : std::atoi(o.mediaStatus.c_str());
    int sinceStatus = 0;
    if (!o.readyFile.empty()) {
        std::ofstream ready(o.readyFile);
        ready << "ready\n";
    }
    std::printf("bridge-sim: ready as %s\n", o.component.c_str());
    std::fflush(stdout);
    // Until stopped: a lost component connection (a server restart, or
    // a server that ended the stream) is made again once a second; the
    // service's state is kept and its items are published again on each
    // new establishment, since what was sent before may never have arrived.
    const timespec second{1, 0};
    while (sigtimedwait(&stopSignals, nullptr, &second) < 0) {
        if (media && statusEvery > 0 && ++sinceStatus >= statusEvery) {
            sinceStatus = 0;
            printMediaStatus(*media);
        }
        bool lost, back;
        {
            VnStdLock lock(events.mutex);
            lost = events.down;
            events.down = false;
            back = events.ups != publishedAt;
            publishedAt = events.ups;
        }
        if (back) {
            bridge.publishServiceItems();
            std::printf("bridge-sim: service items published again\n");
            std::fflush(stdout);
        }
        if (!lost) continue;
        std::printf("bridge-sim: connecting the component again\n");
        std::fflush(stdout);
        stream->connect(host.c_str(), port);
    }
    std::printf("bridge-sim: stopping\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    Options o;
    int read = readOptions(argc, argv, &o);
    if (read >= 0) return read;
    if (o.scenarioFile.empty()) return usage("no --scenario");
    if (!o.baseUri.empty() && !VnMessages::setBaseUri(o.baseUri.c_str()))
        return usage("--base-uri is empty or too long");
    BridgeSim::Scenario scenario;
    std::string error;
    if (!BridgeSim::loadScenarioFile(o.scenarioFile, &scenario, &error)) {
        std::fprintf(stderr, "bridge-sim: %s\n", error.c_str());
        return 2;
    }
    if (o.check) {
        std::printf(
            "bridge-sim: %s: %zu users, %zu conferences, %zu huddlets, %zu directory entries\n",
            o.scenarioFile.c_str(), scenario.users.size(), scenario.conferences.size(),
            scenario.huddlets.size(), scenario.directory.size());
        return 0;
    }

    std::string host;
    uint16_t port = 0;
    if (!splitHostPort(o.server, &host, &port)) return usage("--server is not HOST:PORT");
    if (o.domain.empty()) return usage("no --domain");
    if (o.component.empty()) o.component = "bridge." + o.domain;
    if (o.pubsub.empty()) o.pubsub = "pubsub." + o.domain;
    BridgeSim::BridgeConfig config;
    config.domain = o.domain;
    config.component = o.component;
    config.pubsubServer = o.pubsub;
    if (!o.turn.empty()) {
        if (!splitHostPort(o.turn, &config.turnHost, &config.turnPort))
            return usage("--turn is not HOST:PORT");
        if (o.turnUser.empty() || o.turnPasswordFile.empty())
            return usage("--turn needs --turn-user and --turn-password-file");
        config.turnUser = o.turnUser;
        if (!readSecret(o.turnPasswordFile, &config.turnPassword, &error))
            return usage(error.c_str());
    }
    // The bridge's own addresses: the scenario's reachable and unreachable
    // ones are loopback ports of this process, answered until it ends.
    BridgeSim::ProbeResponder probes;
    if (!BridgeSim::preHelloHosts(scenario.preHello, &probes, &config.hosts, &error) ||
        !probes.start()) {
        std::fprintf(stderr, "bridge-sim: %s\n",
                     error.empty() ? "the probe responder did not start" : error.c_str());
        return 1;
    }
    for (size_t i = 0; i < config.hosts.size(); ++i) {
        char address[64] = {};
        ip_address_to_string(address, sizeof address - 1, &config.hosts[i].address);
        const BridgeSim::ScenarioHost::Kind kind = scenario.preHello.hosts[i].kind;
        std::printf("bridge-sim: host %s port %u%s\n", address,
                    static_cast<unsigned>(config.hosts[i].port),
                    kind == BridgeSim::ScenarioHost::HOST_REACHABLE     ? " answers probes"
                    : kind == BridgeSim::ScenarioHost::HOST_UNREACHABLE ? " never answers"
                                                                        : "");
    }
    std::string secret;
    if (o.secretFile.empty()) return usage("no --secret-file");
    if (!readSecret(o.secretFile, &secret, &error)) return usage(error.c_str());

    // Signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!initialiseProcess()) {
        std::fprintf(stderr, "bridge-sim: TLS set-up failed\n");
        return 1;
    }
    std::unique_ptr<BridgeSim::Media::Endpoint> media;
    if (o.media.empty() && !o.bots.empty()) return usage("--bot needs --media");
    if (o.media.empty() && !o.compose.empty()) return usage("--compose needs --media");
    if (!o.clientCompose.empty() && (o.media.empty() || o.clientCompose != "yes"))
        return usage("--client-compose is yes, with --media");
    if (!o.mediaStatus.empty() && (o.media.empty() || std::atoi(o.mediaStatus.c_str()) <= 0))
        return usage("--media-status needs --media and a number of seconds");
    if (!o.media.empty()) {
        if (o.media != "yes" && o.media != "relayed") return usage("--media is yes or relayed");
        if (o.media == "relayed" && !config.turnPort) return usage("--media relayed needs --turn");
        BridgeSim::Media::EndpointConfig mediaConfig;
        ip_address_set_invalid(&mediaConfig.hostAddress);
        if (config.turnPort) {
            ip_address_parse(&mediaConfig.turnAddress, config.turnHost.c_str(),
                             config.turnHost.size());
            mediaConfig.turnPort = config.turnPort;
            mediaConfig.turnUser = config.turnUser;
            mediaConfig.turnPassword = config.turnPassword;
            mediaConfig.relayedOnly = o.media == "relayed";
        }
        // The participants' audio goes through the client media layer's engine.
        mediaConfig.media = true;
        if (!o.compose.empty() && !BridgeSim::Media::parseComposeSize(o.compose, &mediaConfig))
            return usage("--compose is WIDTHxHEIGHT, each even, 16 to 4096");
        const IpAddress own = network_interface_first_non_loopback_ipv4();
        if (ip_address_is_valid(&own) && !BridgeSim::Media::startMediaEngine(own)) {
            std::fprintf(stderr, "bridge-sim: the media engine did not start\n");
            return 1;
        }
        media = BridgeSim::Media::Endpoint::create(mediaConfig);
        if (!media) {
            std::fprintf(stderr, "bridge-sim: no media endpoint (no non-loopback IPv4 address)\n");
            return 1;
        }
        if (const int status = addBots(o, *media, &config); status >= 0) return status;
        routeMedia(media.get(), !o.clientCompose.empty(), &config);
    }
    ComponentEvents events;
    Xmpp::ComponentInterface* stream =
        Xmpp::createComponent(&events, o.component, o.domain, secret);
    OPENSSL_cleanse(&secret[0], secret.size());
    if (!stream) {
        std::fprintf(stderr, "bridge-sim: out of memory\n");
        return 1;
    }
    stream->setIdentity("component", "generic", "Call bridge");
    int status = 0;
    {
        std::unique_ptr<BridgeSim::Bridge> bridge(new BridgeSim::Bridge(*stream, scenario, config));
        stream->connect(host.c_str(), port);
        {
            VnStdUniqueLock lock(events.mutex);
            events.changed.wait_for(lock.native(), std::chrono::seconds(20),
                                    [&] { return events.up || events.down; });
            if (!events.up) {
                std::fprintf(stderr, "bridge-sim: the server did not accept the component %s\n",
                             o.component.c_str());
                status = 1;
            }
        }
        int publishedAt = 0;  // the establishment the service items were last published on
        if (status == 0) {
            VnStdLock lock(events.mutex);
            publishedAt = events.ups;
        }
        if (status == 0) bridge->publishServiceItems();

        std::vector<Account> signedIn;
        if (status == 0 && !o.accounts.empty())
            status = signInAccounts(o, scenario, *bridge, &signedIn);
        if (status == 0)
            serveUntilStopped(o, stopSignals, events, *bridge, stream, host, port, publishedAt,
                              media.get());
        // The bridge publishes through the accounts' streams: it ends first.
        bridge.reset();
        for (Account& account : signedIn) {
            for (Xmpp::PubSubSenderInterface* node : account.nodes) node->release();
            account.client.reset();
        }
        {
            VnStdLock lock(events.mutex);
            events.down = false;
        }
        stream->disconnect();
        VnStdUniqueLock lock(events.mutex);
        events.changed.wait_for(lock.native(), std::chrono::seconds(5),
                                [&] { return events.down; });
    }
    stream->destroy();
    if (!media) return status;
    // The media engine's framework lives for the process: once the endpoint
    // has gone, leave without running static destructors under its threads.
    media.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
