// The ranges of the C-style result codes. A module whose functions answer
// an int answers 0 for success and a negative code of its own range for a
// failure, so that a code seen in a log names the module that gave it. Each
// module's header lists its codes and says its range; its <prefix>_error_text
// gives the text of each. Positive results (counts, statuses) are the
// module's own business and lie outside this table.
//
//   -100 .. -119    MF_E_*        media/media_framework/media_framework.h
//   -120 .. -139    MF_PIPE_E_*   media/media_framework/pipes/mf_pipe_wire.h
//   -200 .. -299    VN_SRTP_E_*   media/media_common/encryption/vn_srtp.h
//   -300 .. -399    RTP_FILE_E_*  media/media_common/rtp/transport/rtp_file.h
//   -400 .. -499    VNMSG_E_*     protocols/vn_messages_common/vn_message_writing.h
//   -5100 .. -5109  audio_connection_error()  media/records/audio_connection/audio_codec.h
//   -5110 .. -5119  audio_resampler_error()   media/audio/resampler/audioframe_resampler.h
//   -5120 .. -5129  vn_opus_error()           media/audio/opus/opus_interface.h
//   -5130 .. -5139  vn_speex_error()          media/audio/speex_stuff/speex_interface.h
//   -5140 .. -5149  webrtc_cn_error()         media/audio/webrtc_stuff/cn/webrtc_cn.h
//   -5150 .. -5169  AUDIO_IO_E_*  media/audio/webrtc_stuff/audio_io_error.h
//   -5170 .. -5179  dtmf_error()              media/audio/dtmf/rfc2833.h
//   -5180 .. -5189  audio_decoder_error()     media/audio/audio_decoder/audio_decoder.h
//                   (the audio modules' helpers above give their row's code
//                   of each failure kind of media/records/audio_util/audio_error.h;
//                   common/vn_error_codes/vn_error_kinds.h)
//   -5200 .. -5299  VN_AUDIO_E_*  platform/audio/audio_error.h
//   -5300 .. -5309  videosurface_error()      media/records/videosurface/videosurface.h
//   -5310 .. -5319  videofile_error()         media/video/videofile/videofile.h
//                   (the kinds of media/records/video/video_error.h, as above)
//   -5340 .. -5349  VIDEO_ENCODER_E_* media/video/video_encoder/video_encoder.h
//   -5350 .. -5359  VIDEO_DECODER_E_* media/video/video_decoder/video_decoder.h
//   -5380 .. -5399  SCREEN_GRAB_E_* media/video/screen_grab/screen_grab_block.h
//   -5400 .. -5499  CODEC_KIT_E_* platform/codec_kit/codec_kit_error.h (and media/kernels/ipp)
//   -5500 .. -5599  CAMERA_BACKEND_E_* platform/camera/camera_backend.h
//   -5600 .. -5699  SCREEN_X11_E_* platform/screen/screen_x11.h
//   -5800 .. -5849  H264_ENC_E_*  media/video/h264/encoder/h264_picture_coder.h
//
// A new module takes a free range and adds its row here and in the array
// below, whose module names the tests look their row up by; the module's
// tests check its codes against the row (vn_error_codes_check).
// Pure data, any thread.
#pragma once

#include <cstddef>
#include <string_view>

struct vn_error_range {
    int first;  // closest to zero, e.g. -100
    int last;   // furthest from zero, e.g. -199
    const char* module;
};

inline constexpr vn_error_range vn_error_ranges[] = {
    {-100, -119, "media framework"},          // MF_E_*
    {-120, -139, "media pipes"},              // MF_PIPE_E_*
    {-200, -299, "SRTP contexts"},            // VN_SRTP_E_*
    {-300, -399, "RTP recordings"},           // RTP_FILE_E_*
    {-400, -499, "service message writers"},  // VNMSG_E_*
    {-5100, -5109, "audio connection"},       // audio_error_code()
    {-5110, -5119, "audio resampler"},        // audio_error_code()
    {-5120, -5129, "opus codec"},             // audio_error_code()
    {-5130, -5139, "speex codec"},            // audio_error_code()
    {-5140, -5149, "comfort noise"},          // audio_error_code()
    {-5150, -5169, "audio io"},               // AUDIO_IO_E_*
    {-5170, -5179, "DTMF"},                   // audio_error_code()
    {-5180, -5189, "audio decoder"},          // audio_error_code()
    {-5200, -5299, "audio platform"},         // VN_AUDIO_E_*
    {-5300, -5309, "video surfaces"},         // video_error_code()
    {-5310, -5319, "video files"},            // video_error_code()
    {-5340, -5349, "video encoder stage"},    // VIDEO_ENCODER_E_*
    {-5350, -5359, "video decoder stage"},    // VIDEO_DECODER_E_*
    {-5380, -5399, "screen grab"},            // SCREEN_GRAB_E_*
    {-5400, -5499, "codec kit"},              // CODEC_KIT_E_*
    {-5500, -5599, "camera platform"},        // CAMERA_BACKEND_E_*
    {-5600, -5699, "screen platform"},        // SCREEN_X11_E_*
    {-5800, -5849, "H.264 encoder"},          // H264_ENC_E_*
};

// The range of the module named as in the table, or null. Usable at compile
// time, so that a module may build its codes from its row.
constexpr const vn_error_range* vn_error_range_named(const char* module) {
    if (!module) return nullptr;
    for (const vn_error_range& range : vn_error_ranges) {
        if (std::string_view(range.module) == module) return &range;
    }
    return nullptr;
}
// The range that holds code, or null (0, positive codes and codes outside
// every range).
const vn_error_range* vn_error_range_of(int code);

// Checks a module's failure codes (never 0) against its row (its tests call it):
// every code lies in the module's range and has a text of its own that is
// neither empty nor the text the module gives a code it does not know.
// Answers 0 when all pass, else the first code that fails (INT_MIN when the
// module has no row).
int vn_error_codes_check(const char* module, const int* codes, size_t count,
                         const char* (*text)(int code));

inline constexpr bool vn_error_range_contains(const vn_error_range& range, int code) {
    return code <= range.first && code >= range.last;
}
