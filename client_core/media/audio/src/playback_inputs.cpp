/*
 * Keeps a table of which decoder feeds which input of the audio I/O object and makes the engine
 * connections to match. Attaching takes the first empty input and detaching empties one; both then
 * close gaps, so occupied inputs run unbroken from 0. The public methods take m_mutex, while
 * compactLocked expects it to be held. reset must supply the audio I/O handle before anything is
 * attached, because the connections use it.
 */
#include "client_core/media/audio/playback_inputs.h"

#include <cinttypes>

#include "client_core/media/audio/audio_environment.h"
#include "common/text_utils/text_writer.h"

namespace ClientCore {
namespace Media {

// Clears only the table; no connection is undone here.
void PlaybackInputs::reset(uint64_t audioIo) {
    VnStdLock hold(m_mutex);
    m_audioIo = audioIo;
    for (Entry& e : m_entries) e = Entry{};
}

bool PlaybackInputs::attach(uint64_t decoder, PlaybackHolder* holder) {
    if (!decoder) return false;
    VnStdLock hold(m_mutex);
    bool attached = false;
    // A decoder already in the table counts as attached: the loop below is skipped and its first
    // holder stays.
    for (const Entry& e : m_entries) attached = attached || e.decoder == decoder;
    for (uint32_t i = 0; i < kPlaybackInputs && !attached; ++i) {
        if (m_entries[i].decoder) continue;
        m_environment.connectIndexed(decoder, 0, m_audioIo, static_cast<uint8_t>(i));
        m_entries[i].decoder = decoder;
        m_entries[i].holder = holder;
        attached = true;
    }
    if (!attached) m_environment.print("Couldn't connect rx audio to output; run out of slots\n");
    compactLocked();
    return attached;
}

void PlaybackInputs::detach(uint64_t decoder) {
    if (!decoder) return;
    VnStdLock hold(m_mutex);
    for (uint32_t i = 0; i < kPlaybackInputs; ++i) {
        if (m_entries[i].decoder != decoder) continue;
        m_environment.disconnectIndexed(decoder, 0, m_audioIo, static_cast<uint8_t>(i));
        m_entries[i] = Entry{};
    }
    compactLocked();
}

void PlaybackInputs::compact() {
    VnStdLock hold(m_mutex);
    compactLocked();
}

// Fills each gap with the next occupied entry, which keeps the order. From {A, 0, B, C}, input 1
// takes B from 2, then input 2 takes C from 3, giving {A, B, C, 0}.
void PlaybackInputs::compactLocked() {
    for (uint32_t i = 0; i < kPlaybackInputs; ++i) {
        if (m_entries[i].decoder) continue;
        for (uint32_t j = i + 1; j < kPlaybackInputs; ++j) {
            if (!m_entries[j].decoder) continue;
            const uint64_t decoder = m_entries[j].decoder;
            // Disconnected from the old input first, so the decoder never feeds two inputs at
            // once.
            m_environment.disconnectIndexed(decoder, 0, m_audioIo, static_cast<uint8_t>(j));
            m_entries[i] = m_entries[j];
            m_entries[j] = Entry{};
            m_environment.connectIndexed(decoder, 0, m_audioIo, static_cast<uint8_t>(i));
            break;
        }
    }
}

uint64_t PlaybackInputs::decoderOn(uint32_t input) {
    VnStdLock hold(m_mutex);
    return input < kPlaybackInputs ? m_entries[input].decoder : 0;
}

void PlaybackInputs::writeDiagnostics(TextWriter* writer) {
    VnStdLock hold(m_mutex);
    for (uint32_t i = 0; i < kPlaybackInputs; ++i) {
        writer->printf("  Input %u: %L64u\n", i, m_entries[i].decoder);
        // The holder is called with m_mutex held, so playbackSsrc must not call back into this
        // object, and a holder must outlive its entry.
        if (m_entries[i].holder) {
            writer->printf("    playing back SSRC %x\n", m_entries[i].holder->playbackSsrc());
        }
    }
}

}  // namespace Media
}  // namespace ClientCore
