// Fuzzes the MS-TURN TCP deframer: the stream is fed in chunks whose sizes
// come from the input; every frame it yields must frame back to the bytes it
// was cut from, and nothing may be lost or invented before an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocols/ice/stun/ms_tcp_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t chunk = size_t(data[0]) + 1;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    Ice::MsTcpDeframer deframer;
    std::vector<uint8_t> rebuilt;
    uint8_t type = 0;
    std::vector<uint8_t> message;
    bool error = false;
    for (size_t at = 0; at < length && !error; at += chunk) {
        const size_t n = length - at < chunk ? length - at : chunk;
        if (!deframer.append(stream + at, n)) std::abort();  // inputs are far below the bound
        Ice::MsTcpDeframer::Result r;
        while ((r = deframer.next(&type, &message)) == Ice::MsTcpDeframer::Result::Frame) {
            std::vector<uint8_t> frame(message.size() + Ice::MS_TCP_HEADER_SIZE);
            if (Ice::msTcpFrame(type == Ice::MS_TCP_CONTROL, message.data(), message.size(),
                                frame.data(), frame.size()) != frame.size())
                std::abort();
            rebuilt.insert(rebuilt.end(), frame.begin(), frame.end());
        }
        error = r == Ice::MsTcpDeframer::Result::Error;
    }
    // What was cut is exactly a prefix of the stream.
    if (rebuilt.size() > length || std::memcmp(rebuilt.data(), stream, rebuilt.size()) != 0)
        std::abort();
    return 0;
}
