// TDataSet: the buffer window, navigation and bookmarks.
#include <algorithm>

#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

// Shrinking takes a buffer out of the list before freeing it, so FBuffers holds no pointer to a
// freed buffer even if FreeRecordBuffer throws.
void TDataSet::SetBufListSize(int Value) {
    while (static_cast<int>(FBuffers.size()) < Value) {
        FBuffers.push_back(AllocRecordBuffer());
    }
    while (static_cast<int>(FBuffers.size()) > Value) {
        TRecordBuffer buffer = FBuffers.back();
        FBuffers.pop_back();
        FreeRecordBuffer(buffer);
    }
}

void TDataSet::SetBufferCount(int Value) {
    if (FBufferCount == Value) return;
    // Taken before the counts change: the backward fill at the end runs only for a window that
    // already held records.
    const bool hadRecords = FRecordCount > 0;
    if (Value < FBufferCount && FRecordCount > 0) {
        // Keep the active record inside the smaller window.
        const int delta = FActiveRecord - Value + 1;
        // The records before it go behind the others, in one move.
        if (delta > 0) {
            // With 10 records, active slot 7 and Value 5, delta is 3: slots 0 to 2 move behind the
            // others and the active record lands in slot 4, the last of the new window. Without
            // this, SetBufListSize could free the active record's buffer.
            std::rotate(FBuffers.begin(), FBuffers.begin() + delta, FBuffers.begin() + FRecordCount);
        }
        if (delta > 0) FActiveRecord -= delta;
        if (FRecordCount > Value) FRecordCount = Value;
        CursorPosChanged();
    }
    // One buffer more than the window shows. GetNextRecord, GetPriorRecord and Resync read into
    // slot FRecordCount, which must exist even when the window is full.
    SetBufListSize(Value + 1);
    FBufferCount = Value;
    GetNextRecords();
    if (hadRecords && FRecordCount < FBufferCount) GetPriorRecords();
}

// Empties the window by its counters alone; the buffers stay allocated. A current record of -1
// matches no slot, so the next SetCurrentRecord moves the cursor.
void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

// Expects the record just read to be in slot 0 with the cursor on it. It also clears both end
// flags, so callers that want one set must do so afterwards.
void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Moves the pointer, not the record data. NewIndex is the final position, counted after the
// removal: with A B C and spare D, moving 0 to 3 gives B C D A, and A becomes the spare.
void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex) return;
    TRecordBuffer buffer = FBuffers[static_cast<std::size_t>(CurIndex)];
    FBuffers.erase(FBuffers.begin() + CurIndex);
    FBuffers.insert(FBuffers.begin() + NewIndex, buffer);
}

