// SaveToStream: the cursor's field list and records written into a table
// stream in memory (layout: table_stream.md). Output goes through a 64 KB
// staging area into a result buffer that only grows; BLOB bytes go to the
// result buffer directly.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>
#include <limits>
#include <new>
#include <optional>

#include "engine/cursor/btree/tree_bulk.h"
#include "engine/cursor/stream/table_stream.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

// Appends to the caller's buffer through the staging area; refuses to pass
// the largest stream size.
class TStreamWriter {
public:
    TStreamWriter(std::vector<uint8_t>& Out, std::function<void()> RaiseTooLarge)
        : FOut(Out), FStaging(tablestream::StagingSize), FRaiseTooLarge(std::move(RaiseTooLarge)) {}

    void Put(const void* Bytes, std::size_t Count) {
        CheckRoom(Count);
        if (FUsed + Count > FStaging.size()) Flush();
        if (Count > FStaging.size()) {
            const auto* bytes = static_cast<const uint8_t*>(Bytes);
            FOut.insert(FOut.end(), bytes, bytes + Count);
            return;
        }
        std::memcpy(FStaging.data() + FUsed, Bytes, Count);
        FUsed += Count;
    }
    void PutByte(uint8_t Value) { Put(&Value, 1); }
    // Room for Count bytes in all, set aside before the records are
    // written: growing by doubling would copy the bytes written so far at
    // each step and touch fresh memory for every copy. What is set aside
    // and never written costs no memory. Room the system refuses is only
    // not set aside: the result grows as it comes.
    void Expect(int64_t Count) {
        const int64_t room = std::min<int64_t>(Count, tablestream::MaxStreamSize);
        if (room <= static_cast<int64_t>(FOut.capacity())) return;
        try {
            FOut.reserve(static_cast<std::size_t>(room));
        } catch (const std::bad_alloc&) {
        }
    }
    template <typename T>
    void PutLE(T Value) {
        std::array<uint8_t, sizeof(T)> bytes{};
        platform::WriteLE<T>(bytes.data(), 0, Value);
        Put(bytes.data(), bytes.size());
    }
    // Count bytes at the end of the result buffer, for the caller to fill.
    uint8_t* Direct(std::size_t Count) {
        CheckRoom(Count);
        Flush();
        const std::size_t at = FOut.size();
        FOut.resize(at + Count);
        return FOut.data() + at;
    }
    void Flush() {
        FOut.insert(FOut.end(), FStaging.begin(), FStaging.begin() + static_cast<std::ptrdiff_t>(FUsed));
        FUsed = 0;
    }
    int64_t Size() const { return static_cast<int64_t>(FOut.size() + FUsed); }

private:
    void CheckRoom(std::size_t Count) {
        if (Size() + static_cast<int64_t>(Count) > tablestream::MaxStreamSize) FRaiseTooLarge();
    }

    std::vector<uint8_t>& FOut;
    std::vector<uint8_t> FStaging;
    std::size_t FUsed = 0;
    std::function<void()> FRaiseTooLarge;
};

// A BLOB value opened for reading on a record buffer, freed on every path.
class TOpenBlob {
public:
    TOpenBlob(TVORKELCursor& Cursor, uint16_t FieldNum, uint8_t* RecordBuffer, int32_t& Size)
        : FCursor(Cursor), FFieldNum(FieldNum), FRecordBuffer(RecordBuffer) {
        FCursor.OpenBlob(FFieldNum, FRecordBuffer, 1, false, false, Size);
    }
    ~TOpenBlob() {
        try {
            FCursor.FreeBlob(FFieldNum, FRecordBuffer, false, false);
        } catch (...) {
            // The save's own failure is the one to report.
        }
    }
    TOpenBlob(const TOpenBlob&) = delete;
    TOpenBlob& operator=(const TOpenBlob&) = delete;

private:
    TVORKELCursor& FCursor;
    uint16_t FFieldNum;
    uint8_t* FRecordBuffer;
};

}  // namespace

// ---- Physical order for mode 2 -------------------------------------------------------------

