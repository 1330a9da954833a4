// SDP parser (RFC 4566 and the attributes the model carries). Lines are
// handled as they end; text may arrive in pieces of any size.
#include <cstdio>
#include <cstring>

#include "common/data_structures/vn_codecs.h"
#include "common/data_structures/vn_number_parse.h"
#include "common/session_description/jingle_description.h"
#include "common/session_description/sdp.h"
#include "common/session_description/src/sd_util.h"

namespace {

void logNumber(const char* format, unsigned value) {
    std::printf(format, value);
    std::fflush(stdout);
}

// A counted piece of text with word splitting.
struct Span {
    // Points into a buffer owned by someone else and is not NUL-terminated. A Span is valid only
    // while that buffer holds the line, and p must be used together with n.
    const char* p;
    size_t n;

    bool empty() const { return n == 0; }
    bool is(const char* text) const { return SdUtil::equal(p, n, text); }
    bool startsWith(const char* prefix) const { return SdUtil::startsWith(p, n, prefix); }
    // Clamps instead of failing: skipping 8 characters of a 5-character span gives an empty span
    // at its end. Callers can skip a matched prefix without a length test of their own.
    Span after(size_t count) const {
        return count >= n ? Span{p + n, 0} : Span{p + count, n - count};
    }
    // Splits off the text up to the separator (consumed); the rest stays.
    Span next(char separator) {
        // Without a separator the word is the whole text and the rest is empty. "a:b" split at ':'
        // gives "a" and leaves "b". "a:" and "a" both leave an empty rest, and only the position
        // of p tells them apart, which readExtmap makes use of.
        size_t i = 0;
        while (i < n && p[i] != separator) ++i;
        Span word{p, i};
        if (i < n) ++i;
        p += i;
        n -= i;
        return word;
    }
    // Next space-separated word, skipping runs of spaces.
    Span word() {
        while (n && *p == ' ') ++p, --n;
        // Leading spaces are gone by now, so an empty result means that no word is left. The loops
        // over word lists rely on this to stop.
        return next(' ');
    }
    void trimLeft() {
        while (n && (*p == ' ' || *p == '\t')) ++p, --n;
    }
    bool u32(uint32_t* out) const { return SdUtil::parseU32(out, p, n); }
    bool u16(uint16_t* out) const { return SdUtil::parseU16(out, p, n); }
    bool u8(uint8_t* out) const { return SdUtil::parseU8(out, p, n); }
};

bool parseAddress(IpAddress* out, Span text) {
    // A multicast address may carry "/ttl[/count]"; the address is the part before.
    Span address = text.next('/');
    return ip_address_parse(out, address.p, address.n);
}

// "IN" address-type address
bool parseConnection(IpAddress* out, Span value) {
    // The address type only has to be present; it is not compared with the address, which is
    // parsed from its own text. out is written only when everything has parsed.
    Span netType = value.word();
    if (!netType.is("IN")) {
        SdUtil::logLine("Unknown netType\n");
        return false;
    }
    Span addressType = value.word();
    Span address = value.word();
    if (addressType.empty() || address.empty()) return false;
    IpAddress parsed;
    if (!parseAddress(&parsed, address)) return false;
    *out = parsed;
    return true;
}

bool parseBandwidth(uint32_t* out, Span value) {
    // "AS:512" gives 524288, while "TIAS:512" gives 512. An unknown type yields 0 and still
    // succeeds, so it does not fail the line, but its number must be valid all the same.
    const char* colon = static_cast<const char*>(std::memchr(value.p, ':', value.n));
    if (!colon) return false;
    Span type{value.p, size_t(colon - value.p)};
    Span number = value.after(type.n + 1);
    uint32_t n;
    if (!number.u32(&n)) return false;
    if (type.is("CT") || type.is("AS") || type.is("RS") || type.is("RR")) {
        // The largest number that passes is 4194303, which gives 4294966272.
        if (n > UINT32_MAX / 1024) return false;  // would wrap to a tiny rate
        *out = n * 1024;
    } else if (type.is("TIAS")) {
        *out = n;
    } else {
        if (type.n == 2) {
            std::printf("Unknown bandwidth type specifier %c%c\n", type.p[0], type.p[1]);
        } else if (type.n == 4) {
            std::printf("Unknown bandwidth type specifier %c%c%c%c\n", type.p[0], type.p[1],
                        type.p[2], type.p[3]);
        }
        std::fflush(stdout);
        *out = 0;
    }
    return true;
}

bool parseSetupRole(uint32_t* out, Span value) {
    // Tries the name of each role in turn, so the values from SETUP_ACTIVE to SETUP_HOLDCONN must
    // stay consecutive. An unknown word leaves *out as it was.
    for (uint32_t role = SETUP_ACTIVE; role <= SETUP_HOLDCONN; ++role) {
        if (value.is(dtls_setup_role_name(role))) {
            *out = role;
            return true;
        }
    }
    return false;
}

// "sha-256" spaces digest; *hash 0 for another hash name (ignored); false when malformed.
bool parseFingerprintValue(uint32_t* hash, uint8_t* digest, Span value) {
    // digest is written only for sha-256, so a caller must look at *hash before it uses the
    // digest. For another hash name the rest of the line is not examined.
    Span name = value.word();
    value.trimLeft();
    if (!name.is("sha-256")) {
        *hash = FINGERPRINT_NONE;
        return true;
    }
    uint8_t parsed[FINGERPRINT_DIGEST_SIZE];
    if (!SdUtil::parseFingerprint(parsed, FINGERPRINT_DIGEST_SIZE, value.p, value.n)) return false;
    // Both outputs are set only after the digest has parsed, so a malformed line changes neither.
    std::memcpy(digest, parsed, FINGERPRINT_DIGEST_SIZE);
    *hash = FINGERPRINT_SHA256;
    return true;
}

// Carries session-level ICE credentials into media sections that already exist.
// handleSessionAttribute passes one of the two values and null for the other. A section's own
// value wins, because only empty fields are filled.
class IceParamsVisitor : public ModifyingMediaDescriptionVisitor {
public:
    IceParamsVisitor(const char* ufrag, const char* pwd) : m_ufrag(ufrag), m_pwd(pwd) {}
    void visit(MediaDescription* m) override {
        if (m_ufrag && !m->iceUfrag[0])
            SdUtil::copyText(m->iceUfrag, sizeof(m->iceUfrag), m_ufrag, std::strlen(m_ufrag));
        if (m_pwd && !m->icePwd[0])
            SdUtil::copyText(m->icePwd, sizeof(m->icePwd), m_pwd, std::strlen(m_pwd));
    }

private:
    const char* m_ufrag;
    const char* m_pwd;
};

// Gives existing RTP and data-channel sections the session-level fingerprint unless they have one
// already; FINGERPRINT_NONE marks a free place. Only a pointer to the digest is kept, so the
// digest must outlive the walk over the media.
class FingerprintParamsVisitor : public ModifyingMediaDescriptionVisitor {
public:
    FingerprintParamsVisitor(uint32_t hash, const uint8_t* digest)
        : m_hash(hash), m_digest(digest) {}
    void visit(MediaDescription* m) override {
        uint32_t* hash = nullptr;
        uint8_t* digest = nullptr;
        if (m->protocolKind == MEDIA_KIND_RTP) {
            hash = &m->block.rtp.fingerprintHash;
            digest = m->block.rtp.fingerprint;
        } else if (m->protocolKind == MEDIA_KIND_DATA_CHANNEL) {
            hash = &m->block.sctp.fingerprintHash;
            digest = m->block.sctp.fingerprint;
        }
        if (!hash || *hash != FINGERPRINT_NONE) return;
        *hash = m_hash;
        std::memcpy(digest, m_digest, FINGERPRINT_DIGEST_SIZE);
    }

private:
    uint32_t m_hash;
    const uint8_t* m_digest;
};

class FeedbackSetter : public ModifyingMediaCodecVisitor {
public:
    explicit FeedbackSetter(uint32_t flags) : m_flags(flags) {}
    bool visit(MediaCodec* codec) override {
        codec->feedbackFlags |= m_flags;
        // False keeps the codec, so removeCodecs can serve readRtcpFeedback as a plain walk that
        // drops nothing.
        return false;
    }

private:
    uint32_t m_flags;
};

// Crypto and cryptoscale lines of the RTP and application-sharing blocks.
bool parseCrypto(CryptoAttribute* c, uint32_t* scaleDirection, const char* what, Span value) {
    // init has to leave the suite at CRYPTO_SUITE_NONE, because the test after the suite loop uses
    // that value to spot an unknown name.
    CryptoAttribute::init(c);
    Span tag = value.word();
    if (!tag.u32(&c->tag)) {
        std::printf("Couldn't parse %s tag\n", what);
        std::fflush(stdout);
        return false;
    }
    // A cryptoscale line has one word more than a crypto line, "client" or "server", between the
    // tag and the suite. Whether scaleDirection is null thus also says which of the two forms to
    // expect.
    if (scaleDirection) {
        Span direction = value.word();
        if (direction.is("client"))
            *scaleDirection = CRYPTOSCALE_CLIENT;
        else if (direction.is("server"))
            *scaleDirection = CRYPTOSCALE_SERVER;
        else
            return false;
    }
    Span suite = value.word();
    // A further suite would be recognised only if this range covered its number and
    // crypto_suite_name knew its name.
    for (uint32_t s = 1; s <= 3; ++s) {
        if (suite.is(crypto_suite_name(s))) c->suite = s;
    }
    if (c->suite == CRYPTO_SUITE_NONE) {
        SdUtil::logText("Unknown crypto suite %*.*s\n", suite.p, suite.n);
        return false;
    }
    Span key = value.word();
    // "inline:" takes 7 characters, so 47 leaves at least 40 for the key, and 40 base64 characters
    // carry 30 bytes.
    if (key.n < 47 || !key.startsWith("inline:")) {
        SdUtil::logLine("No inline key\n");
        return false;
    }
    key = key.after(7);
    Span keySalt = key.next('|');
    // The three spare bytes have room for one more group of four base64 characters, so a key that
    // is slightly too long can show up as a wrong length in the test below.
    uint8_t decoded[CRYPTO_KEY_SALT_SIZE + 3];
    size_t got = 0;
    bool ok = vn_base64_decode(decoded, sizeof(decoded), &got, keySalt.p, keySalt.n);
    if (!ok || got != CRYPTO_KEY_SALT_SIZE) {
        logNumber("Bad key||salt length %u\n", unsigned(ok ? got : 0));
        return false;
    }
    std::memcpy(c->keySalt, decoded, CRYPTO_KEY_SALT_SIZE);
    // Optional parts follow the key in any order. "2^31" stores 31, the exponent and not the
    // power, as the lifetime; "1:4" stores 1 as the key identifier and 4 as its length. A part
    // without a number where one is expected fails the line, and a repeated part replaces the
    // earlier one.
    while (!key.empty()) {
        Span part = key.next('|');
        if (part.startsWith("2^")) {
            Span exponent = part.after(2);
            if (!exponent.u8(&c->lifetime)) return false;
        } else {
            Span mkiValue = part.next(':');
            if (!mkiValue.u32(&c->mkiValue)) {
                SdUtil::logText("Bad master key identifier \"%*.*s\"\n", mkiValue.p, mkiValue.n);
                return false;
            }
            if (!part.u8(&c->mkiLength)) {
                SdUtil::logText("Bad master key legnth \"%*.*s\"\n", part.p, part.n);
                return false;
            }
        }
    }
    // Words that are not listed here are passed over without failing the line.
    while (!value.empty()) {
        Span word = value.word();
        if (word.is("UNENCRYPTED_SRTP"))
            c->unencryptedSrtp = 1;
        else if (word.is("UNENCRYPTED_SRTCP"))
            c->unencryptedSrtcp = 1;
        else if (word.is("UNAUTHENTICATED_SRTP"))
            c->unauthenticatedSrtp = 1;
    }
    return true;
}

// "foundation component transport priority address port typ type [key value]..."
bool parseCandidate(MediaDescription* m, Span value, bool ipv6Only) {
    // The line is collected in a local candidate, which reaches the media section only after
    // everything has parsed. The related address starts as invalid, so a line without raddr can be
    // told from one that has it.
    IceCandidate c;
    std::memset(&c, 0, sizeof(c));
    ip_address_set_invalid(&c.relatedAddress);
    Span foundation = value.word();
    if (foundation.empty()) return false;
    SdUtil::copyText(c.foundation, sizeof(c.foundation), foundation.p, foundation.n);
    uint32_t component;
    if (!value.word().u32(&component)) return false;
    Span transport = value.word();
    // The transport is compared without regard to letter case, unlike "typ", the candidate types
    // and the attribute keys further on.
    if (SdUtil::equalNoCase(transport.p, transport.n, "UDP"))
        c.transport = CANDIDATE_UDP;
    else if (SdUtil::equalNoCase(transport.p, transport.n, "TCP"))
        c.transport = CANDIDATE_TCP;
    else if (SdUtil::equalNoCase(transport.p, transport.n, "TCP-PASS"))
        c.transport = CANDIDATE_TCP_PASS;
    else if (SdUtil::equalNoCase(transport.p, transport.n, "TCP-ACT"))
        c.transport = CANDIDATE_TCP_ACT;
    else
        return false;
    if (!value.word().u32(&c.priority)) return false;
    Span address = value.word();
    if (!ip_address_parse(&c.address, address.p, address.n)) return false;
    // Set for x-candidate-ipv6 lines, where an address of another family makes the line malformed.
    if (ipv6Only && c.address.type != IP_ADDRESS_V6) return false;
    if (!value.word().u16(&c.port)) return false;
    if (!value.word().is("typ")) return false;
    // A type that is not listed counts as a host candidate and does not fail the line.
    Span type = value.word();
    if (type.is("srflx"))
        c.type = CANDIDATE_SRFLX;
    else if (type.is("prflx"))
        c.type = CANDIDATE_PRFLX;
    else if (type.is("relay"))
        c.type = CANDIDATE_RELAY;
    else
        c.type = CANDIDATE_HOST;
    // Key and value pairs run until no word is left. An unknown key is skipped together with its
    // value, but a last key without a value fails the line, as in "generation 0 rport".
    while (true) {
        Span key = value.word();
        if (key.empty()) break;
        Span v = value.word();
        if (v.empty()) {
            SdUtil::logLine("Got candidate attribute key without value\n");
            return false;
        }
        if (key.is("raddr")) {
            if (!ip_address_parse(&c.relatedAddress, v.p, v.n)) return false;
        } else if (key.is("rport")) {
            if (!v.u16(&c.relatedPort)) return false;
        } else if (key.is("generation")) {
            if (!v.u32(&c.generation)) return false;
            c.generationPresent = 1;
        }
    }
    // Application sharing takes the TCP kinds and other media takes UDP. A candidate of the other
    // sort is well-formed, so it is dropped with success. That happens before the component check,
    // which therefore applies only to candidates that would be stored.
    bool tcp = c.transport != CANDIDATE_UDP;
    if (tcp != (m->protocolKind == MEDIA_KIND_APPLICATION_SHARING))
        return true;  // not for this media
    if (component != 1 && component != 2) return false;
    // A candidate that finds no room is logged and dropped, but the line still succeeds, so
    // surplus candidates do not cost the whole description.
    if (!MediaDescription::addCandidate(m, component, &c)) {
        SdUtil::logLine(component == 1 ? "Too many RTP candidate lines in received SDP\n"
                                       : "Too many RTCP candidate lines in received SDP\n");
    }
    return true;
}

}  // namespace

