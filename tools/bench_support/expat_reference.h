// The reference the message-reading benchmarks measure against: expat with
// namespace processing (the same ' ' name separator as our reader) and
// empty callbacks for what our reader takes (elements and text), one parser
// reset for every parse as our reader's is.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

struct XML_ParserStruct;

namespace BenchSupport {

// One expat parser for a benchmark's run. Benchmark thread only.
class ExpatReference {
public:
    ExpatReference();
    ~ExpatReference();
    ExpatReference(const ExpatReference&) = delete;
    ExpatReference& operator=(const ExpatReference&) = delete;

    // Parses the whole text from a reset parser; false if expat refused it.
    bool parse(const std::string& text);

private:
    XML_ParserStruct* m_parser;  // owned
};

// Times one parse of text per iteration and counts the bytes parsed.
void parseWithExpat(benchmark::State& state, const std::string& text);

}  // namespace BenchSupport