TVORKELCursor::TPhysicalOrderScope::TPhysicalOrderScope(TVORKELCursor& Cursor)
    : FCursor(Cursor),
      FIndexPos(Cursor.FIndexPos),
      FRangeInEffect(Cursor.FRangeInEffect),
      FBegin(Cursor.FBeginBuffer),
      FEnd(Cursor.FEndBuffer) {
    FCursor.SetIndexPos(PhysicalOrder);
}

TVORKELCursor::TPhysicalOrderScope::~TPhysicalOrderScope() {
    try {
        FCursor.SetIndexPos(FIndexPos);
        if (FRangeInEffect) {
            FCursor.FBeginBuffer = FBegin;
            FCursor.FEndBuffer = FEnd;
            FCursor.FRangeInEffect = true;
        }
        FCursor.UpdateFiltersInEffect();
        FCursor.RefreshRangeAndFilters();
        FCursor.RepositionCurrentRecord();
    } catch (...) {
        // The operation's own failure is the one to report; a failed
        // restore leaves the cursor in physical order.
    }
}

// ---- Save -------------------------------------------------------------------------------------

void TVORKELCursor::SaveToStream(std::vector<uint8_t>& DestBuffer, int32_t& DestBufferSize, uint8_t Mode,
                                 bool SendProgress) {
    // SendProgress only travels to a database server.
    if (GetIsRemote()) {
        CheckNotReset();
        return RemoteSaveToStream(DestBuffer, DestBufferSize, Mode, SendProgress);
    }
    SaveStreamFields(DestBuffer, DestBufferSize, Mode, false);
}

