// Fuzz target: delimited import text. The first byte chooses the field
// delimiter, the rest is one chunk of an import file; every token is read up
// to the end of the text. The only failure allowed is an engine error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/text/import_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) return 0;
    if (!vorkelen::GetEngineManager().Initialized()) vorkelen::GetEngineManager().Initialize("vorkel.lck");
    const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);  // zero-terminated by c_str
    vorkellb::TVORKELImportParser parser(nullptr);
    parser.SetFieldDelimiter(static_cast<char>(Data[0]));
    parser.SetExpression(text.c_str());
    try {
        // Each token consumes at least one byte, so the text bounds the loop.
        for (std::size_t guard = 0; guard <= text.size() + 1; ++guard) {
            parser.SkipBlanks();
            const char token = parser.NextToken();
            static_cast<void>(parser.TokenAsString());
            if (token == vorkellb::kImportTokenEnd) return 0;
            if (token == '\n') parser.IncLine();
        }
        __builtin_trap();  // the scan did not end
    } catch (const vorkelen::EVORKELEngineError&) {
    }
    return 0;
}
