// The decoder's packet entry and run: a stream of datagrams (each prefixed
// by a length byte pair, up to 64 KB) goes into one decoder with G.711,
// G.722 (on a 90 kHz clock when asked, for the clock fix-up), Opus, comfort
// noise and telephone events configured; after each datagram the decoder
// runs with request flags from the datagram's last byte. Byte 0: bits 0..3
// the audio-level extension ID, bit 4 DTMF detection, bit 5 suppression,
// bit 6 G.722 on 90 kHz, bit 7 a WAV-less RTP recording to /dev/null.
#include <cstddef>
#include <cstdint>

#include "common/memory_allocator/memory_allocator.h"
#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/speex_stuff/speex_interface.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

audio_codec_type codec(const char* name, int stream, uint32_t rate, uint32_t clock, uint16_t ms) {
    audio_codec_type t = {};
    t.name = name;
    t.sample_rate = rate;
    t.rtp_clock_rate = clock;
    t.frame_size_ms = ms;
    t.frames_per_rtp_packet = 1;
    t.stream_type_index = static_cast<uint8_t>(stream);
    return t;
}

bool installModules() {
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    ipp_audio_install_modules();
    vn_opus_install_modules();
    vn_speex_install_modules();
    webrtc_cn_install_module();
    rfc2833_install_module();
    return true;
}

bool dummyPut(void*, audioframe*) {
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool installed = installModules();
    (void)installed;
    if (size < 1) return 0;
    audio_decoder* d = audio_decoder_create(nullptr, nullptr, nullptr, "fuzz");
    const audio_codec_type types[] = {
        codec("g711a", AUDIO_STREAM_AUDIO, 8000, 8000, 20),
        codec("g711u", AUDIO_STREAM_AUDIO, 8000, 8000, 20),
        codec("g722", AUDIO_STREAM_AUDIO, 16000, (data[0] & 0x40) ? 90000 : 8000, 20),
        codec("opus", AUDIO_STREAM_AUDIO, 48000, 48000, 20),
        codec("speex_nb", AUDIO_STREAM_AUDIO, 8000, 8000, 20),
        codec("cn", AUDIO_STREAM_COMFORT_NOISE, 8000, 8000, 20),
        codec("rfc2833", AUDIO_STREAM_RFC2833, 8000, 8000, 20),
    };
    const int payload_types[] = {8, 0, 9, 111, 97, 13, 101};
    // A codec this build lacks is refused; its payloads then go undecoded.
    for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i)
        (void)audio_decoder_configure(d, payload_types[i], &types[i]);
    audio_decoder_set_rfc6464_id(d, data[0] & 0xF);
    audio_decoder_set_dtmf_detection(d, nullptr, nullptr, data[0] & 0x10, data[0] & 0x20, false);
    if (data[0] & 0x80) (void)audio_decoder_record_rtp(d, "/dev/null", true);  // /dev/null takes it
    audio_input_connection input;
    audio_input_connection_init(&input, nullptr);
    input.ops.put_frame = dummyPut;
    audio_connect(audio_decoder_get_output(d, 0), &input);
    size_t pos = 1;
    char report[4096];
    while (pos + 2 <= size) {
        size_t n = static_cast<size_t>((data[pos] << 8) | data[pos + 1]);
        pos += 2;
        if (n > size - pos) n = size - pos;
        rtp_packet* p = rtp_packet_create_from_data(nullptr, data + pos, n, "fuzz", false);
        audio_decoder_put_packet(d, p);
        rtp_packet_release(p);
        uint32_t flags = n > 0 ? data[pos + n - 1] & 0x7 : 0;
        pos += n;
        audio_decoder_run(d, flags);
        if (n > 0 && data[pos - 1] == 0xA5) audio_decoder_report(d, report, sizeof report, true);
    }
    audio_decoder_report(d, report, sizeof report, false);
    audio_disconnect(audio_decoder_get_output(d, 0));
    audio_input_connection_destroy(&input);
    audio_decoder_destroy(d);
    return 0;
}
