#include "common/text_utils/vn_printf.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/text_utils/vn_string.h"
#include "common/vn_random/vn_guid.h"
#include "platform/ip_address/ip_address.h"

namespace {

// One parsed specification. Width and precision have their own flags because 0 is a valid value,
// as in %.0f.
struct Spec {
    char conversion = 0;
    bool left = false;
    bool alternate = false;
    bool hasWidth = false;
    bool hasPrecision = false;
    char pad = ' ';
    // The size given after L, for example 64 in %L64u. Zero means none was given, and the argument
    // is read as 32 bits.
    unsigned bits = 0;
    uint32_t width = 0;
    uint32_t precision = 0;
};

struct Engine {
    vn_printf_sink sink;
    void* context;
    size_t count;

    // Counts the full length whatever the sink does with it, which lets vn_snprintf report the
    // length of text that did not fit. Sinks are never called with an empty piece.
    void emit(const char* data, size_t length) {
        if (length == 0) return;
        sink(context, data, length);
        count += length;
    }

    void padding(char c, size_t n) {
        static const char spaces[] = "                                ";
        static const char zeros[] = "00000000000000000000000000000000";
        const char* source = c == '0' ? zeros : spaces;
        while (n > 0) {
            // The tables hold 32 characters, so a fill of 70 goes out as 32, 32 and 6.
            size_t chunk = n < 32 ? n : 32;
            emit(source, chunk);
            n -= chunk;
        }
    }

    // Precision acts here as a maximum length. The f conversion is left out because formatFixed
    // has already used it for the decimals, and cutting would drop digits. Width is compared with
    // the length after the cut, so %5.2s of abc gives three spaces and ab.
    void field(const Spec& spec, const char* text, size_t length) {
        if (spec.hasPrecision && spec.conversion != 'f' && length > spec.precision)
            length = spec.precision;
        if (spec.hasWidth && spec.width > length) {
            size_t fill = spec.width - length;
            if (spec.left) {
                emit(text, length);
                padding(spec.pad, fill);
            } else {
                padding(spec.pad, fill);
                emit(text, length);
            }
            return;
        }
        emit(text, length);
    }
};

// Writes value's digits ending at end; returns the first character.
char* formatUnsigned(char* end, uint64_t value, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;
    if (base == 10) {
        // Testing after the first digit makes the value 0 come out as "0" and not as an empty
        // text.
        do {
            *--p = char('0' + value % 10);
            value /= 10;
        } while (value);
    } else {
        do {
            *--p = digits[value & 0xF];
            value >>= 4;
        } while (value);
    }
    return p;
}

// Fixed-point text of a double as the engine defines it: scale by
// 10^precision, round half up, place the point. out holds 400 bytes.
size_t formatFixed(char* out, double value, uint32_t precision) {
    char tmp[400];
    bool negative = value < 0;
    double magnitude = negative ? -value : value;
    // Only NaN is unequal to itself. It has to be caught before the conversion to an integer
    // below.
    if (magnitude != magnitude) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    // The constant is the largest finite double, so only infinity is above it.
    if (magnitude > 1.7976931348623157e308) {
        if (negative) {
            std::memcpy(out, "-inf", 4);
            return 4;
        }
        std::memcpy(out, "inf", 3);
        return 3;
    }
    double scaled = magnitude;
    bool fits = precision <= 19;
    for (uint32_t i = 0; fits && i < precision; ++i) scaled *= 10.0;
    // Adding a half before the cast cuts off the fraction gives rounding half up: 2.5 with
    // precision 0 becomes 3.0 and prints 3.
    scaled += 0.5;
    // From 2^64 on the value does not fit the integer, and casting it would be undefined, so the C
    // library formats it. With precision capped at 40, the longest result is a sign, 309 digits, a
    // point and 40 decimals, 351 characters, which fits in tmp.
    if (!fits || scaled >= 18446744073709551616.0) {
        int p = precision > 40 ? 40 : int(precision);
        int n = std::snprintf(tmp, sizeof tmp, "%.*f", p, value);
        size_t len = n < 0 ? 0 : (size_t(n) < sizeof tmp ? size_t(n) : sizeof tmp - 1);
        std::memcpy(out, tmp, len);
        return len;
    }
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = formatUnsigned(end, uint64_t(scaled), 10, false);
    size_t digitCount = size_t(end - first);
    // At least one digit must stand before the point. For 0.05 with precision 2 the only digit is
    // 5, so two zeros are put in front and the result is 0.05. For 42.5 with precision 1 the
    // digits 425 need no zeros and split into 42 and 5.
    size_t minDigits = precision + 1;
    size_t o = 0;
    if (negative) out[o++] = '-';
    size_t total = digitCount > minDigits ? digitCount : minDigits;
    size_t zeros = total - digitCount;
    size_t intDigits = total - precision;
    for (size_t i = 0; i < total; ++i) {
        if (precision > 0 && i == intDigits) out[o++] = '.';
        out[o++] = i < zeros ? '0' : first[i - zeros];
    }
    return o;
}

}  // namespace

