// A blob upload with arbitrary parameters and data: the message text goes
// through the global parser, then the data is registered and its format part
// filled in as "blob_upload" does, read back through a copy and destroyed.
// Nothing may be read outside the data, and the table must be empty again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_framework/mf_blob.h"
#include "media/media_framework/mf_global_message.h"
#include "media/records/videosurface/videosurface.h"

// Input: 2 bytes of text length, the message text, then the blob's data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 2) return 0;
    size_t text_length = (input[0] | size_t{input[1]} << 8) % (size - 1);
    std::vector<char> text(input + 2, input + 2 + text_length);
    text.push_back('\0');
    const uint8_t* data = input + 2 + text_length;
    uint32_t data_length = static_cast<uint32_t>(size - 2 - text_length);
    mf_global_parameters p;
    std::memset(&p, 0, sizeof p);
    // An unknown name leaves the parameters cleared, which the upload takes as they are.
    (void)mf_global_message_parse(nullptr, &p, text.data(), static_cast<uint32_t>(text_length));
    uint64_t handle = p.handle ? p.handle : 1;
    uint32_t fmt = p.format == MF_FORMAT_IMAGE_ARGB    ? BLOB_FORMAT_IMAGE_ARGB
                   : p.format == MF_FORMAT_AUDIO_WAV   ? BLOB_FORMAT_AUDIO_WAV
                   : p.format == MF_FORMAT_AUDIO_PCM16 ? BLOB_FORMAT_AUDIO_PCM16
                                                       : BLOB_FORMAT_NONE;
    if (!mf_blob_create(handle, data, data_length, fmt)) return 0;
    mf_blob_set_image(handle, p.image_width, p.image_height, p.image_stride);
    mf_blob_parse_wav(handle);
    mf_blob_set_pcm16(handle, p.audio_sample_rate, static_cast<uint16_t>(p.audio_num_channels));
    uint64_t copy = handle + 1;
    bool copied = mf_blob_copy(handle, copy);
    mf_blob* source = mf_blob_find_source(copied ? copy : handle);
    if (!source) __builtin_trap();
    // Every sample a player would read lies inside the data.
    if (source->audio.samples) {
        const uint8_t* first = reinterpret_cast<const uint8_t*>(source->audio.samples);
        size_t bytes = size_t(source->audio.sample_count) * 2;
        if (first < source->data.get() || first + bytes > source->data.get() + source->data_size)
            __builtin_trap();
        volatile int32_t sum = 0;
        for (int32_t i = 0; i < source->audio.sample_count; ++i) sum += source->audio.samples[i];
    }
    if (videosurface* surface = mf_blob_get_surface(copied ? copy : handle))
        videosurface_destroy(surface);
    mf_blob_destroy(handle);
    if (copied) mf_blob_destroy(copy);
    if (mf_blob_in_use() != 0) __builtin_trap();
    return 0;
}
