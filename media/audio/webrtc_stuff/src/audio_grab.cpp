/*
 * Records what a render endpoint plays and passes it on as mono 10 ms frames. A source delivers
 * interleaved samples; the grab's own thread opens it, averages the channels, fills a block and
 * hands it to the connected output. Creation starts that thread and destruction stops and joins
 * it, so the source is opened and read on that thread alone. Other threads see its progress
 * through atomics. The memory tap source serves the in-memory platform by following its record of
 * played samples.
 */
#include "media/audio/webrtc_stuff/audio_grab.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_debug.h"
#include "platform/audio/memory_endpoint_platform.h"

namespace {

constexpr uint32_t kMaxGrabRate = 192000;
constexpr uint16_t kMaxGrabChannels = 8;

// Follows the default console render endpoint of a platform that must outlive this object. open()
// has to succeed before read(), as it sets the endpoint id, channel count and start offset.
class MemoryTapSource final : public AudioGrabSource {
public:
    explicit MemoryTapSource(VnAudio::MemoryEndpointPlatform& platform) : m_platform(platform) {}
    int open(uint32_t* rate, uint16_t* channels) override {
        std::shared_ptr<VnAudio::Endpoint> endpoint;
        std::unique_ptr<VnAudio::EndpointStream> stream;
        VnAudio::PcmFormat format;
        // The order matters: each call needs what the one before it filled in, and the first
        // failure ends the chain.
        if (m_platform.defaultEndpoint(VnAudio::Direction::Render, VnAudio::Role::Console,
                                       &endpoint) != 0 ||
            !endpoint || endpoint->id(&m_id) != 0 || endpoint->activate(&stream) != 0 ||
            stream->mixFormat(&format) != 0 || format.channels == 0)
            return -1;
        m_channels = format.channels;
        m_offset = m_platform.playedCount(m_id);  // from now on
        *rate = format.rate;
        *channels = format.channels;
        return 0;
    }
    // Reads what was played since the last read, at most `frames` frames.
    int read(int16_t* samples, uint32_t frames) override {
        const size_t room = size_t{frames} * m_channels;
        size_t taken = 0;
        m_platform.readPlayed(m_id, m_offset, [&](const int16_t* played, size_t count) {
            // Limits the copy to the space left over from earlier pieces, so the callback may run
            // more than once without overrunning samples.
            const size_t n = std::min(count, room - taken);
            std::memcpy(samples + taken, played, n * sizeof(int16_t));
            taken += n;
        });
        // The offset moves by whole frames only, so a split frame is read again next time: 7
        // stereo samples give 3 frames and advance by 6.
        const size_t n = taken / m_channels;  // whole frames
        if (n == 0) {
            // The tap has no signal of its own: poll at a quarter block.
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
            return 0;
        }
        m_offset += n * m_channels;
        return static_cast<int>(n);
    }

private:
    VnAudio::MemoryEndpointPlatform& m_platform;
    std::string m_id;
    uint16_t m_channels = 1;
    size_t m_offset = 0;
};

}  // namespace

// The thread writes the atomics and other threads read them. running starts true, so it does not
// read false before the thread has begun.
struct audio_grab {
    std::unique_ptr<AudioGrabSource> source;
    audioframe_context* frames = nullptr;  // not owned
    audio_output_connection output;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{true};
    std::atomic<uint32_t> sample_rate{0};
    std::atomic<uint16_t> channels{0};
    std::atomic<uint32_t> frames_made{0};
    std::atomic<uint32_t> frames_delivered{0};
    std::thread thread;

    void run();
    void deliver(const int16_t* mono, uint32_t count, uint32_t rate);
};

