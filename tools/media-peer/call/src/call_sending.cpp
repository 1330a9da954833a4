// What a peer sends: its tone (a WAV blob the audio streamer plays), its
// coded pictures in real time (and the shared window painted with them),
// and the digits.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/media_framework/mf_helper.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "tools/media-peer/call/src/call_internal.h"
#include "tools/media-peer/call/x_content.h"
#include "tools/media-peer/peer_analysis.h"

namespace MediaPeer {

namespace {

constexpr double kLongestCall = 90;  // seconds of tone: more than any call lasts (60 s)

std::vector<uint8_t> wavOf(const std::vector<int16_t>& samples) {
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> file(44 + bytes);
    auto put = [&](size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(&file[0], "RIFF", 4);
    put(4, 36 + bytes, 4);
    std::memcpy(&file[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, kRate, 4);
    put(28, kRate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&file[36], "data", 4);
    put(40, bytes, 4);
    std::memcpy(&file[44], samples.data(), bytes);
    return file;
}

MfTestClient::VideoProducer* producerOf(mf_object_handle_t object) {
    MfTestClient::VideoProducer* p = nullptr;
    if (!mf_call_object(mf_helper_framework(), object, MfTestClient::kVideoProducerType,
                        MfTestClient::VideoProducerDetail::take, &p))
        return nullptr;
    return p;
}

// Paints the shared window with the content's coded picture of the frame.
void paintScreen(XContent* screen, uint32_t frame, const CallOptions& o) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, o.width, o.height, 0);
    if (!s) return;
    paintCodedPicture(s, kCodeContent + frame % kCodeSpan);
    screen->paint(s);
    videosurface_destroy(s);
}

}  // namespace

void playTone(Leg& audio, const CallOptions& o) {
    const std::vector<uint8_t> wav = wavOf(sineTone(kRate, kLongestCall, o.tone, o.toneLevel));
    const mf_object_handle_t blob = 0x7E570000u + (o.isA ? 1 : 2);
    // The helper's formatter is the framework's own: numbers go in as text.
    const std::string handle = std::to_string(blob);
    mf_helper_controlf_data(0, wav.data(), static_cast<uint32_t>(wav.size()),
                            "blob_upload\nhandle %s\nformat audio_wav", handle.c_str());
    mf_helper_controlf(audio.source, "blob_play\nhandle %s", handle.c_str());
}

// Real time: one coded picture per 33 ms to each video leg on the bases
// that sends (content through the X display when there is one: painted by
// the X client, grabbed off the screen), and, while the screen is shared,
// one into the shared window (the screen-grab source grabs it).
void feedPictures(std::vector<Leg*> legs, const CallOptions& o, XContent* screen, bool shareScreen,
                  std::atomic<bool>* stop) {
    std::vector<MfTestClient::VideoProducer*> producers;
    for (Leg* leg : legs) producers.push_back(producerOf(leg->source));
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t frame = 0; !stop->load(); ++frame) {
        if (shareScreen) paintScreen(screen, frame, o);
        for (size_t i = 0; i < legs.size(); ++i) {
            if (!producers[i]) continue;
            const bool content = std::strcmp(legs[i]->kind, "content") == 0;
            const uint32_t first =
                content ? kCodeContent : (o.isA ? kCodeCameraA : kCodeCameraB) + o.codeBase;
            videosurface* s =
                videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, o.width, o.height, 0);
            if (!s) continue;
            const uint32_t code = first + frame % kCodeSpan;
            paintCodedPicture(s, code);
            if (content && screen) {
                screen->paint(s);
                if (!screen->grab(s)) {
                    videosurface_destroy(s);
                    continue;
                }
            }
            s->timestamp = 90000 + static_cast<uint64_t>(frame) * 3000;
            if (!content) stampSentPicture(code);
            producers[i]->deliver(s);
            videosurface_destroy(s);
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * (frame + 1));
    }
}

// Telephone events: through the transmit half (which refuses them until the
// session may send), or straight to the encoder.
void sendDigits(Leg& audio, const std::string& digits) {
    if (audio.halves) {
        if (!waitFor([&] { return audio.halves->sendDtmf(digits); }, 10))
            std::printf("digits refused\n");
        return;
    }
    mf_helper_controlf_data(audio.encoder, digits.data(), static_cast<uint32_t>(digits.size()),
                            "dtmf_string\nmethod rfc2833\ncharacter_duration 100\n"
                            "character_gap 60");
}

}  // namespace MediaPeer
