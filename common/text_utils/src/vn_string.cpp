/*
 * Implements bounded copying, comparing, searching, splitting and XML escaping for C strings and
 * for counted byte ranges. The public functions are mostly thin wrappers: comparisons go to three
 * templates that fold case at compile time, while most searches end in one index search built on
 * equalBytes. No state is kept between calls, and results go to caller buffers, callbacks or
 * pointers into the caller's data. Counted variants take an explicit length and need no terminator
 * on that argument; the others read up to the NUL.
 */
#include "common/text_utils/vn_string.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Folds only ASCII a to z, so 'a' (97) becomes 65 and bytes above 0x7F stay as they are, whatever
// the locale.
inline unsigned char upper(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}

// Callers must have ruled out equality first, since equal values would give 1.
inline int signedOrder(signed char a, signed char b) {
    return a < b ? -1 : 1;
}

// A shorter string ends in a 0 byte, which takes part in the ordering: "ab" against "abc" compares
// 0 with 'c' and gives -1. Because bytes are signed, "\x80" counts as -128 and sorts even before
// the empty string.
template <bool NoCase>
int compareTexts(const char* a, const char* b) {
    for (;; ++a, ++b) {
        signed char ca =
            static_cast<signed char>(NoCase ? upper(*a) : static_cast<unsigned char>(*a));
        signed char cb =
            static_cast<signed char>(NoCase ? upper(*b) : static_cast<unsigned char>(*b));
        if (ca != cb) return signedOrder(ca, cb);
        if (ca == 0) return 0;
    }
}

// Compares counted data with terminated text. If text ends early, its NUL differs from the data
// byte or matches a NUL there, so the loop returns before reading past the terminator.
template <bool NoCase>
int compareN(const char* data, size_t length, const char* text) {
    for (size_t i = 0; i < length; ++i) {
        signed char ca =
            static_cast<signed char>(NoCase ? upper(data[i]) : static_cast<unsigned char>(data[i]));
        signed char cb =
            static_cast<signed char>(NoCase ? upper(text[i]) : static_cast<unsigned char>(text[i]));
        if (ca != cb) return signedOrder(ca, cb);
        if (ca == 0) return 0;
    }
    // Reached only when all length bytes matched and none was NUL, so text[length] is still within
    // text. More text there makes data the smaller side: "ab" with length 2 against "abc" gives
    // -1.
    return text[length] == '\0' ? 0 : -1;
}

// A differing byte gives -1 or 1, but a common prefix gives the length difference, so "abcde"
// against "abc" returns 2. Callers should rely on the sign only. A NUL at the same place in both
// ends the comparison as equal, even when the lengths differ.
template <bool NoCase>
int compareLengths(const char* a, size_t aLength, const char* b, size_t bLength) {
    size_t common = aLength < bLength ? aLength : bLength;
    for (size_t i = 0; i < common; ++i) {
        signed char ca =
            static_cast<signed char>(NoCase ? upper(a[i]) : static_cast<unsigned char>(a[i]));
        signed char cb =
            static_cast<signed char>(NoCase ? upper(b[i]) : static_cast<unsigned char>(b[i]));
        if (ca != cb) return signedOrder(ca, cb);
        if (ca == 0) return 0;
    }
    // The length difference, kept inside int for very long data.
    if (aLength >= bLength)
        return aLength - bLength > size_t(INT_MAX) ? INT_MAX : int(aLength - bLength);
    return bLength - aLength > size_t(INT_MAX) ? -INT_MAX : -int(bLength - aLength);
}

