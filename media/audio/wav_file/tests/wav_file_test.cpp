/*
 * Tests the WAV parser, writer and reader with images assembled in memory. The helpers build a
 * file chunk by chunk, so a case can spoil one field and expect one code. Writer tests read the
 * recording back and let the parser judge it. Reader tests connect a collector to an output and
 * compare the blocks that the reader's thread pushed; as the reader does not advance without a
 * connection, connecting after creation loses no block.
 */
#include "media/audio/wav_file/vn_wav_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/audio/wav_file/wav_reader.h"
#include "media/audio/wav_file/wav_writer.h"
#include "platform/annotations/annotated_mutex.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/test_files.h"
#include "tools/test_support/wait_for.h"

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

// Overwrites two bytes in place, low byte first; the vector must already reach past them.
void putU16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void putU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    putU16(v, at, x);
    putU16(v, at + 2, x >> 16);
}
uint32_t getU32(const std::vector<uint8_t>& v, size_t at) {
    // The top byte is widened to unsigned first, since as an int its shift could reach the sign
    // bit.
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}
void appendChunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& body) {
    size_t at = v.size();
    v.resize(at + 8);
    memcpy(&v[at], id, 4);
    // The size field leaves out the padding byte: a 7-byte body is recorded as 7 but takes 8 + 7 +
    // 1 = 16 bytes.
    putU32(v, at + 4, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    if (body.size() & 1) v.push_back(0);
}

// Values for a fmt chunk, in the order the brace lists below rely on: {1, 1, 22050, 16, 16, 0}
// changes the rate alone. length is the size of the chunk's body, not a field inside it.
struct Format {
    uint16_t type = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    int length = 16;
    uint16_t extension = 0;
};

std::vector<uint8_t> fmtBody(const Format& f) {
    // length must be at least 16 to hold the fixed fields; the extension size needs 18.
    std::vector<uint8_t> b(static_cast<size_t>(f.length));
    putU16(b, 0, f.type);
    putU16(b, 2, f.channels);
    putU32(b, 4, f.rate);
    // Counts two bytes a sample whatever bits says, so the 8-bit case differs from the valid image
    // in one field.
    putU32(b, 8, f.rate * f.channels * 2);
    putU16(b, 12, f.channels * 2u);
    putU16(b, 14, f.bits);
    if (f.length >= 18) putU16(b, 16, f.extension);
    return b;
}

// A WAV image of samples (interleaved) with an odd-length LIST chunk between
// the format and the data.
std::vector<uint8_t> wavImage(const Format& f, const std::vector<int16_t>& samples,
                              bool with_data = true) {
    // The size at byte 4 stays zero until the total is known. With a 16-byte format body the
    // samples begin at 12 + 24 + 16 + 8 = 60.
    std::vector<uint8_t> v(12);
    memcpy(&v[0], "RIFF", 4);
    memcpy(&v[8], "WAVE", 4);
    appendChunk(v, "fmt ", fmtBody(f));
    appendChunk(v, "LIST", std::vector<uint8_t>(7, 'x'));
    if (with_data) {
        std::vector<uint8_t> data(samples.size() * 2);
        memcpy(data.data(), samples.data(), data.size());
        appendChunk(v, "data", data);
    }
    putU32(v, 4, static_cast<uint32_t>(v.size() - 8));
    return v;
}

// Each value equals its index, so the first value of a block tells where in the file it came from.
// This holds up to n = 32768, the range of int16_t.
std::vector<int16_t> ramp(int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    return v;
}

// Gives a test its own scratch folder. If none could be made, the fatal assertion in SetUp keeps
// the test body from running.
class WavDir : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_scratch.made());
        m_dir = m_scratch.path();
    }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    TestSupport::ScratchFolder m_scratch{"wav"};
    std::string m_dir;
};

// --- parser --------------------------------------------------------------------

