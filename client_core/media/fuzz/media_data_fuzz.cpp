// The media layer's data callback with arbitrary kind texts and data: the
// first byte picks the object handle among the routed ones and a stranger,
// the text up to the first NUL is the kind, the rest the data block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/media/src/media_state.h"

namespace {

class Sink : public ClientCore::Media::RtpSession {
public:
    void sendMediaPacket(const void*, uint32_t length) override { bytes += length; }
    void sendApplicationFeedback(uint32_t ssrc, const void*, uint32_t) override { last = ssrc; }
    void lipSyncData(const void*, uint32_t length) override { bytes += length; }
    void interfacesChanged() override {}
    void writeDump(TextWriter*) override {}
    uint64_t bytes = 0;
    uint32_t last = 0;
};

struct Routes {
    Routes() : state(ClientCore::Media::MediaStateOptions{}) {
        state.registerDataRoute(1, &sink);
        state.registerDataRoute(0x100000001ull, &sink);
        state.markInitialised();
    }
    ClientCore::Media::MediaState state;
    Sink sink;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Routes* routes = new Routes;  // lives for the process
    if (size == 0) return 0;
    const uint64_t handles[4] = {1, 0x100000001ull, 2, 0};
    const uint64_t object = handles[data[0] & 3];
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t kindLength = 0;
    while (1 + kindLength < size && text[kindLength] != '\0') ++kindLength;
    const std::string kind(text, kindLength);
    const size_t used = 1 + kindLength + (1 + kindLength < size ? 1 : 0);
    routes->state.onMediaData(object, kind.c_str(), data + used, uint32_t(size - used));
    return 0;
}
