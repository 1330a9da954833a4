// The sharer's remote-input path on arbitrary bytes: the event decoder and
// conversion on the payload, and the authenticated receiver on the datagram
// (the first byte chooses grant and sender checks, so every gate is reached).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client_core/media/rtp_session_media/remote_input_channel.h"
#include "common/vn_random/vn_random.h"

using namespace ClientCore::Media::RemoteControl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (vn_random_initialise(), true);
    (void)ready;
    RemoteInputEvent event;
    if (decodeRemoteInputEvent(&event, data, size)) {
        PlatformInput input;
        (void)toPlatformInput(event, {0, 0, 0, 0}, {0, 0, 1920, 1080}, &input);
        uint8_t again[REMOTE_INPUT_MAX_ENCODED];
        const int n = encodeRemoteInputEvent(again, sizeof again, &event);
        if (n < 2 || static_cast<size_t>(n) > size || std::memcmp(again, data, n) != 0)
            __builtin_trap();
    }
    if (size < 1) return 0;
    static RemoteInputReceiver receiver;
    CryptoAttribute key;
    CryptoAttribute::init(&key);
    key.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    receiver.setKey((data[0] & 1) ? &key : nullptr);
    receiver.grant((data[0] & 2) ? 0x11223344 : 0);
    std::vector<uint8_t> packet(data + 1, data + size);
    receiver.receive(packet.data(), packet.size(), data[0] & 4, 1000, &event);
    return 0;
}