TEST(WavParse, AnswersTheCodeOfTheFirstFault) {
    std::vector<int16_t> s = ramp(100);
    auto withFormat = [&](Format f) { return wavImage(f, s); };
    // An 18-byte chunk has room for the extension size, of which 22 is accepted and 5 refused.
    Format ext22;
    ext22.length = 18;
    ext22.extension = 22;
    Format ext5 = ext22;
    ext5.extension = 5;
    // The sample type is the supported one, yet a 32-byte chunk answers the same code as float
    // samples.
    Format long_fmt;
    long_fmt.length = 32;
    std::vector<uint8_t> valid = withFormat({});
    std::vector<uint8_t> no_riff = valid;
    no_riff[0] = 'X';
    std::vector<uint8_t> no_wave = valid;
    no_wave[8] = 'X';
    std::vector<uint8_t> short_data = withFormat({});
    // 100 samples fill the last 200 bytes, so the data size sits in the 4 bytes before them.
    putU32(short_data, short_data.size() - 200 - 4, 100000);  // data runs past the end
    const struct {
        const char* what;
        std::vector<uint8_t> image;
        int code;
    } rows[] = {
        {"43 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 43), 1},
        {"no RIFF", no_riff, 2},
        {"no WAVE", no_wave, 3},
        {"float samples", withFormat({3, 1, 8000, 16, 16, 0}), 100},
        {"22050 Hz", withFormat({1, 1, 22050, 16, 16, 0}), 101},
        {"3 channels", withFormat({1, 3, 8000, 16, 16, 0}), 102},
        {"8-bit samples", withFormat({1, 1, 8000, 8, 16, 0}), 103},
        {"no data chunk", wavImage({}, s, false), 104},
        {"data past the end", short_data, 104},
        {"extension size 5", withFormat(ext5), 104},
        {"fmt chunk of 32 bytes", withFormat(long_fmt), 100},
        {"extension size 22", withFormat(ext22), 0},
        {"valid", valid, 0},
    };
    for (const auto& row : rows) {
        // Not initialised here, so the parser has to fill error and valid on a refusal as well.
        wav_info info;
        EXPECT_EQ(wav_file_parse(row.image.data(), row.image.size(), &info), row.code) << row.what;
        EXPECT_EQ(info.error, row.code) << row.what;
        EXPECT_EQ(info.valid, row.code == 0) << row.what;
    }
    wav_info info;
    EXPECT_EQ(wav_file_parse(nullptr, 100, &info), 1);
    EXPECT_STREQ(wav_parse_code_text(101), "unsupported sample rate");
}

TEST(WavParse, FindsTheSamplesBehindOtherChunks) {
    Format stereo;
    stereo.channels = 2;
    stereo.rate = 48000;
    // 200 interleaved values are 100 stereo samples, or 400 bytes. The odd LIST chunk before them
    // would make a parser that ignores padding look for the data one byte early.
    std::vector<int16_t> s = ramp(200);
    std::vector<uint8_t> image = wavImage(stereo, s);
    wav_info info;
    ASSERT_EQ(wav_file_parse(image.data(), image.size(), &info), 0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sample_rate, 48000u);
    EXPECT_EQ(info.bits_per_sample, 16);
    EXPECT_EQ(info.data_length, 400u);
    ASSERT_NE(info.data, nullptr);
    EXPECT_EQ(memcmp(info.data, s.data(), 400), 0);
}

// --- writer ----------------------------------------------------------------------

audioframe* s16Frame(const std::vector<int16_t>& v, int channels, uint32_t rate) {
    audioframe* f =
        audioframe_new_from_s16(nullptr, v.data(), static_cast<int>(v.size()) / channels, channels);
    f->metadata.sample_rate = rate;
    return f;
}

// Reads the file while the writer still has it open, which works because a successful input ends
// with a flush.
TEST_F(WavDir, WriterFileIsValidAfterEveryFrame) {
    std::string file = path("rec.wav");
    wav_writer* w = wav_writer_create(file.c_str());
    ASSERT_TRUE(wav_writer_is_recording(w));
    struct stat st = {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<int16_t> expected;
    for (int k = 0; k < 5; ++k) {
        // Values start at k * 1000, so a block written twice or out of place fails the comparison
        // below.
        std::vector<int16_t> v(160);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16_t>(k * 1000 + static_cast<int>(i));
        audioframe* f = s16Frame(v, 1, 8000);
        EXPECT_TRUE(wav_writer_input(w, f));
        audioframe_release(f);
        expected.insert(expected.end(), v.begin(), v.end());
        std::vector<uint8_t> bytes = readFile(file);  // as a copy taken now would be
        wav_info info;
        ASSERT_EQ(wav_file_parse(bytes.data(), bytes.size(), &info), 0) << k;
        EXPECT_EQ(info.data_length, expected.size() * 2) << k;
        EXPECT_EQ(getU32(bytes, 4), bytes.size() - 8) << k;
        // The file grows by 320 bytes a frame: 364, 684 and so on up to 1644.
        EXPECT_EQ(bytes.size(), 44 + expected.size() * 2) << k;
        EXPECT_EQ(memcmp(info.data, expected.data(), info.data_length), 0) << k;
    }
    wav_writer_destroy(w);
}

TEST_F(WavDir, WriterConvertsEveryTypeToSixteenBitMono) {
    std::string file = path("types.wav");
    wav_writer* w = wav_writer_create(file.c_str());
    // A float frame longer than 1024 samples is written whole.
    std::vector<float> f(2000, 0.5f);
    audioframe* fl = audioframe_new_from_float(nullptr, f.data(), 2000);
    fl->metadata.sample_rate = 16000;
    EXPECT_TRUE(wav_writer_input(w, fl));
    audioframe_release(fl);
    // Mixes down to averages: (1000 + 3000) / 2 = 2000 and (-2000 - 4000) / 2 = -3000.
    std::vector<int16_t> stereo = {1000, 3000, -2000, -4000};
    audioframe* st = s16Frame(stereo, 2, 16000);
    EXPECT_TRUE(wav_writer_input(w, st));
    audioframe_release(st);
    audioframe* bytes = audioframe_new(nullptr, AS_BYTES, 10);
    bytes->metadata.sample_rate = 16000;
    EXPECT_FALSE(wav_writer_input(w, bytes));  // coded data is no audio
    audioframe_release(bytes);
    wav_writer_destroy(w);

    std::vector<uint8_t> image = readFile(file);
    wav_info info;
    ASSERT_EQ(wav_file_parse(image.data(), image.size(), &info), 0);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sample_rate, 16000u);
    // 2000 float samples and 2 from the stereo frame; the refused coded frame adds nothing.
    ASSERT_EQ(info.data_length, 2002u * 2);
    const int16_t* s = reinterpret_cast<const int16_t*>(info.data);
    // 0.5 * 32768 = 16384, checked at both ends of the long frame.
    EXPECT_EQ(s[0], 16384);
    EXPECT_EQ(s[1999], 16384);
    EXPECT_EQ(s[2000], 2000);
    EXPECT_EQ(s[2001], -3000);
}

TEST_F(WavDir, ARateChangeRestartsTheFile) {
    std::string file = path("restart.wav");
    wav_writer* w = wav_writer_create(file.c_str());
    std::vector<int16_t> v(320, 7);
    audioframe* a = s16Frame(v, 1, 16000);
    EXPECT_TRUE(wav_writer_input(w, a));
    // Two frames of 640 bytes leave a file of 44 + 1280 = 1324 bytes for the restart to cut.
    EXPECT_TRUE(wav_writer_input(w, a));
    audioframe_release(a);
    audio_message format = {};
    format.kind = AUDIO_MESSAGE_FORMAT;
    format.value[0] = 8000;
    format.value[1] = 1;
    audio_input_connection* input = wav_writer_get_input(w);
    // The message only marks the restart; the file changes with the next frame.
    input->ops.message(input->context, format);
    std::vector<int16_t> b(160, 9);
    audioframe* fb = s16Frame(b, 1, 8000);
    EXPECT_TRUE(input->ops.put_frame(input->context, fb));
    audioframe_release(fb);
    EXPECT_EQ(input->ops.space_ms(input->context), 10.0f);
    wav_writer_destroy(w);
    std::vector<uint8_t> image = readFile(file);
    wav_info info;
    ASSERT_EQ(wav_file_parse(image.data(), image.size(), &info), 0);
    EXPECT_EQ(info.sample_rate, 8000u);
    EXPECT_EQ(info.data_length, 320u);
    // Checked apart from the header's sizes: without the truncation the file would still be 1324
    // bytes long.
    EXPECT_EQ(image.size(), 44u + 320u);
}

TEST_F(WavDir, UnwritablePathsAndFailedWritesStopTheRecordingOnly) {
    vn_media_log_enable(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING);
    // The log has to reach stdout, where the capture below picks it up.
    vn_media_log_set_echo(true);
    std::vector<int16_t> v(160, 5);
    audioframe* f = s16Frame(v, 1, 8000);
    // The first path fails at opening. /dev/full opens but takes no data, so the first input
    // closes the file and the next two find it null.
    const struct {
        std::string path;
        bool opens;
        const char* log;
    } rows[] = {
        {path("no-such-dir/x.wav"), false, "no recording"},
        {"/dev/full", true, "recording stopped"},
    };
    for (const auto& row : rows) {
        testing::internal::CaptureStdout();
        wav_writer* w = wav_writer_create(row.path.c_str());
        EXPECT_EQ(wav_writer_is_recording(w), row.opens) << row.path;
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(wav_writer_input(w, f)) << row.path;
        EXPECT_FALSE(wav_writer_is_recording(w)) << row.path;
        wav_writer_destroy(w);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(row.log), std::string::npos) << out;
    }
    vn_media_log_set_echo(false);
    wav_writer* none = wav_writer_create(nullptr);
    EXPECT_FALSE(wav_writer_input(none, f));
    wav_writer_destroy(none);
    audioframe_release(f);
}

