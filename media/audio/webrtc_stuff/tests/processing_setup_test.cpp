/*
 * Follows the audio processing settings from the configuration file to a running engine. Keys are
 * read as optional values, applied over an options struct, turned into a plan with values the
 * library accepts, and the plan is used to create the engine. The tests check each of these steps
 * by itself, then read the settings back from the engine, push near and far blocks through it, and
 * try plans that must be refused.
 */
#include "media/audio/webrtc_stuff/processing_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "media/audio/webrtc_stuff/audio_io_error.h"
#include "media/audio/webrtc_stuff/processing_engine.h"
#include "media/media_common/media_config.h"

TEST(ProcessingConfig, KeysMapIntoTheOptions) {
    struct Case {
        const char* name;
        // In the rows below the first key is the gain control target, the second the strong switch
        // and the last the pan; an empty pair of braces leaves that key absent.
        audio_processing_config_keys keys;
        int target;
        bool strong;
        int pan;
    } cases[] = {
        {"absent keys keep the defaults", {}, 6, false, 0},
        {"target below 1 becomes 0", {-5, {}, {}, {}, {}, {}}, 0, false, 0},
        {"target 0 stays 0", {0, {}, {}, {}, {}, {}}, 0, false, 0},
        {"target above 100 becomes 100", {250, {}, {}, {}, {}, {}}, 100, false, 0},
        {"target in range is kept", {42, {}, {}, {}, {}, {}}, 42, false, 0},
        {"strong switches the canceller", {{}, true, {}, {}, {}, {}}, 6, true, 0},
        {"pan beyond the right end is limited", {{}, {}, {}, {}, {}, 400}, 6, false, 100},
        {"pan beyond the left end is limited", {{}, {}, {}, {}, {}, -101}, 6, false, -100},
    };
    for (const Case& c : cases) {
        // Fresh options for each row, so an absent key shows the default: target 6, strong off,
        // pan 0.
        audio_processing_options options;
        audio_processing_apply_config(&options, c.keys);
        EXPECT_EQ(options.agc_target_level, c.target) << c.name;
        EXPECT_EQ(options.aec_strong, c.strong) << c.name;
        EXPECT_EQ(options.pan, c.pan) << c.name;
    }
    audio_processing_apply_config(nullptr, {});
}

TEST(ProcessingConfig, PresentKeysOverrideMessageSettings) {
    audio_processing_options options;
    // Set before the keys are applied, as the order decides the outcome: the delay key replaces 15
    // with -20, while pan keeps 30 because its key is absent.
    options.aec_delay_adjust_ms = 15;  // from the delay-adjust message
    options.pan = 30;
    audio_processing_config_keys keys;
    keys.aec_delay_ms = -20;
    keys.aec_skew_mode = false;
    keys.aec_metrics_mode = false;
    audio_processing_apply_config(&options, keys);
    EXPECT_EQ(options.aec_delay_adjust_ms, -20);
    EXPECT_EQ(options.pan, 30);
    EXPECT_FALSE(options.aec_skew_mode);
    EXPECT_FALSE(options.aec_metrics_mode);
}

// The strong switch selects the moderate processor and its absence the aggressive one, so the
// mapping runs opposite to what the names suggest. An unusable level range is replaced as a whole:
// 40 to 40 becomes 0 to 255, not just a corrected upper end.
TEST(ProcessingPlan, StrengthAndRangesMapToTheEngine) {
    struct Case {
        const char* name;
        bool strong;
        int target;
        uint32_t min_level, max_level;
        int nlp, plan_target, plan_min, plan_max;
    } cases[] = {
        {"strong canceller: moderate processor", true, 6, 0, 100, AUDIO_NLP_MODERATE, 6, 0, 100},
        {"default canceller: aggressive processor", false, 6, 0, 100, AUDIO_NLP_AGGRESSIVE, 6, 0,
         100},
        {"device range", false, 6, 0, 255, AUDIO_NLP_AGGRESSIVE, 6, 0, 255},
        {"empty range falls back", false, 6, 40, 40, AUDIO_NLP_AGGRESSIVE, 6, 0, 255},
        {"range beyond the library falls back", false, 6, 0, 70000, AUDIO_NLP_AGGRESSIVE, 6, 0,
         255},
        {"target beyond the library is limited", false, 100, 0, 100, AUDIO_NLP_AGGRESSIVE, 31, 0,
         100},
    };
    for (const Case& c : cases) {
        audio_processing_options options;
        options.aec_strong = c.strong;
        options.agc_target_level = c.target;
        options.agc_min_level = c.min_level;
        options.agc_max_level = c.max_level;
        audio_processing_plan plan = audio_processing_make_plan(options);
        EXPECT_EQ(plan.nlp_mode, c.nlp) << c.name;
        // Limits apply in two stages: the configuration allows targets up to 100, and the plan
        // cuts them to 31.
        EXPECT_EQ(plan.agc_target_level_dbfs, c.plan_target) << c.name;
        EXPECT_EQ(plan.agc_min_level, c.plan_min) << c.name;
        EXPECT_EQ(plan.agc_max_level, c.plan_max) << c.name;
        EXPECT_EQ(plan.sample_rate, 32000u) << c.name;
        EXPECT_EQ(plan.agc_compression_gain_db, 9) << c.name;
        EXPECT_TRUE(plan.agc_limiter) << c.name;
        EXPECT_TRUE(plan.aec_extended_filter) << c.name;
        EXPECT_TRUE(plan.aec_delay_logging) << c.name;
    }
}

