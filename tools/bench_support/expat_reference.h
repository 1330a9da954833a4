// The reference the message-reading benchmarks measure against: expat with
// namespace processing (the same ' ' name separator as our reader) and
// empty callbacks for what our reader takes (elements and text), one parser
// reset for every parse as our reader's is. Counts the bytes parsed.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace BenchSupport {

void parseWithExpat(benchmark::State& state, const std::string& text);

}  // namespace BenchSupport