// --- reader ----------------------------------------------------------------------

// Collects what the reader pushes.
struct Collector {
    // Its put_frame runs on the reader's thread while the test may call count(), so both take the
    // lock.
    audio_input_connection input;
    VnStdMutex lock;
    std::vector<std::vector<int16_t>> frames;  // guarded by lock
    std::vector<int> types;                    // guarded by lock
    uint32_t rate = 0;
    Collector() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* self, audioframe* frame) {
            Collector* c = static_cast<Collector*>(self);
            const int16_t* s = static_cast<const int16_t*>(frame->data);
            // num_samples counts per channel: 160 stereo samples are 320 values.
            int values = frame->num_samples * audio_sample_num_channels(frame->sample_type);
            VnStdLock hold(c->lock);
            // Copies the values, because the reader releases its frame once the block is out.
            c->frames.emplace_back(s, s + values);
            c->types.push_back(frame->sample_type);
            c->rate = frame->metadata.sample_rate;
            return true;
        };
    }
    ~Collector() { audio_input_connection_destroy(&input); }
    size_t count() {
        VnStdLock hold(lock);
        return frames.size();
    }
};

// Shared with the reader's thread: the counters are atomic, and stop_after is set before the
// reader is created.
struct Pacer {
    std::atomic<int> blocks{0};
    std::atomic<int> ends{0};
    int stop_after = 1000000;
};

