/*
 * Reads PCM WAV files and passes them to the current sink under one lock. mm_play_sound applies
 * the flags, has mm_read_wave decode the file and only then calls the sink's start(), so a refused
 * or unreadable sound leaves the current one playing. The default sink compares the clock with an
 * end time taken from durationMs().
 */
#include "platform/mm/sound_player.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/annotations/annotated_mutex.h"

namespace {

uint32_t le32(const uint8_t* p) {
    // The top byte is widened first, since 0x80 or more shifted by 24 does not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// No device: a sound plays for its length and nothing is heard.
class TimedSink : public MmSoundSink {
public:
    bool start(const std::string&, const MmWave& wave, bool loop) override {
        m_loop = loop;
        m_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wave.durationMs());
        return true;
    }
    void stop() override {
        m_loop = false;
        m_end = std::chrono::steady_clock::time_point();
    }
    bool playing() override { return m_loop || std::chrono::steady_clock::now() < m_end; }

private:
    bool m_loop = false;
    std::chrono::steady_clock::time_point m_end;
};

VnStdMutex g_lock;
TimedSink g_defaultSink;
MmSoundSink* g_sink VN_GUARDED_BY(g_lock) = &g_defaultSink;

}  // namespace

uint64_t MmWave::durationMs() const {
    // 1600 bytes at 8000 Hz, mono, 16 bits: 16000 bytes a second, so 100 ms. A wave without a
    // format has length 0.
    uint64_t bytesPerSecond = static_cast<uint64_t>(sampleRate) * channels * (bitsPerSample / 8);
    return bytesPerSecond ? data.size() * 1000 / bytesPerSecond : 0;
}

bool mm_read_wave(const std::string& path, MmWave* out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 ||
        memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return false;
    }
    MmWave wave;
    bool haveFormat = false;
    size_t at = 12;
    // Walks the chunks after the 12-byte header. A data chunk counts only after a usable fmt
    // chunk, other chunks are skipped, and *out is written only on success.
    while (at + 8 <= bytes.size()) {
        uint32_t size = le32(&bytes[at + 4]);
        const uint8_t* body = &bytes[at + 8];
        // The loop condition guarantees at + 8 fits, so this subtraction cannot wrap, and a size
        // field beyond the file's end is refused before body is read.
        if (size > bytes.size() - at - 8) return false;
        if (memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
            if (le16(body) != 1) return false;  // PCM only
            wave.channels = le16(body + 2);
            wave.sampleRate = le32(body + 4);
            wave.bitsPerSample = le16(body + 14);
            haveFormat = wave.channels > 0 && wave.sampleRate > 0 &&
                         (wave.bitsPerSample == 8 || wave.bitsPerSample == 16);
        } else if (memcmp(&bytes[at], "data", 4) == 0 && haveFormat) {
            wave.data.assign(body, body + size);
            *out = std::move(wave);
            return true;
        }
        // Chunks are padded to even length: a 3-byte body advances 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    return false;
}

void mm_set_sound_sink(MmSoundSink* sink) {
    VnStdLock lock(g_lock);
    // Stopped under the lock before the switch; once this returns the player does not call the old
    // sink again, so its owner may destroy it.
    g_sink->stop();
    g_sink = sink ? sink : &g_defaultSink;
}

bool mm_play_sound(const char* path, uint32_t flags) {
    VnStdLock lock(g_lock);
    if (!path) {
        g_sink->stop();
        return true;
    }
    if ((flags & MM_SND_NOSTOP) && g_sink->playing()) return false;
    if (!(flags & MM_SND_FILENAME)) return false;
    MmWave wave;
    if (!mm_read_wave(path, &wave)) return false;
    return g_sink->start(path, wave, (flags & MM_SND_LOOP) != 0);
}