// The scratch buffer stays the caller's, must outlive the parser and limits the value of one line
// to size bytes. The session-level address, ICE values and fingerprint start out unset, since
// handleMLine uses them as defaults for media sections even when no session line has supplied
// them.
SdpParser::SdpParser(char* scratch, size_t size) : m_scratch(scratch), m_size(size) {
    ip_address_set_invalid(&m_contactAddress);
    m_iceUfrag[0] = 0;
    m_icePwd[0] = 0;
    std::memset(m_fingerprint, 0, sizeof(m_fingerprint));
}

SdpParser::~SdpParser() {
    // After take() m_session is null, so a session that was handed over is not destroyed here.
    SessionDescription::destroy(m_session);
    // An ordinary memset on memory that is about to go away may be optimised out; explicit_bzero
    // is not.
    explicit_bzero(m_icePwd, sizeof(m_icePwd));
}

// Hands ownership to the caller. m_media is cleared too because it points into that session; the
// c=, b= and a= handlers test it for null, so a late media line fails instead of changing a
// description that the parser no longer owns.
SessionDescription* SdpParser::take() {
    SessionDescription* taken = m_session;
    m_session = nullptr;
    m_media = nullptr;
    return taken;
}

// Runs a machine of four states over single characters: 0 expects the type letter, 1 the '=', 2
// collects the value, and 3 expects the line feed after a carriage return. State, level and
// collected text are members, so a piece may end anywhere, even between CR and LF. After a failure
// the session built so far still belongs to the parser.
bool SdpParser::feed(const char* text, size_t length) {
    if (!m_session) {
        m_session = SessionDescription::create();
        if (!m_session) return false;
    }
    for (size_t i = 0; i < length; ++i) {
        char ch = text[i];
        switch (m_lineState) {
            case 0: {
                // Level 0 is the session part, 1 follows t= and 2 follows m=. A letter that
                // belongs to the current level stays there; any other is looked up afresh and may
                // move the level. So a= after t= goes back to level 0 and is a session attribute,
                // while a= after m= stays with that media section.
                uint32_t level = m_level;
                // strchr also finds the terminating NUL of its list, which is why ch itself is
                // tested as well in the lookups below.
                bool known = false;
                if (level == 1)
                    known = ch == 'r';
                else if (level == 2)
                    known = std::strchr("abcik", ch) != nullptr && ch;
                if (!known) {
                    if (ch && std::strchr("abceikopsuvz", ch))
                        level = 0;
                    else if (ch == 't')
                        level = 1;
                    else if (ch == 'm')
                        level = 2;
                    else {
                        std::printf("Bad type %c (%u) at session level\n", ch,
                                    unsigned(uint8_t(ch)));
                        std::fflush(stdout);
                        return false;
                    }
                }
                m_level = level;
                m_type = ch;
                m_lineState = 1;
                break;
            }
            case 1:
                if (ch != '=') {
                    SdUtil::logLine("Failed to get '=' after type\n");
                    return false;
                }
                m_used = 0;
                m_lineState = 2;
                break;
            case 2:
                // Values end up in NUL-terminated fields, where a NUL in the middle would silently
                // cut them short.
                if (ch == 0) {
                    SdUtil::logLine("Received Nul in SDP value\n");
                    return false;
                }
                if (ch == '\r' || ch == '\n') {
                    // A bare line feed ends a line just as CR LF does, but a carriage return must
                    // be followed by a line feed, which state 3 checks. The next state is set
                    // before the line is handled.
                    m_lineState = ch == '\r' ? 3 : 0;
                    if (!handleLine()) return false;
                    break;
                }
                // A value of exactly m_size characters still fits, because no NUL is stored after
                // it; the handlers work with m_used instead.
                if (m_used >= m_size) {
                    SdUtil::logLine("Reached end of scratch buffer!\n");
                    return false;
                }
                m_scratch[m_used++] = ch;
                break;
            case 3:
                if (ch != '\n') {
                    std::printf("Bad character %c (%u) following carriage return\n", ch,
                                unsigned(uint8_t(ch)));
                    std::fflush(stdout);
                    return false;
                }
                m_lineState = 0;
                break;
        }
    }
    return true;
}

