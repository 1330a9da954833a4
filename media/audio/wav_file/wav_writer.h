// The WAV writer records audio that reaches its input connection as a 16-bit
// mono PCM file whose header is valid after every frame: each write appends
// the samples and rewrites both sizes, so a file copied mid-recording is
// complete. Every frame is converted by its sample type to 16-bit mono; a
// new sample rate (a format message or a frame's own rate) restarts the file
// with a new header. The file is created 0600. A path that cannot be opened
// means no recording, and a failed write (a full or vanished file system)
// closes the file: each logs one line and the writer goes on taking frames.
//
// Owner: the caller of create. The input's operations run on the thread of
// whoever pushes into it (one producer); create and destroy on the owner's.
#pragma once

#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audioframe/audioframe.h"

typedef struct wav_writer wav_writer;

// path null: a writer that records nothing. Null only when out of memory.
wav_writer* wav_writer_create(const char* path);
// Flushes and closes the file; the input must be disconnected. Null is fine.
void wav_writer_destroy(wav_writer* writer);
audio_input_connection* wav_writer_get_input(wav_writer* writer);
// True when all the frame's samples were written.
[[nodiscard]] bool wav_writer_input(wav_writer* writer, audioframe* frame);
// Whether a file is open for writing (false after an open or write failure).
bool wav_writer_is_recording(wav_writer* writer);
