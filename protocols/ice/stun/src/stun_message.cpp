/*
 * Builds STUN and TURN messages in a fixed buffer and reads received ones where they lie. A
 * message to send starts with begin, takes its attributes, then integrity, and ends with
 * addFingerprint or finish; the order matters because the HMAC and the CRC cover the bytes before
 * them and a length field set for that moment. parse only indexes attributes as pointers into the
 * caller's bytes, so those bytes must outlive every later getter and verify call. m_data tells the
 * two cases apart: it points at m_buffer for a built message and at the received bytes after a
 * successful parse.
 */
#include "protocols/ice/stun/stun_message.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

#include "common/vn_random/vn_random.h"
#include "protocols/ice/stun/byte_order.h"

namespace Ice {

namespace {

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
size_t padTo4(size_t n) {
    return (n + 3) & ~size_t(3);
}

// A run of bytes fed to the HMAC; a message is hashed in place as a few runs.
struct ByteRun {
    const uint8_t* data;
    size_t length;
};

// Zero bytes that stand for the MS form's padding after a received message.
const uint8_t kZeroPadding[64] = {};

// HMAC-SHA1 (RFC 2104) over the SHA-1 digest of the runs in order; the digest
// is fetched once.
bool hmacSha1(const uint8_t* key, size_t keyLength, const ByteRun* runs, size_t runCount,
              uint8_t out[20]) {
    // One SHA-1 implementation for the process (never freed), one context per thread.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    // The context is reused by later calls on the same thread and freed when the thread ends,
    // which saves an allocation for each message.
    struct Context {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(context); }
    };
    thread_local Context perThread;
    EVP_MD_CTX* context = perThread.context;
    if (!sha1 || !context) return false;
    // Starting from zeros gives the padding HMAC wants: a short key, or the 20-byte digest of a
    // long one, is followed by zeros up to 64 bytes.
    uint8_t block[64] = {};
    unsigned int n = 0;
    if (keyLength > sizeof block) {
        // Keys longer than the block are hashed first.
        if (!EVP_DigestInit_ex(context, sha1, nullptr) ||
            !EVP_DigestUpdate(context, key, keyLength) || !EVP_DigestFinal_ex(context, block, &n))
            return false;
    } else if (keyLength) {
        std::memcpy(block, key, keyLength);
    }
    uint8_t pad[64];
    // The inner hash covers the key block XORed with 0x36, then the message runs in order.
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    uint8_t inner[20];
    if (!EVP_DigestInit_ex(context, sha1, nullptr) || !EVP_DigestUpdate(context, pad, 64))
        return false;
    for (size_t i = 0; i < runCount; ++i) {
        if (runs[i].length && !EVP_DigestUpdate(context, runs[i].data, runs[i].length))
            return false;
    }
    if (!EVP_DigestFinal_ex(context, inner, &n)) return false;
    // The outer hash covers the key block XORed with 0x5C, then the inner digest. Both passes
    // share one context, so the inner digest must be finished before this one starts.
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
    return EVP_DigestInit_ex(context, sha1, nullptr) && EVP_DigestUpdate(context, pad, 64) &&
           EVP_DigestUpdate(context, inner, 20) && EVP_DigestFinal_ex(context, out, &n) && n == 20;
}

// Header length field of an MS-form integrity computation over L bytes.
uint32_t msIntegrityLength(uint32_t messageClass, uint32_t method, size_t l, size_t p) {
    // L counts the 20 header bytes, so L + 4 is the length field of a message ending with the
    // 24-byte integrity attribute. With L = 100 the padding P is 28: a Binding response or
    // indication gets 132, a Binding request 112, and other methods 104. Signing and verifying
    // both take the value from here, so they can't drift apart.
    if (method != STUN_METHOD_BINDING) return static_cast<uint32_t>(l + 4);
    if (messageClass == STUN_CLASS_SUCCESS || messageClass == STUN_CLASS_ERROR ||
        messageClass == STUN_CLASS_INDICATION)
        return static_cast<uint32_t>(l + p + 4);
    // A request: the finished length with this attribute and FINGERPRINT.
    return static_cast<uint32_t>(l + 12);
}

}  // namespace

