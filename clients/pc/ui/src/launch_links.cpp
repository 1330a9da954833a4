/*
 * Turns the arguments of a start or relaunch into a joined meeting. A query argument is parsed
 * into m_query, handleUriOpen decides between the signed-in account and a guest sign-in, and
 * lookupLaunchLink asks the server for the meeting or joins directly by GUID. The lookup's answer
 * comes back as a posted event, and event() then joins or calls. Since these steps are spread over
 * time, m_query carries what is left of the link between them, and each part is cleared once used.
 * Dialogs, connection and calls are reached through LaunchLinkServices, which
 * ProgramLaunchLinkServices implements in part here for the running program.
 */
#include "clients/pc/ui/launch_links.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_core/lookups/conference_lookups.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/shell/launch_query_text.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "protocols/xmpp/client.h"

#include "client_core/qt_ui/post_event.h"
#include "common/data_structures/vn_number_parse.h"

namespace Desko {
namespace Ui {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The piece carries its own length and need not end in a NUL, so the length is tested before any
// byte is compared.
bool startsWith(const char* piece, size_t length, const char* key) {
    const size_t n = std::strlen(key);
    return length >= n && std::memcmp(piece, key, n) == 0;
}

}  // namespace

// Decodes a%20b+c to "a b c". A percent sign without two hex digits after it is copied as it
// stands. Output that does not fit is cut: with size 4, abcdef becomes abc and 3 is returned. The
// result is terminated whenever size is not zero, and the count leaves out the terminator.
size_t decodeUrlComponent(const char* text, size_t length, char* out, size_t size) {
    if (size == 0) return 0;
    size_t used = 0;
    for (size_t i = 0; i < length && used + 1 < size; ++i) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < length && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        }
        out[used++] = c;
    }
    out[used] = 0;
    return used;
}

void LaunchQuery::clear() {
    url.clear();
    numericId.clear();
    vn_guid_set_null(&guid);
    passcode.clear();
    screenShare = false;
    dropGuestCredentials();
}

// Wipes both arrays to their full size, so no part of the password stays behind a leading zero
// byte.
void LaunchQuery::dropGuestCredentials() {
    std::memset(guestJid, 0, sizeof guestJid);
    std::memset(guestPassword, 0, sizeof guestPassword);
}

// A key without a value is ignored and leaves its field as it was; a repeated key overrides the
// earlier one. Only url and guestJid are percent-decoded. The other values are taken literally, so
// a plus sign in guestPw stays a plus sign.
void LaunchQuery::parseItem(const char* piece, size_t length) {
    if (startsWith(piece, length, "url=") && length > 4) {
        char decoded[kFieldSize];
        const size_t n = decodeUrlComponent(piece + 4, length - 4, decoded, sizeof decoded);
        url = QString::fromUtf8(decoded, static_cast<int>(n));
    } else if (startsWith(piece, length, "guid=") && length > 5) {
        vn_guid parsed{};
        const size_t n = length - 5 > 37 ? 37 : length - 5;
        // Text that is not a GUID resets the field, so an earlier guid in the same query does not
        // survive a later bad one.
        if (vn_guid_from_string_n(&parsed, piece + 5, n))
            guid = parsed;
        else
            vn_guid_set_null(&guid);
    } else if (startsWith(piece, length, "numericId=") && length > 10) {
        numericId = QString::fromLatin1(piece + 10, static_cast<int>(length - 10));
    } else if (startsWith(piece, length, "passcode=") && length > 9) {
        passcode = QString::fromLatin1(piece + 9, static_cast<int>(length - 9));
    } else if (startsWith(piece, length, "guestJid=") && length > 9) {
        decodeUrlComponent(piece + 9, length - 9, guestJid, sizeof guestJid);
    } else if (startsWith(piece, length, "guestPw=") && length > 8) {
        size_t n = length - 8;
        // Cuts an overlong password to leave room for the terminator.
        if (n > sizeof guestPassword - 1) n = sizeof guestPassword - 1;
        std::memcpy(guestPassword, piece + 8, n);
        guestPassword[n] = 0;
    } else if (length == 16 && std::memcmp(piece, "screenShare=true", 16) == 0) {
        // Only this exact spelling turns sharing on; screenShare=1 or screenShare=TRUE leaves the
        // flag unchanged.
        screenShare = true;
    }
}

// Adds to what is already set instead of starting afresh, so a caller that wants only the new link
// must call clear() first.
void LaunchQuery::parse(const QByteArray& query) {
    forEachLaunchQueryPiece(query.constData(), static_cast<size_t>(query.size()),
                            [this](const char* p, size_t n) { parseItem(p, n); });
}

