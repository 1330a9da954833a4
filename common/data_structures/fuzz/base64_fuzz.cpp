// Base64, hex, URL and XML-entity decoders on arbitrary text and output
// sizes; every buffer is exactly sized so that ASan sees any overrun.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/data_structures/vn_codecs.h"

namespace {
void sink(void* context, const char* data, size_t length) {
    static_cast<std::string*>(context)->append(data, length);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t room = data[0];
    std::vector<char> text(data + 1, data + size);
    const char* p = text.data();
    size_t n = text.size();

    std::vector<uint8_t> out(room);
    size_t count = 0;
    if (vn_base64_decode(out.data(), out.size(), &count, p, n)) {
        if (count > room) std::abort();
        // What decoded must encode to the same characters up to the first '='
        // (less any dropped single trailing character and its bits).
        std::vector<char> again(vn_base64_encoded_length(count));
        size_t m = vn_base64_encode(again.data(), again.size(), out.data(), count);
        if (m != again.size()) std::abort();
        std::vector<uint8_t> back(count);
        size_t count2 = 0;
        if (!vn_base64_decode(back.data(), back.size(), &count2, again.data(), m)) std::abort();
        if (count2 != count || (count && std::memcmp(back.data(), out.data(), count) != 0))
            std::abort();
    }
    // Encoding arbitrary bytes always round-trips.
    std::vector<char> enc(vn_base64_encoded_length(n));
    size_t e = vn_base64_encode(enc.data(), enc.size(), reinterpret_cast<const uint8_t*>(p), n);
    std::vector<uint8_t> dec(n);
    if (!vn_base64_decode(dec.data(), dec.size(), &count, enc.data(), e) || count != n ||
        (n && std::memcmp(dec.data(), p, n) != 0))
        std::abort();
    std::vector<char> small(room);
    (void)vn_base64_encode(small.data(), small.size(), reinterpret_cast<const uint8_t*>(p), n);

    (void)vn_hex_decode(out.data(), out.size(), &count, p, n);
    (void)vn_hex_encode(small.data(), small.size(), reinterpret_cast<const uint8_t*>(p), n);
    (void)vn_url_decode(small.data(), small.size(), p, n);
    std::string unescaped;
    (void)vn_xml_unescape(p, n, sink, &unescaped);
    (void)vn_xml_unescape_to_buffer(small.data(), small.size(), p, n);
    return 0;
}
