// Fuzz target: the compressed copy stream. The input is a copy stream as a
// backup file holds one; it is restored whole into a new file, and skipped
// over inside a larger stream with the input's length as the copy's size.
// The only failures allowed are engine errors and negative results.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/files/copy_stream.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/engine_error.h"
#include "engine/storage/manager/engine_manager.h"

namespace {

using namespace vorkelen;

// An in-memory file of the engine's registry, closed and deleted at the end.
class TMemoryFile {
public:
    TMemoryFile(const std::string& Name, const uint8_t* Data, size_t Size) : FName(Name) {
        FHandle = Registry().CreateFile(FName, true, FFile, false, false);
        if (FHandle <= 0) __builtin_trap();
        if (Size > 0) FFile->Write(FHandle, Data, static_cast<int32_t>(Size));
        FFile->Seek(FHandle, 0, 0);
    }
    ~TMemoryFile() {
        Registry().CloseFile(FFile, true, FHandle);
        Registry().DeleteFile(FName, true);
    }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;

    TVORKELFile* File() const { return FFile; }
    int32_t Handle() const { return FHandle; }

private:
    static TVORKELFileRegistry& Registry() { return GetEngineManager().FileRegistry(); }
    std::string FName;
    TVORKELFile* FFile = nullptr;
    int32_t FHandle = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
    {
        TMemoryFile stream("Memory\\fuzz_stream.cpy", Data, Size);
        TMemoryFile target("Memory\\fuzz_target.dat", nullptr, 0);
        try {
            static_cast<void>(CopyFromFile(target.File(), target.Handle(), true, "Memory\\fuzz_stream.cpy", {}, 0));
        } catch (const EVORKELEngineError&) {
        }
    }
    {
        TMemoryFile stream("Memory\\fuzz_stream.cpy", Data, Size);
        TMemoryFile target("Memory\\fuzz_target.dat", nullptr, 0);
        try {
            static_cast<void>(CopyFromHandle(target.File(), target.Handle(), stream.File(), stream.Handle(),
                                             static_cast<int64_t>(Size) * 3, {}, 0));
        } catch (const EVORKELEngineError&) {
        }
        try {
            stream.File()->Seek(stream.Handle(), 0, 0);
            static_cast<void>(SkipFromHandle(stream.File(), stream.Handle(), static_cast<int64_t>(Size) * 3));
        } catch (const EVORKELEngineError&) {
        }
    }
    return 0;
}