// Handles a last line that has no line end. Only state 2 holds a collected value that is still
// waiting; the other states count as success. The state is reset first, so a second call does not
// handle the same line again.
bool SdpParser::finish() {
    if (m_lineState != 2) return true;
    m_lineState = 0;
    return handleLine();
}

// The level has to choose the reader because the type letter is not enough: a=, b= and c= occur in
// both the session and the media part and set different fields.
bool SdpParser::handleLine() {
    if (m_level == 0) return handleSessionLine(m_scratch, m_used);
    if (m_level == 1) return true;  // t= and r= carry nothing we keep
    return handleMediaLine(m_scratch, m_used);
}

bool SdpParser::handleSessionLine(const char* text, size_t length) {
    Span value{text, length};
    SessionDescription* d = m_session;
    switch (m_type) {
        case 'v':
            if (!value.is("0")) {
                SdUtil::logLine("Bad protocol version\n");
                return false;
            }
            return true;
        case 'o': {
            Span user = value.word();
            Span id = value.word();
            Span version = value.word();
            Span netType = value.word();
            Span addressType = value.word();
            Span address = value.word();
            IpAddress parsed;
            if (address.empty() || !netType.is("IN") || addressType.empty() ||
                !SdUtil::parseU64(&d->originSessionId, id.p, id.n) ||
                !SdUtil::parseU64(&d->originSessionVersion, version.p, version.n) ||
                !parseAddress(&parsed, address)) {
                SdUtil::logLine("Bad originator\n");
                return false;
            }
            // A "-" stands for no user name and is kept as an empty string.
            if (user.is("-"))
                d->originUserName[0] = 0;
            else
                SdUtil::copyText(d->originUserName, sizeof(d->originUserName), user.p, user.n);
            d->originAddress = parsed;
            return true;
        }
        case 's':
            SdUtil::copyText(d->sessionName, sizeof(d->sessionName), value.p, value.n);
            return true;
        case 'c':
            // Kept in the parser and not in the session: handleMLine gives this address to each
            // later media section as its starting value.
            if (!parseConnection(&m_contactAddress, value)) {
                SdUtil::logLine("Bad session level connection data\n");
                return false;
            }
            return true;
        case 'b':
            if (!parseBandwidth(&d->bandwidth, value)) {
                SdUtil::logLine("Bad session level bandwidth\n");
                return false;
            }
            return true;
        case 'a':
            if (!handleSessionAttribute(text, length)) {
                // text points into m_scratch, so masking the buffer also masks what logText prints
                // next. The two calls must stay in this order.
                Xmpp::Jingle::maskKeysForPrinting(m_scratch, m_used);
                SdUtil::logText("Bad session level attribute (%*.*s)\n", text, length);
                return false;
            }
            return true;
        default:
            return true;  // e i k p u z
    }
}

bool SdpParser::handleSessionAttribute(const char* text, size_t length) {
    Span value{text, length};
    // ICE credentials reach media sections in two ways: handleMLine copies the stored value into
    // sections that come later, and the visitor fills those that exist already. The second way
    // matters when a line such as s= follows a media section and takes the level back to 0, so
    // that the next a= line is a session attribute again.
    if (value.startsWith("ice-ufrag:") || value.startsWith("ice-pwd:")) {
        bool ufrag = value.startsWith("ice-ufrag:");
        Span v = value.after(ufrag ? 10 : 8);
        char* field = ufrag ? m_iceUfrag : m_icePwd;
        // Both member arrays must hold at least 256 bytes, the size that is given to copyText
        // here.
        SdUtil::copyText(field, 256, v.p, v.n);
        IceParamsVisitor visitor(ufrag ? m_iceUfrag : nullptr, ufrag ? nullptr : m_icePwd);
        SessionDescription::modifyMedia(m_session, &visitor);
        return true;
    }
    if (value.startsWith("fingerprint:")) {
        uint32_t hash;
        uint8_t digest[FINGERPRINT_DIGEST_SIZE];
        if (!parseFingerprintValue(&hash, digest, value.after(12))) return false;
        // digest was not filled in this case, so the function leaves before using it. A
        // fingerprint stored by an earlier line stays in force.
        if (hash == FINGERPRINT_NONE) return true;
        m_fingerprintHash = hash;
        std::memcpy(m_fingerprint, digest, sizeof(digest));
        FingerprintParamsVisitor visitor(m_fingerprintHash, m_fingerprint);
        SessionDescription::modifyMedia(m_session, &visitor);
        return true;
    }
    if (value.is("ice-lite")) {
        m_session->iceLite = 1;
        return true;
    }
    // Only stored, and not passed on to sections that already exist. handleMLine reads it when a
    // later RTP section starts.
    if (value.startsWith("setup:")) return parseSetupRole(&m_setupRole, value.after(6));
    // "group:BUNDLE" is 12 characters long, so the length test asks for something after it, such
    // as the list of media names.
    if (value.startsWith("group:BUNDLE") && value.n > 12) {
        m_session->bundle = 1;
        return true;
    }
    return true;
}