QByteArray redactedLaunchText(const QByteArray& text) {
    // The Desko:: qualifier is needed because the unqualified name would find this wrapper, which
    // hides the outer function.
    return QByteArray::fromStdString(
        Desko::redactedLaunchText(text.constData(), static_cast<size_t>(text.size())));
}

// Starts at 1 because the first argument is the program itself. The offsets 18 and 13 are the
// lengths of the two option names including the equals sign, so --updatesize=2048 leaves 2048 to
// parse. A size that does not parse counts as 0, and a version starting with null or NULL counts
// as none. When an argument is repeated, the last one wins.
RelaunchRequest parseRelaunchArguments(const QStringList& arguments) {
    RelaunchRequest r;
    for (int i = 1; i < arguments.size(); ++i) {
        const QByteArray a = arguments[i].toUtf8();
        if (a.startsWith("--updateavailable=")) {
            const QByteArray rest = a.mid(18);
            if (rest.startsWith("null") || rest.startsWith("NULL"))
                r.updateVersion.clear();
            else
                r.updateVersion = QString::fromUtf8(rest);
        } else if (a.startsWith("--updatesize=")) {
            uint32_t size = 0;
            const QByteArray rest = a.mid(13);
            r.updateSize =
                vn_parse_u32_radix(&size, rest.constData(), static_cast<size_t>(rest.size()), 10)
                    ? size
                    : 0;
        } else if (a.startsWith('?')) {
            r.hasQuery = true;
            r.query = a.mid(1);
        }
    }
    return r;
}

// The number is registered on the first call and stays the same for the life of the process, so
// sender and receiver agree on it.
QEvent::Type EventConferenceLookupSucceeded::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type EventConferenceLookupFailed::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Answers by posting an event, so the lookup thread does not run the target's code itself. The
// handler is gone afterwards: exactly one of the two answers may be given, and the handler must
// not be used again.
void LinkLookupResponseHandler::lookupSucceeded(
    const VnManagementClientMessages::ConferenceUriLookupResultRequest& record) {
    ClientCore::QtUi::postEvent(m_target, new EventConferenceLookupSucceeded(record, m_text, m_byId));
    delete this;
}

void LinkLookupResponseHandler::lookupFailed() {
    ClientCore::QtUi::postEvent(m_target, new EventConferenceLookupFailed(m_text));
    delete this;
}

namespace {

// Hands the lookups module's answer to the link's handler and ends itself
// (XMPP receive or housekeeping thread).
class UriLookupForwarder : public ClientCore::VnControl::ConferenceUriLookupResponseHandler {
public:
    explicit UriLookupForwarder(LinkLookupResponseHandler* target) : m_target(target) {}
    void uriLookupSucceeded(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& result) override {
        m_target->lookupSucceeded(result);
        delete this;
    }
    void uriLookupFailed() override {
        m_target->lookupFailed();
        delete this;
    }

private:
    LinkLookupResponseHandler* m_target;  // ends itself with its answer
};

}  // namespace

bool ProgramLaunchLinkServices::isConnected() {
    return Desko::Xmpp::isConnected();
}

bool ProgramLaunchLinkServices::isConnecting() {
    return Desko::Xmpp::isConnecting();
}

QByteArray ProgramLaunchLinkServices::bareJid() {
    char jid[256] = {};
    const size_t n = Desko::Xmpp::getBareJid(jid, sizeof jid);
    // A reported length of 256 or more is cut to 255, which keeps the copy within the buffer.
    return QByteArray(jid, static_cast<int>(n < sizeof jid ? n : sizeof jid - 1));
}

void ProgramLaunchLinkServices::disconnect() {
    Desko::Xmpp::disconnect();
}

void ProgramLaunchLinkServices::signInAsGuest(const char* jid, const char* password) {
    Desko::Xmpp::setJid(jid);
    Desko::Xmpp::setPassword(password);
    Desko::Xmpp::connect(true);
}

// The result decides who owns the handler. After true, the forwarder and the handler end
// themselves when the answer comes. After false, no answer will come and the handler still belongs
// to the caller, which must delete it; the forwarder is already gone, and deleting it does not
// touch the handler.
bool ProgramLaunchLinkServices::lookupConferenceUri(const QByteArray& text, uint32_t type,
                                                    LinkLookupResponseHandler* handler) {
    ClientCore::Models::UserModels* models = Desko::Models::getUserModels();
    if (!models) return false;
    char server[256] = {};
    models->getManagementServer(server, sizeof server);
    if (!server[0]) return false;
    auto* forwarder = new UriLookupForwarder(handler);
    if (!ClientCore::VnControl::startConferenceUriLookup(text.constData(), type, forwarder,
                                                         Desko::Xmpp::getClient(), server)) {
        delete forwarder;
        return false;
    }
    return true;
}

