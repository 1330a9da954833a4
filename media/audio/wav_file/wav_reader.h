// The WAV reader plays a 16-bit PCM WAV file (mono or stereo, 8000 to 48000
// Hz) in a loop into up to two audio outputs, 20 ms per block, from a thread
// of its own: paced by the real clock, or by the owner's pacing callback. A
// short last block is not pushed; the file then starts again from its first
// sample. While neither output is connected the reader waits.
//
// Owner: the caller of create. The callbacks run on the reader's thread;
// outputs are connected and disconnected on the owner's (each push holds
// the output's lock). Destroy stops and joins the thread; both outputs must
// be disconnected by then.
#pragma once

#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audioframe/audioframe.h"

typedef struct wav_reader wav_reader;

#define WAV_READER_MAX_OUTPUTS 2
// Larger files are refused (as unreadable): the image is held in memory.
#define WAV_READER_MAX_FILE_BYTES (256u * 1024u * 1024u)

// After every block.
typedef void (*wav_reader_block_callback)(void* user);
// After every block, with whether the data ended; false stops the thread.
typedef bool (*wav_reader_pacing_callback)(void* user, bool end_of_data);

// Null (and one log line with the parse code) for a file that cannot be
// read or is no valid WAV file: no thread is started then.
wav_reader* wave_reader_create(audioframe_context* afc, const char* path,
                               wav_reader_block_callback block, void* block_user,
                               wav_reader_pacing_callback pacing, void* pacing_user);
void wave_reader_destroy(wav_reader* reader);  // null is fine
// index 0 or 1; null for any other.
audio_output_connection* wav_reader_get_output(wav_reader* reader, int index);
// The parse code create saw last on this thread (0 after a success).
int wave_reader_last_error();
