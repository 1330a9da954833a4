// Our single-thread encode of moving 720p and 1080p clips (made with ffmpeg's
// lavfi) against x264 at the same settings and bit rate: the x264 command
// line and ffmpeg's libx264 (preset veryfast, tune zerolatency, Baseline
// profile, one thread), asked for the bit rate our rate control reached on
// the clip (so that the PSNRs compare at equal bits). The paired "ratio"
// counters are the wall time of a whole clip, ours / the reference (below
// 1: ours is faster; the references' times include their process start and
// reading the clip). Before the timings main prints each encoder's bit rate
// and PSNR (ffmpeg's psnr filter against the source) and the differences.
// Where libopenh264 is installed (a benchmark peer of tools/deps.sh) it
// encodes the same clips in this process: one thread, Baseline, its rate
// control at the same target as ours; its pair's ratio is our time over
// its time on the same frames (below 1: our frame rate is higher).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "tools/bench_support/paired_ratio.h"
#include "tools/bench_support/ratio_reporter.h"

#if VN_BENCH_OPENH264
#include <wels/codec_api.h>
#endif

namespace {

constexpr int kFrames = 60;
constexpr int kFps = 30;

struct ClipCase {
    const char* name;
    int width, height;
    uint32_t bitrate;
    const char* source;  // lavfi source
};

const ClipCase kClips[] = {
    {"720p", 1280, 720, 1500000, "testsrc2=size=1280x720:rate=30"},
    {"1080p", 1920, 1080, 3000000, "testsrc2=size=1920x1080:rate=30"},
};

std::string workDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/h264-enc-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// The clip's raw I420 file, made once.
std::string clipFile(const ClipCase& c) {
    std::string path = workDir() + "/" + c.name + ".yuv";
    if (readAll(path).empty()) {
        run("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i " + std::string(c.source) +
            " -frames:v " + std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo '" + path +
            "'");
    }
    return path;
}

// Our encode of the clip with the rate control at the target; the stream
// goes to out (when not null).
bool encodeOurs(const ClipCase& c, const std::vector<uint8_t>& yuv, std::vector<uint8_t>* out) {
    h264_picture_coder_config config{};
    config.width = c.width;
    config.height = c.height;
    config.bitrate = c.bitrate;
    h264_picture_coder* coder = nullptr;
    if (h264_picture_coder_create(&config, &coder) != 0) return false;
    const int batch = h264_picture_coder_batch_for_width(24, c.width);
    h264_picture_coder_set_batch(coder, batch);
    h264_ratecontrol rc;
    h264_ratecontrol_init(&rc);
    rc.target_bitrate = static_cast<float>(c.bitrate);
    rc.buffer_target = rc.target_bitrate / 10;
    size_t frame = static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3 / 2;
    bool ok = yuv.size() >= frame * kFrames;
    for (int n = 0; ok && n < kFrames; ++n) {
        const uint8_t* y = yuv.data() + frame * static_cast<size_t>(n);
        const uint8_t* u = y + c.width * c.height;
        h264_yuv_planes planes{y, u, u + (c.width / 2) * (c.height / 2), c.width, c.width / 2};
        h264_ratecontrol_update_rate(&rc, 1.0f / kFps, 0, false, 0);
        h264_ratecontrol_start_frame(&rc, c.width, c.height, n == 0, false, 0, false, batch);
        h264_coded_picture pic{};
        ok = h264_picture_coder_encode(coder, &planes, false, 26, &rc, &pic) == 0;
        h264_ratecontrol_end_frame(&rc);
        h264_ratecontrol_spend(&rc, 8.0f * static_cast<float>(pic.length));
        if (ok && out) out->insert(out->end(), pic.data, pic.data + pic.length);
    }
    h264_ratecontrol_destroy(&rc);
    h264_picture_coder_destroy(coder);
    return ok;
}

#if VN_BENCH_OPENH264
// libopenh264's encode of the clip: camera real-time usage, one thread,
// Baseline (CAVLC), one slice, bit-rate control at the clip's target with
// frame skipping off (ours skips none either), no periodic IDR.
bool encodeOpenh264(const ClipCase& c, const std::vector<uint8_t>& yuv, std::vector<uint8_t>* out) {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) return false;
    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt param;
    encoder->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = c.width;
    param.iPicHeight = c.height;
    param.iTargetBitrate = static_cast<int>(c.bitrate);
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = kFps;
    param.iMultipleThreadIdc = 1;
    param.iSpatialLayerNum = 1;
    param.iTemporalLayerNum = 1;
    param.iEntropyCodingModeFlag = 0;
    param.bEnableFrameSkip = false;
    param.uiIntraPeriod = 0;
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = c.width;
    layer.iVideoHeight = c.height;
    layer.fFrameRate = kFps;
    layer.iSpatialBitrate = static_cast<int>(c.bitrate);
    layer.uiProfileIdc = PRO_BASELINE;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    bool ok = encoder->InitializeExt(&param) == 0;
    int format = videoFormatI420;
    ok = ok && encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) == 0;
    size_t frame = static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3 / 2;
    ok = ok && yuv.size() >= frame * kFrames;
    for (int n = 0; ok && n < kFrames; ++n) {
        uint8_t* y = const_cast<uint8_t*>(yuv.data()) + frame * static_cast<size_t>(n);
        SSourcePicture picture{};
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = c.width;
        picture.iPicHeight = c.height;
        picture.iStride[0] = c.width;
        picture.iStride[1] = picture.iStride[2] = c.width / 2;
        picture.pData[0] = y;
        picture.pData[1] = y + c.width * c.height;
        picture.pData[2] = picture.pData[1] + (c.width / 2) * (c.height / 2);
        picture.uiTimeStamp = static_cast<long long>(n) * 1000 / kFps;
        SFrameBSInfo info{};
        ok = encoder->EncodeFrame(&picture, &info) == cmResultSuccess;
        if (!ok || !out || info.eFrameType == videoFrameTypeSkip) continue;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& bs = info.sLayerInfo[l];
            size_t bytes = 0;
            for (int k = 0; k < bs.iNalCount; ++k)
                bytes += static_cast<size_t>(bs.pNalLengthInByte[k]);
            out->insert(out->end(), bs.pBsBuf, bs.pBsBuf + bytes);
        }
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    return ok;
}
#endif

