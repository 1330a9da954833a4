// What the chat window's tests share: the application on the offscreen
// platform in UTC (the headers' dates and times are local), the English
// texts, pictures kept for a look, and a chat form whose sending and older
// messages the test decides.
#pragma once

#include <QApplication>
#include <QString>
#include <QTranslator>
#include <string>
#include <vector>

#include "clients/pc/ui/chat_window/chat_window.h"
#include "clients/pc/ui/tests/ui_test_support.h"

namespace ChatTest {

QApplication* application();
using DeskoTest::English;
using DeskoTest::keepPicture;

// Seconds since 1970 of a UTC time.
int64_t utc(int year, int month, int day, int hour, int minute, int second = 0);

// The shown rows by kind: "header", "name", "deletedLabel", "failedHeader"
// or "row" (a message).
std::vector<std::string> shape(const Desko::Ui::ChatWindow& chat);

class TestChat : public Desko::Ui::ChatWindow {
public:
    explicit TestChat(bool sidebarForm = false)
        : Desko::Ui::ChatWindow(true, sidebarForm, false) {}

    // A message of the named author, placed and grouped.
    Desko::Ui::ChatMessage* add(const QString& name, int64_t timestamp,
                                const QString& text = QStringLiteral("hello"),
                                uint64_t index = 0);
    QWidget* callEnded(int64_t duration) { return createCallEndedRow(duration); }
    void remove(const Desko::Ui::MessageMatch& match) { removeMatchingMessages(match); }

    bool sendMessage(const QString& text) override {
        sent.push_back(text);
        return acceptSend;
    }
    bool requestOlderMessages(uint32_t maximum) override {
        asked.push_back(maximum);
        return olderComing;
    }

    std::vector<QString> sent;
    bool acceptSend = true;
    std::vector<uint32_t> asked;
    bool olderComing = false;
};

}  // namespace ChatTest

namespace ChatTest {

// PNG files: a plain picture of the size, and one whose header says
// width x height with almost no picture data (a decoder would have to
// allocate the whole picture before it found out).
QByteArray pngOfSize(int width, int height);
QByteArray pngHeaderOnly(uint32_t width, uint32_t height);

}  // namespace ChatTest
