// Positioning and reading: the cracks at either end, the record by number,
// the current, next and prior record with status codes instead of
// exceptions, the clone of the current record, the position of another
// cursor, and the record number and counts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/filters/filter.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

uint16_t ClearedWith(uint16_t Code, uint8_t* RecordBuffer, uint16_t RecordSize) {
    if (RecordBuffer != nullptr) std::memset(RecordBuffer, 0, RecordSize);
    return Code;
}

// The step's answer: the end's code with the buffer cleared when the step
// ran off the end, else 0 with the current record copied into the buffer.
uint16_t Delivered(bool RanOff, uint16_t EndCode, const TVORKELRecord* Current, uint8_t* RecordBuffer,
                   uint16_t RecordSize) {
    if (RanOff) return ClearedWith(EndCode, RecordBuffer, RecordSize);
    if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, Current->Buffer(), RecordSize);
    return 0;
}

}  // namespace

void TVORKELCursor::SettleCurrentRecord(uint8_t Direction) {
    RefreshCurrentRecord(Direction);
    VerifyCurrentRecord(Direction);
}

// SetToBegin, SetToEnd, GetFirstRecord and GetLastRecord set the position
// afresh: finding the old current record again among the rows of a filter
// just activated (a walk through the index that can pass over most of it)
// is not done for them.
void TVORKELCursor::SetToBegin() {
    if (GetIsRemote()) return RemoteSetToBegin();
    TVORKELFilter::ForgetPutOffReposition(*this);
    TReadScope scope(*this);
    MoveToFirst();
    SettleCurrentRecord(1);
    // Standing on the first record that passes, the crack before it is that
    // record with BOF set: a step back and a second read of the record would
    // arrive there again, by way of the records before it that fail.
    if (!FBOF && !FEOF) {
        FBOF = true;
        return;
    }
    MoveBy(-1);
    SettleCurrentRecord(2);
}

void TVORKELCursor::SetToEnd() {
    if (GetIsRemote()) return RemoteSetToEnd();
    TVORKELFilter::ForgetPutOffReposition(*this);
    TReadScope scope(*this);
    MoveToLast();
    SettleCurrentRecord(2);
    MoveBy(1);
    SettleCurrentRecord(1);
}

bool TVORKELCursor::SetToRecordNumber(int32_t Value) {
    if (GetIsRemote()) return RemoteSetToRecordNumber(Value);
    TReadScope scope(*this);
    int32_t sequence = Value;
    // In index order the tree counts over the whole index; a range starts
    // at its begin sequence number. Any int can come in: a sum past the
    // range of an int32_t is held at its end, which lies outside the range.
    if (!GetIsPhysicalNavigation() && !UsesFilterKeyList() && FRangeInEffect) {
        sequence = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t{Value} + FBeginSequenceNumber - 1, INT32_MIN, INT32_MAX));
    }
    SetToSequenceNumber(sequence);
    SettleCurrentRecord(1);
    return GetRecordNumber() == Value;
}

uint16_t TVORKELCursor::GetNextRecord(uint8_t* RecordBuffer) {
    if (GetIsRemote()) return RemoteReadRecord(vorkelcn::REQUEST_GETNEXTRECORD, RecordBuffer);
    TReadScope scope(*this);
    if (FBOF) {
        MoveToFirst();
    } else {
        MoveBy(1);
    }
    SettleCurrentRecord(1);
    return Delivered(FEOF, vorkelcn::VORKEL_EOF, FCurrentRecord.get(), RecordBuffer, FRecordSize);
}

uint16_t TVORKELCursor::GetFirstRecord(uint8_t* RecordBuffer) {
    if (GetIsRemote()) {
        SetToBegin();
        return GetNextRecord(RecordBuffer);
    }
    TVORKELFilter::ForgetPutOffReposition(*this);
    TReadScope scope(*this);
    MoveToFirst();
    SettleCurrentRecord(1);
    return Delivered(FEOF, vorkelcn::VORKEL_EOF, FCurrentRecord.get(), RecordBuffer, FRecordSize);
}

