// The scopes of one record write: the table's write lock (or, inside a
// transaction, only the change check), the lock of the record written, and
// the index position the write switches away from. Each is released by its
// Release, in the order the write lays down, on the path that succeeds, and
// by its destructor on every other path (the first failure is the one
// reported, so a failure while releasing after it is dropped).
#pragma once

#include <exception>
#include <memory>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

class TVORKELCursor::TWriteLockScope {
public:
    explicit TWriteLockScope(TVORKELCursor& Cursor);
    ~TWriteLockScope();
    TWriteLockScope(const TWriteLockScope&) = delete;
    TWriteLockScope& operator=(const TWriteLockScope&) = delete;

    void Release();
    // From here on the write changes cached blocks. When an exception ends
    // it before they were flushed, a shared table drops them and rereads its
    // headers, so that the files keep the last complete write and no later
    // flush writes half an operation.
    void MarkChanging() { FChanging = true; }

private:
    TVORKELCursor& FCursor;
    bool FLocked = false;
    bool FChanging = false;
    int FUncaught = std::uncaught_exceptions();
};

class TVORKELCursor::TWriteRecordLock {
public:
    // Nothing is locked with Take false.
    TWriteRecordLock(TVORKELCursor& Cursor, int32_t RecordNumber, bool Take = true);
    ~TWriteRecordLock();
    TWriteRecordLock(const TWriteRecordLock&) = delete;
    TWriteRecordLock& operator=(const TWriteRecordLock&) = delete;

    void Release();

private:
    TVORKELCursor& FCursor;
    int32_t FRecordNumber;
    bool FLocked = false;
};

class TVORKELCursor::TWritePositionScope {
public:
    // Remembers the active index and the position in it.
    explicit TWritePositionScope(TVORKELCursor& Cursor);
    // Switches back to the remembered index and position, unless Restore ran.
    ~TWritePositionScope();
    TWritePositionScope(const TWritePositionScope&) = delete;
    TWritePositionScope& operator=(const TWritePositionScope&) = delete;

    // Switches back to the remembered index; KeepPosition also puts back
    // the position the cursor had in it (the caller repositions otherwise).
    void Restore(bool KeepPosition);

    // The key checks and key writes switch the cursor from index to index
    // and read no current page: while the page is held aside a switch
    // leaves it alone, in place of clearing it for every index passed.
    void HoldPage();
    void SwitchIndex(uint8_t Position);
    // The key writes are done. Unless a trigger handler may see the cursor
    // as the last switch left it, the cursor goes back to the index
    // it was on at once (the rest of the write uses none), so that an empty
    // page of that index needs no clearing. The page comes back.
    void EndKeyWrites();
    // Gives the page back as the switches would have left it: cleared for
    // the active index, which an empty page of the same index already is.
    void ReturnPage();

private:
    TVORKELCursor& FCursor;
    bool FRestored = false;
    TVORKELPagePtr FHeldPage;
    uint8_t FHeldIndex = 0;
    bool FSwitchedWhileHeld = false;
    uint8_t FIndexPos;
    TVORKELPagePtr FPage;
    int32_t FCurKeyCounter;
    int32_t FSequenceNumber;
    int32_t FCurRecordNumber;
    uint8_t FCurIndexLevel;
    bool FBOF;
    bool FEOF;
};

}  // namespace vorkelen
