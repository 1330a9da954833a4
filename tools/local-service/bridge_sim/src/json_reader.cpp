/*
 * Parses one JSON text into a tree of JsonValue nodes and reports the first refusal as
 * "line:column: message". It is a recursive descent reader: document reads a single value, value
 * picks a reading method from the first character, and object and array call back into value for
 * what they contain. The methods share one cursor (offset, line, column) and one error text, and a
 * false return is passed straight up to parseJson. Each node records where it starts, so that
 * later checks on the content can point into the text. The caller's output is replaced after the
 * whole text has been accepted.
 */
#include "tools/local-service/bridge_sim/json_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace BridgeSim {

namespace {

// Bounds the recursion, and with it the stack used. The outermost value has depth 0 and the test
// is depth > 64, so a value inside 64 containers is read and one inside 65 is refused.
constexpr int kMaxDepth = 64;

// Keeps a reference to the text, which has to outlive the reader. Cursor and error are not reset,
// so one reader serves one document.
class Reader {
public:
    explicit Reader(const std::string& text) : m_text(text) {}

    // Whitespace may surround the value, but nothing else may follow it: "{} x" is refused at 1:4.
    bool document(JsonValue* out) {
        skipSpace();
        if (!value(out, 0)) return false;
        skipSpace();
        if (m_at < m_text.size()) return fail("unexpected text after the document");
        return true;
    }

    std::string error() const { return m_error; }

private:
    // Returns false so that callers can write "return fail(...)". The message is stamped with the
    // cursor's position, so the cursor must still be on the offending spot when this is called.
    // The first message wins.
    bool fail(const std::string& what) {
        if (m_error.empty())
            m_error = std::to_string(m_line) + ":" + std::to_string(m_column) + ": " + what;
        return false;
    }

    bool atEnd() const { return m_at >= m_text.size(); }
    // The 0 at the end matches no character the grammar looks for, so most tests need no end check
    // of their own. A NUL byte in the text gives 0 as well, which is why value and string ask
    // atEnd first.
    char peek() const { return atEnd() ? 0 : m_text[m_at]; }

    // Callers have looked at the current character before, so the offset is in range. A carriage
    // return counts as an ordinary column; the newline after it starts the next line.
    void advance() {
        if (m_text[m_at] == '\n') {
            ++m_line;
            m_column = 1;
        } else {
            ++m_column;
        }
        ++m_at;
    }

    void skipSpace() {
        while (!atEnd()) {
            char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            advance();
        }
    }

    // Stops on the first character that differs, so "trux" is refused at its fourth character.
    // What follows the word is left to the caller: in "truex" the x is refused by whichever method
    // reads next.
    bool literal(const char* word) {
        for (const char* p = word; *p; ++p) {
            if (peek() != *p) return fail(std::string("expected ") + word);
            advance();
        }
        return true;
    }

    // Expects a newly made JsonValue: object, array and string append to what it holds, and the
    // case for false leaves boolean as it was.
    bool value(JsonValue* out, int depth) {
        if (depth > kMaxDepth) return fail("values nested too deeply");
        // Callers have skipped whitespace by now, so this is the position of the value's first
        // character.
        out->line = m_line;
        out->column = m_column;
        if (atEnd()) return fail("unexpected end of the file");
        char c = peek();
        switch (c) {
            case '{':
                out->kind = JsonValue::OBJECT;
                return object(out, depth);
            case '[':
                out->kind = JsonValue::ARRAY;
                return array(out, depth);
            case '"':
                out->kind = JsonValue::STRING;
                return string(&out->text);
            case 't':
                out->kind = JsonValue::BOOLEAN;
                out->boolean = true;
                return literal("true");
            case 'f':
                out->kind = JsonValue::BOOLEAN;
                return literal("false");
            case 'n':
                out->kind = JsonValue::NUL;
                return literal("null");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    out->kind = JsonValue::NUMBER;
                    return number(out);
                }
                return fail(std::string("unexpected character '") + printable(c) + "'");
        }
    }

