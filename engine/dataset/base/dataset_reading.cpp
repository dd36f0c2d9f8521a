// TVORKELDataSet: reading records into the buffers, record counts and
// positions, bookmarks and the record info of a buffer.
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_component.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkeltb {

using namespace platform;

// The cursor reports trouble as a status or as an exception; both are brought to one status so
// that the ends of the set and real errors are sorted out in one place. Begin and end of the set
// return without raising, whatever DoCheck says.
TGetResult TVORKELDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
    if (FHandle == nullptr) return grError;
    uint16_t status = 0;
    std::string message;
    // The key of the index entry whose record disagreed with it, kept for
    // the error raised below.
    std::vector<std::string> keyValues;
    try {
        switch (GetMode) {
            case gmCurrent: status = FHandle->GetCurrentRecord(Buffer, false); break;
            case gmNext: status = FHandle->GetNextRecord(Buffer); break;
            case gmPrior: status = FHandle->GetPriorRecord(Buffer); break;
        }
    } catch (const std::exception& e) {
        status = vorkelen::TVORKELEngineManager::ConvertExceptionToCode(e);
        message = e.what();
        // The conversion to a code loses the key values, so they are taken from the exception now.
        if (const auto* engine = dynamic_cast<const vorkelen::EVORKELEngineError*>(&e)) keyValues = engine->ErrorKeyValues;
    }
    switch (status) {
        case 0:
            // A record that was read is marked bfCurrent, which GetCurrentRecord relies on, and
            // carries its own bookmark, which InternalSetToRecord uses to bring the cursor back to
            // it.
            FLayout.SetBookmarkFlag(Buffer, bfCurrent);
            FLayout.SetRecordNumber(Buffer, FHandle->GetRecordNumber());
            GetCalcFields(Buffer);
            FHandle->GetBookmark(Buffer + FLayout.BookmarkOfs());
            return grOK;
        case vorkelcn::VORKEL_BOF:
            FLayout.SetRecordNumber(Buffer, FHandle->GetRecordNumber());
            return grBOF;
        case vorkelcn::VORKEL_EOF:
            FLayout.SetRecordNumber(Buffer, FHandle->GetRecordNumber());
            return grEOF;
        case vorkelcn::VORKEL_NOCURRREC:
            FLayout.SetRecordNumber(Buffer, FHandle->GetRecordNumber());
            break;
        default: break;
    }
    // Without DoCheck an error shows only as grError; with it CheckError raises the status with
    // the original message.
    if (DoCheck) {
        try {
            FHandle->CheckError(status, message);
        } catch (vorkelen::EVORKELEngineError& raised) {
            // Key values the new exception already carries take precedence.
            if (raised.ErrorKeyValues.empty()) raised.ErrorKeyValues = std::move(keyValues);
            throw;
        }
    }
    return grError;
}

bool TVORKELDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
    if (FHandle == nullptr || IsEmpty()) return false;
    TRecordBuffer active = ActiveBuffer();
    // A newly inserted record is marked bfInserted by InitRecord and has no stored counterpart to
    // read.
    if (active == nullptr || FLayout.BookmarkFlag(active) != bfCurrent) return false;
    // The cursor may stand on another record of the window, so it is moved to the active one
    // before reading.
    UpdateCursorPos();
    return FHandle->GetCurrentRecord(Buffer, false) == 0;
}

// Lets one request fetch at least a full window. With 20 buffers, a setting of 1 becomes 20 for
// the call, while a setting of 50 stays.
int TVORKELDataSet::WithWideReads(bool Next) {
    if (FHandle == nullptr) return 0;
    const int32_t saved = FHandle->GetRecordsToRead();
    FHandle->SetRecordsToRead(std::max(BufferCount(), saved));
    // The guard puts the old setting back after the inherited call has finished, also when that
    // call throws.
    struct TRestore {
        vorkelen::TVORKELCursor* Cursor;
        int32_t Value;
        ~TRestore() { Cursor->SetRecordsToRead(Value); }
    } restore{FHandle, saved};
    return Next ? TDataSet::GetNextRecords() : TDataSet::GetPriorRecords();
}

int TVORKELDataSet::GetNextRecords() { return WithWideReads(true); }

int TVORKELDataSet::GetPriorRecords() { return WithWideReads(false); }

namespace {

// True when the engine is set not to filter record counts and a filter or a live result set would
// otherwise narrow the count. Without a global engine, counts are taken as filtered, so the answer
// is false.
bool CountAllRecords(const vorkelen::TVORKELCursor& Cursor) {
    const bool filtersCount = GetGlobalEngine() == nullptr || GetGlobalEngine()->FilterRecordCounts();
    const bool liveResult = Cursor.GetResultSet() && Cursor.GetSourceTable();
    return !filtersCount && (Cursor.GetFiltersInEffect() || liveResult);
}

}  // namespace

int TVORKELDataSet::GetRecordCount() const {
    CheckActive();
    if (FHandle == nullptr) return 0;
    if (CountAllRecords(*FHandle)) return FHandle->GetTotalRecordCount();
    return FHandle->GetRecordCount();
}

