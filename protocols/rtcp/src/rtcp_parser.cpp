// RTCP wire layouts (RFC 3550 section 6, RFC 4585 section 6, RFC 5104
// section 4). All fields big-endian.
//
//  0               1               2               3
//  |V=2|P| count   |  type         |  length (words - 1)           |
//  SR   : ssrc | ntp sec | ntp frac | rtp ts | packets | octets | blocks... | ext
//  RR   : ssrc | blocks... | ext
//  block: ssrc | fraction(8) cumulative(24) | ext. highest seq | jitter | lsr | dlsr
//  SDES : ssrc | {type, length, text}... | 1..4 zero bytes   (one chunk)
//  BYE  : ssrc...                         (count = number of SSRCs)
//  APP  : ssrc | name(4) | data...        (count = subtype)
//  FB   : sender ssrc | media ssrc | FCI  (count = FMT; 205 RTPFB, 206 PSFB)
//  REMB FCI: "REMB" | n(8) exp(6) mantissa(18) | ssrc...
//  TMMBR entry: ssrc | exp(6) mantissa(17) overhead(9)
#include "protocols/rtcp/rtcp_parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Our own caller bugs: never reachable from received data.
[[noreturn]] void rtcp_fatal(const char* text) {
    std::fprintf(stderr, "RTCP assertion failed: %s\n", text);
    std::abort();
}

// Takes the length already in wire form, total words minus one, so callers pass required / 4 - 1
// or an equal expression. The 0x80 sets version 2 and leaves the padding bit clear, and the mask
// stops a count above 31 from spilling into those bits.
void put_header(uint8_t* p, uint8_t count, uint8_t type, uint16_t lengthWords) {
    p[0] = uint8_t(0x80 | (count & 0x1F));
    p[1] = type;
    rtcp_put16(p + 2, lengthWords);
}

void put_report_block(uint8_t* p, const rtcp_report_block& b) {
    rtcp_put32(p, b.ssrc);
    // Fraction and cumulative loss share one word. The mask keeps a cumulative value wider than 24
    // bits from overwriting the fraction in the top byte.
    rtcp_put32(p + 4, (uint32_t(b.fractionLost) << 24) | (b.cumulativeLost & 0xFFFFFF));
    rtcp_put32(p + 8, b.extendedHighestSequence);
    rtcp_put32(p + 12, b.jitter);
    rtcp_put32(p + 16, b.lsr);
    rtcp_put32(p + 20, b.dlsr);
}

// Fallback CNAME text, written by rtcp_write_sdes when the caller's items hold no type 1 entry.
const char kDefaultCname[] = "Vennaris";

}  // namespace

// Builds a sender report when info is given and a receiver report when it is null. Like the other
// writers it returns the bytes written, or 0 when the buffer is null or too small. A bad count or
// extension length ends the process instead, because only the calling code can cause it.
int rtcp_write_report(uint8_t* buffer, int room, uint32_t senderSsrc, const rtcp_sender_info* info,
                      const rtcp_report_block* blocks, int count, const uint8_t* extension,
                      int extensionLength) {
    if (count < 0 || count > RTCP_MAX_REPORT_BLOCKS) rtcp_fatal("bytesWritten == requiredLength");
    if (extensionLength < 0 || (extensionLength & 3) != 0 || (extensionLength > 0 && !extension))
        rtcp_fatal("(dataLength & 0x3) == 0");
    // The fixed part is 28 bytes with sender info and 8 without. A sender report with two blocks
    // and no extension needs 28 + 48 = 76 bytes, which gives a header length of 76 / 4 - 1 = 18.
    const int required = (info ? 28 : 8) + 24 * count + extensionLength;
    // The room check comes before the first write, so a 0 return leaves the buffer untouched.
    if (!buffer || required > room) return 0;
    put_header(buffer, uint8_t(count), info ? RTCP_TYPE_SR : RTCP_TYPE_RR,
               uint16_t(required / 4 - 1));
    rtcp_put32(buffer + 4, senderSsrc);
    int pos = 8;
    if (info) {
        rtcp_put32(buffer + 8, info->ntpSeconds);
        rtcp_put32(buffer + 12, info->ntpFraction);
        rtcp_put32(buffer + 16, info->rtpTimestamp);
        rtcp_put32(buffer + 20, info->packetCount);
        rtcp_put32(buffer + 24, info->octetCount);
        pos = 28;
    }
    // pos moves along with the loop and ends just past the last block, which is where the
    // extension has to start.
    for (int i = 0; i < count; ++i, pos += 24) put_report_block(buffer + pos, blocks[i]);
    if (extensionLength > 0) std::memcpy(buffer + pos, extension, size_t(extensionLength));
    return required;
}

