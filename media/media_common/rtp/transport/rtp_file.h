// RTP files: raw RTP packets with capture times, for analysis and playback.
// A file is a sequence of records without a file header:
//   0..7   capture time, 64-bit little-endian, microseconds
//   8..11  length n, 32-bit little-endian, below 16384
//   12..   n bytes of the RTP packet
// A writer is used by one thread. A reader runs either on the poll thread or
// in its caller's thread. Open failures never stop the program: they answer
// null (no recording); failed writes are counted and skipped.
#pragma once

#include <cstdint>

struct rtp_packet;
struct rtp_file_writer;
struct rtp_file_reader;

#define RTP_FILE_MAX_RECORD 16384

// Null when the file cannot be created. The file is made 0600.
rtp_file_writer* rtp_file_writer_open(const char* path, bool rtp_time_mode);
void rtp_file_write_packet(rtp_file_writer* writer, rtp_packet* packet);
void rtp_file_write_packet_at(rtp_file_writer* writer, rtp_packet* packet, uint64_t time_us);
uint32_t rtp_file_writer_records(const rtp_file_writer* writer);
uint32_t rtp_file_writer_failures(const rtp_file_writer* writer);
void rtp_file_writer_close(rtp_file_writer* writer);  // null is fine

// The packet callback gets a packet it must not keep without a reference.
typedef void (*rtp_file_packet_callback)(void* user, rtp_packet* packet);
typedef void (*rtp_file_end_callback)(void* user);

// Status of rtp_file_reader_step: 0 or positive goes on, a failure code
// (in -300..-399, common/vn_error_codes/vn_error_ranges.h) ended the read.
enum : int {
    RTP_FILE_OK = 0,              // delivered what was due
    RTP_FILE_RESTART = 1,         // reached the end: plays again from the start
    RTP_FILE_E_BAD_RECORD = -301  // a record of 16384 bytes or more: the read ended
};
// A fixed text for each status above ("unknown error" for any other).
const char* rtp_file_error_text(int code);

rtp_file_reader* rtp_file_reader_open(const char* path, void* user,
                                      rtp_file_packet_callback packet_callback,
                                      rtp_file_end_callback end_callback, bool paced,
                                      bool use_poll_thread, bool rewrite_headers);
[[nodiscard]] int rtp_file_reader_step(rtp_file_reader* reader);
void rtp_file_reader_close(rtp_file_reader* reader);  // null is fine
// The record at *offset as a new packet; *offset moves past it and *time is
// its time relative to the first record. Null (offset and time 0) on failure.
rtp_packet* rtp_file_read_packet_at(const char* path, uint64_t* offset, uint64_t* time);
