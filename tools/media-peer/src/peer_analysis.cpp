/*
 * Turns the samples, pictures and packets of a test call into figures and verdicts, keeping no
 * state between calls. Tone figures come from one Goertzel pass per 0.1 s block, which the public
 * functions then sort, count or filter. A received picture is judged by reading its frame code,
 * painting the reference for that code afresh and taking the PSNR of the two lumas. Recorded files
 * and tshark lines both end up as RtpFields, so that checkProtection can pair them by SSRC and
 * sequence number; captured datagrams are sorted by their first bytes and lengths.
 */
#include "tools/media-peer/peer_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "media/media_common/rtp/packet_classify.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/camera/camera_fake.h"

namespace MediaPeer {

// ---- tones ----

std::vector<int16_t> sineTone(int rate, double seconds, double hz, int peak) {
    // The sample count is cut down to a whole number: 48000 Hz for 0.5 s gives 24000. The peak
    // must not exceed 32767, or the samples no longer fit 16 bits.
    std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(peak * std::sin(2 * M_PI * hz * i / rate)));
    return out;
}

// Runs a two-state resonator tuned to hz over the samples and takes the squared magnitude from the
// last two states, so no sine is computed per sample. A sine of peak 1000 that fits whole cycles
// into the block gives 1000 * 1000 / 2 = 500000, the same as its mean square, which is what lets
// blockDominances subtract one from the other.
double goertzelPower(const int16_t* samples, size_t count, int rate, double hz) {
    if (!samples || count == 0 || rate <= 0) return 0;
    const double w = 2 * M_PI * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double magnitude2 = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // |X(k)|^2 of a sine of peak A over N samples is (A N / 2)^2: scaled to A^2 / 2.
    return 2 * magnitude2 / (static_cast<double>(count) * static_cast<double>(count));
}

namespace {

// The tone's dominance in each 0.1 s block from skip on (-1000 for a silent one).
std::vector<double> blockDominances(const std::vector<int16_t>& samples, int rate, double hz,
                                    size_t skip) {
    // 4800 samples at 48000 Hz. A rate below 10 makes the block empty, and the loop below would
    // then never advance.
    const size_t block = static_cast<size_t>(rate / 10);
    std::vector<double> figures;
    if (block == 0) return figures;
    // Only whole blocks count: a shorter tail is dropped, and a skip beyond the end gives no
    // figures.
    for (size_t at = skip; at + block <= samples.size(); at += block) {
        double meanSquare = 0;
        for (size_t i = at; i < at + block; ++i)
            meanSquare += static_cast<double>(samples[i]) * samples[i];
        meanSquare /= static_cast<double>(block);
        // Silence has no ratio to take, but it still gets an entry, so it weighs in the median and
        // each entry stands for one block.
        if (meanSquare <= 0) {
            figures.push_back(-1000);
            continue;
        }
        const double tone = goertzelPower(samples.data() + at, block, rate, hz);
        // For a pure tone rounding can leave nothing, or less than nothing, beside it. The floor
        // keeps the divisor positive and caps the figure near 90 dB: a mean square of 500000
        // leaves a rest of at least 0.0005.
        const double rest = std::max(meanSquare - tone, meanSquare * 1e-9);
        figures.push_back(10 * std::log10(std::max(tone, 1e-12) / rest));
    }
    return figures;
}

}  // namespace