// The class bits sit between the method bits, at positions 4 and 8, so the method is split into
// three groups and shifted around them. Method 3 with class 3 (error) gives 0x0003 + 0x0010 +
// 0x0100 = 0x0113.
uint16_t stunEncodeType(uint32_t messageClass, uint32_t method) {
    uint32_t type = (method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2);
    type |= (messageClass & 1) << 4;
    type |= (messageClass & 2) << 7;
    return static_cast<uint16_t>(type);
}

// The inverse of stunEncodeType: 0x0113 gives method 3 and class 3. A type with either of its top
// two bits set is refused and the outputs are left alone.
bool stunDecodeType(uint16_t type, uint32_t* messageClass, uint32_t* method) {
    if (type & 0xC000) return false;
    *method = (type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2);
    *messageClass = ((type >> 4) & 1) | ((type >> 7) & 2);
    return true;
}

// The first four bytes are the fixed cookie; only the remaining 12 are random, and those are what
// matchesTransactionId compares.
void stunNewTransactionId(uint8_t out[16]) {
    writeU32(out, STUN_MAGIC_COOKIE);
    vn_random_fill(out + 4, 12);
}

// STUN has the top two bits of its first byte clear, while channel data has them as 01 (0x40 to
// 0x7F), so a datagram can't pass both this test and the next one.
bool stunLooksLikeStun(const uint8_t* data, size_t length) {
    return data && length >= 20 && (data[0] & 0xC0) == 0;
}

bool stunLooksLikeChannelData(const uint8_t* data, size_t length) {
    return data && length >= 4 && (data[0] & 0xC0) == 0x40;
}

// Calling crc32 with a null buffer returns zlib's initial value, which then seeds the real
// computation.
uint32_t stunCrc32(const uint8_t* data, size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
}

// Nothing is copied: start points into text. Quotes go from both ends but zero bytes only from the
// tail, so a quoted five-letter realm with a trailing zero shrinks from 8 bytes to 5. Text made
// only of quotes gives length 0.
size_t stunStripQuotes(const uint8_t* text, size_t length, const uint8_t** start) {
    size_t begin = 0;
    while (begin < length && text[begin] == '"') ++begin;
    size_t end = length;
    while (end > begin && (text[end - 1] == '"' || text[end - 1] == 0)) --end;
    *start = text + begin;
    return end - begin;
}

// The key is the MD5 of user, realm and password joined by colons, the long-term credential form.
// The parts are hashed exactly as passed, so any quotes must be stripped beforehand. An empty part
// gives false and no key.
bool stunLongTermKey(uint8_t key[16], const uint8_t* user, size_t userLength, const uint8_t* realm,
                     size_t realmLength, const uint8_t* password, size_t passwordLength) {
    if (!userLength || !realmLength || !passwordLength) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) return false;
    unsigned int outLength = 0;
    bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) &&
              EVP_DigestUpdate(context, user, userLength) && EVP_DigestUpdate(context, ":", 1) &&
              EVP_DigestUpdate(context, realm, realmLength) && EVP_DigestUpdate(context, ":", 1) &&
              EVP_DigestUpdate(context, password, passwordLength) &&
              EVP_DigestFinal_ex(context, key, &outLength) && outLength == 16;
    EVP_MD_CTX_free(context);
    return ok;
}

// The name lookups return string literals, never null, so their results can go straight into a log
// format and need no freeing.
const char* stunAttributeName(uint32_t type) {
    switch (type) {
        case 0x0001:
            return "MappedAddress";
        case 0x0006:
            return "Username";
        case 0x0008:
            return "MessageIntegrity";
        case 0x0009:
            return "ErrorCode";
        case 0x000A:
            return "UnknownAttributes";
        case 0x000C:
            return "ChannelNumber";
        case 0x000D:
            return "Lifetime";
        case 0x000F:
            return "MagicCookie";
        case 0x0010:
            return "Bandwidth";
        case 0x0011:
            return "DestinationAddress";
        case 0x0012:
            return "XorPeerAddress";
        case 0x0013:
            return "Data";
        case 0x0014:
            return "Realm";
        case 0x0015:
            return "Nonce";
        case 0x0016:
            return "RelayedAddress";
        case 0x0017:
            return "RequestedAddressFamily";
        case 0x0018:
            return "EvenPort";
        case 0x0019:
            return "RequestedTransport";
        case 0x001A:
            return "DontFragment";
        case 0x0020:
            return "XorMappedAddress";
        case 0x0022:
            return "ReservationToken";
        case 0x0024:
            return "Priority";
        case 0x0025:
            return "UseCandidate";
        case 0x002A:
            return "ConnectionId";
        case 0x8006:
            return "MsUnknownTurnAllocate";
        case 0x8008:
            return "MsVersion";
        case 0x8020:
            return "MsXorMappedAddress";
        case 0x8022:
            return "Software";
        case 0x8028:
            return "Fingerprint";
        case 0x8029:
            return "IceControlled";
        case 0x802A:
            return "IceControlling";
        case 0x8050:
            return "MsSequenceNumber";
        case 0x8054:
            return "CandidateIdentifier";
        case 0x8055:
            return "MsServiceQuality";
        case 0x8070:
            return "ImplementationVersion";
        case 0x9000:
            return "TavrinStats";
        case 0x9001:
            return "TavrinPercentage";
        case 0x9002:
            return "TavrinNumAllocations";
        default:
            return "unknown";
    }
}

