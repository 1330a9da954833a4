// SDP text of a session description, for diagnostics. Secrets are never
// written: crypto lines carry a fixed mask in place of key and salt, and
// ice-pwd lines one in place of the password. Texts that came from a peer are
// written as valid UTF-8 without control characters (see SdUtil).
#include <cstdio>
#include <cstring>

#include "common/session_description/sdp.h"
#include "common/session_description/src/sd_util.h"

namespace {

const char kKeyMask[] = "****************************************";  // 40 characters
// sizeof counts the terminating NUL, so 41 means 40 visible characters. Editing the mask to
// another length stops the build here.
static_assert(sizeof(kKeyMask) == 41, "the mask stands for 40 base64 characters");
// The ICE password is a secret like the keys; its length is not shown either.
const char kPasswordMask[] = "********";

// Expects exactly one flag. A mask with several bits set matches no case and gives the empty
// string, so callers walk SdUtil::kFeedbackOrder and pass one bit at a time.
const char* feedbackText(uint32_t flag) {
    switch (flag) {
        case RTCP_FB_NACK:
            return "nack";
        case RTCP_FB_NACK_PLI:
            return "nack pli";
        case RTCP_FB_CCM_FIR:
            return "ccm fir";
        case RTCP_FB_CCM_TMMBR:
            return "ccm tmmbr";
        case RTCP_FB_GOOG_REMB:
            return "goog-remb";
        default:
            return "";
    }
}

// Reads only the block that protocolKind selects. Kinds with no setup role, such as message
// sessions, return SETUP_UNSET, and a single such section keeps the role from being shared at
// session level.
uint32_t setupRoleOf(const MediaDescription* m) {
    switch (m->protocolKind) {
        case MEDIA_KIND_RTP:
            return m->block.rtp.setupRole;
        case MEDIA_KIND_BFCP:
            return m->block.bfcp.setupRole;
        case MEDIA_KIND_APPLICATION_SHARING:
            return m->block.appSharing.setupRole;
        case MEDIA_KIND_DATA_CHANNEL:
            return m->block.sctp.setupRole;
        default:
            return SETUP_UNSET;
    }
}

// Hash and digest of the kinds that carry a fingerprint; hash 0 otherwise.
uint32_t fingerprintOf(const MediaDescription* m, const uint8_t** digest) {
    // The digest pointer goes into the media description itself, so it stays usable only as long
    // as that description does.
    if (m->protocolKind == MEDIA_KIND_RTP) {
        *digest = m->block.rtp.fingerprint;
        return m->block.rtp.fingerprintHash;
    }
    if (m->protocolKind == MEDIA_KIND_DATA_CHANNEL) {
        *digest = m->block.sctp.fingerprint;
        return m->block.sctp.fingerprintHash;
    }
    *digest = nullptr;
    return FINGERPRINT_NONE;
}

// Output target shared by the session part and the media writers, holding the line ending and the
// value formats that both levels use. It owns neither the writer nor the options; both must
// outlive it.
class Out {
public:
    Out(TextWriter* w, const SdpWriteOptions& o) : w(w), options(o) {}
    // With escapedLineEnds the four visible characters backslash, r, backslash, n are written
    // instead of CR and LF, which keeps the whole description on one physical line. Lines must be
    // closed through this method, or the two modes would mix.
    void end() { w->writeString(options.escapedLineEnds ? "\\r\\n" : "\r\n"); }
    void connection(const IpAddress& a) { w->printf("IN IP%u %I", unsigned(a.type), &a); }
    void fingerprint(uint32_t hash, const uint8_t* digest) {
        w->writeString("a=fingerprint:");
        if (hash == FINGERPRINT_SHA256) {
            w->writeString("sha-256 ");
            for (size_t i = 0; i < FINGERPRINT_DIGEST_SIZE; ++i) {
                // The colon goes before each byte except the first, so the bytes 0x0A 0xFF come
                // out as 0A:FF.
                w->printf(i ? ":%02X" : "%02X", unsigned(digest[i]));
            }
        }
        end();
    }
    TextWriter* w;
    const SdpWriteOptions& options;
};

// First pass over the media sections. It finds out which address, ICE credentials, setup role and
// fingerprint are the same in the sections and can be written once at session level. The Shared
// flags start true and visits can only clear them; they are final only after finish(). The
// pointers collected here refer to strings inside the visited descriptions, so those must outlive
// this object.
class FindSessionContactAddress : public MediaDescriptionVisitor {
public:
    explicit FindSessionContactAddress(const SdpWriteOptions& options) : m_options(options) {
        ip_address_set_invalid(&address);
    }
    void visit(const MediaDescription* m) override {
        ++count;
        // The first valid address becomes the reference for the later sections. A section with
        // port 0 is disabled, so a different address there does not stop the others from sharing
        // theirs.
        if (!ip_address_is_valid(&address)) {
            address = m->address;
        } else if (m->port != 0 && !ip_address_equal(&address, &m->address)) {
            addressShared = false;
        }
        if (m_options.sessionLevelIce) {
            // An empty value in one section is enough to rule out sharing. Comparing with the
            // previous section only is sufficient because the flag never returns to true: for abc,
            // abc, xyz it is cleared at the third section and stays cleared even if a further xyz
            // follows.
            if (!m->iceUfrag[0] || (ufrag && std::strcmp(ufrag, m->iceUfrag) != 0))
                ufragShared = false;
            if (!m->icePwd[0] || (pwd && std::strcmp(pwd, m->icePwd) != 0)) pwdShared = false;
            ufrag = m->iceUfrag;
            pwd = m->icePwd;
        }
        if (m->protocolKind == MEDIA_KIND_RTP &&
            (m->mediaType == MEDIA_TYPE_AUDIO || m->mediaType == MEDIA_TYPE_VIDEO)) {
            const RtpBlock& rtp = m->block.rtp;
            // The count is checked against the array size as well, so a count that is too large
            // cannot read past the entries.
            for (uint32_t i = 0; i < rtp.ssrcCount && i < MEDIA_MAX_SSRC; ++i) {
                const char* id = rtp.ssrc[i].msid;
                // Room is kept for eight distinct ids; further ones are left out of the session
                // line, though their own a=ssrc lines are still written.
                if (!id[0] || msidCount >= 8) continue;
                bool known = false;
                // Several SSRCs usually carry the same msid, for instance a stream's audio and
                // video, and the session line should name it once. Only the pointer is stored, not
                // a copy.
                for (uint32_t j = 0; j < msidCount; ++j)
                    known = known || std::strcmp(msids[j], id) == 0;
                if (!known) msids[msidCount++] = id;
            }
        }
        if (m_options.sessionLevelDtls) {
            uint32_t role = setupRoleOf(m);
            // The setupRole test skips the comparison for the first section, which relies on
            // SETUP_UNSET being zero. A section without a role clears the flag whatever the others
            // hold.
            if (role == SETUP_UNSET || (setupRole && setupRole != role)) setupShared = false;
            setupRole = role;
            const uint8_t* digest;
            uint32_t hash = fingerprintOf(m, &digest);
            // The order of these tests matters. Once hash is known to be set, digest is not null,
            // and a non-zero fingerprintHash means that an earlier section stored its digest in
            // fingerprint. Only then may memcmp read both. Sections of a kind without a
            // fingerprint, such as BFCP, also clear the flag here.
            if (hash == FINGERPRINT_NONE ||
                (fingerprintHash &&
                 (fingerprintHash != hash ||
                  std::memcmp(fingerprint, digest, FINGERPRINT_DIGEST_SIZE) != 0))) {
                fingerprintShared = false;
            }
            fingerprintHash = hash;
            if (digest) fingerprint = digest;
        }
    }
    // Must run after the last visit and before any Shared flag is read. It clears flags that are
    // still true merely because nothing was compared.
    void finish() {
        // Without media, ufrag, pwd and fingerprint are still null while their flags are true, and
        // the session part would use them.
        if (count == 0) {
            addressShared = ufragShared = pwdShared = setupShared = fingerprintShared = false;
        }
        if (!ip_address_is_valid(&address)) addressShared = false;
        // With the option off, visits do not look at these values at all, so the flags must be
        // cleared here; each media section then writes its own lines.
        if (!m_options.sessionLevelIce) ufragShared = pwdShared = false;
        if (!m_options.sessionLevelDtls) setupShared = fingerprintShared = false;
    }

