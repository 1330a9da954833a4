// Debug windows: plain-text dumps of the client's components on demand
// (network and XMPP state, media sessions, models, jingle sessions) with a
// search line, and the media-framework console that sends typed control
// messages. Fixed English texts. Made once by the main window, without
// parent; an open one never keeps the program running. GUI thread only.
#pragma once

#include <QByteArray>
#include <QWidget>
#include <functional>

#include "common/text_utils/text_writer.h"

class QLineEdit;
class QPushButton;
class QTextEdit;

namespace Desko {
namespace Ui {

typedef std::function<void(TextWriter*)> DumpFunction;

// Collects text in an 8192-byte buffer and inserts it into a text edit as
// plain UTF-8 text; making it clears the target.
class TextBufferToTextEdit : public TextWriter {
public:
    static constexpr size_t kBufferSize = 8192;
    explicit TextBufferToTextEdit(QTextEdit* target);
    void writeBytes(const char* data, size_t length) override;
    void flush();

private:
    void append(const char* data, size_t length);

    QTextEdit* m_target;
    char m_buffer[kBufferSize];
    size_t m_fill = 0;
};

class DebugWindow : public QWidget {
    Q_OBJECT

public:
    explicit DebugWindow(QWidget* parent = nullptr);
    QTextEdit* output() const { return m_output; }
    QLineEdit* searchLine() const { return m_search; }

public slots:
    // Rewrites the output, keeping the reading position.
    virtual void refreshPressed();
    void searchChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    virtual void writeDump(TextWriter* writer) = 0;

private:
    void find(bool backward);

    QTextEdit* m_output;
    QLineEdit* m_search;
    QPushButton* m_refresh;
};

// A dump window with its title and dump.
class DumpWindow : public DebugWindow {
    Q_OBJECT

public:
    DumpWindow(const QString& title, DumpFunction dump, QWidget* parent = nullptr);

protected:
    void writeDump(TextWriter* writer) override;

private:
    DumpFunction m_dump;
};

// "Network debug": the network interfaces, then the XMPP state.
class NetworkDebugWindow : public DumpWindow {
    Q_OBJECT
public:
    explicit NetworkDebugWindow(QWidget* parent = nullptr);
};

// "Models": the model tree.
class ModelsWindow : public DumpWindow {
    Q_OBJECT
public:
    explicit ModelsWindow(QWidget* parent = nullptr);
};

// "Client <-> server media sessions"; dump: the session layer's.
class MediaSessionsWindow : public DumpWindow {
    Q_OBJECT
public:
    explicit MediaSessionsWindow(DumpFunction dump, QWidget* parent = nullptr);
};

// "Client <-> client jingle sessions"; dump: the jingle calls'.
class JingleSessionsWindow : public DumpWindow {
    Q_OBJECT
public:
    explicit JingleSessionsWindow(DumpFunction dump, QWidget* parent = nullptr);
};

// "MF Debug": each typed line goes unchanged to the media framework's
// global object and is echoed.
class MediaDebugWindow : public QWidget {
    Q_OBJECT

public:
    typedef std::function<void(const QByteArray& message)> MessageSink;
    explicit MediaDebugWindow(MessageSink send, QWidget* parent = nullptr);
    QTextEdit* output() const { return m_output; }
    QLineEdit* commandLine() const { return m_command; }

public slots:
    void commandEntered();

private:
    MessageSink m_send;
    QTextEdit* m_output;
    QLineEdit* m_command;
};

}  // namespace Ui
}  // namespace Desko