// Unlike the comparisons above, this does not stop at a NUL, so binary data can be matched. Both
// ranges must hold length bytes; a length of 0 is equal.
bool equalBytes(const char* a, const char* b, size_t length, bool caseSensitive) {
    if (caseSensitive) return std::memcmp(a, b, length) == 0;
    for (size_t i = 0; i < length; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

}  // namespace

size_t vn_string_length(const char* text) {
    return std::strlen(text);
}

// size includes the terminator: with size 4 and length 6, three bytes are copied and out[3]
// becomes NUL. The result is the number of bytes stored, not the number wanted.
size_t vn_string_copy_n(char* out, size_t size, const char* data, size_t length) {
    if (size == 0) return 0;
    size_t n = length < size - 1 ? length : size - 1;
    // Skipping the empty copy lets data be null when length is 0, which memcpy itself does not
    // permit.
    if (n > 0) std::memcpy(out, data, n);
    out[n] = '\0';
    return n;
}

size_t vn_string_copy(char* out, size_t size, const char* text) {
    // Must come before strnlen, because size - 1 would wrap for 0. The bound also stops the scan
    // of a long text once the buffer would be full.
    if (size == 0) return 0;
    return vn_string_copy_n(out, size, text, strnlen(text, size - 1));
}

// Strips only the space character, so tabs stay. For "  a b  " begin is 2 and end is 5, leaving "a
// b"; for all spaces end stops at begin and the result is empty. Trimming precedes truncation, so
// a cut result can still end in a space.
size_t vn_string_copy_trimmed_n(char* out, size_t size, const char* data, size_t length) {
    size_t begin = 0;
    while (begin < length && data[begin] == ' ') ++begin;
    size_t end = length;
    while (end > begin && data[end - 1] == ' ') --end;
    return vn_string_copy_n(out, size, data + begin, end - begin);
}

size_t vn_string_copy_trimmed(char* out, size_t size, const char* text) {
    return vn_string_copy_trimmed_n(out, size, text, std::strlen(text));
}

int vn_string_compare(const char* a, const char* b) {
    return compareTexts<false>(a, b);
}
int vn_string_compare_nocase(const char* a, const char* b) {
    return compareTexts<true>(a, b);
}
int vn_string_compare_n(const char* data, size_t length, const char* text) {
    return compareN<false>(data, length, text);
}
int vn_string_compare_nocase_n(const char* data, size_t length, const char* text) {
    return compareN<true>(data, length, text);
}
int vn_string_compare_lengths(const char* a, size_t aLength, const char* b, size_t bLength) {
    return compareLengths<false>(a, aLength, b, bLength);
}
int vn_string_compare_nocase_lengths(const char* a, size_t aLength, const char* b, size_t bLength) {
    return compareLengths<true>(a, aLength, b, bLength);
}

bool vn_char_is_space(int character) {
    // isspace is undefined for negative values other than EOF, and a plain char above 0x7F may
    // arrive negative, hence the cast.
    return std::isspace(static_cast<unsigned char>(character)) != 0;
}

// Empty data counts as blank.
bool vn_string_is_blank(const char* data, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!vn_char_is_space(data[i])) return false;
    return true;
}

// Tries each start position in turn and returns the first match, or -1. An empty needle matches at
// 0, even in empty data.
long vn_memory_find_index(const char* data, size_t length, const char* needle, size_t needleLength,
                          bool caseSensitive) {
    if (needleLength == 0) return 0;
    if (needleLength > length) return -1;
    for (size_t i = 0; i + needleLength <= length; ++i) {
        if (equalBytes(data + i, needle, needleLength, caseSensitive)) return long(i);
    }
    return -1;
}

const char* vn_string_find_bytes(const char* data, size_t length, const char* needle,
                                 size_t needleLength, bool caseSensitive) {
    long i = vn_memory_find_index(data, length, needle, needleLength, caseSensitive);
    return i < 0 ? nullptr : data + i;
}

const char* vn_string_find(const char* text, const char* needle) {
    return std::strstr(text, needle);
}

const char* vn_string_find_n(const char* data, size_t length, const char* needle) {
    return vn_string_find_bytes(data, length, needle, std::strlen(needle), true);
}

const char* vn_string_find_nocase(const char* text, const char* needle) {
    return vn_string_find_bytes(text, std::strlen(text), needle, std::strlen(needle), false);
}