    uint32_t count = 0;
    IpAddress address;
    bool addressShared = true;
    // Value of the section visited last. When ufragShared is true after finish(), this is
    // non-null, non-empty and equal in the sections visited; the same holds for pwd and pwdShared.
    const char* ufrag = nullptr;
    const char* pwd = nullptr;
    bool ufragShared = true;
    bool pwdShared = true;
    const char* msids[8] = {};
    uint32_t msidCount = 0;
    uint32_t setupRole = SETUP_UNSET;
    bool setupShared = true;
    uint32_t fingerprintHash = FINGERPRINT_NONE;
    const uint8_t* fingerprint = nullptr;
    bool fingerprintShared = true;

private:
    const SdpWriteOptions& m_options;
};

// Appends the mids to an a=group:BUNDLE line that the caller has started and will end. Sections
// without a mid are left out, as the group has no name to refer to them by.
class MediaDescriptionWriterBundle : public MediaDescriptionVisitor {
public:
    explicit MediaDescriptionWriterBundle(TextWriter* w) : m_w(w) {}
    void visit(const MediaDescription* m) override {
        if (!m->mid[0]) return;
        m_w->writeChar(' ');
        SdUtil::writeSdpText(m_w, m->mid, sizeof(m->mid));
    }

private:
    TextWriter* m_w;
};

// Completes an RTP m= line with the payload types and, in the same walk, gathers which feedback
// flags the codecs have in common and which occur at least once. With flags 011 and 110,
// intersection ends as 010 and unionFlags as 111.
class MediaPayloadListWriter : public MediaCodecVisitor {
public:
    explicit MediaPayloadListWriter(TextWriter* w) : m_w(w) {}
    void visit(const MediaCodec* codec) override {
        m_w->printf(" %u", unsigned(codec->payloadType));
        intersection &= codec->feedbackFlags;
        unionFlags |= codec->feedbackFlags;
    }
    // Starts with all bits set so that the first codec's flags pass through the AND unchanged. If
    // no codec is visited it stays that way, so users must check the codec count before trusting
    // it.
    uint32_t intersection = 0xFFFFFFFFu;
    uint32_t unionFlags = 0;

private:
    TextWriter* m_w;
};

// Writes the attribute lines of one codec per visit. It is also the sink that
// MediaCodec::writeFmtp calls back with each format parameter, which lets the a=fmtp line be
// started only when there is something to put in it.
class MediaCodecWriter : public MediaCodecVisitor, public MediaCodec::ParameterWriter {
public:
    MediaCodecWriter(Out& out, uint32_t intersection) : m_out(out), m_intersection(intersection) {}
    void visit(const MediaCodec* codec) override {
        // CODEC_KIND_COUNT and above are not real kinds. Such codecs get no attribute lines,
        // although their payload types are still listed on the m= line by MediaPayloadListWriter.
        if (codec->kind == CODEC_UNKNOWN || codec->kind >= CODEC_KIND_COUNT) return;
        TextWriter* w = m_out.w;
        m_payloadType = codec->payloadType;
        w->printf("a=rtpmap:%u %s", unsigned(codec->payloadType), MediaCodec::getName(codec));
        w->printf("/%u", codec->clockRate);
        // The channel count is an optional part of rtpmap, and SDP takes a missing one as a single
        // channel. So a clock rate of 48000 with two channels gives /48000/2, while one channel
        // gives only /48000.
        if (codec->channels > 1) w->printf("/%u", codec->channels);
        m_out.end();
        if (codec->xCapsCount) {
            w->printf("a=x-caps:%u ", unsigned(codec->payloadType));
            // Entries are separated by semicolons. Id 1 with 640 by 480 at 30 frames per second
            // becomes 1:640:480:30.0:2000000:1, where the tail is the same for each entry.
            for (uint32_t i = 0; i < codec->xCapsCount && i < MEDIA_CODEC_MAX_XCAPS; ++i) {
                const XCapsEntry& e = codec->xCaps[i];
                if (i) w->writeChar(';');
                w->printf("%u:%u:%u", e.id, e.width, e.height);
                w->printf(":%0.1f:", double(e.frameRate));
                w->writeString("2000000:1");
            }
            m_out.end();
        }
        // Must be reset for each codec before writeFmtp: next() takes zero as the sign to begin a
        // new a=fmtp line, and a count left at zero afterwards means there is no line to end.
        m_parameters = 0;
        MediaCodec::writeFmtp(codec, this);
        if (m_parameters) m_out.end();
        // Outside browser style, flags common to the codecs were already written by writeRtp as
        // wildcard lines, so only the rest is listed here. If all codecs have nack and this one
        // also has nack pli, only nack pli appears. Browser style has no wildcard lines, so each
        // codec lists its full set.
        uint32_t own = m_out.options.browserStyle ? codec->feedbackFlags
                                                  : codec->feedbackFlags & ~m_intersection;
        for (uint32_t flag : SdUtil::kFeedbackOrder) {
            if (own & flag) {
                w->printf("a=rtcp-fb:%u %s", unsigned(codec->payloadType), feedbackText(flag));
                m_out.end();
            }
        }
    }
    void writeValue(const char* text, size_t length) override {
        next();
        SdUtil::writeSdpText(m_out.w, text, length);
    }
    void writeNumber(const char* name, size_t nameLength, uint32_t value) override {
        next();
        SdUtil::writeSdpText(m_out.w, name, nameLength);
        m_out.w->printf("=%u", value);
    }
    void writeText(const char* name, size_t nameLength, const char* text,
                   size_t textLength) override {
        next();
        SdUtil::writeSdpText(m_out.w, name, nameLength);
        m_out.w->writeChar('=');
        SdUtil::writeSdpText(m_out.w, text, textLength);
    }

private:
    // Called before each parameter. The first call writes the line prefix, later ones a semicolon,
    // so two parameters for payload type 96 give a=fmtp:96 x=1;y=2. The visit that triggered the
    // callbacks ends the line.
    void next() {
        if (m_parameters++ == 0)
            m_out.w->printf("a=fmtp:%u ", unsigned(m_payloadType));
        else
            m_out.w->writeChar(';');
    }
    Out& m_out;
    uint32_t m_intersection;
    uint8_t m_payloadType = 0;
    uint32_t m_parameters = 0;
};

// Second pass: writes one complete media section per visit. It leaves out a value when the
// matching flag in m_shared says that it was written at session level, so that object must be
// finished before this one is used.
class MediaDescriptionWriter : public MediaDescriptionVisitor {
public:
    MediaDescriptionWriter(Out& out, const SessionDescription* session,
                           const FindSessionContactAddress& shared)
        : m_out(out), m_session(session), m_shared(shared) {}

