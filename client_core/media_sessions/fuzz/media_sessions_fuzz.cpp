// A media session's signalling with its call bridge, fed as on a client: on
// an established XMPP stream one session (GUID $G) talks to
// bridge.example.com; it has gathered its candidates and sent its offer and
// stream advertisement, and the media message handler is registered for the
// media namespace. The fuzzer plays the bridge: answers to the session's
// requests (media requesters) and the bridge's own "sessionAnswer",
// "streamSelection" and "sessionMediaFailure" requests. The module runs
// without a worker: after every chunk one pass applies what was recorded,
// on this thread, as the worker would.
//   Input: stanzas in chunks separated by NUL bytes. In a chunk "$0"-"$9"
//   stand for the ids of the last ten IQs the client sent, "$G" for the
//   session's GUID. VN_FUZZ_TRACE=1 shows what the client sent.
// Media objects are the tests' logging fakes (there is no media here).
#include <cstdlib>

#include "client_core/media_sessions/media_message_handler.h"
#include "client_core/media_sessions/media_session.h"
#include "client_core/session_api/tests/fake_media_factory.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "tools/fuzz_support/stream_harness.h"

namespace {

using namespace ClientCore::VnControl;

constexpr char kBridge[] = "bridge.example.com";
const vn_guid kGuid = {
    0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

struct Owner : MediaSessionEventHandler {
    void sessionConnected() override {}
    bool streamsSelected(bool, bool, bool) override { return true; }
    void sessionFailed(int32_t) override {}
    void mediaFailed(bool) override {}
};

struct FarEnd : FarEndStreamDirectory {
    bool findResourceInfo(const vn_guid&, bool* hasInfo,
                          VnControlMessages::ResourceInfo* out) override {
        *hasInfo = true;
        *out = VnControlMessages::ResourceInfo{};
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VnMessages::setBaseUri("urn:f");
    // The factory and the module outlive the stream: its end times out the
    // requests still waiting, whose change objects then end.
    MediaTesting::FakeMediaFactory factory;
    Owner owner;
    FarEnd farEnd;
    {
        MediaSessionModule module(true, true, false);
        FuzzSupport::StreamHarness harness(FuzzSupport::StreamHarness::kNodes);
        harness.setReference('G', kGuid);
        Xmpp::Common* stream = harness.stream();
        MediaMessageHandler handler(stream, &module);
        Xmpp::IqHandlerRegistration* registration =
            stream->registerIqRequestHandler(&handler, VnMessages::mediaNamespace().text);
        MediaSessionParameters parameters;
        parameters.transmitBandwidth = 1000000;
        parameters.receiveBandwidth = 2000000;
        parameters.clientName = "desko";
        parameters.clientVersion = "1.0";
        MediaSessionInterface* session = module.findOrCreateMediaSession(
            parameters, kGuid, stream, kBridge, &farEnd, &owner, &factory, 0);
        if (!session) std::abort();
        session->advertiseStreams(true, true, true);
        for (auto& rtp : factory.rtp) rtp->owner->candidateGatheringComplete(rtp.get());
        module.runPass();

        harness.feed(data, size, [&] { module.runPass(); });
        harness.close();
        module.runPass();
        session->destroy(false);
        module.runPass();
        stream->unregisterIqRequestHandler(registration);
        harness.end();
        module.runPass();
    }
    if (factory.live != 0) std::abort();  // a media object the session never gave back
    return 0;
}
