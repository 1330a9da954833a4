// libjpeg reports errors through a callback that must not return: ours
// jumps back to the call's entry (setjmp), so nothing C++ with a destructor
// lives between the setjmp and the library calls in those frames.
#include "platform/codec_kit/jpeg_kit.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

namespace {

// base has to stay the first member: libjpeg keeps a pointer to it in info->err, and errorExit
// casts that pointer back to the whole struct to reach jump.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr info) {
    // The value 1 makes setjmp return a second time as nonzero, which sends the caller into its
    // cleanup branch.
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
// Replaces libjpeg's default, which prints messages to standard error.
void quietMessage(j_common_ptr) {}

// T.81 Annex K, tables K.1 and K.2, row-major.
constexpr unsigned kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                     58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                     22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                     77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                     103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr unsigned kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The decode after the header: 4:2:0 as raw planes, else RGB rows.
int decodeBody(jpeg_decompress_struct* info, const jpeg_kit_sink* sink) {
    const int width = static_cast<int>(info->image_width);
    const int height = static_cast<int>(info->image_height);
    // The raw path needs three YCbCr components with luma sampled 2x2 and both chroma planes 1x1,
    // plus a sink that takes planes. Grey, 4:2:2 or 4:4:4 pictures, and sinks without yuv_rows,
    // fall to the RGB path.
    const bool yuv420 =
        info->num_components == 3 && info->jpeg_color_space == JCS_YCbCr &&
        info->comp_info[0].h_samp_factor == 2 && info->comp_info[0].v_samp_factor == 2 &&
        info->comp_info[1].h_samp_factor == 1 && info->comp_info[1].v_samp_factor == 1 &&
        info->comp_info[2].h_samp_factor == 1 && info->comp_info[2].v_samp_factor == 1 &&
        sink->yuv_rows;
    if (yuv420) {
        // Raw output skips the library's upsampling and colour conversion. It has to be set before
        // jpeg_start_decompress, which fixes the decoding pipeline.
        info->raw_data_out = TRUE;
        info->do_fancy_upsampling = FALSE;
        jpeg_start_decompress(info);
        // Raw rows come in whole 8-sample blocks, so the buffers are wider than the picture. A
        // width of 100 gives 13 luma blocks, or 104 bytes, and 7 chroma blocks, or 56 bytes.
        const int yStride = static_cast<int>(info->comp_info[0].width_in_blocks) * DCTSIZE;
        const int cStride = static_cast<int>(info->comp_info[1].width_in_blocks) * DCTSIZE;
        JSAMPARRAY planes[3];
        JSAMPROW rows[3][16];
        // One block of 16 luma and 8 chroma rows, from the library's pool.
        JSAMPARRAY yBlock = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info),
                                                       JPOOL_IMAGE, yStride, 16);
        JSAMPARRAY uBlock = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info),
                                                       JPOOL_IMAGE, cStride, 8);
        JSAMPARRAY vBlock = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info),
                                                       JPOOL_IMAGE, cStride, 8);
        // The library wants an array of row pointers per plane; these point into the pool block,
        // so each read refills the same memory.
        for (int i = 0; i < 16; i++) rows[0][i] = yBlock[i];
        for (int i = 0; i < 8; i++) {
            rows[1][i] = uBlock[i];
            rows[2][i] = vBlock[i];
        }
        planes[0] = rows[0];
        planes[1] = rows[1];
        planes[2] = rows[2];
        // The library advances output_scanline by 16 for each block read, so the loop keeps no
        // counter of its own.
        while (info->output_scanline < info->output_height) {
            const int first = static_cast<int>(info->output_scanline);
            if (jpeg_read_raw_data(info, planes, 16) == 0) break;
            // The last block may be partly padding: for a height of 90 it starts at row 80 and
            // count is 10. count is in luma rows; the chroma planes hold half as many.
            const int count = height - first < 16 ? height - first : 16;
            // The strides are the distance between the first two row pointers, which relies on the
            // pool laying out so small a block in one evenly spaced piece. The sink must use or
            // copy the rows before it returns, since the next read overwrites them.
            sink->yuv_rows(sink->context, width, height, first, count, yBlock[0],
                           static_cast<int>(yBlock[1] - yBlock[0]), uBlock[0], vBlock[0],
                           static_cast<int>(uBlock[1] - uBlock[0]));
        }
    } else {
        // Set before jpeg_start_decompress, so the library does the upsampling and conversion. A
        // colour space it cannot turn into RGB ends in errorExit.
        info->out_color_space = JCS_RGB;
        jpeg_start_decompress(info);
        JSAMPARRAY row = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info),
                                                    JPOOL_IMAGE, width * 3, 1);
        // One row buffer serves the whole picture, so the pointer given to rgb_row is good only
        // during that call. A sink without rgb_row still has the picture decoded, which lets
        // errors in the data show.
        while (info->output_scanline < info->output_height) {
            const int at = static_cast<int>(info->output_scanline);
            if (jpeg_read_scanlines(info, row, 1) != 1) break;
            if (sink->rgb_row) sink->rgb_row(sink->context, width, height, at, row[0]);
        }
    }
    // If a loop above stopped early, the library raises an error here for the rows not read, so a
    // partial picture does not return 0.
    jpeg_finish_decompress(info);
    return 0;
}