bool SdpParser::handleMediaLine(const char* text, size_t length) {
    Span value{text, length};
    switch (m_type) {
        case 'm':
            if (!handleMLine(text, length)) {
                SdUtil::logLine("Bad media level media line\n");
                return false;
            }
            return true;
        case 'c':
            // After take() the level can still be 2 while m_media is null, hence the test here and
            // in the b= and a= cases.
            if (!m_media || !parseConnection(&m_media->address, value)) {
                SdUtil::logLine("Bad media level connection data\n");
                return false;
            }
            return true;
        case 'b': {
            // The line is parsed for every kind of media, so a malformed one fails even where its
            // value would be dropped.
            uint32_t bandwidth;
            if (!m_media || !parseBandwidth(&bandwidth, value)) {
                SdUtil::logLine("Bad media level bandwidth\n");
                return false;
            }
            // Only the RTP block has a media bandwidth; elsewhere the line is dropped.
            if (m_media->protocolKind == MEDIA_KIND_RTP) m_media->block.rtp.bandwidth = bandwidth;
            return true;
        }
        case 'a':
            if (!m_media || !handleMediaAttribute(text, length)) {
                // The refused line is echoed; a crypto line must not carry its key there.
                Xmpp::Jingle::maskKeysForPrinting(m_scratch, m_used);
                SdUtil::logText("Bad media level attribute '%*.*s'\n", text, length);
                return false;
            }
            return true;
        case 'i':
        case 'k':
            return true;
        default:
            std::printf("Unhandled media level attribute %c\n", m_type);
            std::fflush(stdout);
            return false;
    }
}

namespace {

// The media kind from the transport word of an m= line; rest is the line from
// the transport on, kept as text for a kind we do not model.
void setTransport(MediaDescription* m, Span transport, Span rest) {
    // handleMLine must have set mediaType by now: "sip", "DTLS/SCTP" and the TCP/RTP words count
    // only together with their own media type and otherwise end as MEDIA_KIND_OTHER. Words are
    // compared whole and with their letter case. In each branch setMediaKind comes before the
    // writes to the block that belongs to that kind.
    const uint32_t type = m->mediaType;
    if (transport.is("RTP/AVP") || transport.is("RTP/SAVP") || transport.is("RTP/AVPF") ||
        transport.is("RTP/SAVPF")) {
        MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
        // "RTP/SAVPF" sets both flags, "RTP/SAVP" only secure, "RTP/AVPF" only feedback and
        // "RTP/AVP" neither.
        m->block.rtp.secure = transport.is("RTP/SAVP") || transport.is("RTP/SAVPF");
        m->block.rtp.feedback = transport.is("RTP/AVPF") || transport.is("RTP/SAVPF");
    } else if (transport.is("TCP/BFCP") || transport.is("TCP/TLS/BFCP") ||
               transport.is("UDP/BFCP") || transport.is("UDP/TLS/BFCP")) {
        MediaDescription::setMediaKind(m, MEDIA_KIND_BFCP);
        m->block.bfcp.tcp = transport.startsWith("TCP/");
        m->block.bfcp.tls = transport.is("TCP/TLS/BFCP") || transport.is("UDP/TLS/BFCP");
    } else if (type == MEDIA_TYPE_MESSAGE && transport.is("sip")) {
        MediaDescription::setMediaKind(m, MEDIA_KIND_MESSAGE_SESSION);
    } else if (type == MEDIA_TYPE_APPLICATION_SHARING &&
               (transport.is("TCP/RTP/AVP") || transport.is("TCP/RTP/SAVP"))) {
        MediaDescription::setMediaKind(m, MEDIA_KIND_APPLICATION_SHARING);
        m->block.appSharing.secure = transport.is("TCP/RTP/SAVP");
    } else if (type == MEDIA_TYPE_APPLICATION && transport.is("DTLS/SCTP")) {
        MediaDescription::setMediaKind(m, MEDIA_KIND_DATA_CHANNEL);
    } else {
        MediaDescription::setMediaKind(m, MEDIA_KIND_OTHER);
        // Stored whole or not at all: text that would not fit together with its NUL is skipped
        // rather than truncated.
        if (rest.n < sizeof(m->block.other.text)) {
            SdUtil::copyText(m->block.other.text, sizeof(m->block.other.text), rest.p, rest.n);
            m->block.other.length = uint32_t(rest.n);
        }
    }
}

// The payload types of an RTP m= line, one codec each.
bool readPayloadTypes(MediaDescription* m, Span formats) {
    while (true) {
        Span format = formats.word();
        if (format.empty()) return true;
        uint32_t number;
        if (!format.u32(&number)) {
            SdUtil::logLine("Couldn't parse payload type\n");
            return false;
        }
        MediaCodec* codec = MediaCodec::create(uint8_t(number & 0xFF));
        if (!codec) return false;
        // Until addCodec succeeds the codec belongs to this function, so it has to be destroyed on
        // failure. The codec starts with just its payload type; name, clock rate and parameters
        // come from later rtpmap and fmtp lines, which look it up by that number.
        if (!MediaDescription::addCodec(m, codec)) {
            MediaCodec::destroy(codec);
            SdUtil::logLine("Too many payload types in received SDP media line\n");
            return false;
        }
    }
}

// The SCTP ports of a DTLS/SCTP m= line.
bool readSctpPorts(SctpBlock& sctp, Span formats) {
    while (true) {
        Span format = formats.word();
        if (format.empty()) return true;
        uint32_t number;
        if (!format.u32(&number)) {
            SdUtil::logLine("Couldn't parse sctp channel value\n");
            return false;
        }
        // Ports beyond MEDIA_MAX_SCTPMAP must still be numbers but are not kept. readSctpmap finds
        // its entry by the ports stored here.
        if (sctp.mapCount < MEDIA_MAX_SCTPMAP) sctp.map[sctp.mapCount++].port = number;
    }
}

}  // namespace

bool SdpParser::handleMLine(const char* text, size_t length) {
    Span value{text, length};
    // The new section joins the session before its line is parsed. From then on the session owns
    // it, so the failure returns further down need no cleanup; only a failed addMedia has to
    // destroy it here.
    MediaDescription* m = MediaDescription::create();
    if (!m) return false;
    if (!SessionDescription::addMedia(m_session, m)) {
        MediaDescription::destroy(m);
        SdUtil::logLine("Too many media lines in received SDP\n");
        return false;
    }
    m_media = m;

    Span token = value.word();
    static const char* const kTokens[] = {
        "audio", "video", "slides", "text", "application", "message", "applicationsharing"};
    for (uint32_t i = 0; i < 7; ++i) {
        // The position gives the media type: "video" at index 1 becomes 2. The names must
        // therefore stay in the order of the media type constants, and the loop limit must match
        // the length of the list.
        if (token.is(kTokens[i])) m->mediaType = i + 1;
    }
    if (token.is("x-ms-message")) {
        m->mediaType = MEDIA_TYPE_X_MS_MESSAGE;
        return false;
    }
    if (m->mediaType == MEDIA_TYPE_NONE) {
        SdUtil::logLine("Unknown media type\n");
        return false;
    }
    // A default that the section's own c= line can replace later. Without a session-level c= line
    // it is the invalid address that the constructor stored.
    m->address = m_contactAddress;
    while (value.n && *value.p == ' ') ++value.p, --value.n;
    Span portWord = value.word();
    // "5004/2" gives port 5004; the number of ports after the slash is not used.
    Span port = portWord.next('/');
    if (!port.u16(&m->port)) {
        SdUtil::logLine("Couldn't parse port\n");
        return false;
    }
    while (value.n && *value.p == ' ') ++value.p, --value.n;
    // Copied before the next statement takes the transport word off value. rest thus starts at the
    // transport, while value is left with the formats that the readers below go through.
    Span rest = value;
    setTransport(m, value.word(), rest);
    // Defaults from the session level, possibly empty. The section's own ice-ufrag and ice-pwd
    // lines overwrite them, and an empty field can still be filled by IceParamsVisitor.
    SdUtil::copyText(m->iceUfrag, sizeof(m->iceUfrag), m_iceUfrag, std::strlen(m_iceUfrag));
    SdUtil::copyText(m->icePwd, sizeof(m->icePwd), m_icePwd, std::strlen(m_icePwd));

    if (m->protocolKind == MEDIA_KIND_RTP) {
        RtpBlock& rtp = m->block.rtp;
        // RTCP defaults to the next port, 5005 for media port 5004, until an rtcp or rtcp-mux
        // attribute replaces it.
        rtp.rtcpPort = uint16_t(m->port + 1);
        if (!readPayloadTypes(m, value)) return false;
        // Session-level values serve as the start; fingerprint and setup lines of this section
        // replace them.
        rtp.fingerprintHash = m_fingerprintHash;
        std::memcpy(rtp.fingerprint, m_fingerprint, FINGERPRINT_DIGEST_SIZE);
        rtp.setupRole = m_setupRole;
    } else if (m->protocolKind == MEDIA_KIND_DATA_CHANNEL) {
        if (!readSctpPorts(m->block.sctp, value)) return false;
    }
    return true;
}

