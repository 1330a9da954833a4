// The CAVLC macroblock reader: the slice data of I and P slices whose
// picture parameter set selects CAVLC, parsed and reconstructed into the
// picture record. Decoding thread only.
#pragma once

#include <cstdint>

struct bitstream_reader;
struct h264_mb_picture;
struct h264_slice_header;

// Decodes the macroblocks of an I or P slice from the reader (after the header).
// Answers 0 or a status of h264_decoder_status.h.
uint32_t h264_cavlc_decode_slice(h264_mb_picture* p, bitstream_reader* reader,
                                 const h264_slice_header* header);