uint16_t TVORKELCursor::GetLastRecord(uint8_t* RecordBuffer) {
    if (GetIsRemote()) {
        SetToEnd();
        return GetPriorRecord(RecordBuffer);
    }
    TVORKELFilter::ForgetPutOffReposition(*this);
    TReadScope scope(*this);
    MoveToLast();
    SettleCurrentRecord(2);
    return Delivered(FBOF, vorkelcn::VORKEL_BOF, FCurrentRecord.get(), RecordBuffer, FRecordSize);
}

uint16_t TVORKELCursor::GetPriorRecord(uint8_t* RecordBuffer) {
    if (GetIsRemote()) return RemoteReadRecord(vorkelcn::REQUEST_GETPRIORRECORD, RecordBuffer);
    TReadScope scope(*this);
    if (FEOF) {
        MoveToLast();
    } else {
        MoveBy(-1);
    }
    SettleCurrentRecord(2);
    return Delivered(FBOF, vorkelcn::VORKEL_BOF, FCurrentRecord.get(), RecordBuffer, FRecordSize);
}

uint16_t TVORKELCursor::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
    if (GetIsRemote()) return RemoteGetCurrentRecord(RecordBuffer, LockIt);
    TReadScope scope(*this);
    if (LockIt && !FBOF && !FEOF) StartEditTest(RecordBuffer);
    if (FBOF && FEOF) return ClearedWith(vorkelcn::VORKEL_NOCURRREC, RecordBuffer, FRecordSize);
    if (FBOF) return ClearedWith(vorkelcn::VORKEL_BOF, RecordBuffer, FRecordSize);
    return Delivered(FEOF, vorkelcn::VORKEL_EOF, FCurrentRecord.get(), RecordBuffer, FRecordSize);
}

uint16_t TVORKELCursor::CloneCurrentRecord(uint8_t* RecordBuffer) {
    if (GetIsRemote()) return RemoteCloneCurrentRecord(RecordBuffer);
    TReadScope scope(*this);
    SettleCurrentRecord(0);
    if (FBOF && FEOF) return ClearedWith(vorkelcn::VORKEL_NOCURRREC, RecordBuffer, FRecordSize);
    if (RecordBuffer == nullptr) return 0;
    ClearRecord(RecordBuffer);
    std::vector<uint8_t> value;
    for (uint16_t field = 1; field <= FFieldCount; ++field) {
        const vorkelcn::TVORKELFieldDefinition& definition = *GetFieldDefinition(field);
        // AUTOINC stays null so that inserting the clone numbers it anew.
        if (definition.DataType == vorkelcn::dtInteger && definition.SubType == vorkelcn::stAutoInc) continue;
        if (definition.ExpressionField) continue;
        if (definition.DataType == vorkelcn::dtBlob) {
            if (!blobfield::IsNull(definition, FCurrentRecord->Buffer())) CloneBlobValue(field, RecordBuffer);
            continue;
        }
        value.assign(definition.DataSize + 1u, 0);
        bool blank = true;
        GetField(field, FCurrentRecord->Buffer(), value.data(), blank);
        if (!blank) PutField(field, RecordBuffer, value.data(), false, false);
    }
    return 0;
}

void TVORKELCursor::CloneBlobValue(uint16_t FieldNum, uint8_t* RecordBuffer) {
    // The current record's value is open only while it is copied.
    class TSourceBlob {
    public:
        TSourceBlob(TVORKELCursor& Cursor, uint16_t FieldNum) : FCursor(Cursor), FFieldNum(FieldNum) {
            FCursor.OpenBlob(FFieldNum, FCursor.FCurrentRecord->Buffer(), 1, false, true, FSize);
        }
        ~TSourceBlob() {
            try {
                FCursor.FreeBlob(FFieldNum, FCursor.FCurrentRecord->Buffer(), false, true);
            } catch (...) {
                // The copy's own failure is the one to report.
            }
        }
        TSourceBlob(const TSourceBlob&) = delete;
        TSourceBlob& operator=(const TSourceBlob&) = delete;
        int32_t Size() const { return FSize; }

    private:
        TVORKELCursor& FCursor;
        uint16_t FFieldNum;
        int32_t FSize = 0;
    };
    const TSourceBlob source(*this, FieldNum);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(source.Size()));
    int32_t actual = 0;
    GetBlob(FieldNum, FCurrentRecord->Buffer(), 0, bytes.data(), source.Size(), actual, false);
    // A value of the clone's own: a new chain is written when it is posted.
    int32_t size = 0;
    OpenBlob(FieldNum, RecordBuffer, 2, false, false, size);
    PutBlob(FieldNum, RecordBuffer, 0, bytes.data(), actual, false);
}