// Writes one chunk holding the given items, adding a CNAME if none is among them. Items are
// written before the total is known, so the header comes last, and a 0 return may leave partial
// items in the buffer.
int rtcp_write_sdes(uint8_t* buffer, int room, uint32_t ssrc, const rtcp_sdes_item* items,
                    int count) {
    if (!buffer || room < 8) return 0;
    int pos = 8;
    bool haveCname = false;
    // Appends one item at pos and advances it. The room test already includes the final padding,
    // so the memset after the loop needs no check of its own. With pos 8 and 8 bytes of text, the
    // item ends at 18 and (8 + 2 + 8 + 4) & ~3 = 20, exactly the padded end.
    auto add = [&](uint8_t type, const char* text, int length) {
        // The item and at least one terminating zero byte, rounded to a word.
        if (((pos + 2 + length + 4) & ~3) > room) return false;
        buffer[pos] = type;
        buffer[pos + 1] = uint8_t(length);
        if (length > 0) std::memcpy(buffer + pos + 2, text, size_t(length));
        pos += 2 + length;
        return true;
    };
    for (int i = 0; i < count; ++i) {
        if (!add(items[i].type, items[i].text, items[i].length)) return 0;
        if (items[i].type == 1) haveCname = true;
    }
    if (!haveCname && !add(1, kDefaultCname, int(sizeof kDefaultCname - 1))) return 0;
    // Gives 1 to 4, never 0, because the item list needs a terminating zero even when pos is
    // already on a word boundary: pos 18 gets 2 bytes, pos 20 gets 4.
    const int pad = 4 - (pos & 3);
    std::memset(buffer + pos, 0, size_t(pad));
    pos += pad;
    put_header(buffer, 1, RTCP_TYPE_SDES, uint16_t(pos / 4 - 1));
    rtcp_put32(buffer + 4, ssrc);
    return pos;
}

int rtcp_write_bye(uint8_t* buffer, int room, const uint32_t* ssrcs, int count) {
    if (count < 0 || count > 0x1F) rtcp_fatal("numSsrcs <= 0x1f");
    const int required = 4 + 4 * count;
    if (!buffer || required > room) return 0;
    // One header word plus one word per SSRC makes the "words - 1" length equal to count. A count
    // of 0 yields a bare 4-byte packet.
    put_header(buffer, uint8_t(count), RTCP_TYPE_BYE, uint16_t(count));
    for (int i = 0; i < count; ++i) rtcp_put32(buffer + 4 + 4 * i, ssrcs[i]);
    return required;
}

// The subtype travels in the 5-bit count field, hence the check on its upper three bits. Data must
// be whole words, as no padding is added here.
int rtcp_write_app(uint8_t* buffer, int room, uint32_t senderSsrc, uint32_t name, uint8_t subtype,
                   const uint8_t* data, int length) {
    if ((subtype & 0xE0) != 0) rtcp_fatal("(subtype&0xE0)==0");
    if (length < 0 || (length & 0x3) != 0) rtcp_fatal("(dataLength&0x3)==0");
    const int required = length + 12;
    // The header length field has 16 bits, so a packet of more than 65536 words is refused rather
    // than written with a wrapped length.
    if (!buffer || required > room || required / 4 - 1 > 0xFFFF) return 0;
    // Same value as required / 4 - 1: the 12 fixed bytes are three words, less the one that the
    // length field leaves out.
    put_header(buffer, subtype, RTCP_TYPE_APP, uint16_t(length / 4 + 2));
    rtcp_put32(buffer + 4, senderSsrc);
    rtcp_put32(buffer + 8, name);
    if (length > 0) std::memcpy(buffer + 12, data, size_t(length));
    return required;
}

