// STUN messages (RFC 5389) with the TURN methods and attributes (RFC 5766,
// RFC 6062), the ICE attributes (RFC 5245), the MS-TURN / MS-ICE forms and the
// service's own load attributes: building (optionally inside a TURN
// ChannelData frame), parsing, MESSAGE-INTEGRITY and FINGERPRINT.
//
// Codec only: no clock and no socket. Callers pass the time a message was
// begun or parsed. A message object belongs to one thread at a time; a parsed
// message points into the caller's bytes, which must outlive its use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ip_address/ip_address.h"

namespace Ice {

constexpr uint32_t STUN_MAGIC_COOKIE = 0x2112A442;
constexpr uint32_t STUN_MS_MAGIC_COOKIE = 0x72C64BC6;  // value of the MagicCookie attribute
constexpr uint32_t STUN_FINGERPRINT_XOR = 0x5354554E;
constexpr size_t STUN_MESSAGE_CAPACITY = 4096;
constexpr int STUN_MAX_ATTRIBUTES = 16;
constexpr uint16_t STUN_MS_DATA_INDICATION_TYPE = 0x0115;

enum StunClass : uint32_t {
    STUN_CLASS_REQUEST = 0,
    STUN_CLASS_INDICATION = 1,
    STUN_CLASS_SUCCESS = 2,
    STUN_CLASS_ERROR = 3,
};

enum StunMethod : uint32_t {
    STUN_METHOD_BINDING = 1,
    STUN_METHOD_ALLOCATE = 3,
    STUN_METHOD_REFRESH = 4,  // MS-TURN: Send request
    STUN_METHOD_MS_DATA_INDICATION = 5,
    STUN_METHOD_SEND = 6,  // MS-TURN: Set Active Destination
    STUN_METHOD_DATA = 7,
    STUN_METHOD_CREATE_PERMISSION = 8,
    STUN_METHOD_CHANNEL_BIND = 9,
    STUN_METHOD_CONNECT = 10,
    STUN_METHOD_CONNECTION_BIND = 11,
    STUN_METHOD_CONNECTION_ATTEMPT = 12,
};

enum StunAttributeType : uint16_t {
    STUN_ATTR_MAPPED_ADDRESS = 0x0001,
    STUN_ATTR_USERNAME = 0x0006,
    STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
    STUN_ATTR_ERROR_CODE = 0x0009,
    STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
    STUN_ATTR_CHANNEL_NUMBER = 0x000C,
    STUN_ATTR_LIFETIME = 0x000D,
    STUN_ATTR_MAGIC_COOKIE = 0x000F,
    STUN_ATTR_BANDWIDTH = 0x0010,
    STUN_ATTR_DESTINATION_ADDRESS = 0x0011,
    STUN_ATTR_XOR_PEER_ADDRESS = 0x0012,
    STUN_ATTR_DATA = 0x0013,
    STUN_ATTR_REALM = 0x0014,
    STUN_ATTR_NONCE = 0x0015,
    STUN_ATTR_XOR_RELAYED_ADDRESS = 0x0016,
    STUN_ATTR_REQUESTED_ADDRESS_FAMILY = 0x0017,
    STUN_ATTR_EVEN_PORT = 0x0018,
    STUN_ATTR_REQUESTED_TRANSPORT = 0x0019,
    STUN_ATTR_DONT_FRAGMENT = 0x001A,
    STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
    STUN_ATTR_RESERVATION_TOKEN = 0x0022,
    STUN_ATTR_PRIORITY = 0x0024,
    STUN_ATTR_USE_CANDIDATE = 0x0025,
    STUN_ATTR_CONNECTION_ID = 0x002A,
    STUN_ATTR_MS_UNKNOWN_TURN_ALLOCATE = 0x8006,
    STUN_ATTR_MS_VERSION = 0x8008,
    STUN_ATTR_MS_XOR_MAPPED_ADDRESS = 0x8020,
    STUN_ATTR_SOFTWARE = 0x8022,
    STUN_ATTR_FINGERPRINT = 0x8028,
    STUN_ATTR_ICE_CONTROLLED = 0x8029,
    STUN_ATTR_ICE_CONTROLLING = 0x802A,
    STUN_ATTR_MS_SEQUENCE_NUMBER = 0x8050,
    STUN_ATTR_CANDIDATE_IDENTIFIER = 0x8054,
    STUN_ATTR_MS_SERVICE_QUALITY = 0x8055,
    STUN_ATTR_IMPLEMENTATION_VERSION = 0x8070,
    STUN_ATTR_TAVRIN_STATS = 0x9000,
    STUN_ATTR_TAVRIN_PERCENTAGE = 0x9001,
    STUN_ATTR_TAVRIN_NUM_ALLOCATIONS = 0x9002,
};

// ERROR-CODE values (class * 100 + number) this system sends or acts on:
// RFC 5389, RFC 5766, RFC 6156, RFC 5245 and the legacy ones (RFC 3489)
// MS-TURN servers still answer with.
enum StunErrorCode : uint32_t {
    // Answer to a check in the standard form from an agent that only speaks
    // the older form (no colon in USERNAME, MAPPED-ADDRESS in the answer).
    STUN_ERROR_USE_OLDER_CHECK_FORMAT = 245,
    STUN_ERROR_TRY_ALTERNATE = 300,
    STUN_ERROR_BAD_REQUEST = 400,
    STUN_ERROR_UNAUTHORIZED = 401,
    STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,
    STUN_ERROR_STALE_CREDENTIALS = 430,        // RFC 3489
    STUN_ERROR_INTEGRITY_CHECK_FAILURE = 431,  // RFC 3489, MS-TURN
    STUN_ERROR_UNKNOWN_USERNAME = 436,         // RFC 3489, MS-TURN
    STUN_ERROR_ALLOCATION_MISMATCH = 437,
    STUN_ERROR_STALE_NONCE = 438,
    STUN_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED = 440,
    STUN_ERROR_WRONG_CREDENTIALS = 441,
    STUN_ERROR_UNSUPPORTED_TRANSPORT = 442,
    STUN_ERROR_ALLOCATION_QUOTA_REACHED = 486,
    STUN_ERROR_ROLE_CONFLICT = 487,
    STUN_ERROR_SERVER_ERROR = 500,
    STUN_ERROR_INSUFFICIENT_CAPACITY = 508,
};

// Why parse refused a datagram; stunParseErrorText gives the log line text.
enum class StunParseError {
    None,
    NotStun,            // too short or top bits set
    BadType,            // one of the two top type bits set
    Truncated,          // header length + 20 beyond the datagram
    BadCookie,          // cookie other than 0x2112A442 (outside the MS data indication)
    AttributeOverrun,   // an attribute (with padding) ends beyond the datagram
    AfterIntegrity,     // a non-FINGERPRINT attribute after MESSAGE-INTEGRITY
    AfterFingerprint,   // any attribute after FINGERPRINT
    TooManyAttributes,  // more than 16 attributes
};

struct StunAttribute {
    uint32_t type;
    const uint8_t* value;  // into the message data
    uint16_t length;
};

// 14-bit type encoding of RFC 5389 section 6; decode refuses the two top bits.
uint16_t stunEncodeType(uint32_t messageClass, uint32_t method);
bool stunDecodeType(uint16_t type, uint32_t* messageClass, uint32_t* method);
// Magic cookie big-endian followed by 12 bytes from the CSPRNG.
void stunNewTransactionId(uint8_t out[16]);
// True for a datagram that can be a STUN message (at least 20 bytes, top two bits 0).
bool stunLooksLikeStun(const uint8_t* data, size_t length);
// True for a TURN ChannelData frame (first byte 0x40-0x7F, at least 4 bytes).
bool stunLooksLikeChannelData(const uint8_t* data, size_t length);
// CRC-32 as used by FINGERPRINT (ISO-HDLC), before the XOR.
uint32_t stunCrc32(const uint8_t* data, size_t length);
// Long-term key: MD5 of "user:realm:password" (for MS-TURN non-Binding the
// nonce stripped of quotes stands in for the realm). False when any part is empty.
bool stunLongTermKey(uint8_t key[16], const uint8_t* user, size_t userLength, const uint8_t* realm,
                     size_t realmLength, const uint8_t* password, size_t passwordLength);
// Leading double quotes and trailing double quotes / NULs removed; returns the new length.
size_t stunStripQuotes(const uint8_t* text, size_t length, const uint8_t** start);

const char* stunAttributeName(uint32_t type);
const char* stunClassName(uint32_t messageClass);
const char* stunMethodName(uint32_t method);
const char* stunParseErrorText(StunParseError error);

class StunMessage {
public:
    StunMessage() { reset(); }
    StunMessage(const StunMessage&) = delete;
    StunMessage& operator=(const StunMessage&) = delete;