    void visit(const MediaDescription* m) override {
        const char* token = media_type_token(m->mediaType);
        // A media type without an SDP token skips the entire section, before anything is written,
        // so no partial m= line is left behind.
        if (!token) return;
        TextWriter* w = m_out.w;
        // Only the start of the m= line. Each branch below must add the protocol and formats and
        // end the line before writing attributes.
        w->printf("m=%s %u ", token, unsigned(m->port));
        switch (m->protocolKind) {
            case MEDIA_KIND_RTP:
                writeRtp(m);
                break;
            case MEDIA_KIND_BFCP:
                writeBfcp(m);
                break;
            case MEDIA_KIND_MESSAGE_SESSION:
                writeMessage(m);
                break;
            case MEDIA_KIND_APPLICATION_SHARING:
                writeAppSharing(m);
                break;
            case MEDIA_KIND_DATA_CHANNEL:
                writeDataChannel(m);
                break;
            default:
                SdUtil::writeSdpText(w, m->block.other.text, sizeof(m->block.other.text));
                m_out.end();
                break;
        }
        // Label and mid come after the switch so that they also appear for disabled sections,
        // where writeRtp and writeBfcp return right after the m= line.
        if (m->label[0]) {
            w->writeString("a=label:");
            SdUtil::writeSdpText(w, m->label, sizeof(m->label));
            m_out.end();
        }
        if (m->mid[0]) {
            w->writeString("a=mid:");
            SdUtil::writeSdpText(w, m->mid, sizeof(m->mid));
            m_out.end();
        }
    }

private:
    void setupLine(uint32_t role) {
        const char* name = dtls_setup_role_name(role);
        if (!name) return;
        m_out.w->printf("a=setup:%s", name);
        m_out.end();
    }
    void connectionLine(uint32_t connection) {
        if (connection == CONNECTION_NEW)
            m_out.w->writeString("a=connection:new");
        else if (connection == CONNECTION_EXISTING)
            m_out.w->writeString("a=connection:existing");
        else
            return;
        m_out.end();
    }
    // Finishes a line whose attribute name and tag the caller has already written. The key
    // material in the attribute is never read; only the suite, lifetime and session flags are
    // shown. Keep it that way when adding fields.
    void keyText(const CryptoAttribute& c) {
        TextWriter* w = m_out.w;
        const char* suite = crypto_suite_name(c.suite);
        w->writeString(suite ? suite : "");
        w->writeString(" inline:");
        w->writeString(kKeyMask);
        // The lifetime is stored as an exponent, so 31 is written as 2^31 packets.
        if (!m_out.options.browserStyle) w->printf("|2^%u", unsigned(c.lifetime));
        if (c.unencryptedSrtp) w->writeString(" UNENCRYPTED_SRTP");
        if (c.unencryptedSrtcp) w->writeString(" UNENCRYPTED_SRTCP");
        if (c.unauthenticatedSrtp) w->writeString(" UNAUTHENTICATED_SRTP");
        m_out.end();
    }
    void cryptoLines(uint32_t scaleDirection, const CryptoAttribute& scale,
                     const CryptoAttribute* crypto, uint32_t count) {
        TextWriter* w = m_out.w;
        // Other direction values mean there is no scale key, and no line is written for it.
        if (scaleDirection == CRYPTOSCALE_CLIENT || scaleDirection == CRYPTOSCALE_SERVER) {
            w->printf(scaleDirection == CRYPTOSCALE_CLIENT ? "a=cryptoscale:%u client "
                                                           : "a=cryptoscale:%u server ",
                      scale.tag);
            keyText(scale);
        }
        for (uint32_t i = 0; i < count && i < MEDIA_MAX_CRYPTO; ++i) {
            // An unused slot has no suite name and would give a malformed line. It is reported on
            // stdout and skipped, and the remaining entries are still written.
            if (crypto[i].suite == CRYPTO_SUITE_NONE) {
                std::fputs("Trying to write out null crypto suite line\n", stdout);
                std::fflush(stdout);
                continue;
            }
            w->printf("a=crypto:%u ", crypto[i].tag);
            keyText(crypto[i]);
        }
    }
    // Component 1 is RTP and 2 is RTCP. Transport and type values outside the tables fall back to
    // UDP and host instead of indexing past the end. Each optional part ends with a space, so the
    // line does too.
    void candidateLine(const IceCandidate& c, uint32_t component) {
        static const char* const kUpper[] = {"UDP", "TCP", "TCP-PASS", "TCP-ACT"};
        static const char* const kLower[] = {"udp", "tcp", "tcp-pass", "tcp-act"};
        static const char* const kTypes[] = {"host ", "srflx ", "prflx ", "relay "};
        bool lower = m_session->bundle || m_out.options.browserStyle;
        const char* transport = c.transport < 4 ? (lower ? kLower : kUpper)[c.transport] : "UDP";
        TextWriter* w = m_out.w;
        w->writeString("a=candidate:");
        SdUtil::writeSdpText(w, c.foundation, sizeof(c.foundation));
        w->printf(" %u %s %u %I %u typ ", component, transport, c.priority, &c.address,
                  unsigned(c.port));
        w->writeString(c.type < 4 ? kTypes[c.type] : "host ");
        // Related port 0 means that there is no related address, as is usual for host candidates.
        if (c.relatedPort)
            w->printf("raddr %I rport %u ", &c.relatedAddress, unsigned(c.relatedPort));
        if (c.generationPresent && !m_out.options.omitGeneration)
            w->printf("generation %u ", c.generation);
        m_out.end();
    }
    // Writes each RTP candidate followed by the RTCP candidates with the same foundation, then the
    // RTCP candidates that matched none. RTP A, B with RTCP B, A, C gives A1, A2, B1, B2, C2, the
    // digit being the component.
    void iceLines(const MediaDescription* m) {
        TextWriter* w = m_out.w;
        if (!m_shared.ufragShared && m->iceUfrag[0]) {
            w->writeString("a=ice-ufrag:");
            SdUtil::writeSdpText(w, m->iceUfrag, sizeof(m->iceUfrag));
            m_out.end();
        }
        if (!m_shared.pwdShared && m->icePwd[0]) {
            w->writeString("a=ice-pwd:");
            w->writeString(kPasswordMask);
            m_out.end();
        }
        // Marks RTCP candidates already paired. Without it, two RTP candidates with one foundation
        // would each bring out the same RTCP lines.
        bool written[MEDIA_MAX_CANDIDATES] = {};
        // Browser style writes no component 2 lines; the matching below still runs but has no
        // output.
        bool rtcp = !m_out.options.browserStyle;
        // Clamped once because rtcpCount also bounds the accesses to written, which has
        // MEDIA_MAX_CANDIDATES elements.
        uint32_t rtcpCount = m->rtcpCandidateCount < MEDIA_MAX_CANDIDATES ? m->rtcpCandidateCount
                                                                          : MEDIA_MAX_CANDIDATES;
        for (uint32_t i = 0; i < m->rtpCandidateCount && i < MEDIA_MAX_CANDIDATES; ++i) {
            candidateLine(m->rtpCandidates[i], 1);
            for (uint32_t j = 0; j < rtcpCount; ++j) {
                if (!written[j] && std::strcmp(m->rtcpCandidates[j].foundation,
                                               m->rtpCandidates[i].foundation) == 0) {
                    written[j] = true;
                    if (rtcp) candidateLine(m->rtcpCandidates[j], 2);
                }
            }
        }
        for (uint32_t j = 0; j < rtcpCount; ++j) {
            if (!written[j] && rtcp) candidateLine(m->rtcpCandidates[j], 2);
        }
        // The port of the first entry decides whether the line exists. Both components then go on
        // the same line.
        if (m->remoteCandidates[0].port) {
            w->printf("a=remote-candidates:1 %I %u 2 %I %u", &m->remoteCandidates[0].address,
                      unsigned(m->remoteCandidates[0].port), &m->remoteCandidates[1].address,
                      unsigned(m->remoteCandidates[1].port));
            m_out.end();
        }
    }
    void encryptionLine(uint32_t policy) {
        static const char* const kPolicies[] = {nullptr, "a=encryption:optional",
                                                "a=encryption:required", "a=encryption:rejected"};
        // The range check keeps both the null entry at index 0 and values past the table away from
        // writeString.
        if (policy >= 1 && policy <= 3) {
            m_out.w->writeString(kPolicies[policy]);
            m_out.end();
        }
    }