const char* stunClassName(uint32_t messageClass) {
    switch (messageClass) {
        case 0:
            return "Request";
        case 1:
            return "Indication";
        case 2:
            return "Response";
        case 3:
            return "Error";
        default:
            return "unknown";
    }
}

// These are the standard meanings; StunMessage::methodName replaces two of them when attributes
// are unpadded.
const char* stunMethodName(uint32_t method) {
    switch (method) {
        case 1:
            return "Binding";
        case 3:
            return "Allocate";
        case 4:
            return "Refresh";
        case 5:
            return "MsIndicationData";
        case 6:
            return "IndicationSend";
        case 7:
            return "IndicationData";
        case 8:
            return "CreatePermission";
        case 9:
            return "ChannelBind";
        case 10:
            return "Connect";
        case 11:
            return "ConnectionBind";
        case 12:
            return "ConnectionAttempt";
        default:
            return "unknown";
    }
}

const char* stunParseErrorText(StunParseError error) {
    // With no default case, a compiler can warn when a new error value lacks a text; the return
    // after the switch covers values outside the enum.
    switch (error) {
        case StunParseError::None:
            return "no error";
        case StunParseError::NotStun:
            return "STUN: not a STUN message";
        case StunParseError::BadType:
            return "STUN: invalid message type";
        case StunParseError::Truncated:
            return "STUN: message length beyond the datagram";
        case StunParseError::BadCookie:
            return "STUN: bad magic cookie";
        case StunParseError::AttributeOverrun:
            return "STUN: attribute beyond the datagram";
        case StunParseError::AfterIntegrity:
            return "STUN: non-fingerprint attribute after message integrity";
        case StunParseError::AfterFingerprint:
            return "STUN: attribute after fingerprint";
        case StunParseError::TooManyAttributes:
            return "large number of STUN attributes received";
    }
    return "unknown";
}

void StunMessage::reset() {
    // The buffer itself is cleared by begin: a message parsed in place never uses it.
    m_data = m_buffer;
    m_size = 0;
    // Padding is on until useMsTurnForm, or a leading magic cookie attribute in parse, turns it
    // off.
    m_padAttributes = true;
    m_msTurnForm = false;
    m_padByte = 0;
    m_messageLength = 0;
    m_class = 0;
    m_method = 0;
    std::memset(m_cookieAndId, 0, sizeof m_cookieAndId);
    m_channelNumber = 0;
    m_attributeCount = 0;
    m_totalAttributes = 0;
    m_error = StunParseError::None;
    sentPriority = 0;
    sentControlling = false;
}

bool StunMessage::begin(uint32_t messageClass, uint32_t method, const uint8_t cookieAndId[16],
                        uint16_t channelNumber, uint64_t nowMs) {
    reset();
    // Clearing the whole buffer is needed, not just tidy: addMsMessageIntegrity hashes bytes
    // beyond the current end and relies on them being zero.
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_createdAt = nowMs;
    m_class = messageClass;
    m_method = method;
    std::memcpy(m_cookieAndId, cookieAndId, 16);
    m_channelNumber = channelNumber;
    uint8_t* p = m_buffer;
    // A non-zero channel number puts a 4-byte channel data header in front of the STUN header. Its
    // length, like the STUN one below, is a zero placeholder until writeLengths or finish fills it
    // in.
    if (channelNumber) {
        writeU16(p, channelNumber);
        writeU16(p + 2, 0);
        p += 4;
    }
    writeU16(p, stunEncodeType(messageClass, method));
    writeU16(p + 2, 0);
    std::memcpy(p + 4, cookieAndId, 16);
    m_size = headerOffset() + 20;
    return true;
}

