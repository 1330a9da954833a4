/*
 * Keeps two fixed tables of codec modules, one for encoders and one for decoders, and builds
 * codecs from them. Installing puts a module pointer in a numbered slot; creating walks the slots
 * from 0 upwards and takes the first module that yields a codec. The public functions only pick
 * the table and its size for the shared helpers.
 */
#include "media/audio/audio_connection/audio_codec.h"

#include <atomic>
#include <cstdio>

#include "media/audio/audio_util/audio_error.h"

namespace {

// Slots start out null, meaning empty. Only the pointer is kept, so an installed module must
// outlive its use here.
std::atomic<const audio_codec_module*> g_encoders[AUDIO_ENCODER_MODULES];
std::atomic<const audio_codec_module*> g_decoders[AUDIO_DECODER_MODULES];

int install(std::atomic<const audio_codec_module*>* registry, int count, int slot,
            const audio_codec_module* module) {
    if (slot < 0 || slot >= count) return AUDIO_E_INVALID;
    // Replaces whatever the slot held; a null module empties it.
    registry[slot].store(module);
    return AUDIO_OK;
}

void* createFrom(std::atomic<const audio_codec_module*>* registry, int count,
                 const audio_codec_type* codec_type, const audio_codec_module** module,
                 const char* name) {
    // Cleared first, so every failing return leaves the caller with a null module.
    if (module) *module = nullptr;
    if (!codec_type) return nullptr;
    for (int i = 0; i < count; ++i) {
        const audio_codec_module* m = registry[i].load();
        if (!m || !m->create) continue;
        void* codec = m->create(codec_type);
        // A null codec means this module declined the type, so the next slot gets its turn.
        if (!codec) continue;
        if (module) *module = m;
        if (m->control) {
            audio_codec_control control{};
            control.set_name = 1;
            control.name = name ? name : "";
            m->control(codec, &control);
        }
        return codec;
    }
    return nullptr;
}

int listFrom(std::atomic<const audio_codec_module*>* registry, int count, char* buffer,
             size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const audio_codec_module* m = registry[i].load();
        if (!m || !m->create || !m->names) continue;
        int n = snprintf(buffer + used, size - used, "%s ", m->names);
        if (n < 0) break;
        used += static_cast<size_t>(n);
        // snprintf returns the length it wanted, not what it wrote. With size 8, "AAAA " then
        // "BBBB " makes used 10; the buffer holds "AAAA BB", so 7 is returned.
        if (used >= size) {
            used = size - 1;
            break;
        }
    }
    return static_cast<int>(used);
}

}  // namespace

int audio_codec_install_encoder(int slot, const audio_codec_module* module) {
    return install(g_encoders, AUDIO_ENCODER_MODULES, slot, module);
}

int audio_codec_install_decoder(int slot, const audio_codec_module* module) {
    return install(g_decoders, AUDIO_DECODER_MODULES, slot, module);
}

void* audio_codec_create_encoder(const audio_codec_type* codec_type,
                                 const audio_codec_module** module, const char* name) {
    return createFrom(g_encoders, AUDIO_ENCODER_MODULES, codec_type, module, name);
}

void* audio_codec_create_decoder(const audio_codec_type* codec_type,
                                 const audio_codec_module** module, const char* name) {
    return createFrom(g_decoders, AUDIO_DECODER_MODULES, codec_type, module, name);
}

int audio_encoder_list_codecs(char* buffer, size_t size) {
    return listFrom(g_encoders, AUDIO_ENCODER_MODULES, buffer, size);
}

int audio_decoder_list_codecs(char* buffer, size_t size) {
    return listFrom(g_decoders, AUDIO_DECODER_MODULES, buffer, size);
}
