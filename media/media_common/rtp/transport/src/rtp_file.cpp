/*
 * Records RTP packets to a file and plays them back. A record is a 12-byte head, eight bytes of
 * time and four of length, both little-endian, followed by the packet bytes. The writer appends
 * and flushes one record per packet. The reader is stepped by its owner or by the poll thread,
 * passes packets to a callback at the recorded pace or in batches, and starts over at the end of
 * the file. One more function fetches a single record by file offset without a reader.
 */
#include "media/media_common/rtp/transport/rtp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/poll_thread.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Stores the low bytes first whatever the host byte order, so files move between machines: 0x0102
// in 4 bytes becomes 02 01 00 00.
void put_le(uint8_t* d, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        d[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint64_t get_le(const uint8_t* d, int bytes) {
    uint64_t v = 0;
    // Starts at the highest byte and shifts it up, which undoes put_le.
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | d[i];
    }
    return v;
}

// Creates the file 0600 (recordings may hold call media).
FILE* open_private(const char* path) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec, and O_TRUNC drops an earlier
    // recording at the same path.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // A failed fdopen does not take over the descriptor, so it must be closed here or it would
        // leak.
        close(fd);
    }
    return f;
}

}  // namespace

struct rtp_file_writer {
    FILE* file = nullptr;
    // Zero point for record times taken from the local clock.
    uint64_t start_us = 0;
    uint32_t first_timestamp = 0;
    bool have_first = false;
    bool rtp_time_mode = false;
    uint32_t records = 0;
    uint32_t failures = 0;
};

rtp_file_writer* rtp_file_writer_open(const char* path, bool rtp_time_mode) {
    if (!path || !path[0]) {
        return nullptr;
    }
    FILE* f = open_private(path);
    if (!f) {
        media_error_printf("unable to open file '%s' for writing\n", path);
        return nullptr;
    }
    rtp_file_writer* w = new (std::nothrow) rtp_file_writer;
    if (!w) {
        fclose(f);
        return nullptr;
    }
    w->file = f;
    w->start_us = media_time_us();
    w->rtp_time_mode = rtp_time_mode;
    return w;
}

// Writes one record with a time chosen by the caller. The length must be above zero and below
// RTP_FILE_MAX_RECORD, the same upper limit the reader enforces; a packet outside that range, or a
// null one, counts as a failure and writes nothing.
void rtp_file_write_packet_at(rtp_file_writer* w, rtp_packet* p, uint64_t time_us) {
    if (!w || !p || p->length <= 0 || p->length >= RTP_FILE_MAX_RECORD) {
        if (w) {
            w->failures++;
        }
        return;
    }
    uint8_t head[12];
    put_le(head, time_us, 8);
    put_le(head + 8, static_cast<uint64_t>(p->length), 4);
    // The flush hands each record to the system at once, so a later crash of the process does not
    // lose it. A record counts as written after the flush succeeds.
    if (fwrite(head, 12, 1, w->file) != 1 ||
        fwrite(p->data, static_cast<size_t>(p->length), 1, w->file) != 1 || fflush(w->file) != 0) {
        w->failures++;
        return;
    }
    w->records++;
}

// Picks the record time, then leaves the checks and the writing to rtp_file_write_packet_at. A
// non-zero recording_time in the packet wins over both clock modes.
void rtp_file_write_packet(rtp_file_writer* w, rtp_packet* p) {
    if (!w || !p) {
        return;
    }
    uint64_t t;
    if (p->recording_time) {
        t = p->recording_time;
    } else if (w->rtp_time_mode) {
        if (!w->have_first) {
            w->first_timestamp = p->timestamp;
            w->have_first = true;
        }
        // The 32-bit cast keeps the difference right when the timestamp wraps: from 0xFFFFFFF0 to
        // 0x10 is 32 ticks. The scale gives microseconds for a 90 kHz clock, so 3000 ticks become
        // 33333.
        t = uint64_t{static_cast<uint32_t>(p->timestamp - w->first_timestamp)} * 1000 / 90;
    } else {
        t = media_time_us() - w->start_us;
    }
    rtp_file_write_packet_at(w, p, t);
}

uint32_t rtp_file_writer_records(const rtp_file_writer* w) {
    return w ? w->records : 0;
}
uint32_t rtp_file_writer_failures(const rtp_file_writer* w) {
    return w ? w->failures : 0;
}