// Call this before adding attributes: the padding flag is read as each attribute is written, so
// attributes already in the buffer keep their padding.
void StunMessage::useMsTurnForm() {
    m_padAttributes = false;
    m_msTurnForm = true;
}

// The length field holds the unpadded length while m_size moves past the padding. Five bytes of
// value are written with length 5 and take 12 bytes in all, or 9 when padding is off. If there is
// no room, it returns before writing anything.
bool StunMessage::addAttribute(uint16_t type, const void* bytes, size_t length) {
    if (length > 0xFFFF) return false;
    size_t padded = m_padAttributes ? padTo4(length) : length;
    if (!reserve(4 + padded)) return false;
    uint8_t* p = m_buffer + m_size;
    writeU16(p, type);
    writeU16(p + 2, static_cast<uint32_t>(length));
    if (length) std::memcpy(p + 4, bytes, length);
    std::memset(p + 4 + length, m_padByte, padded - length);
    m_size += 4 + padded;
    return true;
}

bool StunMessage::addU8Attribute(uint16_t type, uint8_t value) {
    return addAttribute(type, &value, 1);
}

bool StunMessage::addU32Attribute(uint16_t type, uint32_t value) {
    uint8_t v[4];
    writeU32(v, value);
    return addAttribute(type, v, 4);
}

bool StunMessage::addU64Attribute(uint16_t type, uint64_t value) {
    uint8_t v[8];
    writeU32(v, static_cast<uint32_t>(value >> 32));
    writeU32(v + 4, static_cast<uint32_t>(value));
    return addAttribute(type, v, 8);
}

bool StunMessage::addStringAttribute(uint16_t type, const char* text) {
    // Null text is written as an empty attribute. The room check uses the padded size even in the
    // unpadded form.
    size_t length = text ? std::strlen(text) : 0;
    if (!reserve(padTo4(length) + 4)) return false;
    return addAttribute(type, text, length);
}

bool StunMessage::addPaddedLengthStringAttribute(uint16_t type, const char* text, size_t length) {
    // Unlike addAttribute, the length field here includes the padding: 5 bytes of text are written
    // with length 8 and three zeros that count as value. This happens whether or not attribute
    // padding is on.
    size_t padded = padTo4(length);
    if (padded > 0xFFFF || !reserve(4 + padded)) return false;
    uint8_t* p = m_buffer + m_size;
    writeU16(p, type);
    writeU16(p + 2, static_cast<uint32_t>(padded));
    if (length) std::memcpy(p + 4, text, length);
    std::memset(p + 4 + length, 0, padded - length);
    m_size += 4 + padded;
    return true;
}

bool StunMessage::addAddressAttribute(uint16_t type, const IpAddress& address, uint16_t port) {
    // The value is a zero byte, the family (1 for IPv4, 2 for IPv6), the port and the address: 8
    // bytes in all for IPv4 and 20 for IPv6.
    uint8_t v[20] = {};
    bool v6 = address.type == IP_ADDRESS_V6;
    v[1] = v6 ? 2 : 1;
    writeU16(v + 2, port);
    std::memcpy(v + 4, address.bytes, v6 ? 16 : 4);
    return addAttribute(type, v, v6 ? 20 : 8);
}

bool StunMessage::addXorAddressAttribute(uint16_t type, const IpAddress& address, uint16_t port) {
    uint8_t v[20] = {};
    bool v6 = address.type == IP_ADDRESS_V6;
    v[1] = v6 ? 2 : 1;
    // The port is XORed with the upper half of the cookie, so 3478 (0x0D96) goes out as 0x2C84. An
    // IPv4 address is XORed with the cookie alone; an IPv6 one also runs on into the transaction
    // id, so begin must have set the id first.
    writeU16(v + 2, port ^ (STUN_MAGIC_COOKIE >> 16));
    for (int i = 0; i < (v6 ? 16 : 4); ++i) v[4 + i] = address.bytes[i] ^ m_cookieAndId[i];
    return addAttribute(type, v, v6 ? 20 : 8);
}

