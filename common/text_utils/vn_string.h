// Bounded string helpers and escaping. A "text" is NUL-terminated; "data"
// comes with a length and needs no NUL. Nothing reads past a given length
// or writes past a given size. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

size_t vn_string_length(const char* text);
// Copy min(length, size - 1) characters and a NUL; size 0 writes nothing.
size_t vn_string_copy(char* out, size_t size, const char* text);
size_t vn_string_copy_n(char* out, size_t size, const char* data, size_t length);
// The same after dropping leading and trailing ' '.
size_t vn_string_copy_trimmed(char* out, size_t size, const char* text);
size_t vn_string_copy_trimmed_n(char* out, size_t size, const char* data, size_t length);

// Bytes compare as signed chars.
int vn_string_compare(const char* a, const char* b);
int vn_string_compare_n(const char* data, size_t length, const char* text);
int vn_string_compare_lengths(const char* a, size_t a_length, const char* b, size_t b_length);
int vn_string_compare_nocase(const char* a, const char* b);
int vn_string_compare_nocase_n(const char* data, size_t length, const char* text);
int vn_string_compare_nocase_lengths(const char* a, size_t a_length, const char* b,
                                     size_t b_length);

bool vn_char_is_space(int character);
bool vn_string_is_blank(const char* data, size_t length);

// An empty needle is found at the start.
const char* vn_string_find(const char* text, const char* needle);
const char* vn_string_find_n(const char* data, size_t length, const char* needle);
const char* vn_string_find_nocase(const char* text, const char* needle);
const char* vn_string_find_nocase_n(const char* data, size_t length, const char* needle);
long vn_memory_find_index(const char* data, size_t length, const char* needle, size_t needle_length,
                          bool case_sensitive);  // -1 when absent
const char* vn_string_find_bytes(const char* data, size_t length, const char* needle,
                                 size_t needle_length, bool case_sensitive);

bool vn_string_list_has_prefix_nocase(const char* list, const char* prefix, char separator);

// callback(context, token, length, quoted, more) for each token; returns
// the last callback's result, or length when no callback ran.
typedef int (*vn_token_callback)(void* context, const char* token, size_t length, int quoted,
                                 int more);
int vn_string_tokenize_quoted(const char* data, size_t length, vn_token_callback callback,
                              void* context, char separator);

typedef void (*vn_field_callback)(void* context, const char* field, size_t length);
void vn_string_split_alternating(const char* data, size_t length, char separator,
                                 vn_field_callback first, vn_field_callback second, void* context);

// XML-escapes into out (no NUL written); *consumed gets the input characters
// used. Stops at the first character that does not fit.
size_t vn_xml_escape_string(char* out, size_t size, size_t* consumed, const char* text);
size_t vn_xml_escape_n(char* out, size_t size, size_t* consumed, const char* data, size_t length);