bool pace(void* user, bool end) {
    Pacer* p = static_cast<Pacer*>(user);
    // ends goes up before blocks, so a test that sees the last block also sees its end counted.
    // With stop_after 9, the ninth call returns false and the thread ends.
    if (end) ++p->ends;
    return ++p->blocks < p->stop_after;
}

TEST_F(WavDir, ReaderLoopsWholeBlocksAndSkipsTheShortLast) {
    const struct {
        uint16_t channels;
        int expected_type;
    } rows[] = {{1, AS_S16}, {2, AS_S16_STEREO}};
    for (const auto& row : rows) {
        Format fmt;
        fmt.channels = row.channels;
        // Steps of 160, 160 and 80 samples make three pacing calls a pass, so 9 calls are three
        // passes with two whole blocks in each.
        std::vector<int16_t> samples = ramp(400 * row.channels);  // 2.5 blocks at 8000 Hz
        std::string file = path("loop.wav");
        writeFile(file, wavImage(fmt, samples));
        Pacer pacer;
        pacer.stop_after = 9;  // three passes over the file
        wav_reader* r = wave_reader_create(nullptr, file.c_str(), nullptr, nullptr, pace, &pacer);
        ASSERT_NE(r, nullptr);
        Collector c;
        // No block is played before this connection, so the collector gets the file from its first
        // sample.
        audio_connect(wav_reader_get_output(r, 1), &c.input);
        ASSERT_TRUE(TestSupport::waitFor([&] { return pacer.blocks >= 9; }));
        audio_disconnect(wav_reader_get_output(r, 1));
        wave_reader_destroy(r);
        // Read without the lock, as the destroy above has joined the reader's thread.
        ASSERT_EQ(c.frames.size(), 6u);
        EXPECT_EQ(pacer.ends, 3);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(c.types[i], row.expected_type);
            ASSERT_EQ(c.frames[i].size(), 160u * row.channels);
            // For stereo frame 3 this is (3 % 2) * 160 * 2 = 320, the first value of the second
            // block.
            EXPECT_EQ(c.frames[i][0], (i % 2) * 160 * row.channels) << i;
        }
        EXPECT_EQ(c.rate, 8000u);
    }
    EXPECT_EQ(wav_reader_get_output(nullptr, 0), nullptr);
}

