// The two playback inputs of the shared audio I/O object: input i of the
// table is connected to input i of the object. A receive audio half holds
// one from its start to its stop; a third is not played. After every change
// the taken entries move down so that the inputs in use are the first ones.
//
// Threads: receive halves start and stop on the session worker (under
// "mediaMutex" through the lock operations, without it when a session is
// destroyed); the diagnostics text reads the table on the GUI thread. One
// mutex guards the table; the connects and disconnects are sent under it so
// that the framework sees them in the table's order.
#pragma once

#include <cstdint>

#include "platform/annotations/annotated_mutex.h"

class TextWriter;

namespace ClientCore {
namespace Media {

class AudioEnvironment;

constexpr uint32_t kPlaybackInputs = 2;

// What the table knows of the receive half that holds an input.
class PlaybackHolder {
public:
    virtual ~PlaybackHolder() = default;
    // The SSRC of its statistics (the table's mutex held).
    virtual uint32_t playbackSsrc() = 0;
};

class PlaybackInputs {
public:
    explicit PlaybackInputs(AudioEnvironment& environment) : m_environment(environment) {}

    // The audio I/O object the inputs belong to; empties the table.
    void reset(uint64_t audioIo);
    // True when the decoder holds an input (already or now).
    bool attach(uint64_t decoder, PlaybackHolder* holder);
    void detach(uint64_t decoder);
    void compact();
    // The decoder on input i (0 when free).
    uint64_t decoderOn(uint32_t input);
    // "  Input %u: %L64u\n" per input and, when held, "    playing back SSRC %x\n".
    void writeDiagnostics(TextWriter* writer);

private:
    struct Entry {
        uint64_t decoder = 0;
        PlaybackHolder* holder = nullptr;  // the receive half; detaches before it goes
    };
    void compactLocked() VN_REQUIRES(m_mutex);

    AudioEnvironment& m_environment;  // process-wide or the test's
    VnStdMutex m_mutex;
    uint64_t m_audioIo VN_GUARDED_BY(m_mutex) = 0;
    Entry m_entries[kPlaybackInputs] VN_GUARDED_BY(m_mutex);
};

}  // namespace Media
}  // namespace ClientCore