TEST(ProcessingEngine, RunsWithThePlannedSettings) {
    struct Case {
        const char* name;
        bool aec, strong, agc, ns, skew;
        int target;
        int suppression;  // expected when aec
    } cases[] = {
        {"all on, strong", true, true, true, true, true, 6, 1},
        {"all on, default strength", true, false, true, true, false, 20, 2},
        {"echo cancellation off", false, true, true, true, true, 6, -1},
        {"gain control and suppressor off", true, false, false, false, true, 6, 2},
    };
    for (const Case& c : cases) {
        audio_processing_options options;
        options.aec_enabled = c.aec;
        options.aec_strong = c.strong;
        options.agc_enabled = c.agc;
        options.ns_enabled = c.ns;
        options.aec_skew_mode = c.skew;
        options.agc_target_level = c.target;
        // Gives the plan the range 0 to 255, which is read back from the engine below.
        options.agc_max_level = 255;
        audio_processing_plan plan = audio_processing_make_plan(options);
        audio_processing_engine* engine = nullptr;
        // Both start at -1, so the check for AUDIO_SETUP_OK proves that create writes the step on
        // success too.
        int step = -1, library_error = -1;
        ASSERT_EQ(audio_processing_engine_create(&plan, &engine, &step, &library_error),
                  AUDIO_IO_OK)
            << c.name << " step " << step << " error " << library_error;
        EXPECT_EQ(step, AUDIO_SETUP_OK);
        audio_processing_engine_settings s = audio_processing_engine_get_settings(engine);
        EXPECT_EQ(s.aec_enabled, c.aec) << c.name;
        // The canceller's details are compared only when it is on; the -1 in the row without it is
        // never used.
        if (c.aec) {
            EXPECT_EQ(s.aec_suppression_level, c.suppression) << c.name;
            EXPECT_EQ(s.aec_drift_compensation, c.skew) << c.name;
            EXPECT_TRUE(s.aec_metrics) << c.name;
            EXPECT_TRUE(s.aec_delay_logging) << c.name;
        }
        // The gain control values that follow are expected in every row, so the engine must take
        // them from the plan even when gain control is off.
        EXPECT_EQ(s.agc_enabled, c.agc) << c.name;
        EXPECT_EQ(s.agc_mode, 0) << c.name;  // adaptive analog
        EXPECT_EQ(s.agc_min_level, 0) << c.name;
        EXPECT_EQ(s.agc_max_level, 255) << c.name;
        EXPECT_EQ(s.agc_target_level_dbfs, c.target) << c.name;
        EXPECT_EQ(s.agc_compression_gain_db, 9) << c.name;
        EXPECT_TRUE(s.agc_limiter) << c.name;
        EXPECT_EQ(s.ns_enabled, c.ns) << c.name;
        EXPECT_EQ(s.ns_level, 1) << c.name;
        EXPECT_FALSE(s.library_high_pass) << c.name;
        // No audio has been processed yet, so no echo can have been found.
        EXPECT_EQ(audio_processing_engine_has_echo(engine), false) << c.name;
        audio_processing_engine_destroy(engine);
    }
}

