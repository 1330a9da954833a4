// The analysis object's report and its audio comparison: the program the
// media configuration names runs on the two recordings and its verdict is
// read back from its standard output. The worker of the object calls both.
#pragma once

#include <cstddef>

struct video_analysis_result;

enum : size_t { MF_ANALYSIS_REPORT_SIZE = 16384 };

struct mf_analysis_files {
    const char* wav[2];  // input 0's recording, then input 1's; empty when none was made
    const char* text;    // the program's standard output
};

// Runs the comparison and appends its line or lines ("AudioMOS %f\n" and
// "AudioLatency %f\n", or "AudioFail 1\n" / "AudioFail 2\n") to buffer at
// length; answers the new length (what it would be, when the buffer is too
// small).
size_t mf_analysis_compare(char* buffer, size_t size, size_t length,
                           const mf_analysis_files& files);

// The whole "AnalysisReport" text: the video lines from results, the resync
// FIFO's status line, the comparison. Answers its length, which may exceed
// size - 1 (the text is then cut).
size_t mf_analysis_report(char* buffer, size_t size, const video_analysis_result& results,
                          const char* fifo_status, const mf_analysis_files& files);