    static std::string printable(char c) {
        // The casts matter where char is signed: byte 0xef would be negative and print with extra
        // leading digits. With them it becomes \xef, which fits the buffer with its terminator.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(c));
            return b;
        }
        return std::string(1, c);
    }

    // Entered with the cursor on the brace. Members keep the order of the text, and each new key
    // is compared with those before it, so the cost grows with the square of the member count.
    bool object(JsonValue* out, int depth) {
        advance();  // {
        skipSpace();
        if (peek() == '}') {
            advance();
            return true;
        }
        for (;;) {
            skipSpace();
            if (peek() != '"') return fail("expected a key in double quotes");
            int keyLine = m_line, keyColumn = m_column;
            std::string key;
            if (!string(&key)) return false;
            for (const auto& m : out->members)
                if (m.first == key) {
                    // Reading the key moved the cursor past it, so line and column go back for the
                    // message. The offset can stay, since parsing ends here.
                    m_line = keyLine;
                    m_column = keyColumn;
                    return fail("duplicate key \"" + key + "\"");
                }
            skipSpace();
            if (peek() != ':') return fail("expected ':' after the key");
            advance();
            skipSpace();
            // The member is added first and its value is read in place. The reference stays good
            // during the recursion because nested calls append to their own containers, not to
            // this one.
            out->members.emplace_back(key, JsonValue());
            if (!value(&out->members.back().second, depth + 1)) return false;
            skipSpace();
            if (peek() == ',') {
                advance();
                skipSpace();
                // Without this test the next round would refuse the brace as a missing key, which
                // is a less helpful message.
                if (peek() == '}') return fail("trailing comma");
                continue;
            }
            if (peek() == '}') {
                advance();
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool array(JsonValue* out, int depth) {
        advance();  // [
        skipSpace();
        if (peek() == ']') {
            advance();
            return true;
        }
        for (;;) {
            skipSpace();
            // The element is added before it is read, as in object. In "[1,,2]" the second comma
            // reaches value, which refuses it as an unexpected character.
            out->items.emplace_back();
            if (!value(&out->items.back(), depth + 1)) return false;
            skipSpace();
            if (peek() == ',') {
                advance();
                skipSpace();
                if (peek() == ']') return fail("trailing comma");
                continue;
            }
            if (peek() == ']') {
                advance();
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Entered just after the u and left just after the fourth digit. "00e9" gives 14 * 16 + 9 =
    // 233.
    bool hex4(unsigned* out) {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = peek();
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return fail("expected four hex digits after \\u");
            v = v * 16 + d;
            advance();
        }
        *out = v;
        return true;
    }

    // Uses the shortest form for the code point: 0xe9 becomes the bytes 0xc3 0xa9. The caller has
    // already joined or refused surrogates, and a joined pair is at most 0x10ffff.
    static void appendUtf8(std::string* out, unsigned cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xc0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xe0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            *out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            *out += static_cast<char>(0xf0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            *out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // One UTF-8 sequence copied whole; malformed bytes are refused.
    bool utf8(std::string* out) {
        unsigned char c = static_cast<unsigned char>(peek());
        int extra = c >= 0xf0 && c <= 0xf4 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 && c < 0xe0 ? 1 : -1;
        if (extra < 0) return fail("malformed UTF-8");
        // Keeps the payload bits of the lead byte: the mask is 0x1f, 0x0f or 0x07 for one, two or
        // three further bytes. For 0xc3 0xa9 this leaves 3, and the loop makes (3 << 6) | 0x29 =
        // 0xe9.
        unsigned cp = c & (0x3f >> extra);
        std::string bytes(1, static_cast<char>(c));
        // Reads ahead with its own offset, so a refusal is reported at the first byte of the
        // sequence and out is still unchanged.
        size_t at = m_at + 1;
        for (int i = 0; i < extra; ++i, ++at) {
            if (at >= m_text.size()) return fail("malformed UTF-8");
            unsigned char d = static_cast<unsigned char>(m_text[at]);
            if ((d & 0xc0) != 0x80) return fail("malformed UTF-8");
            cp = (cp << 6) | (d & 0x3f);
            bytes += static_cast<char>(d);
        }
        // Refuses overlong forms and encoded surrogates: 0xe0 0x80 0x80 decodes to 0, which is
        // below the 0x800 that needs three bytes.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)))
            return fail("malformed UTF-8");
        *out += bytes;
        // Moves the offset directly instead of through advance, which would count one column per
        // byte.
        m_at = at;
        ++m_column;
        return true;
    }

    // Reads keys as well as values, and appends the decoded text to out, which both callers pass
    // in empty.
    bool string(std::string* out) {
        advance();  // opening quote
        for (;;) {
            if (atEnd()) return fail("unterminated string");
            char c = peek();
            if (c == '"') {
                advance();
                return true;
            }
            // This includes raw tabs and line breaks, which have to be written as escapes.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (static_cast<unsigned char>(c) >= 0x80) {
                if (!utf8(out)) return false;
                continue;
            }
            if (c != '\\') {
                *out += c;
                advance();
                continue;
            }
            advance();
            char e = peek();
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    *out += e;
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'u': {
                    advance();
                    unsigned cp = 0;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xdc00 && cp <= 0xdfff) return fail("lone low surrogate");
                    if (cp >= 0xd800 && cp <= 0xdbff) {
                        if (peek() != '\\') return fail("lone high surrogate");
                        advance();
                        if (peek() != 'u') return fail("lone high surrogate");
                        advance();
                        unsigned low = 0;
                        if (!hex4(&low)) return false;
                        if (low < 0xdc00 || low > 0xdfff) return fail("lone high surrogate");
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    }
                    // A raw NUL is refused as a control character above, so no accepted string
                    // contains one and c_str() shows the whole text.
                    if (cp == 0) return fail("NUL character in a string");
                    appendUtf8(out, cp);
                    // hex4 has already stepped past the last digit; the shared advance below the
                    // switch would swallow the next character.
                    continue;
                }
                default:
                    return fail("unknown escape in a string");
            }
            advance();
        }
    }

    bool digits() {
        if (!(peek() >= '0' && peek() <= '9')) return fail("expected a digit");
        while (peek() >= '0' && peek() <= '9') advance();
        return true;
    }

    // Checks the JSON grammar itself because strtod takes more, such as hex, "inf" or a leading
    // plus. A fraction or exponent clears integral whatever the value is, so 2.0 and 1e3 do not
    // count as integral.
    bool number(JsonValue* out) {
        size_t start = m_at;
        out->integral = true;
        if (peek() == '-') advance();
        if (peek() == '0') {
            advance();
            if (peek() >= '0' && peek() <= '9') return fail("leading zero in a number");
        } else if (!digits()) {
            return false;
        }
        if (peek() == '.') {
            out->integral = false;
            advance();
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            out->integral = false;
            advance();
            if (peek() == '+' || peek() == '-') advance();
            if (!digits()) return false;
        }
        out->text = m_text.substr(start, m_at - start);
        // strtod leaves errno alone on success, so an old ERANGE would otherwise refuse a good
        // number. A value such as 1e999 sets it.
        errno = 0;
        out->number = std::strtod(out->text.c_str(), nullptr);
        if (errno == ERANGE) return fail("number out of range");
        return true;
    }

    const std::string& m_text;
    size_t m_at = 0;
    int m_line = 1;
    int m_column = 1;
    std::string m_error;
};

}  // namespace

// The reader refuses duplicate keys, so the first match is the sole one in a parsed tree. The
// pointer leads into this value and lasts until members changes.
const JsonValue* JsonValue::member(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

// The names carry their article so that they fit after "must be an object, not ". The last return
// covers a kind outside the enumeration.
const char* jsonKindName(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::NUL:
            return "null";
        case JsonValue::BOOLEAN:
            return "a boolean";
        case JsonValue::NUMBER:
            return "a number";
        case JsonValue::STRING:
            return "a string";
        case JsonValue::ARRAY:
            return "an array";
        case JsonValue::OBJECT:
            return "an object";
    }
    return "a value";
}

// error may be null, and is left untouched on success.
bool parseJson(const std::string& text, JsonValue* out, std::string* error) {
    Reader reader(text);
    JsonValue value;
    if (!reader.document(&value)) {
        if (error) *error = reader.error();
        return false;
    }
    *out = std::move(value);
    return true;
}

}  // namespace BridgeSim
