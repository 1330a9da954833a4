// Texts of the decoder statuses.
#include "media/video/h264/decoder/h264_decoder_status.h"

// Maps a decoder status to a short lowercase text through a single switch. The result points to a
// string literal, so it stays valid for the whole run and must not be freed or modified.
const char* h264_decoder_status_text(uint32_t status) {
    switch (status) {
        case H264_DEC_OK:
            return "none";
        case H264_DEC_BAD_PPS:
            return "bad pps";
        case H264_DEC_UNSUPPORTED_POC:
            return "unsupported poc";
        case H264_DEC_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case H264_DEC_COEFFICIENT_ERROR:
            return "coefficient error";
        case H264_DEC_MISSING_MACROBLOCKS:
            return "missing macroblocks";
        case H264_DEC_WRONG_FRAME:
            return "wrong frame";
        case H264_DEC_DROPPED_PACKET:
            return "dropped packet";
        case H264_DEC_BAD_MBA_START:
            return "bad mba start";
        case H264_DEC_BAD_REFERENCE_FRAME:
            return "bad reference frame";
        case H264_DEC_PARAMETER_SET_MID_FRAME:
            return "parameter set mid-frame";
        case H264_DEC_BAD_FU_A_START:
            return "bad fu-a start";
        case H264_DEC_FU_A_BUFFER_OVERFLOW:
            return "fu-a buffer overflow";
        case H264_DEC_UNKNOWN_TYPE:
            return "unknown type";
        case H264_DEC_UNTERMINATED_FU_A:
            return "unterminated fu-a";
        case H264_DEC_STAP_A_OVERRUN:
            return "stap-a overrun";
        case H264_DEC_OUT_OF_SYNC:
            return "out of sync";
        case H264_DEC_FRAME_NUM_GAP:
            return "frame num gap";
        case H264_DEC_FU_A_DROPPED_PACKET:
            return "fu-a dropped packet";
        case H264_DEC_BAD_B8MODE:
            return "bad b8mode";
        case H264_DEC_MISSING_MACROBLOCKS_AT_END:
            return "missing macroblocks at end";
        case H264_DEC_VN_RPB_BAD_OPERATION:
            return "vn rpb bad operation";
        case H264_DEC_PASSTHROUGH_OUT_OF_SYNC:
            return "passthrough encoder out of sync";
        // The texts here for b8, multi ref, pic reordering, tr8x8 and, further down, ipcm begin
        // with the full text of H264_DEC_UNSUPPORTED_FEATURE, so a prefix match on "unsupported
        // feature" finds them too, while an exact comparison does not.
        case H264_DEC_UNSUPPORTED_B8:
            return "unsupported feature b8";
        case H264_DEC_UNSUPPORTED_MULTI_REF:
            return "unsupported feature multi ref";
        case H264_DEC_UNSUPPORTED_PIC_REORDERING:
            return "unsupported feature pic reordering";
        case H264_DEC_UNSUPPORTED_TR8X8:
            return "unsupported feature tr8x8";
        case H264_DEC_BAD_CBP:
            return "bad cbp";
        case H264_DEC_BAD_CHROMA_IPREDMODE:
            return "bad chroma ipredmode";
        case H264_DEC_FU_A_ERROR:
            return "fu-a error";
        case H264_DEC_BAD_TEMPORAL_LAYER:
            return "bad temporal layer";
        case H264_DEC_UNSUPPORTED_SLICE_TYPE:
            return "unsupported slice type";
        case H264_DEC_UNSUPPORTED_IPCM:
            return "unsupported feature ipcm";
        // Since status is a plain uint32_t, any value can arrive, and this branch keeps the result
        // non-null. A status added without its own case also ends up here.
        default:
            return "unknown";
    }
}

// Keeps the first nonzero status: with *slot at 0, recording 5 and then 7 leaves 5. Later calls
// change nothing until the slot's owner sets it back to 0, which must also be its starting value.
void h264_decoder_status_record(uint32_t* slot, uint32_t status) {
    // The null test has to come first, as it stops the dereference and lets callers pass no slot.
    if (slot && *slot == 0) {
        *slot = status;
    }
}
