// Service links: the launch query that main or a relaunch hands over
// ("?url=...&passcode=..."), the relaunch arguments of an outside updater,
// and what the main window does with a link: sign in as a guest, look the
// link up (conference URI, numeric call id) or join a conference GUID.
//
// LaunchQuery is plain data. LaunchLinks is the main window's link handler:
// it reaches the XMPP glue, the models and the call screens only through
// LaunchLinkServices (the main window implements it). Lookup answers arrive
// on the lookup-result thread and are posted to the handler's object; every
// other operation runs on the GUI thread.
//
// A link never presents this computer's screen or signs the current account
// out without asking first (LaunchLinkServices::confirm). Guest JIDs and
// passwords are never logged.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "common/vn_random/vn_guid.h"
#include "protocols/vn_management_client_messages/lookup_messages.h"

namespace Desko {
namespace Ui {

struct LaunchQuery {
    static constexpr size_t kFieldSize = 256;

    QString url;
    QString numericId;
    vn_guid guid{};
    QString passcode;
    bool screenShare = false;
    char guestJid[kFieldSize] = {};
    char guestPassword[kFieldSize] = {};

    void clear();
    // One '&'-separated piece (not NUL-terminated); unknown or empty ones
    // are ignored.
    void parseItem(const char* piece, size_t length);
    // Every piece of a query (the text after '?'); a double-quoted run
    // counts as one piece.
    void parse(const QByteArray& query);
    bool hasGuestCredentials() const { return guestJid[0] && guestPassword[0]; }
    // A conference to look up or join: an address, a call id or a GUID.
    bool hasLink() const { return !url.isEmpty() || !numericId.isEmpty() || !vn_guid_null(&guid); }
    void dropGuestCredentials();
};

// Decodes '+' as a space and "%hh" as that byte into out (size bytes with
// the terminating NUL; a longer result is cut). Answers the decoded length.
size_t decodeUrlComponent(const char* text, size_t length, char* out, size_t size);

// The argument with the values of its "guestJid=", "guestPw=" and
// "passcode=" pieces left out (for log lines): Desko::redactedLaunchText
// (clients/pc/shell/launch_query_text.h), which splits as LaunchQuery::parse does.
QByteArray redactedLaunchText(const QByteArray& text);

// What a relaunch's arguments (from index 1) asked for.
struct RelaunchRequest {
    QString updateVersion;  // empty: no version offered
    uint32_t updateSize = 0;
    bool hasQuery = false;
    QByteArray query;  // the last query's text after '?'
    bool offersUpdate() const { return !updateVersion.isEmpty() && updateSize != 0; }
};
RelaunchRequest parseRelaunchArguments(const QStringList& arguments);

// Posted to LaunchLinks by a lookup answer (any thread).
class EventConferenceLookupSucceeded : public QEvent {
public:
    static QEvent::Type eventType();
    EventConferenceLookupSucceeded(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& record,
        const QString& text, bool byId)
        : QEvent(eventType()), record(record), text(text), byId(byId) {}
    VnManagementClientMessages::ConferenceUriLookupResultRequest record;
    QString text;
    bool byId;
};

class EventConferenceLookupFailed : public QEvent {
public:
    static QEvent::Type eventType();
    explicit EventConferenceLookupFailed(const QString& text) : QEvent(eventType()), text(text) {}
    QString text;
};

class LaunchLinks;

// One lookup's answer (any thread): it posts the answer to the links object
// and deletes itself.
class LinkLookupResponseHandler {
public:
    LinkLookupResponseHandler(const QString& text, bool byId, QObject* target)
        : m_text(text), m_byId(byId), m_target(target) {}
    virtual ~LinkLookupResponseHandler() = default;
    virtual void lookupSucceeded(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& record);
    virtual void lookupFailed();
    const QString& text() const { return m_text; }
    bool byId() const { return m_byId; }

private:
    QString m_text;
    bool m_byId;
    QObject* m_target;  // the LaunchLinks; lives for the program
};

class LaunchLinkServices {
public:
    enum Question { QUESTION_PRESENT_SCREEN = 0, QUESTION_SWITCH_ACCOUNT = 1 };

    virtual ~LaunchLinkServices() = default;
    virtual bool isConnected() = 0;
    virtual bool isConnecting() = 0;
    virtual QByteArray bareJid() = 0;
    virtual void disconnect() = 0;
    // Signs in with the guest credentials (the texts are not kept).
    virtual void signInAsGuest(const char* jid, const char* password) = 0;
    // Starts a conference lookup (type: URI_LOOKUP_URI or
    // URI_LOOKUP_MEETING_ID); the handler gets exactly one answer. False
    // when nothing was sent (the caller then deletes the handler).
    virtual bool lookupConferenceUri(const QByteArray& text, uint32_t type,
                                     LinkLookupResponseHandler* handler) = 0;
    virtual void joinCallByUri(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& r, const QString& text,
        const QString& passcode, bool share) = 0;
    virtual void joinCallByCallId(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& r, const QString& text,
        const QString& passcode, bool share) = 0;
    virtual void joinCallByGuid(const vn_guid& guid, bool share) = 0;
    // A link that names no conference is dialled as an address.
    virtual void callAddress(const QByteArray& address, bool share) = 0;
    virtual void bringToFront() = 0;
    virtual void hideBackButton() = 0;
    // The user agrees (true) or not to what a link asks; detail names the
    // link's account domain or conference.
    virtual bool confirm(Question question, const QString& detail) = 0;
    // Runs the update dialog; true when accepted.
    virtual bool offerUpdate(const QString& version) = 0;
    virtual void exitProcess(int code) = 0;
    virtual void print(const QByteArray& line) = 0;
};

// What can be done for every window: the XMPP glue, the management
// server's conference lookup, the two questions and the update offer as
// dialogs, the exit and standard output. The main window adds the rest.
class ProgramLaunchLinkServices : public LaunchLinkServices {
public:
    bool isConnected() override;
    bool isConnecting() override;
    QByteArray bareJid() override;
    void disconnect() override;
    void signInAsGuest(const char* jid, const char* password) override;
    bool lookupConferenceUri(const QByteArray& text, uint32_t type,
                             LinkLookupResponseHandler* handler) override;
    bool confirm(Question question, const QString& detail) override;
    bool offerUpdate(const QString& version) override;
    void exitProcess(int code) override;
    void print(const QByteArray& line) override;
};

class LaunchLinks : public QObject {
    Q_OBJECT

public:
    static constexpr int kUpdateExitCode = 123;

    explicit LaunchLinks(LaunchLinkServices* services, QObject* parent = nullptr);

    LaunchQuery& query() { return m_query; }
    const LaunchQuery& query() const { return m_query; }
    bool guestSession() const { return m_guestSession; }
    bool guestAfterAccount() const { return m_guestAfterAccount; }
    // The guest gave its link up before the guest session began: the
    // account it gave way to (if any) comes back.
    void endGuestSession();

    // Stores every argument that begins with '?' (start-up).
    void takeStartArguments(const QStringList& arguments);
    // A later start handed its arguments over (index 0 is the program).
    void relaunched(const QStringList& arguments);
    void lookupLaunchLink();

public slots:
    // Guest sign-in or the link lookup.
    void handleUriOpen();
    void updateNowClicked();

protected:
    bool event(QEvent* event) override;

private:
    // Asks before presenting the screen; false clears the flag.
    bool shareConfirmed();

    LaunchLinkServices* m_services;  // the main window; outlives this
    LaunchQuery m_query;
    bool m_guestSession = false;
    bool m_guestAfterAccount = false;
};

}  // namespace Ui
}  // namespace Desko