int rtcp_write_fir(uint8_t* buffer, int room, uint32_t senderSsrc, const uint32_t* ssrcs,
                   int count) {
    // Each entry takes 8 bytes, so the 0xFF limit below allows at most 126 of them: 1020 bytes
    // give length 254, while 127 entries would give 256.
    const int required = 12 + 8 * count;
    // The length goes into one byte.
    if (!buffer || count < 0 || required > room || required / 4 - 1 > 0xFF) return 0;
    put_header(buffer, RTCP_PSFB_FIR, RTCP_TYPE_PSFB, uint16_t(required / 4 - 1));
    rtcp_put32(buffer + 4, senderSsrc);
    // The media SSRC in the common feedback header stays zero, since the targets are named in the
    // entries that follow.
    rtcp_put32(buffer + 8, 0);
    for (int i = 0; i < count; ++i) {
        uint8_t* e = buffer + 12 + 8 * i;
        rtcp_put32(e, ssrcs[i]);
        rtcp_put32(e + 4, 0x01000000);
    }
    return required;
}

int rtcp_write_pli(uint8_t* buffer, int room, uint32_t senderSsrc, uint32_t mediaSsrc) {
    if (!buffer || room < 12) return 0;
    put_header(buffer, RTCP_PSFB_PLI, RTCP_TYPE_PSFB, 2);
    rtcp_put32(buffer + 4, senderSsrc);
    rtcp_put32(buffer + 8, mediaSsrc);
    return 12;
}

// Turns a PLI already written by rtcp_write_pli into a longer packet. The extension bytes go to
// buffer, while the length is patched in the header at pli, so this must run after rtcp_write_pli,
// which would set the length back to 2.
int rtcp_write_pli_extension(uint8_t* pli, uint8_t* buffer, int room,
                             const rtcp_pli_extension* extension) {
    if (!pli || !buffer || !extension || room < 12) return 0;
    rtcp_put16(buffer, extension->value);
    buffer[2] = 0;
    buffer[3] = 0;
    std::memcpy(buffer + 4, extension->bytes, 8);
    // Length 5 means six words, 24 bytes: the 12-byte PLI plus these 12. The packet is only
    // consistent if the extension directly follows the PLI when sent.
    rtcp_put16(pli + 2, 5);
    return 12;
}

int rtcp_write_nack(uint8_t* buffer, int room, uint32_t senderSsrc, uint32_t mediaSsrc,
                    const rtcp_nack_entry* entries, int count) {
    // With 4 bytes per entry, the 0xFF limit below allows up to 253 entries, which make 1024 bytes
    // and a length of exactly 255.
    const int required = 12 + 4 * count;
    if (!buffer || count < 0 || required > room || required / 4 - 1 > 0xFF) return 0;
    put_header(buffer, RTCP_RTPFB_NACK, RTCP_TYPE_RTPFB, uint16_t(required / 4 - 1));
    rtcp_put32(buffer + 4, senderSsrc);
    rtcp_put32(buffer + 8, mediaSsrc);
    for (int i = 0; i < count; ++i) {
        rtcp_put16(buffer + 12 + 4 * i, entries[i].pid);
        rtcp_put16(buffer + 14 + 4 * i, entries[i].blp);
    }
    return required;
}