bool StunMessage::addErrorCode(uint32_t code, const char* reason) {
    uint8_t v[4 + 128] = {};
    // The code travels as hundreds and remainder, so 438 becomes 4 and 38; getErrorCode puts them
    // together again. A reason longer than 128 bytes is cut.
    v[2] = static_cast<uint8_t>(code / 100);
    v[3] = static_cast<uint8_t>(code % 100);
    size_t reasonLength = reason ? std::strlen(reason) : 0;
    if (reasonLength > 128) reasonLength = 128;
    if (reasonLength) std::memcpy(v + 4, reason, reasonLength);
    return addAttribute(STUN_ATTR_ERROR_CODE, v, 4 + reasonLength);
}

bool StunMessage::addMsSequenceNumber(const uint8_t connectionId[20], uint32_t sequence) {
    uint8_t v[24];
    std::memcpy(v, connectionId, 20);
    writeU32(v + 20, sequence);
    return addAttribute(STUN_ATTR_MS_SEQUENCE_NUMBER, v, 24);
}

bool StunMessage::addRequestedAddressFamily(bool ipv4) {
    uint8_t v[4] = {static_cast<uint8_t>(ipv4 ? 1 : 2), 0, 0, 0};
    return addAttribute(STUN_ATTR_REQUESTED_ADDRESS_FAMILY, v, 4);
}

void StunMessage::writeLengths(size_t messageLength) {
    uint8_t* header = m_buffer + headerOffset();
    writeU16(header + 2, static_cast<uint32_t>(messageLength));
    // The channel header's length also covers the 20-byte STUN header, which the STUN length
    // leaves out.
    if (m_channelNumber) writeU16(m_buffer + 2, static_cast<uint32_t>(messageLength + 20));
}

bool StunMessage::addMessageIntegrity(const uint8_t* key, size_t keyLength) {
    // Room is checked before the header is touched, so a full buffer leaves the lengths as they
    // were.
    if (!reserve(24)) return false;
    size_t l = m_size - headerOffset();
    // The length must already count the integrity attribute that isn't there yet, because the
    // receiver hashes with the same value. With L = 100 it is 104: 80 bytes of attributes plus 24.
    // Changing any earlier byte after this point invalidates the HMAC.
    writeLengths(l + 4);
    uint8_t mac[20];
    const ByteRun run = {m_buffer + headerOffset(), l};
    if (!hmacSha1(key, keyLength, &run, 1, mac)) return false;
    return addAttribute(STUN_ATTR_MESSAGE_INTEGRITY, mac, 20);
}

bool StunMessage::addMsMessageIntegrity(const uint8_t* key, size_t keyLength) {
    size_t l = m_size - headerOffset();
    // The MS form hashes a multiple of 64 bytes, so L = 100 needs P = 28 zeros, and P is 0 when L
    // already fits.
    size_t p = (l % 64) ? 64 - (l % 64) : 0;
    // The hash reads P bytes past the end of the message, so those must lie inside the buffer too,
    // apart from the room for the attribute itself.
    if (l + p > STUN_MESSAGE_CAPACITY - headerOffset() || !reserve(24)) return false;
    // This length only serves the hash; finish later replaces it with the real one. A verifier
    // must therefore recompute it and not use the length it received.
    writeLengths(msIntegrityLength(m_class, m_method, l, p));
    // The P bytes after the message are zero: begin cleared the buffer.
    uint8_t mac[20];
    const ByteRun run = {m_buffer + headerOffset(), l + p};
    if (!hmacSha1(key, keyLength, &run, 1, mac)) return false;
    // The attribute is written over the zeros that were just hashed; they are never sent as
    // padding.
    return addAttribute(STUN_ATTR_MESSAGE_INTEGRITY, mac, 20);
}

