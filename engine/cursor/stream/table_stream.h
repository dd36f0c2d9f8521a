// Shared pieces of the table stream's save and load: the layout constants,
// the progress reports of both, and the scope that runs a mode-2 save or
// load in physical order without a range (layout: table_stream.md).
#pragma once

#include <array>
#include <cstdint>

#include "engine/cursor/core/cursor.h"

namespace vorkelen::tablestream {

inline constexpr std::size_t SignatureSize = 16;
inline constexpr std::size_t VersionSize = 8;
inline constexpr std::size_t FieldCountSize = 2;
inline constexpr std::size_t HeaderSize = SignatureSize + VersionSize + FieldCountSize;
static_assert(HeaderSize == 26);
// Version × 10,000 of what this engine writes, and the versions from which
// a data size takes two bytes and a record header holds the hash.
inline constexpr int64_t WrittenVersion = 45000;
inline constexpr int64_t WordSizeVersion = 40200;
inline constexpr int64_t HashVersion = 41800;
inline constexpr uint16_t MaxStreamFields = 1024;
// Record header: number, ID, hash, status.
inline constexpr std::size_t RecordHeaderSize = 4 + 4 + 16 + 1;
inline constexpr std::size_t RecordHeaderSizeWithoutHash = 4 + 4 + 1;
inline constexpr std::size_t StagingSize = 64 * 1024;

// Percent reports by the session's step; 100 once at the end.
class TProgress {
public:
    explicit TProgress(TVORKELCursor& Cursor) : FCursor(Cursor), FStep(Cursor.GetProgressPercent()) {}
    void Report(int64_t Done, int64_t Total) {
        if (!FCursor.OnProgress || Total <= 0) return;
        const auto percent = static_cast<uint16_t>(Done >= Total ? 100 : Done * 100 / Total);
        if (percent < FLast + FStep) return;
        FLast = percent;
        FCursor.OnProgress(percent);
    }
    void Finish() {
        if (!FCursor.OnProgress || FLast == 100) return;
        FLast = 100;
        FCursor.OnProgress(100);
    }

private:
    TVORKELCursor& FCursor;
    uint16_t FStep;
    uint16_t FLast = 0;
};

}  // namespace vorkelen::tablestream

namespace vorkelen {

// Physical order with the range off while it lives; the index, the range
// and the filter state come back however the scope ends.
class TVORKELCursor::TPhysicalOrderScope {
public:
    explicit TPhysicalOrderScope(TVORKELCursor& Cursor);
    ~TPhysicalOrderScope();
    TPhysicalOrderScope(const TPhysicalOrderScope&) = delete;
    TPhysicalOrderScope& operator=(const TPhysicalOrderScope&) = delete;

private:
    TVORKELCursor& FCursor;
    uint8_t FIndexPos;
    bool FRangeInEffect;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FBegin;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FEnd;
};

}  // namespace vorkelen

namespace vorkelen::tablestream {
// The largest stream a save writes (the Int32 size of the operation);
// tests lower it.
inline int64_t MaxStreamSize = 2147483647;
}  // namespace vorkelen::tablestream