// jpeg_set_defaults comes first because it overwrites the tables and coding options set after it.
// It also reads the input colour space, which the caller must have filled in.
void applyParams(jpeg_compress_struct* info, const jpeg_kit_encode_params* params) {
    jpeg_set_defaults(info);
    unsigned luma[64], chroma[64];
    jpeg_kit_quality_table(params->quality, false, luma);
    jpeg_kit_quality_table(params->quality, true, chroma);
    // Scale 100: the tables as given (they are already in 1..255).
    jpeg_add_quant_table(info, 0, luma, 100, TRUE);
    // Slots 0 and 1 are the ones the library's YCbCr setup assigns to luma and chroma. The last
    // argument holds entries to the 8-bit baseline range.
    jpeg_add_quant_table(info, 1, chroma, 100, TRUE);
    // Counted in MCUs; 0 writes no restart markers.
    info->restart_interval = static_cast<unsigned>(params->restart_interval);
    info->optimize_coding = params->optimize_huffman ? TRUE : FALSE;
}

}  // namespace

// Gives the scaled table in row-major order, the order jpeg_add_quant_table expects. A quality of
// 0 or less returns the base table unchanged, the same result as quality 50.
void jpeg_kit_quality_table(int quality, bool chrominance, unsigned out[64]) {
    const unsigned* base = chrominance ? kChrominance : kLuminance;
    if (quality <= 0) {
        memcpy(out, base, 64 * sizeof(unsigned));
        return;
    }
    if (quality > 100) quality = 100;
    // Quality 75 gives scale 50, so a base entry of 16 becomes (16 * 50 + 50) / 100 = 8. Quality
    // 10 gives 500 and turns 16 into 80. The early return above keeps the division from meeting
    // zero.
    const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int i = 0; i < 64; i++) {
        long value = (base[i] * scale + 50) / 100;
        // Both ends are reached: quality 100 has scale 0, which would make each entry 0, an
        // illegal divisor, so it becomes 1. At quality 10 a base of 99 gives 495 and is cut to
        // 255.
        if (value < 1) value = 1;
        if (value > 255) value = 255;
        out[i] = static_cast<unsigned>(value);
    }
}

int jpeg_kit_decode(const uint8_t* data, size_t length, const jpeg_kit_sink* sink) {
    if (!data || length == 0 || !sink) return CODEC_KIT_E_INVALID;
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = errorExit;
    errors.base.output_message = quietMessage;
    jpeg_create_decompress(&info);
    // A library error in the calls below comes back here as a second, nonzero return. Destroying
    // info also frees the row buffers, as they come from its pool.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return CODEC_KIT_E_INVALID;
    }
    // The library reads the caller's bytes in place, so data must stay valid until the decode
    // ends.
    jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
    // TRUE demands a picture: a stream holding only tables is an error.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return CODEC_KIT_E_INVALID;
    }
    // The size is known once the header is read, and is checked before decodeBody allocates rows
    // by it. The separate code tells an oversized picture from a damaged one.
    if (info.image_width > JPEG_KIT_MAX_SIDE || info.image_height > JPEG_KIT_MAX_SIDE) {
        jpeg_destroy_decompress(&info);
        return CODEC_KIT_E_UNSUPPORTED;
    }
    const int status = decodeBody(&info, sink);
    jpeg_destroy_decompress(&info);
    return status;
}