void TVORKELCursor::SaveStreamFields(std::vector<uint8_t>& DestBuffer, int32_t& DestBufferSize, uint8_t Mode,
                                     bool SkipHiddenFields) {
    DestBuffer.clear();
    DestBufferSize = 0;
    CheckNotReset();
    if (GetIsRemote()) GetSessionManager()->RaiseRemoteUnavailable();
    Table();
    std::optional<TPhysicalOrderScope> physical;
    if (Mode == 2) physical.emplace(*this);

    std::vector<uint16_t> fields;
    for (uint16_t position = 1; position <= FFieldCount && fields.size() < tablestream::MaxStreamFields;
         ++position) {
        if (SkipHiddenFields && GetFieldDefinition(position)->Hidden) continue;
        fields.push_back(position);
    }

    std::vector<uint8_t> result;
    TStreamWriter out(result, [this] {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_SAVESTREAMERROR,
                                      {.DatabaseName = GetProperDatabaseName(),
                                       .TableName = GetProperTableName(),
                                       .Message = "Stream data exceeds the largest stream size"});
    });
    const vorkellb::TMD5Digest& signature = GetEngineManager().SignatureDigest();
    out.Put(signature.data(), signature.size());
    out.PutLE<int64_t>(tablestream::WrittenVersion);
    out.PutLE<uint16_t>(static_cast<uint16_t>(fields.size()));
    for (uint16_t position : fields) {
        const TVORKELFieldDefinition& definition = *GetFieldDefinition(position);
        out.PutByte(definition.DataType);
        out.PutLE<uint16_t>(definition.DataSize);
        out.PutByte(definition.Decimals);
        const std::size_t length = std::min<std::size_t>(definition.FieldName.size(), 255);
        out.PutByte(static_cast<uint8_t>(length));
        out.Put(definition.FieldName.data(), length);
    }

    // Every record the save can write, at its fixed size (BLOB bytes on
    // top grow the result as they come).
    int64_t recordBytes = Mode == 1 || Mode == 2 ? tablestream::RecordHeaderSize : 0;
    for (uint16_t position : fields) {
        const TVORKELFieldDefinition& definition = *GetFieldDefinition(position);
        recordBytes += 1 + (definition.DataType == vorkelcn::dtBlob ? 4 : definition.DataSize);
    }
    // Modes 0 and 1 count their records once, for this and the progress.
    const int32_t total = Mode == 2 ? GetPhysicalRecordsUsed() : GetRecordCount();
    out.Expect(out.Size() + std::max<int64_t>(total, 0) * recordBytes);

    std::vector<uint8_t> record(FRecordSize);
    std::vector<uint8_t> value;
    const auto writeRecord = [&] {
        if (Mode == 1 || Mode == 2) {
            out.PutLE<int32_t>(GetRecordNo(record.data()));
            out.PutLE<int32_t>(GetRecordID(record.data()));
            const vorkellb::TMD5Digest hash = GetRecordHash(record.data());
            out.Put(hash.data(), hash.size());
            out.PutByte(GetRecordStatus(record.data()));
        }
        for (uint16_t position : fields) {
            const TVORKELFieldDefinition& definition = *GetFieldDefinition(position);
            value.assign(static_cast<std::size_t>(definition.DataSize) + 1, 0);
            bool blank = true;
            GetField(position, record.data(), value.data(), blank);
            if (blank) {
                out.PutByte(0);
                continue;
            }
            out.PutByte(1);
            if (definition.DataType != vorkelcn::dtBlob) {
                out.Put(value.data(), definition.DataSize);
                continue;
            }
            int32_t size = 0;
            TOpenBlob blob(*this, position, record.data(), size);
            out.PutLE<int32_t>(size);
            if (size <= 0) continue;
            uint8_t* bytes = out.Direct(static_cast<std::size_t>(size));
            int32_t actual = 0;
            GetBlob(position, record.data(), 0, bytes, size, actual, false);
            if (actual < size) std::memset(bytes + actual, 0, static_cast<std::size_t>(size - actual));
        }
    };

    tablestream::TProgress progress(*this);
    if (Mode == 2 && IsLockExempt()) {
        // A cursor that has the table to itself (a cache's) reads the slots
        // in long runs of the data file, and ends on the last one as a walk
        // from slot to slot would.
        const int32_t used = GetPhysicalRecordsUsed();
        const auto writeSlot = [&](int32_t Number, int32_t RunEnd) {
            ReadSlotOfPass(*this, Number, RunEnd, record);
            if (GetRecordStatus(record.data()) == vorkelcn::rsActive) return;
            if (FHasExpressionFields) CalculateFields(record.data());
            writeRecord();
            progress.Report(Number, used);
        };
        std::vector<int32_t> marked;
        if (Table().TakeMarkedSlots(marked)) {
            // A table of changes knows which slots its changes touched: the
            // others are active and none of them is read. A run read ahead
            // covers the marked slots that lie close together.
            constexpr int32_t CloseSlots = 8;
            const auto end = std::upper_bound(marked.begin(), marked.end(), used);
            auto runEnd = marked.begin();
            for (auto slot = marked.begin(); slot != end; ++slot) {
                if (runEnd < slot) runEnd = slot;
                while (runEnd + 1 != end && *(runEnd + 1) - *runEnd <= CloseSlots) ++runEnd;
                writeSlot(*slot, *runEnd);
            }
        } else {
            for (int32_t number = 1; number <= used; ++number) writeSlot(number, used);
        }
        if (used >= 1) SetCurrentRecord(used);
    } else if (Mode == 2) {
        const int32_t used = GetPhysicalRecordsUsed();
        for (int32_t number = 1; number <= used; ++number) {
            SetCurrentRecord(number);
            const uint8_t* stored = GetCurrentRecordBuffer();
            if (stored == nullptr || GetRecordStatus(stored) == vorkelcn::rsActive) continue;
            std::memcpy(record.data(), stored, FRecordSize);
            writeRecord();
            progress.Report(number, used);
        }
    } else {
        int32_t done = 0;
        SetToBegin();
        while (GetNextRecord(record.data()) == 0) {
            // Free slots on the way are no records.
            const uint8_t status = GetRecordStatus(record.data());
            if (status != vorkelcn::rsActive && status != CachedRecordStatus) continue;
            if (Mode == 1) PutRecordNo(GetPhysicalRecordNumber(), record.data());
            writeRecord();
            progress.Report(++done, total);
        }
    }
    progress.Finish();
    out.Flush();
    DestBuffer = std::move(result);
    DestBufferSize = static_cast<int32_t>(DestBuffer.size());
}

}  // namespace vorkelen
