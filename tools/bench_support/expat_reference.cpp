/*
 * Gives benchmarks an expat parse to compare with, doing no work in its callbacks. One parser is
 * created per run and reset for each text, so its creation stays outside the timed loop.
 */
#include "tools/bench_support/expat_reference.h"

#include <expat.h>

#include <cstdint>

namespace BenchSupport {

namespace {

void XMLCALL startNothing(void*, const char*, const char**) {}
void XMLCALL endNothing(void*, const char*) {}
void XMLCALL textNothing(void*, const char*, int) {}

}  // namespace

ExpatReference::ExpatReference() : m_parser(XML_ParserCreateNS(nullptr, ' ')) {}

ExpatReference::~ExpatReference() {
    XML_ParserFree(m_parser);
}

bool ExpatReference::parse(const std::string& text) {
    // The reset also clears the handlers, which is why they are set again for every parse.
    XML_ParserReset(m_parser, nullptr);
    XML_SetElementHandler(m_parser, startNothing, endNothing);
    XML_SetCharacterDataHandler(m_parser, textNothing);
    return XML_Parse(m_parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
}

void parseWithExpat(benchmark::State& state, const std::string& text) {
    ExpatReference expat;
    for (auto _ : state)
        if (!expat.parse(text)) state.SkipWithError("expat refused the text");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace BenchSupport
