// RTCP packet writers and the decoders of received packets. Plain functions
// on caller buffers: no clock, no socket, no allocation. Each writer is given
// a buffer and the room left in it, writes one packet at its start and
// answers the bytes written, or 0 (nothing written) when the packet does not
// fit. Packets written one after another form a compound packet.
// Every decoder checks each length against the bytes it is given before it
// reads them. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    RTCP_TYPE_SR = 200,
    RTCP_TYPE_RR = 201,
    RTCP_TYPE_SDES = 202,
    RTCP_TYPE_BYE = 203,
    RTCP_TYPE_APP = 204,
    RTCP_TYPE_RTPFB = 205,
    RTCP_TYPE_PSFB = 206,
};

enum : uint8_t {
    RTCP_RTPFB_NACK = 1,
    RTCP_RTPFB_TMMBR = 3,
    RTCP_PSFB_PLI = 1,
    RTCP_PSFB_SLI = 2,
    RTCP_PSFB_FIR = 4,
    RTCP_PSFB_APPLICATION = 15,
};

constexpr int RTCP_MAX_REPORT_BLOCKS = 31;
constexpr int RTCP_MAX_TMMBR_ENTRIES = 16;
constexpr int RTCP_MAX_VSR_ENTRIES = 20;
constexpr int RTCP_VSR_ENTRY_LENGTH = 68;
constexpr int RTCP_MAX_DSH_SPEAKERS = 9;
constexpr uint32_t RTCP_NAME_REMB = 0x52454D42;  // "REMB"

struct rtcp_sender_info {
    uint32_t ssrc;
    uint32_t ntpSeconds;
    uint32_t ntpFraction;
    uint32_t rtpTimestamp;
    uint32_t packetCount;
    uint32_t octetCount;
};

struct rtcp_report_block {
    uint32_t ssrc;
    uint8_t fractionLost;
    uint32_t cumulativeLost;  // 24-bit value
    uint32_t extendedHighestSequence;
    uint32_t jitter;
    uint32_t lsr;
    uint32_t dlsr;       // 1/65536 s
    uint32_t roundTrip;  // ms, 0 when not computed
};

struct rtcp_pli_extension {
    uint16_t value;
    uint8_t bytes[8];
};

struct rtcp_tmmbr_entry {
    uint32_t ssrc;
    uint8_t exponent;
    uint32_t mantissa;
    uint16_t overhead;
};

struct rtcp_nack_entry {
    uint16_t pid;
    uint16_t blp;
};

struct rtcp_sdes_item {
    uint8_t type;
    const char* text;
    uint8_t length;  // at most 255
};

struct rtcp_vsr_entry {
    uint8_t payloadType;
    uint8_t ucConfigMode;
    uint8_t flags;
    uint8_t aspectRatioMask;
    uint16_t maxWidth;
    uint16_t maxHeight;
    uint32_t minBitrate;
    uint32_t frameRateMask;
    uint16_t mustCount;
    uint16_t mayCount;
    uint32_t maxPixels;
};

struct rtcp_vsr {
    uint32_t msi;
    uint16_t requestId;
    uint8_t keyFrame;  // 0 or 1
    uint8_t count;     // at most RTCP_MAX_VSR_ENTRIES
    rtcp_vsr_entry entries[RTCP_MAX_VSR_ENTRIES];
};

struct rtcp_dsh {
    uint32_t firstWord;
    uint8_t count;  // at most RTCP_MAX_DSH_SPEAKERS
    uint32_t speakers[RTCP_MAX_DSH_SPEAKERS];
};

// ---- writers ----

// An SR when info is given (its ssrc field is not used), else an RR. At most
// 31 blocks (more is a fatal error); extension length a multiple of 4.
int rtcp_write_report(uint8_t* buffer, int room, uint32_t senderSsrc, const rtcp_sender_info* info,
                      const rtcp_report_block* blocks, int count, const uint8_t* extension,
                      int extensionLength);
// One chunk; CNAME "Vennaris" is added when no item has type 1.
int rtcp_write_sdes(uint8_t* buffer, int room, uint32_t ssrc, const rtcp_sdes_item* items,
                    int count);