double toneDominanceDb(const std::vector<int16_t>& samples, int rate, double hz, size_t skip) {
    std::vector<double> figures = blockDominances(samples, rate, hz, skip);
    if (figures.empty()) return -1000;
    // The median lets a few glitched blocks pass without moving the result, but once more than
    // half are silent it is -1000. With an even count the upper middle one is taken: of four
    // figures, the third smallest.
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

double cleanToneSeconds(const std::vector<int16_t>& samples, int rate, double hz, size_t skip,
                        double minimumDb) {
    // The clean blocks need not be adjacent: seven of them anywhere give 0.7 s.
    size_t clean = 0;
    for (double figure : blockDominances(samples, rate, hz, skip))
        if (figure >= minimumDb) ++clean;
    return rate > 0 ? static_cast<double>(clean) / 10 : 0;
}

// Works in two passes: the first finds each block's mean square and the loudest of them, the
// second joins the blocks loud enough and hands them to toneDominanceDb.
double soundingToneDominanceDb(const std::vector<int16_t>& samples, int rate, double hz,
                               size_t skip, double* soundingSeconds) {
    // Set before the early returns, so that the caller reads 0 when nothing sounds.
    if (soundingSeconds) *soundingSeconds = 0;
    const size_t block = static_cast<size_t>(rate / 10);
    if (block == 0) return -1000;
    std::vector<double> squares;
    for (size_t at = skip; at + block <= samples.size(); at += block) {
        double meanSquare = 0;
        for (size_t i = at; i < at + block; ++i)
            meanSquare += static_cast<double>(samples[i]) * samples[i];
        squares.push_back(meanSquare / static_cast<double>(block));
    }
    double loudest = 0;
    for (double m : squares) loudest = std::max(loudest, m);
    if (loudest <= 0) return -1000;
    std::vector<int16_t> sounding;
    for (size_t b = 0; b < squares.size(); ++b) {
        // A thousandth of the power is 30 dB down. If the loudest block is a sine of peak 1000
        // (mean square 500000), blocks below 500, a sine of peak about 32, are left out.
        if (squares[b] < loudest / 1000) continue;
        // Whole blocks are copied, so toneDominanceDb, starting at 0, cuts at the same boundaries
        // again. The phase jumps where blocks are joined fall between its blocks and do not smear
        // the tone.
        const size_t at = skip + b * block;
        sounding.insert(sounding.end(), samples.begin() + static_cast<ptrdiff_t>(at),
                        samples.begin() + static_cast<ptrdiff_t>(at + block));
    }
    if (soundingSeconds) *soundingSeconds = static_cast<double>(sounding.size()) / rate;
    return toneDominanceDb(sounding, rate, hz, 0);
}

// ---- pictures ----

namespace {

// Smooth gradients with a bright square and a bar that move with the frame:
// an encoder at a fair rate keeps them well above 30 dB.
void paintLuma(videosurface* s, uint32_t frame) {
    const int w = s->width, h = s->height;
    // The modulus wraps the square back to the left before it would leave the picture: at width
    // 640, frame 100 puts it at 600 % 576 = 24. The lower bound of 1 keeps the modulus from being
    // zero on narrow pictures.
    const int squareX = static_cast<int>((frame * 6) % static_cast<uint32_t>(std::max(1, w - 64)));
    const int barY = static_cast<int>((frame * 3) % static_cast<uint32_t>(std::max(1, h - 16)));
    const int squareTop = h / 3, squareRight = squareX + 64;
    // The horizontal ramp once per picture: no division per sample.
    std::vector<uint8_t> ramp(static_cast<size_t>(std::max(0, w)));
    for (int x = 0; x < w; ++x) ramp[static_cast<size_t>(x)] = static_cast<uint8_t>((x * 120) / w);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = s->y + static_cast<ptrdiff_t>(y) * s->stride_y;
        // The base runs from 40 to 99 and the ramp from 0 to 119, so their sum stays within 40 to
        // 218 and the cast to a byte below never wraps.
        const int base = 40 + (y * 60) / h;
        const bool square = y >= squareTop && y < squareTop + 64;
        const bool bar = y >= barY && y < barY + 16;
        for (int x = 0; x < w; ++x) {
            int value = base + ramp[static_cast<size_t>(x)];
            if (square && x >= squareX && x < squareRight) value = 220;
            // Applied after the square, so the bar shows across it too: 220 becomes 145. On the
            // gradient it turns light and dark round, 40 becoming 190 and 218 becoming 146.
            if (bar) value = 200 - value / 4;
            row[x] = static_cast<uint8_t>(value);
        }
    }
    // The chroma planes have half the size each way. They give the encoder colour to carry, but
    // lumaPsnr does not look at them.
    const int halfW = w / 2, halfH = h / 2;
    for (int y = 0; y < halfH; ++y) {
        uint8_t* u = s->u + static_cast<ptrdiff_t>(y) * s->stride_uv;
        uint8_t* v = s->v + static_cast<ptrdiff_t>(y) * s->stride_uv;
        const auto vValue = static_cast<uint8_t>(160 - (y * 64) / halfH);
        for (int x = 0; x < halfW; ++x) {
            u[x] = static_cast<uint8_t>(96 + (x * 64) / halfW);
            v[x] = vValue;
        }
    }
}

// Walks a's dimensions over both pictures, so b must be at least as large. A luma that is off by 5
// everywhere has a mean squared error of 25 and gives about 34.2 dB.
double lumaPsnr(const videosurface* a, const videosurface* b) {
    double squared = 0;
    for (int y = 0; y < a->height; ++y) {
        const uint8_t* ra = a->y + static_cast<ptrdiff_t>(y) * a->stride_y;
        const uint8_t* rb = b->y + static_cast<ptrdiff_t>(y) * b->stride_y;
        for (int x = 0; x < a->width; ++x) {
            const int d = ra[x] - rb[x];
            squared += d * d;
        }
    }
    const double mse = squared / (static_cast<double>(a->width) * a->height);
    // Identical pictures would divide by zero; 1000 stands for a perfect match and still compares
    // as a number.
    return mse <= 0 ? 1000 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

void paintCodedPicture(videosurface* surface, uint32_t frame) {
    if (!surface || surface->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) return;
    // The luma goes first because it covers every sample and would wipe out the code. Only 16 bits
    // of the frame count: 65537 paints the same picture as 1.
    paintLuma(surface, frame & 0xFFFF);
    videosurface_write_frame_code(surface, frame & 0xFFFF);
}

namespace {

// Reads the code and compares the luma with the reference painted for it.
PictureMatch matchWith(videosurface* received, void (*paint)(videosurface*, uint32_t)) {
    PictureMatch out;
    if (!received || received->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) return out;
    out.code = videosurface_read_frame_code(received);
    if (out.code < 0) return out;
    // The same size as the received picture, as lumaPsnr needs. If it cannot be made, the code is
    // still answered, with a PSNR of 0.
    videosurface* reference =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, received->width, received->height, 0);
    if (!reference) return out;
    paint(reference, static_cast<uint32_t>(out.code));
    videosurface_wait_rows(received, received->height);
    out.psnrY = lumaPsnr(received, reference);
    videosurface_destroy(reference);
    return out;
}

// Fits the camera's painter, which takes a bare plane and its stride, to the signature matchWith
// calls. The reference's chroma stays unpainted, since only luma is compared.
void paintCameraLuma(videosurface* reference, uint32_t code) {
    camera_fake_paint_luma(code, reference->width, reference->height, true, reference->y,
                           static_cast<size_t>(reference->stride_y));
}

}  // namespace

PictureMatch matchPicture(videosurface* received) {
    return matchWith(received, paintCodedPicture);
}

PictureMatch matchCameraPicture(videosurface* received) {
    return matchWith(received, paintCameraLuma);
}

// ---- RTP ----

bool parseRtp(const uint8_t* data, size_t length, RtpFields* out) {
    if (!data || length < 12 || (data[0] >> 6) != 2) return false;
    // The low four bits count the CSRCs, 4 bytes each: a first byte of 0x92 names two, so the
    // header is 20 bytes so far.
    size_t header = 12 + 4 * static_cast<size_t>(data[0] & 0x0F);
    if (header > length) return false;
    if (data[0] & 0x10) {
        if (header + 4 > length) return false;
        // The extension's length is in 32-bit words and leaves out its own 4 bytes: with one word,
        // the 20 bytes above become 28.
        const size_t words = static_cast<size_t>(data[header + 2]) << 8 | data[header + 3];
        header += 4 + 4 * words;
        if (header > length) return false;
    }
    size_t end = length;
    if (data[0] & 0x20) {
        // The last byte counts the padding including itself, so 0 is invalid. Checking it against
        // the header keeps the end from falling before the payload's start.
        const size_t padding = data[length - 1];
        if (padding == 0 || header + padding > length) return false;
        end -= padding;
    }
    // Nothing is written to out until every check has passed, so a refused packet leaves it as it
    // was. The mask drops the marker bit.
    out->payloadType = data[1] & 0x7F;
    out->sequence = static_cast<uint16_t>(data[2] << 8 | data[3]);
    out->ssrc = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
                static_cast<uint32_t>(data[10]) << 8 | data[11];
    out->payload.assign(data + header, data + end);
    return true;
}

std::vector<RtpFields> readRtpFile(const std::string& path) {
    std::vector<RtpFields> out;
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. A file that
    // cannot be opened gives no bytes and so an empty list.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at + 12 <= bytes.size()) {
        const uint32_t length = static_cast<uint32_t>(bytes[at + 8]) |
                                static_cast<uint32_t>(bytes[at + 9]) << 8 |
                                static_cast<uint32_t>(bytes[at + 10]) << 16 |
                                static_cast<uint32_t>(bytes[at + 11]) << 24;
        // After a length that is too large or runs past the file there is no telling where the
        // next record starts, so reading stops.
        if (length >= 16384 || at + 12 + length > bytes.size()) break;
        RtpFields fields;
        // A complete record that is not RTP is only skipped; its length still leads to the next
        // one.
        if (parseRtp(bytes.data() + at + 12, length, &fields)) out.push_back(std::move(fields));
        at += 12 + length;
    }
    return out;
}

bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    // The first digit of a pair waits here, and -1 means none is waiting. "1a:2" yields 0x1A and
    // then fails, because the 2 is left over; out keeps what was read by then.
    int high = -1;
    for (char c : text) {
        if (c == ':') continue;
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out->push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

bool parseTsharkRtpLine(const std::string& line, RtpFields* out) {
    std::vector<std::string> fields;
    size_t at = 0;
    // Empty fields are kept, since a line for a keyed stream has an empty third field and its
    // payload in the fourth and fifth.
    for (;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    for (std::string& f : fields) {
        while (!f.empty() && (f.back() == '\r' || f.back() == '\n')) f.pop_back();
    }
    if (fields.size() != 3 && fields.size() != 5) return false;
    if (fields[0].empty() || fields[1].empty()) return false;
    char* end = nullptr;
    // Base 0 accepts the 0x prefix. The conversion must end at the string's end, so trailing
    // characters refuse the line.
    const unsigned long s = std::strtoul(fields[0].c_str(), &end, 0);
    if (*end != '\0' || s > 0xFFFFFFFFul) return false;
    const unsigned long q = std::strtoul(fields[1].c_str(), &end, 10);
    if (*end != '\0' || q > 0xFFFF) return false;
    out->payload.clear();
    // An empty field adds nothing, so one loop serves both forms: an empty third field followed by
    // "aabb" and "ccdd" gives aa bb cc dd.
    for (size_t i = 2; i < fields.size(); ++i) {
        std::vector<uint8_t> part;
        if (!parseHex(fields[i], &part)) return false;
        out->payload.insert(out->payload.end(), part.begin(), part.end());
    }
    // The line holds no payload type, so that member keeps whatever the caller had in it.
    out->ssrc = static_cast<uint32_t>(s);
    out->sequence = static_cast<uint16_t>(q);
    return true;
}

// ---- capture ----

const char* datagramKindName(DatagramKind kind) {
    switch (kind) {
        case DatagramKind::Stun:
            return "STUN";
        case DatagramKind::ChannelData:
            return "ChannelData";
        case DatagramKind::Dtls:
            return "DTLS";
        case DatagramKind::Rtp:
            return "RTP";
        case DatagramKind::Srtcp:
            return "SRTCP";
        case DatagramKind::PlainRtcp:
            return "plain RTCP";
        case DatagramKind::LocalWake:
            return "local wake";
        case DatagramKind::Fec:
            return "FEC";
        case DatagramKind::Other:
            break;
    }
    return "other";
}

std::vector<uint8_t> channelDataContent(const uint8_t* data, size_t length) {
    if (!data || length < 4 || data[0] < 0x40 || data[0] > 0x4F) return {};
    const size_t inner = static_cast<size_t>(data[2]) << 8 | data[3];
    // A frame cut short is refused, while bytes behind the declared length, such as padding, are
    // ignored.
    if (4 + inner > length) return {};
    return std::vector<uint8_t>(data + 4, data + 4 + inner);
}

namespace {

// A compound RTCP packet whose declared lengths end exactly where the
// datagram does is plain; SRTCP carries 4 bytes of E flag and index and a
// 10-byte tag behind them, with the E flag set.
bool isPlainRtcp(const uint8_t* data, size_t length) {
    size_t at = 0;
    while (at + 4 <= length) {
        if ((data[at] >> 6) != 2) return false;
        // The length field counts 32-bit words beyond the first, so 6 means 28 bytes. Each step is
        // a multiple of 4: a 28-byte report with the 14 bytes SRTCP adds is 42 long, and the walk
        // can never land on that.
        at += 4 + 4 * (static_cast<size_t>(data[at + 2]) << 8 | data[at + 3]);
        if (at == length) return true;
    }
    return false;
}

bool isSrtcp(const uint8_t* data, size_t length) {
    // The shortest case is the 8 bytes of header and sender SSRC plus the trailer; this also keeps
    // the trailer pointer inside the datagram.
    if (length < 8 + 14) return false;
    const uint8_t* trailer = data + length - 14;
    return (trailer[0] & 0x80) != 0 && !isPlainRtcp(data, length);
}

}  // namespace

DatagramKind classifyDatagram(const uint8_t* data, size_t length) {
    if (!data || length == 0) return DatagramKind::Other;
    if (length == 4 && std::memcmp(data, "\x01\x02\x03\x04", 4) == 0)
        return DatagramKind::LocalWake;
    if (data[0] >= 0x40 && data[0] <= 0x4F) {
        // Empty content can mean a malformed frame or a declared length of 0, so a bare 4-byte
        // header is let through by its size.
        return channelDataContent(data, length).empty() && length != 4 ? DatagramKind::Other
                                                                       : DatagramKind::ChannelData;
    }
    // The length is tested first because the magic cookie is read at bytes 4 to 7 of the 20-byte
    // header.
    if (length >= 20 && data[0] < 2 && std::memcmp(data + 4, "\x21\x12\xA4\x42", 4) == 0)
        return DatagramKind::Stun;
    if (packet_is_dtls(data, length) && length >= 13) return DatagramKind::Dtls;
    // Asked before RTP, because both carry version 2 in their top bits.
    if (packet_is_rtcp(data, length)) {
        if (isPlainRtcp(data, length)) return DatagramKind::PlainRtcp;
        return isSrtcp(data, length) ? DatagramKind::Srtcp : DatagramKind::Other;
    }
    // Clear and protected RTP both answer Rtp, as SRTP leaves the header readable; checkProtection
    // tells them apart by payload.
    if (packet_is_rtp(data, length)) return DatagramKind::Rtp;
    // The prefix, the FEC header (its E bit clear) and a level header.
    if (packet_is_prefixed(data, length) && length >= 5 + 10 + 4 && (data[5] & 0x80) == 0)
        return DatagramKind::Fec;
    return DatagramKind::Other;
}

ProtectionCheck checkProtection(const std::vector<RtpFields>& recorded,
                                const std::vector<RtpFields>& wire) {
    // Points into recorded, which stays unchanged throughout. If a key was recorded twice, the
    // later packet is the one compared.
    std::map<std::pair<uint32_t, uint16_t>, const RtpFields*> plain;
    for (const RtpFields& r : recorded) plain[{r.ssrc, r.sequence}] = &r;
    ProtectionCheck out;
    for (const RtpFields& w : wire) {
        auto it = plain.find({w.ssrc, w.sequence});
        // Wire packets without a recorded twin are left out of every count, so a compared of 0
        // means that nothing was checked.
        if (it == plain.end()) continue;
        const std::vector<uint8_t>& p = it->second->payload;
        ++out.compared;
        // A recorded payload of 160 bytes must be 170 on the wire. A packet sent in clear at its
        // plain length counts here and in plainOnWire.
        if (w.payload.size() != p.size() + 10) ++out.wrongLength;
        // The size test keeps std::equal from reading past the wire payload, and an empty plain
        // payload is left out because it would match anything.
        if (w.payload.size() >= p.size() && !p.empty() &&
            std::equal(p.begin(), p.end(), w.payload.begin()))
            ++out.plainOnWire;
    }
    return out;
}

}  // namespace MediaPeer
