// The audio input/output record shared by its source files.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/audio/audio_resync_fifo/audio_resync_fifo.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/audio/webrtc_stuff/audio_io.h"
#include "media/audio/webrtc_stuff/band_split.h"
#include "media/audio/webrtc_stuff/delay_estimator.h"
#include "media/audio/webrtc_stuff/high_pass.h"
#include "media/audio/webrtc_stuff/processing_engine.h"
#include "media/audio/webrtc_stuff/processing_setup.h"
#include "media/records/audio_util/audio_util.h"
#include "platform/annotations/annotated_mutex.h"

typedef struct microlog microlog;

constexpr int kBlock = AUDIO_PROCESSING_BLOCK;  // 10 ms at 32000 Hz
constexpr int kBand = kBlock / 2;               // one band of a block, 16000 Hz
constexpr uint32_t kMaxRate = 96000;            // the highest device rate

struct audio_io {
    audioframe_context* frames = nullptr;  // not owned
    const audio_clock* clock = nullptr;    // not owned
    audio_io_notify_function notify = nullptr;
    void* notify_arg = nullptr;

    VnStdMutex processing_lock;
    audio_processing_engine* engine VN_GUARDED_BY(processing_lock) = nullptr;  // owned
    audio_processing_options options VN_GUARDED_BY(processing_lock);
    std::atomic<uint8_t> reinit_flags{AUDIO_IO_REINIT_DEVICE_CREATED};

    // Switches written by the framework thread, read per block.
    std::atomic<bool> aec_enabled{true};
    std::atomic<bool> agc_enabled{true};
    std::atomic<bool> ns_enabled{true};
    std::atomic<bool> high_pass_enabled{true};
    std::atomic<bool> playback_agc_enabled{true};
    std::atomic<bool> test_flag{false};  // kept for the tools; nothing reads it per block
    std::atomic<bool> diagnostics_enabled{false};
    std::atomic<bool> mic_muted{false};
    std::atomic<int32_t> pan{0};
    std::atomic<int32_t> aec_delay_adjust_ms{0};
    std::atomic<int32_t> device_extra_delay_ms{0};
    std::atomic<float> fixed_gain{0.31622776f};  // -5 dB
    std::atomic<uint32_t> aec_device_rate{44000};

    // Capture thread.
    audioframe_resampler* mic_resampler = nullptr;  // owned
    band_split_state capture_split{};
    band_split_state capture_split_join{};
    band_split_state output_analysis{};
    webrtc_high_pass high_pass{};
    audio_signal_monitor raw_monitor{};
    audio_signal_monitor pre_agc_monitor{};
    audio_signal_monitor post_agc_monitor{};
    float aec_total_delay_ms = 0.0f;
    std::atomic<uint32_t> recording_sample_rate{44000};
    std::atomic<uint32_t> recording_channels{1};
    std::atomic<bool> raw_silent{false};
    // The monitors' last RMS levels, published for the report.
    std::atomic<float> raw_rms{0.0f};
    std::atomic<float> pre_agc_rms{0.0f};
    std::atomic<float> post_agc_rms{0.0f};
    std::atomic<float> current_level{-20.0f};
    std::atomic<float> average_level{-20.0f};
    std::atomic<float> peak_level{-20.0f};
    std::atomic<float> floor_level{-20.0f};

    // Render thread.
    audioframe_resampler* spk_resampler = nullptr;  // owned
    band_split_state far_split{};
    uint64_t playout_start_ms = 0;
    uint32_t playout_blocks = 0;
    uint32_t late_blocks = 0;
    std::atomic<float> playback_gain{6.0f};
    std::atomic<bool> playout_restart{false};  // set when a playout device starts
    float playback_gain_max = 6.0f;
    std::atomic<uint32_t> playback_sample_rate{44000};
    std::atomic<uint32_t> playback_channels{1};

    // Counters, each written by one thread.
    std::atomic<uint32_t> mic_blocks{0};
    std::atomic<uint32_t> mic_blocks_since_restart{0};
    std::atomic<uint32_t> spk_blocks{0};
    std::atomic<uint32_t> spk_blocks_since_restart{0};
    std::atomic<uint32_t> bad_capture_blocks{0};
    std::atomic<uint32_t> bad_playout_blocks{0};
    std::atomic<uint32_t> setups{0};
    std::atomic<uint32_t> failed_setups{0};
    std::atomic<uint32_t> farend_blocks{0};
    std::atomic<uint32_t> nearend_blocks{0};
    std::atomic<int32_t> output_samples_dropped{0};
    std::atomic<uint32_t> frames_delivered{0};
    std::atomic<uint32_t> late_discarded_ms{0};
    std::atomic<uint32_t> playout_clock_restarts{0};
    std::atomic<uint64_t> last_capture_time_us{0};
    std::atomic<uint64_t> last_playout_time_us{0};

    // The share of concealment in what input 0 played, published by the
    // render thread for the report.
    std::atomic<float> nonreal_fraction{0.0f};
    // Report state (framework thread).
    uint32_t report_count = 0;
    uint32_t stopped_reports = 0;

    delay_estimator* estimator = nullptr;                             // owned
    audio_resync_fifo* inputs[AUDIO_IO_INPUTS] = {nullptr, nullptr};  // owned
    audio_output_connection output;
};

// The process-wide logs of the object, made on first use.
enum audio_io_log_kind { AUDIO_IO_LOG_AUDIO = 0, AUDIO_IO_LOG_SPEAKER = 1, AUDIO_IO_LOG_MIC = 2 };
microlog* audio_io_log(audio_io_log_kind kind);

// Rebuilds the processing engine when reinit_flags asks for it: reads the
// configuration keys, makes the plan and the engine. A failure is logged and
// leaves the flags set, so the next callback tries again.
void audio_io_setup_processing(audio_io* io) VN_REQUIRES(io->processing_lock);
