/*
 * Keeps the encoder and decoder registries as two fixed tables of atomic module pointers. Start-up
 * code fills the slots; creating a codec then walks a table from slot 0 and stops at the first
 * module that answers a context, and listing walks the same table in the same order. The remaining
 * functions are plain calculations that touch no shared state: comparing and hashing codec
 * descriptions, turning loss reports into encoder hints and working out RTP timestamp steps.
 */
#include "media/records/audio_connection/audio_codec.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Static storage starts out null, and null is what the walks below take for an empty slot.
std::atomic<const audio_codec_module*> g_encoders[AUDIO_ENCODER_MODULES];
std::atomic<const audio_codec_module*> g_decoders[AUDIO_DECODER_MODULES];

// Stores the pointer, not a copy, so the module must live as long as the registry is used.
// Installing into a filled slot replaces what was there.
int install(std::atomic<const audio_codec_module*>* registry, int count, int slot,
            const audio_codec_module* module) {
    if (slot < 0 || slot >= count) return audio_connection_error(audio_error_kind::invalid);
    registry[slot].store(module);
    return AUDIO_OK;
}

void* createFrom(std::atomic<const audio_codec_module*>* registry, int count,
                 const audio_codec_type* codec_type, const audio_codec_module** module,
                 const char* name) {
    // Cleared before any early return, so a caller never keeps an old module beside a null
    // context.
    if (module) *module = nullptr;
    if (!codec_type) return nullptr;
    for (int i = 0; i < count; ++i) {
        const audio_codec_module* m = registry[i].load();
        if (!m || !m->create) continue;
        void* codec = m->create(codec_type);
        if (!codec) continue;
        // The caller needs this module to process and destroy the context, since the context
        // itself doesn't tell who made it.
        if (module) *module = m;
        if (m->control) {
            // Zeroed first, so the module sees set_name as the only request. The name is never
            // null here: a missing one becomes the empty text.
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
        // snprintf answers the length it wanted to write, not what fitted. With size 8 and a
        // longer first list, 7 characters and the terminator are written, used passes size, and
        // the answer is cut back to 7.
        used += static_cast<size_t>(n);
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

bool audio_codec_type_equal(const audio_codec_type& a, const audio_codec_type& b) {
    // With a null on either side the pointers are compared, which is true only when both are null;
    // strcmp never sees a null.
    const bool sameName =
        (a.name == nullptr || b.name == nullptr) ? a.name == b.name : strcmp(a.name, b.name) == 0;
    return sameName && a.sample_rate == b.sample_rate && a.rtp_clock_rate == b.rtp_clock_rate &&
           a.bit_rate == b.bit_rate && a.frame_size_ms == b.frame_size_ms &&
           a.frames_per_rtp_packet == b.frames_per_rtp_packet && a.unused_count == b.unused_count &&
           a.stream_type_index == b.stream_type_index && a.unused_byte == b.unused_byte;
}

namespace {

// 64-bit FNV-1a, fed one field at a time.
struct FieldHash {
    uint64_t value = 14695981039346656037ull;
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= bytes[i];
            value *= 1099511628211ull;
        }
    }
    // For integer fields, which have no padding bytes; the bytes go in as they lie in memory, so
    // the hash is good within a process, not as a stored format.
    template <typename T>
    void addField(T field) {
        add(&field, sizeof field);
    }
};

}  // namespace

// Feeds the same fields that audio_codec_type_equal compares, so equal descriptions hash alike. A
// field added to one must be added to the other.
size_t audio_codec_type_hash(const audio_codec_type& type) {
    FieldHash h;
    if (type.name) h.add(type.name, strlen(type.name) + 1);  // the terminator ends the text
    h.addField(type.sample_rate);
    h.addField(type.rtp_clock_rate);
    h.addField(type.bit_rate);
    h.addField(type.frame_size_ms);
    h.addField(type.frames_per_rtp_packet);
    h.addField(type.unused_count);
    h.addField(type.stream_type_index);
    h.addField(type.unused_byte);
    return static_cast<size_t>(h.value);
}

int audio_codec_loss_percent(uint16_t packet_loss) {
    // Adding 128 rounds to the nearest percent: hint 2 gives 328 / 256 = 1, hint 1 gives 228 / 256
    // = 0. Hints above 255 can pass 100, hence the cap.
    const int percent = (static_cast<int>(packet_loss) * 100 + 128) / 256;
    return percent > 100 ? 100 : percent;
}

int audio_codec_smooth_loss_hint(int current, int loss) {
    const int cut = loss > 255 ? 255 : (loss < 0 ? 0 : loss);
    if (cut > current) return (current + cut + 1) / 2;
    // Also taken when the report equals the hint, which then stays put: 255 x 15 + 255 + 8 = 4088,
    // and 4088 / 16 = 255.
    return (current * 15 + cut + 8) / 16;
}

uint32_t audio_codec_packet_timestamp_step(const audio_codec_type& type) {
    if (type.sample_rate == 0) return 0;
    // Widened before multiplying, since the product of the three fields can pass 32 bits before
    // the division by 1000.
    const uint64_t samples = static_cast<uint64_t>(type.frame_size_ms) *
                             type.frames_per_rtp_packet * type.sample_rate / 1000;
    // A clock rate of 0 counts as the sample rate.
    if (type.rtp_clock_rate == 0 || type.rtp_clock_rate == type.sample_rate)
        return static_cast<uint32_t>(samples);
    // Multiplies before dividing to keep precision: 20 ms at 16000 Hz is 320 samples, and with a
    // clock of 8000 that becomes 320 x 8000 / 16000 = 160.
    return static_cast<uint32_t>(samples * type.rtp_clock_rate / type.sample_rate);
}
