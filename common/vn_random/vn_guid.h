// GUID value type (16 bytes in the GUID layout) and its text form
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower case). Pure functions,
// thread-safe. New GUIDs are random version-4 values from the OS CSPRNG.
#pragma once

#include <cstddef>
#include <cstdint>

struct vn_guid {
    uint32_t data1;  // stored in host (little-endian) order
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(vn_guid) == 16, "vn_guid is 16 bytes");

// Length of the text form, without and with its NUL.
constexpr size_t VN_GUID_STRING_LENGTH = 36;
constexpr size_t VN_GUID_STRING_SIZE = 37;

int vn_guid_create(vn_guid* out);  // 0 on success, negative when no randomness
void vn_guid_set_null(vn_guid* out);
bool vn_guid_null(const vn_guid* guid);
bool vn_guid_equal(const vn_guid* a, const vn_guid* b);
// The one order of GUIDs: the 16 stored bytes compared as unsigned bytes from
// the first (so data1 orders by its little-endian bytes, not its value).
// Negative, 0 or positive like memcmp.
int vn_guid_compare(const vn_guid* a, const vn_guid* b);

// Writes the 36 characters and a NUL when size >= 37; otherwise writes
// nothing and prints a diagnostic naming the buffer and the caller.
void guid_to_string(char* out, size_t size, const vn_guid* guid, const char* buffer_name,
                    const char* file, unsigned line);
#define VN_GUID_TO_STRING(out, guid) \
    guid_to_string((out), sizeof(out), (guid), #out, __FILE__, __LINE__)

// Writes exactly 36 characters into out (no NUL). Used by "%G".
void vn_guid_format(char out[36], const vn_guid* guid);

bool vn_guid_from_string(vn_guid* out, const char* text);
bool vn_guid_from_string_n(vn_guid* out, const char* data, size_t length);  // length <= 37

uint32_t vn_guid_hash(const vn_guid* guid);
uint32_t vn_guid_fnv_hash(const vn_guid* guid);

// UUID-standard byte order (bytes as stored).
bool vn_uuid_bytes_to_string(char* out, size_t size, const uint8_t* bytes, size_t count);
int vn_uuid_bytes_from_string(uint8_t* out, size_t size, const char* text);  // 16 or -1

inline bool operator==(const vn_guid& a, const vn_guid& b) {
    return vn_guid_equal(&a, &b);
}
inline bool operator!=(const vn_guid& a, const vn_guid& b) {
    return !vn_guid_equal(&a, &b);
}
// Comparator for ordered containers keyed by GUID, in vn_guid_compare order.
struct VnGuidLess {
    bool operator()(const vn_guid& a, const vn_guid& b) const {
        return vn_guid_compare(&a, &b) < 0;
    }
};
