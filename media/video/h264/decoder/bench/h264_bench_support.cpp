/*
 * Makes H.264 test streams with the ffmpeg command line and decodes them with the peer libraries.
 * The libavcodec class cuts a stream into access units once, when constructed, and its run() then
 * decodes those stored units with a fresh context, so repeated runs start from the same state.
 * Where it is built, the libopenh264 class borrows such a unit list instead of cutting its own.
 * Both run() methods report success by comparing the pictures counted with the number expected.
 */
#include "media/video/h264/decoder/bench/h264_bench_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#if VN_BENCH_OPENH264
#include <wels/codec_api.h>
#endif

#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

namespace H264Bench {

Bytes makeX264Stream(const std::string& size, int frames, int references, bool cabac) {
    std::string dir = TestSupport::makeTempFolder("h264_bench");
    std::string refs = "ref=" + std::to_string(references);
    // Spliced in right after "-profile:v ", so it carries the encoder options too: three
    // references with CABAC give "main -x264-params ref=3:weightp=0".
    std::string profile =
        cabac ? "main -x264-params " + refs + ":weightp=0" : "baseline -x264-params " + refs;
    TestSupport::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
        ":rate=25 -frames:v " + std::to_string(frames) +
        " -pix_fmt yuv420p -c:v libx264 -bf 0 -g 1000 -profile:v " + profile + " -f h264 '" + dir +
        "/s.264'");
    Bytes bytes = TestSupport::readFile(dir + "/s.264");
    TestSupport::runCommand("rm -rf '" + dir + "'");
    return bytes;
}

LibavcodecDecode::LibavcodecDecode(const Bytes& stream, int expected_pictures)
    : expected_pictures_(expected_pictures) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const uint8_t* at = stream.data();
    size_t left = stream.size();
    for (bool flushed = false; !flushed;) {
        uint8_t* out = nullptr;
        int out_size = 0;
        int used = av_parser_parse2(parser, context, &out, &out_size, at, int(left), AV_NOPTS_VALUE,
                                    AV_NOPTS_VALUE, 0);
        // Tested before left shrinks, so the loop makes one more call with zero bytes after the
        // input is used up. That call makes the parser release the last unit, whose end no
        // following start code has marked.
        flushed = left == 0;
        at += used;
        left -= size_t(used);
        if (out_size > 0) {
            // Copied because the parser's output pointer is not ours to keep past the next call.
            units_.emplace_back(out, out + out_size);
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
}

bool LibavcodecDecode::run() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Must be set before avcodec_open2, which sets up the threading.
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            ++pictures;
            av_frame_unref(frame);
        }
    };
    for (Bytes& unit : units_) {
        // The packet only borrows the unit's bytes, so units_ stays intact for the next run.
        packet->data = unit.data();
        packet->size = int(unit.size());
        avcodec_send_packet(context, packet);
        drain();
    }
    // A null packet starts draining, which releases pictures the decoder still holds back.
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures == expected_pictures_;
}

#if VN_BENCH_OPENH264
// Keeps a reference, not a copy: the unit list must outlive this object.
Openh264Decode::Openh264Decode(const std::vector<Bytes>& units, int expected_pictures)
    : units_(units), expected_pictures_(expected_pictures) {}

bool Openh264Decode::run() {
    ISVCDecoder* decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || !decoder) {
        return false;
    }
    int quiet = WELS_LOG_QUIET;
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    bool ok = decoder->Initialize(&param) == 0;
    int pictures = 0;
    for (size_t i = 0; ok && i < units_.size(); ++i) {
        uint8_t* planes[3] = {};
        SBufferInfo info{};
        DECODING_STATE state = decoder->DecodeFrameNoDelay(
            units_[i].data(), static_cast<int>(units_[i].size()), planes, &info);
        // The first unit with any other state ends the loop and fails the run.
        ok = state == dsErrorFree;
        pictures += info.iBufferStatus == 1 ? 1 : 0;
    }
    int remaining = 0;
    decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    for (int i = 0; ok && i < remaining; ++i) {
        uint8_t* planes[3] = {};
        SBufferInfo info{};
        decoder->FlushFrame(planes, &info);
        pictures += info.iBufferStatus == 1 ? 1 : 0;
    }
    // Also reached after a failed Initialize, so the decoder is destroyed on that path too.
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    return ok && pictures == expected_pictures_;
}
#endif

}  // namespace H264Bench
