// The call tests' stage: one QApplication on the offscreen platform, the
// program's user models (real factories and adapters) over a fake service
// whose media session records what the calls ask of it, and calls put in
// call through the device list as the session layer does.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTranslator>
#include <functional>
#include <memory>
#include <vector>

#include "client_core/models/call.h"
#include "client_core/models/model_clock.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "client_core/session_api/session_entry_interface.h"
#include "clients/pc/models/server_object_adapters.h"

namespace DeskoCallTest {

QApplication* application();
// Runs the GUI loop until done answers true or limitMs have gone.
bool runUntil(const std::function<bool()>& done, int limitMs = 10000);

// Set DESKO_SCREENSHOT_DIR to keep pictures of the widgets.
void keepPicture(QWidget* widget, const char* name);

// The English texts while it lives (for the pictures and the rows' texts).
class English {
public:
    English();
    ~English();

private:
    QTranslator m_translator;
};

// What a call's media session was last asked.
class RecordingMediaSession : public ClientCore::VnControl::MediaSessionInterface {
public:
    void getGuid(vn_guid* out) override { *out = vn_guid{}; }
    void reoffer() override {}
    void updateParameters(const ClientCore::VnControl::MediaSessionParameters&) override {}
    void setStatusFlags(uint32_t flags) override { statusFlags = flags; }
    void renewPresentationStream() override {}
    bool advertiseStreams(bool audio, bool video, bool) override {
        sendsAudio = audio;
        sendsVideo = video;
        return true;
    }
    bool isKnownStream(const vn_guid&) override { return true; }
    void getStreamsPresent(bool*, bool*, bool*) override {}
    bool selectStreams(const ClientCore::VnControl::StreamRequest* requests, uint32_t*,
                       uint32_t count) override {
        selected.assign(requests, requests + count);
        ++selections;
        return true;
    }
    bool selectDeviceStreams() override { return true; }
    bool configureStreams(const ClientCore::VnControl::StreamRequest*, uint32_t) override {
        return true;
    }
    void clearStreamSelection() override {}
    void sendDtmf(const char* digits) override { dtmf += digits; }
    bool isIdle() override { return false; }
    void destroy(bool) override { ++destroyed; }
    void dump(TextWriter*) override {}

    std::vector<ClientCore::VnControl::StreamRequest> selected;
    int selections = 0;
    bool sendsAudio = false, sendsVideo = false;
    uint32_t statusFlags = 0;
    std::string dtmf;
    int destroyed = 0;
};

class Services : public ClientCore::Models::UserModelsServices {
public:
    bool startPreHello() override { return false; }
    bool isMicrophoneMuted() override { return microphoneMuted; }
    bool isCameraMuted() override { return cameraMuted; }
    ClientCore::VnControl::SessionEntryInterface* sessionEntry() override;

    bool microphoneMuted = false;
    bool cameraMuted = false;
    RecordingMediaSession session;
    std::unique_ptr<ClientCore::VnControl::SessionEntryInterface> entry;  // made on first ask
};

// A video stream's descriptor: n names it, layouts is its mask.
ClientCore::Models::MediaStreamDescriptor stream(uint32_t n, uint32_t layouts);

class CallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }
    void SetUp() override;
    void TearDown() override;

    // A call this account takes part in through the device list, with the
    // given video streams (at most two): made, popped, held by the test.
    Desko::Models::Call* invitation(uint32_t n,
                                    const std::vector<ClientCore::Models::MediaStreamDescriptor>& video,
                                    bool withPermissions = false);
    // The entry of invitation n again with other streams.
    void changeStreams(uint32_t n,
                       const std::vector<ClientCore::Models::MediaStreamDescriptor>& video);
    // The call becomes the active call (set locally) and is in call.
    bool makeActive(Desko::Models::Call* call);
    static ClientCore::Models::Call* core(Desko::Models::Call* call) {
        return dynamic_cast<ClientCore::Models::Call*>(call);
    }
    // The layouts the media session was last asked to receive, in order
    // (the audio entry left out).
    std::vector<uint32_t> selectedLayouts() const;
    // A SIP endpoint of the account with this many screens, reported
    // connected or not by the device list, made the active endpoint by
    // another device (not set locally); gone at the end of the test.
    ClientCore::Models::Resource* activeEndpoint(uint32_t screens, bool connected);

    Services services;
    // The models' time: the flags' change stamps and their age.
    ClientCore::Models::ManualModelClock clock{1000000, 1700000000};
    ClientCore::Models::UserModels* user = nullptr;
    std::vector<Desko::Models::Call*> held;
    std::vector<uint32_t> invited;  // device-list entries to withdraw at the end
    std::vector<ClientCore::Models::Resource*> endpoints;  // destroyed at the end
    VnControlMessages::ConferenceParticipationParameters permissions{};
    std::unique_ptr<QObject> context{new QObject};
};

}  // namespace DeskoCallTest
