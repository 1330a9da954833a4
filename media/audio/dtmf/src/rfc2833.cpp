/*
 * Converts between telephone-event payloads and the program's own forms, in two independent
 * halves. The decoder is reached through the module table; its context holds no decoding state, so
 * each payload is turned into a record on its own. The sender is a small state machine in the
 * caller's struct: rfc2833_sender_start loads it, and each rfc2833_sender_next call uses up one
 * period until index reaches digit_count.
 */
#include "media/audio/dtmf/rfc2833.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"

// Telephone-event payload (RFC 4733 section 2.3):
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |     event     |E|R| volume    |          duration             |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

namespace {

// The marker is set on creation and checked on each later use of the context; nothing is carried
// from one payload to the next.
struct Rfc2833Decoder {
    uint32_t marker;
};

const char kMarkerName[] = "rfc2833 decoder";

}  // namespace

const audio_codec_module rfc2833_decoder_module = {rfc2833_decoder_create, rfc2833_decoder_destroy,
                                                   rfc2833_decoder_process, nullptr,
                                                   RFC2833_CODEC_NAMES};

void rfc2833_install_module() {
    // A slot of the registry's own list is never refused.
    (void)audio_codec_install_decoder(AUDIO_CODEC_SLOT_RFC2833, &rfc2833_decoder_module);
}

void* rfc2833_decoder_create(const audio_codec_type* codec_type) {
    // The name must match exactly, case included.
    if (!codec_type || !codec_type->name || strcmp(codec_type->name, RFC2833_CODEC_NAMES) != 0)
        return nullptr;
    auto* decoder = static_cast<Rfc2833Decoder*>(vn_calloc(sizeof(Rfc2833Decoder), kMarkerName));
    if (!decoder) return nullptr;
    media_marker_set(&decoder->marker);
    return decoder;
}

void rfc2833_decoder_destroy(void* context) {
    if (!context) return;
    auto* decoder = static_cast<Rfc2833Decoder*>(context);
    // The marker is checked and retired before the memory is freed, since it lives inside that
    // memory.
    media_marker_check(&decoder->marker, kMarkerName);
    media_marker_destroy(&decoder->marker, kMarkerName);
    vn_free(decoder);
}

int rfc2833_decoder_process(void* context, const uint8_t* payload, int payload_bytes,
                            int* /*input_used*/, uint8_t* output, int output_capacity,
                            int* output_used) {
    if (!context || !output) return dtmf_error(audio_error_kind::invalid);
    media_marker_check(&static_cast<Rfc2833Decoder*>(context)->marker, kMarkerName);
    // Checked before anything is written, so a refused call leaves both output and *output_used as
    // they were.
    if (output_capacity < RFC2833_RECORD_BYTES) return dtmf_error(audio_error_kind::capacity);
    // Zeroed first, so a null or short payload still yields a full record, with valid at 0.
    rfc2833_event_record record{};
    if (payload && payload_bytes >= RFC2833_PAYLOAD_BYTES) {
        record.valid = 1;
        record.event = payload[0];
        // The mask drops the end bit (0x80) and the reserved bit (0x40): 0x8A gives volume 10.
        record.volume = payload[1] & 0x3F;
        // Big-endian on the wire: bytes 0x03 0x20 give 800.
        record.duration = static_cast<uint16_t>(payload[2] << 8 | payload[3]);
    }
    // Copied bytewise because output is a plain byte buffer that need not be aligned for the
    // record.
    memcpy(output, &record, sizeof record);
    if (output_used) *output_used = RFC2833_RECORD_BYTES;
    return AUDIO_OK;
}

int rfc2833_event_code(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit == '*') return 10;
    if (digit == '#') return 11;
    return -1;
}

void rfc2833_sender_start(rfc2833_sender* sender, const char* digits, int count, int repeats,
                          uint32_t rtp_clock_rate) {
    if (!sender) return;
    *sender = rfc2833_sender{};
    // A null string counts as empty and a negative count as 0, which leaves the sender idle.
    const int n = digits ? std::clamp(count, 0, RFC2833_MAX_DIGITS) : 0;
    if (n > 0) memcpy(sender->digits, digits, static_cast<size_t>(n));
    sender->digit_count = n;
    sender->repeats = std::max(repeats, 1);
    // A clock of 8000 gives 800; the cap keeps rates above 655350 from wrapping in the 16-bit
    // field.
    sender->duration = static_cast<uint16_t>(std::min<uint32_t>(rtp_clock_rate / 10, 0xFFFF));
}

bool rfc2833_sender_active(const rfc2833_sender* sender) {
    return sender && sender->index < sender->digit_count;
}

int rfc2833_sender_next(rfc2833_sender* sender, uint8_t payload[RFC2833_PAYLOAD_BYTES],
                        bool* first_of_digit) {
    if (first_of_digit) *first_of_digit = false;
    if (!rfc2833_sender_active(sender) || !payload) return 0;
    // Read before sent advances below; an idle sender or a null payload has already returned with
    // the flag false and no period used.
    if (first_of_digit) *first_of_digit = sender->sent == 0;
    const int event = rfc2833_event_code(sender->digits[sender->index]);
    // With repeats = 3 the periods have sent = 0, 1, 2 and the last is the one at 2; with repeats
    // = 1 a digit's first period is also its last.
    const bool last = sender->sent + 1 >= sender->repeats;
    int written = 0;
    if (event >= 0) {
        payload[0] = static_cast<uint8_t>(event);
        // The last packet of '5' at a clock of 8000 is 05 89 03 20, the earlier ones 05 09 03 20.
        payload[1] = static_cast<uint8_t>((last ? RFC2833_END_BIT : 0) | RFC2833_VOLUME);
        payload[2] = static_cast<uint8_t>(sender->duration >> 8);
        payload[3] = static_cast<uint8_t>(sender->duration & 0xFF);
        written = RFC2833_PAYLOAD_BYTES;
    }
    // Runs for characters without an event code too, so a ',' still takes its full number of
    // periods.
    if (last) {
        sender->index++;
        sender->sent = 0;
    } else {
        sender->sent++;
    }
    return written;
}
