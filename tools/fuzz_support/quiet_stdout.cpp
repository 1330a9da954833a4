// Linked into every fuzz target. Parsers print a line per rejected input;
// in a fuzz run that is millions of lines that hide the fuzzer's own and cost
// it time, so standard output is silenced before the first input unless
// VN_FUZZ_VERBOSE=1 asks to see them (reproducing one finding, say).
#include <cstdlib>

#include "common/text_utils/vn_printf.h"

namespace {

[[maybe_unused]] const bool g_silenced = [] {
    const char* verbose = std::getenv("VN_FUZZ_VERBOSE");
    return (verbose && verbose[0] == '1') ? false : vn_stdout_silence();
}();

}  // namespace
