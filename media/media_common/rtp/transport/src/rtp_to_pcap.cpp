/*
 * Records RTP traffic into a pcap file, wrapping each payload in Ethernet, IPv4 and UDP headers.
 * One process-wide recorder, guarded by a single lock, holds the switch, the open file and the
 * timing. Enabling only arms it: the next video packet opens the file, which begins with a made-up
 * SIP INVITE describing the ports and payload types used for the packets after it. A gap in video
 * closes the file, noticed either by the next audio packet or by a background thread.
 */
#include "media/media_common/rtp/transport/rtp_to_pcap.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/media_config.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/src/byte_order.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// A non-null file means a recording is running; path is emptied whenever the file closes, and
// start_us only has meaning while one is open.
struct recorder {
    VnStdMutex lock;
    std::condition_variable wake;  // waits with lock
    bool enabled VN_GUARDED_BY(lock) = false;
    FILE* file VN_GUARDED_BY(lock) = nullptr;
    char prefix[512] VN_GUARDED_BY(lock) = {};
    char path[1024] VN_GUARDED_BY(lock) = {};
    uint64_t start_us VN_GUARDED_BY(lock) = 0;
    uint64_t last_print_us VN_GUARDED_BY(lock) = 0;
    // Only video packets refresh this, and both closing timeouts count from it, so audio alone
    // can't keep a file open.
    uint64_t last_video_ms VN_GUARDED_BY(lock) = 0;
    // One frame being written, reused: media threads have small stacks.
    std::vector<uint8_t> frame VN_GUARDED_BY(lock);
};

// The static initializer runs once, on first use. The recorder is never deleted because the
// detached thread keeps using it.
recorder& state() {
    static recorder* r = [] {
        recorder* made = new recorder;
        {
            VnStdLock hold(made->lock);
            config_file_read_string("recording", made->prefix, sizeof(made->prefix));
        }
        std::thread([made] {
            VnStdUniqueLock hold(made->lock);
            for (;;) {
                // The wait releases the lock while sleeping, so packet writers aren't held up
                // between the checks.
                made->wake.wait_for(hold.native(), std::chrono::milliseconds(1000));
                // Covers the case where packets stop altogether and nobody calls the write path.
                // Its limit is longer than the 1500 ms used there, so arriving audio normally
                // closes the file first.
                if (made->file && media_time_ms() - made->last_video_ms > 2500) {
                    printf("rtp_to_pcap: timed close\n");
                    fclose(made->file);
                    made->file = nullptr;
                    made->path[0] = '\0';
                }
            }
        }).detach();
        return made;
    }();
    return *r;
}

// Fixes the byte order whatever the host uses: 0xA1B2C3D4 is stored as D4 C3 B2 A1.
void put_le32(uint8_t* d, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        d[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Adds big-endian 16-bit words without folding, so a sum can be carried into a further call. An
// odd last byte counts as the high half of a word padded with zero.
uint32_t sum16(const uint8_t* d, size_t n, uint32_t sum) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        sum += (uint32_t{d[i]} << 8) | d[i + 1];
    }
    if (n & 1) {
        sum += uint32_t{d[n - 1]} << 8;
    }
    return sum;
}