void rtp_file_writer_close(rtp_file_writer* w) {
    if (!w) {
        return;
    }
    fclose(w->file);
    delete w;
}

struct rtp_file_reader {
    // The playing state, between the poll thread and a caller of step.
    VnStdMutex lock;
    uint32_t marker = 0;
    // The file pointer, callbacks, user pointer and mode flags are set in open before the poll
    // entry is added and stay unchanged until close, so they carry no lock annotation.
    FILE* file = nullptr;
    rtp_file_packet_callback packet_callback = nullptr;
    rtp_file_end_callback end_callback = nullptr;
    void* user = nullptr;
    bool paced = false;
    int poll_entry = 0;
    // Starts true so that the first step runs the same setup as every later restart.
    bool restart_pending VN_GUARDED_BY(lock) = true;
    bool first_record VN_GUARDED_BY(lock) = true;
    uint32_t ssrc VN_GUARDED_BY(lock) = 0;
    uint64_t file_size VN_GUARDED_BY(lock) = 0;
    uint64_t position VN_GUARDED_BY(lock) = 0;
    uint64_t base_time VN_GUARDED_BY(lock) = 0;
    uint64_t start_us VN_GUARDED_BY(lock) = 0;
    // True while a head has been read but its packet has not; the file position then stands at the
    // packet bytes.
    bool pending VN_GUARDED_BY(lock) = false;
    uint64_t pending_time VN_GUARDED_BY(lock) = 0;
    uint32_t pending_length VN_GUARDED_BY(lock) = 0;
    uint16_t counter VN_GUARDED_BY(lock) = 0;
    bool rewrite = false;
};

static void reader_poll(void* user) {
    // The step tells the owner of the end itself (end callback); the poll
    // thread only drives it.
    (void)rtp_file_reader_step(static_cast<rtp_file_reader*>(user));
}

// Returns null if the file cannot be opened or memory runs out. Nothing is read here; the first
// step does that.
rtp_file_reader* rtp_file_reader_open(const char* path, void* user, rtp_file_packet_callback pcb,
                                      rtp_file_end_callback ecb, bool paced, bool use_poll_thread,
                                      bool rewrite_headers) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        printf("unable to open file '%s' for reading\n", path ? path : "");
        return nullptr;
    }
    rtp_file_reader* r = new (std::nothrow) rtp_file_reader;
    if (!r) {
        fclose(f);
        return nullptr;
    }
    r->file = f;
    r->user = user;
    r->packet_callback = pcb;
    r->end_callback = ecb;
    r->paced = paced;
    r->rewrite = rewrite_headers;
    {
        VnStdLock guard(r->lock);
        r->start_us = media_time_us();
    }
    media_marker_set(&r->marker);
    // Added last, since the poll thread may step the reader as soon as it is registered.
    if (use_poll_thread) {
        r->poll_entry = poll_thread_add(r, reader_poll, 5);
    }
    return r;
}

const char* rtp_file_error_text(int code) {
    switch (code) {
        case RTP_FILE_OK:
            return "ok";
        case RTP_FILE_RESTART:
            return "restarted from the beginning";
        case RTP_FILE_E_BAD_RECORD:
            return "record too long: read ended";
        default:
            return "unknown error";
    }
}