    // Continues the m= line begun by visit. The codecs are walked twice: first for payload types
    // and feedback totals, later for their own attributes, because the wildcard feedback lines in
    // between need the totals.
    void writeRtp(const MediaDescription* m) {
        TextWriter* w = m_out.w;
        const RtpBlock& rtp = m->block.rtp;
        w->writeString("RTP/");
        // The profile is put together from two flags: secure and feedback give RTP/SAVPF, neither
        // gives RTP/AVP.
        if (rtp.secure) w->writeChar('S');
        w->writeString("AVP");
        if (rtp.feedback) w->writeChar('F');
        MediaPayloadListWriter list(w);
        uint32_t codecCount = MediaDescription::visitCodecs(m, &list);
        m_out.end();
        // Port 0 marks a rejected or disabled stream, for which the m= line is enough.
        if (m->port == 0) return;
        if (!m_shared.addressShared) {
            w->writeString("c=");
            m_out.connection(m->address);
            m_out.end();
        }
        if (rtp.bandwidth) {
            // TIAS is in bits per second, so the value is written unscaled, unlike the CT value at
            // session level.
            w->printf("b=TIAS:%u", rtp.bandwidth);
            m_out.end();
        }
        cryptoLines(rtp.cryptoScaleDirection, rtp.cryptoScale, rtp.crypto, rtp.cryptoCount);
        // An equal RTCP port is treated as multiplexing even if rtcpMux is not set. Otherwise a
        // line is needed only when the port differs from the RTP default of the next port up: for
        // media port 5000, RTCP 5001 writes nothing and 5002 writes a=rtcp:5002. The cast makes
        // 65535 + 1 wrap to 0 in 16 bits, matching the type of the port.
        if (rtp.rtcpPort == m->port || rtp.rtcpMux) {
            w->writeString("a=rtcp-mux");
            m_out.end();
        } else if (rtp.rtcpPort != uint16_t(m->port + 1)) {
            w->printf("a=rtcp:%u", unsigned(rtp.rtcpPort));
            m_out.end();
        }
        if (rtp.contentFlags) {
            // The position in the table is the bit number, so the order must not change. Flags 0x9
            // give slides,main.
            static const char* const kNames[] = {"slides", "speaker", "sl", "main", "alt"};
            w->writeString("a=content:");
            bool first = true;
            for (uint32_t i = 0; i < 5; ++i) {
                if (!(rtp.contentFlags & (1u << i))) continue;
                if (!first) w->writeChar(',');
                w->writeString(kNames[i]);
                first = false;
            }
            m_out.end();
        }
        w->writeString(rtp.send ? (rtp.receive ? "a=sendrecv" : "a=sendonly")
                                : (rtp.receive ? "a=recvonly" : "a=inactive"));
        m_out.end();
        // The codec count is tested because intersection still has all bits set when there are no
        // codecs, which would announce each feedback type.
        if (!m_out.options.browserStyle && codecCount) {
            for (uint32_t flag : SdUtil::kFeedbackOrder) {
                if (list.intersection & flag) {
                    w->printf("a=rtcp-fb:* %s", feedbackText(flag));
                    m_out.end();
                }
            }
            if (list.unionFlags & RTCP_FB_XMSG_DSH) {
                w->writeString("a=rtcp-fb:* x-message app send:dsh recv:dsh");
                m_out.end();
            }
            // Uses the union, so one codec with the flag is enough. The same word list goes into
            // send and recv: both flags give send:src,x-pli recv:src,x-pli.
            if (list.unionFlags & (RTCP_FB_XMSG_SRC | RTCP_FB_XMSG_XPLI)) {
                bool src = list.unionFlags & RTCP_FB_XMSG_SRC;
                bool xpli = list.unionFlags & RTCP_FB_XMSG_XPLI;
                const char* words = src && xpli ? "src,x-pli" : src ? "src" : "x-pli";
                w->printf("a=rtcp-fb:* x-message app send:%s recv:%s", words, words);
                m_out.end();
            }
        }
        if (rtp.rtcpReducedSize) {
            w->writeString("a=rtcp-rsize");
            m_out.end();
        }
        for (uint32_t i = 0; i < rtp.headerExtensionCount && i < MEDIA_MAX_HEADER_EXTENSIONS; ++i) {
            const HeaderExtension& e = rtp.headerExtensions[i];
            const char* uri = header_extension_uri(e.type);
            // Extension types without a known URI are skipped, since the id alone would mean
            // nothing to a reader.
            if (!uri) continue;
            w->printf("a=extmap:%u", e.id);
            if (e.directionPresent) {
                w->writeString(e.send ? (e.receive ? "/sendrecv" : "/sendonly")
                                      : (e.receive ? "/recvonly" : "/inactive"));
            }
            w->writeChar(' ');
            w->writeString(uri);
            m_out.end();
        }
        iceLines(m);
        encryptionLine(rtp.encryptionPolicy);
        if (!m_shared.setupShared) setupLine(rtp.setupRole);
        if (!m_shared.fingerprintShared && rtp.fingerprintHash) {
            m_out.fingerprint(rtp.fingerprintHash, rtp.fingerprint);
        }
        // Zero at either end means that no range is set.
        if (rtp.ssrcRangeFirst && rtp.ssrcRangeLast) {
            w->printf("a=x-ssrc-range:%u-%u", rtp.ssrcRangeFirst, rtp.ssrcRangeLast);
            m_out.end();
        }
        if (rtp.sourceId[0]) {
            w->writeString("a=x-sourceid:");
            SdUtil::writeSdpText(w, rtp.sourceId, sizeof(rtp.sourceId));
            m_out.end();
        }
        // Gets the same intersection that the wildcard lines used. Passing another value would
        // make flags appear twice or not at all.
        MediaCodecWriter codecWriter(m_out, list.intersection);
        MediaDescription::visitCodecs(m, &codecWriter);
        for (uint32_t i = 0; i < rtp.ssrcCount && i < MEDIA_MAX_SSRC; ++i) {
            const SsrcEntry& s = rtp.ssrc[i];
            if (s.cname[0]) {
                w->printf("a=ssrc:%u cname:", s.ssrc);
                SdUtil::writeSdpText(w, s.cname, sizeof(s.cname));
                m_out.end();
            }
            // The track id is written only behind a msid. The msid is repeated as mslabel, the
            // older attribute for the same stream name.
            if (s.msid[0]) {
                w->printf("a=ssrc:%u msid:", s.ssrc);
                SdUtil::writeSdpText(w, s.msid, sizeof(s.msid));
                if (s.msidTrack[0]) {
                    w->writeChar(' ');
                    SdUtil::writeSdpText(w, s.msidTrack, sizeof(s.msidTrack));
                }
                m_out.end();
                w->printf("a=ssrc:%u mslabel:", s.ssrc);
                SdUtil::writeSdpText(w, s.msid, sizeof(s.msid));
                m_out.end();
            }
            if (s.label[0]) {
                w->printf("a=ssrc:%u label:", s.ssrc);
                SdUtil::writeSdpText(w, s.label, sizeof(s.label));
                m_out.end();
            }
        }
    }