int vn_printf(vn_printf_sink sink, void* context, const char* format, va_list args) {
    Engine engine{sink, context, 0};
    va_list ap;
    // Arguments are read from a copy, so the caller's list keeps its position. Every way out has
    // to end the copy.
    va_copy(ap, args);
    const char* p = format;
    while (true) {
        const char* literal = p;
        while (*p && *p != '%') ++p;
        // Ordinary text goes out as one run; between two adjacent specifications the run is empty
        // and emit ignores it.
        engine.emit(literal, size_t(p - literal));
        if (*p == '\0') break;
        ++p;  // the '%'
        Spec spec;
        if (*p == '%') {
            ++p;
            spec.conversion = '%';
            engine.field(spec, "%", 1);
            continue;
        }
        // Flags may come in any order and number. Space and plus are accepted without effect. A
        // leading 0 is consumed here, so %08x gives pad 0 and width 8.
        for (;; ++p) {
            if (*p == '#')
                spec.alternate = true;
            else if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.pad = '0';
            else if (*p == ' ' || *p == '+') {
            } else
                break;
        }
        if (*p == '*') {
            spec.hasWidth = true;
            spec.width = uint32_t(va_arg(ap, int));
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            spec.hasWidth = true;
            while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + uint32_t(*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                spec.hasPrecision = true;
                spec.precision = uint32_t(va_arg(ap, int));
                ++p;
            } else if (*p >= '0' && *p <= '9') {
                spec.hasPrecision = true;
                while (*p >= '0' && *p <= '9')
                    spec.precision = spec.precision * 10 + uint32_t(*p++ - '0');
            } else if (spec.hasWidth) {
                break;  // "%5.s": invalid
            }
        }
        if (*p == 'L') {
            ++p;
            if (!(*p >= '0' && *p <= '9')) break;
            while (*p >= '0' && *p <= '9') {
                // Stops adding digits once the value reaches 1000, so a long digit string cannot
                // wrap around to a valid size.
                if (spec.bits < 1000) spec.bits = spec.bits * 10 + unsigned(*p - '0');
                ++p;
            }
        }
        spec.conversion = *p;
        // The format ended inside a specification. Leaving before the next step keeps p from
        // moving past the terminator.
        if (spec.conversion == '\0') break;
        ++p;

        char buffer[400];
        char* end = buffer + sizeof buffer;
        switch (spec.conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X': {
                bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
                uint64_t magnitude = 0;
                bool negative = false;
                if (spec.bits == 64) {
                    if (isSigned) {
                        int64_t v = va_arg(ap, int64_t);
                        negative = v < 0;
                        // Negating as unsigned also works for the smallest value, whose magnitude
                        // 9223372036854775808 does not fit in int64_t.
                        magnitude = negative ? 0 - uint64_t(v) : uint64_t(v);
                    } else {
                        magnitude = va_arg(ap, uint64_t);
                    }
                } else if (spec.bits == 0 || spec.bits == 32 || spec.bits == 16 || spec.bits == 8) {
                    // Smaller integers are promoted to int when passed as variable arguments, so
                    // 8, 16 and 32 bits are all fetched at this size and cut down afterwards. With
                    // L8, a raw 0x1FF becomes 0xFF, which prints as -1 for d and 255 for u.
                    unsigned raw = va_arg(ap, unsigned);
                    if (spec.bits == 8) raw &= 0xFFu;
                    if (spec.bits == 16) raw &= 0xFFFFu;
                    if (isSigned) {
                        int64_t v = spec.bits == 8    ? int64_t(int8_t(uint8_t(raw)))
                                    : spec.bits == 16 ? int64_t(int16_t(uint16_t(raw)))
                                                      : int64_t(int32_t(raw));
                        negative = v < 0;
                        magnitude = negative ? uint64_t(-v) : uint64_t(v);
                    } else {
                        magnitude = raw;
                    }
                } else {
                    // No format uses another size; treat it as invalid.
                    va_end(ap);
                    return engine.count > INT_MAX ? INT_MAX : int(engine.count);
                }
                unsigned base = (spec.conversion == 'x' || spec.conversion == 'X') ? 16 : 10;
                char* first = formatUnsigned(end, magnitude, base, spec.conversion == 'X');
                // The digits end at the end of the 400-byte buffer, so there is always room for
                // the sign in front of them.
                if (negative) *--first = '-';
                engine.field(spec, first, size_t(end - first));
                break;
            }
            case 'p': {
                uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
                // The whole pointer, without padding: a 64-bit address keeps its high digits.
                char* first = formatUnsigned(end, v, 16, true);
                engine.field(spec, first, size_t(end - first));
                break;
            }
            case 'c': {
                char c = char(va_arg(ap, int));
                // Goes straight to emit, so width and precision have no effect, and a zero
                // character is written like any other.
                engine.emit(&c, 1);
                break;
            }
            case 's': {
                const char* s = va_arg(ap, const char*);
                if (s == nullptr) s = "(null)";
                // With a precision the search for the terminator stops there, so the text may lack
                // one if it is at least that long.
                size_t length = spec.hasPrecision ? strnlen(s, spec.precision) : std::strlen(s);
                engine.field(spec, s, length);
                break;
            }
            case 'f': {
                double v = va_arg(ap, double);
                uint32_t precision = spec.hasPrecision ? spec.precision : 6;
                size_t n = formatFixed(buffer, v, precision);
                engine.field(spec, buffer, n);
                break;
            }
            case 'I': {
                const IpAddress* address = va_arg(ap, const IpAddress*);
                if (address == nullptr) {
                    engine.field(spec, "(null)", 6);
                    break;
                }
                size_t o = 0;
                // The # flag puts an IPv6 address in brackets, the form needed when a port
                // follows. Other address types are unchanged.
                bool brackets = spec.alternate && address->type == IP_ADDRESS_V6;
                if (brackets) buffer[o++] = '[';
                o += ip_address_to_string(buffer + o, IP_ADDRESS_STRING_SIZE, address);
                if (brackets) buffer[o++] = ']';
                engine.field(spec, buffer, o);
                break;
            }
            case 'G': {
                const vn_guid* guid = va_arg(ap, const vn_guid*);
                if (guid == nullptr) {
                    engine.field(spec, "(null)", 6);
                    break;
                }
                vn_guid_format(buffer, guid);
                engine.field(spec, buffer, VN_GUID_STRING_LENGTH);
                break;
            }
            // Without knowing the conversion, the size of its argument is unknown too, so no later
            // argument could be read correctly.
            default:
                va_end(ap);
                return engine.count > INT_MAX ? INT_MAX : int(engine.count);
        }
    }
    va_end(ap);
    return engine.count > INT_MAX ? INT_MAX : int(engine.count);
}