int rtcp_write_bye(uint8_t* buffer, int room, const uint32_t* ssrcs, int count);
int rtcp_write_app(uint8_t* buffer, int room, uint32_t senderSsrc, uint32_t name, uint8_t subtype,
                   const uint8_t* data, int length);
int rtcp_write_fir(uint8_t* buffer, int room, uint32_t senderSsrc, const uint32_t* ssrcs,
                   int count);
int rtcp_write_pli(uint8_t* buffer, int room, uint32_t senderSsrc, uint32_t mediaSsrc);
// Appends the 12-byte extension behind the PLI that starts at pli (its
// length field becomes 5); buffer is pli + 12, room what is left there.
int rtcp_write_pli_extension(uint8_t* pli, uint8_t* buffer, int room,
                             const rtcp_pli_extension* extension);
int rtcp_write_nack(uint8_t* buffer, int room, uint32_t senderSsrc, uint32_t mediaSsrc,
                    const rtcp_nack_entry* entries, int count);
int rtcp_write_tmmbr(uint8_t* buffer, int room, uint32_t senderSsrc,
                     const rtcp_tmmbr_entry* entries, int count);
int rtcp_write_transport_feedback(uint8_t* buffer, int room, uint32_t senderSsrc,
                                  uint32_t mediaSsrc, uint8_t fmt, const uint8_t* fci, int length);
int rtcp_write_application_feedback(uint8_t* buffer, int room, uint32_t senderSsrc,
                                    uint32_t mediaSsrc, const uint8_t* fci, int length);
// Only the caller's fields of each entry are used; the fixed ones are filled in.
int rtcp_write_lync_vsr(uint8_t* buffer, int room, uint32_t senderSsrc, const rtcp_vsr* request);

// REMB FCI for a bitrate and SSRC list into fci (room bytes); answers its
// length (8 + 4 * count) or 0 when it does not fit.
int rtcp_remb_fci(uint8_t* fci, int room, uint64_t bitrate, const uint32_t* ssrcs, int count);

// ---- decoders ----

// One packet of a compound datagram, as the walk found it.
struct rtcp_packet_view {
    uint8_t count;  // report count, FMT or subtype
    uint8_t type;
    const uint8_t* data;  // the packet, header included
    int length;           // (length field + 1) * 4
};

// Walks a compound datagram: *offset is where the next packet starts.
// Answers false (ending the walk) when fewer than 4 bytes remain, the
// version is not 2, the type is outside 200..206 or the packet's length runs
// past the datagram.
bool rtcp_next_packet(const uint8_t* data, int length, int* offset, rtcp_packet_view* packet);

// SR: false when shorter than 28 bytes.
bool rtcp_read_sender_info(const rtcp_packet_view& packet, rtcp_sender_info* info);
// SR or RR: decodes at most count (and 31) blocks that fit; answers the
// number decoded and where the bytes after the blocks start.
int rtcp_read_report_blocks(const rtcp_packet_view& packet, rtcp_report_block* blocks,
                            int* restOffset);
// 24 bytes into a block (round trip 0).
void rtcp_read_report_block(const uint8_t* data, rtcp_report_block* block);
// TMMBR entries that fit in the FCI, at most 16.
int rtcp_read_tmmbr(const uint8_t* fci, int length, rtcp_tmmbr_entry* entries);
// REMB FCI: false unless "REMB" with at least 8 bytes; *ssrcCount is the
// number of listed SSRCs that fit.
bool rtcp_read_remb(const uint8_t* fci, int length, uint64_t* bitrate, int* ssrcCount);
void rtcp_read_pli_extension(const uint8_t* fci, rtcp_pli_extension* extension);  // 12 bytes
// FCI of a video-source request: false unless its entry length is 68 and
// the FCI length is 20 + 68 * entries (entries at most 20).
bool rtcp_read_lync_vsr(const uint8_t* fci, int length, rtcp_vsr* request);
// FCI of a dominant-speaker history (at least 8 bytes).
bool rtcp_read_lync_dsh(const uint8_t* fci, int length, rtcp_dsh* history);

// Big-endian helpers shared with the session.
inline uint32_t rtcp_get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t rtcp_get16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline void rtcp_put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void rtcp_put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
