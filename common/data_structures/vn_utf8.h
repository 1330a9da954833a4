// Bounded UTF-8 helpers. They report problems through a status word that
// they OR bits into (callers start it at 0): VN_UTF8_NO_ROOM when the
// output ran out, VN_UTF8_BAD_INPUT for a bad lead byte or a truncated,
// malformed or overlong sequence. Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    VN_UTF8_NO_ROOM = 1,
    VN_UTF8_BAD_INPUT = 2,
};

// 1-4 from the lead byte, -1 for a bad lead byte or available == 0.
int vn_utf8_sequence_length(const char* data, size_t available);
size_t vn_utf8_count_chars(const char* data, size_t length, uint32_t* status);
// Copies the sequence at position; returns its length (0 when bad).
int vn_utf8_copy_char(char* out, size_t out_size, const char* data, size_t length, size_t position,
                      uint32_t* status);
// ASCII upper-cased, other sequences copied; no NUL. Returns bytes written.
size_t vn_utf8_copy_uppercase(char* out, size_t out_size, const char* data, size_t length,
                              uint32_t* status);
// Counts continuation bytes at the start and an incomplete sequence (or
// surplus continuation bytes) at the end.
bool vn_utf8_trim_partial(size_t* leading, size_t* trailing, const char* data, size_t length);
// Stops after a NUL (stored and counted).
size_t vn_utf8_decode(uint32_t* code_points, size_t count, const char* data, size_t length,
                      uint32_t* status);
size_t vn_utf8_ascii_to_ucs4(uint32_t* code_points, size_t count, const char* data, size_t length,
                             uint32_t* status);
