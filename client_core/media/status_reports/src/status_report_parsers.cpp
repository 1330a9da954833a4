// The nine status-report parsers. Decoder, encoder and compose-pane keys are
// tables of (key, parse, accumulate, field offset); the others are written out.
#include "client_core/media/status_reports/status_report_parsers.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/data_structures/vn_number_parse.h"

namespace ClientCore {
namespace Media {

namespace {

// Turns the lines of a status report into fields of a StatusRecord. parseReportLines cuts the text
// into key and value and hands each pair to the parser the dispatcher chose; a parser writes to
// its own part of the record. Three parsers look the key up in a table of rules and store through
// field offsets, the others compare keys directly. The parsers hold no state: what must survive
// from one line to the next, such as the device being filled, lives in the record. A value that
// does not parse leaves its field as it was.
enum class Parse : uint8_t { Dec8, Dec16, Dec32, Hex32, Hex64, Fixed2, Text, Dec16And32 };

// One row of a table. The offset counts from the start of the part, such as DecoderStatus, not
// from the StatusRecord. The field there must have exactly the width that the parse kind writes,
// because storeField copies that many bytes with no check of its own.
struct FieldRule {
    const char* key;
    size_t keyLength;
    Parse parse;
    bool sum;
    size_t offset;
    size_t offset2;  // Dec16And32: the 32-bit field
};

// Takes the key length from the literal, without its NUL: "Ssrc" has N = 5 and gives 4.
template <size_t N>
constexpr FieldRule rule(const char (&key)[N], Parse parse, size_t offset, bool sum = false,
                         size_t offset2 = 0) {
    return FieldRule{key, N - 1, parse, sum, offset, offset2};
}

constexpr bool kSum = true;

#define VN_DEC_FIELD(f) offsetof(DecoderStatus, f)
// Several reports can reach one record before it is delivered. Rows with kSum add up over them,
// the others keep the latest value: PacketsReceived of 50 and then 70 gives 120, while
// DecodedWidth is the second report's. ReportPeriod is summed too, so the period covers the same
// span as the summed counters.
const FieldRule kDecoderRules[] = {
    rule("Ssrc", Parse::Hex32, VN_DEC_FIELD(ssrc)),
    rule("HighestSeq", Parse::Dec16And32, VN_DEC_FIELD(highestSeq16), false,
         VN_DEC_FIELD(highestSeq32)),
    rule("SrtpROC", Parse::Dec16, VN_DEC_FIELD(srtpRolloverCounter)),
    rule("PayloadType", Parse::Dec8, VN_DEC_FIELD(payloadType)),
    rule("ReportPeriod", Parse::Dec32, VN_DEC_FIELD(reportPeriodMs), kSum),
    rule("PacketsReceived", Parse::Dec32, VN_DEC_FIELD(packetsReceived), kSum),
    rule("PacketsDropped", Parse::Dec32, VN_DEC_FIELD(packetsDropped), kSum),
    rule("PacketsDroppedDecryptionFailed", Parse::Dec32,
         VN_DEC_FIELD(packetsDroppedDecryptionFailed)),
    rule("OctetsReceived", Parse::Dec32, VN_DEC_FIELD(octetsReceived), kSum),
    rule("FECPacketsReceived", Parse::Dec32, VN_DEC_FIELD(fecPacketsReceived), kSum),
    rule("PacketsFECRecovered", Parse::Dec32, VN_DEC_FIELD(packetsFecRecovered), kSum),
    rule("FramesDecoded", Parse::Dec32, VN_DEC_FIELD(framesDecoded), kSum),
    rule("UniqueFrames", Parse::Dec32, VN_DEC_FIELD(uniqueFrames), kSum),
    rule("DecodedWidth", Parse::Dec32, VN_DEC_FIELD(decodedWidth)),
    rule("DecodedHeight", Parse::Dec32, VN_DEC_FIELD(decodedHeight)),
    rule("DecodedOptimisedWidth", Parse::Dec32, VN_DEC_FIELD(decodedOptimisedWidth)),
    rule("DecodedOptimisedHeight", Parse::Dec32, VN_DEC_FIELD(decodedOptimisedHeight)),
    rule("RequestFir", Parse::Dec32, VN_DEC_FIELD(requestFir), kSum),
    rule("GainedSync", Parse::Dec32, VN_DEC_FIELD(gainedSync), kSum),
    rule("LostSync", Parse::Dec32, VN_DEC_FIELD(lostSync), kSum),
    rule("RepairFrames", Parse::Dec32, VN_DEC_FIELD(repairFrames), kSum),
    rule("DiscardableFrames", Parse::Dec32, VN_DEC_FIELD(discardableFrames), kSum),
    rule("IntraFrames", Parse::Dec32, VN_DEC_FIELD(intraFrames), kSum),
    rule("LTRFrames", Parse::Dec32, VN_DEC_FIELD(ltrFrames), kSum),
    rule("LargestPacketReceived", Parse::Dec32, VN_DEC_FIELD(largestPacketReceived)),
    rule("NetworkJitter", Parse::Dec32, VN_DEC_FIELD(networkJitterMs)),
    rule("RtpTimestampFrequency", Parse::Dec32, VN_DEC_FIELD(rtpTimestampFrequency)),
    rule("GapDuration", Parse::Dec32, VN_DEC_FIELD(gapDuration)),
    rule("BurstDuration", Parse::Dec32, VN_DEC_FIELD(burstDuration)),
    rule("GapDensity", Parse::Fixed2, VN_DEC_FIELD(gapDensity)),
    rule("BurstDensity", Parse::Fixed2, VN_DEC_FIELD(burstDensity)),
    rule("DecoderPassthroughConsumers", Parse::Dec16, VN_DEC_FIELD(decoderPassthroughConsumers)),
    rule("DecoderPassthroughExactConsumers", Parse::Dec16,
         VN_DEC_FIELD(decoderPassthroughExactConsumers)),
    rule("DecodedOriginalBitrate", Parse::Dec32, VN_DEC_FIELD(decodedOriginalBitrate)),
    rule("VnMediaControlFeatures", Parse::Text, VN_DEC_FIELD(vnMediaControlFeatures)),
};
#undef VN_DEC_FIELD

#define VN_ENC_FIELD(f) offsetof(EncoderStatus, f)
// The offsets are those of EncoderStatus, so this table works only with the record's encoder part
// as base. The report time has no row; the dispatcher sets it.
const FieldRule kEncoderRules[] = {
    rule("Ssrc", Parse::Hex32, VN_ENC_FIELD(ssrc)),
    rule("ReportPeriod", Parse::Dec32, VN_ENC_FIELD(reportPeriodMs), kSum),
    rule("LipSyncRTP", Parse::Hex32, VN_ENC_FIELD(lipSyncRtp)),
    rule("LipSyncNTP", Parse::Hex64, VN_ENC_FIELD(lipSyncNtp)),
    rule("PacketsSent", Parse::Dec32, VN_ENC_FIELD(packetsSent), kSum),
    rule("OctetsSent", Parse::Dec32, VN_ENC_FIELD(octetsSent), kSum),
    rule("FramesSent", Parse::Dec32, VN_ENC_FIELD(framesSent), kSum),
    rule("TxPacingDelay", Parse::Dec32, VN_ENC_FIELD(txPacingDelay)),
    rule("TxPacingTunedRate", Parse::Dec32, VN_ENC_FIELD(txPacingTunedRate)),
    rule("EncoderConsumers", Parse::Dec16, VN_ENC_FIELD(encoderConsumers)),
    rule("EncoderConsumerWidth", Parse::Dec16, VN_ENC_FIELD(encoderConsumerWidth)),
    rule("EncoderConsumerHeight", Parse::Dec16, VN_ENC_FIELD(encoderConsumerHeight)),
    rule("EncoderConsumerPeriod", Parse::Dec16, VN_ENC_FIELD(encoderConsumerPeriod)),
    rule("VnMediaControlFeatures", Parse::Text, VN_ENC_FIELD(vnMediaControlFeatures)),
};
#undef VN_ENC_FIELD

#define VN_PANE_FIELD(f) offsetof(ComposePaneStatus, f)
// No row sums: these are positions and sizes, and the last report before delivery wins.
const FieldRule kComposePaneRules[] = {
    rule("ComposeSurfaceWidth", Parse::Dec32, VN_PANE_FIELD(composeSurfaceWidth)),
    rule("ComposeSurfaceHeight", Parse::Dec32, VN_PANE_FIELD(composeSurfaceHeight)),
    rule("PaneSurfaceX", Parse::Dec32, VN_PANE_FIELD(paneSurfaceX)),
    rule("PaneSurfaceY", Parse::Dec32, VN_PANE_FIELD(paneSurfaceY)),
    rule("PaneSurfaceWidth", Parse::Dec32, VN_PANE_FIELD(paneSurfaceWidth)),
    rule("PaneSurfaceHeight", Parse::Dec32, VN_PANE_FIELD(paneSurfaceHeight)),
    rule("PaneSourceWidth", Parse::Dec32, VN_PANE_FIELD(paneSourceWidth)),
    rule("PaneSourceHeight", Parse::Dec32, VN_PANE_FIELD(paneSourceHeight)),
};
#undef VN_PANE_FIELD

// Keys point into the report and have no NUL, hence the counted compare. Equal length is required,
// so "PacketsDropped" does not match "PacketsDroppedDecryptionFailed".
bool keyIs(const char* key, size_t keyLength, const char* name, size_t nameLength) {
    return keyLength == nameLength && std::memcmp(key, name, nameLength) == 0;
}

template <size_t N>
bool keyIs(const char* key, size_t keyLength, const char (&name)[N]) {
    return keyIs(key, keyLength, name, N - 1);
}

// Names end up in control texts: truncated, control characters as blanks.
void copyText(char* out, const char* value, size_t length) {
    // One byte is kept for the NUL, so out must have room for kStatusTextSize bytes.
    size_t n = length < kStatusTextSize - 1 ? length : kStatusTextSize - 1;
    for (size_t i = 0; i < n; ++i) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
        // fall below 0x20 and turn into blanks.
        unsigned char c = static_cast<unsigned char>(value[i]);
        out[i] = (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    }
    out[n] = '\0';
}

// The type of value decides how many bytes are read and written. memcpy lets the field be reached
// through a byte pointer without alignment or aliasing trouble. Sums are unsigned and wrap: a
// 32-bit 4294967290 plus 10 becomes 4.
template <typename T>
void storeField(unsigned char* base, size_t offset, T value, bool sum) {
    if (sum) {
        T old;
        std::memcpy(&old, base + offset, sizeof old);
        value = static_cast<T>(old + value);
    }
    std::memcpy(base + offset, &value, sizeof value);
}

// Each numeric kind parses into a local of the field's width and stores on success alone, so a bad
// value keeps what an earlier report left in the record.
void applyRule(unsigned char* base, const FieldRule& r, const char* value, size_t length) {
    switch (r.parse) {
        case Parse::Dec8: {
            uint8_t v;
            if (vn_parse_u8_radix(&v, value, length, 10)) storeField(base, r.offset, v, r.sum);
            break;
        }
        case Parse::Dec16: {
            uint16_t v;
            if (vn_parse_u16_radix(&v, value, length, 10)) storeField(base, r.offset, v, r.sum);
            break;
        }
        case Parse::Dec32: {
            uint32_t v;
            if (vn_parse_u32_radix(&v, value, length, 10)) storeField(base, r.offset, v, r.sum);
            break;
        }
        case Parse::Hex32: {
            uint32_t v;
            if (vn_parse_u32_radix(&v, value, length, 16)) storeField(base, r.offset, v, r.sum);
            break;
        }
        case Parse::Hex64: {
            uint64_t v;
            if (vn_parse_u64_radix(&v, value, length, 16)) storeField(base, r.offset, v, r.sum);
            break;
        }
        case Parse::Fixed2: {
            uint32_t v;
            if (vn_parse_fixed_u32(&v, value, length, 2)) storeField(base, r.offset, v, r.sum);
            break;
        }
        // The same digits are parsed twice, and each field is stored on the success of its own
        // parse, so one can change while the other stays.
        case Parse::Dec16And32: {
            uint16_t v16;
            uint32_t v32;
            if (vn_parse_u16_radix(&v16, value, length, 10)) storeField(base, r.offset, v16, r.sum);
            if (vn_parse_u32_radix(&v32, value, length, 10))
                storeField(base, r.offset2, v32, r.sum);
            break;
        }
        // The sum flag plays no part for texts; a new text replaces the old one. The field must be
        // an array of kStatusTextSize bytes.
        case Parse::Text:
            copyText(reinterpret_cast<char*>(base + r.offset), value, length);
            break;
    }
}

// Finds the key's rule and applies it; values that are empty or absent do not
// parse.
template <size_t N>
void parseByTable(const FieldRule (&rules)[N], unsigned char* base, const char* key,
                  size_t keyLength, const char* value, size_t valueLength) {
    if (!value || valueLength == 0) return;
    // A key without a row falls out of the loop and is ignored, so a report may carry keys these
    // tables do not know.
    for (const FieldRule& r : rules) {
        if (keyIs(key, keyLength, r.key, r.keyLength)) {
            applyRule(base, r, value, valueLength);
            return;
        }
    }
}

// A line without a blank arrives with a null value, one that ends at its blank with length 0. The
// parsers test this before they use memchr or index the value.
bool hasValue(const char* value, size_t valueLength) {
    return value && valueLength > 0;
}

// "index/count" of the enumerations' "Device" lines: index 0 is the first,
// index count - 1 (or a count of 0) the last.
void parseDeviceLine(uint8_t* first, uint8_t* last, const char* value, size_t length) {
    const char* slash = static_cast<const char*>(std::memchr(value, '/', length));
    // Without a slash, or with nothing before it, the line is ignored and both marks stay as they
    // are.
    if (!slash || slash == value) return;
    size_t indexLength = static_cast<size_t>(slash - value);
    size_t countLength = length - indexLength - 1;
    uint32_t index;
    uint32_t count;
    if (countLength == 0 || !vn_parse_u32_radix(&index, value, indexLength, 10) ||
        !vn_parse_u32_radix(&count, slash + 1, countLength, 10)) {
        return;
    }
    // The marks are only set here, not cleared. "0/1" sets both, "3/4" sets last because 3 == 4 -
    // 1. The test for count 0 comes first, since 0 - 1 would wrap to the largest number.
    if (index == 0) *first = 1;
    if (count == 0 || index == count - 1) *last = 1;
}

// Splits value at commas into at most N parts; returns how many it found.
template <size_t N>
size_t splitAtCommas(const char* value, size_t length, const char* (&parts)[N],
                     size_t (&lengths)[N]) {
    size_t count = 0;
    size_t start = 0;
    // Stops after N parts even if more commas follow. With N = 3, "640,480,30,x" gives parts at 0,
    // 4 and 8 with lengths 3, 3 and 2, and the x is not looked at.
    while (count < N) {
        const void* comma = std::memchr(value + start, ',', length - start);
        size_t stop = comma ? static_cast<size_t>(static_cast<const char*>(comma) - value) : length;
        parts[count] = value + start;
        lengths[count] = stop - start;
        ++count;
        if (!comma) break;
        // After a comma at the very end, start equals length: the next search covers zero bytes
        // and yields an empty part, which the caller has to refuse.
        start = stop + 1;
    }
    return count;
}

// "width,height,rate[,...]": the rate with one decimal.
bool parseResolution(CameraResolution* out, const char* value, size_t length) {
    const char* parts[3];
    size_t lengths[3];
    if (splitAtCommas(value, length, parts, lengths) < 3) return false;
    for (size_t partLength : lengths) {
        if (partLength == 0) return false;
    }
    // Parsed into a local first, so a line that fails at its second or third number leaves the
    // caller's slot untouched.
    CameraResolution r;
    if (!vn_parse_u32_radix(&r.width, parts[0], lengths[0], 10) ||
        !vn_parse_u32_radix(&r.height, parts[1], lengths[1], 10) ||
        !vn_parse_fixed_u32(&r.frameRate, parts[2], lengths[2], 1)) {
        return false;
    }
    *out = r;
    return true;
}

// "Playback" / "Capture": a number, '*' after it marks the device selected; 0
// clears the mark.
void parseSelection(uint32_t* number, uint8_t* selected, const char* value, size_t length) {
    // Reads the last character, so the value must not be empty; the caller has tested that with
    // hasValue.
    bool star = value[length - 1] == '*';
    size_t numberLength = star ? length - 1 : length;
    uint32_t n;
    if (numberLength == 0 || !vn_parse_u32_radix(&n, value, numberLength, 10)) return;
    *number = n;
    // "3*" stores 3 and sets the mark, a plain "3" stores 3 and leaves the mark alone. The test
    // for 0 comes last, so "0*" ends up unmarked.
    if (star) *selected = 1;
    if (n == 0) *selected = 0;
}

// strtod over a counted value; out-of-range and non-finite values do not parse.
bool parseFloat(float* out, const char* value, size_t length) {
    char buffer[64];
    // strtod needs a NUL, but the value is followed by the rest of the report, so it is copied. At
    // most 63 characters fit beside the NUL; longer values are refused, not cut.
    if (length >= sizeof buffer) return false;
    std::memcpy(buffer, value, length);
    buffer[length] = '\0';
    char* end = nullptr;
    double d = std::strtod(buffer, &end);
    // end == buffer means that no number was found; characters after a number are tolerated. 1e39
    // is finite as a double but above FLT_MAX, and converting it to float would be undefined.
    if (end == buffer || !std::isfinite(d) || std::fabs(d) > FLT_MAX) return false;
    *out = static_cast<float>(d);
    return true;
}

}  // namespace

// Marks the part present before looking at the value, so any complete line is enough, even one
// with an unknown key.
void FirParser::parseLine(StatusRecord* record, const char* key, size_t keyLength,
                          const char* value, size_t valueLength) const {
    record->fir.present = 1;
    if (!hasValue(value, valueLength)) return;
    if (keyIs(key, keyLength, "Ssrc")) {
        uint32_t v;
        if (vn_parse_u32_radix(&v, value, valueLength, 16)) record->fir.ssrc = v;
    } else if (keyIs(key, keyLength, "PayloadType")) {
        uint8_t v;
        if (vn_parse_u8_radix(&v, value, valueLength, 10)) record->fir.payloadType = v;
    }
}

// The base must be the very struct the table's offsets were taken from; the cast hides a mix-up
// from the compiler. The same holds for the encoder and compose-pane parsers.
void DecoderReportParser::parseLine(StatusRecord* record, const char* key, size_t keyLength,
                                    const char* value, size_t valueLength) const {
    parseByTable(kDecoderRules, reinterpret_cast<unsigned char*>(&record->decoder), key, keyLength,
                 value, valueLength);
}

void EncoderReportParser::parseLine(StatusRecord* record, const char* key, size_t keyLength,
                                    const char* value, size_t valueLength) const {
    parseByTable(kEncoderRules, reinterpret_cast<unsigned char*>(&record->encoder), key, keyLength,
                 value, valueLength);
}

void ComposePaneReportParser::parseLine(StatusRecord* record, const char* key, size_t keyLength,
                                        const char* value, size_t valueLength) const {
    parseByTable(kComposePaneRules, reinterpret_cast<unsigned char*>(&record->composePane), key,
                 keyLength, value, valueLength);
}

// Lines depend on their order: "Name" opens an entry, and the "FriendlyName" and "Resolution"
// lines after it go to the entry opened last.
void CameraDeviceEnumerationParser::parseLine(StatusRecord* record, const char* key,
                                              size_t keyLength, const char* value,
                                              size_t valueLength) const {
    CameraEnumerationStatus& cameras = record->cameras;
    if (!hasValue(value, valueLength)) return;
    if (keyIs(key, keyLength, "Device")) {
        parseDeviceLine(&cameras.first, &cameras.last, value, valueLength);
    } else if (keyIs(key, keyLength, "Name")) {
        if (cameras.count >= kMaxCameraDevices) {
            // The table is full. The lines that follow describe the device just refused, and
            // without this mark they would be written into the last stored entry.
            cameras.skipping = 1;
            return;
        }
        CameraDeviceEntry& entry = cameras.devices[cameras.count++];
        // Clears the slot, so that the friendly name and resolution count start empty even if no
        // line sets them.
        entry = CameraDeviceEntry{};
        copyText(entry.name, value, valueLength);
        cameras.skipping = 0;
    } else if (cameras.count == 0 || cameras.skipping) {
        return;
    } else if (keyIs(key, keyLength, "FriendlyName")) {
        copyText(cameras.devices[cameras.count - 1].friendlyName, value, valueLength);
    } else if (keyIs(key, keyLength, "Resolution")) {
        CameraDeviceEntry& entry = cameras.devices[cameras.count - 1];
        if (entry.resolutionCount >= kMaxCameraResolutions) {
            std::printf("Too many resolutions from camera\n");
            return;
        }
        // The slot after the last resolution is the target and is counted only on success, so a
        // bad line leaves no gap and the next one uses the same slot.
        if (parseResolution(&entry.resolutions[entry.resolutionCount], value, valueLength))
            ++entry.resolutionCount;
    }
}

void AudioIoReportParser::parseLine(StatusRecord* record, const char* key, size_t keyLength,
                                    const char* value, size_t valueLength) const {
    if (!hasValue(value, valueLength)) return;
    if (keyIs(key, keyLength, "MicMuted")) {
        // Only the first character counts: a leading '1' means muted, anything else not muted.
        record->audioIo.micMuted = value[0] == '1';
    } else if (keyIs(key, keyLength, "MicVolume")) {
        uint8_t v;
        if (vn_parse_u8_radix(&v, value, valueLength, 10)) record->audioIo.micVolume = v;
    }
}

// Works like the camera parser: "Name" opens an entry, later lines fill it, and skipping drops the
// lines of a device that no longer fits.
void AudioDeviceEnumerationParser::parseLine(StatusRecord* record, const char* key,
                                             size_t keyLength, const char* value,
                                             size_t valueLength) const {
    AudioDeviceEnumerationStatus& devices = record->audioDevices;
    if (!hasValue(value, valueLength)) return;
    if (keyIs(key, keyLength, "Device")) {
        parseDeviceLine(&devices.first, &devices.last, value, valueLength);
    } else if (keyIs(key, keyLength, "Name")) {
        if (devices.count >= kMaxAudioDevices) {
            devices.skipping = 1;
            return;
        }
        AudioDeviceEntry& entry = devices.devices[devices.count++];
        entry = AudioDeviceEntry{};
        copyText(entry.name, value, valueLength);
        devices.skipping = 0;
    } else if (devices.count == 0 || devices.skipping) {
        return;
    } else if (keyIs(key, keyLength, "Guid")) {
        copyText(devices.devices[devices.count - 1].guid, value, valueLength);
    } else if (keyIs(key, keyLength, "Playback")) {
        AudioDeviceEntry& entry = devices.devices[devices.count - 1];
        // Playback and capture each have a number and a mark of their own, so one device can be
        // selected for both.
        parseSelection(&entry.playback, &entry.playbackSelected, value, valueLength);
    } else if (keyIs(key, keyLength, "Capture")) {
        AudioDeviceEntry& entry = devices.devices[devices.count - 1];
        parseSelection(&entry.capture, &entry.captureSelected, value, valueLength);
    }
}

// The key picks the field and one shared step parses the value. An unknown key leaves the pointer
// null, and a value that does not parse keeps the old level.
void MicrophoneLevelParser::parseLine(StatusRecord* record, const char* key, size_t keyLength,
                                      const char* value, size_t valueLength) const {
    if (!hasValue(value, valueLength)) return;
    float* field = nullptr;
    if (keyIs(key, keyLength, "CurrLevel")) {
        field = &record->microphoneLevel.currLevel;
    } else if (keyIs(key, keyLength, "PeakLevel")) {
        field = &record->microphoneLevel.peakLevel;
    } else if (keyIs(key, keyLength, "FloorLevel")) {
        field = &record->microphoneLevel.floorLevel;
    }
    if (field) parseFloat(field, value, valueLength);
}

// "<owner> <age> <kind> <level> <further> [<name>]": one active condition;
// what follows the fourth number (the condition's name) is not read.
void MediaDiagnosticsReportParser::parseLine(StatusRecord* record, const char*, size_t,
                                             const char* value, size_t valueLength) const {
    if (!hasValue(value, valueLength)) return;
    // The owner was split off as the key, so the value starts with the age. The line "7 120 11 2 0
    // x" gives 120, 11, 2 and 0: kind 11 at level 2.
    uint32_t numbers[4] = {0, 0, 0, 0};
    size_t count = 0;
    size_t start = 0;
    while (start < valueLength && count < 4) {
        const void* space = std::memchr(value + start, ' ', valueLength - start);
        size_t stop =
            space ? static_cast<size_t>(static_cast<const char*>(space) - value) : valueLength;
        // An empty piece (two blanks in a row) or a piece that is no number ends the reading; the
        // numbers before it stay counted and may be enough.
        if (stop == start || !vn_parse_u32_radix(&numbers[count], value + start, stop - start, 10))
            break;
        ++count;
        start = stop + 1;
    }
    if (count < 3) return;  // age, kind and level are needed
    uint32_t kind = numbers[1];
    uint32_t level = numbers[2];
    // Such a line does not raise the level. The count is tested because a missing fourth number
    // reads as 0; a line of kind 50 with three numbers still counts.
    if (kind == 50 && count == 4 && numbers[3] == 100) return;
    int index = mediaDiagnosticsLevelOfKind(kind);
    if (index < 0) return;
    uint32_t& field = record->mediaDiagnostics.diagnostics.words[index];
    // Keeps the highest level, as several lines, and several kinds, can share a word. The order of
    // the lines does not matter.
    if (level > field) field = level;
}

// One set for the whole process, built on first use. It can be shared because parseLine is const
// and writes to the record it is given.
const StatusReportParsers& statusReportParsers() {
    static const StatusReportParsers parsers;
    return parsers;
}

// Returns how many lines were handed to the parser, whether or not it could use them. Null lines
// or a null record give 0.
size_t parseReportLines(const StatusReportParser& parser, StatusRecord* record, const char* lines,
                        size_t length) {
    if (!lines || !record) return 0;
    if (length > kMaxStatusTextLength) length = kMaxStatusTextLength;
    const char* cursor = lines;
    const char* end = lines + length;
    size_t handed = 0;
    while (cursor < end) {
        const char* feed = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
        if (!feed) break;  // a last line without a line feed is ignored
        size_t lineLength = static_cast<size_t>(feed - cursor);
        // Splits at the first blank, so a value may contain blanks itself: "Name USB Mic" has 12
        // characters, a key of 4 and a value of 12 - 4 - 1 = 7, "USB Mic".
        const char* space = static_cast<const char*>(std::memchr(cursor, ' ', lineLength));
        if (space) {
            size_t keyLength = static_cast<size_t>(space - cursor);
            parser.parseLine(record, cursor, keyLength, space + 1, lineLength - keyLength - 1);
        } else {
            // A line without a blank, even an empty one, is still handed over: the Fir parser
            // marks its part present on it.
            parser.parseLine(record, cursor, lineLength, nullptr, 0);
        }
        ++handed;
        cursor = feed + 1;
    }
    return handed;
}

}  // namespace Media
}  // namespace ClientCore