int rtcp_write_tmmbr(uint8_t* buffer, int room, uint32_t senderSsrc,
                     const rtcp_tmmbr_entry* entries, int count) {
    const int required = 12 + 8 * count;
    if (!buffer || count < 0 || required > room || required / 4 - 1 > 0xFF) return 0;
    put_header(buffer, RTCP_RTPFB_TMMBR, RTCP_TYPE_RTPFB, uint16_t(required / 4 - 1));
    rtcp_put32(buffer + 4, senderSsrc);
    rtcp_put32(buffer + 8, 0);
    for (int i = 0; i < count; ++i) {
        const rtcp_tmmbr_entry& t = entries[i];
        rtcp_put32(buffer + 12 + 8 * i, t.ssrc);
        // Packs 6, 17 and 9 bits into one word. Exponent bits above the sixth are shifted out, and
        // the masks keep mantissa and overhead inside their own fields. rtcp_read_tmmbr undoes
        // this with the same shifts.
        rtcp_put32(buffer + 16 + 8 * i, (uint32_t(t.exponent) << 26) |
                                            ((t.mantissa & 0x1FFFF) << 9) | (t.overhead & 0x1FF));
    }
    return required;
}

// Sends FCI that the caller has already encoded. fmt goes into the 5-bit count field and the FCI
// must be whole words; breaking either rule aborts, while lack of room returns 0.
int rtcp_write_transport_feedback(uint8_t* buffer, int room, uint32_t senderSsrc,
                                  uint32_t mediaSsrc, uint8_t fmt, const uint8_t* fci, int length) {
    if (fmt > 0x1F) rtcp_fatal("feedbackType <= 0x1f");
    if (length < 0 || (length & 0x3) != 0) rtcp_fatal("(feedbackLength & 0x3) == 0");
    const int required = length + 12;
    if (!buffer || required > room || required / 4 - 1 > 0xFFFF) return 0;
    put_header(buffer, fmt, RTCP_TYPE_RTPFB, uint16_t(length / 4 + 2));
    rtcp_put32(buffer + 4, senderSsrc);
    rtcp_put32(buffer + 8, mediaSsrc);
    if (length > 0) std::memcpy(buffer + 12, fci, size_t(length));
    return required;
}

int rtcp_write_application_feedback(uint8_t* buffer, int room, uint32_t senderSsrc,
                                    uint32_t mediaSsrc, const uint8_t* fci, int length) {
    if (length < 0) return 0;
    // Unlike the transport variant, this accepts any length and zero-fills up to the next word.
    // Five bytes of FCI become 8, for a 20-byte packet with header length 4. The receiver sees the
    // padded length, so the original one must be recoverable from the FCI itself if it matters.
    const int padded = (length + 3) & ~3;
    const int required = 12 + padded;
    if (!buffer || required > room || required / 4 - 1 > 0xFFFF) return 0;
    put_header(buffer, RTCP_PSFB_APPLICATION, RTCP_TYPE_PSFB, uint16_t(padded / 4 + 2));
    rtcp_put32(buffer + 4, senderSsrc);
    rtcp_put32(buffer + 8, mediaSsrc);
    if (length > 0) std::memcpy(buffer + 12, fci, size_t(length));
    std::memset(buffer + 12 + length, 0, size_t(padded - length));
    return required;
}