void TVORKELCursor::SetToCursor(TVORKELCursor& SourceCursor) {
    if (GetIsRemote()) return RemoteSetToCursor(SourceCursor);
    TReadScope scope(*this);
    if (GetIsPhysicalNavigation()) {
        // A record number names the record; the source's key would be empty.
        const int32_t record = SourceCursor.GetPhysicalRecordNumber();
        if (record < 1 || record > GetPhysicalRecordsUsed() || !FFilterBitmap->BitSet(record)) {
            RaiseCursorError(vorkelcn::VORKEL_RECNOTFOUND);
        }
        FBOF = false;
        FEOF = false;
        FSequenceNumber = 0;
        FCurRecordNumber = record;
        RefreshCurrentRecord(0);
        if (FCurrentRecord->Status() == vorkelcn::rsFree) RaiseCursorError(vorkelcn::VORKEL_RECNOTFOUND);
        return;
    }
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    GetKeyValues(SourceCursor.GetCurrentRecordBuffer(), key.data());
    const bool found = FindKey(key.data(), false, false);
    SettleCurrentRecord(0);
    if (!found || !CompareCurrentRecordToKey(key.data(), FKeySize)) RaiseCursorError(vorkelcn::VORKEL_RECNOTFOUND);
}

void TVORKELCursor::CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const {
    if (ErrorCode == 0) return;
    GetEngineManager().RaiseError(ErrorCode, {.RemoteName = GetSessionManager()->GetRemoteLocation(),
                                              .DatabaseName = GetProperDatabaseName(),
                                              .TableName = FTableName,
                                              .Message = ErrorMsg});
}

// ---- Numbers and counts -------------------------------------------------------------------

int32_t TVORKELCursor::GetCursorRecordCount() const {
    if (FRemoteTable) return FRecordCount;
    if (FFiltersInEffect) return FFilterRecordCount;
    if (FBeginSequenceNumber <= 0 || FEndSequenceNumber <= 0) return 0;
    return FEndSequenceNumber - FBeginSequenceNumber + 1;
}

int32_t TVORKELCursor::GetRecordNumber() const {
    if (FRemoteTable) return FSequenceNumber;
    // Where the cursor stands includes a reposition a filter's activation put off.
    TVORKELFilter::BuildPutOffSets(const_cast<TVORKELCursor&>(*this), true);
    if (GetCursorRecordCount() == 0 || FSequenceNumber <= 0) return 0;
    return FSequenceNumber - FBeginSequenceNumber + 1;
}

int32_t TVORKELCursor::GetPhysicalRecordNumber() const {
    if (FRemoteTable) return FCurRecordNumber;
    TVORKELFilter::BuildPutOffSets(const_cast<TVORKELCursor&>(*this), true);
    if (GetCursorRecordCount() == 0) return 0;
    if (GetIsPhysicalNavigation()) return FCurRecordNumber;
    if (!FCurrentPage || FCurKeyCounter < 1 || FCurKeyCounter > FCurrentPage->NumberOfKeys()) return 0;
    return FCurrentPage->GetRecordNumber(FCurKeyCounter);
}

int32_t TVORKELCursor::GetTotalRecordCount() const {
    if (FRemoteTable) return FRemoteTable->RecordCount;
    return Table().GetRecordCount();
}

void TVORKELCursor::SetTotalRecordCount(int32_t Value) { Table().SetRecordCount(Value); }

}  // namespace vorkelen