// Delivers the packets that are due and returns. RTP_FILE_RESTART and RTP_FILE_E_BAD_RECORD both
// mean that the next call begins again at the first record. The lock is held throughout, so both
// callbacks run under it.
int rtp_file_reader_step(rtp_file_reader* r) {
    VnStdLock guard(r->lock);
    int delivered = 0;
    for (;;) {
        if (r->restart_pending) {
            fseek(r->file, 0, SEEK_END);
            long size = ftell(r->file);
            r->file_size = size > 0 ? static_cast<uint64_t>(size) : 0;
            rewind(r->file);
            r->position = 0;
            r->start_us = media_time_us();
            // A new SSRC per pass, with the counter back at zero, makes each pass look like a new
            // stream when headers are rewritten.
            r->ssrc = media_rand();
            r->pending = false;
            r->first_record = true;
            r->restart_pending = false;
            r->counter = 0;
        }
        if (!r->pending) {
            uint8_t head[12];
            if (fread(head, 12, 1, r->file) != 1) {
                r->restart_pending = true;
                return RTP_FILE_RESTART;
            }
            uint64_t t = get_le(head, 8);
            // Times count from the first record, so a file may start at any value: with a first
            // time of 5000, a record at 25000 is due 20000 after the start.
            if (r->first_record) {
                r->base_time = t;
                r->first_record = false;
            }
            r->pending_time = t - r->base_time;
            r->pending_length = static_cast<uint32_t>(get_le(head + 8, 4));
            r->pending = true;
        }
        // Must come before the read below, because buf holds RTP_FILE_MAX_RECORD bytes.
        if (r->pending_length >= RTP_FILE_MAX_RECORD) {
            // Outside the format: end this read rather than trust the rest.
            r->restart_pending = true;
            return RTP_FILE_E_BAD_RECORD;
        }
        if (r->paced) {
            // Not due yet: the head stays pending and a later step resumes here without reading it
            // again.
            if (r->pending_time > media_time_us() - r->start_us) {
                return RTP_FILE_OK;
            }
        } else if (delivered >= 10) {
            return RTP_FILE_OK;
        }
        uint8_t buf[RTP_FILE_MAX_RECORD];
        uint32_t n = r->pending_length;
        r->pending = false;
        if (n > 0 && fread(buf, n, 1, r->file) != 1) {
            printf("EOF?\n");
            r->restart_pending = true;
            return RTP_FILE_RESTART;
        }
        // Bytes 2 and 3 hold the sequence number and 8 to 11 the SSRC, both big-endian. A record
        // shorter than the fixed 12-byte header is left as it is.
        if (r->rewrite && n >= 12) {
            buf[2] = static_cast<uint8_t>(r->counter >> 8);
            buf[3] = static_cast<uint8_t>(r->counter);
            for (int i = 0; i < 4; ++i) {
                buf[8 + i] = static_cast<uint8_t>(r->ssrc >> (24 - 8 * i));
            }
        }
        r->counter++;
        r->position += 12 + n;
        bool marker = n >= 2 && (buf[1] & 0x80);
        // The last frame is taken to end at a packet with the marker bit and less than 1024 bytes
        // of file after it. The end callback then runs before that packet is delivered, and the
        // pass stops even if records remain.
        if (r->file_size - r->position < 1024 && marker) {
            r->restart_pending = true;
            if (r->end_callback) {
                r->end_callback(r->user);
            }
        }
        rtp_packet* p = rtp_packet_create_from_data(nullptr, buf, n, "RTP file RTP packet", false);
        if (r->packet_callback) {
            r->packet_callback(r->user, p);
        }
        // Drops the reader's reference, so a callback that keeps the packet must take its own.
        rtp_packet_release(p);
        ++delivered;
        if (r->restart_pending) {
            return RTP_FILE_RESTART;
        }
    }
}

void rtp_file_reader_close(rtp_file_reader* r) {
    if (!r) {
        return;
    }
    media_marker_check(&r->marker, "rtp file reader");
    // The poll entry goes first, because reader_poll uses the file and the reader that are freed
    // below.
    if (r->poll_entry) {
        poll_thread_remove(r->poll_entry);
    }
    fclose(r->file);
    media_marker_destroy(&r->marker, "rtp file reader");
    delete r;
}

// Reads the record at *offset, which must be the start of a record, and sets *time relative to the
// first record. On success *offset moves to the next record: 0 becomes 112 after a 100-byte
// packet. On failure both are set to 0, so a caller that loops starts again at the beginning. The
// caller owns the returned packet.
rtp_packet* rtp_file_read_packet_at(const char* path, uint64_t* offset, uint64_t* time) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    rtp_packet* p = nullptr;
    if (f) {
        uint8_t head[12];
        if (fread(head, 12, 1, f) == 1) {
            uint64_t base = get_le(head, 8);
            if (fseek(f, static_cast<long>(*offset), SEEK_SET) == 0 && fread(head, 12, 1, f) == 1) {
                uint32_t n = static_cast<uint32_t>(get_le(head + 8, 4));
                uint8_t buf[RTP_FILE_MAX_RECORD];
                if (n < RTP_FILE_MAX_RECORD && (n == 0 || fread(buf, n, 1, f) == 1)) {
                    p = rtp_packet_create_from_data(nullptr, buf, n, "RTP file RTP packet", false);
                    *offset += 12 + n;
                    *time = get_le(head, 8) - base;
                }
            }
        }
        fclose(f);
    }
    if (!p) {
        *offset = 0;
        *time = 0;
    }
    return p;
}