// Every full block counts as made, even with no output connected; frames_delivered counts only
// those the output accepted.
void audio_grab::deliver(const int16_t* mono, uint32_t count, uint32_t rate) {
    frames_made++;
    if (!audio_output_is_connected(&output)) return;
    audio_message format{};
    format.kind = AUDIO_MESSAGE_FORMAT;
    format.value[0] = rate;
    format.value[1] = 1;
    // The format goes ahead of each frame, so an output connected midway still learns the rate
    // before its first samples.
    audio_output_message(&output, format);
    audioframe* frame = audioframe_new_from_s16(frames, mono, static_cast<int>(count), 1);
    if (!frame) return;
    frame->metadata.sample_rate = rate;
    frame->metadata.duration_ms = 10.0f;
    frame->metadata.flags |= AUDIOFRAME_METADATA_DURATION_SET;
    if (audio_output_put_frame(&output, frame)) frames_delivered++;
    // Gives up this function's reference whether or not the output took the frame.
    audioframe_release(frame);
}

void audio_grab::run() {
    uint32_t rate = 0;
    uint16_t ch = 0;
    // The rate must divide by 100 so that 10 ms is a whole number of frames: 44100 gives 441,
    // while 22050 is refused.
    if (source->open(&rate, &ch) != 0 || rate == 0 || rate > kMaxGrabRate || rate % 100 != 0 ||
        ch == 0 || ch > kMaxGrabChannels) {
        running = false;
        return;
    }
    sample_rate = rate;
    channels = ch;
    const uint32_t block = rate / 100;
    std::vector<int16_t> in(static_cast<size_t>(block) * ch);
    std::vector<int16_t> mono(block);
    uint32_t filled = 0;
    // Stopping is noticed between reads, and a partly filled block is then dropped.
    while (!stop) {
        // Asks only for what the block still lacks. The source must not return more, or mono would
        // overflow.
        const int n = source->read(in.data(), block - filled);
        if (n < 0) break;
        for (int i = 0; i < n; i++) {
            // Eight channels at full scale sum to 262144 at most, which int32_t holds easily, and
            // the average fits int16_t again. Stereo 1000 and -500 give 250.
            int32_t sum = 0;
            for (uint16_t c = 0; c < ch; c++) sum += in[static_cast<size_t>(i) * ch + c];
            mono[filled++] = static_cast<int16_t>(sum / ch);
        }
        if (filled == block) {
            deliver(mono.data(), block, rate);
            filled = 0;
        }
    }
    running = false;
}

audio_grab* audio_grab_create(std::unique_ptr<AudioGrabSource> source, audioframe_context* frames) {
    if (!source) return nullptr;
    std::unique_ptr<audio_grab> grab(new (std::nothrow) audio_grab);
    if (!grab) return nullptr;
    grab->source = std::move(source);
    grab->frames = frames ? frames : audioframe_default_context();
    audio_output_connection_init(&grab->output);
    try {
        audio_grab* g = grab.get();
        // Started last, because run() uses the source, context and output at once. The plain
        // pointer stays valid, as release() below hands out the same object.
        grab->thread = std::thread([g] { g->run(); });
    } catch (const std::exception&) {
        // The connection was initialised by hand, so freeing the grab would not undo it.
        audio_output_connection_destroy(&grab->output);
        return nullptr;
    }
    return grab.release();
}

void audio_grab_destroy(audio_grab* grab) {
    if (!grab) return;
    grab->stop = true;
    // The thread must be gone before the output is disconnected and freed, since deliver() uses
    // it. join() waits for the current read, so a source whose read never returns would block
    // here.
    grab->thread.join();
    if (audio_output_is_connected(&grab->output)) audio_disconnect(&grab->output);
    audio_output_connection_destroy(&grab->output);
    delete grab;
}

audio_output_connection* audio_io_get_grab_output(audio_grab* grab) {
    return grab ? &grab->output : nullptr;
}

audio_grab_counters audio_grab_get_counters(audio_grab* grab) {
    audio_grab_counters c{};
    if (!grab) return c;
    // Each value is read on its own, so together they may straddle a block: frames_made can
    // already count one that frames_delivered does not.
    c.running = grab->running;
    c.sample_rate = grab->sample_rate;
    c.channels = grab->channels;
    c.frames_made = grab->frames_made;
    c.frames_delivered = grab->frames_delivered;
    return c;
}

std::unique_ptr<AudioGrabSource> audio_grab_memory_tap_source(
    VnAudio::MemoryEndpointPlatform& platform) {
    return std::make_unique<MemoryTapSource>(platform);
}
