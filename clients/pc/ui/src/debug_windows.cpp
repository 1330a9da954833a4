/*
 * Shows text dumps of the program's state in a read-only pane that can be searched, and offers a
 * separate window that sends typed commands. Showing a dump window or pressing its button runs
 * refreshPressed, which has the virtual writeDump write into a TextBufferToTextEdit; DumpWindow
 * answers that with the function it was given. The writer gathers small pieces in a buffer and
 * needs a final flush before the last of them reach the pane.
 */
#include "clients/pc/ui/debug_windows.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cstring>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/xmpp/desko_xmpp.h"
#include "common/network_interface/network_interface.h"

namespace Desko {
namespace Ui {

TextBufferToTextEdit::TextBufferToTextEdit(QTextEdit* target) : m_target(target) {
    m_target->clear();
}

void TextBufferToTextEdit::append(const char* data, size_t length) {
    // A cursor of its own on the document inserts at the end wherever the widget's visible cursor
    // stands; read-only stops the user's edits, not these.
    QTextCursor cursor(m_target->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromUtf8(data, static_cast<int>(length)));
}

void TextBufferToTextEdit::writeBytes(const char* data, size_t length) {
    // With 10 bytes free, a 10-byte write is just copied in. An 11-byte write first sends the
    // buffered text to the pane, then starts the buffer afresh, or goes straight to the pane if it
    // is larger than the whole buffer. Emptying first keeps the text in order.
    if (m_fill + length <= kBufferSize) {
        std::memcpy(m_buffer + m_fill, data, length);
        m_fill += length;
        return;
    }
    append(m_buffer, m_fill);
    m_fill = 0;
    if (length <= kBufferSize) {
        std::memcpy(m_buffer, data, length);
        m_fill = length;
    } else {
        append(data, length);
    }
}

void TextBufferToTextEdit::flush() {
    append(m_buffer, m_fill);
    m_fill = 0;
}

DebugWindow::DebugWindow(QWidget* parent) : QWidget(parent) {
    // An open debug window does not keep the application running once its main windows have
    // closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 14px; background-color: transparent; border: none; "
        "margin-right: 4px; }"
        "QScrollBar::add-line:vertical { height: 0px; background: none; }"
        "QScrollBar::sub-line:vertical { height: 0px; background: none; }"
        "QScrollBar::handle:vertical { background-color: #B2B4B6; width: 10px; min-height: "
        "10px; }"));
    auto* layout = new QVBoxLayout(this);
    m_output = new QTextEdit(this);
    m_output->setReadOnly(true);
    m_search = new QLineEdit(this);
    m_refresh = new QPushButton(QStringLiteral("Refresh"), this);
    layout->addWidget(m_output);
    layout->addWidget(m_search);
    layout->addWidget(m_refresh);
    connect(m_search, &QLineEdit::textEdited, this, &DebugWindow::searchChanged);
    connect(m_refresh, &QPushButton::clicked, this, &DebugWindow::refreshPressed);
    setFocusPolicy(Qt::StrongFocus);
}

void DebugWindow::refreshPressed() {
    // Creating the writer clears the pane and loses the scroll position, so it is saved first. If
    // the new dump is shorter, the scroll bar limits the restored value to its range.
    const int position = m_output->verticalScrollBar()->value();
    {
        TextBufferToTextEdit writer(m_output);
        writeDump(&writer);
        writer.flush();
    }
    m_output->verticalScrollBar()->setValue(position);
}

void DebugWindow::find(bool backward) {
    const QString text = m_search->text();
    if (text.isEmpty()) return;
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // The search starts at the cursor and selects what it finds, so repeating it moves on to the
    // next match.
    if (m_output->find(text, flags)) return;
    // Nothing between the cursor and the end: wrap round and try once more from the other side. A
    // forward search past the last match thus finds the first one.
    m_output->moveCursor(backward ? QTextCursor::End : QTextCursor::Start);
    m_output->find(text, flags);
}

void DebugWindow::searchChanged() {
    find(false);
}

void DebugWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F && (event->modifiers() & Qt::ControlModifier)) {
        m_search->setFocus();
        return;
    }
    if (event->key() == Qt::Key_F3) {
        // F3 searches forward, Shift+F3 backward.
        find((event->modifiers() & Qt::ShiftModifier) != 0);
        return;
    }
    QWidget::keyPressEvent(event);
}

void DebugWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshPressed();
}

DumpWindow::DumpWindow(const QString& title, DumpFunction dump, QWidget* parent)
    : DebugWindow(parent), m_dump(std::move(dump)) {
    setWindowTitle(title);
    // Not possible in DebugWindow's constructor: there the call to writeDump would not reach
    // DumpWindow's override, and m_dump would not be set yet.
    refreshPressed();
}

void DumpWindow::writeDump(TextWriter* writer) {
    if (m_dump) m_dump(writer);
}

NetworkDebugWindow::NetworkDebugWindow(QWidget* parent)
    : DumpWindow(
          QStringLiteral("Network debug"),
          [](TextWriter* w) {
              network_interface_dump_adapters(w);
              w->writeString("XMPP state:\n");
              Desko::Xmpp::dumpConnectionState(w);
          },
          parent) {}

ModelsWindow::ModelsWindow(QWidget* parent)
    : DumpWindow(
          QStringLiteral("Models"), [](TextWriter* w) { Desko::Models::dumpModels(w); }, parent) {}

MediaSessionsWindow::MediaSessionsWindow(DumpFunction dump, QWidget* parent)
    : DumpWindow(QStringLiteral("Client <-> server media sessions"), std::move(dump), parent) {}

JingleSessionsWindow::JingleSessionsWindow(DumpFunction dump, QWidget* parent)
    : DumpWindow(QStringLiteral("Client <-> client jingle sessions"), std::move(dump), parent) {}

MediaDebugWindow::MediaDebugWindow(MessageSink send, QWidget* parent)
    : QWidget(parent), m_send(std::move(send)) {
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("MF Debug"));
    auto* layout = new QVBoxLayout(this);
    m_output = new QTextEdit(this);
    m_output->setReadOnly(true);
    m_command = new QLineEdit(this);
    layout->addWidget(m_output);
    layout->addWidget(m_command);
    connect(m_command, &QLineEdit::returnPressed, this, &MediaDebugWindow::commandEntered);
}

void MediaDebugWindow::commandEntered() {
    const QString text = m_command->text();
    // Sent as message text only: '%' and every other character go as typed.
    if (m_send) m_send(text.toLatin1());
    // The command is echoed here even when no sink was given to send it to.
    m_output->append(text);
    m_command->clear();
}

}  // namespace Ui
}  // namespace Desko
