// Fuzz target: the compressed copy stream. The first byte chooses how the
// input becomes a stream:
//   odd: the rest is the stream as a backup file holds it;
//   even: the rest is a level byte, a count byte N, a file's bytes and N
//   three-byte changes (a 16-bit offset into the stream and a byte to XOR
//   there). The engine's own writer compresses the file into valid chunks at
//   that level, then the changes damage the stream, so that most inputs get
//   past zlib's checks to the chunk and length handling behind them. With no
//   change the restored copy must equal the file byte for byte.
// The stream is restored whole into a new file from its name, and skipped over inside a
// larger stream with the stream's length as the copy's size. The only
// failures allowed are engine errors and negative results.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/storage/files/copy_stream.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/errors/engine_error.h"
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
        Close();
        Registry().DeleteFile(FName, true);
    }
    // Closes the file (its creation holds it exclusively) and keeps its bytes,
    // so that a copy can open it by name.
    void Close() {
        if (FHandle > 0) Registry().CloseFile(FFile, true, FHandle);
        FHandle = 0;
    }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;

    TVORKELFile* File() const { return FFile; }
    int32_t Handle() const { return FHandle; }
    std::string Bytes() const {
        const int64_t size = FFile->Seek(FHandle, 0, 2);
        std::string bytes(static_cast<std::size_t>(size), '\0');
        FFile->Seek(FHandle, 0, 0);
        if (size > 0) FFile->Read(FHandle, bytes.data(), static_cast<int32_t>(size));
        FFile->Seek(FHandle, 0, 0);
        return bytes;
    }

private:
    static TVORKELFileRegistry& Registry() { return GetEngineManager().FileRegistry(); }
    std::string FName;
    TVORKELFile* FFile = nullptr;
    int32_t FHandle = 0;
};

// The stream an even input stands for; Changes tells whether it was damaged.
std::string BuiltStream(const uint8_t* Data, size_t Size, std::string& Plain, bool& Changed) {
    if (Size < 2) return {};
    const uint8_t level = static_cast<uint8_t>(1 + Data[0] % 9);
    std::size_t changes = Data[1] % 16;
    Data += 2;
    Size -= 2;
    changes = std::min(changes, Size / 3);
    Plain.assign(reinterpret_cast<const char*>(Data), Size - changes * 3);
    std::string stream;
    {
        TMemoryFile source("Memory\\fuzz_plain.dat", reinterpret_cast<const uint8_t*>(Plain.data()), Plain.size());
        TMemoryFile built("Memory\\fuzz_built.cpy", nullptr, 0);
        if (CopyToHandle(source.File(), source.Handle(), built.File(), built.Handle(), level, {}, 0) != 0) {
            __builtin_trap();  // the writer fails on a sound file
        }
        stream = built.Bytes();
    }
    Changed = false;
    const uint8_t* change = Data + Plain.size();
    for (std::size_t i = 0; i < changes && !stream.empty(); ++i, change += 3) {
        const std::size_t at = (change[0] | (change[1] << 8)) % stream.size();
        if (change[2] == 0) continue;
        stream[at] = static_cast<char>(stream[at] ^ change[2]);
        Changed = true;
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
    if (Size == 0) return 0;
    std::string plain;
    bool changed = true;
    const std::string stream = (Data[0] & 1) != 0 ? std::string(reinterpret_cast<const char*>(Data + 1), Size - 1)
                                                  : BuiltStream(Data + 1, Size - 1, plain, changed);
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    {
        TMemoryFile source("Memory\\fuzz_stream.cpy", bytes, stream.size());
        source.Close();
        TMemoryFile target("Memory\\fuzz_target.dat", nullptr, 0);
        try {
            const int32_t result = CopyFromFile(target.File(), target.Handle(), true, "Memory\\fuzz_stream.cpy", {}, 0);
            // A sound stream of the engine's writer restores the file exactly.
            if (!changed && (result != 0 || target.Bytes() != plain)) __builtin_trap();
        } catch (const EVORKELEngineError&) {
            if (!changed) __builtin_trap();
        }
    }
    {
        TMemoryFile source("Memory\\fuzz_stream.cpy", bytes, stream.size());
        TMemoryFile target("Memory\\fuzz_target.dat", nullptr, 0);
        try {
            static_cast<void>(CopyFromHandle(target.File(), target.Handle(), source.File(), source.Handle(),
                                             static_cast<int64_t>(stream.size()) * 3, {}, 0));
        } catch (const EVORKELEngineError&) {
        }
        try {
            source.File()->Seek(source.Handle(), 0, 0);
            static_cast<void>(SkipFromHandle(source.File(), source.Handle(), static_cast<int64_t>(stream.size()) * 3));
        } catch (const EVORKELEngineError&) {
        }
    }
    return 0;
}