    // Continues the m= line with the BFCP transport; the format is a fixed asterisk because BFCP
    // has no payload types. The connection address is written here regardless of addressShared.
    void writeBfcp(const MediaDescription* m) {
        TextWriter* w = m_out.w;
        const BfcpBlock& b = m->block.bfcp;
        w->writeString(b.tcp ? "TCP/" : "UDP/");
        if (b.tls) w->writeString("TLS/");
        w->writeString("BFCP *");
        m_out.end();
        if (m->port == 0) return;
        w->writeString("c=");
        m_out.connection(m->address);
        m_out.end();
        // Setup and connection describe who opens a TCP connection and whether an existing one is
        // reused, so they are left out for UDP.
        if (b.tcp) {
            setupLine(b.setupRole);
            connectionLine(b.connection);
        }
        w->writeString("a=floorctrl:");
        static const char* const kFloor[] = {"c-only", "s-only", "c-s"};
        bool first = true;
        // Bit i selects kFloor[i]; a value of 5 gives c-only c-s. The variable first doubles as
        // the sign that no bit matched.
        for (uint32_t i = 0; i < 3; ++i) {
            if (!(b.floorControl & (1u << i))) continue;
            if (!first) w->writeChar(' ');
            w->writeString(kFloor[i]);
            first = false;
        }
        if (first) {
            std::fputs("Todo: missing floorctrl\n", stdout);
            std::fflush(stdout);
        }
        m_out.end();
        if (b.conferenceId) {
            w->printf("a=confid:%u", b.conferenceId);
            m_out.end();
        }
        if (b.userId) {
            w->printf("a=userid:%u", unsigned(b.userId));
            m_out.end();
        }
        if (b.floorId) {
            w->printf("a=floorid:%u mstrm:%u", unsigned(b.floorId), unsigned(b.mediaStream));
            m_out.end();
        }
    }