bool StunMessage::addFingerprint() {
    // A zero value holds the place, so that finish can set the final length before the CRC is
    // taken; the CRC covers the header and would be wrong if the length changed later.
    if (!addU32Attribute(STUN_ATTR_FINGERPRINT, 0)) return false;
    if (!finish()) return false;
    const uint8_t* message = m_buffer + headerOffset();
    size_t length = m_size - headerOffset();
    // The CRC stops before the 8-byte fingerprint attribute, whose last four bytes then receive
    // the result. Nothing may be added afterwards.
    writeU32(m_buffer + m_size - 4, stunCrc32(message, length - 8) ^ STUN_FINGERPRINT_XOR);
    return true;
}

bool StunMessage::finish() {
    // With a channel header and 128 bytes in the buffer, the channel length becomes 128 - 4 = 124
    // and the STUN length 124 - 20 = 104. Without one, only the STUN length is written.
    size_t s = m_size;
    if (s < headerOffset() + 20) return false;
    if (m_channelNumber) {
        writeU16(m_buffer + 2, static_cast<uint32_t>(s - 4));
        s -= 4;
    }
    writeU16(m_buffer + headerOffset() + 2, static_cast<uint32_t>(s - 20));
    m_messageLength = static_cast<uint16_t>(s - 20);
    return true;
}

const uint8_t* StunMessage::payload() const {
    // A built message may start with a channel header, which is skipped here; a parsed one starts
    // directly at its STUN header.
    return m_data + (m_data == m_buffer ? headerOffset() : 0);
}

size_t StunMessage::payloadLength() const {
    return m_size - (m_data == m_buffer ? headerOffset() : 0);
}

bool StunMessage::parse(const uint8_t* data, size_t length, uint64_t nowMs) {
    // Each error is set before the check it belongs to, so a plain return false already carries
    // its reason. None is stored only at the very end.
    m_error = StunParseError::NotStun;
    if (!stunLooksLikeStun(data, length)) return false;
    m_parsedAt = nowMs;
    uint16_t type = readU16(data);
    m_error = StunParseError::BadType;
    if (!stunDecodeType(type, &m_class, &m_method)) return false;
    m_messageLength = readU16(data + 2);
    m_error = StunParseError::Truncated;
    // The addition is done in size_t, so a header length near 65535 can't wrap. Bytes beyond the
    // stated length are allowed.
    if (size_t(m_messageLength) + 20 > length) return false;
    std::memcpy(m_cookieAndId, data + 4, 16);
    m_error = StunParseError::BadCookie;
    // Messages of this one type are exempt from the cookie check; their first four id bytes are
    // kept as they came.
    if (type != STUN_MS_DATA_INDICATION_TYPE && readU32(data + 4) != STUN_MAGIC_COOKIE)
        return false;

    // Attributes run to the end of the datagram: MS-form requests carry a
    // header length that does not match their size.
    size_t offset = 20;
    bool seenIntegrity = false;
    bool seenFingerprint = false;
    m_attributeCount = 0;
    m_totalAttributes = 0;
    // Another attribute is read only while its 4-byte header and at least one more byte remain; a
    // shorter tail ends the loop without an error. It also keeps the subtraction in the span check
    // from going below zero.
    while (length - offset >= 5) {
        uint16_t attributeType = readU16(data + offset);
        uint16_t attributeLength = readU16(data + offset + 2);
        // Only the very first attribute can switch the message to unpadded parsing, and it does so
        // before its own span is worked out.
        if (m_attributeCount == 0 && m_totalAttributes == 0 &&
            attributeType == STUN_ATTR_MAGIC_COOKIE && attributeLength == 4) {
            m_padAttributes = false;
        }
        if (seenFingerprint) {
            m_error = StunParseError::AfterFingerprint;
            return false;
        }
        // The HMAC doesn't cover what follows it, so only a fingerprint may come after the
        // integrity attribute.
        if (seenIntegrity && attributeType != STUN_ATTR_FINGERPRINT) {
            m_error = StunParseError::AfterIntegrity;
            return false;
        }
        // The padding must be present as well: a padded attribute of length 5 needs 8 bytes after
        // its header, even at the end of the datagram.
        size_t span = m_padAttributes ? padTo4(attributeLength) : attributeLength;
        if (span > length - offset - 4) {
            m_error = StunParseError::AttributeOverrun;
            return false;
        }
        if (attributeType == STUN_ATTR_MESSAGE_INTEGRITY) seenIntegrity = true;
        if (attributeType == STUN_ATTR_FINGERPRINT) seenFingerprint = true;
        ++m_totalAttributes;
        // Attributes beyond the table are counted but not stored. The walk goes on, so a malformed
        // attribute further on is reported before TooManyAttributes.
        if (m_attributeCount < STUN_MAX_ATTRIBUTES) {
            // The stored length is the unpadded one, so the getters don't see padding as part of
            // the value.
            m_attributes[m_attributeCount++] = {attributeType, data + offset + 4, attributeLength};
        }
        offset += 4 + span;
    }
    if (m_totalAttributes > STUN_MAX_ATTRIBUTES) {
        m_error = StunParseError::TooManyAttributes;
        return false;
    }
    // The data pointer and size change only once every check has passed, so rely on the payload
    // and attributes only after parse returns true.
    m_data = data;
    m_size = length;
    m_error = StunParseError::None;
    return true;
}

