// Provisional bodies of operations that belong to topics still to be built
// (navigation, change detection, locks, the B-tree, filters, BLOBs, table
// creation, cached updates). Each does what an open and a close need of it
// now; the topic's own file replaces it here.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

// ---- Navigation: the index choice loads the definition only ------------------------

void TVORKELCursor::SelectIndexPosition(uint8_t Value) {
    FIndexPos = Value;
    FIndexName.clear();
    FKeySize = 0;
    FKeyFieldCount = 0;
    FKeyFields.fill(0);
    FKeyCompressionType = 0;
    FKeyDescending = false;
    FKeyUnique = false;
    FKeyCaseInsensitive = false;
    FKeyFieldDefinitions.fill(nullptr);
    FKeyDescendingFields.fill(false);
    FNoKeyStatistics = false;
    FKeyLayout = TKeyLayout{};
    if (Value == PhysicalOrder) return;
    const vorkelcn::TVORKELIndexDefinition* definition = Table().GetIndexDefinition(Value);
    if (definition == nullptr) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
    FIndexName = definition->IndexName;
    FKeySize = definition->KeySize;
    FKeyFieldCount = definition->KeyFieldCount;
    FKeyFields = definition->KeyFields;
    FKeyCompressionType = definition->KeyCompressionType;
    FKeyDescending = definition->KeyDescending;
    FKeyUnique = definition->KeyUnique;
    FKeyCaseInsensitive = definition->KeyCaseInsensitive;
    FKeyDescendingFields = definition->KeyDescendingFields;
    FNoKeyStatistics = definition->NoKeyStatistics;
    for (uint8_t i = 0; i < FKeyFieldCount && i < vorkelcn::MaxKeyFields; ++i) {
        FKeyFieldDefinitions[i] = Table().GetFieldDefinitionByNumber(static_cast<uint16_t>(FKeyFields[i]));
    }
    if (FCurrentPage) FCurrentPage->Initialize(FIndexPos);
}

void TVORKELCursor::SetToBegin() {
    BeginRead();
    ReadUnlockTable();
    FCurRecordNumber = 0;
    FBOF = true;
    FEOF = false;
}

void TVORKELCursor::MoveToFirst() {
    if (GetIsPhysicalNavigation()) {
        if (GetRecordCount() == 0) {
            ClearKeyPosition();
            return;
        }
        SetToPhysicalRecordNumber(1);
        return;
    }
    PositionOnFirstKey();
}

void TVORKELCursor::MoveToLast() {
    if (GetIsPhysicalNavigation()) {
        if (GetRecordCount() == 0) {
            ClearKeyPosition();
            return;
        }
        SetToPhysicalRecordNumber(GetPhysicalRecordsUsed());
        return;
    }
    PositionOnLastKey();
}

void TVORKELCursor::VerifyCurrentRecord(uint8_t Direction) {
    static_cast<void>(Direction);
    if (GetRecordCount() == 0) {
        FBOF = true;
        FEOF = true;
    }
}

void TVORKELCursor::GetBookmark(uint8_t* BookmarkBuffer) {
    if (GetIsPhysicalNavigation()) {
        platform::WriteLE<int32_t>(BookmarkBuffer, 0, FCurRecordNumber);
        return;
    }
    const uint8_t* key = GetCurrentKey();
    if (key == nullptr || FCurKeyCounter < 1 || FCurrentPage->NumberOfKeys() == 0) {
        std::memset(BookmarkBuffer, 0, FKeySize);
        return;
    }
    std::memcpy(BookmarkBuffer, key, FKeySize);
}

bool TVORKELCursor::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
    if (!SuppressChangeDetection) BeginRead();
    struct TUnlock {
        TVORKELCursor& Cursor;
        bool Active;
        ~TUnlock() {
            if (!Active) return;
            try {
                Cursor.ReadUnlockTable();
            } catch (...) {
            }
        }
    } unlock{*this, !SuppressChangeDetection};
    if (GetIsPhysicalNavigation()) {
        SetToPhysicalRecordNumber(platform::ReadLE<int32_t>(BookmarkBuffer, 0));
    } else {
        FindKey(BookmarkBuffer, true, NearSet);
    }
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    if (NearSet) return true;
    std::vector<uint8_t> current(std::max<uint16_t>(GetBookmarkSize(), 4));
    GetBookmark(current.data());
    if (GetIsPhysicalNavigation()) return platform::ReadLE<int32_t>(current.data(), 0) ==
                                          platform::ReadLE<int32_t>(BookmarkBuffer, 0);
    return CompareKeys(current.data(), BookmarkBuffer, FKeySize) == 0;
}

void TVORKELCursor::RepositionCurrentRecord() {
    if (!GetIsPhysicalNavigation()) {
        if (GetRecordCount() == 0) {
            ClearKeyPosition();
        } else {
            std::vector<uint8_t> key(vorkelcn::MaxKeyBufferSize);
            GetKeyValues(FCurrentRecord->Buffer(), key.data());
            FindKey(key.data(), true, true);
        }
    }
    RefreshCurrentRecord(0);
    VerifyCurrentRecord(0);
}

void TVORKELCursor::BeginRead() {
    if (GetSessionManager()->StrictChangeDetection()) ReadLockTable();
}

// ---- Change detection -------------------------------------------------------------------

void TVORKELCursor::SynchLastUpdateStamps() {
    FLastDataUpdateStamp = Table().GetLastDataUpdateStamp();
    FLastIndexUpdateStamp = Table().GetLastIndexUpdateStamp();
    FLastBlobUpdateStamp = Table().GetLastBlobUpdateStamp();
}

void TVORKELCursor::RefreshRangeAndFilters() {
    if (FRangeFilterUpdating) return;
    FRangeFilterUpdating = true;
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FRangeFilterUpdating};
    ComputeRangeSequenceNumbers();
}

// ---- Locks ----------------------------------------------------------------------------------

bool TVORKELCursor::ReadLockTable() {
    if (FExclusive || FMarkedReadOnly) return false;
    return Table().ReadLockTable();
}

void TVORKELCursor::ReadUnlockTable() {
    if (FExclusive || FMarkedReadOnly) return;
    Table().ReadUnlockTable();
}

// ---- Filters, BLOBs, cached updates -------------------------------------------------------

void TVORKELCursor::AddFilter(const std::string*, vorkellb::TVORKELExprToken* NextToken, bool FreeTokens,
                              const TVORKELFilterEvent&, bool, bool, bool, bool, int32_t& FilterHandle) {
    FilterHandle = 0;
    if (FreeTokens) vorkellb::FreeExpressionTree(NextToken);
    RaiseCursorError(vorkelcn::VORKEL_INVALIDFILTER);
}

void TVORKELCursor::ActivateFilter(int32_t) { RaiseCursorError(vorkelcn::VORKEL_NOSUCHFILTER); }

void TVORKELCursor::DropFilter(int32_t, bool) {}

void TVORKELCursor::DropAllFilters() {
    if (FFilterHandles) FFilterHandles->FreeObjects();
    if (FFilters) FFilters->Clear();
}

void TVORKELCursor::FreeAllBlobs() {
    if (FBlobBuffers) FBlobBuffers->FreeObjects();
}

void TVORKELCursor::FreeCachedUpdatesCursor() {
    TVORKELCursor* cursor = FCacheCursor;
    FCacheCursor = nullptr;
    delete cursor;
}

}  // namespace vorkelen
