// "analysis": a measurement object for end-to-end quality tests. Audio
// input 0 takes the reference stream, audio input 1 (through a resync FIFO
// that aligns it to input 0's frames) the stream under test; video inputs 0
// and 1 take reference and received frames for the video analysis. Between
// "start" and "stop" both audio streams are recorded at 16000 Hz into two
// WAV files in the media data folder; on "stop" the audio comparison
// program runs on them and one "AnalysisReport" carries the video results,
// the resync FIFO's status line and the program's verdict.
//
// The comparison program is named by the media configuration key
// "audio_analysis_exe" (default "c:\bin\audio_compare.exe") and is started
// directly, without a command interpreter, with the two WAV file names as
// its arguments; its standard output, "<mos> <latency in samples>", goes to
// a text file. It may run "audio_analysis_timeout_ms" (default and most
// 60000) before it is killed. The temporary files are made 0600 with
// mkstemps and removed when the object goes.
//
// Threads: messages and periodic runs on the object's worker (the program
// runs there too, the worker waits for it); the audio entry on the thread
// of the producer of input 0; the video entries on the producers' workers.
// One lock inside serialises them.
#pragma once

#include <cstdint>

struct mf_object_call_table;
struct audio_input_connection;
struct mf_video_input_connection;

extern const mf_object_call_table mf_analysis_call_table;

// Tests reach the inputs of a live object through its context (as
// mf_call_object hands it): index 0 or 1, none otherwise. Audio input 0 is
// the object's own; 1 is the resync FIFO's.
audio_input_connection* mf_analysis_audio_input(void* object_context, int index);
mf_video_input_connection* mf_analysis_video_input(void* object_context, int index);
