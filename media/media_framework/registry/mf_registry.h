// Registration of the framework's object types, once per process. The client
// media layer calls both functions before it makes its first framework
// instance; any thread may call either again at any time, and each returns
// only once its types are in the registry. The two are independent: the
// order of the registry's places follows the order of the first calls.
// The object modules' own register functions (mf_audio_objects_register and
// its siblings, for the modules' tests) register the same tables under
// guards of their own: a process uses those or these, never both, or the
// registry holds a type twice.
#pragma once

// The media object types, in this order: audio_file, audio_streamer,
// audio_decoder, audio_encoder, audio_mixer, video_canvas, video_compose,
// video_scaler, video_decoder, video_encoder, video_file, analysis,
// video_screen_grab, video_bitmapifier, then pipe_source and pipe_sink. The
// caller that registers also makes the pipes' process-wide parts
// (mf_pipe_source_init, then mf_pipe_sink_init) before the two pipe types.
void mf_objects_init();

// The device types: audio_io, then video_io.
void media_framework_io_init();
