/*
 * Counts, copies, upper-cases, trims and decodes UTF-8 text held as bytes with a length. Counting
 * and both copy functions validate through checkSequence and stop at the first bad sequence, while
 * vn_utf8_decode keeps its own state from byte to byte and carries on after an error. Problems are
 * reported by OR-ing bits into *status, and no function here clears it, so the caller must set it
 * beforehand.
 */
#include "common/data_structures/vn_utf8.h"

#include <cstring>

namespace {

enum SequenceCheck { SequenceOk, SequenceBadLead, SequencePastEnd, SequenceMalformed };

inline bool isContinuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Looks at the high bits only, so 0xC0 or 0xF5 still get a length; checkSequence rejects those.
// Continuation bytes and 0xF8 upward give -1.
int leadLength(uint8_t b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return -1;
}

// Checks the sequence at p as far as the available bytes allow. Overlong
// forms and values above U+10FFFF count as malformed, as does a lead byte
// followed by something other than a continuation byte.
SequenceCheck checkSequence(const uint8_t* p, size_t available, int* length) {
    int n = available > 0 ? leadLength(p[0]) : -1;
    *length = n;
    if (n < 0) return SequenceBadLead;
    if (n == 1) return SequenceOk;
    if (n == 2 && p[0] < 0xC2) return SequenceMalformed;
    if (p[0] > 0xF4) return SequenceMalformed;
    // Checks just the bytes that exist, so a wrong byte in a cut-off sequence is reported as
    // malformed, not as past the end.
    size_t present = size_t(n) < available ? size_t(n) : available;
    for (size_t k = 1; k < present; ++k)
        if (!isContinuation(p[k])) return SequenceMalformed;
    if (present >= 2) {
        // The second byte decides the limits: E0 A0 starts at U+0800, F0 90 at U+10000, and F4 8F
        // is the last prefix up to U+10FFFF.
        if (p[0] == 0xE0 && p[1] < 0xA0) return SequenceMalformed;
        if (p[0] == 0xF0 && p[1] < 0x90) return SequenceMalformed;
        if (p[0] == 0xF4 && p[1] >= 0x90) return SequenceMalformed;
    }
    return size_t(n) > available ? SequencePastEnd : SequenceOk;
}

}  // namespace

int vn_utf8_sequence_length(const char* data, size_t available) {
    if (available == 0) return -1;
    return leadLength(static_cast<uint8_t>(data[0]));
}

size_t vn_utf8_count_chars(const char* data, size_t length, uint32_t* status) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    size_t count = 0;
    size_t i = 0;
    while (i < length) {
        int n;
        SequenceCheck check = checkSequence(p + i, length - i, &n);
        if (check == SequenceBadLead || check == SequenceMalformed) {
            *status |= VN_UTF8_BAD_INPUT;
            break;
        }
        // A cut-off final character is counted too: 'A' followed by a lone 0xE2 gives 2 with the
        // bad-input bit set.
        ++count;
        if (check == SequencePastEnd) {
            *status |= VN_UTF8_BAD_INPUT;
            break;
        }
        i += size_t(n);
    }
    return count;
}

// A positive result is the length of the character, even when it was cut off or did not fit and
// nothing was written, so the caller has to look at *status too.
int vn_utf8_copy_char(char* out, size_t out_size, const char* data, size_t length, size_t position,
                      uint32_t* status) {
    if (position >= length) {
        *status |= VN_UTF8_BAD_INPUT;
        return 0;
    }
    int n;
    SequenceCheck check =
        checkSequence(reinterpret_cast<const uint8_t*>(data) + position, length - position, &n);
    if (check == SequenceBadLead || check == SequenceMalformed) {
        *status |= VN_UTF8_BAD_INPUT;
        return 0;
    }
    if (check == SequencePastEnd) {
        *status |= VN_UTF8_BAD_INPUT;
        return n;
    }
    if (out_size < size_t(n)) {
        *status |= VN_UTF8_NO_ROOM;
        return n;
    }
    std::memcpy(out, data + position, size_t(n));
    return n;
}

