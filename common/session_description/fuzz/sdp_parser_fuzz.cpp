// libFuzzer target: SDP text in arbitrary pieces, then the result written
// back as SDP and Jingle XML.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/session_description/jingle_description.h"
#include "common/session_description/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size so line state is carried across feeds.
    size_t piece = size_t(data[0] % 32) + 1;
    char scratch[512];
    SdpParser parser(scratch, sizeof(scratch));
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    bool ok = true;
    for (size_t pos = 0; ok && pos < length; pos += piece) {
        ok = parser.feed(text + pos, length - pos < piece ? length - pos : piece);
    }
    if (ok) (void)parser.finish();
    SessionDescription* d = parser.take();
    if (d) {
        std::vector<char> out(16384);
        sdpWriteSessionDescription(out.data(), out.size(), d);
        Xmpp::Jingle::writeSessionDescriptionToBuffer(out.data(), out.size(), d);
        SessionDescription* copy = SessionDescription::clone(d);
        SessionDescription::destroy(copy);
        SessionDescription::destroy(d);
    }
    return 0;
}
