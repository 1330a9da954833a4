// pcap recordings of received media: Ethernet/IPv4/UDP frames in the classic
// pcap format, preceded by a SIP INVITE whose SDP describes the two streams,
// so that packet analysers decode them as RTP. Video goes to port 1000 with
// payload type 96, audio to port 1002 with payload type 98 (the payload-type
// bits are rewritten, the marker bit kept). IPv4 and UDP checksums and the
// SDP length are real. A file opens with the first video packet; audio is
// recorded only while video flows; 1500 ms without video closes the file on
// the next write, a thread closes it after 2500 ms.
//
// Files are made 0600 in the media data folder; the prefix names a file
// there (any folder part of it is dropped). A file that cannot be opened
// means no recording, never an exit. Process-wide, one lock, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct rtp_packet;

#define RTP_PCAP_VIDEO_PORT 1000
#define RTP_PCAP_AUDIO_PORT 1002
#define RTP_PCAP_SIP_PORT 800
#define RTP_PCAP_VIDEO_PT 96
#define RTP_PCAP_AUDIO_PT 98

void rtp_pcap_set_prefix(const char* text);
void rtp_pcap_set_enabled(bool on);
bool rtp_pcap_is_enabled();
void rtp_pcap_write_packet(rtp_packet* packet);
void rtp_pcap_finish();
// Path of the open file (empty when none), for tools and tests.
void rtp_pcap_current_path(char* buffer, size_t size);

// One frame as it is written (without the pcap record header): for tests.
size_t rtp_pcap_build_frame(uint8_t* out, size_t size, const uint8_t* payload, size_t length,
                            uint16_t port);