// Builds a complete application feedback packet with a 20-byte request header and one fixed-size
// record per entry. rtcp_read_lync_vsr parses the part from f onwards.
int rtcp_write_lync_vsr(uint8_t* buffer, int room, uint32_t senderSsrc, const rtcp_vsr* request) {
    if (!buffer || !request || request->count > RTCP_MAX_VSR_ENTRIES) return 0;
    const int count = request->count;
    const int fciLength = 20 + RTCP_VSR_ENTRY_LENGTH * count;
    if (12 + fciLength > room) return 0;
    uint8_t* f = buffer + 12;
    // Clearing first matters because several ranges are never assigned below, such as bytes 16 to
    // 19 of the request header and bytes 12 to 15 and 22 to 39 of each entry.
    std::memset(f, 0, size_t(fciLength));
    rtcp_put16(f, 1);
    // This inner length counts the whole FCI including its 20-byte header, in bytes, whereas the
    // packet header counts words.
    rtcp_put16(f + 2, uint16_t(fciLength));
    rtcp_put32(f + 4, request->msi);
    rtcp_put16(f + 8, request->requestId);
    f[12] = 0;
    f[13] = request->keyFrame ? 1 : 0;
    f[14] = uint8_t(count);
    // The entry size is sent along, and the reader rejects a request whose size differs from
    // RTCP_VSR_ENTRY_LENGTH.
    f[15] = RTCP_VSR_ENTRY_LENGTH;
    for (int i = 0; i < count; ++i) {
        const rtcp_vsr_entry& e = request->entries[i];
        uint8_t* p = f + 20 + RTCP_VSR_ENTRY_LENGTH * i;
        p[0] = e.payloadType;
        // The mode, flags and aspect-ratio mask are constants here. The matching fields of
        // rtcp_vsr_entry are filled by the reader but not consulted when writing, so a request
        // that is read and written again may change in them.
        p[1] = 1;  // UCConfig mode
        p[2] = 2;  // flags
        p[3] = 1;  // aspect-ratio mask
        rtcp_put16(p + 4, e.maxWidth);
        rtcp_put16(p + 6, e.maxHeight);
        rtcp_put32(p + 8, e.minBitrate);
        rtcp_put32(p + 16, 10000);  // bitrate per level
        rtcp_put16(p + 20, 1);      // bitrate histogram {1, 0 ...}
        rtcp_put32(p + 40, e.frameRateMask);
        rtcp_put16(p + 44, e.mustCount);
        rtcp_put16(p + 46, e.mayCount);
        for (int q = 0; q < 8; ++q) rtcp_put16(p + 48 + 2 * q, 1);
        rtcp_put32(p + 64, e.maxPixels);
    }
    // The FCI is a whole number of words, so the generic writer copies it
    // over itself unchanged; write the header by hand instead.
    put_header(buffer, RTCP_PSFB_APPLICATION, RTCP_TYPE_PSFB, uint16_t(fciLength / 4 + 2));
    rtcp_put32(buffer + 4, senderSsrc);
    // The media SSRC slot carries the same msi as the request header.
    rtcp_put32(buffer + 8, request->msi);
    return 12 + fciLength;
}

// Writes only the FCI; the packet around it has to come from another writer, such as
// rtcp_write_application_feedback. Returns the FCI length, or 0 if the count does not fit its one
// byte or the room is too small.
int rtcp_remb_fci(uint8_t* fci, int room, uint64_t bitrate, const uint32_t* ssrcs, int count) {
    const int length = 8 + 4 * count;
    if (!fci || count < 0 || count > 255 || length > room) return 0;
    // The exponent starts at 5, so the lowest five bits are always dropped and a bitrate under 32
    // encodes as 0.
    uint64_t mantissa = bitrate >> 5;
    uint32_t exponent = 5;
    // Halves until the mantissa fits 18 bits. For 10000000, the shift by 5 gives 312500, which is
    // too large, and one more halving gives 156250 with exponent 6; 156250 << 6 is 10000000 again.
    // Bits lost on the way round the value down, so the encoded rate never exceeds the requested
    // one.
    while (mantissa > 0x3FFFF) {
        mantissa >>= 1;
        ++exponent;
    }
    rtcp_put32(fci, RTCP_NAME_REMB);
    fci[4] = uint8_t(count);
    // This byte holds the 6 exponent bits above the top 2 mantissa bits. In the example above it
    // is (6 << 2) | 2 = 26.
    fci[5] = uint8_t((exponent << 2) | uint32_t((mantissa >> 16) & 0x3));
    fci[6] = uint8_t(mantissa >> 8);
    fci[7] = uint8_t(mantissa);
    for (int i = 0; i < count; ++i) rtcp_put32(fci + 8 + 4 * i, ssrcs[i]);
    return length;
}