// Closing the box in any way other than accepting counts as a no. exec() runs a nested event loop,
// so other events may be handled before the answer returns.
bool ProgramLaunchLinkServices::confirm(Question question, const QString& detail) {
    const bool share = question == QUESTION_PRESENT_SCREEN;
    TavrinDialogBox box(
        share ? LaunchLinks::tr("lan_link_present_title")
              : LaunchLinks::tr("lan_link_switch_title"),
        (share ? LaunchLinks::tr("lan_link_present_body") : LaunchLinks::tr("lan_link_switch_body"))
            .replace(QLatin1String("%1"), detail),
        LaunchLinks::tr("lan_link_decline_button"), LaunchLinks::tr("lan_link_accept_button"), 1,
        dialogParent());
    return box.exec() == QDialog::Accepted;
}

bool ProgramLaunchLinkServices::offerUpdate(const QString& version) {
    TavrinDialogBox box(
        LaunchLinks::tr("lan_update_dialog_title"),
        LaunchLinks::tr("lan_update_dialog_body").replace(QLatin1String("%1"), version),
        LaunchLinks::tr("lan_update_dialog_later_button"),
        LaunchLinks::tr("lan_update_dialog_now_button"), 1, dialogParent());
    return box.exec() == QDialog::Accepted;
}

// _Exit runs no destructors or exit handlers and need not write out buffered output, hence the
// flush first.
void ProgramLaunchLinkServices::exitProcess(int code) {
    std::fflush(stdout);
    std::_Exit(code);
}

