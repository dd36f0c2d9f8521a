// TVORKELDataSet: the platform's filter properties and record search on the
// cursor's filters. The filter text is one expression filter, OnFilterRecord
// one callback filter; each is rebuilt on its own when it changes.
#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/keys/on_exit.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"

namespace vorkeltb {

using namespace platform;

// Only adds the filter to the cursor; SetFilterHandle activates it. 0 stands for "no filter" in
// the handle fields, so it is also the answer without a cursor.
int32_t TVORKELDataSet::CreateExprFilter(const UnicodeString& Text, TFilterOptions Options) {
    if (FHandle == nullptr) return 0;
    const std::string expression = UnicodeToAnsi(Text);
    int32_t handle = 0;
    FHandle->AddFilter(&expression, nullptr, true, {}, false, true, (Options & foCaseInsensitive) != 0,
                       (Options & foNoPartialCompare) != 0, handle);
    return handle;
}

// The callback captures this, not the handler: RecordFilter looks up OnFilterRecord for each
// record. The filter must therefore not be run after the dataset is gone.
int32_t TVORKELDataSet::CreateFuncFilter() {
    if (FHandle == nullptr) return 0;
    int32_t handle = 0;
    FHandle->AddFilter(
        nullptr, nullptr, false,
        [this](vorkelen::TVORKELCursorServices* Cursor, int32_t RecordSize, const uint8_t* RecordBuffer,
               int32_t RecordNum) { return RecordFilter(Cursor, RecordSize, RecordBuffer, RecordNum); },
        true, true, false, false, handle);
    return handle;
}

// Replaces the filter held in Handle, which is FExprFilter or FFuncFilter. With Handle 3 and
// NewHandle 5, filter 3 is dropped, 5 is stored and, while filtering is on, activated; with
// NewHandle 0, filter 3 is just dropped.
void TVORKELDataSet::SetFilterHandle(int32_t& Handle, int32_t NewHandle) {
    if (FHandle == nullptr) {
        Handle = NewHandle;
        return;
    }
    const bool filtering = Filtered() || FInternalFiltered;
    if (filtering) CursorPosChanged();
    // Handle 0 would drop every filter of the cursor.
    if (Handle != 0) FHandle->DropFilter(Handle, false);
    Handle = NewHandle;
    if (filtering && Handle != 0) FHandle->ActivateFilter(Handle);
}

// Rebuilds both filters from the current text and handler instead of reviving the old ones, whose
// handles SetFilterHandle drops here. Filtered or FInternalFiltered must already be set, or the
// new filters are added but not activated. The expression goes first because the callback filter
// starts from the results before it.
void TVORKELDataSet::ActivateFilters() {
    FFilterExecutionTime = 0;
    if (FHandle == nullptr) return;
    SetFilterHandle(FExprFilter, Filter().empty() ? 0 : CreateExprFilter(Filter(), FilterOptions()));
    FFilterExecutionTime += FHandle->GetFilterExecutionTime();
    SetFilterHandle(FFuncFilter, OnFilterRecord() ? CreateFuncFilter() : 0);
    FFilterExecutionTime += FHandle->GetFilterExecutionTime();
}

// Takes the filters off in the reverse order of activation. The handles are kept, so the filters
// stay with the cursor until SetFilterHandle drops them.
void TVORKELDataSet::DeactivateFilters() {
    if (FHandle == nullptr) return;
    if (FFuncFilter != 0) FHandle->DeactivateFilter(FFuncFilter);
    if (FExprFilter != 0) FHandle->DeactivateFilter(FExprFilter);
}

// Shared by the text and options setters. While the dataset is closed or unfiltered only the
// properties change, and ActivateFilters builds the filter from them later.
void TVORKELDataSet::SetFilterData(const UnicodeString& Text, TFilterOptions Options) {
    if (Active() && Filtered()) {
        CheckBrowseMode();
        // The base properties still hold the old values here, as they are set only after the new
        // filter is in place.
        if (Text != Filter() || Options != FilterOptions()) {
            // A text that does not parse raises here: the old filter and text stay.
            const int32_t handle = Text.empty() ? 0 : CreateExprFilter(Text, Options);
            FFilterExecutionTime = 0;
            SetFilterHandle(FExprFilter, handle);
            if (FHandle != nullptr) {
                FFilterExecutionTime = FHandle->GetFilterExecutionTime();
                // The callback filter starts from the results of the filters
                // before it, so it judged only what the old text passed: it
                // is worked out again over the new one.
                if (FFuncFilter != 0) {
                    FHandle->ActivateFilter(FFuncFilter);
                    FFilterExecutionTime += FHandle->GetFilterExecutionTime();
                }
            }
        }
    }
    TDataSet::SetFilterText(Text);
    TDataSet::SetFilterOptions(Options);
    // Goes to the first record even when text and options were unchanged.
    if (Active() && Filtered()) First();
}

void TVORKELDataSet::SetFilterText(const UnicodeString& Value) { SetFilterData(Value, FilterOptions()); }

void TVORKELDataSet::SetFilterOptions(TFilterOptions Value) { SetFilterData(Filter(), Value); }

void TVORKELDataSet::SetFiltered(bool Value) {
    if (!Active()) {
        TDataSet::SetFiltered(Value);
        return;
    }
    CheckBrowseMode();
    if (Filtered() != Value) {
        // The flag has to change before ActivateFilters, because SetFilterHandle reads it to
        // decide whether to activate.
        TDataSet::SetFiltered(Value);
        if (Value) {
            ActivateFilters();
        } else {
            DeactivateFilters();
        }
    }
    First();
}

void TVORKELDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
    if (!Active() || !Filtered()) {
        TDataSet::SetOnFilterRecord(std::move(Value));
        return;
    }
    CheckBrowseMode();
    // Stored before the filter is built, since activating it can already call RecordFilter, which
    // reads the handler from the property. An empty handler gives handle 0, which removes the
    // callback filter.
    TDataSet::SetOnFilterRecord(std::move(Value));
    const int32_t handle = OnFilterRecord() ? CreateFuncFilter() : 0;
    FFilterExecutionTime = 0;
    SetFilterHandle(FFuncFilter, handle);
    if (FHandle != nullptr) FFilterExecutionTime = FHandle->GetFilterExecutionTime();
    First();
}

