/*
 * Sends control texts to framework objects, dropping those for a zero handle, and makes names fit
 * to stand on one line of such a text.
 */
#include "client_core/media/video/sources/video_source.h"

#include <cstring>

namespace ClientCore {
namespace Media {

void VideoSource::send(const char* text, const void* data, uint32_t length) {
    if (source()) m_services.control(source(), text, data, length);
}

void VideoSource::sendTo(uint64_t object, const char* text) {
    if (object) m_services.control(object, text, nullptr, 0);
}

void sanitiseControlText(const char* text, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    if (text) {
        n = std::strlen(text);
        if (n > size - 1) {
            // Example: size 4 and "ab" plus a two-byte character: n becomes 3, text[3] is a
            // continuation byte, so n drops to 2 and "ab" remains.
            n = size - 1;
            // Do not leave half of a UTF-8 character at the end.
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        }
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            out[i] = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
        }
    }
    out[n] = '\0';
}

}  // namespace Media
}  // namespace ClientCore
