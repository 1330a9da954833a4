#include "tools/bench_support/expat_reference.h"

#include <expat.h>

#include <cstdint>

namespace BenchSupport {

namespace {

void XMLCALL startNothing(void*, const char*, const char**) {}
void XMLCALL endNothing(void*, const char*) {}
void XMLCALL textNothing(void*, const char*, int) {}

}  // namespace

void parseWithExpat(benchmark::State& state, const std::string& text) {
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    for (auto _ : state) {
        XML_ParserReset(parser, nullptr);
        XML_SetElementHandler(parser, startNothing, endNothing);
        XML_SetCharacterDataHandler(parser, textNothing);
        if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("expat refused the text");
    }
    XML_ParserFree(parser);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace BenchSupport