TEST(ProcessingEngine, RefusesBadPlansWithoutAnEngine) {
    audio_processing_plan plan;
    // A deliberately non-null pointer that is never dereferenced: the null check after the call
    // shows that create clears the output on failure.
    audio_processing_engine* engine = reinterpret_cast<audio_processing_engine*>(&plan);
    EXPECT_EQ(audio_processing_engine_create(nullptr, &engine, nullptr, nullptr),
              AUDIO_IO_E_INVALID);
    EXPECT_EQ(engine, nullptr);
    // An unsupported rate is refused as an invalid argument, unlike the bad level range below,
    // which gets as far as the library and comes back as a processing error with the step that
    // failed.
    plan.sample_rate = 48000;
    EXPECT_EQ(audio_processing_engine_create(&plan, &engine, nullptr, nullptr), AUDIO_IO_E_INVALID);
    plan.sample_rate = 32000;
    // Written straight into the plan, because audio_processing_make_plan replaces ranges that
    // cannot be used. The rate is valid again, so the range is the only thing wrong.
    plan.agc_min_level = 50;
    plan.agc_max_level = 10;  // a range the library refuses
    int step = 0;
    EXPECT_EQ(audio_processing_engine_create(&plan, &engine, &step, nullptr),
              AUDIO_IO_E_PROCESSING);
    EXPECT_EQ(step, AUDIO_SETUP_AGC_INIT);
    EXPECT_EQ(engine, nullptr);
    audio_processing_engine_destroy(nullptr);
    // Processing calls with a null engine must report an error: the near side in the error field
    // of its result, the far side as its return value.
    int16_t block[AUDIO_PROCESSING_BLOCK] = {};
    EXPECT_EQ(audio_processing_engine_process_near(nullptr, block, 0, 0, 0).error,
              AUDIO_IO_E_INVALID);
    EXPECT_EQ(audio_processing_engine_analyze_far(nullptr, block), AUDIO_IO_E_INVALID);
}

TEST(ProcessingEngine, ProcessesNearAndFarBlocks) {
    audio_processing_options options;
    options.agc_max_level = 255;
    audio_processing_plan plan = audio_processing_make_plan(options);
    audio_processing_engine* engine = nullptr;
    ASSERT_EQ(audio_processing_engine_create(&plan, &engine, nullptr, nullptr), AUDIO_IO_OK);
    int16_t far[AUDIO_PROCESSING_BLOCK];
    int16_t near[AUDIO_PROCESSING_BLOCK];
    for (int b = 0; b < 100; b++) {
        // Both blocks are rebuilt each round, so nothing written into them by the engine carries
        // over. The far signal runs from -1000 to 999 and the near one is the same at half level,
        // like an echo without delay.
        for (int i = 0; i < AUDIO_PROCESSING_BLOCK; i++) {
            far[i] = static_cast<int16_t>((i * 37 + b * 11) % 2000 - 1000);
            near[i] = static_cast<int16_t>(far[i] / 2);
        }
        // The far block goes in before the near block of the same round, so the canceller already
        // has the reference when the echo arrives.
        ASSERT_EQ(audio_processing_engine_analyze_far(engine, far), 0);
        audio_processing_near_result r =
            audio_processing_engine_process_near(engine, near, 40, 0, 128);
        ASSERT_EQ(r.error, 0) << b;
        ASSERT_GE(r.new_mic_level, 0);
        // The upper bound is the agc_max_level set in the options above.
        ASSERT_LE(r.new_mic_level, 255);
    }
    audio_processing_echo_metrics metrics;
    // Succeeds with default options, so both the canceller and its metrics have to be on by
    // default.
    EXPECT_TRUE(audio_processing_engine_echo_metrics(engine, &metrics));
    audio_processing_engine_destroy(engine);
}

TEST(ProcessingConfig, ReadsTheKeysFromTheConfigurationFile) {
    char path[600];
    ASSERT_GT(config_file_path(path, sizeof(path)), 0);
    {
        // The inner scope closes the stream, which flushes the text to disk before the keys are
        // read.
        std::ofstream file(path);
        file << "agc_targetlevel = -5\naec_strong = true\naec_delay = 25\n# pan = 10\n";
    }
    audio_processing_config_keys keys = audio_processing_read_config();
    // Reading returns the raw -5; the limit to 0 comes only from audio_processing_apply_config
    // further down.
    EXPECT_EQ(keys.agc_target_level, std::optional<int>(-5));
    EXPECT_EQ(keys.aec_strong, std::optional<bool>(true));
    EXPECT_EQ(keys.aec_delay_ms, std::optional<int>(25));
    // A line that starts with # is a comment, so pan counts as absent and not as 10.
    EXPECT_FALSE(keys.pan.has_value());
    EXPECT_FALSE(keys.aec_skew_mode.has_value());
    audio_processing_options options;
    audio_processing_apply_config(&options, keys);
    EXPECT_EQ(options.agc_target_level, 0);
    EXPECT_EQ(audio_processing_make_plan(options).nlp_mode, AUDIO_NLP_MODERATE);
    // Removes the file so that it cannot influence later reads. The checks after writing use
    // EXPECT, which does not leave the test, so a failed one still reaches this line.
    unlink(path);
}
