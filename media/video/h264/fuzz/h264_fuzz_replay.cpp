// A main for a fuzz target's entry outside libFuzzer: every seed of the
// given corpus folders, then a fixed number of mutations of each (bytes
// flipped, runs overwritten, cut, repeated or dropped; the same ones on every
// run), all passed to LLVMFuzzerTestOneInput. Built as a test under every
// preset, so that the compilers' sanitizers whose builds have no libFuzzer
// (GCC's) still run the targets' code over inputs of the kinds the fuzzers
// feed it.
//
//   <target>_replay [--mutations N] [--max-len N] folder...
//
// Exit status 0 when every input ran (a sanitizer stops the program on its
// first report), 2 on bad arguments or an empty corpus.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/test_support/test_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// The regular files of a folder, sorted by name.
std::vector<std::string> folderFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                files.push_back(folder + "/" + entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// xorshift64*: the same mutations on every run and machine.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
};

// One mutation of the seed.
Bytes mutate(const Bytes& seed, Random& random, size_t max_len) {
    Bytes out = seed;
    int edits = 1 + int(random.below(4));
    for (int e = 0; e < edits && !out.empty(); ++e) {
        size_t at = random.below(out.size());
        size_t run = 1 + random.below(std::min<size_t>(64, out.size() - at));
        switch (random.below(6)) {
            case 0:  // one bit
                out[at] = uint8_t(out[at] ^ (1u << random.below(8)));
                break;
            case 1:  // a run of random bytes
                for (size_t i = 0; i < run; ++i) {
                    out[at + i] = uint8_t(random.next());
                }
                break;
            case 2:  // an interesting value
            {
                static const uint8_t values[] = {0x00, 0x01, 0x03, 0x7F, 0x80, 0xFF};
                out[at] = values[random.below(sizeof(values))];
                break;
            }
            case 3:  // cut
                out.resize(at);
                break;
            case 4:  // a run repeated after itself
                out.insert(out.begin() + long(at + run), out.begin() + long(at),
                           out.begin() + long(at + run));
                break;
            default:  // a run dropped
                out.erase(out.begin() + long(at), out.begin() + long(at + run));
                break;
        }
    }
    if (out.size() > max_len) {
        out.resize(max_len);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    long mutations = 0;
    size_t max_len = 65535;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--mutations" || arg == "--max-len") && i + 1 < argc) {
            long value = std::strtol(argv[++i], nullptr, 10);
            if (value < 0) {
                std::fprintf(stderr, "replay: %s must not be negative\n", arg.c_str());
                return 2;
            }
            if (arg == "--mutations") {
                mutations = value;
            } else {
                max_len = size_t(value);
            }
        } else {
            folders.push_back(arg);
        }
    }
    std::vector<Bytes> seeds;
    for (const std::string& folder : folders) {
        for (const std::string& file : folderFiles(folder)) {
            seeds.push_back(TestSupport::readFile(file));
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "replay: no seeds in the folders given\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    size_t inputs = 0;
    for (size_t s = 0; s < seeds.size(); ++s) {
        const Bytes& seed = seeds[s];
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++inputs;
        Random random{0x9E3779B97F4A7C15ULL * (s + 1)};
        for (long m = 0; m < mutations; ++m) {
            Bytes input = mutate(seed, random, max_len);
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++inputs;
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "replay: %zu inputs (%zu seeds, %ld mutations each) in %.1f s\n", inputs,
                 seeds.size(), mutations, seconds);
    return 0;
}
