// Small media utilities: a 32-bit hash, a multiply-with-carry pseudo-random
// generator, bounded formatting, option-string parsers, GUID comparison, the
// hidden test window and the default callbacks that stand where optional
// engines (the font renderer) are absent. Pure functions unless noted; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Multiplicative hash (multiplier 0x5BD1E995, seed 0xBEEF1234) of whole
// little-endian words, then of the remaining bytes; buffer must be 4-byte
// aligned (fatal otherwise).
uint32_t media_hash(const void* buffer, size_t length);
uint32_t media_hash_step(uint32_t hash, uint32_t value);

struct media_rand_state {
    uint32_t z;
    uint32_t w;
};
// A stuck state (such as 0, 0) is reseeded from the performance counter.
uint32_t media_rand_next(media_rand_state* state);
void media_rand_seed(media_rand_state* state, uint32_t z, uint32_t w);
// The process-wide state, read and written whole without a lock, so
// concurrent callers may get equal values.
uint32_t media_rand();

// Formats with the base library's printf; answers min(size, full length) so
// that calls can advance a write position without passing the end.
int media_snprintf(char* buffer, size_t size, const char* format, ...);
// Prints "error: %s\n" (1023 characters at most) to standard output.
void media_error_printf(const char* format, ...);
// Up to 8 hexadecimal digits from the start of text; 0 for null or empty.
uint32_t media_hex_to_int(const char* text);

// Option strings "name=value;name=value". A name matches whole names only
// ("fps" does not match "maxfps"); the value runs to ';' or the end (31
// characters at most) and is read with decimal atoi. True when found.
bool media_param_int_semicolon(const char* options, const char* name, int* out);
bool media_param_bool_semicolon(const char* options, const char* name, bool* out);
bool media_param_u16_semicolon(const char* options, const char* name, uint16_t* out);

bool media_guid_equal(const void* a, const void* b);  // 16 bytes each

// The hidden test window has no counterpart here: returns at once.
void media_dummy_window_start();

// Default callbacks of absent engines; arguments are ignored.
bool media_stub_true(...);
bool media_stub_true2(...);
bool media_stub_false(...);
void* media_stub_null(...);
void media_stub_nothing(...);
void media_stub_nothing2(...);
void media_stub_nothing3(...);
void media_stub_destroy(...);
void* mf_font_manager_create(...);
bool mf_font_load(...);
bool mf_font_destroy(...);
void mf_font_periodic(...);
