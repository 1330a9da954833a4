#include "clients/pc/ui/chat_window/tests/chat_test_support.h"

#include <QDateTime>
#include <QDir>
#include <QLayout>
#include <cstdlib>
#include <ctime>

#include "clients/pc/models/testing/models_test_support.h"

// The font library keeps a cache for the process's life; the session-bus
// library keeps a block past exit once a case ran under a display.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace ChatTest {

QApplication* application() {
    static QApplication* app = [] {
        // Local time is UTC, so that a day ends where the cases say.
        setenv("TZ", "UTC", 1);
        tzset();
        return Desko::Models::Testing::offscreenApplication<QApplication>(
            "desko_ui_chat_window_tests");
    }();
    return app;
}

int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC)
        .toSecsSinceEpoch();
}

std::vector<std::string> shape(const Desko::Ui::ChatWindow& chat) {
    std::vector<std::string> kinds;
    for (QWidget* row : chat.shownRows()) {
        const std::string name = row->objectName().toStdString();
        kinds.push_back(name.empty() ? "row" : name);
    }
    return kinds;
}

Desko::Ui::ChatMessage* TestChat::add(const QString& name, int64_t timestamp, const QString& text,
                                      uint64_t index) {
    auto* message = new Desko::Ui::ChatMessage;
    message->name = name;
    message->timestamp = timestamp;
    message->index = index;
    message->row = createNamedMessageRow(name, text);
    addMessages(message);
    addMessage(message);
    return message;
}

}  // namespace ChatTest

#include <QBuffer>
#include <QImage>

namespace ChatTest {

namespace {

uint32_t crc32(const QByteArray& bytes) {
    uint32_t crc = 0xffffffffu;
    for (char byte : bytes) {
        crc ^= static_cast<uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendBigEndian(QByteArray* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->append(static_cast<char>(value >> shift));
}

void appendChunk(QByteArray* out, const char* kind, const QByteArray& body) {
    appendBigEndian(out, static_cast<uint32_t>(body.size()));
    const QByteArray typed = QByteArray(kind, 4) + body;
    out->append(typed);
    appendBigEndian(out, crc32(typed));
}

}  // namespace

QByteArray pngOfSize(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x90, 0xd0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pngHeaderOnly(uint32_t width, uint32_t height) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(&header, width);
    appendBigEndian(&header, height);
    header.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    appendChunk(&png, "IHDR", header);
    // One deflate block of a few zero bytes: far too little for the rows.
    appendChunk(&png, "IDAT", QByteArray::fromHex("789c636000000004 0001"));
    appendChunk(&png, "IEND", QByteArray());
    return png;
}

}  // namespace ChatTest