// Puts the source's cursor on the record held in a slot, and does nothing if it is already there.
// FCurrentRecord changes last, so a failed move is not remembered as done.
void TDataSet::SetCurrentRecord(int Index) {
    if (FCurrentRecord == Index) return;
    TRecordBuffer buffer = FBuffers[static_cast<std::size_t>(Index)];
    switch (GetBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted: InternalSetToRecord(buffer); break;
        case bfBOF: InternalFirst(); break;
        case bfEOF: InternalLast(); break;
    }
    FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the window's last one into the spare slot. A window with room takes that
// slot in by counting it; a full one gives up its first record, whose buffer becomes the spare.
// FActiveRecord is left alone, so after such a shift it names the following record and the caller
// must adjust it.
bool TDataSet::GetNextRecord() {
    if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
    const bool ok = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmNext, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
        ++FRecordCount;
    } else {
        MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
    return true;
}

bool TDataSet::GetPriorRecord() {
    if (FRecordCount > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(FRecordCount, 0);
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            // The active record moved one slot back with the others, so its index follows it. In a
            // full window the index stays and then names the record before.
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

// One handler shared by every dataset. While it is unset, a failed read ahead simply ends the
// filling.
TReadAheadErrorEvent OnReadAheadError;

// Treats a database error during filling as the end of the records, so the window keeps what it
// has. Other exceptions pass through.
bool TDataSet::ReadAhead(bool Next) {
    try {
        return Next ? GetNextRecord() : GetPriorRecord();
    } catch (const EDatabaseError& E) {
        // The first record of the window is the one asked for: its error is
        // the caller's.
        if (FRecordCount == 0) throw;
        CursorPosChanged();
        if (OnReadAheadError) OnReadAheadError(this, E);
        return false;
    }
}

// Fills the window forwards until it is full or a read fails, and returns how many records were
// added.
int TDataSet::GetNextRecords() {
    int result = 0;
    while (FRecordCount < FBufferCount && ReadAhead(true)) ++result;
    return result;
}

int TDataSet::GetPriorRecords() {
    int result = 0;
    // An empty window has no record to walk back from, so the first one goes through ReadAhead,
    // which lets its error reach the caller.
    if (FRecordCount == 0) {
        if (!ReadAhead(false)) return 0;
        ++result;
    }
    if (FRecordCount >= FBufferCount) return result;
    // Each record read backwards belongs in front of the window. Moving every
    // one there as it is read would shift the whole window each time, which
    // for a grid holding every record of a table is quadratic. They are read
    // into the spare buffers behind the window instead, the cursor walking
    // back from the window's first record as before, and put in front of the
    // window in one move, the last one read first.
    SetCurrentRecord(0);
    const int start = FRecordCount;
    int gathered = 0;
    auto settle = [&] {
        if (gathered == 0) return;
        const auto first = FBuffers.begin() + start;
        // For window A B C with Z, Y, X read backwards into slots 3 to 5, the reverse gives X Y Z
        // and the rotate gives X Y Z A B C. The active index grows by 3 and still names the same
        // record.
        std::reverse(first, first + gathered);
        std::rotate(FBuffers.begin(), first, first + gathered);
        FRecordCount += gathered;
        FActiveRecord += gathered;
        FCurrentRecord = 0;
        result += gathered;
        gathered = 0;
    };
    while (FRecordCount + gathered < FBufferCount) {
        bool ok = false;
        try {
            ok = GetRecord(FBuffers[static_cast<std::size_t>(start + gathered)], gmPrior, true) == grOK;
        } catch (const EDatabaseError& E) {
            // As ReadAhead: the window keeps what was read; the error is reported.
            settle();
            CursorPosChanged();
            if (OnReadAheadError) OnReadAheadError(this, E);
            return result;
        } catch (...) {
            // The records gathered so far join the window before the exception goes on; otherwise
            // they would stay uncounted behind it.
            settle();
            throw;
        }
        if (!ok) {
            settle();
            // Must follow settle, which sets FCurrentRecord to 0 although the failed read may have
            // taken the cursor off that record.
            CursorPosChanged();
            return result;
        }
        ++gathered;
    }
    settle();
    return result;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
    (void)Buffer;
    return false;
}

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecords();
    } catch (...) {
        // Reading the first record clears FBOF through ActivateBuffers, so it is set again here
        // and on the normal path. After an error the window is still announced, but DoAfterScroll
        // does not run.
        FBOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        // The first record read starts in slot 0 and the gathered ones go in front of it, so the
        // active record ends up as the window's last.
        GetPriorRecords();
    } catch (...) {
        FEOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

// Returns the signed number of records really moved, which is smaller than Distance when an end is
// reached.
int TDataSet::MoveBy(int Distance) {
    CheckBrowseMode();
    int result = 0;
    DoBeforeScroll();
    if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
        FBOF = false;
        FEOF = false;
        const int oldRecordCount = FRecordCount;
        int scrollCount = 0;
        // A changed record count needs a full refresh; otherwise listeners get the number of rows
        // the window scrolled. It also runs on an exception, so steps already taken are announced.
        auto announce = [&] {
            if (FRecordCount != oldRecordCount) {
                DataEvent(deDataSetChange, 0);
            } else {
                DataEvent(deDataSetScroll, scrollCount);
            }
        };
        try {
            while (Distance > 0) {
                if (FActiveRecord < FRecordCount - 1) {
                    ++FActiveRecord;
                } else {
                    // Taken before the read, which may fill the window: only a window already full
                    // scrolls. With 5 full slots and slot 3 active, MoveBy(3) takes one step
                    // inside and two reads, giving scrollCount -2 and result 3.
                    const int shift = FRecordCount < FBufferCount ? 0 : 1;
                    if (!GetNextRecord()) {
                        FEOF = true;
                        break;
                    }
                    scrollCount -= shift;
                    FActiveRecord = FRecordCount - 1;
                }
                --Distance;
                ++result;
            }
            while (Distance < 0) {
                if (FActiveRecord > 0) {
                    --FActiveRecord;
                } else {
                    const int shift = FRecordCount < FBufferCount ? 0 : 1;
                    if (!GetPriorRecord()) {
                        FBOF = true;
                        break;
                    }
                    scrollCount += shift;
                    // GetPriorRecord raises the active index when the window grows; the new record
                    // is in slot 0, so the index goes back there.
                    FActiveRecord = 0;
                }
                ++Distance;
                --result;
            }
        } catch (...) {
            announce();
            throw;
        }
        announce();
        DoAfterScroll();
    }
    return result;
}

// Rebuilds the window around the cursor. With rmExact the current record must be readable or an
// error is raised; otherwise the next and then the prior record will do, and if none is found the
// window is emptied.
void TDataSet::Resync(TResyncMode Mode) {
    if ((Mode & rmExact) != 0) {
        CursorPosChanged();
        if (GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmCurrent, true) != grOK) {
            DatabaseError(DbMessage(TDbMessage::RecordNotFound), this);
        }
    } else if (GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmCurrent, false) != grOK &&
               GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmNext, false) != grOK &&
               GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // How many records should precede the found one: 4 of 9 slots with rmCenter, else as many as
    // before, to keep its row. It is worked out before ActivateBuffers zeroes FActiveRecord.
    const int count = (Mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    try {
        // Up to count records before the found one: the window's own prior
        // read, held to that many by a smaller window meanwhile.
        if (count > 0) {
            struct TWindowBack {
                int& Count;
                int Saved;
                // Restores the real window size even when the prior read throws.
                ~TWindowBack() { Count = Saved; }
            } back{FBufferCount, FBufferCount};
            // The window holds one record here, so a count of 4 limits it to 5 for this read.
            FBufferCount = std::min(FBufferCount, FRecordCount + count);
            TDataSet::GetPriorRecords();
        }
        GetNextRecords();
        // Tops up from the front when too few records follow the found one, so the window is still
        // filled near the end of the data.
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    DoBeforeRefresh();
    // Puts the cursor on the active record first, since Resync searches from the cursor. Without
    // rmExact, a record that has vanished gives way to a neighbour.
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    DoAfterRefresh();
}

// Returns an empty bookmark when there is nothing to mark: a closed dataset, no records, no
// bookmark size, or an active buffer not flagged bfCurrent, such as an inserted one.
TBookmark TDataSet::GetBookmark() {
    TBookmark bookmark;
    if (!Active() || FRecordCount == 0 || FBookmarkSize == 0) return bookmark;
    TRecordBuffer buffer = ActiveBuffer();
    if (GetBookmarkFlag(buffer) != bfCurrent) return bookmark;
    bookmark.resize(static_cast<std::size_t>(FBookmarkSize));
    GetBookmarkData(buffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
    // An empty bookmark is ignored before any state check or scroll event.
    if (Bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(Bookmark);
    Resync(rmExact | rmCenter);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& Bookmark) {
    (void)Bookmark;
    return false;
}

// Orders by emptiness alone: an empty bookmark comes after one that is not, and the contents are
// not compared.
int TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
    if (Bookmark1.empty() && Bookmark2.empty()) return 0;
    if (Bookmark2.empty()) return -1;
    if (Bookmark1.empty()) return 1;
    return 0;
}

}  // namespace platform