// The bit rate our encode of the clip reached (made once per clip).
uint32_t ourRate(const ClipCase& c) {
    // The benchmark holds a copy of its clip case: found by name.
    static std::map<std::string, uint32_t> rates;
    uint32_t& rate = rates[c.name];
    if (rate == 0) {
        std::vector<uint8_t> stream;
        if (encodeOurs(c, readAll(clipFile(c)), &stream))
            rate = static_cast<uint32_t>(static_cast<double>(stream.size()) * 8 * kFps / kFrames);
    }
    return rate ? rate : c.bitrate;
}

std::string x264Command(const ClipCase& c, const std::string& out) {
    return "x264 --quiet --preset veryfast --tune zerolatency --profile baseline --threads 1 "
           "--bframes 0 --fps " +
           std::to_string(kFps) + " --bitrate " + std::to_string(ourRate(c) / 1000) +
           " --input-res " + std::to_string(c.width) + "x" + std::to_string(c.height) + " -o '" +
           out + "' '" + clipFile(c) + "' 2>/dev/null";
}

std::string libx264Command(const ClipCase& c, const std::string& out) {
    return "ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 -f rawvideo -s " +
           std::to_string(c.width) + "x" + std::to_string(c.height) + " -pix_fmt yuv420p -r " +
           std::to_string(kFps) + " -i '" + clipFile(c) +
           "' -c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -threads 1 "
           "-b:v " +
           std::to_string(ourRate(c)) + " -f h264 '" + out + "'";
}

// PSNR (average over Y, U, V as ffmpeg's psnr filter prints it) of a stream
// against the clip, frame by frame (both decoded to raw pictures first, so
// that no frame rate in the stream moves the pairing); 0 when it could not
// be measured.
double psnr(const ClipCase& c, const std::string& stream) {
    std::string log = workDir() + "/psnr.txt", decoded = workDir() + "/decoded.yuv";
    std::string raw = " -f rawvideo -s " + std::to_string(c.width) + "x" +
                      std::to_string(c.height) + " -pix_fmt yuv420p -r 30 ";
    run("ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 -i '" + stream +
        "' -f rawvideo -pix_fmt yuv420p '" + decoded + "'");
    run("ffmpeg -hide_banner -nostdin -threads 1" + raw + "-i '" + decoded + "'" + raw + "-i '" +
        clipFile(c) + "' -lavfi psnr -f null - 2> '" + log + "'");
    std::vector<uint8_t> text = readAll(log);
    std::string s(text.begin(), text.end());
    size_t at = s.find("average:");
    return at == std::string::npos ? 0.0 : std::atof(s.c_str() + at + 8);
}