// The result is both bytes read and bytes written, as upper-casing here changes only a-z and keeps
// lengths. No terminator is added.
size_t vn_utf8_copy_uppercase(char* out, size_t out_size, const char* data, size_t length,
                              uint32_t* status) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    size_t i = 0;
    while (i < length) {
        int n;
        if (checkSequence(p + i, length - i, &n) != SequenceOk) {
            *status |= VN_UTF8_BAD_INPUT;
            break;
        }
        // i never exceeds out_size, since it grows only after this check, so the subtraction
        // cannot wrap.
        if (out_size - i < size_t(n)) {
            *status |= VN_UTF8_NO_ROOM;
            break;
        }
        if (n == 1) {
            char c = data[i];
            out[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
        } else {
            std::memcpy(out + i, data + i, size_t(n));
        }
        i += size_t(n);
    }
    return i;
}

// Measures the pieces of characters cut at the ends of a chunk: for 82 AC 41 E2 82, leading is 2
// and trailing is 2.
bool vn_utf8_trim_partial(size_t* leading, size_t* trailing, const char* data, size_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    *leading = 0;
    *trailing = 0;
    if (length == 0) return true;
    size_t lead = 0;
    while (lead < length && isContinuation(p[lead])) ++lead;
    if (lead == length || lead > 3) return false;
    *leading = lead;
    if (p[length - 1] < 0x80) return true;
    size_t last = length - 1;
    while (last > lead && isContinuation(p[last])) --last;
    int n = leadLength(p[last]);
    if (n < 0) return false;
    size_t present = length - last;
    if (present < size_t(n))
        *trailing = present;
    else
        *trailing = present - size_t(n);
    return true;
}

size_t vn_utf8_decode(uint32_t* code_points, size_t count, const char* data, size_t length,
                      uint32_t* status) {
    // Smallest code point for a sequence length, used to reject overlong forms; lengths 0 and 1
    // are not looked up.
    static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    size_t o = 0;
    uint32_t cp = 0;
    int need = 0;
    int sequenceLength = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = p[i];
        if (need > 0) {
            if (isContinuation(b)) {
                // Adds six bits at a time: E2 82 AC goes 0x2, 0x82, 0x20AC.
                cp = cp << 6 | (b & 0x3F);
                if (--need == 0) {
                    if (cp < minimum[sequenceLength] || cp > 0x10FFFF) {
                        *status |= VN_UTF8_BAD_INPUT;
                        continue;
                    }
                    if (o == count) {
                        *status |= VN_UTF8_NO_ROOM;
                        return o;
                    }
                    code_points[o++] = cp;
                }
                continue;
            }
            *status |= VN_UTF8_BAD_INPUT;  // the sequence is dropped
            // A byte from 0x80 up goes on below to be tried as a new lead.
            need = 0;
            if (b < 0x80) continue;  // an ASCII byte inside a sequence is lost with it
        }
        if (b < 0x80) {
            if (o == count) {
                *status |= VN_UTF8_NO_ROOM;
                return o;
            }
            code_points[o++] = b;
            if (b == 0) return o;
            continue;
        }
        int n = leadLength(b);
        if (n < 2) {  // a continuation byte without a lead, or a bad lead
            *status |= VN_UTF8_BAD_INPUT;
            continue;
        }
        sequenceLength = n;
        need = n - 1;
        // Keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        cp = b & (0x7Fu >> n);
    }
    if (need > 0) *status |= VN_UTF8_BAD_INPUT;  // truncated at the end
    return o;
}

// Bytes from 0x80 up are flagged and left out, and the rest is still converted up to and including
// a NUL.
size_t vn_utf8_ascii_to_ucs4(uint32_t* code_points, size_t count, const char* data, size_t length,
                             uint32_t* status) {
    size_t o = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = static_cast<uint8_t>(data[i]);
        if (b >= 0x80) {
            *status |= VN_UTF8_BAD_INPUT;
            continue;
        }
        if (o == count) {
            *status |= VN_UTF8_NO_ROOM;
            return o;
        }
        code_points[o++] = b;
        if (b == 0) break;
    }
    return o;
}
