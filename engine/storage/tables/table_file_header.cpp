/*
 * Converts the shared start of a table file's header between fields and little-endian bytes, and
 * supplies the checks that the TVORKELTableFile template calls. The version and signature tests
 * return quietly on a match; a failure goes through RaiseTableFileError to the engine manager,
 * which is also asked for the accepted digests and the size limit.
 */
#include "engine/storage/tables/table_file_header.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/manager/engine_manager.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

namespace P = TableFileHeaderOffset;

void TVORKELTableFileHeaderPrefix::WriteImage(uint8_t* Image) const {
    platform::WriteLE<int32_t>(Image, P::UpdateStamp, UpdateStamp);
    // WriteHeader passes an uninitialised stack array, so these bytes need a defined value;
    // ReadImage skips them.
    platform::WriteLE<uint32_t>(Image, P::EmptySpace1, 0);
    Image[P::VersionNum] = VersionNum;
    std::memcpy(Image + P::FileSignature, FileSignature.data(), FileSignature.size());
}

void TVORKELTableFileHeaderPrefix::ReadImage(const uint8_t* Image) {
    UpdateStamp = platform::ReadLE<int32_t>(Image, P::UpdateStamp);
    VersionNum = Image[P::VersionNum];
    std::memcpy(FileSignature.data(), Image + P::FileSignature, FileSignature.size());
}

void CheckTableFileVersion(uint8_t VersionNum, const TVORKELTableFileNames& Names) {
    if (VersionNum == TableFileVersion) return;
    RaiseTableFileError(
        TVORKELEngineManager::ValidVersion(VersionNum) ? vorkelcn::VORKEL_OLDVERSION : vorkelcn::VORKEL_BADSIGNATURE,
        Names);
}

bool TableFileSignatureAccepted(const vorkellb::TMD5Digest& FileSignature) {
    return GetEngineManager().AcceptsSignatureDigest(FileSignature);
}

void CheckTableFileSignature(const vorkellb::TMD5Digest& FileSignature, const TVORKELTableFileNames& Names) {
    if (TableFileSignatureAccepted(FileSignature)) return;
    RaiseTableFileError(vorkelcn::VORKEL_BADSIGNATURE, Names);
}

bool TableFileHasRoom(int64_t FileSize) { return FileSize <= GetEngineManager().MaximumFileSize(); }

// Declared noreturn, so RaiseError must never come back here.
void RaiseTableFileError(uint16_t ErrorCode, const TVORKELTableFileNames& Names) {
    GetEngineManager().RaiseError(ErrorCode, {.DatabaseName = Names.DatabaseName, .TableName = Names.TableName});
}

void RaiseHeaderCorrupt(const TVORKELTableFileNames& Names) { RaiseTableFileError(vorkelcn::VORKEL_HEADERCORRUPT, Names); }

const vorkellb::TMD5Digest& EngineSignatureDigest() { return GetEngineManager().SignatureDigest(); }

int32_t TableCacheCapacity(int32_t BufferSize, int32_t MaxBytes, int32_t MaxCount) {
    // Keeps the division below from a zero divisor.
    if (BufferSize <= 0) return std::max(MaxCount, 1);
    // With 65536 bytes, blocks of 1024 and MaxCount 40, 64 fit and 40 is returned; a block larger
    // than MaxBytes divides to 0 and is raised to 1.
    return std::max(std::min(MaxBytes / BufferSize, MaxCount), 1);
}

std::string TrimBlanks(const std::string& Text) {
    // The unsigned casts below keep bytes from 0x80 up from comparing as negative and being
    // trimmed.
    std::size_t first = 0;
    std::size_t last = Text.size();
    while (first < last && static_cast<unsigned char>(Text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(Text[last - 1]) <= ' ') --last;
    return Text.substr(first, last - first);
}

}  // namespace vorkelen