int TVORKELDataSet::GetFilterRecordCount() {
    CheckActive();
    if (FHandle == nullptr) return 0;
    // The cursor's own count is used here whatever the engine setting, unlike GetRecordCount.
    return FHandle->GetRecordCount();
}

bool TVORKELDataSet::IsSequenced() {
    if (FHandle == nullptr) return false;
    const bool filtersCount = GetGlobalEngine() == nullptr || GetGlobalEngine()->FilterRecordCounts();
    // With unfiltered counts the dataset always reports itself as sequenced; otherwise a filter or
    // a live result set rules it out.
    if (!filtersCount) return true;
    return !FHandle->GetFiltersInEffect() && !(FHandle->GetResultSet() && FHandle->GetSourceTable());
}

// While calculated fields are worked out, the record in hand is in the calculation buffer and not
// in the active one.
uint8_t* TVORKELDataSet::InfoBuffer() const { return State() == dsCalcFields ? CalcBuffer() : ActiveBuffer(); }

int TVORKELDataSet::GetRecNo() const {
    CheckActive();
    const uint8_t* buffer = InfoBuffer();
    if (buffer == nullptr) return 0;
    return FLayout.RecordNumber(buffer);
}

void TVORKELDataSet::SetRecNoValue(int Value) {
    CheckBrowseMode();
    // Going to the record number already active does nothing, so no scroll events fire and the
    // window stays.
    if (FHandle == nullptr || Value == GetRecNo()) return;
    DoBeforeScroll();
    FHandle->SetToRecordNumber(Value);
    Resync(rmCenter);
    DoAfterScroll();
}

bool TVORKELDataSet::BookmarkValid(const TBookmark& Bookmark) {
    if (FHandle == nullptr || Bookmark.empty()) return false;
    // A bookmark of another index has another size: the cursor would read
    // past its end.
    if (Bookmark.size() != FLayout.BookmarkSize()) return false;
    // The test moves the cursor off the active record. Announcing this first lets a later
    // UpdateCursorPos put it back.
    CursorPosChanged();
    return FHandle->SetToBookmark(Bookmark.data(), false, false);
}

int TVORKELDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
    // An empty bookmark sorts after a filled one: filled against empty gives -1, empty against
    // filled gives 1.
    if (Bookmark1.empty() && Bookmark2.empty()) return 0;
    if (Bookmark2.empty()) return -1;
    if (Bookmark1.empty()) return 1;
    if (FHandle == nullptr) return 0;
    if (Bookmark1.size() != FLayout.BookmarkSize() || Bookmark2.size() != FLayout.BookmarkSize()) {
        // Not bookmarks of the current index: ordered by their bytes only.
        const auto order = Bookmark1 <=> Bookmark2;
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return FHandle->CompareBookmarks(Bookmark1.data(), Bookmark2.data());
}

void TVORKELDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
    // A bookmark kept from another index has that index's size.
    if (FHandle != nullptr) {
        // The bookmark's own length is passed along, since it may differ from the current layout's
        // bookmark size.
        FHandle->SetToBookmark(Bookmark.data(), static_cast<uint16_t>(Bookmark.size()), false, false);
    }
}

void TVORKELDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
    // Relies on the bookmark GetRecord stored in the buffer, so a buffer never filled by a read
    // must not be passed.
    if (FHandle != nullptr) FHandle->SetToBookmark(Buffer + FLayout.BookmarkOfs(), false, false);
}

void TVORKELDataSet::InternalFirst() {
    if (FHandle != nullptr) FHandle->SetToBegin();
}

void TVORKELDataSet::InternalLast() {
    if (FHandle != nullptr) FHandle->SetToEnd();
}

void TVORKELDataSet::GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) {
    // Data must have room for BookmarkSize bytes of the current layout, which changes with the
    // index.
    std::memcpy(Data, Buffer + FLayout.BookmarkOfs(), FLayout.BookmarkSize());
}

void TVORKELDataSet::SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
    std::memcpy(Buffer + FLayout.BookmarkOfs(), Data, FLayout.BookmarkSize());
}

TBookmarkFlag TVORKELDataSet::GetBookmarkFlag(TRecordBuffer Buffer) { return FLayout.BookmarkFlag(Buffer); }

void TVORKELDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
    FLayout.SetBookmarkFlag(Buffer, Value);
}

// The buffer starts zeroed, so its calculated fields are blank. It is sized by the layout of the
// moment and must be given back through FreeRecordBuffer, which matches the array new.
TRecordBuffer TVORKELDataSet::AllocRecordBuffer() { return new uint8_t[FLayout.RecBufSize()](); }

void TVORKELDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
    delete[] Buffer;
    Buffer = nullptr;
}

void TVORKELDataSet::ClearCalcFields(TRecordBuffer Buffer) {
    // Zeroing the region clears the flag byte in front of each value, which is what GetFieldData
    // takes as blank.
    if (CalcFieldsSize() > 0) std::memset(Buffer + FLayout.RecordSize(), 0, static_cast<std::size_t>(CalcFieldsSize()));
}

}  // namespace vorkeltb
