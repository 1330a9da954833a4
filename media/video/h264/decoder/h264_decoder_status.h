// Statuses the H.264 decoder reports in its output records: the codes of the
// video decoder error table that this decoder uses, first error wins.
// Pure functions, any thread.
#pragma once

#include <cstdint>

// 48 and 49 are this decoder's own: B, SP and SI slices and I_PCM macroblocks
// are refused rather than decoded wrongly.
enum h264_decoder_status : uint32_t {
    H264_DEC_OK = 0,
    H264_DEC_BAD_PPS = 1,
    H264_DEC_UNSUPPORTED_POC = 3,
    H264_DEC_UNSUPPORTED_FEATURE = 4,  // a reference marking outside H.264's operations
    H264_DEC_COEFFICIENT_ERROR = 5,
    H264_DEC_MISSING_MACROBLOCKS = 6,
    H264_DEC_WRONG_FRAME = 7,
    H264_DEC_DROPPED_PACKET = 8,
    H264_DEC_BAD_MBA_START = 9,
    H264_DEC_BAD_REFERENCE_FRAME = 10,
    H264_DEC_PARAMETER_SET_MID_FRAME = 11,
    H264_DEC_BAD_FU_A_START = 12,
    H264_DEC_FU_A_BUFFER_OVERFLOW = 13,
    H264_DEC_UNKNOWN_TYPE = 14,
    H264_DEC_UNTERMINATED_FU_A = 15,
    H264_DEC_STAP_A_OVERRUN = 16,
    H264_DEC_OUT_OF_SYNC = 17,
    H264_DEC_FRAME_NUM_GAP = 19,
    H264_DEC_FU_A_DROPPED_PACKET = 22,
    H264_DEC_BAD_B8MODE = 24,
    H264_DEC_MISSING_MACROBLOCKS_AT_END = 29,
    H264_DEC_VN_RPB_BAD_OPERATION = 35,
    H264_DEC_PASSTHROUGH_OUT_OF_SYNC = 36,  // a downstream forwarding encoder asked for a refresh
    H264_DEC_UNSUPPORTED_B8 = 37,
    H264_DEC_UNSUPPORTED_MULTI_REF = 38,
    H264_DEC_UNSUPPORTED_PIC_REORDERING = 40,
    H264_DEC_UNSUPPORTED_TR8X8 = 41,
    H264_DEC_BAD_CBP = 42,
    H264_DEC_BAD_CHROMA_IPREDMODE = 43,
    H264_DEC_FU_A_ERROR = 44,
    H264_DEC_BAD_TEMPORAL_LAYER = 45,
    H264_DEC_UNSUPPORTED_SLICE_TYPE = 48,
    H264_DEC_UNSUPPORTED_IPCM = 49,
};

// The text of a status ("unknown" for others).
const char* h264_decoder_status_text(uint32_t status);
// Keeps the first error: *slot takes status only while it holds 0.
void h264_decoder_status_record(uint32_t* slot, uint32_t status);
