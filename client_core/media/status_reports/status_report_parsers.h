// The parsers of the media framework's status reports. A report is a name
// line and then lines of a key, one space and a value; each parser reads the
// lines of one report name into its part of a StatusRecord.
//
// parseReportLines cuts the text after the name line into lines at each line
// feed (a last line without one is ignored; at most kMaxStatusTextLength
// characters are read) and hands each line to the parser. Keys compare by
// length and bytes, case-sensitive; unknown keys and values that do not parse
// (empty ones included) leave the record as it was. Texts are truncated to
// kStatusTextSize - 1 characters, control characters stored as blanks.
//
// The parsers keep no state of their own: one process-wide instance each
// (statusReportParsers), usable from any thread on records the caller guards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/media/status_reports/status_record.h"

namespace ClientCore {
namespace Media {

// Longest report text read; the rest is ignored like a line without line feed.
constexpr size_t kMaxStatusTextLength = 256 * 1024;

class StatusReportParser {
public:
    virtual ~StatusReportParser() = default;
    // value is null (valueLength 0) for a line without a space.
    virtual void parseLine(StatusRecord* record, const char* key, size_t keyLength,
                           const char* value, size_t valueLength) const = 0;
};

class FirParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

class DecoderReportParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

class EncoderReportParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

class ComposePaneReportParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

// Prints "Too many resolutions from camera\n" on standard output for each
// resolution beyond kMaxCameraResolutions.
class CameraDeviceEnumerationParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

class AudioIoReportParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

class AudioDeviceEnumerationParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

class MicrophoneLevelParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

class MediaDiagnosticsReportParser : public StatusReportParser {
public:
    void parseLine(StatusRecord* record, const char* key, size_t keyLength, const char* value,
                   size_t valueLength) const override;
};

// The process-wide instances, made on first use.
struct StatusReportParsers {
    FirParser fir;
    DecoderReportParser decoder;
    EncoderReportParser encoder;
    ComposePaneReportParser composePane;
    CameraDeviceEnumerationParser cameras;
    AudioIoReportParser audioIo;
    AudioDeviceEnumerationParser audioDevices;
    MicrophoneLevelParser microphoneLevel;
    MediaDiagnosticsReportParser mediaDiagnostics;
};
const StatusReportParsers& statusReportParsers();

// Hands every complete line of lines (the text after the name line, at most
// length characters of it) to parser. Returns the number of lines handed on.
size_t parseReportLines(const StatusReportParser& parser, StatusRecord* record, const char* lines,
                        size_t length);

}  // namespace Media
}  // namespace ClientCore
