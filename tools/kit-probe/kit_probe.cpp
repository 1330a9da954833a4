// kit-probe: the kit glue by hand.
//   kit-probe speech encode CODEC IN.s16 OUT.bin   raw 16-bit mono at the codec's rate
//   kit-probe speech decode CODEC IN.bin OUT.s16   one codec frame per packet
//   kit-probe dtmf IN.s16 RATE                     prints each digit reported
//   kit-probe jpeg IN.jpg OUT.jpg [QUALITY]        decodes to a surface, says
//                                                  what it is, encodes it again
// CODEC: g711a g711u g722 g729a g7231 (G.722.1 and G.728 have no codec here).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_dtmf_detect.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_interface_image.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/records/audioframe/audioframe.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// Replaces whatever out held. Only a file that cannot be opened gives false; an empty file
// succeeds and leaves out empty, so the callers then see zero frames or a failed decode.
bool readFile(const char* path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool writeFile(const char* path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

const char kUsage[] =
    "usage: kit-probe speech encode|decode CODEC IN OUT\n"
    "       kit-probe dtmf IN.s16 RATE\n"
    "       kit-probe jpeg IN.jpg OUT.jpg [QUALITY]\n";
const char kAbout[] =
    "The codec kit by hand. speech: raw 16-bit mono at the codec's rate, one\n"
    "codec frame per packet; CODEC is g711a, g711u, g722, g729a or g7231 (G.722.1\n"
    "and G.728 have no codec here). dtmf prints each digit the detector reports.\n"
    "jpeg decodes to a surface, says what it is and encodes it again (quality 75\n"
    "unless given).\n";

// Exit status 2 stands for a bad command line, apart from the 1 that a failed run returns. The
// text goes to stderr, so it does not mix with results on stdout.
int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// Looks the codec up by name alone, then copies the row's rates and frame length into the type
// that the coder is created from. An unknown name leaves those fields zero; the caller notices by
// looking the type up again and getting null.
audio_codec_type typeOf(const char* name) {
    audio_codec_type type{};
    type.name = name;
    const ipp_audio_codec_row* row = ipp_audio_codec_find(&type);
    if (row) {
        type.sample_rate = row->sample_rate;
        type.bit_rate = row->bit_rate;
        type.frame_size_ms = row->frame_size_ms;
    }
    return type;
}

int speech(bool encode, const char* codec, const char* inPath, const char* outPath) {
    audio_codec_type type = typeOf(codec);
    const ipp_audio_codec_row* row = ipp_audio_codec_find(&type);
    std::vector<uint8_t> input, output;
    if (!row || !readFile(inPath, &input)) {
        fprintf(stderr, "kit-probe: unknown codec or unreadable %s\n", inPath);
        return 1;
    }
    // A codec can have a row and still no coder, hence the separate null check and message below.
    void* coder = encode ? ipp_audio_encoder_create(&type) : ipp_audio_decoder_create(&type);
    if (!coder) {
        fprintf(stderr, "kit-probe: no %s %s here\n", codec, encode ? "encoder" : "decoder");
        return 1;
    }
    // Samples in one frame: a 20 ms frame at 8000 Hz gives 8000 / 1000 * 20 = 160.
    const int frameSamples = static_cast<int>(row->sample_rate / 1000 * row->frame_size_ms);
    // Milliseconds times bits per second is 8000 times the byte count, and adding 4000 rounds to
    // the nearest byte. A 30 ms frame at 6300 bit/s gives (189000 + 4000) / 8000 = 24.
    const int frameBytes = (row->frame_size_ms * static_cast<int>(type.bit_rate) + 4000) / 8000;
    // Input bytes per call: 16-bit samples take two bytes each when encoding, and one coded frame
    // is taken when decoding.
    const int step = encode ? frameSamples * 2 : frameBytes;
    std::vector<uint8_t> buffer(8192);
    int frames = 0, status = 0;
    // Only whole frames are coded; a shorter tail is dropped, though the summary's input size
    // still counts it. The first nonzero status ends the loop.
    for (size_t at = 0; at + step <= input.size() && status == 0; at += step, frames++) {
        int used = 0, bytes = 0;
        status = encode ? ipp_audio_encode(coder, &input[at], step, &used, buffer.data(),
                                           static_cast<int>(buffer.size()), &bytes)
                        : ipp_audio_decode(coder, &input[at], step, &used, buffer.data(),
                                           static_cast<int>(buffer.size()), &bytes);
        // The buffer is reused for each frame, so only the bytes this call reported are kept.
        output.insert(output.end(), buffer.begin(), buffer.begin() + bytes);
    }
    // The coder is released before the status is looked at, so a failed run frees it too, through
    // the destroy call that matches its create.
    if (encode) {
        ipp_audio_encoder_destroy(coder);
    } else {
        ipp_audio_decoder_destroy(coder);
    }
    // The output file is not touched when coding failed. A printed status of 0 therefore means
    // that the write failed.
    if (status != 0 || !writeFile(outPath, output)) {
        fprintf(stderr, "kit-probe: failed (%d)\n", status);
        return 1;
    }
    printf("%s %s: %d frames, %zu bytes in, %zu bytes out\n", codec, encode ? "encoded" : "decoded",
           frames, input.size(), output.size());
    return 0;
}

int dtmf(const char* inPath, int rate) {
    std::vector<uint8_t> input;
    // The lower limit also catches text that atoi turned into 0, and keeps the frame length below
    // at 80 samples or more.
    if (!readFile(inPath, &input) || rate < 4000) return usage();
    dtmf_detector* detector = dtmf_detector_create();
    // Integer division: 8000 Hz gives 160 samples, 11025 Hz gives 220, slightly under 20 ms.
    const int frame = rate / 50;  // 20 ms
    // Samples are read in the host's byte order; halving the size leaves out an odd last byte.
    const std::vector<int16_t> samples(
        reinterpret_cast<const int16_t*>(input.data()),
        reinterpret_cast<const int16_t*>(input.data()) + input.size() / 2);
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        audioframe* f =
            audioframe_new_from_s16(audioframe_default_context(), &samples[at], frame, 1);
        if (!f) break;
        // The constructor call above takes no rate, so it is set here before the detector sees the
        // frame.
        f->metadata.sample_rate = static_cast<uint32_t>(rate);
        int tone = -1;
        const int digit = dtmf_detect(detector, f, &tone);
        // A negative result means no digit to print; otherwise it indexes the 16 characters. The
        // time is the start of the reporting frame: sample 1600 at 8000 Hz prints 0.200 s.
        if (digit >= 0)
            printf("%.3f s: digit %c\n", static_cast<double>(at) / rate, "0123456789*#ABCD"[digit]);
        audioframe_release(f);
    }
    dtmf_detector_destroy(detector);
    return 0;
}

int jpeg(const char* inPath, const char* outPath, int quality) {
    std::vector<uint8_t> input;
    if (!readFile(inPath, &input)) return usage();
    videosurface_ensure_init();
    videosurface* s = ipp_jpeg_decode_to_surface(input.data(), input.size());
    if (!s) {
        fprintf(stderr, "kit-probe: %s does not decode\n", inPath);
        return 1;
    }
    printf("%s: %dx%d %s\n", inPath, s->width, s->height,
           s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ? "YUV 4:2:0" : "32-bit RGB");
    // Stays 0 for an RGB surface, so a run that only describes the picture exits with success and
    // writes no output file.
    int status = 0;
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        ipp_jpeg_params params{};
        params.quality = quality;
        params.mode = 1;
        std::vector<uint8_t> out;
        status = ipp_jpeg_encode_surface(s, &params, &out);
        if (status == 0 && writeFile(outPath, out))
            printf("%s: %zu bytes at quality %d\n", outPath, out.size(), quality);
    } else {
        printf("kit-probe: only YUV 4:2:0 surfaces are encoded again\n");
    }
    // The surface belongs to this function once decoded, and both branches meet here to release
    // it.
    videosurface_destroy(s);
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    // Installed before any command runs, so that the kit has its allocator by the time a coder,
    // detector or surface is created.
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    if (argc == 6 && strcmp(argv[1], "speech") == 0 &&
        (strcmp(argv[2], "encode") == 0 || strcmp(argv[2], "decode") == 0))
        return speech(strcmp(argv[2], "encode") == 0, argv[3], argv[4], argv[5]);
    if (argc == 4 && strcmp(argv[1], "dtmf") == 0) return dtmf(argv[2], atoi(argv[3]));
    // Quality is optional and falls back to 75; text that is not a number becomes 0 through atoi.
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "jpeg") == 0)
        return jpeg(argv[2], argv[3], argc == 5 ? atoi(argv[4]) : 75);
    return usage();
}