    void reset();

    // --- building (each false once something does not fit; then do not send) ---
    bool begin(uint32_t messageClass, uint32_t method, const uint8_t cookieAndId[16],
               uint16_t channelNumber, uint64_t nowMs);
    void useMsTurnForm();
    // Byte written into attribute padding (0 unless a peer's exact bytes are rebuilt).
    void setPaddingByte(uint8_t value) { m_padByte = value; }
    bool addAttribute(uint16_t type, const void* bytes, size_t length);
    bool addEmptyAttribute(uint16_t type) { return addAttribute(type, nullptr, 0); }
    bool addU8Attribute(uint16_t type, uint8_t value);
    bool addU32Attribute(uint16_t type, uint32_t value);
    bool addU64Attribute(uint16_t type, uint64_t value);
    bool addStringAttribute(uint16_t type, const char* text);
    bool addPaddedLengthStringAttribute(uint16_t type, const char* text, size_t length);
    bool addAddressAttribute(uint16_t type, const IpAddress& address, uint16_t port);
    bool addXorAddressAttribute(uint16_t type, const IpAddress& address, uint16_t port);
    bool addErrorCode(uint32_t code, const char* reason = nullptr);
    bool addMsSequenceNumber(const uint8_t connectionId[20], uint32_t sequence);
    bool addRequestedAddressFamily(bool ipv4);
    bool addMessageIntegrity(const uint8_t* key, size_t keyLength);
    bool addMsMessageIntegrity(const uint8_t* key, size_t keyLength);
    bool addFingerprint();
    bool finish();