// Switches the filters for one search without touching the Filtered property. Unlike SetFiltered
// it does not call First, so FindRecord can search on from the current record.
void TVORKELDataSet::SetInternalFiltered(bool Value) {
    if (!Active()) return;
    CheckBrowseMode();
    if (Value == FInternalFiltered) return;
    FInternalFiltered = Value;
    if (Value) {
        ActivateFilters();
    } else {
        DeactivateFilters();
    }
}

// Judges one record for the cursor by running the OnFilterRecord handler on it. The previous state
// and filter buffer are put back on every way out, so a nested call returns its caller to the
// record it was testing.
bool TVORKELDataSet::RecordFilter(vorkelen::TVORKELCursorServices* Cursor, int32_t RecordSize,
                                  const uint8_t* RecordBuffer, int32_t RecordNum) {
    (void)Cursor;
    (void)RecordSize;
    (void)RecordNum;
    uint8_t* const savedFilterBuffer = FFilterBuffer;
    const TDataSetState saved = SetTempState(dsFilter);
    TOnExit restore([&] {
        FFilterBuffer = savedFilterBuffer;
        RestoreState(saved);
    });
    // Fields only read the tested record in this state.
    FFilterBuffer = const_cast<uint8_t*>(RecordBuffer);
    // A record passes unless the handler clears this flag; a handler that throws before clearing
    // it also lets the record pass.
    bool accept = true;
    try {
        if (OnFilterRecord()) OnFilterRecord()(this, accept);
    } catch (...) {
        // Shown to the user; the scan goes on with the record as judged so far.
        InternalHandleException();
    }
    return accept;
}

// Moves to the first or last matching record with Restart, otherwise to the next or prior one from
// the current position. Found is cleared first, so it stays false on every failure.
bool TVORKELDataSet::FindRecord(bool Restart, bool GoForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    // The cursor is brought to the dataset's current record before the search, as a search without
    // Restart starts from there.
    CursorPosChanged();
    UpdateCursorPos();
    if (FHandle == nullptr) return false;
    // Unfiltered, the filter text and handler apply to this search only.
    const bool searchOnly = !Filtered();
    if (searchOnly) SetInternalFiltered(true);
    uint16_t status = 0;
    try {
        if (GoForward) {
            if (Restart) FHandle->SetToBegin();
            status = FHandle->GetNextRecord(nullptr);
        } else {
            if (Restart) FHandle->SetToEnd();
            status = FHandle->GetPriorRecord(nullptr);
        }
    } catch (...) {
        if (searchOnly) {
            // A second failure while switching the filters off is swallowed, so the caller
            // receives the exception of the search itself.
            try {
                SetInternalFiltered(false);
            } catch (...) {
            }
        }
        throw;
    }
    // Switched off before Resync, so the rows around the found record are loaded without the
    // search's filters.
    if (searchOnly) SetInternalFiltered(false);
    if (status == 0) {
        try {
            Resync(rmExact | rmCenter);
            SetFound(true);
        } catch (const vorkelen::EVORKELEngineError& e) {
            // The record could not be loaded as the current one: this counts as not found, while
            // any other engine error goes on to the caller.
            if (e.ErrorCode != vorkelcn::VORKEL_NOCURRREC) throw;
        }
    }
    // DoAfterScroll follows only a successful search, whereas DoBeforeScroll has run before the
    // outcome is known.
    if (Found()) DoAfterScroll();
    return Found();
}

// foNone also covers a missing cursor and every level other than partial or full.
TFilterOptimizeLevel TVORKELDataSet::FilterOptimizeLevel() {
    CheckActive();
    if (FHandle == nullptr) return foNone;
    switch (FHandle->GetFilterOptimizeLevel()) {
        case vorkellb::olPartial: return foPartial;
        case vorkellb::olFull: return foFull;
        default: return foNone;
    }
}

}  // namespace vorkeltb