    void writeMessage(const MediaDescription* m) {
        TextWriter* w = m_out.w;
        w->writeString("sip null");
        m_out.end();
        uint32_t types = m->block.message.acceptTypes;
        // The protocol and format on the m= line are fixed, so with no accepted types the section
        // ends there.
        if (!types) return;
        static const char* const kTypes[] = {"text/plain", "multipart/alternative", "image/gif",
                                             "text/rtf", "text/html"};
        w->writeString("a=accept-types:");
        bool first = true;
        // Bit i selects kTypes[i], so the table order is part of the meaning: bits 0 and 4 give
        // text/plain text/html.
        for (uint32_t i = 0; i < 5; ++i) {
            if (!(types & (1u << i))) continue;
            w->printf("%s%s", first ? "" : " ", kTypes[i]);
            first = false;
        }
        m_out.end();
    }

    void writeAppSharing(const MediaDescription* m) {
        TextWriter* w = m_out.w;
        const ApplicationSharingBlock& a = m->block.appSharing;
        // Payload type 127 is fixed here and must stay equal to the one in the a=rtpmap line at
        // the end of this method.
        w->printf("TCP/RTP/%sAVP 127", a.secure ? "S" : "");
        m_out.end();
        cryptoLines(a.cryptoScaleDirection, a.cryptoScale, a.crypto, a.cryptoCount);
        iceLines(m);
        encryptionLine(a.encryptionPolicy);
        if (a.role == 1 || a.role == 2) {
            w->printf("a=x-applicationsharing-role:%s", a.role == 1 ? "sharer" : "viewer");
            m_out.end();
        }
        if (a.mediaType == 1) {
            w->writeString("a=x-applicationsharing-media-type:rdp");
            m_out.end();
        }
        if (a.sessionId[0]) {
            w->writeString("a=x-applicationsharing-session-id:");
            SdUtil::writeSdpText(w, a.sessionId, sizeof(a.sessionId));
            m_out.end();
        }
        w->writeString("a=x-capabilities:request-control=\"sendrecv\"");
        m_out.end();
        setupLine(a.setupRole);
        connectionLine(a.connection);
        // RTCP is announced on the same port as the media itself.
        w->printf("a=rtcp:%u", unsigned(m->port));
        m_out.end();
        w->writeString("a=rtpmap:127 x-data/90000");
        m_out.end();
    }