const char* vn_string_find_nocase_n(const char* data, size_t length, const char* needle) {
    return vn_string_find_bytes(data, length, needle, std::strlen(needle), false);
}

// Each element is matched from its first character, without skipping spaces after a separator. An
// empty prefix matches at once.
bool vn_string_list_has_prefix_nocase(const char* list, const char* prefix, char separator) {
    size_t prefixLength = std::strlen(prefix);
    const char* element = list;
    while (true) {
        const char* end = element;
        while (*end && *end != separator) ++end;
        // The length test keeps the comparison inside the element: "audio" has 5 bytes, so the
        // 6-byte prefix "audio/" cannot run on into the separator.
        if (size_t(end - element) >= prefixLength &&
            equalBytes(element, prefix, prefixLength, false))
            return true;
        if (*end == '\0') return false;
        element = end + 1;
    }
}

// Returns the last callback's result, or length if there was no token; a callback cannot stop the
// scan. Empty plain fields are skipped, but "" in quotes is reported with length 0. Separators
// inside quotes are text, and a quote inside a plain token is an ordinary character.
int vn_string_tokenize_quoted(const char* data, size_t length, vn_token_callback callback,
                              void* context, char separator) {
    enum { Between, Plain, Quoted } state = Between;
    size_t start = 0;
    int result = int(length);
    for (size_t i = 0; i < length; ++i) {
        char c = data[i];
        switch (state) {
            case Between:
                if (c == '"') {
                    state = Quoted;
                    start = i + 1;
                } else if (c != separator) {
                    state = Plain;
                    start = i;
                }
                break;
            case Quoted:
                if (c == '"') {
                    result = callback(context, data + start, i - start, 1, 1);
                    state = Between;
                }
                break;
            case Plain:
                if (c == separator) {
                    result = callback(context, data + start, i - start, 0, 1);
                    state = Between;
                }
                break;
        }
    }
    // Only a token still open at the end of the data gets a last argument of 0. Data ending in a
    // closing quote or a separator therefore never produces such a call.
    if (state != Between)
        result = callback(context, data + start, length - start, state == Quoted ? 1 : 0, 0);
    return result;
}

void vn_string_split_alternating(const char* data, size_t length, char separator,
                                 vn_field_callback first, vn_field_callback second, void* context) {
    bool firstTurn = true;
    size_t start = 0;
    // The index runs one past the data so that the end closes the last field; the length check
    // comes first, so data[length] is not read.
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && data[i] != separator) continue;
        if (i > start) (firstTurn ? first : second)(context, data + start, i - start);
        // The turn changes even for an empty field that was not reported, which keeps names and
        // values paired: after "k2==" the next field goes to first again.
        firstTurn = !firstTurn;
        start = i + 1;
    }
}

// Writes no terminator; the result is the byte count. A caller can go on from data + *consumed,
// but needs room for a whole entity plus one byte: with size 6 or less, a leading quote consumes
// nothing.
size_t vn_xml_escape_n(char* out, size_t size, size_t* consumed, const char* data, size_t length) {
    size_t o = 0;
    size_t i = 0;
    for (; i < length; ++i) {
        const char* entity = nullptr;
        switch (data[i]) {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                break;
        }
        if (entity) {
            size_t n = std::strlen(entity);
            if (o + n >= size) break;  // an entity must leave one byte free
            std::memcpy(out + o, entity, n);
            o += n;
        } else {
            // Plain bytes may fill the last place. With size 7, "a&b" puts 6 bytes before 'b',
            // which then takes index 6.
            if (o + 1 > size) break;
            out[o++] = data[i];
        }
    }
    if (consumed) *consumed = i;
    return o;
}

size_t vn_xml_escape_string(char* out, size_t size, size_t* consumed, const char* text) {
    return vn_xml_escape_n(out, size, consumed, text, std::strlen(text));
}