// Adds the carries back in until 16 bits remain, then inverts. For 0x1FFFF the rounds give
// 0x10000, then 1, and the result is 0xFFFE.
uint16_t fold(uint32_t sum) {
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

const uint8_t kDestMac[6] = {0x00, 0x50, 0x60, 0x06, 0x48, 0xE8};
const uint8_t kSourceMac[6] = {0x00, 0x10, 0xF3, 0x23, 0x72, 0x26};
const uint8_t kAddress[4] = {10, 1, 1, 1};

constexpr size_t kFrameHeaderBytes = 42;  // Ethernet, IPv4, UDP

// Builds the frame; a payload type of 0 or more replaces the RTP header's
// (the marker bit kept) before the checksum is taken.
size_t build_frame(uint8_t* out, size_t size, const uint8_t* payload, size_t length, uint16_t port,
                   int payload_type);

// Needs an open file. time_us counts from the start of the recording.
void write_record(recorder& r, const uint8_t* payload, size_t length, uint16_t port,
                  uint64_t time_us, int payload_type = -1) VN_REQUIRES(r.lock) {
    r.frame.resize(65535 + kFrameHeaderBytes);
    size_t n = build_frame(r.frame.data(), r.frame.size(), payload, length, port, payload_type);
    if (!n) {
        return;
    }
    // Every record is shifted by a quarter second: the INVITE at 0 lands at 0.25 s, and a packet
    // at 1900000 becomes 2 s plus 150000 us.
    uint64_t t = time_us + 250000;
    uint8_t head[16];
    put_le32(head, static_cast<uint32_t>(t / 1000000));
    put_le32(head + 4, static_cast<uint32_t>(t % 1000000));
    put_le32(head + 8, static_cast<uint32_t>(n));
    put_le32(head + 12, static_cast<uint32_t>(n));
    fwrite(head, sizeof(head), 1, r.file);
    fwrite(r.frame.data(), n, 1, r.file);
}

std::string sip_invite() {
    char sdp[1024];
    // The body is built first because Content-Length needs its size.
    int sdp_len = snprintf(
        sdp, sizeof(sdp),
        "v=0\r\no=ViDiviza 0 0 IN IP4 10.1.1.1\r\ns=\r\nc=IN IP4 10.1.1.1\r\nb=AS:3906\r\nt=0 0\r\n"
        "m=audio %u RTP/AVP %u\r\na=sendrecv\r\na=rtpmap:%u opus/48000/2\r\n"
        "m=video %u RTP/AVP %u\r\nb=TIAS:4000000\r\na=content:main\r\na=sendrecv\r\n"
        "a=rtcp-fb:* nack pli\r\na=rtcp-fb:* ccm fir\r\na=rtpmap:%u H264/90000\r\n"
        "a=fmtp:%u profile-level-id=428015;max-mbps=489600;max-fs=8160;max-fps=6000\r\n",
        RTP_PCAP_AUDIO_PORT, RTP_PCAP_AUDIO_PT, RTP_PCAP_AUDIO_PT, RTP_PCAP_VIDEO_PORT,
        RTP_PCAP_VIDEO_PT, RTP_PCAP_VIDEO_PT, RTP_PCAP_VIDEO_PT);
    char head[256];
    snprintf(head, sizeof(head),
             "INVITE sip:test@10.1.1.1:%u SIP/2.0\r\nContent-Type: application/sdp\r\n"
             "Content-Length: %d\r\n\r\n",
             RTP_PCAP_VIDEO_PORT, sdp_len);
    return std::string(head) + sdp;
}

// The prefix without any folder part, so recordings stay in the data folder.
std::string file_stem(const char* prefix) {
    const char* base = strrchr(prefix, '/');
    base = base ? base + 1 : prefix;
    std::string stem;
    for (const char* c = base; *c; ++c) {
        if (*c != '\\' && *c != ':') {
            stem += *c;
        }
    }
    // "logs/cam:1" gives "cam1", while "logs/" leaves nothing and takes this fallback.
    if (stem.empty() || stem == "." || stem == "..") {
        stem = "recording";
    }
    return stem;
}

// On failure file stays null and path is emptied, so the next video packet tries again.
void open_file(recorder& r) VN_REQUIRES(r.lock) {
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char name[700];
    snprintf(name, sizeof(name), "%s_%04u%02u%02u_%02u%02u%02u.pcap", file_stem(r.prefix).c_str(),
             static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_mon + 1),
             static_cast<unsigned>(utc.tm_mday), static_cast<unsigned>(utc.tm_hour),
             static_cast<unsigned>(utc.tm_min), static_cast<unsigned>(utc.tm_sec));
    media_app_folder_path(r.path, sizeof(r.path), name);
    printf("## Recording to file %s\n", r.path);
    // open is used rather than fopen to limit access to the owner and keep the descriptor out of
    // executed programs.
    int fd = open(r.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    r.file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!r.file) {
        // A failed fdopen doesn't take over the descriptor, so it must be closed here.
        if (fd >= 0) {
            close(fd);
        }
        printf("## Recording Could not open file %s\n", r.path);
        r.path[0] = '\0';
        return;
    }
    // The pcap file header: magic, version 2.4, snapshot length 65535 and link type 1 for
    // Ethernet. Bytes 8 to 15 stay zero.
    uint8_t global[24] = {};
    put_le32(global, 0xA1B2C3D4);
    global[4] = 2;
    global[6] = 4;
    put_le32(global + 16, 65535);
    put_le32(global + 20, 1);
    fwrite(global, sizeof(global), 1, r.file);
    r.start_us = media_time_us();
    r.last_print_us = r.start_us;
    std::string invite = sip_invite();
    // No payload type is passed, since replacing one would overwrite the second letter of
    // "INVITE".
    write_record(r, reinterpret_cast<const uint8_t*>(invite.data()), invite.size(),
                 RTP_PCAP_SIP_PORT, 0);
}

void close_file(recorder& r) VN_REQUIRES(r.lock) {
    if (r.file) {
        fclose(r.file);
        r.file = nullptr;
        r.path[0] = '\0';
    }
}

