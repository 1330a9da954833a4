/*
 * Makes the recursive-mutex section behind the wrapper interface; the caller owns the returned
 * object.
 */
#include "media/audio/audio_device/critical_section_wrapper.h"

#include "media/audio/audio_device/src/critical_section_posix.h"

namespace webrtc {
inline namespace vn {

CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection() {
    return new CriticalSectionPosix();
}

}  // namespace vn
}  // namespace webrtc
