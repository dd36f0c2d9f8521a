// The parts the three record writes share: the lock and position scopes,
// the record triggers, the error hook's answer, the unique-key checks and
// the read of a stored record.
#include <array>
#include <cstring>

#include "engine/cursor/filters/filter.h"
#include "engine/cursor/writing/write_scopes.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/exceptions.h"

namespace vorkelen {

// ---- Scopes --------------------------------------------------------------------------------

TVORKELCursor::TWriteLockScope::TWriteLockScope(TVORKELCursor& Cursor) : FCursor(Cursor) {
    // A transaction holds the table already; the cursor only catches up
    // with changes it has not seen.
    if (FCursor.GetInTransaction()) {
        FCursor.DetectChanges();
    } else {
        FCursor.WriteLockTable();
        FLocked = true;
    }
    // A write keeps the cursor's set and position up to date: what a
    // filter's activation put off is built first. The lock just taken goes
    // back if that fails, as no destructor runs for a failed constructor.
    try {
        TVORKELFilter::BuildPutOffSets(FCursor, true);
    } catch (...) {
        try {
            Release();
        } catch (...) {
            // The build's failure is the one to report.
        }
        throw;
    }
}

TVORKELCursor::TWriteLockScope::~TWriteLockScope() {
    // An exclusive table, a transaction and a cache flush later: their
    // cached blocks hold earlier writes too and stay.
    const bool dropChanges = FChanging && std::uncaught_exceptions() > FUncaught && !FCursor.FExclusive &&
                             !FCursor.FCachedUpdates && !FCursor.GetInTransaction() &&
                             !FCursor.Table().GetExclusive();
    try {
        if (dropChanges) FCursor.Table().FreeBuffers(false, true, false);
    } catch (...) {
        // The write's own failure is the one to report.
    }
    try {
        Release();
    } catch (...) {
        // The write's own failure is the one to report.
    }
}

void TVORKELCursor::TWriteLockScope::Release() {
    if (!FLocked) return;
    FLocked = false;
    FCursor.WriteUnlockTable();
}

TVORKELCursor::TWriteRecordLock::TWriteRecordLock(TVORKELCursor& Cursor, int32_t RecordNumber, bool Take)
    : FCursor(Cursor), FRecordNumber(RecordNumber) {
    if (!Take) return;
    FCursor.LockRecord(RecordNumber);
    FLocked = true;
}

TVORKELCursor::TWriteRecordLock::~TWriteRecordLock() {
    try {
        Release();
    } catch (...) {
        // The write's own failure is the one to report.
    }
}

void TVORKELCursor::TWriteRecordLock::Release() {
    if (!FLocked) return;
    FLocked = false;
    FCursor.UnlockRecord(FRecordNumber);
}

namespace {

// The page a write keeps its position in, kept on this thread from one
// write to the next so that a write allocates none: a new page costs an
// allocation and the clearing of a whole page, more than the rest of a
// small write. The copy in and out takes the whole of the current page (its
// bytes, header and key settings) and grows the page where a table's pages
// are larger, so a kept page serves a write of any table; nothing else of
// it is used.
thread_local TVORKELCursor::TVORKELPagePtr SparePositionPage;

}  // namespace

TVORKELCursor::TWritePositionScope::TWritePositionScope(TVORKELCursor& Cursor)
    : FCursor(Cursor),
      FIndexPos(Cursor.FIndexPos),
      FCurKeyCounter(Cursor.FCurKeyCounter),
      FSequenceNumber(Cursor.FSequenceNumber),
      FCurRecordNumber(Cursor.FCurRecordNumber),
      FCurIndexLevel(Cursor.FCurIndexLevel),
      FBOF(Cursor.FBOF),
      FEOF(Cursor.FEOF) {
    FPage = SparePositionPage ? std::move(SparePositionPage) : Cursor.Table().CreatePage(FIndexPos);
    FPage->Copy(*Cursor.FCurrentPage);
}

TVORKELCursor::TWritePositionScope::~TWritePositionScope() {
    try {
        ReturnPage();
    } catch (...) {
        // The write's own failure is the one to report.
    }
    if (!FRestored) {
        try {
            Restore(true);
        } catch (...) {
            // The write's own failure is the one to report.
        }
    }
    // A nested write's page goes when the outer write's is kept.
    if (FPage && !SparePositionPage) SparePositionPage = std::move(FPage);
}

void TVORKELCursor::TWritePositionScope::Restore(bool KeepPosition) {
    FRestored = true;
    ReturnPage();
    if (!KeepPosition) {
        FCursor.SelectIndexPosition(FIndexPos);
        return;
    }
    // The remembered page is copied over the current one whole (slots,
    // header and key settings): the switch need not clear it first.
    FHeldPage = std::move(FCursor.FCurrentPage);
    try {
        FCursor.SelectIndexPosition(FIndexPos);
    } catch (...) {
        FCursor.FCurrentPage = std::move(FHeldPage);
        throw;
    }
    FCursor.FCurrentPage = std::move(FHeldPage);
    FCursor.FCurrentPage->Copy(*FPage);
    FCursor.FCurKeyCounter = FCurKeyCounter;
    FCursor.FSequenceNumber = FSequenceNumber;
    FCursor.FCurRecordNumber = FCurRecordNumber;
    FCursor.FCurIndexLevel = FCurIndexLevel;
    FCursor.FBOF = FBOF;
    FCursor.FEOF = FEOF;
}

void TVORKELCursor::TWritePositionScope::HoldPage() {
    if (FHeldPage || !FCursor.FCurrentPage) return;
    FHeldPage = std::move(FCursor.FCurrentPage);
    FHeldIndex = FCursor.FIndexPos;
    FSwitchedWhileHeld = false;
}

void TVORKELCursor::TWritePositionScope::SwitchIndex(uint8_t Position) {
    if (Position != FCursor.FIndexPos && FHeldPage) FSwitchedWhileHeld = true;
    FCursor.SelectIndexPosition(Position);
}

void TVORKELCursor::TWritePositionScope::EndKeyWrites() {
    // The after trigger, and the record-lock trigger of a post's unlock,
    // receive the cursor before it switches back.
    const TVORKELEngineHooks& hooks = GetEngineManager().Hooks();
    const bool observed = !FCursor.FSuppressTriggers && (hooks.OnTrigger || hooks.OnRecordLockTrigger);
    if (!observed && FHeldPage) SwitchIndex(FHeldIndex);
    ReturnPage();
}

namespace {

// Whether Page is as clearing it gives it: no keys, an empty header, no flags.
bool PageIsClear(const TVORKELPage& Page) {
    const vorkelcn::TVORKELPageHeader& header = Page.Header();
    return Page.Size() == 0 && header.PageType == 0 && header.NumberOfKeys == 0 && header.LeftNumber == 0 &&
           header.RightNumber == 0 && header.CompressedSize == 0 && !Page.IsDirty() && !Page.WriteFlag() &&
           !Page.ReadFlag();
}

}  // namespace

void TVORKELCursor::TWritePositionScope::ReturnPage() {
    if (!FHeldPage) return;
    FCursor.FCurrentPage = std::move(FHeldPage);
    const bool switched = FSwitchedWhileHeld || FCursor.FIndexPos != FHeldIndex;
    FSwitchedWhileHeld = false;
    if (!switched) return;
    TVORKELPage& page = *FCursor.FCurrentPage;
    if (PageIsClear(page)) {
        // Clearing its bytes once more would cost more than the rest of a
        // small write: only the key settings follow the index.
        if (FCursor.FIndexPos != FHeldIndex) page.TakeKeySettings(FCursor.FIndexPos);
        return;
    }
    page.Initialize(FCursor.FIndexPos);
}

// ---- Triggers and the error hook -------------------------------------------------------------

void TVORKELCursor::FireRecordTrigger(uint8_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer,
                                      uint8_t* OldRecordBuffer) {
    if (FSuppressTriggers) return;
    GetEngineManager().Hooks().Trigger(TriggerType, GetSessionManager(), FDatabaseManager, this, RecordNumber,
                                       RecordBuffer, OldRecordBuffer);
}

bool TVORKELCursor::AnswerWriteError(uint8_t ErrorType, int32_t RecordNumber, uint8_t* RecordBuffer, bool Written,
                                     const std::exception& E) {
    if (FSuppressTriggers) return false;
    uint8_t response = 0;
    GetEngineManager().Hooks().Error(ErrorType, GetSessionManager(), FDatabaseManager, this, RecordNumber,
                                     RecordBuffer, E, response);
    if (response == 1) throw platform::EAbort("Operation aborted");
    // Running a write again after it changed the table would apply it
    // twice: only a failure before the first change is retried.
    return response == 2 && !Written;
}

void TVORKELCursor::ClearLastRecord() {
    std::memset(FLastRecord->Buffer(), 0, static_cast<std::size_t>(FLastRecord->Size()));
    FLastRecord->SetNumber(0);
}

// ---- Checks and stored records ------------------------------------------------------------------

void TVORKELCursor::CheckUniqueKeys(TWritePositionScope& Position, const uint8_t* Record,
                                    const uint8_t* OldRecord, TKeyPlaces* Places) {
    // GetKeyValues sets the keys' size bytes, the only ones read.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> oldKey;
    const uint8_t count = GetIndexCount();
    for (uint8_t position = 0; position <= count; ++position) {
        if (!IsIndexUnique(position)) continue;
        Position.SwitchIndex(position);
        GetKeyValues(Record, key.data());
        if (OldRecord != nullptr) {
            // A key that compares equal to the record's own is no duplicate.
            GetKeyValues(OldRecord, oldKey.data());
            if (CompareKeys(key.data(), oldKey.data(), FKeySize) == 0) continue;
        }
        if (KeyExists(key.data(), Places != nullptr ? Places->Add(position) : nullptr)) RaiseKeyViolation();
    }
}

TVORKELRecord* TVORKELCursor::GetStoredRecord(int32_t RecordNumber) {
    TVORKELRecord* record = nullptr;
    // Writers hold the write lock: a refusal only dropped stale blocks.
    while (!GetRecord(RecordNumber, false, true, record, 0)) {
    }
    return record;
}

}  // namespace vorkelen
