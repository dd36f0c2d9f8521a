// The cursor's copy of its current record: read through the table manager
// after every move, zeros when there is no current record, expression fields
// computed into it. A record reached through an index is checked against the
// key that led to it, and a record reached through a filter's result against
// the index ranges that put it there, so that a damaged index pointer never
// hands out another record.
#include <array>
#include <cstring>

#include "engine/cursor/navigation/key_check.h"

#include "engine/cursor/btree/tree_pages.h"
#include "engine/cursor/filters/filter.h"
#include "engine/storage/files/cache/walk_runs.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

bool CheckRecordCarriesCurrentKey(TVORKELCursor& Cursor, const uint8_t* RecordBuffer, uint8_t* KeyBuffer) {
    TVORKELPage* copy = Cursor.GetCurrentPage();
    if (Cursor.GetIsRemote() || Cursor.GetIsPhysicalNavigation() || Cursor.GetIndexPos() == TextIndexPosition ||
        copy == nullptr) {
        return false;
    }
    const int32_t slot = Cursor.GetCurKeyCounter();
    if (slot < 1 || slot > copy->NumberOfKeys()) return false;
    // A free slot is passed over by the navigation and never handed out.
    if (TVORKELCursor::GetRecordStatus(RecordBuffer) == vorkelcn::rsFree) return false;
    const uint16_t size = Cursor.GetKeySize();
    // GetKeyValues sets the key's size bytes and only those are compared:
    // the rest is left as it is rather than cleared at every record read.
    Cursor.GetKeyValues(RecordBuffer, KeyBuffer);
    if (Cursor.CompareKeys(copy->GetKey(slot), KeyBuffer, size) == 0) return true;
    // The copy may predate a change made through another cursor of this
    // table whose change detection is off: only the stored page counts.
    THeldPage stored(Cursor);
    if (!Cursor.GetIndexPage(copy->Number(), stored.Slot())) return true;
    if (stored->NumberOfKeys() < slot || stored->GetRecordNumber(slot) != copy->GetRecordNumber(slot) ||
        std::memcmp(stored->GetKey(slot), copy->GetKey(slot), size) != 0) {
        return true;
    }
    stored.Release();
    // The entry's key goes with the error: it says which record the index
    // meant, where the record itself cannot be trusted.
    GetEngineManager().RaiseError(vorkelcn::VORKEL_INDEXCORRUPT,
                                  {.DatabaseName = Cursor.GetProperDatabaseName(),
                                   .TableName = Cursor.GetProperTableName(),
                                   .KeyValues = Cursor.GetKeyValueTexts(copy->GetKey(slot))});
}

void CheckRecordInFilterSets(TVORKELCursor& Cursor, int32_t RecordNumber, const uint8_t* RecordBuffer) {
    if (Cursor.GetIsRemote() || !Cursor.GetFiltersInEffect()) return;
    for (int32_t i = 0; i < Cursor.GetFilterCount(); ++i) {
        TVORKELFilter* filter = Cursor.GetFilterAt(i);
        if (filter != nullptr && filter->GetIsActive()) filter->CheckRecordInRanges(RecordNumber, RecordBuffer);
    }
}

namespace {

// A record reached by moving on (Direction 1 or 2) where the records ahead
// lie in file order is taken from the data file's walk run straight into
// the current record; on a walk (not a lookup by key, whose record is
// cached for what the caller does with it next) one whose next record lies
// elsewhere is read alone straight into it; the rest reads through the
// cache. Taken also for a record of the run left from earlier moves.
TWalkRead ReadRecordOfWalk(TVORKELCursor& Cursor, TVORKELRecord& Current, int32_t Number, uint8_t Direction,
                            bool LookingUp, bool& ReadAhead) {
    ReadAhead = Direction != 0;
    if (Direction == 0 || Cursor.GetTableManager() == nullptr) return TWalkRead::NotTaken;
    TVORKELDataFile& data = Cursor.GetTableManager()->GetDataFile();
    if (TakeWalkRecord(data, Number, Current.Buffer(), Current.Size())) return TWalkRead::Taken;
    if (data.CachedBuffer(Number) != nullptr) return TWalkRead::NotTaken;
    // A miss: the read-ahead count the cache would ask for, asked once; a
    // read through the cache after it does not ask again.
    const int32_t ahead = Cursor.GetDataReadAheadCount(data.ReadAheadBuffers(), Direction);
    ReadAhead = false;
    if (ahead >= 2) return ReadWalkRecord(data, &Cursor, Number, Direction, ahead, Current.Buffer(), Current.Size());
    if (LookingUp) return TWalkRead::NotTaken;
    return ReadLoneWalkRecord(data, &Cursor, Number, Current.Buffer(), Current.Size());
}

}  // namespace

void TVORKELCursor::RefreshCurrentRecord(uint8_t Direction) {
    FCurrentRecordKeyBuilt = false;
    const int32_t number = GetPhysicalRecordNumber();
    FCurrentRecord->SetSize(FRecordSize);
    if (number == 0) {
        std::memset(FCurrentRecord->Buffer(), 0, FRecordSize);
        FCurrentRecord->SetNumber(0);
    } else {
        // A read that found the table changed dropped the stale blocks and
        // now holds the read lock: the next read is from disk.
        bool unchanged = true;
        bool readAhead = false;
        const TWalkRead walk = ReadRecordOfWalk(*this, *FCurrentRecord, number, Direction, FLookingUp, readAhead);
        if (walk == TWalkRead::Taken) {
            // As a read through the cache leaves it: the slot's own number
            // in an active record.
            FCurrentRecord->SetNumber(number);
            FCurrentRecord->SetIsDirty(false);
            if (!FCachedUpdates && FCurrentRecord->Status() != vorkelcn::rsFree) {
                FCurrentRecord->SetOriginalNumber(number);
            }
        } else {
            TVORKELRecord* record = nullptr;
            if (walk == TWalkRead::Changed || !GetRecord(number, readAhead, true, record, Direction)) {
                unchanged = false;
                while (!GetRecord(number, false, true, record, 0)) {
                }
            }
            FCurrentRecord->Copy(*record);
            FCurrentRecord->SetIsDirty(false);
            PutRecord(record);
        }
        // After a change by somebody else the position is found again
        // before the record counts; until then the page copy may be stale.
        if (unchanged) {
            try {
                FCurrentRecordKeyBuilt =
                    CheckRecordCarriesCurrentKey(*this, FCurrentRecord->Buffer(), FCurrentRecordKey.data());
                CheckRecordInFilterSets(*this, number, FCurrentRecord->Buffer());
            } catch (...) {
                // The other record is not kept as the current one.
                std::memset(FCurrentRecord->Buffer(), 0, FRecordSize);
                FCurrentRecord->SetNumber(0);
                FCurrentRecordKeyBuilt = false;
                throw;
            }
        }
    }
    if (FHasExpressionFields) {
        // Computed fields may be part of the key: it is built again when asked.
        FCurrentRecordKeyBuilt = false;
        CalculateFields(FCurrentRecord->Buffer());
    }
}

}  // namespace vorkelen