namespace {

// Filled in by jpeg_mem_dest. Starting with a null buffer and size 0 makes the library allocate
// the output with malloc, hence free rather than delete.
struct Destination {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// The start, parameters and end shared by both encoders; rows() feeds the picture.
template <typename Rows>
int encodeWith(int width, int height, J_COLOR_SPACE space, const jpeg_kit_encode_params* params,
               bool raw, Rows rows, std::vector<uint8_t>* out) {
    jpeg_compress_struct info;
    ErrorManager errors;
    Destination destination;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = errorExit;
    errors.base.output_message = quietMessage;
    jpeg_create_compress(&info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        free(destination.buffer);
        return CODEC_KIT_E_LIBRARY;
    }
    jpeg_mem_dest(&info, &destination.buffer, &destination.size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = space;
    // Must follow the component count and colour space above, since the defaults are derived from
    // them, and precede the raw setup below, which it would undo.
    applyParams(&info, params);
    if (raw) {
        // jpeg_set_colorspace rewrites the component entries, sampling factors included, so the
        // factors are set after it. The RGB path needs none of this: the library's defaults
        // already convert to YCbCr with 2x2 luma.
        jpeg_set_colorspace(&info, JCS_YCbCr);
        info.raw_data_in = TRUE;
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; c++)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    // TRUE writes the quantisation and Huffman tables into the stream, so each picture can be
    // decoded alone.
    jpeg_start_compress(&info, TRUE);
    rows(&info);
    jpeg_finish_compress(&info);
    // The size is final only after jpeg_finish_compress has flushed the output. The bytes are
    // appended, so whatever out already held stays in front.
    out->insert(out->end(), destination.buffer, destination.buffer + destination.size);
    jpeg_destroy_compress(&info);
    free(destination.buffer);
    return 0;
}

}  // namespace

int jpeg_kit_encode_yuv420(const uint8_t* y, int y_stride, const uint8_t* u, const uint8_t* v,
                           int chroma_stride, int width, int height,
                           const jpeg_kit_encode_params* params, std::vector<uint8_t>* out) {
    // The OR has its lowest bit set if either side is odd; 4:2:0 input needs both even so that the
    // chroma planes are exactly half as wide and high.
    if (!y || !u || !v || !params || !out || width <= 0 || height <= 0 || (width | height) & 1 ||
        width > JPEG_KIT_MAX_SIDE || height > JPEG_KIT_MAX_SIDE)
        return CODEC_KIT_E_INVALID;
    return encodeWith(
        width, height, JCS_YCbCr, params, true,
        [&](jpeg_compress_struct* info) {
            // Only row pointers are built here; the library reads the caller's planes directly,
            // without an intermediate copy.
            JSAMPROW yRows[16], uRows[8], vRows[8];
            JSAMPARRAY planes[3] = {yRows, uRows, vRows};
            while (info->next_scanline < info->image_height) {
                const int first = static_cast<int>(info->next_scanline);
                // Rows past the bottom repeat the last one.
                for (int i = 0; i < 16; i++) {
                    // The library takes 16 luma rows per call even at the bottom. With height 90
                    // the last block starts at 80: rows 80 to 89 are real, and row 89 then fills
                    // the other six.
                    const int row = first + i < height ? first + i : height - 1;
                    yRows[i] = const_cast<uint8_t*>(y + static_cast<ptrdiff_t>(row) * y_stride);
                }
                for (int i = 0; i < 8; i++) {
                    // The same rule at half height: for height 90, chroma rows 40 to 44 are
                    // followed by row 44 three more times.
                    const int row = first / 2 + i < height / 2 ? first / 2 + i : height / 2 - 1;
                    uRows[i] =
                        const_cast<uint8_t*>(u + static_cast<ptrdiff_t>(row) * chroma_stride);
                    vRows[i] =
                        const_cast<uint8_t*>(v + static_cast<ptrdiff_t>(row) * chroma_stride);
                }
                // Advances next_scanline by 16, which ends the loop even where the height is no
                // multiple of 16.
                jpeg_write_raw_data(info, planes, 16);
            }
        },
        out);
}

// Odd sizes are accepted here, unlike in the planar encoder, because the library makes the chroma
// planes and pads the edges itself.
int jpeg_kit_encode_rgb24(const uint8_t* rgb, int stride, int width, int height,
                          const jpeg_kit_encode_params* params, std::vector<uint8_t>* out) {
    if (!rgb || !params || !out || width <= 0 || height <= 0 || width > JPEG_KIT_MAX_SIDE ||
        height > JPEG_KIT_MAX_SIDE)
        return CODEC_KIT_E_INVALID;
    return encodeWith(
        width, height, JCS_RGB, params, false,
        [&](jpeg_compress_struct* info) {
            while (info->next_scanline < info->image_height) {
                // The offset is computed in ptrdiff_t so a large picture cannot overflow int. The
                // cast drops const only to fit the library's type; the row is just read.
                JSAMPROW row = const_cast<uint8_t*>(
                    rgb + static_cast<ptrdiff_t>(info->next_scanline) * stride);
                jpeg_write_scanlines(info, &row, 1);
            }
        },
        out);
}
