// Joins the framework's connection records to the audio engine's: the
// framework connects an output record to an input record; the output's
// change callback then connects the engine parts behind them.
#pragma once

#include <memory>

#include "media/media_framework/mf_connection.h"
#include "media/records/audio_connection/audio_connection.h"

// A producer's output: the framework's record and the engine output behind it.
// With forget set (the mixer, whose unconnected entries go at its next
// run) the engine connection is let go at a disconnect and the owner makes
// a new bridge for the next connect.
struct mf_audio_output_bridge {
    mf_audio_output_connection record;
    audio_output_connection* engine = nullptr;  // owned by the engine component
    bool forget = false;
};
// A consumer's input: the framework's record names the engine input (none
// once forgotten).
struct mf_audio_input_bridge {
    mf_audio_input_connection record;
    bool forget = false;
};

// Records for an engine connection (none in, none out). The engine output's
// producer_context and request must be set before the framework connects.
std::unique_ptr<mf_audio_output_bridge> mf_audio_output_bridge_make(audio_output_connection* engine,
                                                                    bool forget = false);
std::unique_ptr<mf_audio_input_bridge> mf_audio_input_bridge_make(audio_input_connection* engine,
                                                                  bool forget = false);
// Owner's destroy: undoes an engine connection the framework left (a
// client may destroy an object that is still connected).
void mf_audio_output_bridge_drop(mf_audio_output_bridge* bridge);
void mf_audio_input_bridge_drop(mf_audio_input_bridge* bridge);