const StunAttribute* StunMessage::findAttribute(uint32_t type) const {
    // When a type occurs more than once, the first one wins. The pointer refers to this object's
    // table, which the next parse overwrites.
    for (int i = 0; i < m_attributeCount; ++i) {
        if (m_attributes[i].type == type) return &m_attributes[i];
    }
    return nullptr;
}

bool StunMessage::getU32Attribute(uint32_t type, uint32_t* value) const {
    const StunAttribute* a = findAttribute(type);
    // A longer value is accepted and its extra bytes ignored; a missing or shorter one leaves the
    // output untouched.
    if (!a || a->length < 4) return false;
    *value = readU32(a->value);
    return true;
}

bool StunMessage::getU64Attribute(uint32_t type, uint64_t* value) const {
    const StunAttribute* a = findAttribute(type);
    if (!a || a->length < 8) return false;
    *value = (uint64_t(readU32(a->value)) << 32) | readU32(a->value + 4);
    return true;
}

size_t StunMessage::getStringAttribute(uint32_t type, char* buffer, size_t size) const {
    const StunAttribute* a = findAttribute(type);
    if (!a) {
        if (size) buffer[0] = 0;
        return 0;
    }
    if (size) {
        // The text is cut to fit and always terminated, yet the full attribute length is returned,
        // so a result of size or more means truncation: 10 bytes read into an 8-byte buffer give 7
        // characters and return 10. A missing attribute and an empty one both return 0.
        size_t n = a->length < size - 1 ? a->length : size - 1;
        std::memcpy(buffer, a->value, n);
        buffer[n] = 0;
    }
    return a->length;
}

bool StunMessage::getAddressAttribute(uint32_t type, IpAddress* address, uint16_t* port) const {
    const StunAttribute* a = findAttribute(type);
    if (!a || a->length < 8) return false;
    *port = readU16(a->value + 2);
    // Family 2 needs the full 20 bytes; any other family value is read as IPv4. Use the outputs
    // only when the result is true.
    if (a->value[1] == 2) {
        if (a->length < 20) return false;
        ip_address_set_v6(address, a->value + 4);
    } else {
        ip_address_set_v4(address, a->value + 4);
    }
    return true;
}

bool StunMessage::getXorAddressAttribute(uint32_t type, IpAddress* address, uint16_t* port) const {
    const StunAttribute* a = findAttribute(type);
    if (!a || a->length < 8) return false;
    *port = readU16(a->value + 2) ^ (STUN_MAGIC_COOKIE >> 16);
    uint8_t bytes[16];
    bool v6 = a->value[1] == 2;
    if (v6 && a->length < 20) return false;
    // XOR is its own inverse, so the cookie and id of this same message restore the address that
    // addXorAddressAttribute hid.
    for (int i = 0; i < (v6 ? 16 : 4); ++i) bytes[i] = a->value[4 + i] ^ m_cookieAndId[i];
    if (v6) {
        ip_address_set_v6(address, bytes);
    } else {
        ip_address_set_v4(address, bytes);
    }
    return true;
}

bool StunMessage::getErrorCode(uint32_t* code, char* reason, size_t reasonSize) const {
    const StunAttribute* a = findAttribute(STUN_ATTR_ERROR_CODE);
    if (!a || a->length < 4) return false;
    *code = (a->value[2] & 0x07) * 100 + a->value[3];
    if (reason && reasonSize) {
        // The reason is emptied first, so an error without text gives an empty string. Passing
        // null skips it altogether.
        reason[0] = 0;
        if (a->length > 4) {
            size_t n = a->length - 4u;
            if (n > reasonSize - 1) n = reasonSize - 1;
            std::memcpy(reason, a->value + 4, n);
            reason[n] = 0;
        }
    }
    return true;
}