    // The message without the ChannelData header.
    const uint8_t* payload() const;
    size_t payloadLength() const;
    // What goes on the wire: with the ChannelData header when built in a channel.
    const uint8_t* frame() const { return m_data; }
    size_t frameLength() const { return m_size; }

    // --- parsing and reading ---
    // The caller resets first. On failure error() says why; nothing is read.
    bool parse(const uint8_t* data, size_t length, uint64_t nowMs);
    StunParseError error() const { return m_error; }
    const StunAttribute* findAttribute(uint32_t type) const;
    bool hasAttribute(uint32_t type) const { return findAttribute(type) != nullptr; }
    bool getU32Attribute(uint32_t type, uint32_t* value) const;
    bool getU64Attribute(uint32_t type, uint64_t* value) const;
    // Copies as a terminated text (cut to size - 1); returns the value length, 0 when absent.
    size_t getStringAttribute(uint32_t type, char* buffer, size_t size) const;
    bool getAddressAttribute(uint32_t type, IpAddress* address, uint16_t* port) const;
    bool getXorAddressAttribute(uint32_t type, IpAddress* address, uint16_t* port) const;
    bool getErrorCode(uint32_t* code, char* reason = nullptr, size_t reasonSize = 0) const;
    bool findPercentage(const char* name, uint32_t* value) const;
    bool verifyMessageIntegrity(const uint8_t* key, size_t keyLength, bool msForm) const;
    bool verifyFingerprint() const;
    bool isMsTurnMessage() const;
    void getTransactionId(uint8_t out[16]) const;
    bool matchesTransactionId(const uint8_t id[12]) const;
    const char* methodName() const;

    uint32_t messageClass() const { return m_class; }
    uint32_t method() const { return m_method; }
    uint16_t channelNumber() const { return m_channelNumber; }
    uint16_t messageLength() const { return m_messageLength; }
    bool padded() const { return m_padAttributes; }
    uint64_t createdAt() const { return m_createdAt; }
    uint64_t parsedAt() const { return m_parsedAt; }
    int attributeCount() const { return m_attributeCount; }
    uint32_t totalAttributes() const { return m_totalAttributes; }
    const StunAttribute& attribute(int index) const { return m_attributes[index]; }

    // Written by the check generator, read by the component.
    uint32_t sentPriority = 0;
    bool sentControlling = false;

private:
    bool reserve(size_t bytes) const { return m_size + bytes <= STUN_MESSAGE_CAPACITY; }
    size_t headerOffset() const { return m_channelNumber ? 4 : 0; }
    void writeLengths(size_t messageLength);

    uint8_t m_buffer[STUN_MESSAGE_CAPACITY];
    const uint8_t* m_data;
    size_t m_size = 0;  // bytes written or parsed (with the channel header when building)
    bool m_padAttributes = true;
    bool m_msTurnForm = false;
    uint8_t m_padByte = 0;
    uint64_t m_createdAt = 0;
    uint64_t m_parsedAt = 0;
    uint16_t m_messageLength = 0;
    uint32_t m_class = 0;
    uint32_t m_method = 0;
    uint8_t m_cookieAndId[16] = {};
    uint16_t m_channelNumber = 0;
    StunAttribute m_attributes[STUN_MAX_ATTRIBUTES];
    uint8_t m_attributeCount = 0;
    uint32_t m_totalAttributes = 0;
    StunParseError m_error = StunParseError::None;
};

}  // namespace Ice
