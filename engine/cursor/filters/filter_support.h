// Helpers of the filter code inside the cursor: the guard that gives back
// the active index and the position after the optimiser switched indexes.
#pragma once

#include <memory>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

class TVORKELCursor::TIndexRestore {
public:
    explicit TIndexRestore(TVORKELCursor& Cursor)
        : FCursor(Cursor),
          FIndexPos(Cursor.FIndexPos),
          FCurKeyCounter(Cursor.FCurKeyCounter),
          FSequenceNumber(Cursor.FSequenceNumber),
          FCurRecordNumber(Cursor.FCurRecordNumber) {
        if (Cursor.FCurrentPage && Cursor.FTableManager != nullptr && Cursor.FIndexPos != PhysicalOrder) {
            FPage = Cursor.Table().CreatePage(FIndexPos);
            FPage->Copy(*Cursor.FCurrentPage);
        }
    }
    ~TIndexRestore() {
        if (FCursor.FIndexPos == FIndexPos) return;
        try {
            FCursor.SelectIndexPosition(FIndexPos);
        } catch (...) {
            // The definition was loaded before; selecting it again does not fail.
        }
        if (FPage && FCursor.FCurrentPage) FCursor.FCurrentPage->Copy(*FPage);
        FCursor.FCurKeyCounter = FCurKeyCounter;
        FCursor.FSequenceNumber = FSequenceNumber;
        FCursor.FCurRecordNumber = FCurRecordNumber;
    }
    TIndexRestore(const TIndexRestore&) = delete;
    TIndexRestore& operator=(const TIndexRestore&) = delete;

private:
    TVORKELCursor& FCursor;
    uint8_t FIndexPos;
    int32_t FCurKeyCounter;
    int32_t FSequenceNumber;
    int32_t FCurRecordNumber;
    std::unique_ptr<TVORKELPage> FPage;
};

}  // namespace vorkelen
