/*
 * Feeds made-up device-list entries, video streams and endpoints into the user models and waits
 * until the models have taken them in. SetUp builds the models over the fixture's services and
 * clock, invitation brings in a call, makeActive puts it in call, and TearDown withdraws
 * everything before the models shut down. Guids built from small numbers tie the steps together,
 * so a later step finds an object again by its number. Events are queued under the tree lock,
 * which is let go before any wait for their effect.
 */
#include "clients/pc/ui/call/tests/call_test_support.h"

#include <QDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/testing/models_test_support.h"

// The font library keeps a cache for the process's life; the session-bus
// library keeps a block past exit once a case ran under a display.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker asks this function for its rules, one pattern per line, and drops leaks
    // whose stack passes through a library of that name.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace DeskoCallTest {

namespace Core = ClientCore::Models;
namespace Vc = ClientCore::VnControl;

QApplication* application() {
    return Desko::Models::Testing::offscreenApplication<QApplication>("desko_ui_call_tests");
}

bool runUntil(const std::function<bool()>& done, int limitMs) {
    return Desko::Models::Testing::runUntil(done, limitMs);
}

void keepPicture(QWidget* widget, const char* name) {
    const char* folder = std::getenv("DESKO_SCREENSHOT_DIR");
    if (!folder) return;
    // The result of saving is dropped, so a folder that cannot be written to fails no test.
    widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name));
}

English::English() {
    // When the catalogue does not load, nothing is installed and texts stay as their keys.
    if (m_translator.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")))
        QCoreApplication::installTranslator(&m_translator);
}

English::~English() {
    QCoreApplication::removeTranslator(&m_translator);
}

namespace {

// The session entry: only the media session is made; nothing else is asked.
class Entry : public Vc::NoSessionEntry {
public:
    explicit Entry(RecordingMediaSession* session) : m_session(session) {}
    Vc::MediaSessionInterface* findOrCreateMediaSession(
        Vc::MediaSessionModule*, const Vc::MediaSessionParameters&, const vn_guid&,
        ::Xmpp::CommonInterface*, const char*, Vc::FarEndStreamDirectory*,
        Vc::MediaSessionEventHandler*, ClientCore::Media::MediaFactoryInterface*,
        uintptr_t) override {
        // Each call gets the same session, so the recording shows what was asked last by whichever
        // call asked. It belongs to Services; its destroy only counts, so a call that ends does
        // not free it.
        return m_session;
    }

private:
    RecordingMediaSession* m_session;
};

// The kind keeps equal numbers apart: calls use 0, endpoints 3 and video streams 7, so call 10 and
// a stream numbered 10 have different guids.
vn_guid numbered(uint32_t n, uint32_t kind = 0) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data2 = static_cast<uint16_t>(kind);
    return guid;
}

Core::DeviceParticipationData entryOf(uint32_t n, const std::vector<Core::MediaStreamDescriptor>& video) {
    Core::DeviceParticipationData entry;
    entry.activeGuid = numbered(n);
    // An entry takes up two numbers, n and n + 1, so calls of one test must be numbered at least
    // two apart.
    entry.instanceGuid = numbered(n + 1);
    entry.pubSubServer = "pubsub.example.test";
    entry.video = video;
    return entry;
}

}  // namespace

Vc::SessionEntryInterface* Services::sessionEntry() {
    if (!entry) entry = std::make_unique<Entry>(&session);
    return entry.get();
}

Core::MediaStreamDescriptor stream(uint32_t n, uint32_t layouts) {
    Core::MediaStreamDescriptor d;
    d.guid = numbered(n, 7);
    d.layouts = layouts;
    return d;
}

void CallTest::SetUp() {
    Core::UserModelsParameters parameters;
    parameters.services = &services;
    parameters.clock = &clock;
    user = Desko::Models::Testing::makeUserModels(parameters);
    ASSERT_NE(user, nullptr);
    Core::CallMediaContext media;
    Core::setCallMediaContext(user, &media);
}

