// What the video object benchmarks share: the process CPU clock, the moving
// test picture and the loop of interleaved batches that compares an object
// path with its stages called directly.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

struct videosurface;

namespace VideoObjectsBench {

double processCpuSeconds();
// Context switches of the process so far (voluntary and not).
double processSwitches();

// Frame n, YUV420 of the size: a diagonal ramp moving by two pixels a frame,
// 90 kHz timestamps 3000 apart.
videosurface* movingPicture(int n, int width, int height);

struct PairedResult {
    bool ok = false;                  // false: a side gave no frame (the state is skipped)
    std::vector<double> ratios;       // per pair of batches: ours / reference in CPU per frame
    int frames[2] = {};               // frames of ours and of the reference, over every batch
    std::vector<double> cpu_ms[2];    // per batch: CPU per frame of ours and of the reference
    std::vector<double> switches[2];  // per batch: the process's context switches per frame
};

// Warms both sides with a batch each, then runs one pair of batches per
// iteration of the state, the side that goes first alternating, each batch
// timed on the process's CPU clock. A side is anything with `int batch()`
// answering the frames of its batch.
template <class Ours, class Reference>
PairedResult pairedBatches(benchmark::State& state, Ours& ours, Reference& reference,
                           const char* no_frame_error) {
    PairedResult result;
    ours.batch();
    reference.batch();
    bool oursFirst = true;
    for (auto _ : state) {
        double cpu[2] = {};
        double switches[2] = {};
        int frames[2] = {};
        for (int side = 0; side < 2; ++side) {
            const bool runOurs = (side == 0) == oursFirst;
            const double start = processCpuSeconds();
            const double switched = processSwitches();
            const int n = runOurs ? ours.batch() : reference.batch();
            cpu[runOurs ? 0 : 1] = processCpuSeconds() - start;
            switches[runOurs ? 0 : 1] = processSwitches() - switched;
            frames[runOurs ? 0 : 1] = n;
        }
        oursFirst = !oursFirst;
        result.frames[0] += frames[0];
        result.frames[1] += frames[1];
        if (frames[0] == 0 || frames[1] == 0) {
            state.SkipWithError(no_frame_error);
            return result;
        }
        result.ratios.push_back((cpu[0] / frames[0]) / (cpu[1] / frames[1]));
        for (int i = 0; i < 2; ++i) {
            result.cpu_ms[i].push_back(cpu[i] * 1000.0 / frames[i]);
            result.switches[i].push_back(switches[i] / frames[i]);
        }
    }
    result.ok = true;
    return result;
}

}  // namespace VideoObjectsBench
