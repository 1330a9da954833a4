/*
 * Small helpers shared by media code: a 32-bit hash, a pseudo-random generator, bounded
 * formatting, hexadecimal parsing and lookup of name=value options. The hash and the generator
 * each build on a single step function, and callers may keep a generator state of their own or
 * draw from the process-wide one. The typed option readers all go through the integer reader,
 * which cuts the value out of the option string. The functions at the end ignore their arguments
 * and return fixed results.
 */
#include "media/media_common/media_util.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"

namespace {

// Odd, so multiplying modulo 2^32 loses nothing: two different words stay different after the
// mixing of k.
const uint32_t HASH_MULTIPLIER = 0x5BD1E995u;

// The process-wide generator's state (z in the low half, w in the high).
// Loaded and stored whole without a lock: concurrent callers may draw the
// same value, as before, but never read a torn or racing state.
std::atomic<uint64_t> g_rand{0};

// The text of option name in options: whole name, directly followed by '='.
const char* find_option(const char* options, const char* name) {
    if (!options || !name || !*name) {
        return nullptr;
    }
    size_t n = strlen(name);
    // Advancing by one character after a rejected hit lets a later one match: for "rate" in
    // "xrate=1;rate=2", the hit after 'x' is refused and the one after ';' returns "2".
    for (const char* p = options; (p = strstr(p, name)) != nullptr; ++p) {
        bool starts = p == options || p[-1] == ';' || p[-1] == ' ';
        if (starts && p[n] == '=') {
            return p + n + 1;
        }
    }
    return nullptr;
}

}  // namespace

uint32_t media_hash_step(uint32_t hash, uint32_t k) {
    k *= HASH_MULTIPLIER;
    k ^= k >> 24;
    k *= HASH_MULTIPLIER;
    return (hash * HASH_MULTIPLIER) ^ k;
}

// The buffer must be 4-byte aligned. Words are assembled low byte first whatever the machine's
// byte order, and each leftover byte takes a full step of its own: 7 bytes make one word step and
// three byte steps.
uint32_t media_hash(const void* buffer, size_t length) {
    vn_media_assert((reinterpret_cast<uintptr_t>(buffer) & (4 - 1)) == 0,
                    "(((uintptr_t)p) & (4-1))==0");
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    uint32_t h = 0xBEEF1234u;
    size_t words = length / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        h = media_hash_step(h, k);
        p += 4;
    }
    for (size_t i = 0; i < length % 4; ++i) {
        h = media_hash_step(h, p[i]);
    }
    return h;
}

// Two multiply-with-carry generators, each holding its value in the low 16 bits and its carry in
// the high 16. A half that maps to itself, as 0 does, would stay stuck, so it is replaced from the
// tick counter. This also lets a zeroed state start without a seed.
uint32_t media_rand_next(media_rand_state* s) {
    uint32_t z = 36969u * (s->z & 0xFFFFu) + (s->z >> 16);
    if (z == s->z) {
        uint64_t t = media_counter_ticks();
        z = static_cast<uint32_t>(t) ^ static_cast<uint32_t>(t >> 32);
    }
    uint32_t w = 18000u * (s->w & 0xFFFFu) + (s->w >> 16);
    if (w == s->w) {
        uint64_t t = media_counter_ticks();
        w = static_cast<uint32_t>(t) ^ static_cast<uint32_t>(t >> 24);
    }
    s->z = z;
    s->w = w;
    return w + (z << 16);
}

void media_rand_seed(media_rand_state* s, uint32_t z, uint32_t w) {
    s->z = z;
    s->w = w;
}

uint32_t media_rand() {
    uint64_t packed = g_rand.load(std::memory_order_relaxed);
    media_rand_state state = {static_cast<uint32_t>(packed), static_cast<uint32_t>(packed >> 32)};
    uint32_t value = media_rand_next(&state);
    // Packs the halves in the order in which they are unpacked above: z low, w high.
    g_rand.store(static_cast<uint64_t>(state.w) << 32 | state.z, std::memory_order_relaxed);
    return value;
}

int media_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vn_vsnprintf(buffer, size, format, args);
    va_end(args);
    // A negative result becomes 0, and one of size or more is reported as size, so the return
    // value stays within 0 to size.
    if (n < 0) {
        return 0;
    }
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size);
}

void media_error_printf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text is passed as an argument, so a percent sign in it is not read as a format
    // again.
    vn_stdout_printf("error: %s\n", text);
}

uint32_t media_hex_to_int(const char* text) {
    uint32_t value = 0;
    if (!text) {
        return 0;
    }
    // Eight digits fill the 32 bits, so nothing is shifted out. Parsing ends at the first other
    // character: "1F" gives 1, then 1 << 4 | 15 = 31, while "0x1F" stops at the x and gives 0.
    for (int i = 0; i < 8 && text[i]; ++i) {
        char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            break;
        }
        value = value << 4 | digit;
    }
    return value;
}

// Leaves out untouched and returns false when the option is absent, so callers can preset a
// default. At most 31 characters of the value are read, and text that is not a number yields 0
// with a true return.
bool media_param_int_semicolon(const char* options, const char* name, int* out) {
    const char* value = find_option(options, name);
    if (!value) {
        return false;
    }
    char text[32];
    size_t n = 0;
    while (value[n] && value[n] != ';' && n < sizeof(text) - 1) {
        text[n] = value[n];
        ++n;
    }
    text[n] = '\0';
    *out = atoi(text);
    return true;
}

bool media_param_bool_semicolon(const char* options, const char* name, bool* out) {
    int value = 0;
    if (!media_param_int_semicolon(options, name, &value)) {
        return false;
    }
    *out = value != 0;
    return true;
}

bool media_param_u16_semicolon(const char* options, const char* name, uint16_t* out) {
    int value = 0;
    if (!media_param_int_semicolon(options, name, &value)) {
        return false;
    }
    *out = static_cast<uint16_t>(value);
    return true;
}

bool media_guid_equal(const void* a, const void* b) {
    return memcmp(a, b, 16) == 0;
}

void media_dummy_window_start() {}

bool media_stub_true(...) {
    return true;
}
bool media_stub_true2(...) {
    return true;
}
bool media_stub_false(...) {
    return false;
}
void* media_stub_null(...) {
    return nullptr;
}
void media_stub_nothing(...) {}
void media_stub_nothing2(...) {}
void media_stub_nothing3(...) {}
void media_stub_destroy(...) {}
void* mf_font_manager_create(...) {
    return nullptr;
}
bool mf_font_load(...) {
    return true;
}
bool mf_font_destroy(...) {
    return true;
}
void mf_font_periodic(...) {}