// Steps through a compound packet: start with *offset at 0 and call until it returns false. The
// offset only moves on success, so if it equals length afterwards all the data was consumed, and
// otherwise it marks where parsing stopped.
bool rtcp_next_packet(const uint8_t* data, int length, int* offset, rtcp_packet_view* packet) {
    if (!data || !offset || !packet || *offset < 0 || length - *offset < 4) return false;
    const uint8_t* p = data + *offset;
    if ((p[0] >> 6) != 2) return false;
    if (p[1] < RTCP_TYPE_SR || p[1] > RTCP_TYPE_PSFB) return false;
    const int packetLength = (int(rtcp_get16(p + 2)) + 1) * 4;
    // Compares with the bytes left, not the total, so a packet claiming to run past the end is
    // refused before the view is filled.
    if (packetLength > length - *offset) return false;
    packet->count = p[0] & 0x1F;
    packet->type = p[1];
    // The view points into the caller's data without copying, so that data must outlive it. A
    // packet may be as short as 4 bytes, which is why the readers check packet.length again.
    packet->data = p;
    packet->length = packetLength;
    *offset += packetLength;
    return true;
}

bool rtcp_read_sender_info(const rtcp_packet_view& packet, rtcp_sender_info* info) {
    // Checks only the length, not the type. A receiver report with one block is 32 bytes and would
    // pass, so the caller must test for RTCP_TYPE_SR first.
    if (packet.length < 28) return false;
    const uint8_t* p = packet.data;
    info->ssrc = rtcp_get32(p + 4);
    info->ntpSeconds = rtcp_get32(p + 8);
    info->ntpFraction = rtcp_get32(p + 12);
    info->rtpTimestamp = rtcp_get32(p + 16);
    info->packetCount = rtcp_get32(p + 20);
    info->octetCount = rtcp_get32(p + 24);
    return true;
}

