/*
 * Decides whether an object needs new SRTP settings, and sends them. The two steps are separate so
 * that a caller can take the first under its lock and do the second, which logs and messages the
 * object, after releasing it.
 */
#include "client_core/media/rtp_session_media/src/srtp_settings.h"

#include <cstdio>
#include <cstring>

#include "client_core/media/rtp_session_keying/keying.h"

namespace ClientCore {
namespace Media {

bool recordSrtpChoice(bool have, const CryptoAttribute& chosen, CryptoAttribute* programmed,
                      bool* has_programmed) {
    if (!have) {
        *has_programmed = false;
        // Having no crypto counts as a change each time, so a reset is sent again; afterwards even
        // the same key is programmed anew.
        return true;
    }
    if (*has_programmed && CryptoAttribute::equals(&chosen, programmed)) return false;
    *programmed = chosen;
    *has_programmed = true;
    return true;
}

void sendSrtpSettings(MediaControlChannel& control, uint64_t object, const char* role, bool have,
                      CryptoAttribute* chosen) {
    if (!have) {
        control.control(object, "srtp_reset\n", nullptr, 0);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "srtp_configure\nprofile %s\n",
                  srtpProfileName(chosen->suite));
    std::printf("%s SRTP profile %s\n", role, srtpProfileName(chosen->suite));
    control.control(object, text, chosen->keySalt, CRYPTO_KEY_SALT_SIZE);
    std::memset(chosen, 0, sizeof *chosen);
}

}  // namespace Media
}  // namespace ClientCore
