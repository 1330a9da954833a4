/*
 * Gathers a diagnostic report when its dialog is shown, keeps it in a temporary file and sends
 * most of it to the management server. Report text runs through a writer that cuts it into lines,
 * masks secrets, stores each line in the file and, while forwarding is on, packs it into pieces
 * for the server request. The server's answer comes back on another thread and is appended to the
 * same file, under a lock in a state block that the window and the answer's handler share. A
 * queued call then returns to the window, which enables the save button. Saving adds the user's
 * reason, closes the file and copies it to the chosen place.
 */
#include "clients/pc/ui/diagnostics_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cstring>

#include "client_core/os/os.h"
#include "client_core/qt_ui/post_event.h"
#include "client_core/vn_control/vn_control.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/shell/media_layer.h"
#include "clients/pc/ui/video_display/video_display_window.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "common/network_interface/network_interface.h"
#include "common/text_utils/text_writer.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_control_messages/diagnostics_messages.h"
#include "protocols/xmpp/client.h"

namespace Desko {
namespace Ui {

namespace {

const char kUserInterface[] = "=== User interface info =========================\n";
const char kUserInterfaceEnd[] = "=== End user interface info =====================\n";
const char kModels[] = "\n\n=== Model info ==================================\n";
const char kModelsEnd[] = "=== End model info ==============================\n";
const char kSessions[] = "\n\n=== Media sessions info =========================\n";
const char kSessionsEnd[] = "=== End media session info ======================\n";
const char kMedia[] = "=== Media info ==================================\n";
const char kMediaEnd[] = "=== End media info ==============================\n";
const char kXmpp[] = "=== XMPP info ===================================\n";
const char kXmppEnd[] = "=== End XMPP info ===============================\n";
const char kNetwork[] = "=== Network interfaces ==========================\n";
const char kNetworkEnd[] = "=== End network interfaces ======================\n";
// The opening banner is written at the end of the dump and the closing one only when the answer is
// complete, so the answer's text lands between the two.
const char kServer[] = "\n\n=== Server diagnostics ==========================\n";
const char kServerEnd[] = "=== End server diagnostics ======================\n";
const char kReason[] = "\n\n=== User reason =================================\n";
const char kReasonEnd[] = "\n=== End user reason =============================\n";

class ProgramDiagnosticsServices : public DiagnosticsServices {
public:
    // Returns 0 when there are no models, no connection or no server name. The handler has then
    // not been taken over and the caller still has to delete it.
    uint32_t requestServerDiagnostics(::Xmpp::IqResponseHandler* handler) override {
        ClientCore::Models::UserModels* models = Desko::Models::getUserModels();
        if (!models || !Desko::Xmpp::isConnected()) return 0;
        // Zero filled, so the buffer reads as an empty name if the call below writes nothing into
        // it.
        char server[256] = {};
        models->getManagementServer(server, sizeof server);
        if (!server[0]) return 0;
        return ClientCore::VnControl::beginDiagnosticsRequest(handler, Desko::Xmpp::getClient(),
                                                              server);
    }
    bool writePayload(uint32_t handle, const char* data, size_t length) override {
        ::Xmpp::ClientInterface* client = Desko::Xmpp::getClient();
        return client && client->writeIqPayload(handle, data, length);
    }
    bool sendDiagnosticsReport(uint32_t handle) override {
        return ClientCore::VnControl::endDiagnosticsRequest(Desko::Xmpp::getClient(), handle);
    }
    QString version() override {
        const QString v = QCoreApplication::applicationVersion();
        return v.isEmpty() ? QStringLiteral("unknown") : v;
    }
    void dumpVideoDisplays(TextWriter* writer) override {
        std::string out;
        VideoDisplayWindow::dumpAll(&out);
        writer->writeBytes(out.data(), out.size());
    }
    void dumpModels(TextWriter* writer) override { Desko::Models::dumpModels(writer); }
    // The media-session layer and the media engine report here once they exist.
    void dumpMediaSessions(TextWriter*) override {}
    void writeMediaDiagnostics(TextWriter* writer) override {
        ClientCore::Media::mediaLayer()->writeDiagnostics(writer);
    }
    void dumpConnectionState(TextWriter* writer) override {
        Desko::Xmpp::dumpConnectionState(writer);
    }
    void dumpNetworkInterfaces(TextWriter* writer) override {
        network_interface_dump_adapters(writer);
    }
    QString temporaryFolder() override { return folderOf(0); }
    QString documentsFolder() override { return folderOf(2); }

private:
    // Asks for the path of a file named "x" and cuts it at the last slash, so "/home/u/app/x"
    // gives "/home/u/app". If the lookup fails, both folder methods fall back to the system's
    // temporary folder.
    static QString folderOf(int location) {
        char path[1024] = {};
        if (!ClientCore::Os::getApplicationFilePath(path, sizeof path, "x", location))
            return QDir::tempPath();
        QString p = QString::fromLocal8Bit(path);
        return p.left(p.lastIndexOf(QLatin1Char('/')));
    }
};

}  // namespace

// The object is built on the first call and lives until the program ends. Callers share it and
// must not delete it.
DiagnosticsServices* programDiagnosticsServices() {
    static ProgramDiagnosticsServices services;
    return &services;
}

// Replaces the value after a secret-looking name with four asterisks and keeps the name, the
// separator and an opening quote, which are group 1. "password=abc123" becomes "password=****".
// White space counts as a separator too, so "key abc" becomes "key ****". It needs the name and
// its value in the same string, which is why the dump writer calls it with whole lines.
std::string redactSecrets(const std::string& line) {
    static const QRegularExpression secret(
        QStringLiteral("((?:[A-Za-z_]*(?:password|passwd|passcode|credential|secret)[A-Za-z_]*|"
                       "[A-Za-z_]*key|inline|pw|guestpw)(?:\\s*[=:]\\s*|\\s+)\"?)([^\\s\"&,;<]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Applied only when the text mentions "turn" in any case: "turn user=bob" becomes "turn
    // user=****", while "user=bob" alone stays readable.
    static const QRegularExpression turnUser(
        QStringLiteral("((?:user(?:name)?)(?:\\s*[=:]\\s*|\\s+)\"?)([^\\s\"&,;<]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromUtf8(line.data(), static_cast<int>(line.size()));
    QString masked = text;
    masked.replace(secret, QStringLiteral("\\1****"));
    // TURN user names are credentials too.
    if (masked.contains(QLatin1String("turn"), Qt::CaseInsensitive))
        masked.replace(turnUser, QStringLiteral("\\1****"));
    // An unchanged line goes back as its original bytes. Bytes that are not valid UTF-8 would
    // otherwise be altered by the conversion to QString and back.
    if (masked == text) return line;
    const QByteArray out = masked.toUtf8();
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// The number is drawn from Qt once and kept, because every call to registerEventType hands out a
// new one and the poster and the receiver must compare the same value.
QEvent::Type EventServerResponse::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// ---- DiagnosticsDumpWriter ----

class DiagnosticsDumpWriter::Writer : public TextWriter {
public:
    // Lets code that knows only TextWriter feed the dump. The owner holds this object, so the
    // plain pointer back stays valid as long as the owner is not moved.
    explicit Writer(DiagnosticsDumpWriter* owner) : m_owner(owner) {}
    void writeBytes(const char* data, size_t length) override { m_owner->takeText(data, length); }

private:
    DiagnosticsDumpWriter* m_owner;
};

DiagnosticsDumpWriter::DiagnosticsDumpWriter(FILE* file, DiagnosticsServices* services,
                                             uint32_t handle)
    : m_file(file), m_services(services), m_handle(handle), m_writer(new Writer(this)) {}

// Destroying the dump does not write out what it still holds. Call finish() first, or an unended
// line and the unsent piece are lost.
DiagnosticsDumpWriter::~DiagnosticsDumpWriter() = default;

TextWriter* DiagnosticsDumpWriter::writer() {
    return m_writer.get();
}

// The line collected so far is closed under the old setting, so text written before the switch is
// not treated by the new one. A partly filled piece stays in the buffer and goes out later, ahead
// of newer text.
void DiagnosticsDumpWriter::setForwarding(bool on) {
    endLine();
    m_forwarding = on;
}

// Collects text until a line is complete, so a secret split over two writes is still recognised:
// "pass" followed by "word=x\n" is masked as one line. For "ab\ncd" the first round takes three
// bytes and ends the line, the second leaves "cd" waiting in m_line.
void DiagnosticsDumpWriter::takeText(const char* data, size_t length) {
    while (length > 0) {
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', length));
        const size_t take = newline ? static_cast<size_t>(newline - data) + 1 : length;
        m_line.append(data, take);
        data += take;
        length -= take;
        // A line without end is still handed on once it is very long.
        if (newline || m_line.size() >= 65536) endLine();
    }
}

void DiagnosticsDumpWriter::endLine() {
    if (m_line.empty()) return;
    const std::string line = redactSecrets(m_line);
    m_line.clear();
    piece(line.data(), line.size());
}

// The file gets the text at once, whereas the server gets it in pieces to keep the number of
// payloads low. With a piece size of 1000, a buffer holding 900 bytes and a new line of 200, the
// 900 are sent and the 200 start the next piece.
void DiagnosticsDumpWriter::piece(const char* data, size_t length) {
    if (m_file) std::fwrite(data, 1, length, m_file);
    if (!m_forwarding) return;
    if (m_fill + length <= kPieceSize) {
        std::memcpy(m_buffer + m_fill, data, length);
        m_fill += length;
        return;
    }
    // What is buffered must leave first, also when the new text is too long for the buffer and is
    // sent directly, or the server would receive the report out of order.
    send(m_buffer, m_fill);
    m_fill = 0;
    if (length <= kPieceSize) {
        std::memcpy(m_buffer, data, length);
        m_fill = length;
    } else {
        send(data, length);
    }
}

// The report sits in a CDATA section: a "]]>" in it, also one split across
// two pieces, ends the section and opens a new one.
void DiagnosticsDumpWriter::send(const char* data, size_t length) {
    // Nothing buffered means no payload, so finish() can be called again without sending an empty
    // one.
    if (length == 0) return;
    std::string out;
    out.reserve(length + 16);
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        // For "a]]>b" the count is 2 at the ">", so the output is "a]]", then "]]><![CDATA[", then
        // ">b". The count is a member and survives the call, which is how a "]]" at the end of one
        // piece and a ">" at the start of the next are caught.
        if (c == '>' && m_closingBrackets >= 2) out += "]]><![CDATA[";
        out += c;
        m_closingBrackets = c == ']' ? m_closingBrackets + 1 : 0;
    }
    m_services->writePayload(m_handle, out.data(), out.size());
}

// Hands on an unended last line and then the unsent piece. With forwarding off the buffer is
// dropped instead of sent, so this has to run before forwarding is switched off for good.
void DiagnosticsDumpWriter::finish() {
    endLine();
    if (m_forwarding) send(m_buffer, m_fill);
    m_fill = 0;
}

// Writes the sections in a fixed order but does not flush, so the caller must call dump.finish()
// afterwards. With localModels set, forwarding is on when this returns, whatever it was before;
// without it, the setting is left alone.
void writeDiagnosticsReport(DiagnosticsDumpWriter& dump, DiagnosticsServices* services,
                            bool localModels) {
    TextWriter* w = dump.writer();
    w->writeString("Desko version ");
    w->writeString(services->version().toUtf8().constData());
    w->writeString("\n");
    w->writeString(kUserInterface);
    services->dumpVideoDisplays(w);
    w->writeString(kUserInterfaceEnd);
    if (localModels) {
        dump.setForwarding(false);  // the model dump stays on this computer
        w->writeString(kModels);
        services->dumpModels(w);
        w->writeString(kModelsEnd);
        // Switched back only after the closing banner, so the server's copy shows no trace of the
        // model section.
        dump.setForwarding(true);
    }
    w->writeString(kSessions);
    services->dumpMediaSessions(w);
    w->writeString(kSessionsEnd);
    w->writeString(kMedia);
    services->writeMediaDiagnostics(w);
    w->writeString(kMediaEnd);
    w->writeString(kXmpp);
    services->dumpConnectionState(w);
    w->writeString(kXmppEnd);
    w->writeString(kNetwork);
    services->dumpNetworkInterfaces(w);
    w->writeString(kNetworkEnd);
}

// ---- the window ----

// What the window and the answer's handler share.
struct DiagnosticsWindow::Shared {
    // Guards both pointers, which the window's thread and the answer's thread use. The block is
    // held by shared_ptr from both sides and is freed by whichever lets go last.
    VnStdMutex lock;
    // Null before the dump is opened, when it could not be created, after saving and once the
    // window is gone. Users must test it under the lock.
    FILE* file VN_GUARDED_BY(lock) = nullptr;
    QObject* window VN_GUARDED_BY(lock) = nullptr;  // null once the window is gone
};

// The server's answer, on the XMPP receive thread (time-outs on the
// housekeeping thread). It belongs to the request and deletes itself after
// responseComplete.
class DiagnosticsWindow::ResponseHandler : public VnControlMessages::DiagnosticsResponseHandler {
public:
    // Keeps the block of the show that sent the request. A later show gives the window a new
    // block, so this handler can never reach the newer file.
    explicit ResponseHandler(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    void diagnosticsReceived(const char* text, size_t length) override {
        // Masking is done before the lock is taken, so the window's thread waits only for the
        // write itself.
        const std::string masked = redactSecrets(std::string(text, length));
        VnStdLock hold(m_shared->lock);
        if (m_shared->file) std::fwrite(masked.data(), 1, masked.size(), m_shared->file);
    }
    void responseComplete() override {
        {
            // The lock is held across the check and the call, so the window cannot be destroyed in
            // between. The call is queued because this is not the window's thread, and it finds
            // requestComplete by name, so renaming that method means changing the string too. The
            // inner scope releases the lock before the delete, which may free the mutex along with
            // the block.
            VnStdLock hold(m_shared->lock);
            if (m_shared->window)
                QMetaObject::invokeMethod(m_shared->window, "requestComplete",
                                          Qt::QueuedConnection);
        }
        delete this;
    }

private:
    std::shared_ptr<Shared> m_shared;
};

// With null services the program's own are used. The pointer is not owned and is used on every
// show and save, so the object behind it must outlive the window.
DiagnosticsWindow::DiagnosticsWindow(bool sessionFailure, QWidget* parent,
                                     DiagnosticsServices* services)
    : QDialog(parent),
      m_sessionFailure(sessionFailure),
      m_services(services ? services : programDiagnosticsServices()),
      m_shared(std::make_shared<Shared>()) {
    m_shared->window = this;
    EventServerResponse::eventType();
    if (sessionFailure)
        setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint |
                       Qt::WindowCloseButtonHint);
    else
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint |
                       Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    if (sessionFailure) {
        setWindowTitle(tr("lan_diagnostics_media_session_failed"));
        setMinimumSize(350, 150);
    } else {
        setMinimumSize(540, 300);
    }
    auto* label = new QLabel(sessionFailure ? tr("lan_diagnostics_media_connection_failed")
                                            : tr("lan_diagnostics_save_description"),
                             this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    m_reason = new QTextEdit(this);
    m_reason->setPlaceholderText(tr("lan_diagnostics_prompt"));
    if (sessionFailure) {
        // The hidden field still holds this text, so savePressed writes it as the reason without a
        // case of its own.
        m_reason->setPlainText(QStringLiteral("From media session failure"));
        m_reason->hide();
    }
    layout->addWidget(m_reason);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* close =
        new QPushButton(sessionFailure ? tr("lan_button_close") : tr("lan_button_cancel"), this);
    close->setObjectName(QStringLiteral("greyButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    m_save = new QPushButton(sessionFailure ? tr("lan_diagnostics_save_diagnostic_file")
                                            : tr("lan_diagnostics_gathering"),
                             this);
    m_save->setObjectName(QStringLiteral("greenButton"));
    // Stays disabled until the answer is complete or showEvent finds that there is nothing to wait
    // for.
    m_save->setEnabled(false);
    connect(m_save, &QPushButton::clicked, this, &DiagnosticsWindow::savePressed);
    if (!sessionFailure) {
        close->setFixedSize(190, 32);
        buttons->addStretch();
        m_save->setFixedSize(190, 32);
    }
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
}

DiagnosticsWindow::~DiagnosticsWindow() {
    // An answer still on its way finds no window and no file.
    VnStdLock hold(m_shared->lock);
    m_shared->window = nullptr;
    if (m_shared->file) std::fclose(m_shared->file);
    m_shared->file = nullptr;
}

// Every field is padded with zeros, so names sort by time: seven minutes and two seconds past nine
// gives "090702".
QString DiagnosticsWindow::proposedName(const QDateTime& now) {
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::asprintf("diag_%04u%02u%02u_%02u%02u%02u.log", unsigned(d.year()),
                             unsigned(d.month()), unsigned(d.day()), unsigned(t.hour()),
                             unsigned(t.minute()), unsigned(t.second()));
}

// Takes the place of QDialog's own handling, which would call reject(). The file and the window
// pointer are left as they are; the destructor or the next show clears them.
void DiagnosticsWindow::closeEvent(QCloseEvent* event) {
    event->accept();
}

// Each show starts a new run: detach the old answer, make a new file, register the request, write
// the dump and send it. The order matters, as the handler needs the block with the file in it and
// the dump needs the request's handle.
void DiagnosticsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_temporaryPath =
        QDir(m_services->temporaryFolder()).filePath(QStringLiteral("diagnostic_dump"));
    {
        // An answer of an earlier show still on its way is cut loose.
        VnStdLock hold(m_shared->lock);
        m_shared->window = nullptr;
        if (m_shared->file) std::fclose(m_shared->file);
        m_shared->file = nullptr;
    }
    // A new block rather than the old one refilled: a late handler still holds the old block, and
    // would otherwise add its answer to the new file.
    m_shared = std::make_shared<Shared>();
    // The dump names this computer's addresses and state: only the user
    // may read it. It is always a file of its own, made here: whatever is in
    // its place (an older dump, a link, another user's file) is removed, not
    // written into, so no one else can hold it open or read it. Where that
    // cannot be removed (another user's, in a shared folder), nothing is
    // written.
    FILE* file = nullptr;
    const QByteArray path = QFile::encodeName(m_temporaryPath);
    ::unlink(path.constData());
    // O_EXCL makes the call fail if something has taken the name again since the unlink, and
    // O_CLOEXEC keeps the descriptor from programs started later.
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // On success the stream owns the descriptor and fclose closes both. On failure the
        // descriptor is still ours and has to be closed here.
        file = ::fdopen(fd, "w");
        if (!file) ::close(fd);
    }
    {
        VnStdLock hold(m_shared->lock);
        m_shared->window = this;
        m_shared->file = file;
    }
    if (!file) {
        if (!m_sessionFailure) setWindowTitle(tr("lan_diagnostics_cant_write"));
        m_reason->setEnabled(false);
        m_save->setText(tr("lan_diagnostics_cant_write_close"));
        // The button now serves to close the dialog, since savePressed closes it when there is no
        // file.
        m_save->setEnabled(true);
        return;
    }
    auto* handler = new ResponseHandler(m_shared);
    const uint32_t handle = m_services->requestServerDiagnostics(handler);
    if (handle == 0) {
        delete handler;  // never registered with a request
        if (!m_sessionFailure) setWindowTitle(tr("lan_diagnostics_cant_send"));
        m_reason->setEnabled(false);
        m_save->setText(tr("lan_diagnostics_cant_send_close"));
        m_save->setEnabled(true);
        return;
    }
    // An earlier show may have left the button enabled. Saving now would close the file while the
    // answer is still being written to it.
    m_save->setEnabled(false);
    writeDump(handle);
    if (!m_sessionFailure) setWindowTitle(tr("lan_diagnostics_gathering"));
}

// Needs an open file and a handle other than 0, which showEvent has checked before the call.
void DiagnosticsWindow::writeDump(uint32_t handle) {
    // The answer cannot arrive before the request is sent, at the end, and
    // only this thread replaces the file, so it is written here without the
    // lock.
    FILE* file;
    {
        VnStdLock hold(m_shared->lock);
        file = m_shared->file;
    }
    DiagnosticsDumpWriter dump(file, m_services, handle);
    writeDiagnosticsReport(dump, m_services, true);
    dump.finish();  // the buffered rest goes out
    // The banner for the server's answer belongs in the file only. The rest of the report was sent
    // just above, because finish() sends nothing once forwarding is off.
    dump.setForwarding(false);
    dump.writer()->writeString(kServer);
    dump.finish();
    std::fflush(file);
    // Must stay last: from here on the answer may arrive on another thread, and the file may be
    // touched only under the lock.
    m_services->sendDiagnosticsReport(handle);
}

// Runs on the window's thread through the queued call from the handler, after the answer's last
// text. It closes the server section, and the posted event then reaches event() below, which
// updates the controls.
void DiagnosticsWindow::requestComplete() {
    {
        VnStdLock hold(m_shared->lock);
        if (m_shared->file) {
            std::fputs(kServerEnd, m_shared->file);
            std::fflush(m_shared->file);
        }
    }
    ClientCore::QtUi::postEvent(this, new EventServerResponse);
}

bool DiagnosticsWindow::event(QEvent* event) {
    ClientCore::QtUi::receivedPostedEvent(event);
    // The type is known only at run time, so it is compared here and cannot be a case label.
    if (event->type() == EventServerResponse::eventType()) {
        // After a session failure the title and button text set by the constructor already fit, so
        // only the button is enabled.
        if (!m_sessionFailure) {
            setWindowTitle(tr("lan_diagnostics_complete"));
            m_save->setText(tr("lan_button_save"));
        }
        m_save->setEnabled(true);
        return true;
    }
    return QDialog::event(event);
}

// Returns an empty string when the user cancels.
QString DiagnosticsWindow::chooseSaveName(const QString& proposed) {
    return QFileDialog::getSaveFileName(this, tr("lan_diagnostics_save_diagnostic_file"), proposed,
                                        tr("lan_diagnostics_log_file"));
}

void DiagnosticsWindow::savePressed() {
    FILE* file;
    {
        VnStdLock hold(m_shared->lock);
        file = m_shared->file;
    }
    if (!file) {
        close();
        return;
    }
    const QString proposed =
        QDir(m_services->documentsFolder()).filePath(proposedName(QDateTime::currentDateTime()));
    // The lock is not held while the file dialog is open, or a thread wanting to write would wait
    // for as long as the user takes to choose.
    const QString chosen = chooseSaveName(proposed);
    // Cancelling leaves the file open and the window up, so the user can press save again.
    if (chosen.isEmpty()) return;
    {
        VnStdLock hold(m_shared->lock);
        const std::string reason = redactSecrets(m_reason->toPlainText().toLatin1().toStdString());
        std::fputs(kReason, m_shared->file);
        std::fwrite(reason.data(), 1, reason.size(), m_shared->file);
        std::fputs(kReasonEnd, m_shared->file);
        // Closing writes out buffered text, which the copy below would miss otherwise. The pointer
        // is cleared so that the destructor and the next show do not close the file a second time.
        std::fclose(m_shared->file);
        m_shared->file = nullptr;
    }
    // QFile::copy refuses to overwrite, so a file already at the chosen place has to go first.
    QFile::remove(chosen);
    QFile::copy(m_temporaryPath, chosen);
    close();
}

}  // namespace Ui
}  // namespace Desko
