// The diagnostics window: writes a readable report of the client's state to
// a temporary file, streams most of it to the management server in the same
// step (pieces of at most 1400 bytes), appends the server's answer and lets
// the user save the result with a reason.
//
// Two forms: the normal one (debug menu, user menu), made anew for each use,
// and the session-failure one, kept by the main window and shown after a
// failed media session. Everything the window reads or sends goes through
// DiagnosticsServices (the program's binding by default).
//
// Nothing the window writes or sends carries a password, passcode, key or
// TURN credential: each dump line passes redactSecrets first.
//
// Threads: the window on the GUI thread; the server's answer is written to
// the file on the XMPP receive thread. Closing the window while the answer
// is outstanding is safe: the answer's handler outlives the window, finds it
// gone and only deletes itself.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <memory>

class QPushButton;
class QTextEdit;
class TextWriter;
namespace Xmpp {
class IqResponseHandler;
}

namespace Desko {
namespace Ui {

class DiagnosticsServices {
public:
    virtual ~DiagnosticsServices() = default;
    // Starts the management server's diagnostics request: the request
    // handle, or 0 (no server, not connected).
    virtual uint32_t requestServerDiagnostics(::Xmpp::IqResponseHandler* handler) = 0;
    // Request payload (text already CDATA-safe).
    virtual bool writePayload(uint32_t handle, const char* data, size_t length) = 0;
    // Ends and sends the request.
    virtual bool sendDiagnosticsReport(uint32_t handle) = 0;
    virtual QString version() = 0;
    virtual void dumpVideoDisplays(TextWriter* writer) = 0;
    virtual void dumpModels(TextWriter* writer) = 0;
    virtual void dumpMediaSessions(TextWriter* writer) = 0;
    virtual void writeMediaDiagnostics(TextWriter* writer) = 0;
    virtual void dumpConnectionState(TextWriter* writer) = 0;
    virtual void dumpNetworkInterfaces(TextWriter* writer) = 0;
    // Folder of the temporary "diagnostic_dump" and of the proposed save.
    virtual QString temporaryFolder() = 0;
    virtual QString documentsFolder() = 0;
};

// The program's services (XMPP glue, models, network interfaces).
DiagnosticsServices* programDiagnosticsServices();

// Replaces the values of password, passcode, credential and key entries in
// one line of text ("password=x", "passcode: 1", "turnPassword x",
// "srtpKey=x", "inline:x", ...).
std::string redactSecrets(const std::string& line);

// Posted to the window when the server's part is complete.
class EventServerResponse : public QEvent {
public:
    static QEvent::Type eventType();
    EventServerResponse() : QEvent(eventType()) {}
};

// The dump writer: every piece goes to the file; while forwarding is on it
// is also collected into 1400-byte payload pieces, a longer piece being sent
// by itself after what was buffered. Text is taken a line at a time so that
// secrets can be masked whole.
class DiagnosticsDumpWriter {
public:
    static constexpr size_t kPieceSize = 1400;

    DiagnosticsDumpWriter(FILE* file, DiagnosticsServices* services, uint32_t handle);
    ~DiagnosticsDumpWriter();
    TextWriter* writer();
    void setForwarding(bool on);
    // Ends a pending line, sends what is buffered.
    void finish();

private:
    class Writer;
    void piece(const char* data, size_t length);
    void send(const char* data, size_t length);
    void takeText(const char* data, size_t length);
    void endLine();

    FILE* m_file;
    DiagnosticsServices* m_services;
    uint32_t m_handle;
    bool m_forwarding = true;
    char m_buffer[kPieceSize];
    size_t m_fill = 0;
    std::string m_line;
    int m_closingBrackets = 0;  // trailing ']' already sent (CDATA safety)
    std::unique_ptr<Writer> m_writer;
};

// The report the service is sent, through dump (finish is the caller's):
// the version line and the user interface, media session, media, XMPP and
// network blocks; with localModels also the model block, which stays on
// this computer (written, not forwarded).
void writeDiagnosticsReport(DiagnosticsDumpWriter& dump, DiagnosticsServices* services,
                            bool localModels);

class DiagnosticsWindow : public QDialog {
    Q_OBJECT

public:
    // services: null for the program's.
    DiagnosticsWindow(bool sessionFailure, QWidget* parent = nullptr,
                      DiagnosticsServices* services = nullptr);
    ~DiagnosticsWindow() override;

    QPushButton* saveButton() const { return m_save; }
    QTextEdit* reasonEditor() const { return m_reason; }
    QString temporaryPath() const { return m_temporaryPath; }
    // The file name for save at the given moment.
    static QString proposedName(const QDateTime& now);

public slots:
    void savePressed();
    void requestComplete();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Asks for the name to save as (empty: cancelled).
    virtual QString chooseSaveName(const QString& proposed);

private:
    struct Shared;
    class ResponseHandler;
    void writeDump(uint32_t handle);

    bool m_sessionFailure;
    DiagnosticsServices* m_services;
    QTextEdit* m_reason;
    QPushButton* m_save;
    QString m_temporaryPath;
    std::shared_ptr<Shared> m_shared;  // the file, also reached by the answer
};

}  // namespace Ui
}  // namespace Desko