// Reads 24 bytes without a length check; the caller must make sure they are there, as
// rtcp_read_report_blocks does.
void rtcp_read_report_block(const uint8_t* p, rtcp_report_block* b) {
    b->ssrc = rtcp_get32(p);
    b->fractionLost = p[4];
    b->cumulativeLost = (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    b->extendedHighestSequence = rtcp_get32(p + 8);
    b->jitter = rtcp_get32(p + 12);
    b->lsr = rtcp_get32(p + 16);
    b->dlsr = rtcp_get32(p + 20);
    // Not a wire field, so it is reset here instead of being left with an old value.
    b->roundTrip = 0;
}

int rtcp_read_report_blocks(const rtcp_packet_view& packet, rtcp_report_block* blocks,
                            int* restOffset) {
    // Blocks start after the sender info in a sender report and right after the SSRC otherwise;
    // any type other than SR is treated like a receiver report.
    int pos = packet.type == RTCP_TYPE_SR ? 28 : 8;
    if (packet.length < pos) {
        if (restOffset) *restOffset = packet.length;
        return 0;
    }
    int n = 0;
    // The header's count is only an upper limit. The loop also stops at the capacity the caller's
    // array must have and when fewer than 24 bytes remain.
    while (n < packet.count && n < RTCP_MAX_REPORT_BLOCKS && packet.length - pos >= 24) {
        rtcp_read_report_block(packet.data + pos, &blocks[n++]);
        pos += 24;
    }
    // Points just past the last block read, where a profile extension would begin; it equals
    // packet.length when nothing follows.
    if (restOffset) *restOffset = pos;
    return n;
}

int rtcp_read_tmmbr(const uint8_t* fci, int length, rtcp_tmmbr_entry* entries) {
    int n = 0;
    // entries must have room for RTCP_MAX_TMMBR_ENTRIES. Further entries and a trailing piece
    // shorter than 8 bytes are ignored.
    for (int pos = 0; length - pos >= 8 && n < RTCP_MAX_TMMBR_ENTRIES; pos += 8, ++n) {
        const uint32_t word = rtcp_get32(fci + pos + 4);
        entries[n].ssrc = rtcp_get32(fci + pos);
        entries[n].exponent = uint8_t(word >> 26);
        entries[n].mantissa = (word >> 9) & 0x1FFFF;
        entries[n].overhead = uint16_t(word & 0x1FF);
    }
    return n;
}

bool rtcp_read_remb(const uint8_t* fci, int length, uint64_t* bitrate, int* ssrcCount) {
    if (!fci || length < 8 || rtcp_get32(fci) != RTCP_NAME_REMB) return false;
    const uint32_t word = rtcp_get32(fci + 4);
    *bitrate = uint64_t(word & 0x3FFFF) << (fci[5] >> 2);
    const int listed = fci[4];
    // Whole SSRCs that really fit after the 8 fixed bytes. Reporting the smaller of this and the
    // listed number lets the caller read that many words from fci + 8 without leaving the FCI.
    const int fit = (length - 8) / 4;
    *ssrcCount = listed < fit ? listed : fit;
    return true;
}

// There is no length parameter, so the caller must have checked that 12 bytes are present. Bytes 2
// and 3, which the writer sets to zero, are skipped.
void rtcp_read_pli_extension(const uint8_t* fci, rtcp_pli_extension* extension) {
    extension->value = rtcp_get16(fci);
    std::memcpy(extension->bytes, fci + 4, 8);
}

bool rtcp_read_lync_vsr(const uint8_t* fci, int length, rtcp_vsr* request) {
    if (!fci || length < 20) return false;
    int count = fci[14];
    if (count > RTCP_MAX_VSR_ENTRIES) count = RTCP_MAX_VSR_ENTRIES;
    // The length must match exactly, so trailing bytes are rejected as well as missing ones. Every
    // failure returns before the memset, leaving request unchanged.
    if (fci[15] != RTCP_VSR_ENTRY_LENGTH || length != 20 + RTCP_VSR_ENTRY_LENGTH * count)
        return false;
    std::memset(request, 0, sizeof *request);
    request->msi = rtcp_get32(fci + 4);
    request->requestId = rtcp_get16(fci + 8);
    // Only the lowest bit counts; the writer sends 0 or 1 here.
    request->keyFrame = fci[13] & 1;
    request->count = uint8_t(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = fci + 20 + RTCP_VSR_ENTRY_LENGTH * i;
        rtcp_vsr_entry& e = request->entries[i];
        e.payloadType = p[0];
        e.ucConfigMode = p[1];
        e.flags = p[2];
        e.aspectRatioMask = p[3];
        e.maxWidth = rtcp_get16(p + 4);
        e.maxHeight = rtcp_get16(p + 6);
        e.minBitrate = rtcp_get32(p + 8);
        e.frameRateMask = rtcp_get32(p + 40);
        e.mustCount = rtcp_get16(p + 44);
        e.mayCount = rtcp_get16(p + 46);
        e.maxPixels = rtcp_get32(p + 64);
    }
    return true;
}

// Reads a speaker list whose size comes from the FCI length, not from a count field. The first 4
// bytes are skipped unchecked, so the caller must already know which kind of feedback this is.
bool rtcp_read_lync_dsh(const uint8_t* fci, int length, rtcp_dsh* history) {
    if (!fci || length < 8) return false;
    std::memset(history, 0, sizeof *history);
    history->firstWord = rtcp_get32(fci + 4);
    // An FCI of 20 bytes holds (20 - 8) / 4 = 3 speakers. Leftover bytes short of a word are
    // dropped, and speakers beyond the array's capacity are left out from the end of the list.
    int n = (length - 8) / 4;
    if (n > RTCP_MAX_DSH_SPEAKERS) n = RTCP_MAX_DSH_SPEAKERS;
    history->count = uint8_t(n);
    for (int i = 0; i < n; ++i) history->speakers[i] = rtcp_get32(fci + 8 + 4 * i);
    return true;
}
