// The control centre's call information page: the conference's name, its
// scheduled time and running duration, the addresses by which others join
// (video address, phone number, call id, passcode, web link) and the
// encryption status with the names of the participants not encrypted.
//
// GUI thread; the call and its participants are read through their Qt
// adapters, each kept referenced while a widget holds it.
#pragma once

#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include "client_core/models/participant_list.h"
#include "protocols/vn_management_client_messages/profile_messages.h"

namespace Desko {
namespace Models {
class Call;
class CallParticipation;
class ParticipantList;
}  // namespace Models

namespace Ui {

// The duration text of d seconds: minutes and seconds ("0:59", "60:00"),
// hours and minutes once d is over an hour ("1:00" at 3601 s); empty for
// d below 1 (the label is then hidden).
QString callDurationText(int64_t seconds);

// A plain value as the page shows it: an invisible break opportunity after
// each of "@./:-_?&=", so that a long address wraps instead of being cut.
QString breakableText(const QString& text);

// The web link as the page shows it: an anchor only for an http or https
// address without quotes, angle brackets or blanks, else the text itself
// (escaped, never a link).
QString callInfoLinkHtml(const QString& text);

class CallInfoTitleValue : public QWidget {
    Q_OBJECT

public:
    CallInfoTitleValue(const QString& title, bool link, QWidget* parent = nullptr);
    // Shown exactly when text is not empty.
    void setValue(const QString& text);
    QLabel* value() const { return m_value; }

private:
    bool m_link;
    QLabel* m_value = nullptr;
};

class CallInfoEncryptionEntry : public QWidget {
    Q_OBJECT

public:
    CallInfoEncryptionEntry(Models::CallParticipation* participant, QWidget* parent = nullptr);
    ~CallInfoEncryptionEntry() override;
    QLabel* nameLabel() const { return m_name; }

public slots:
    void infoChanged();

private slots:
    void participantReleased();

private:
    Models::CallParticipation* m_participant = nullptr;
    QLabel* m_name = nullptr;
};

class CallInfoEncryption : public QWidget, public ClientCore::Models::ParticipantListEnumerator {
    Q_OBJECT

public:
    CallInfoEncryption(const QString& title, Models::ParticipantList* list,
                       QWidget* parent = nullptr);
    ~CallInfoEncryption() override;
    void setAnyUnencrypted(bool any);
    QLabel* value() const { return m_value; }
    // The entry of participant (null when it has none).
    CallInfoEncryptionEntry* entry(Models::CallParticipation* participant) const {
        return m_entries.value(participant);
    }
    int entryCount() const { return m_entries.size(); }

    void visit(ClientCore::Models::CallParticipation* participation) override;

public slots:
    void addNewElement(Models::CallParticipation* participant);
    void removeElement(Models::CallParticipation* participant);

private slots:
    void listReleased();

private:
    Models::ParticipantList* m_list = nullptr;
    QLabel* m_value = nullptr;
    class QVBoxLayout* m_box = nullptr;
    QMap<Models::CallParticipation*, CallInfoEncryptionEntry*> m_entries;
};

class CallInfo : public QScrollArea {
    Q_OBJECT

public:
    enum Block { BlockVideo = 0, BlockPhone, BlockCallId, BlockPasscode, BlockWeb, BlockCount };

    explicit CallInfo(Models::Call* call, QWidget* parent = nullptr);
    ~CallInfo() override;

    QLabel* nameLabel() const { return m_name; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* durationLabel() const { return m_duration; }
    CallInfoTitleValue* block(Block which) const { return m_blocks[which]; }
    CallInfoEncryption* encryption() const { return m_encryption; }

public slots:
    void updateDuration();
    void infoChanged();

private slots:
    void callReleased();

private:
    QString scheduleText() const;

    Models::Call* m_call = nullptr;
    VnManagementClientMessages::ConferenceInfo m_info{};
    QLabel* m_name = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_duration = nullptr;
    CallInfoTitleValue* m_blocks[BlockCount] = {};
    CallInfoEncryption* m_encryption = nullptr;
    QTimer m_timer;
};

}  // namespace Ui
}  // namespace Desko