void ProgramLaunchLinkServices::print(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

LaunchLinks::LaunchLinks(LaunchLinkServices* services, QObject* parent)
    : QObject(parent), m_services(services) {
    // Both types exist before any lookup thread posts one.
    EventConferenceLookupSucceeded::eventType();
    EventConferenceLookupFailed::eventType();
}

// Only fills m_query; nothing is opened until handleUriOpen is called.
void LaunchLinks::takeStartArguments(const QStringList& arguments) {
    for (const QString& a : arguments)
        if (a.startsWith(QLatin1Char('?'))) m_query.parse(a.toUtf8().mid(1));
}

void LaunchLinks::relaunched(const QStringList& arguments) {
    QByteArray text("Process relaunched; arguments:\n");
    // Arguments are printed in redacted form because a query can carry a passcode or a guest
    // password.
    for (int i = 1; i < arguments.size(); ++i)
        text += "  " + redactedLaunchText(arguments[i].toUtf8()) + "\n";
    m_services->print(text);
    for (int i = 1; i < arguments.size(); ++i) {
        const QByteArray a = arguments[i].toUtf8();
        if (!a.startsWith('?')) continue;
        m_services->print("restarted event uri " + redactedLaunchText(a.mid(1)) + "\n");
        // Without the clear, the new link would inherit a passcode or screen share wish from the
        // one before. If several query arguments are given, the last one counts.
        m_query.clear();
        m_query.parse(a.mid(1));
    }
    const RelaunchRequest r = parseRelaunchArguments(arguments);
    // Declining the update goes on to the link. The return matters for a LaunchLinkServices whose
    // exitProcess comes back, because the link must not be opened after an accepted update.
    if (r.offersUpdate() && m_services->offerUpdate(r.updateVersion)) {
        m_services->exitProcess(kUpdateExitCode);
        return;
    }
    handleUriOpen();
}

void LaunchLinks::updateNowClicked() {
    m_services->exitProcess(kUpdateExitCode);
}

// Can be called again whenever the connection state changes, as it acts on what m_query still
// holds. Connected without a switch of account, it looks the link up; offline with guest
// credentials, it signs in; offline without them, it returns and keeps the link for a later call.
void LaunchLinks::handleUriOpen() {
    const bool guest = m_query.hasGuestCredentials();
    if (guest && (m_services->isConnected() || m_services->isConnecting())) {
        const QByteArray own = m_services->bareJid();
        // Without an @, indexOf gives -1 and mid(0) keeps the whole text. The guest JID first
        // loses everything from the slash on, so a domain part of Beta/pc is compared as beta. If
        // either domain is empty, the question is skipped.
        const QByteArray ownDomain = own.mid(own.indexOf('@') + 1).toLower();
        QByteArray guestJid(m_query.guestJid);
        const int slash = guestJid.indexOf('/');
        if (slash >= 0) guestJid.truncate(slash);
        const QByteArray guestDomain = guestJid.mid(guestJid.indexOf('@') + 1).toLower();
        if (!ownDomain.isEmpty() && !guestDomain.isEmpty() && ownDomain != guestDomain) {
            // Signing the account out for a link is the user's choice.
            if (!m_services->confirm(LaunchLinkServices::QUESTION_SWITCH_ACCOUNT,
                                     QString::fromUtf8(guestDomain))) {
                // Refusing the switch drops the whole link, passcode and share wish included.
                m_query.clear();
                return;
            }
            // The flag is set before disconnecting so that it already holds when the connection
            // ends. m_query keeps the guest credentials, as the sign-in is still to come.
            m_guestAfterAccount = true;
            m_services->disconnect();
            return;
        }
    }
    if (m_services->isConnected()) {
        // The existing sign-in serves for this link, so the guest password is not kept any longer.
        m_query.dropGuestCredentials();
        lookupLaunchLink();
        return;
    }
    if (!guest) return;
    // The guest sign-in waits for a connection attempt under way to end.
    if (m_services->isConnecting()) return;
    m_services->signInAsGuest(m_query.guestJid, m_query.guestPassword);
    m_guestSession = true;
    m_services->hideBackButton();
    // Must follow signInAsGuest, which is given pointers into these same arrays. The link itself
    // stays in m_query, to be looked up by a later call once connected.
    m_query.dropGuestCredentials();
}

void LaunchLinks::endGuestSession() {
    m_guestSession = false;
    m_guestAfterAccount = false;
    m_query.clear();
}

// Asks only if the link wants sharing. A refusal is written back to m_query, so later steps for
// the same link do not ask again.
bool LaunchLinks::shareConfirmed() {
    if (m_query.screenShare &&
        !m_services->confirm(LaunchLinkServices::QUESTION_PRESENT_SCREEN, m_query.url))
        m_query.screenShare = false;
    return m_query.screenShare;
}

// Uses one target, in the order url, numericId, guid. A GUID needs no lookup and joins at once.
// All three are cleared at the end so that another handleUriOpen does not open the same link
// twice; passcode and screenShare stay because event() needs them when the answer arrives.
void LaunchLinks::lookupLaunchLink() {
    if (!m_query.url.isEmpty()) {
        auto* handler = new LinkLookupResponseHandler(m_query.url, false, this);
        // If the lookup does not start, the handler still belongs to this method; once started, it
        // deletes itself with its answer.
        if (!m_services->lookupConferenceUri(m_query.url.toLatin1(),
                                             VnManagementClientMessages::URI_LOOKUP_URI, handler))
            delete handler;
    } else if (!m_query.numericId.isEmpty()) {
        auto* handler = new LinkLookupResponseHandler(m_query.numericId, true, this);
        if (!m_services->lookupConferenceUri(m_query.numericId.toLatin1(),
                                             VnManagementClientMessages::URI_LOOKUP_MEETING_ID,
                                             handler))
            delete handler;
    } else if (!vn_guid_null(&m_query.guid)) {
        m_services->joinCallByGuid(m_query.guid, shareConfirmed());
    }
    m_query.url.clear();
    m_query.numericId.clear();
    vn_guid_set_null(&m_query.guid);
}

// The casts are valid because each type number was registered for one event class. Other events
// must reach QObject::event, which handles queued slot calls and deferred deletion, among others.
bool LaunchLinks::event(QEvent* event) {
    ClientCore::QtUi::receivedPostedEvent(event);
    if (event->type() == EventConferenceLookupSucceeded::eventType()) {
        auto* e = static_cast<EventConferenceLookupSucceeded*>(event);
        m_services->bringToFront();
        // The window comes to the front first, so the question about sharing appears with it.
        const bool share = shareConfirmed();
        if (e->byId)
            m_services->joinCallByCallId(e->record, e->text, m_query.passcode, share);
        else
            m_services->joinCallByUri(e->record, e->text, m_query.passcode, share);
        // The passcode belongs to this one meeting and is dropped once handed on.
        m_query.passcode.clear();
        return true;
    }
    if (event->type() == EventConferenceLookupFailed::eventType()) {
        auto* e = static_cast<EventConferenceLookupFailed*>(event);
        m_services->bringToFront();
        // When the lookup finds no meeting, the link's text is called as an address itself.
        m_services->callAddress(e->text.toLatin1(), shareConfirmed());
        return true;
    }
    return QObject::event(event);
}

}  // namespace Ui
}  // namespace Desko
