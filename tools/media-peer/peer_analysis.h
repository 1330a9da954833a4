// What the two-peer call check measures: tones (made and found by the
// Goertzel filter), coded pictures (painted with a frame code, matched by it
// and compared by PSNR), the plain RTP the encoders recorded, and what a
// capture of the loopback interface shows (each datagram's kind, the RTP
// fields tshark dissects). Plain functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct videosurface;

namespace MediaPeer {

// ---- tones ----

// A sine of hz at rate with the given peak.
std::vector<int16_t> sineTone(int rate, double seconds, double hz, int peak);
// The Goertzel power of the frequency over the samples (the block's mean
// square at that frequency, scaled so that a sine of peak A gives A^2 / 2).
double goertzelPower(const int16_t* samples, size_t count, int rate, double hz);
// How far the tone stands over everything else: 10 log10 of the Goertzel
// power at hz over the rest of the mean square, over the samples from skip
// on, in 0.1 s blocks (the median). -1000 when there are no whole blocks or
// the signal is silent.
double toneDominanceDb(const std::vector<int16_t>& samples, int rate, double hz, size_t skip);
// The same over the blocks that sound (mean square within 30 dB of the
// loudest block's): a render tap that starved under load for a while holds
// silent blocks that say nothing about what it played. *soundingSeconds (may
// be null) gets how long the sounding blocks last.
double soundingToneDominanceDb(const std::vector<int16_t>& samples, int rate, double hz,
                               size_t skip, double* soundingSeconds);
// How long, in 0.1 s blocks from skip on, the tone stands at least minimumDb
// over everything else: the time it was heard clean, whatever a tap starved
// or glitched by a loaded machine did around it.
double cleanToneSeconds(const std::vector<int16_t>& samples, int rate, double hz, size_t skip,
                        double minimumDb);

// ---- pictures ----

// Paints a YUV420 surface (at least 128 x 64) with the moving test picture
// of frame code (frame & 0xFFFF) and the code itself: one picture per code.
void paintCodedPicture(videosurface* surface, uint32_t frame);

struct PictureMatch {
    int code = -1;     // -1: no code could be read
    double psnrY = 0;  // against the painted picture of that code
};
// Reads the code of a received YUV420 picture and compares the luma with the
// picture painted for it at the same size.
PictureMatch matchPicture(videosurface* received);
// The same for a picture of the fake camera with frame codes: the luma is
// compared with the camera's own picture of that frame number (its pattern
// and code blocks, platform/camera/camera_fake.h).
PictureMatch matchCameraPicture(videosurface* received);

// ---- RTP ----

struct RtpFields {
    uint32_t ssrc = 0;
    uint16_t sequence = 0;
    uint8_t payloadType = 0;
    std::vector<uint8_t> payload;  // after the header, its CSRCs and extension
};
// False for a datagram that is no RTP packet (or a header longer than it).
bool parseRtp(const uint8_t* data, size_t length, RtpFields* out);

// The packets of an RTP file (records of an 8-byte time, a 4-byte length and
// the packet, little-endian), as RTP fields; unreadable records end the list.
std::vector<RtpFields> readRtpFile(const std::string& path);

// One line of `tshark -T fields -e rtp.ssrc -e rtp.seq -e rtp.payload
// [-e srtp.enc_payload -e srtp.auth_tag]` ("0x1234abcd\t17\taa:bb:..." or
// plain hex). A stream tshark knows was keyed by DTLS-SRTP has an empty
// rtp.payload and its payload in the two SRTP fields: the payload on the
// wire is their concatenation. False for other lines.
bool parseTsharkRtpLine(const std::string& line, RtpFields* out);

// ---- capture ----

// LocalWake: the media layer's own 4-byte wake datagram (01 02 03 04) that
// its TURN poll thread sends itself on loopback; it carries nothing.
// Fec: a video encoder's forward error correction packet: a 5-byte prefix
// (a first byte of 0xC0 or more, the stream's 32-bit multiplex key) and an
// RFC 5109 FEC packet (10-byte header with a clear E bit, a level header)
// made over the protected packets as they were sent.
enum class DatagramKind { Stun, ChannelData, Dtls, Rtp, Srtcp, PlainRtcp, LocalWake, Fec, Other };
const char* datagramKindName(DatagramKind kind);
// A UDP payload's kind; a ChannelData frame answers ChannelData whatever it
// carries (its content is classified with channelDataContent).
DatagramKind classifyDatagram(const uint8_t* data, size_t length);
// The datagram a ChannelData frame carries (empty when malformed).
std::vector<uint8_t> channelDataContent(const uint8_t* data, size_t length);

// What a protected stream on the wire must show against the encoders' plain
// recording: every wire packet whose SSRC and sequence number were recorded
// has a payload 10 bytes longer (the tag) that does not begin with the plain
// payload.
struct ProtectionCheck {
    size_t compared = 0;     // wire packets with a recorded twin
    size_t plainOnWire = 0;  // payloads that equal or begin with the plain one
    size_t wrongLength = 0;  // not 10 bytes longer
};
ProtectionCheck checkProtection(const std::vector<RtpFields>& recorded,
                                const std::vector<RtpFields>& wire);

// Hex with or without colons; false on anything else.
bool parseHex(const std::string& text, std::vector<uint8_t>* out);

}  // namespace MediaPeer