// ---- media-level attributes -------------------------------------------------
//
// One rule per attribute name: the name (a prefix ending in ':', or a whole
// value) and a small function that reads the rest into the media section.
// The first rule that matches decides; an attribute that no rule names is
// ignored.

namespace {

// Built afresh for each a= line and used only while its rule runs. The rtp reference is bound for
// every kind of media, so a reader has to test rtpKind before it touches rtp.
struct MediaAttribute {
    MediaDescription* m;
    uint32_t kind;  // MediaProtocolKind
    bool rtpKind;
    RtpBlock& rtp;  // valid only when rtpKind
};

// The rest of the value after the rule's name; false fails the line.
using AttributeReader = bool (*)(MediaAttribute& a, Span v);

// The range test must come before the cast, or payload type 352 would turn into 96 and find the
// wrong codec.
MediaCodec* codecForPayloadType(const MediaDescription* m, uint32_t pt) {
    return pt < 256 ? MediaDescription::findCodecByPayloadType(m, uint8_t(pt)) : nullptr;
}

// The codec must already exist from the m= line, so a mapping for an unlisted payload type fails.
// "96 opus/48000/2" sets the name opus, clock rate 48000 and 2 channels, while "0 PCMU/8000"
// leaves the channel count as it was. The codec is changed only after all parts have parsed.
bool readRtpmap(MediaAttribute& a, Span v) {
    uint32_t pt;
    if (!v.word().u32(&pt)) return false;
    MediaCodec* codec = codecForPayloadType(a.m, pt);
    if (!codec) {
        logNumber("Got rtpmap for unknown payload type %u\n", pt);
        return false;
    }
    Span encoding = v.word();
    Span name = encoding.next('/');
    if (name.empty()) {
        SdUtil::logLine("No codec name\n");
        return false;
    }
    Span clock = encoding.next('/');
    uint32_t clockRate;
    if (clock.empty() || !clock.u32(&clockRate)) {
        SdUtil::logLine("No clock rate\n");
        return false;
    }
    uint32_t channels = 0;
    // What is left after the clock rate must be a single number, so a fourth part fails: "2/1" is
    // not made of digits alone.
    if (!encoding.empty() && !encoding.u32(&channels)) return false;
    MediaCodec::setTypeByName(codec, name.p, name.n);
    codec->clockRate = clockRate;
    if (!encoding.empty()) codec->channels = channels;
    return true;
}

bool readFmtp(MediaAttribute& a, Span v) {
    // Remembered because v moves on. If the payload type ends exactly here, no space followed it
    // and the line has no parameters.
    const char* end = v.p + v.n;
    Span ptWord = v.next(' ');
    uint32_t pt;
    if (!ptWord.u32(&pt)) return false;
    MediaCodec* codec = codecForPayloadType(a.m, pt);
    if (!codec) {
        logNumber("Got fmtp for unknown payload type %u\n", pt);
        return false;
    }
    if (ptWord.p + ptWord.n == end) {
        SdUtil::logLine("No parameters\n");
        return false;
    }
    // Each parameter is applied to the codec as soon as it is read. The first one that the codec
    // refuses fails the line, with the earlier ones already in place.
    while (!v.empty()) {
        Span parameter = v.next(';');
        parameter.trimLeft();
        while (parameter.n &&
               (parameter.p[parameter.n - 1] == ' ' || parameter.p[parameter.n - 1] == '\t'))
            --parameter.n;
        if (parameter.empty()) continue;  // a trailing ';' is common
        const char* eq = static_cast<const char*>(std::memchr(parameter.p, '=', parameter.n));
        // Without '=' the name stays empty and the whole text is the value, as with "0-16" for
        // telephone events. The split is at the first '=', so "a=b=c" gives the name "a" and the
        // value "b=c".
        Span name{parameter.p, 0};
        Span pv = parameter;
        if (eq) {
            name.n = size_t(eq - parameter.p);
            pv = parameter.after(name.n + 1);
        }
        if (!MediaCodec::parseFmtpParameter(codec, name.p, name.n, pv.p, pv.n)) {
            SdUtil::logText("Couldn't handle FTMP parameter %*.*s\n", parameter.p, parameter.n);
            return false;
        }
    }
    return true;
}

bool readRtcp(MediaAttribute& a, Span v) {
    if (!a.rtpKind) return true;
    // An address may follow the port in this attribute; only the port is read.
    return v.word().u16(&a.rtp.rtcpPort);
}

// "send:dsh recv:src,x-pli" sets all three flags: what stands before a colon is dropped, so the
// direction is not recorded, and the rest is split at commas. Unknown items add nothing, and a
// result of 0 makes readRtcpFeedback treat the method as unhandled.
uint32_t xMessageFeedback(Span words) {
    uint32_t flags = 0;
    while (!words.empty()) {
        Span word = words.word();
        // "send:dsh", "recv:src,x-pli" and the like
        Span list = word;
        const char* colon = static_cast<const char*>(std::memchr(word.p, ':', word.n));
        if (colon) list = word.after(size_t(colon - word.p) + 1);
        while (!list.empty()) {
            Span item = list.next(',');
            if (item.is("dsh"))
                flags |= RTCP_FB_XMSG_DSH;
            else if (item.is("src"))
                flags |= RTCP_FB_XMSG_SRC;
            else if (item.is("x-pli"))
                flags |= RTCP_FB_XMSG_XPLI;
        }
    }
    return flags;
}

bool readRtcpFeedback(MediaAttribute& a, Span v) {
    Span target = v.word();
    v.trimLeft();
    uint32_t flags = 0;
    // The whole remaining text is compared, so "nack" cannot match "nack pli" and the order of
    // these tests does not matter.
    if (v.is("nack pli"))
        flags = RTCP_FB_NACK_PLI;
    else if (v.is("ccm fir"))
        flags = RTCP_FB_CCM_FIR;
    else if (v.is("ccm tmmbr"))
        flags = RTCP_FB_CCM_TMMBR;
    else if (v.is("goog-remb"))
        flags = RTCP_FB_GOOG_REMB;
    else if (v.is("nack"))
        flags = RTCP_FB_NACK;
    else if (v.startsWith("x-message app "))
        flags = xMessageFeedback(v.after(14));
    // An unknown method is logged and accepted, and its target is not examined. fwrite takes the
    // length separately, which suits a span without a NUL.
    if (flags == 0) {
        std::printf("Unhandled RTCP feedback method (%u)'", unsigned(v.n));
        std::fwrite(v.p, 1, v.n, stdout);
        std::fputs("'\n", stdout);
        std::fflush(stdout);
        return true;
    }
    if (target.is("*")) {
        // The flags go to the codecs that the section has at this moment; the m= line has created
        // them by now.
        FeedbackSetter setter(flags);
        MediaDescription::removeCodecs(a.m, &setter);
        return true;
    }
    uint32_t pt;
    if (!target.u32(&pt) || pt >= 128) return false;
    // A payload type that the m= line did not list is passed over here, while readRtpmap and
    // readFmtp fail on one.
    if (MediaCodec* codec = MediaDescription::findCodecByPayloadType(a.m, uint8_t(pt))) {
        codec->feedbackFlags |= flags;
    }
    return true;
}

bool readRtcpMux(MediaAttribute& a, Span) {
    if (a.rtpKind) {
        a.rtp.rtcpMux = 1;
        // Multiplexed RTCP shares the media port, so the default of port + 1 is replaced. If a
        // section has both rtcp and rtcp-mux, the later line decides the port.
        a.rtp.rtcpPort = a.m->port;
    }
    return true;
}

bool readRtcpReducedSize(MediaAttribute& a, Span) {
    if (a.rtpKind) a.rtp.rtcpReducedSize = 1;
    return true;
}

// The BFCP block, or null (after saying so) for another kind of media.
BfcpBlock* bfcpBlock(MediaAttribute& a) {
    if (a.kind == MEDIA_KIND_BFCP) return &a.m->block.bfcp;
    SdUtil::logLine(
        "Trying to handle BFCP floor control parameter on non-BFCP media description\n");
    return nullptr;
}

bool readFloorControl(MediaAttribute& a, Span v) {
    // The BFCP readers fail the line on another kind of media, where readers such as readRtcp
    // ignore it. Roles on one line add up: "c-only s-only" sets both flags.
    BfcpBlock* b = bfcpBlock(a);
    if (!b) return false;
    while (true) {
        Span word = v.word();
        if (word.empty()) break;
        if (word.is("c-only"))
            b->floorControl |= FLOORCTRL_C_ONLY;
        else if (word.is("s-only"))
            b->floorControl |= FLOORCTRL_S_ONLY;
        else if (word.is("c-s"))
            b->floorControl |= FLOORCTRL_C_S;
        else
            return false;
    }
    return true;
}

bool readConferenceId(MediaAttribute& a, Span v) {
    BfcpBlock* b = bfcpBlock(a);
    if (!b) return false;
    if (!v.u32(&b->conferenceId)) {
        SdUtil::logLine("could not parse bfcp confid\n");
        return false;
    }
    return true;
}

bool readFloorId(MediaAttribute& a, Span v) {
    BfcpBlock* b = bfcpBlock(a);
    if (!b) return false;
    // "1 mstrm:3" gives floor 1 and stream 3; the 6 skipped further down is the length of
    // "mstrm:". Words after the first stream are not read.
    Span floor = v.word();
    Span stream = v.word();
    if (!stream.startsWith("mstrm:")) {
        SdUtil::logLine("No mstrm in floorid\n");
        return false;
    }
    if (!floor.u16(&b->floorId)) {
        SdUtil::logLine("could not parse bfcp floorid\n");
        return false;
    }
    if (!stream.after(6).u16(&b->mediaStream)) {
        SdUtil::logLine("could not parse bfcp mstrm\n");
        return false;
    }
    return true;
}

bool readUserId(MediaAttribute& a, Span v) {
    BfcpBlock* b = bfcpBlock(a);
    if (!b) return false;
    if (!v.u16(&b->userId)) {
        SdUtil::logLine("could not parse bfcp userid\n");
        return false;
    }
    return true;
}

bool readSetup(MediaAttribute& a, Span v) {
    // Four kinds of media each keep the role in their own block, so the field is chosen first and
    // parsed in one place. The value replaces a session-level default that an RTP section may have
    // received from handleMLine.
    uint32_t* role = nullptr;
    switch (a.kind) {
        case MEDIA_KIND_RTP:
            role = &a.rtp.setupRole;
            break;
        case MEDIA_KIND_BFCP:
            role = &a.m->block.bfcp.setupRole;
            break;
        case MEDIA_KIND_APPLICATION_SHARING:
            role = &a.m->block.appSharing.setupRole;
            break;
        case MEDIA_KIND_DATA_CHANNEL:
            role = &a.m->block.sctp.setupRole;
            break;
        default:
            SdUtil::logLine("Setup parameter on unhandled media description\n");
            return false;
    }
    if (!parseSetupRole(role, v)) {
        SdUtil::logLine("could not parse setup\n");
        return false;
    }
    return true;
}

bool readConnection(MediaAttribute& a, Span v) {
    uint32_t* connection = a.kind == MEDIA_KIND_BFCP ? &a.m->block.bfcp.connection
                           : a.kind == MEDIA_KIND_APPLICATION_SHARING
                               ? &a.m->block.appSharing.connection
                               : nullptr;
    if (!connection) {
        SdUtil::logLine(
            "Trying to handle connection parameter on non-BFCP/non-applicationsharing media "
            "description\n");
        return false;
    }
    if (v.is("new"))
        *connection = CONNECTION_NEW;
    else if (v.is("existing"))
        *connection = CONNECTION_EXISTING;
    else {
        SdUtil::logLine("could not parse connection\n");
        return false;
    }
    return true;
}

bool readLabel(MediaAttribute& a, Span v) {
    SdUtil::copyText(a.m->label, sizeof(a.m->label), v.p, v.n);
    return true;
}

bool readContent(MediaAttribute& a, Span v) {
    if (!a.rtpKind) {
        SdUtil::logLine("Trying to handle RTP content parameter on non-RTP media description\n");
        return false;
    }
    static const char* const kNames[] = {"slides", "speaker", "sl", "main", "alt"};
    while (!v.empty()) {
        Span word = v.next(',');
        for (uint32_t i = 0; i < 5; ++i) {
            // The position in kNames is the bit number: "slides,main" sets bits 0 and 3, which
            // makes 9. Reordering the names would change what contentFlags means. Names that are
            // not listed are skipped, and repeated lines add their bits.
            if (word.is(kNames[i])) a.rtp.contentFlags |= 1u << i;
        }
    }
    return true;
}

// A crypto or cryptoscale line into the RTP or application-sharing block.
bool readCryptoLine(MediaAttribute& a, Span v, bool scale) {
    const char* what = scale ? "cryptoscale" : "crypto";
    CryptoAttribute* table;
    uint8_t* count;
    uint32_t* direction;
    CryptoAttribute* scaleAttribute;
    // Both blocks have the same four fields, so everything after this choice works through the
    // pointers and needs no further test of the kind.
    if (a.rtpKind) {
        table = a.rtp.crypto;
        count = &a.rtp.cryptoCount;
        direction = &a.rtp.cryptoScaleDirection;
        scaleAttribute = &a.rtp.cryptoScale;
    } else if (a.kind == MEDIA_KIND_APPLICATION_SHARING) {
        ApplicationSharingBlock& sharing = a.m->block.appSharing;
        table = sharing.crypto;
        count = &sharing.cryptoCount;
        direction = &sharing.cryptoScaleDirection;
        scaleAttribute = &sharing.cryptoScale;
    } else {
        std::printf("Trying to handle RTP %s line on media description, protocol %u\n", what,
                    a.kind);
        std::fflush(stdout);
        return false;
    }
    // Only crypto lines fill the table. A cryptoscale line has a single place, so it needs no room
    // check and a later one replaces the earlier.
    if (!scale && *count >= MEDIA_MAX_CRYPTO) {
        SdUtil::logLine("Too many crypto lines received\n");
        return false;
    }
    // Parsed into a local first, so a bad line leaves the table, its count and the scale fields as
    // they were.
    CryptoAttribute parsed;
    uint32_t parsedDirection = CRYPTOSCALE_NONE;
    if (!parseCrypto(&parsed, scale ? &parsedDirection : nullptr, what, v)) {
        SdUtil::logLine(scale ? "could not parse cryptoscale line\n"
                              : "could not parse crypto line\n");
        return false;
    }
    if (scale) {
        *scaleAttribute = parsed;
        *direction = parsedDirection;
    } else {
        table[(*count)++] = parsed;
    }
    return true;
}

bool readCrypto(MediaAttribute& a, Span v) {
    return readCryptoLine(a, v, false);
}

bool readCryptoScale(MediaAttribute& a, Span v) {
    return readCryptoLine(a, v, true);
}

bool readIceUfrag(MediaAttribute& a, Span v) {
    // Overwrites any value that handleMLine copied from the session level.
    SdUtil::copyText(a.m->iceUfrag, sizeof(a.m->iceUfrag), v.p, v.n);
    return true;
}

bool readIcePwd(MediaAttribute& a, Span v) {
    SdUtil::copyText(a.m->icePwd, sizeof(a.m->icePwd), v.p, v.n);
    return true;
}

bool readCandidate(MediaAttribute& a, Span v) {
    if (!parseCandidate(a.m, v, false)) {
        SdUtil::logLine("could not parse candidate line\n");
        return false;
    }
    return true;
}

bool readIpv6Candidate(MediaAttribute& a, Span v) {
    if (!parseCandidate(a.m, v, true)) {
        SdUtil::logLine("could not parse x-candidate-ipv6 line\n");
        return false;
    }
    return true;
}

bool readRemoteCandidates(MediaAttribute& a, Span v) {
    // Starts from the stored pair, so a line that names one component keeps the other. Component 1
    // goes to index 0 and component 2 to index 1. The copy back comes after the loop, so a bad
    // second triple discards the first one as well. Words after the second triple are not read.
    RemoteCandidate found[2];
    std::memcpy(found, a.m->remoteCandidates, sizeof(found));
    for (int i = 0; i < 2; ++i) {
        Span component = v.word();
        if (component.empty()) break;
        Span address = v.word();
        Span port = v.word();
        uint32_t c, p;
        IpAddress parsed;
        if (!component.u32(&c) || (c != 1 && c != 2) ||
            !ip_address_parse(&parsed, address.p, address.n) || !port.u32(&p) || p > 65535) {
            SdUtil::logLine("could not parse remote candidates line\n");
            return false;
        }
        found[c - 1].address = parsed;
        found[c - 1].port = uint16_t(p);
    }
    std::memcpy(a.m->remoteCandidates, found, sizeof(found));
    return true;
}

bool readExtmap(MediaAttribute& a, Span v) {
    Span idWord = v.word();
    // In "3/recvonly" the slash is consumed, so idWord.p ends one past the end of id, and that gap
    // is what sets directionPresent below. Without a slash the two positions are equal.
    Span id = idWord.next('/');
    HeaderExtension e;
    std::memset(&e, 0, sizeof(e));
    if (!id.u32(&e.id)) {
        SdUtil::logLine("could not parse extmap line\n");
        return false;
    }
    // The direction word is not read: send and receive stay clear.
    e.directionPresent = idWord.p > id.p + id.n ? 1 : 0;
    Span uri = v.word();
    // An unknown URI is no error: the extension keeps its id and a type of 0.
    for (uint32_t t = HDREXT_AUDIO_LEVEL; t <= HDREXT_ABS_SEND_TIME; ++t) {
        if (uri.is(header_extension_uri(t))) e.type = t;
    }
    // Extensions beyond the table's capacity, and those on media other than RTP, are dropped
    // without failing the line.
    if (a.rtpKind && a.rtp.headerExtensionCount < MEDIA_MAX_HEADER_EXTENSIONS) {
        a.rtp.headerExtensions[a.rtp.headerExtensionCount++] = e;
    }
    return true;
}

bool readEncryption(MediaAttribute& a, Span v) {
    uint32_t* policy = a.rtpKind ? &a.rtp.encryptionPolicy
                       : a.kind == MEDIA_KIND_APPLICATION_SHARING
                           ? &a.m->block.appSharing.encryptionPolicy
                           : nullptr;
    // The word is checked for every kind of media, so a wrong one fails the line even where no
    // block can store the policy.
    uint32_t parsed = v.is("optional") ? 1 : v.is("required") ? 2 : v.is("rejected") ? 3 : 0;
    if (!parsed) {
        SdUtil::logLine("could not parse a=encryption line\n");
        return false;
    }
    if (policy) *policy = parsed;
    return true;
}

bool readSsrc(MediaAttribute& a, Span v) {
    if (!a.rtpKind) return true;
    RtpBlock& rtp = a.rtp;
    uint32_t ssrc;
    Span idWord = v.word();
    if (!idWord.u32(&ssrc)) {
        SdUtil::logLine("could not parse SSRC line\n");
        return false;
    }
    // Several lines may describe one SSRC, each with one attribute, so the entry is looked up
    // first and made only for a new number. A full table thus still takes further lines for the
    // SSRCs it knows.
    SsrcEntry* entry = nullptr;
    for (uint32_t i = 0; i < rtp.ssrcCount; ++i) {
        if (rtp.ssrc[i].ssrc == ssrc) entry = &rtp.ssrc[i];
    }
    if (!entry) {
        if (rtp.ssrcCount >= MEDIA_MAX_SSRC) {
            SdUtil::logLine("Too many pre-defined SSRCs\n");
            return false;
        }
        entry = &rtp.ssrc[rtp.ssrcCount++];
        // Leaves the text fields empty until a line supplies them; an attribute not handled below
        // still creates the entry.
        std::memset(entry, 0, sizeof(*entry));
        entry->ssrc = ssrc;
    }
    v.trimLeft();
    Span attribute = v.next(':');
    if (attribute.is("cname")) {
        SdUtil::copyText(entry->cname, sizeof(entry->cname), v.p, v.n);
    } else if (attribute.is("label")) {
        SdUtil::copyText(entry->label, sizeof(entry->label), v.p, v.n);
    } else if (attribute.is("msid") || attribute.is("mslabel")) {
        // "msid:stream track" is split at the space. When the value is the stream alone, the rest
        // is empty and a track stored by an earlier line is kept.
        Span stream = v.next(' ');
        SdUtil::copyText(entry->msid, sizeof(entry->msid), stream.p, stream.n);
        if (!v.empty()) SdUtil::copyText(entry->msidTrack, sizeof(entry->msidTrack), v.p, v.n);
    }
    return true;
}

bool readSsrcRange(MediaAttribute& a, Span v) {
    Span first = v.next('-');
    uint32_t low, high;
    // low may equal high, so a range can consist of a single SSRC. The test applies to every kind
    // of media, although only RTP sections store the result.
    if (!first.u32(&low) || !v.u32(&high) || low == 0 || high < low || high > 0xFFFFFF00u) {
        SdUtil::logLine("could not parse x-ssrc-range line\n");
        return false;
    }
    if (a.rtpKind) {
        a.rtp.ssrcRangeFirst = low;
        a.rtp.ssrcRangeLast = high;
    }
    return true;
}

bool readSourceStreamId(MediaAttribute& a, Span v) {
    uint32_t id;
    // A value that is not a number is ignored rather than refused. The separate present flag lets
    // an id of 0 be told from no id.
    if (a.rtpKind && v.u32(&id)) {
        a.rtp.sourceStreamId = id;
        a.rtp.sourceStreamIdPresent = 1;
    }
    return true;
}

bool readSourceId(MediaAttribute& a, Span v) {
    if (a.rtpKind) SdUtil::copyText(a.rtp.sourceId, sizeof(a.rtp.sourceId), v.p, v.n);
    return true;
}

bool readTavrinMedia(MediaAttribute& a, Span v) {
    if (!a.rtpKind) return true;
    if (SdUtil::equalNoCase(v.p, v.n, "umoh"))
        a.rtp.musicOnHoldMode = 1;
    else if (SdUtil::equalNoCase(v.p, v.n, "mmoh"))
        a.rtp.musicOnHoldMode = 2;
    else {
        SdUtil::logLine("could not parse X-tavrin-media line\n");
        return false;
    }
    return true;
}

// Serves the four direction attributes. Both flags are written each time, so the last such line in
// a section wins.
void setDirection(MediaAttribute& a, bool send, bool receive) {
    if (!a.rtpKind) return;
    a.rtp.send = send;
    a.rtp.receive = receive;
}

bool readSendReceive(MediaAttribute& a, Span) {
    setDirection(a, true, true);
    return true;
}

bool readSendOnly(MediaAttribute& a, Span) {
    setDirection(a, true, false);
    return true;
}

bool readReceiveOnly(MediaAttribute& a, Span) {
    setDirection(a, false, true);
    return true;
}

bool readInactive(MediaAttribute& a, Span) {
    setDirection(a, false, false);
    return true;
}

bool readXCaps(MediaAttribute& a, Span v) {
    uint32_t pt;
    if (!v.word().u32(&pt)) {
        SdUtil::logLine("could not parse x-caps line\n");
        return false;
    }
    MediaCodec* codec = codecForPayloadType(a.m, pt);
    if (!codec) {
        logNumber("Got x-caps for unknown payload type %u\n", pt);
        return false;
    }
    while (!v.empty()) {
        Span entry = v.next(';');
        XCapsEntry e;
        // An entry has six parts separated by ':'. The first four are id, width, height and frame
        // rate; the fifth is not examined, and the sixth only has to be present.
        Span fields[6];
        for (Span& f : fields) f = entry.next(':');
        uint32_t rate10;
        if (!fields[0].u32(&e.id) || !fields[1].u32(&e.width) || !fields[2].u32(&e.height) ||
            !vn_parse_fixed_u32(&rate10, fields[3].p, fields[3].n, 1) || fields[3].empty() ||
            rate10 > 300 || fields[5].empty()) {
            SdUtil::logLine("could not parse x-caps line\n");
            return false;
        }
        // rate10 counts tenths, so 295 becomes 29.5, and the limit of 300 above means 30.0.
        e.frameRate = float(rate10) / 10.0f;
        // Entries beyond the table's capacity are still checked for form but not kept.
        if (codec->xCapsCount < MEDIA_CODEC_MAX_XCAPS) codec->xCaps[codec->xCapsCount++] = e;
    }
    return true;
}

bool readAcceptTypes(MediaAttribute& a, Span v) {
    if (a.kind != MEDIA_KIND_MESSAGE_SESSION) return true;
    static const char* const kTypes[] = {"text/plain", "multipart/alternative", "image/gif",
                                         "text/rtf", "text/html"};
    uint32_t types = 0;
    while (!v.empty()) {
        Span word = v.word();
        // "text/plain text/html" sets bits 0 and 4, which makes 17. Unknown types are skipped, but
        // a line without a single known type fails.
        for (uint32_t i = 0; i < 5; ++i) {
            if (word.is(kTypes[i])) types |= 1u << i;
        }
    }
    if (!types) {
        SdUtil::logLine("could not parse accept-types line\n");
        return false;
    }
    // Several accept-types lines in one section add up.
    a.m->block.message.acceptTypes |= types;
    return true;
}

bool readSharingRole(MediaAttribute& a, Span v) {
    if (a.kind != MEDIA_KIND_APPLICATION_SHARING) return true;
    if (v.is("sharer"))
        a.m->block.appSharing.role = 1;
    else if (v.is("viewer"))
        a.m->block.appSharing.role = 2;
    else {
        SdUtil::logLine("could not parse x-applicationsharing-role line\n");
        return false;
    }
    return true;
}

bool readSharingSessionId(MediaAttribute& a, Span v) {
    if (a.kind != MEDIA_KIND_APPLICATION_SHARING) return true;
    ApplicationSharingBlock& sharing = a.m->block.appSharing;
    SdUtil::copyText(sharing.sessionId, sizeof(sharing.sessionId), v.p, v.n);
    return true;
}

bool readFingerprint(MediaAttribute& a, Span v) {
    uint32_t hash;
    uint8_t digest[FINGERPRINT_DIGEST_SIZE];
    if (!parseFingerprintValue(&hash, digest, v)) return false;
    // A section with another hash keeps the fingerprint it has, which may be the session-level
    // one; digest was not filled.
    if (hash == FINGERPRINT_NONE) return true;
    if (a.rtpKind) {
        a.rtp.fingerprintHash = hash;
        std::memcpy(a.rtp.fingerprint, digest, sizeof(digest));
    } else if (a.kind == MEDIA_KIND_DATA_CHANNEL) {
        a.m->block.sctp.fingerprintHash = hash;
        std::memcpy(a.m->block.sctp.fingerprint, digest, sizeof(digest));
    }
    return true;
}

bool readMid(MediaAttribute& a, Span v) {
    SdUtil::copyText(a.m->mid, sizeof(a.m->mid), v.p, v.n);
    return true;
}

bool readSctpmap(MediaAttribute& a, Span v) {
    if (a.kind != MEDIA_KIND_DATA_CHANNEL) return false;
    uint32_t number, streams;
    Span numberWord = v.word();
    Span protocol = v.word();
    Span streamsWord = v.word();
    if (!numberWord.u32(&number) || protocol.empty() || !streamsWord.u32(&streams)) return false;
    SctpBlock& s = a.m->block.sctp;
    // The port must already be in the table from the m= line. For "5000 webrtc-datachannel 1024"
    // the entry with port 5000 receives the protocol name and 1024 streams; a port that was not
    // stored fails the line.
    for (uint32_t i = 0; i < s.mapCount; ++i) {
        if (s.map[i].port == number) {
            SdUtil::copyText(s.map[i].protocol, sizeof(s.map[i].protocol), protocol.p, protocol.n);
            s.map[i].streams = streams;
            return true;
        }
    }
    return false;
}

struct AttributeRule {
    const char* name;  // ends in ':' for a prefix; otherwise the whole value
    AttributeReader read;
};

// No name has a colon before its last character, so no value can match two rules and their order
// is free. A name with an inner colon could break this and would then have to stand before any
// shorter prefix of itself.
const AttributeRule kMediaAttributeRules[] = {
    {"rtpmap:", readRtpmap},
    {"fmtp:", readFmtp},
    {"rtcp:", readRtcp},
    {"rtcp-fb:", readRtcpFeedback},
    {"rtcp-mux", readRtcpMux},
    {"rtcp-rsize", readRtcpReducedSize},
    {"floorctrl:", readFloorControl},
    {"confid:", readConferenceId},
    {"floorid:", readFloorId},
    {"userid:", readUserId},
    {"setup:", readSetup},
    {"connection:", readConnection},
    {"label:", readLabel},
    {"content:", readContent},
    {"crypto:", readCrypto},
    {"cryptoscale:", readCryptoScale},
    {"ice-ufrag:", readIceUfrag},
    {"ice-pwd:", readIcePwd},
    {"candidate:", readCandidate},
    {"x-candidate-ipv6:", readIpv6Candidate},
    {"remote-candidates:", readRemoteCandidates},
    {"extmap:", readExtmap},
    {"encryption:", readEncryption},
    {"ssrc:", readSsrc},
    {"x-ssrc-range:", readSsrcRange},
    {"x-source-streamid:", readSourceStreamId},
    {"x-sourceid:", readSourceId},
    {"X-tavrin-media:", readTavrinMedia},
    {"recvonly", readReceiveOnly},
    {"sendrecv", readSendReceive},
    {"sendonly", readSendOnly},
    {"inactive", readInactive},
    {"x-caps:", readXCaps},
    {"accept-types:", readAcceptTypes},
    {"x-applicationsharing-role:", readSharingRole},
    {"x-applicationsharing-session-id:", readSharingSessionId},
    {"fingerprint:", readFingerprint},
    {"mid:", readMid},
    {"sctpmap:", readSctpmap},
};

}  // namespace

bool SdpParser::handleMediaAttribute(const char* text, size_t length) {
    Span value{text, length};
    // handleMediaLine has tested m_media for null before calling, so it is dereferenced here
    // without a check.
    MediaAttribute attribute{m_media, m_media->protocolKind,
                             m_media->protocolKind == MEDIA_KIND_RTP, m_media->block.rtp};
    for (const AttributeRule& rule : kMediaAttributeRules) {
        const size_t n = std::strlen(rule.name);
        const bool prefix = rule.name[n - 1] == ':';
        // For a whole-value rule nothing is left after the name, so its reader receives an empty
        // span.
        if (prefix ? value.startsWith(rule.name) : value.is(rule.name))
            return rule.read(attribute, value.after(n));
    }
    return true;
}
