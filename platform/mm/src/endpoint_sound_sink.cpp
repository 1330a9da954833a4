/*
 * Plays a wave on the default render endpoint through a feeder thread. start() ends the previous
 * sound, opens a stream, converts the whole wave to the stream's mix format and hands both to a
 * new thread, which tops up the stream's buffer until the sound has drained or stop() raises
 * m_stopping. The thread owns the stream and stop() joins the thread, so two sounds do not
 * overlap. start() and stop() must not run at the same time; playing() reads only an atomic flag.
 */
#include "platform/mm/endpoint_sound_sink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/endpoint_platform.h"

namespace {

// 100-ns units of the stream's buffer: room for a few feeds of 20 ms.
constexpr int64_t kBufferDuration = 1000000;  // 100 ms
// Longest wait between two looks at the stream: a 100 ms buffer gets about ten chances to be
// refilled even if the engine's wake call is missed.
constexpr auto kFeedPeriod = std::chrono::milliseconds(10);

// The wave's samples as 16-bit PCM in the engine's format.
std::vector<int16_t> convert(const MmWave& wave, const VnAudio::PcmFormat& to) {
    // Needs a non-zero channel count and rate and 8 or 16 bits per sample, as mm_read_wave leaves
    // them; the frame count below divides by the first and last of these. A trailing partial frame
    // is dropped.
    const size_t inChannels = wave.channels;
    const size_t bytesPerSample = wave.bitsPerSample / 8;
    const size_t inFrames = wave.data.size() / (inChannels * bytesPerSample);
    auto sampleAt = [&](size_t frame, size_t channel) -> int {
        const size_t at = (frame * inChannels + channel) * bytesPerSample;
        // 8-bit WAV samples are unsigned with silence at 128, so 128 becomes 0, 0 becomes -32768
        // and 255 becomes 32512.
        if (bytesPerSample == 1) return (static_cast<int>(wave.data[at]) - 128) << 8;
        int16_t v;
        std::memcpy(&v, &wave.data[at], sizeof v);
        return v;
    };
    // The wave's frame and channel as the engine's channel hears it.
    auto heard = [&](size_t frame, size_t channel) -> int {
        if (inChannels == to.channels) return sampleAt(frame, channel);
        if (inChannels == 1) return sampleAt(frame, 0);
        // Differing channel counts share the average of all input channels: stereo 100 and 300
        // gives 200 on each output channel.
        int sum = 0;
        for (size_t c = 0; c < inChannels; ++c) sum += sampleAt(frame, c);
        return sum / static_cast<int>(inChannels);
    };
    if (inFrames == 0 || to.rate == 0 || to.channels == 0) return {};
    // Input frames per output frame: 8000 Hz to 48000 Hz gives 1/6, so 1600 frames become 9600 and
    // the length in time stays the same.
    const double step = static_cast<double>(wave.sampleRate) / to.rate;
    const size_t outFrames = static_cast<size_t>(static_cast<double>(inFrames) / step);
    std::vector<int16_t> out(outFrames * to.channels);
    for (size_t f = 0; f < outFrames; ++f) {
        const double at = static_cast<double>(f) * step;
        const size_t i = static_cast<size_t>(at);
        const double t = at - static_cast<double>(i);
        // Past the last input frame there is nothing to blend with, so that frame is held instead
        // of reading beyond the data.
        const size_t next = std::min(i + 1, inFrames - 1);
        for (size_t c = 0; c < to.channels; ++c) {
            const double v = heard(i, c) * (1 - t) + heard(next, c) * t;
            out[f * to.channels + c] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
    }
    return out;
}

class EndpointSoundSink final : public MmSoundSink {
public:
    explicit EndpointSoundSink(VnAudio::EndpointPlatform& platform) : m_platform(platform) {}
    ~EndpointSoundSink() override { stop(); }

    bool start(const std::string&, const MmWave& wave, bool loop) override {
        stop();
        std::shared_ptr<VnAudio::Endpoint> endpoint;
        std::unique_ptr<VnAudio::EndpointStream> stream;
        VnAudio::PcmFormat format;
        // Looked up for each sound, so a changed default endpoint takes effect with the next
        // start.
        if (m_platform.defaultEndpoint(VnAudio::Direction::Render, VnAudio::Role::Console,
                                       &endpoint) != 0 ||
            !endpoint || endpoint->activate(&stream) != 0 || !stream ||
            stream->mixFormat(&format) != 0)
            return false;
        std::vector<int16_t> samples = convert(wave, format);
        if (samples.empty() || stream->initialize(format, kBufferDuration, wake, this) != 0 ||
            stream->start() != 0)
            return false;
        {
            // The last stop() left the flag set; unless it is cleared before the thread exists,
            // feed() would return on its first pass.
            VnStdLock hold(m_mutex);
            m_stopping = false;
        }
        // Set before the thread starts: set afterwards, it could overwrite the false of a very
        // short sound and leave playing() true for good.
        m_playing = true;
        m_thread = std::thread([this, s = std::move(stream), samples = std::move(samples),
                                channels = format.channels, loop]() mutable {
            feed(*s, samples, channels, loop);
            s->stop();
            m_playing = false;
        });
        return true;
    }
    void stop() override {
        if (!m_thread.joinable()) return;
        {
            // The lock is released before the join, because the feeder must take it again to leave
            // its wait and see the flag.
            VnStdLock hold(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    bool playing() override { return m_playing; }

private:
    // The stream gets the sink as a bare pointer, so the sink has to outlive it; the join in the
    // destructor sees to that.
    static void wake(void* self) { static_cast<EndpointSoundSink*>(self)->m_wake.notify_all(); }

    // Writes the samples (over and over with loop) as room appears, then
    // waits until the engine has played them; ends early on stop.
    void feed(VnAudio::EndpointStream& stream, const std::vector<int16_t>& samples,
              uint16_t channels, bool loop) {
        const size_t frames = samples.size() / channels;
        size_t at = 0;
        uint32_t capacity = 0;
        if (stream.bufferFrames(&capacity) != 0) return;
        for (;;) {
            {
                // No predicate is needed: a spurious or missed wake only means looking at the
                // buffer early or at most one period late.
                VnStdUniqueLock hold(m_mutex);
                m_wake.wait_for(hold.native(), kFeedPeriod);
                if (m_stopping) return;
            }
            uint32_t queued = 0;
            if (stream.padding(&queued) != 0) return;
            // Everything is written but the engine still holds queued frames; leaving now would
            // stop the stream and cut off the tail.
            if (at == frames && !loop) {
                if (queued == 0) return;  // played to its end
                continue;
            }
            uint32_t room = capacity > queued ? capacity - queued : 0;
            // Runs more than once when a loop wraps: at frame 9500 of 9600 with room for 800, it
            // writes 100, returns to 0 and writes 700, so no gap is heard.
            while (room > 0 && at < frames) {
                const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, frames - at));
                uint8_t* data = nullptr;
                if (stream.renderBuffer(n, &data) != 0) return;
                std::memcpy(data, &samples[at * channels], size_t{n} * channels * sizeof(int16_t));
                if (stream.releaseRenderBuffer(n, false) != 0) return;
                at += n;
                room -= n;
                if (at == frames && loop) at = 0;
            }
        }
    }

    VnAudio::EndpointPlatform& m_platform;
    std::thread m_thread;  // the player's lock serialises start and stop
    std::atomic<bool> m_playing{false};
    VnStdMutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping VN_GUARDED_BY(m_mutex) = false;
};

}  // namespace

std::unique_ptr<MmSoundSink> mm_make_endpoint_sound_sink(VnAudio::EndpointPlatform& platform) {
    return std::make_unique<EndpointSoundSink>(platform);
}
