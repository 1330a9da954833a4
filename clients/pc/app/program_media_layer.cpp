#include "clients/pc/app/program_media_layer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "client_core/media/audio/audio_side.h"
#include "client_core/media/av_sessions/halves/call_halves.h"
#include "client_core/media/media.h"
#include "client_core/media/media_factory.h"
#include "client_core/media/rtp_session/rtp_session_factory.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/sources/video_sources.h"
#include "client_core/xmpp/session_services.h"
#include "clients/pc/media_backend/program_media_backend.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "media/media_common/media_config.h"

namespace Desko {

namespace {

class ProgramTurnServers : public ClientCore::Xmpp::TurnServerConsumer {
public:
    // The XMPP receive thread.
    void setTurnServers(const VnManagementClientMessages::TurnServerList& servers) override {
        ClientCore::Media::defaultMediaFactory()->setTurnServers(servers);
    }
    void clearTurnServers() override {
        ClientCore::Media::defaultMediaFactory()->clearTurnServers();
    }
};

class ProgramMediaLayer : public ClientCore::Media::MediaLayerInterface {
public:
    void setAppFolderAndBrand(const char* folder, const char* brand) override {
        media_set_app_folder(folder);
        media_set_brand(brand);
    }
    void initialise(const vn_local_address* addresses, uint32_t count, uint32_t preferredIndex,
                    MemoryAllocator* allocator, LoggingInterface* logger) override {
        // The framework's status reports go to the report parsers' dispatcher.
        ClientCore::Media::installStatusReports();
        // The factory's RTP sessions (keyed by DTLS-SRTP or SDES).
        ClientCore::Media::installRtpSessions();
        // The factory's audio and video sessions on their halves.
        ClientCore::Media::installCallMediaSessions();
        // Start-up step 6: the shared audio I/O object, the microphone source
        // and the default device.
        ClientCore::Media::installAudioSide();
        // Start-up step 7: the camera and screen-grab sources.
        ClientCore::Media::installVideoSources();
        // The fake camera when asked for (before the camera source is
        // made), and the media settings' backend.
        installProgramMediaBackend();
        ClientCore::Media::initialise(addresses, count, preferredIndex, allocator, logger);
    }
    void setLocalInterfaces(const vn_local_address* addresses, uint32_t count,
                            uint32_t preferredIndex) override {
        ClientCore::Media::setLocalInterfaces(addresses, count, preferredIndex);
    }
    bool sendGlobalMessage(const char* text) override {
        return ClientCore::Media::sendGlobalMediaMessage(text);
    }
    void setActivity(int state) override { ClientCore::Media::setMediaActivityState(state); }
    ClientCore::Xmpp::TurnServerConsumer* turnServerConsumer() override { return &m_turnServers; }
    void writeDiagnostics(TextWriter* writer) override {
        ClientCore::Media::writeDiagnostics(writer);
    }
    ClientCore::Media::MediaFactoryInterface* mediaFactory() override {
        return ClientCore::Media::defaultMediaFactory();
    }
    void setScreenGrabOptions(bool window, uintptr_t windowHandle, bool monitor,
                              uintptr_t monitorHandle, bool withSound) override {
        // X window ids and monitor handles fit the grab's 32 bits.
        ClientCore::Media::setScreenGrabOptions(ClientCore::Media::ScreenGrabOptions{
            uint8_t(window ? 1 : 0), static_cast<uint32_t>(windowHandle), uint8_t(monitor ? 1 : 0),
            static_cast<uint32_t>(monitorHandle), uint8_t(withSound ? 1 : 0)});
    }

private:
    ProgramTurnServers m_turnServers;
};

// Media threads report; the models are reached on the GUI thread (the
// application object's), where they live and end.
class ProgramMediaListeners final : public ClientCore::Media::AudioEventHandler,
                                    public ClientCore::Media::VideoEventHandler {
public:
    void microphoneMuted(bool) override { refreshMuteStates(); }
    void microphoneVolume(uint8_t) override {}
    void audioEcho(bool echo) override {
        onGuiThread(
            [echo] { emit Models::getModelEventHandler()->signalAudioEchoStatusChanged(echo); });
    }
    void cameraMuted(bool) override { refreshMuteStates(); }

private:
    static void refreshMuteStates() {
        onGuiThread([] {
            if (ClientCore::Models::UserModels* user = Models::getUserModels())
                user->updateMuteStates(true);
        });
    }
    template <typename Work>
    static void onGuiThread(Work work) {
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, work, Qt::QueuedConnection);
    }
};

}  // namespace

void installProgramMediaListeners() {
    Models::MuteFunctions mute;
    mute.microphone = &ClientCore::Media::setMicrophoneMuted;
    mute.camera = &ClientCore::Media::setCameraMuted;
    Models::setMuteFunctions(mute);
    static ProgramMediaListeners listeners;  // lives for the process
    ClientCore::Media::setMicrophoneMuteListener(&listeners);
    ClientCore::Media::setCameraMuteListener(&listeners);
}

ClientCore::Media::MediaLayerInterface* programMediaLayer() {
    static ProgramMediaLayer layer;
    return &layer;
}

}  // namespace Desko