TEST_F(WavDir, ReaderRefusesBadFilesWithTheirCode) {
    std::vector<int16_t> s = ramp(100);
    std::vector<uint8_t> valid = wavImage({}, s);
    const struct {
        const char* what;
        std::vector<uint8_t> image;
        int code;
    } rows[] = {
        {"43 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 43), 1},
        {"22050 Hz", wavImage({1, 1, 22050, 16, 16, 0}, s), 101},
        {"8-bit", wavImage({1, 1, 8000, 8, 16, 0}, s), 103},
    };
    for (const auto& row : rows) {
        std::string file = path("bad.wav");
        writeFile(file, row.image);
        EXPECT_EQ(wave_reader_create(nullptr, file.c_str(), nullptr, nullptr, nullptr, nullptr),
                  nullptr)
            << row.what;
        // Has to be asked on the thread that called create, since the code is kept per thread.
        EXPECT_EQ(wave_reader_last_error(), row.code) << row.what;
    }
    EXPECT_EQ(wave_reader_create(nullptr, path("missing.wav").c_str(), nullptr, nullptr, nullptr,
                                 nullptr),
              nullptr);
    // A missing file is parsed as a null image, hence the same code as for 43 bytes.
    EXPECT_EQ(wave_reader_last_error(), 1);
}

struct SelfDestroy {
    wav_reader* reader = nullptr;
    audio_output_connection* output = nullptr;
    std::atomic<bool> done{false};
};

TEST_F(WavDir, ReaderMayBeDestroyedFromItsOwnCallback) {
    std::string file = path("self.wav");
    writeFile(file, wavImage({}, ramp(800)));
    // Static, so the lambda can reach it without a capture; a lambda with captures would not
    // convert to a function pointer.
    static SelfDestroy state;
    Collector c;
    state.reader = wave_reader_create(
        nullptr, file.c_str(),
        [](void*) {
            // The output still exists here and after the destroy, since the thread frees the
            // reader once this callback has returned.
            audio_disconnect(state.output);
            wave_reader_destroy(state.reader);
            state.done = true;
        },
        nullptr, nullptr, nullptr);
    ASSERT_NE(state.reader, nullptr);
    // Set before connecting: the callback cannot run until an output is connected, so it finds
    // both pointers filled in.
    state.output = wav_reader_get_output(state.reader, 0);
    audio_connect(state.output, &c.input);
    ASSERT_TRUE(TestSupport::waitFor([&] { return state.done.load(); }));
    // The callback follows the first block and stops the thread, so no second block comes.
    EXPECT_EQ(c.count(), 1u);
}

TEST_F(WavDir, ReaderPacesItselfInRealTime) {
    std::string file = path("paced.wav");
    // 1600 samples are ten blocks of 20 ms, so the three compared below, starting at 0, 160 and
    // 320, come from one pass. With no pacing callback the reader waits on its own clock.
    writeFile(file, wavImage({}, ramp(1600)));
    wav_reader* r = wave_reader_create(nullptr, file.c_str(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    Collector c;
    audio_connect(wav_reader_get_output(r, 0), &c.input);
    ASSERT_TRUE(TestSupport::waitFor([&] { return c.count() >= 3; }));
    audio_disconnect(wav_reader_get_output(r, 0));
    wave_reader_destroy(r);
    VnStdLock hold(c.lock);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c.frames[i][0], static_cast<int16_t>(i * 160));
}

}  // namespace
