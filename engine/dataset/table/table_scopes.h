// Scopes the table's operations run in: a database-use mark held for the
// operation (given back only when this scope took it), and the cursor an
// operation runs on (the open handle, else a temporary cursor freed when
// the scope ends).
#pragma once

#include <memory>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/table/vorkel_table.h"

namespace vorkeltb {

class TVORKELTable::TDBFlagScope {
public:
    TDBFlagScope(TVORKELTable& Table, int Flag) : FTable(Table), FFlag(Flag) { FHeld = FTable.SetDBFlag(Flag, true); }
    ~TDBFlagScope() {
        if (FHeld) return;
        try {
            FTable.SetDBFlag(FFlag, false);
        } catch (...) {
            // The operation's own failure is the one to report.
        }
    }
    TDBFlagScope(const TDBFlagScope&) = delete;
    TDBFlagScope& operator=(const TDBFlagScope&) = delete;

private:
    TVORKELTable& FTable;
    int FFlag;
    bool FHeld = false;
};

class TVORKELTable::TCursorUse {
public:
    // The handle when there is one (and UseHandle), else a temporary cursor.
    TCursorUse(TVORKELTable& Table, bool UseHandle, bool Open, bool Exclusive) : FTable(Table) {
        if (UseHandle && Table.FHandle != nullptr) {
            FCursor = Table.FHandle;
        } else {
            FTemporary = Table.CreateTempCursor(Open, Exclusive);
            FCursor = FTemporary.get();
        }
    }
    ~TCursorUse() {
        try {
            FTable.FreeTempCursor(FTemporary);
        } catch (...) {
            // The operation's own failure is the one to report.
        }
    }
    TCursorUse(const TCursorUse&) = delete;
    TCursorUse& operator=(const TCursorUse&) = delete;

    vorkelen::TVORKELCursor& operator*() const { return *FCursor; }
    vorkelen::TVORKELCursor* operator->() const { return FCursor; }
    bool IsHandle() const { return !FTemporary; }

private:
    TVORKELTable& FTable;
    std::unique_ptr<vorkelen::TVORKELCursor> FTemporary;
    vorkelen::TVORKELCursor* FCursor = nullptr;
};

}  // namespace vorkeltb
