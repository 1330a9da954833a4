// The debug console: commands that change process-wide media switches, drive
// the network emulators and force failures. Commands arrive as the text of
// the global "debug" message (accepted only from the local client's helper)
// and answer through an output function. Registration happens at framework
// start-up; afterwards the table is only read.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/media_framework/media_framework.h"

typedef void (*mf_debug_output_function)(mf_framework_handle_t framework, const char* format, ...);
// Answers true when the command was understood. tokens[0] is the command.
typedef bool (*mf_debug_handler)(mf_framework_handle_t framework, mf_debug_output_function output,
                                 int count, char** tokens, void* item);

enum { MF_DEBUG_MAX_COMMANDS = 64, MF_DEBUG_MAX_TOKENS = 64 };

// A name already registered is ignored; extended_help null means
// "(no extended help)". Strings are kept, not copied.
void mf_debug_register(const char* name, mf_debug_handler handler, const char* short_help,
                       const char* extended_help, void* item);
// Runs one command; answers whether a command (or help) answered it.
bool mf_debug(mf_framework_handle_t framework, const char* command,
              mf_debug_output_function output);
// The built-in commands, once per process (mf_init calls it).
void mf_debug_register_all();

// Switches the console sets and other media modules read (single words,
// read without locks).
extern std::atomic<bool> h264_tx_fec_enabled;
extern std::atomic<bool> lipsync_skew_enabled;
extern std::atomic<bool> video_decoder_show_errors;
extern std::atomic<bool> h264_show_passthrough;
extern std::atomic<bool> audio_mixer_rolling_loudest;
extern std::atomic<bool> audio_mixer_subtract_self;
extern std::atomic<bool> h264_decoder_overlay_mvs;
extern std::atomic<bool> h264_encoder_white_cross;
extern std::atomic<bool> video_encoder_pacing_auto_tune;
extern std::atomic<bool> audio_mixer_bypass_enabled;
extern std::atomic<bool> audio_encoders_shared;
extern std::atomic<int32_t> audio_mixer_min_participants;
extern std::atomic<int32_t> audio_mixer_max_participants;
extern std::atomic<int64_t> rtp_tx_lipsync_skew;
extern std::atomic<float> lipsync_video_delay_skew_ms;
extern std::atomic<int32_t> h264_min_qp_intra_offset;
extern std::atomic<int32_t> h264_min_qp_inter_offset;
extern std::atomic<uint32_t> mf_blob_limit;
extern std::atomic<bool> video_compose_hud;
extern std::atomic<bool> video_decoder_error_printing;
extern std::atomic<bool> video_compose_auto_crop_default;
extern std::atomic<bool> video_decoder_scaling_default;
extern std::atomic<bool> video_encoder_frame_skipping_default;