bool StunMessage::findPercentage(const char* name, uint32_t* value) const {
    size_t nameLength = std::strlen(name);
    for (int i = 0; i < m_attributeCount; ++i) {
        const StunAttribute& a = m_attributes[i];
        // The value holds a 4-byte number, a 2-byte name length and then the name, so anything of
        // 6 bytes or fewer has no name to compare.
        if (a.type != STUN_ATTR_TAVRIN_PERCENTAGE || a.length <= 6) continue;
        size_t embedded = readU16(a.value + 4);
        // The lengths must be equal, so a name that merely starts with the wanted one doesn't
        // match, and the name must lie within the attribute before it is compared.
        if (embedded != nameLength || embedded > a.length - 6u) continue;
        if (std::memcmp(a.value + 6, name, nameLength) != 0) continue;
        *value = readU32(a.value);
        return true;
    }
    return false;
}

bool StunMessage::verifyMessageIntegrity(const uint8_t* key, size_t keyLength, bool msForm) const {
    const StunAttribute* a = findAttribute(STUN_ATTR_MESSAGE_INTEGRITY);
    if (!a || a->length != 20) return false;
    // A received message may be as long as its datagram (up to 64 KB): it is
    // hashed where it lies. Only the header is copied, to carry the length
    // field the sender had written while it computed the HMAC.
    const size_t l = static_cast<size_t>(a->value - m_data) - 4;
    // The subtraction of 20 below depends on this lower bound.
    if (l < 20 || l > m_size) return false;
    uint8_t header[20];
    std::memcpy(header, m_data, sizeof header);
    size_t p = 0;
    if (msForm) {
        // At most 63, which keeps the run within kZeroPadding.
        p = (l % 64) ? 64 - (l % 64) : 0;
        writeU16(header + 2, msIntegrityLength(m_class, m_method, l, p));
    } else {
        writeU16(header + 2, static_cast<uint32_t>(l + 4));
    }
    // The patched header, the untouched attributes before the integrity one and the MS padding are
    // hashed as if they lay together. In the RFC form P is 0 and the last run is skipped.
    const ByteRun runs[] = {{header, sizeof header}, {m_data + 20, l - 20}, {kZeroPadding, p}};
    uint8_t mac[20];
    if (!hmacSha1(key, keyLength, runs, 3, mac)) return false;
    // The comparison takes the same time wherever the first difference is, so timing says nothing
    // about the expected HMAC.
    return CRYPTO_memcmp(mac, a->value, 20) == 0;
}

bool StunMessage::verifyFingerprint() const {
    const StunAttribute* a = findAttribute(STUN_ATTR_FINGERPRINT);
    if (!a || a->length != 4) return false;
    // Everything before the fingerprint's own 4-byte header is covered, with the length field as
    // received: the sender set its final length before computing the CRC.
    size_t covered = static_cast<size_t>(a->value - m_data) - 4;
    return (stunCrc32(m_data, covered) ^ STUN_FINGERPRINT_XOR) == readU32(a->value);
}

bool StunMessage::isMsTurnMessage() const {
    uint32_t value = 0;
    return getU32Attribute(STUN_ATTR_MAGIC_COOKIE, &value) && value == STUN_MS_MAGIC_COOKIE;
}

void StunMessage::getTransactionId(uint8_t out[16]) const {
    std::memcpy(out, m_cookieAndId, 16);
}

bool StunMessage::matchesTransactionId(const uint8_t id[12]) const {
    // The cookie in the first four bytes is left out, so id is just the 12 bytes after it.
    return std::memcmp(m_cookieAndId + 4, id, 12) == 0;
}

const char* StunMessage::methodName() const {
    // Missing padding marks the MS-TURN form, in which these two method numbers carry other
    // requests.
    if (!m_padAttributes) {
        if (m_method == STUN_METHOD_REFRESH) return "SendData";
        if (m_method == STUN_METHOD_SEND) return "SetActiveDest";
    }
    return stunMethodName(m_method);
}

}  // namespace Ice