void BM_Clip(benchmark::State& state, const ClipCase& c, bool viaFfmpeg) {
    std::vector<uint8_t> yuv = readAll(clipFile(c));
    std::string out = workDir() + "/ref.264";
    std::string command = viaFfmpeg ? libx264Command(c, out) : x264Command(c, out);
    BenchSupport::measurePaired(
        state, [&] { return encodeOurs(c, yuv, nullptr); }, [&] { return run(command); }, {},
        BenchSupport::PairedClock::Wall);
}

#if VN_BENCH_OPENH264
// Our encode against libopenh264's, both in this process on this thread.
void BM_Openh264(benchmark::State& state, const ClipCase& c) {
    std::vector<uint8_t> yuv = readAll(clipFile(c));
    BenchSupport::measurePaired(
        state, [&] { return encodeOurs(c, yuv, nullptr); },
        [&] { return encodeOpenh264(c, yuv, nullptr); });
}
#endif

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Bits, bits ratio and PSNR gap of a reference stream against ours.
void printReference(const ClipCase& c, const char* name, const std::string& path, double our_rate,
                    double our_psnr) {
    double seconds = static_cast<double>(kFrames) / kFps;
    double rate = static_cast<double>(readAll(path).size()) * 8 / seconds;
    double ref_psnr = psnr(c, path);
    std::printf("quality %s %s: %.0f bit/s, PSNR %.2f dB\n", c.name, name, rate, ref_psnr);
    std::printf("ratio %s bits ours / %s = %.3f\n", c.name, name, our_rate / rate);
    std::printf("ratio %s PSNR ours - %s = %+.2f dB\n", c.name, name, our_psnr - ref_psnr);
}

// Bits per second and PSNR of each encoder on each clip.
void printQuality() {
    for (const ClipCase& c : kClips) {
        std::vector<uint8_t> yuv = readAll(clipFile(c)), ours;
        std::string ours_path = workDir() + "/ours.264";
        if (!encodeOurs(c, yuv, &ours)) {
            std::printf("quality %s: our encoder failed\n", c.name);
            continue;
        }
        writeFile(ours_path, ours);
        double seconds = static_cast<double>(kFrames) / kFps;
        double our_psnr = psnr(c, ours_path);
        double our_rate = static_cast<double>(ours.size()) * 8 / seconds;
        std::printf("quality %s ours: %.0f bit/s, PSNR %.2f dB\n", c.name, our_rate, our_psnr);
        for (bool viaFfmpeg : {false, true}) {
            std::string path = workDir() + "/ref.264";
            run(viaFfmpeg ? libx264Command(c, path) : x264Command(c, path));
            printReference(c, viaFfmpeg ? "libx264 (ffmpeg)" : "x264", path, our_rate, our_psnr);
        }
#if VN_BENCH_OPENH264
        std::vector<uint8_t> theirs;
        std::string path = workDir() + "/openh264.264";
        if (!encodeOpenh264(c, yuv, &theirs)) {
            std::printf("quality %s: libopenh264 failed\n", c.name);
            continue;
        }
        writeFile(path, theirs);
        printReference(c, "openh264", path, our_rate, our_psnr);
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    printQuality();
    for (const ClipCase& c : kClips) {
        for (bool viaFfmpeg : {false, true}) {
            std::string name =
                std::string("BM_Ours_vs_") + (viaFfmpeg ? "Libx264_" : "X264_") + c.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_Clip, c, viaFfmpeg)
                ->Iterations(2)
                ->Repetitions(3)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
#if VN_BENCH_OPENH264
    for (const ClipCase& c : kClips) {
        std::string name = std::string("BM_Ours_vs_Openh264_") + c.name;
        benchmark::RegisterBenchmark(name.c_str(), BM_Openh264, c)
            ->Iterations(2)
            ->Repetitions(5)
            ->Unit(benchmark::kMillisecond);
    }
#endif
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    run("rm -rf '" + workDir() + "'");
    return 0;
}
