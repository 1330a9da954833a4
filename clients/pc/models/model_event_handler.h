// Desko::Models::ModelEventHandler: the one Qt object that carries the user
// models' own events to the GUI thread and emits them as signals, and that
// carries out the adapters' delete requests. Made once by initialise (or
// getModelEventHandler) and moved to the application's thread; it lives until
// the process ends.
//
// eventsPending and error are called on any thread (eventsPending with the
// tree lock held: it only posts); everything else runs on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <ctime>

#include "client_core/models/user_models.h"

namespace Desko {
namespace Models {

class Contact;
class MessageBoard;
class ModelBase;

class ModelEventHandler : public QObject, public ClientCore::Models::ModelEventHandler {
    Q_OBJECT

public:
    ModelEventHandler();

    // Posts one EventModelEvent to this object.
    void eventsPending() override;
    // Prints "Error %s:%u: %s\n"; stops the program in a debug build, once
    // per place and on in a release build (reportModelFault).
    void error(const char* file, unsigned line, const char* text) override;

    // The user models whose events this handler pops (null after their end).
    void setUserModels(ClientCore::Models::UserModels* user) { m_user = user; }
    ClientCore::Models::UserModels* userModels() const { return m_user; }

    // Pops one user-level event and emits its signal; false when the queue
    // was empty.
    bool processOneEvent();
    // Pops until the queue is empty.
    void processAllEvents();
    // Any thread: posts a DeleteModelEvent for the adapter.
    void deleteModelLater(ModelBase* adapter);

signals:
    void signalActiveEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool setLocally);
    void signalActiveCallChanged(ClientCore::Models::ServerObject* call, bool setLocally);
    void signalLocalSourcePresented(ClientCore::Models::LocalVideoSource* source);
    void signalAudioMuteChanged(ClientCore::Models::MUTE_STATE muted);
    void signalAudioEchoStatusChanged(bool echoDetected);
    void signalVideoMuteChanged(ClientCore::Models::MUTE_STATE muted);
    void signalNoManagementServer(uint32_t reason);
    void signalManagementServerTimedOut(uint32_t reason);
    void signalManagementServerDiscovered(uint32_t lastLogin);
    void signalUserProfileReceived();
    void signalServerStatus(bool up);
    void signalAllModelsDestroyed();
    // A contact received a chat message (body trimmed), after the contact's
    // own signalMessageReceived.
    void signalContactMessage(Contact* contact, time_t time, QString body);
    // A message on a call's or a huddlet's board, after the board's own
    // signalMessage; from: the sender's contact, or its name when no contact
    // is known.
    void signalCallMessage(MessageBoard* board, int64_t timestamp, bool seen, Contact* from,
                           QString message);
    void signalCallMessage(MessageBoard* board, int64_t timestamp, bool seen, QString from,
                           QString message);
    void signalHuddletMessage(MessageBoard* board, int64_t timestamp, bool seen, Contact* from,
                              QString message);
    void signalHuddletMessage(MessageBoard* board, int64_t timestamp, bool seen, QString from,
                              QString message);

protected:
    bool event(QEvent* event) override;

private:
    ClientCore::Models::UserModels* m_user = nullptr;  // GUI thread
};

}  // namespace Models
}  // namespace Desko
