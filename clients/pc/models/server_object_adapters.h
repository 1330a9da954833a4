// The Qt halves of calls, resources, huddlets and message boards: the
// signals the user interface connects to and the table that turns each kind
// of queued model event into its signal, on the GUI thread.
//
// Each half is a ModelBase (first base) whose core model is the second base:
// CallAdapter<Core>, ResourceAdapter<Core>, HuddletAdapter<Core> and
// MessageBoardAdapter<Core> join them into one object, so model and adapter
// convert through the class relation (callAdapter and the others; null gives
// null). What a core model offers its adapter, all on the GUI thread:
//   bool nextEventRecord(Record* out)  pops and applies one event (taking the
//       tree lock itself) and fills the record; false when the queue is empty;
//   getMessageBoard()                  (calls and huddlets) the board whose
//       permissions follow the owner's, or null;
//   uint32_t getColour()               (huddlets) the picture colour (ARGB);
//   uint32_t activeParticipantCount()  (huddlets) the participants of the
//       huddlet's call, 0 without one.
// Model pointers in records are core models of the same tree; every one is
// emitted as its adapter.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>
#include <utility>

#include "client_core/models/user_models.h"
#include "clients/pc/models/avatars.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/model_base.h"
#include "common/vn_random/vn_guid.h"

namespace Desko {
namespace Models {

class Call;
class Resource;
class Huddlet;
class MessageBoard;
class VideoStream;

// The local participation in a call.
enum PARTICIPATION_MODE : uint32_t {
    PARTICIPATION_MODE_NONE = 0,
    PARTICIPATION_MODE_SCREEN = 1,  // this computer presents its screen
    PARTICIPATION_MODE_MICROPHONE = 2,
};

// One popped event of a call or a resource.
struct ServerObjectEventRecord {
    enum KIND : uint32_t {
        KIND_VIDEO_STREAM_CREATED = 0,
        KIND_VIDEO_STREAM_DESTROYED = 1,
        KIND_AUDIO_STREAM_CREATED = 2,
        KIND_AUDIO_STREAM_DESTROYED = 3,
        KIND_INFORMATION = 4,
        KIND_INFORMATION_OTHER = 5,
        KIND_PERMISSIONS = 6,
        KIND_STATE = 7,
        KIND_PARTICIPATION_ADDED = 8,
        KIND_PARTICIPATION_REMOVED = 9,
        KIND_PARTICIPATION_CHANGED = 10,
        KIND_SESSION_CONNECTED = 11,
        KIND_SESSION_FAILED = 12,
        KIND_SESSION_FAILED_OTHER = 13,
        KIND_CONNECTION_STATUS = 14,
        KIND_ACTIVATE_FAILED = 15,
        KIND_OUTGOING_STATE = 16,
        KIND_CONFERENCE_ALREADY_KNOWN = 17,
        KIND_AUTHENTICATION_FAILURE = 18,
    };
    uint32_t kind = 0;
    ClientCore::Models::Model* stream = nullptr;  // 0, 1
    uint32_t state = 0;                           // 7, 16
    uint32_t oldState = 0;                        // 7, 16
    std::string jid;                              // 8 to 10 (UTF-8)
    bool phone = false, audio = false, video = false, presentation = false;
    bool connected = false;                             // 14
    ClientCore::Models::Model* existingCall = nullptr;  // 17
};

struct HuddletEventRecord {
    enum KIND : uint32_t {
        KIND_MEMBER_ADDED = 0,
        KIND_MEMBER_REMOVED = 1,
        KIND_INFORMATION = 2,
        KIND_STATE = 3,
        KIND_CALL_ADDED = 4,
        KIND_CALL_REMOVED = 5,
    };
    uint32_t kind = 0;
    ClientCore::Models::Model* member = nullptr;  // 0, 1
    uint32_t state = 0, oldState = 0;             // 3
    ClientCore::Models::Model* call = nullptr;    // 4, 5
};

struct MessageBoardEventRecord {
    enum KIND : uint32_t {
        KIND_CALL_MESSAGE = 0,
        KIND_HUDDLET_MESSAGE = 1,
        KIND_DELETED = 2,
        KIND_RANGE_DELETED = 3,
        KIND_LAST_READ = 4,
        KIND_OLDER_DELIVERED = 5,
    };
    uint32_t kind = 0;
    vn_guid guid{};                                 // 1, 2
    uint64_t index = 0;                             // 1
    uint64_t startIndex = 0;                        // 3
    uint64_t endIndex = 0;                          // 3
    int64_t timestamp = 0;                          // 0, 1, 3, 4
    bool seen = false;                              // 0, 1
    ClientCore::Models::Contact* sender = nullptr;  // 0, 1, 3; null: only the name is known
    std::string senderName;                         // 0, 1 (UTF-8, not trimmed)
    std::string text;                               // 0, 1 (UTF-8, trimmed when emitted)
};

// Conversions through the class relation; null and models of other classes
// give null.
Call* callAdapter(ClientCore::Models::Model* model);
Resource* resourceAdapter(ClientCore::Models::Model* model);
Huddlet* huddletAdapter(ClientCore::Models::Model* model);
MessageBoard* messageBoardAdapter(ClientCore::Models::Model* model);

// GUI thread: a user-level connection event (created, else destroyed) from
// source to peer, emitted on their adapters: a resource source names its
// destination (a call also hears of its incoming connection); a call source
// names its destination resource with the parameters (created only).
void emitConnectionEvent(
    bool created, ClientCore::Models::ServerObject* source, ClientCore::Models::ServerObject* peer,
    const VnManagementClientMessages::ResourceConnectionParameters* parameters);

class MessageBoard : public ModelBase {
    Q_OBJECT

public:
    QString unsentMessage() const { return m_unsentMessage; }
    void setUnsentMessage(const QString& text) { m_unsentMessage = text; }
    // GUI thread: the signal of one record (and the model event handler's
    // re-emission of a message).
    void emitEvent(const MessageBoardEventRecord& record);

signals:
    void signalMessage(int64_t timestamp, bool seen, Desko::Models::Contact* from, QString message);
    void signalMessage(int64_t timestamp, bool seen, QString from, QString message);
    void signalMessage(const vn_guid* guid, uint64_t index, int64_t timestamp, bool seen,
                       Desko::Models::Contact* from, QString message);
    void signalMessage(const vn_guid* guid, uint64_t index, int64_t timestamp, bool seen,
                       QString from, QString message);
    void signalMessageDeleted(const vn_guid* guid);
    void signalMessageRangeDeleted(uint64_t startIndex, uint64_t endIndex, int64_t timeStamp,
                                   Desko::Models::Contact* from);
    void signalLastReadChanged(int64_t timestamp);
    void signalOldMessageRequestComplete();
    void signalPermissionsChanged();

protected:
    void processModelEvent() override;
    virtual bool popEvent(MessageBoardEventRecord* record) = 0;

private:
    QString m_unsentMessage;  // GUI thread
};

class Call : public ModelBase {
    Q_OBJECT

public:
    PARTICIPATION_MODE participationMode() const { return m_participationMode; }
    void setParticipationMode(PARTICIPATION_MODE mode) { m_participationMode = mode; }
    bool hasPendingParticipation() const {
        return m_participationMode == PARTICIPATION_MODE_SCREEN ||
               m_participationMode == PARTICIPATION_MODE_MICROPHONE;
    }
    void emitEvent(const ServerObjectEventRecord& record);

signals:
    void signalStateChanged(uint32_t state, uint32_t oldState);
    void signalInfoChanged();
    void signalVideoStreamCreated(Desko::Models::VideoStream* stream);
    void signalVideoStreamDestroyed(Desko::Models::VideoStream* stream);
    void signalAudioStreamCreated();
    void signalAudioStreamDestroyed();
    void signalConnectionCreated(
        Desko::Models::Resource* destination,
        const VnManagementClientMessages::ResourceConnectionParameters* parameters);
    void signalConnectionDestroyed(Desko::Models::Resource* destination);
    void signalIncomingConnectionCreated();
    void signalIncomingConnectionDestroyed();
    void signalCallParticipationAdded(QString jid, bool phone, bool audio, bool video,
                                      bool presentation);
    void signalCallParticipationModified(QString jid, bool phone, bool audio, bool video,
                                         bool presentation);
    void signalCallParticipationRemoved(QString jid, bool phone, bool audio, bool video,
                                        bool presentation);
    void signalSessionConnected();
    void signalSessionFailed();
    void signalActivateFailed();
    void signalOutgoingStateChanged(uint32_t state, uint32_t oldState);
    void signalConferenceLookupAlreadyKnown(Desko::Models::Call* existingCall);
    void signalAuthenticationFailure();

protected:
    void processModelEvent() override;
    virtual bool popEvent(ServerObjectEventRecord* record) = 0;
    virtual MessageBoard* messageBoard() = 0;

private:
    PARTICIPATION_MODE m_participationMode = PARTICIPATION_MODE_NONE;  // GUI thread
};

class Resource : public ModelBase {
    Q_OBJECT

public:
    void emitEvent(const ServerObjectEventRecord& record);

signals:
    void signalStateChanged(uint32_t state, uint32_t oldState);
    void signalInfoChanged();
    void signalVideoStreamCreated(Desko::Models::VideoStream* stream);
    void signalVideoStreamDestroyed(Desko::Models::VideoStream* stream);
    void signalAudioStreamCreated();
    void signalAudioStreamDestroyed();
    void signalConnectionCreated(Desko::Models::Call* destination);
    void signalConnectionDestroyed(Desko::Models::Call* destination);
    void signalConnectionCreated(Desko::Models::Resource* destination);
    void signalConnectionDestroyed(Desko::Models::Resource* destination);
    void signalConnectionStatusChanged(bool connected);

protected:
    void processModelEvent() override;
    virtual bool popEvent(ServerObjectEventRecord* record) = 0;
};

class Huddlet : public ModelBase, public AvatarSource {
    Q_OBJECT

public:
    void emitEvent(const HuddletEventRecord& record);
    // GUI thread: the generated huddlet picture in the huddlet's colour.
    QPixmap avatarPixmap(const QSize& size) override;
    // GUI thread: 45 x 40 points with the participant-count badge.
    QPixmap headerPixmap(const QColor& background);

signals:
    void signalMemberAdded(Desko::Models::ModelBase* member);
    void signalMemberRemoved(Desko::Models::ModelBase* member);
    void signalCallAdded(Desko::Models::Call* call);
    void signalCallRemoved(Desko::Models::Call* call);
    void signalInfoChanged();
    void signalStateChanged(uint32_t state, uint32_t oldState);

protected:
    void processModelEvent() override;
    virtual bool popEvent(HuddletEventRecord* record) = 0;
    virtual MessageBoard* messageBoard() = 0;
    virtual QColor colour() = 0;
    virtual uint32_t activeParticipantCount() = 0;
};

template <typename Core>
class CallAdapter : public Call, public Core {
public:
    template <typename... Arguments>
    explicit CallAdapter(ClientCore::Models::UserModels* user, Arguments&&... arguments)
        : Call(), Core(user, std::forward<Arguments>(arguments)...) {}
    void eventsPending() override { postModelEvent(); }
    void referenced() override { referencedByUserModels(); }
    void released() override { releasedByUserModels(); }
    ClientCore::Models::Model* coreModel() override { return this; }

protected:
    bool popEvent(ServerObjectEventRecord* record) override {
        return Core::nextEventRecord(record);
    }
    MessageBoard* messageBoard() override { return messageBoardAdapter(Core::getMessageBoard()); }
};

template <typename Core>
class ResourceAdapter : public Resource, public Core {
public:
    template <typename... Arguments>
    explicit ResourceAdapter(ClientCore::Models::UserModels* user, Arguments&&... arguments)
        : Resource(), Core(user, std::forward<Arguments>(arguments)...) {}
    void eventsPending() override { postModelEvent(); }
    void referenced() override { referencedByUserModels(); }
    void released() override { releasedByUserModels(); }
    ClientCore::Models::Model* coreModel() override { return this; }

protected:
    bool popEvent(ServerObjectEventRecord* record) override {
        return Core::nextEventRecord(record);
    }
};

template <typename Core>
class HuddletAdapter : public Huddlet, public Core {
public:
    template <typename... Arguments>
    explicit HuddletAdapter(ClientCore::Models::UserModels* user, Arguments&&... arguments)
        : Huddlet(), Core(user, std::forward<Arguments>(arguments)...) {}
    void eventsPending() override { postModelEvent(); }
    void referenced() override { referencedByUserModels(); }
    void released() override { releasedByUserModels(); }
    ClientCore::Models::Model* coreModel() override { return this; }

protected:
    bool popEvent(HuddletEventRecord* record) override { return Core::nextEventRecord(record); }
    MessageBoard* messageBoard() override { return messageBoardAdapter(Core::getMessageBoard()); }
    QColor colour() override { return QColor::fromRgba(Core::getColour()); }
    uint32_t activeParticipantCount() override { return Core::activeParticipantCount(); }
};

template <typename Core>
class MessageBoardAdapter : public MessageBoard, public Core {
public:
    template <typename... Arguments>
    explicit MessageBoardAdapter(ClientCore::Models::UserModels* user, Arguments&&... arguments)
        : MessageBoard(), Core(user, std::forward<Arguments>(arguments)...) {}
    void eventsPending() override { postModelEvent(); }
    void referenced() override { referencedByUserModels(); }
    void released() override { releasedByUserModels(); }
    ClientCore::Models::Model* coreModel() override { return this; }

protected:
    bool popEvent(MessageBoardEventRecord* record) override {
        return Core::nextEventRecord(record);
    }
};

}  // namespace Models
}  // namespace Desko
