// SDP forms of a session description: the writer (diagnostics; key material
// is always masked) and the parser (RFC 4566 plus the attributes the model
// carries).
//
// Owner: SdpParser owns the description it builds until take(); the scratch
// buffer belongs to the caller and must outlive the parser.
// Threads: both run on the caller's thread; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/session_description/session_description.h"
#include "common/text_utils/text_writer.h"

struct SdpWriteOptions {
    uint8_t escapedLineEnds;  // "\r\n" as four visible characters
    uint8_t browserStyle;
    uint8_t omitGeneration;
    uint8_t sessionLevelIce;
    uint8_t sessionLevelDtls;
};

// Default options (session-level ICE and DTLS on); truncated, always
// NUL-terminated; returns the characters stored.
size_t sdpWriteSessionDescription(char* buffer, size_t size, const SessionDescription* description);
void sdpWriteSession(TextWriter* writer, const SessionDescription* description,
                     const SdpWriteOptions& options);

class SdpParser {
public:
    // The scratch buffer bounds the longest line value.
    SdpParser(char* scratch, size_t size);
    ~SdpParser();  // destroys a description not taken
    SdpParser(const SdpParser&) = delete;
    SdpParser& operator=(const SdpParser&) = delete;

    // Consumes text (in any pieces); false at the first error, which has been
    // printed. Do not feed again after false.
    [[nodiscard]] bool feed(const char* text, size_t length);
    // Completes a last line that came without a line end; false when that
    // line fails. Lines are otherwise handled only at their end.
    [[nodiscard]] bool finish();
    // The caller owns the result (null when nothing was fed).
    SessionDescription* take();

    uint32_t lineState() const { return m_lineState; }
    uint32_t level() const { return m_level; }

private:
    bool handleLine();
    bool handleSessionLine(const char* value, size_t length);
    bool handleMediaLine(const char* value, size_t length);
    bool handleSessionAttribute(const char* value, size_t length);
    bool handleMediaAttribute(const char* value, size_t length);
    bool handleMLine(const char* value, size_t length);

    char* m_scratch;  // owned by the caller
    size_t m_size;
    size_t m_used = 0;
    uint32_t m_lineState = 0;
    char m_type = 0;
    uint32_t m_level = 0;                     // 0 session, 1 time, 2 media
    SessionDescription* m_session = nullptr;  // owned until taken
    MediaDescription* m_media = nullptr;      // inside m_session
    IpAddress m_contactAddress;
    char m_iceUfrag[256];
    char m_icePwd[256];
    uint32_t m_fingerprintHash = 0;
    uint8_t m_fingerprint[FINGERPRINT_DIGEST_SIZE];
    uint32_t m_setupRole = 0;
};