size_t build_frame(uint8_t* out, size_t size, const uint8_t* payload, size_t length, uint16_t port,
                   int payload_type) {
    // The IPv4 total length is 16 bits and includes 28 header bytes, so a payload may have at most
    // 65507.
    if (length > 65535 - 28 || size < length + kFrameHeaderBytes) {
        return 0;
    }
    memcpy(out, kDestMac, 6);
    memcpy(out + 6, kSourceMac, 6);
    out[12] = 0x08;
    out[13] = 0x00;
    uint8_t* ip = out + 14;
    ip[0] = 0x45;
    ip[1] = 0;
    rtp_put_be16(ip + 2, static_cast<uint32_t>(length + 28));
    rtp_put_be16(ip + 4, 0x47D5);
    rtp_put_be16(ip + 6, 0);
    ip[8] = 64;
    ip[9] = 17;
    // The checksum field must be zero while the header is summed, and the reused buffer may still
    // hold an older value.
    rtp_put_be16(ip + 10, 0);
    memcpy(ip + 12, kAddress, 4);
    memcpy(ip + 16, kAddress, 4);
    rtp_put_be16(ip + 10, fold(sum16(ip, 20, 0)));
    uint8_t* udp = ip + 20;
    rtp_put_be16(udp, port);
    rtp_put_be16(udp + 2, port);
    rtp_put_be16(udp + 4, static_cast<uint32_t>(length + 8));
    rtp_put_be16(udp + 6, 0);
    memcpy(udp + 8, payload, length);
    // The payload type shares the second RTP byte with the marker bit: 0xE0 with type 111 becomes
    // 0xEF. Only the copy in the frame changes.
    if (payload_type >= 0 && length >= 2) {
        udp[9] = static_cast<uint8_t>((udp[9] & 0x80) | payload_type);
    }
    // Pseudo-header: addresses, protocol and UDP length.
    uint32_t sum = sum16(ip + 12, 8, 0) + 17 + static_cast<uint32_t>(length + 8);
    sum = sum16(udp, length + 8, sum);
    uint16_t check = fold(sum);
    // In UDP over IPv4 a zero checksum means none was computed, so a computed zero is sent as
    // 0xFFFF.
    rtp_put_be16(udp + 6, check ? check : 0xFFFF);
    return length + kFrameHeaderBytes;
}

}  // namespace

// Returns the payload length plus 42, or 0 if the payload is too long or the buffer too small.
size_t rtp_pcap_build_frame(uint8_t* out, size_t size, const uint8_t* payload, size_t length,
                            uint16_t port) {
    return build_frame(out, size, payload, length, port, -1);
}

// Replaces the configured prefix from the next file opened; an open recording keeps its name. Text
// beyond 511 characters is cut.
void rtp_pcap_set_prefix(const char* text) {
    recorder& r = state();
    VnStdLock hold(r.lock);
    snprintf(r.prefix, sizeof(r.prefix), "%s", text ? text : "");
}

void rtp_pcap_set_enabled(bool on) {
    recorder& r = state();
    VnStdLock hold(r.lock);
    r.enabled = on;
    if (!on) {
        close_file(r);
    }
}

bool rtp_pcap_is_enabled() {
    recorder& r = state();
    VnStdLock hold(r.lock);
    return r.enabled;
}

// Video opens the file when needed; audio is written only into a file that is already open.
void rtp_pcap_write_packet(rtp_packet* p) {
    if (!p || p->length <= 0) {
        return;
    }
    recorder& r = state();
    VnStdLock hold(r.lock);
    if (!r.enabled) {
        return;
    }
    bool video = (p->flags & RTP_PACKET_IS_VIDEO) != 0;
    uint64_t now_ms = media_time_ms();
    if (video) {
        if (!r.file) {
            open_file(r);
        }
        r.last_video_ms = now_ms;
    }
    // Never true for video, which has just set last_video_ms to now_ms.
    if (now_ms - r.last_video_ms > 1500) {
        if (r.file) {
            printf("rtp_to_pcap: close file\n");
            close_file(r);
        }
        return;
    }
    // Reached when opening failed, or when audio arrives soon after the file was closed.
    if (!r.file) {
        return;
    }
    uint64_t now_us = media_time_us();
    if (now_us - r.last_print_us >= 2000000) {
        printf("Recording %fs\n", static_cast<double>(now_us - r.start_us) / 1e6);
        r.last_print_us = now_us;
    }
    write_record(r, p->data, static_cast<size_t>(p->length),
                 video ? RTP_PCAP_VIDEO_PORT : RTP_PCAP_AUDIO_PORT, now_us - r.start_us,
                 video ? RTP_PCAP_VIDEO_PT : RTP_PCAP_AUDIO_PT);
    // Hands each record to the system at once, so it survives a crash of the process.
    fflush(r.file);
}

// Leaves enabled as it is, so a later video packet can start a new file.
void rtp_pcap_finish() {
    recorder& r = state();
    VnStdLock hold(r.lock);
    printf("rtp_to_pcap_finish\n");
    close_file(r);
}

// Gives an empty string when no file is open.
void rtp_pcap_current_path(char* buffer, size_t size) {
    recorder& r = state();
    VnStdLock hold(r.lock);
    snprintf(buffer, size, "%s", r.path);
}