namespace {

struct BoundedBuffer {
    char* buffer;
    size_t size;
    size_t used;
};

// Once the buffer is full, further pieces are dropped here while the engine goes on counting.
void boundedSink(void* context, const char* data, size_t length) {
    auto* b = static_cast<BoundedBuffer*>(context);
    if (b->used < b->size)
        b->used += vn_string_copy_n(b->buffer + b->used, b->size - b->used, data, length);
}

void streamSink(void* context, const char* data, size_t length) {
    std::fwrite(data, 1, length, static_cast<FILE*>(context));
}

}  // namespace

int vn_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    BoundedBuffer b{buffer, size, 0};
    // The sink never runs for empty output, so the terminator has to be set first. With size 0
    // nothing is written, and the result still gives the length the text needs.
    if (size > 0) buffer[0] = '\0';
    return vn_printf(boundedSink, &b, format, args);
}

int vn_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vn_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int vn_vfprintf(FILE* stream, const char* format, va_list args) {
    return vn_printf(streamSink, stream, format, args);
}

int vn_fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vn_printf(streamSink, stream, format, args);
    va_end(args);
    return n;
}

namespace {
std::atomic<bool> g_stdoutQuiet{false};
}  // namespace

// The flush sends text already buffered to the old target before the switch. The flag is set
// before reopening, so vn_stdout_printf stays quiet even if that fails and false is returned.
// Nothing here turns output on again.
bool vn_stdout_silence() {
    std::fflush(stdout);
    g_stdoutQuiet = true;
    return std::freopen("/dev/null", "w", stdout) != nullptr;
}

int vn_stdout_printf(const char* format, ...) {
    // Skips all formatting and returns 0, not the length the text would have had. Relaxed order is
    // enough because the flag does not announce any other data.
    if (g_stdoutQuiet.load(std::memory_order_relaxed)) return 0;
    va_list args;
    va_start(args, format);
    int n = vn_printf(streamSink, stdout, format, args);
    va_end(args);
    return n;
}
