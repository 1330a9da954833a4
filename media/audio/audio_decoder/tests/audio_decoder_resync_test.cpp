// The decoder as the bridge's mixer pulls it: through a resync FIFO whose
// gets ask the decoder for audio when the FIFO runs low, with the media
// framework's plumbing in between (a request only sets bits and wakes the
// decoder's worker, which runs it right after the get). Time is driven by
// hand, one millisecond at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio/audio_decoder/audio_decoder.h"
#include "media/audio/audio_decoder/tests/decoder_test_support.h"
#include "media/audio/audio_resync_fifo/audio_resync_fifo.h"
#include "media/media_common/media_time.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace DecoderResync {
namespace {

const uint8_t PCM_PT = 96;
const int CODEC_SLOT = 3;
const uint32_t RATE = 8000;
const int PACKET_SAMPLES = 160;  // 20 ms
const int16_t VALUE = 1000;      // every sent sample; concealment is zeros

// "resyncpcm": the payload is the samples (host order); no payload conceals
// one packet of zeros.
struct Pcm {
    audio_codec_type type;
};
void* pcmCreate(const audio_codec_type* t) {
    if (!t->name || strcmp(t->name, "resyncpcm") != 0) return nullptr;
    return new Pcm{*t};
}
void pcmDestroy(void* c) {
    delete static_cast<Pcm*>(c);
}
int pcmProcess(void* c, const uint8_t* in, int in_bytes, int* used, uint8_t* out, int capacity,
               int* out_used) {
    const audio_codec_type& t = static_cast<Pcm*>(c)->type;
    int bytes = in ? std::min(in_bytes, capacity)
                   : std::min(capacity, static_cast<int>(t.frame_size_ms * t.frames_per_rtp_packet *
                                                         t.sample_rate / 500));
    if (in) {
        memcpy(out, in, static_cast<size_t>(bytes));
    } else {
        memset(out, 0, static_cast<size_t>(bytes));
    }
    *used = in_bytes;
    *out_used = bytes;
    return 0;
}
const audio_codec_module PCM_MODULE = {pcmCreate, pcmDestroy, pcmProcess, nullptr, "resyncpcm"};

std::atomic<uint64_t> g_now_us{0};
uint64_t nowCounter() {
    return g_now_us.load();
}

// The framework's side of a consumer's request: bits and a wake-up.
struct Worker {
    uint32_t pending = 0;
    bool woken = false;
};
void requestFromWorker(void* context, uint32_t flags) {
    Worker* w = static_cast<Worker*>(context);
    w->pending |= flags;
    w->woken = true;
}

// A sender whose packets stop for a while and then come again, and a mixer
// that pulls every 20 ms, late by up to mixer_jitter_ms. Before the stall
// each packet arrives 2 ms after a pull; after it at resume_phase_ms, late
// by up to resume_jitter_ms more (a restarted capture keeps its own phase).
struct Scenario {
    const char* what;
    int resume_phase_ms;
    int resume_jitter_ms;
    int mixer_jitter_ms;
    int backlog;  // packets the sender sends at once when it resumes
};

const int STEADY_MS = 10000;
const int STALL_MS = 6500;
const int AFTER_MS = 10000;
const int RESUME_GET = (STEADY_MS + STALL_MS) / 20;

// What the pulls after the resume heard.
struct Heard {
    int recovered_ms = -1;  // from the resume to the first of 25 real gets in a row
    int nonreal_later = 0;  // gets that were not the sender's audio from 1 s on
    int late = 0;           // packets the decoder dropped as late
};

uint32_t nextRandom(uint32_t* state, int range) {
    *state = *state * 1103515245u + 12345u;
    return range > 0 ? (*state >> 16) % static_cast<uint32_t>(range + 1) : 0;
}

class DecoderThroughResyncFifo : public testing::Test {
protected:
    void SetUp() override {
        g_now_us = 1000000;
        media_time_set_counter(nowCounter, 1000000);
        EXPECT_EQ(0, audio_codec_install_decoder(CODEC_SLOT, &PCM_MODULE));
        m_decoder = audio_decoder_create(nullptr, nullptr, nullptr, "resync");
        ASSERT_NE(m_decoder, nullptr);
        audio_codec_type t = {};
        t.name = "resyncpcm";
        t.sample_rate = RATE;
        t.rtp_clock_rate = RATE;
        t.frame_size_ms = 20;
        t.frames_per_rtp_packet = 1;
        t.stream_type_index = AUDIO_STREAM_AUDIO;
        ASSERT_EQ(audio_decoder_configure(m_decoder, PCM_PT, &t), 0);
        m_fifo = audio_resync_fifo_create(nullptr, nullptr, RATE, "mixer input");
        audio_output_connection* output = audio_decoder_get_output(m_decoder, 0);
        output->producer_context = &m_worker;
        output->request = requestFromWorker;
        audio_connect(output, audio_resync_fifo_get_input(m_fifo));
    }
    void TearDown() override {
        audio_disconnect(audio_decoder_get_output(m_decoder, 0));
        audio_resync_fifo_destroy(m_fifo);
        audio_decoder_destroy(m_decoder);
        media_time_set_counter(nullptr, 0);
    }
    void send(uint32_t timestamp) {
        const std::vector<uint8_t> bytes = DecoderTestSupport::pcmPacket(
            PCM_PT, m_seq, timestamp, std::vector<int16_t>(PACKET_SAMPLES, VALUE));
        m_seq++;
        rtp_packet* packet =
            rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "test", false);
        ASSERT_NE(packet, nullptr);
        audio_decoder_put_packet(m_decoder, packet);
        rtp_packet_release(packet);
    }
    // The decoder's worker runs it with what the consumers asked for.
    void runDecoder() {
        uint32_t flags = m_worker.pending;
        m_worker.pending = 0;
        m_worker.woken = false;
        audio_decoder_run(m_decoder, flags);
    }
    // The mixer's pull: true when the 20 ms it took are the sender's audio
    // at its level. A request wakes the decoder, which runs right after.
    bool pull() {
        audioframe* f = audio_resync_fifo_get_20ms(m_fifo, AS_S16, false);
        if (m_worker.woken) runDecoder();
        if (!f) return false;
        const int16_t* s = static_cast<const int16_t*>(f->data);
        bool real = f->num_samples == PACKET_SAMPLES;
        for (int i = 0; real && i < f->num_samples; ++i) real = s[i] >= VALUE * 9 / 10;
        audioframe_release(f);
        return real;
    }
    int lateCount() {
        char buffer[4096];
        audio_decoder_report(m_decoder, buffer, sizeof buffer, false);
        const char* at = strstr(buffer, "PacketsSkippedLate ");
        return at ? atoi(at + strlen("PacketsSkippedLate ")) : 0;
    }

