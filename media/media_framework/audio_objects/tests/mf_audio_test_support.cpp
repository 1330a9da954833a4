/*
 * Hands the shared test client a setup function that installs the allocator, the IPP audio and
 * codec modules and the audio object types.
 */
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"

#include "common/memory_allocator/memory_allocator.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_framework/audio_objects/mf_audio_objects.h"

namespace AudioObjectsTest {

namespace {

void prepare() {
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    ipp_audio_install_modules();
    vn_opus_install_modules();
    webrtc_cn_install_module();
    rfc2833_install_module();
    mf_audio_objects_register();
}

// Initialising this constant makes the configure call during static initialisation, so tests need
// no setup call; nothing here reads its value.
[[maybe_unused]] const bool configured = MfTestClient::configure("audio objects", prepare);

}  // namespace

}  // namespace AudioObjectsTest