    void writeDataChannel(const MediaDescription* m) {
        TextWriter* w = m_out.w;
        const SctpBlock& s = m->block.sctp;
        w->writeString("DTLS/SCTP");
        // The ports of the maps serve as the formats on the m= line, and each is explained by an
        // a=sctpmap line below. Both loops must keep the same bounds, or a listed port would have
        // no map.
        for (uint32_t i = 0; i < s.mapCount && i < MEDIA_MAX_SCTPMAP; ++i)
            w->printf(" %u", s.map[i].port);
        m_out.end();
        setupLine(s.setupRole);
        iceLines(m);
        for (uint32_t i = 0; i < s.mapCount && i < MEDIA_MAX_SCTPMAP; ++i) {
            w->printf("a=sctpmap:%u ", s.map[i].port);
            SdUtil::writeSdpText(w, s.map[i].protocol, sizeof(s.map[i].protocol));
            w->printf(" %u", s.map[i].streams);
            m_out.end();
        }
    }

    Out& m_out;
    const SessionDescription* m_session;
    const FindSessionContactAddress& m_shared;
};

}  // namespace

// Works in two passes. The first only collects what the sections share; the second writes them
// after the session lines. The order cannot be merged, because SDP puts session lines before the
// first m= line and they depend on all sections. Session lines themselves follow the order v, o,
// s, c, b, t, a that SDP requires.
void sdpWriteSession(TextWriter* writer, const SessionDescription* d,
                     const SdpWriteOptions& options) {
    Out out(writer, options);
    FindSessionContactAddress shared(options);
    SessionDescription::visitMedia(d, &shared);
    shared.finish();

    writer->writeString("v=0");
    out.end();
    writer->writeString("o=");
    if (d->originUserName[0])
        SdUtil::writeSdpText(writer, d->originUserName, sizeof(d->originUserName));
    else
        writer->writeChar('-');
    writer->printf(" %L64u %L64u ", d->originSessionId, d->originSessionVersion);
    out.connection(d->originAddress);
    out.end();
    // SDP does not allow an empty session name and suggests a single space in its place. Browser
    // style writes the name as it is, even if empty.
    if (d->sessionName[0] || options.browserStyle) {
        writer->writeString("s=");
        SdUtil::writeSdpText(writer, d->sessionName, sizeof(d->sessionName));
    } else
        writer->writeString("s= ");
    out.end();
    if (shared.addressShared) {
        writer->writeString("c=");
        out.connection(shared.address);
        out.end();
    }
    if (d->bandwidth) {
        // The shift divides by 1024 to get from the stored unit to CT's kilobits: 2048000 becomes
        // 2000, and values below 1024 become 0.
        writer->printf("b=CT:%u", d->bandwidth >> 10);
        out.end();
    }
    writer->printf("t=%L64u %L64u", d->startTime, d->stopTime);
    out.end();
    if (shared.setupShared) {
        writer->printf("a=setup:%s", dtls_setup_role_name(shared.setupRole));
        out.end();
    }
    if (d->bundle && shared.msidCount) {
        writer->writeString("a=msid-semantic: WMS");
        for (uint32_t i = 0; i < shared.msidCount; ++i) {
            writer->writeChar(' ');
            // The ids are held as plain pointers, so sizeof on one would give the pointer size.
            // The limit is taken from the field that they point into.
            SdUtil::writeSdpText(writer, shared.msids[i], sizeof(SsrcEntry::msid));
        }
        out.end();
    }
    if (d->deviceCapabilities) {
        writer->writeString("a=x-devicecaps:");
        bool group = false;
        // Writes one media group, or nothing if neither bit is set. The variable group remembers
        // across calls whether a separator is due: audio both ways and video receive only give
        // audio:send,recv;video:recv.
        auto caps = [&](const char* media, uint32_t sendBit, uint32_t recvBit) {
            bool send = d->deviceCapabilities & sendBit;
            bool recv = d->deviceCapabilities & recvBit;
            if (!send && !recv) return;
            if (group) writer->writeChar(';');
            writer->printf("%s:", media);
            if (send) writer->writeString("send");
            if (send && recv) writer->writeChar(',');
            if (recv) writer->writeString("recv");
            group = true;
        };
        caps("audio", DEVCAPS_AUDIO_SEND, DEVCAPS_AUDIO_RECV);
        caps("video", DEVCAPS_VIDEO_SEND, DEVCAPS_VIDEO_RECV);
        out.end();
    }
    if (d->iceLite) {
        writer->writeString("a=ice-lite");
        out.end();
    }
    if (d->googleIce) {
        writer->writeString("a=ice-options:google-ice");
        out.end();
    }
    // finish() guarantees that ufrag is non-null here: the flag survives only if the option is on
    // and at least one section was compared.
    if (shared.ufragShared) {
        writer->writeString("a=ice-ufrag:");
        SdUtil::writeSdpText(writer, shared.ufrag, sizeof(MediaDescription::iceUfrag));
        out.end();
    }
    if (shared.pwdShared) {
        writer->writeString("a=ice-pwd:");
        writer->writeString(kPasswordMask);
        out.end();
    }
    if (shared.fingerprintShared) out.fingerprint(shared.fingerprintHash, shared.fingerprint);
    if (d->bundle) {
        writer->writeString("a=group:BUNDLE");
        // The bundle writer adds only the mids, each with a leading space; the line is opened
        // above and closed below.
        MediaDescriptionWriterBundle bundle(writer);
        SessionDescription::visitMedia(d, &bundle);
        out.end();
    }
    // Holds references to out and shared, both locals of this function, so it must not be kept
    // beyond this call.
    MediaDescriptionWriter media(out, d, shared);
    SessionDescription::visitMedia(d, &media);
}

// Entry point for a caller's fixed buffer. It returns the length used as reported by the text
// buffer, and 0 for an empty buffer, which is not touched.
size_t sdpWriteSessionDescription(char* buffer, size_t size,
                                  const SessionDescription* description) {
    if (size == 0) return 0;
    TextBuffer<char> text(buffer, uint32_t(size));
    // The values are assigned by position. Inserting or reordering fields in SdpWriteOptions
    // silently changes which options are on here.
    SdpWriteOptions options = {0, 0, 0, 1, 1};
    sdpWriteSession(&text, description, options);
    return text.usedLength();
}