// The order matters: entries are withdrawn first, the active endpoint is cleared before the
// endpoints are destroyed, and the calls are let go only after they have ended. The checks are
// EXPECTs, so that a failed wait does not skip the rest of the clean-up.
void CallTest::TearDown() {
    context.reset();
    for (uint32_t n : invited) Core::deviceParticipationRemoved(user, numbered(n));
    if (!endpoints.empty()) {
        Core::TreeLock tree(*user);
        user->queueEvent(Core::UserModels::Event::activeEndpointChanged(nullptr, false));
        // Released for the wait, so that the queued event can be handled by code that needs the
        // tree.
        tree.unlock();
        EXPECT_TRUE(runUntil([] { return Desko::Models::getActiveEndpoint() == nullptr; }));
        tree.lock();
        for (Core::Resource* endpoint : endpoints) endpoint->signalDestroy();
        endpoints.clear();
    }
    // Each call ends once its entry is gone.
    for (Desko::Models::Call* call : held) {
        Core::Call* c = core(call);
        EXPECT_TRUE(runUntil([&] {
            Core::TreeLock tree(*user);
            return c->isDestroySignalled();
        }));
    }
    // Gives back the reference invitation took, under the same owner. Until here it kept the call
    // alive for the wait above.
    for (Desko::Models::Call* call : held) call->release(this, __FILE__, __LINE__);
    held.clear();
    Desko::Models::Testing::shutDownUserModels();
}

Desko::Models::Call* CallTest::invitation(uint32_t n,
                                          const std::vector<Core::MediaStreamDescriptor>& video,
                                          bool withPermissions) {
    Core::DeviceParticipationData entry = entryOf(n, video);
    if (withPermissions) {
        entry.hasParticipation = true;
        entry.participation = permissions;
    }
    Core::deviceParticipationAdded(user, entry);
    // Noted before the wait, so TearDown withdraws the entry even when no call comes of it and
    // null is returned.
    invited.push_back(n);
    Core::Call* call = Desko::Models::Testing::awaitCall(user, numbered(n));
    Desko::Models::Call* adapter = Desko::Models::callAdapter(call);
    if (!adapter) return nullptr;
    adapter->reference(this, __FILE__, __LINE__);
    held.push_back(adapter);
    QCoreApplication::processEvents();
    return adapter;
}

void CallTest::changeStreams(uint32_t n, const std::vector<Core::MediaStreamDescriptor>& video) {
    // The same number gives the same guids, which makes this a change to the existing call. The
    // effect may come later than this function's return, so callers wait for it with runUntil.
    Core::deviceParticipationChanged(user, entryOf(n, video));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

bool CallTest::makeActive(Desko::Models::Call* call) {
    Core::Call* c = core(call);
    Core::TreeLock tree(*user);
    user->queueEvent(Core::UserModels::Event::activeCallChanged(c, true));
    c->queueStateEvaluation();
    tree.unlock();
    // Both conditions are awaited, since being the active call and being in call are the results
    // of two separate requests.
    return runUntil([&] {
        return user->getActiveCall() == c && c->getState() == Core::CALL_STATE_IN_CALL;
    });
}

std::vector<uint32_t> CallTest::selectedLayouts() const {
    std::vector<uint32_t> out;
    for (const auto& entry : services.session.selected) {
        // Kind 7 marks the guids made by stream, so requests for anything else, such as audio, are
        // left out.
        if (entry.streamGuid.data2 == 7) out.push_back(entry.layout);
    }
    return out;
}

Core::Resource* CallTest::activeEndpoint(uint32_t screens, bool connected) {
    Core::ResourceListEntryData entry;
    // Each endpoint of the test its own.
    const uint32_t n = 900 + 2 * static_cast<uint32_t>(endpoints.size());
    entry.configuredGuid = numbered(n, 3);
    entry.kind = Core::ServerObject::RESOURCE_KIND_SIP_ENDPOINT;
    snprintf(entry.sip.uri, sizeof entry.sip.uri, "%s", "sip:room@example.test");
    entry.sip.numScreens = screens;
    entry.activeGuids[0] = numbered(n + 1, 3);
    entry.activeGuidCount = 1;
    Core::TreeLock tree(*user);
    Core::Resource* endpoint = user->makeResource(entry);
    if (!endpoint) return nullptr;
    endpoints.push_back(endpoint);
    if (connected) endpoint->updateConnectedFromDeviceList(true);
    user->queueEvent(Core::UserModels::Event::activeEndpointChanged(endpoint, false));
    tree.unlock();
    const bool made = runUntil([&] {
        return Desko::Models::getActiveEndpoint() == endpoint &&
               endpoint->isConnected() == connected;
    });
    QCoreApplication::processEvents();
    return made ? endpoint : nullptr;
}

}  // namespace DeskoCallTest