    // Runs the call a millisecond at a time: the pulls, and each packet as it
    // arrives (the decoder's worker runs after it).
    Heard play(const Scenario& s) {
        struct Arrival {
            int at;
            uint32_t timestamp;
            int count;
        };
        std::vector<Arrival> arrivals;
        const int stall_to = STEADY_MS + STALL_MS;
        const int end = stall_to + AFTER_MS;
        uint32_t ts = 12345;
        uint32_t random = 1;
        int last = 0;
        for (int slot = 0; slot < end; slot += 20) {
            const bool resumed = slot >= stall_to;
            if (slot >= STEADY_MS && !resumed) continue;  // the timestamps go on after it
            int at = slot + (resumed ? s.resume_phase_ms : 2);
            if (resumed) at += static_cast<int>(nextRandom(&random, s.resume_jitter_ms));
            last = std::max(at, last);
            const int count = slot == stall_to ? 1 + s.backlog : 1;
            arrivals.push_back({last, ts, count});
            ts += static_cast<uint32_t>(count * PACKET_SAMPLES);
        }
        std::vector<bool> real;
        uint32_t mixer_random = 7;
        int next_pull = 0;
        size_t next = 0;
        for (int t = 0; t < end; ++t) {
            g_now_us += 1000;
            if (t >= next_pull) {
                real.push_back(pull());
                next_pull = (t / 20 + 1) * 20 +
                            static_cast<int>(nextRandom(&mixer_random, s.mixer_jitter_ms));
            }
            for (; next < arrivals.size() && arrivals[next].at <= t; ++next) {
                for (int k = 0; k < arrivals[next].count; ++k)
                    send(arrivals[next].timestamp + static_cast<uint32_t>(k * PACKET_SAMPLES));
                runDecoder();
            }
        }
        Heard heard;
        heard.late = lateCount();
        int run = 0;
        for (size_t i = RESUME_GET; i < real.size() && heard.recovered_ms < 0; ++i) {
            run = real[i] ? run + 1 : 0;
            if (run == 25) heard.recovered_ms = static_cast<int>(i + 1 - 25 - RESUME_GET) * 20;
        }
        for (size_t i = RESUME_GET + 50; i < real.size(); ++i) heard.nonreal_later += !real[i];
        return heard;
    }

    audio_decoder* m_decoder = nullptr;
    audio_resync_fifo* m_fifo = nullptr;
    Worker m_worker;
    uint16_t m_seq = 100;
};

// A sender stalls for 6.5 s (its capture starved) and comes again. While it
// was away the FIFO asked the decoder for concealments, which carried the
// decoder's timeline seconds ahead of the stream. After the resume it is
// heard again within a second, whatever the new phase of its packets
// against the pulls: the few packets behind the concealments are dropped,
// then the stream is followed, and the FIFO no longer asks for the
// concealments that would put each next packet behind one again.
TEST_F(DecoderThroughResyncFifo, AStalledSenderIsHeardAgainWithinASecond) {
    const Scenario rows[] = {
        {"in step", 2, 0, 0, 0},
        {"just before the next pull", 19, 2, 0, 0},
        {"jitter across the pull", 10, 15, 0, 0},
        {"a backlog at once", 15, 15, 0, 30},
        {"a late mixer, in step", 2, 0, 19, 0},
        {"a late mixer, just before the next pull", 19, 2, 19, 0},
        {"a late mixer, jitter across the pull", 12, 25, 19, 0},
        {"a late mixer, jitter beyond a period", 12, 40, 19, 0},
    };
    for (const Scenario& row : rows) {
        TearDown();
        SetUp();
        const Heard heard = play(row);
        EXPECT_GE(heard.recovered_ms, 0) << row.what;
        EXPECT_LE(heard.recovered_ms, 1000) << row.what;
        EXPECT_LE(heard.nonreal_later, AFTER_MS / 20 / 100) << row.what;
        EXPECT_LE(heard.late, 6) << row.what;
    }
}

}  // namespace
}  // namespace DecoderResync
