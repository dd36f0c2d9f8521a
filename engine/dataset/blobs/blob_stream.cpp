/*
 * Gives the BLOB value of one field in the active record buffer a stream interface, passing reads,
 * writes and resizes on to the dataset's cursor. The constructor finds the buffer and opens a
 * handle unless the current edit already holds one; FOpened records that this worked, and reads,
 * writes and resizes test it before they touch the cursor. Changes set FModified, from which the
 * destructor decides whether to mark the field and raise the change event.
 */
#include "engine/dataset/blobs/blob_stream.h"

#include <algorithm>
#include <cstdint>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/records/record_dataset.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

namespace {

// Cursor BLOB open modes.
constexpr uint8_t BlobReadMode = 1;
constexpr uint8_t BlobWriteMode = 2;

bool EditingState(TDataSetState State) { return State == dsEdit || State == dsInsert || State == dsSetKey; }

// States whose record buffer is not the one edited: a handle opened there
// is the stream's own.
bool PrivateHandleState(TDataSetState State) { return State == dsFilter || State == dsOldValue; }

}  // namespace

TVORKELBlobStream::TVORKELBlobStream(TField* Field, TBlobStreamMode Mode) : FField(Field) {
    FDataSet = dynamic_cast<TVORKELBaseDataSet*>(Field->DataSet());
    FFieldNo = Field->FieldNo();
    if (FDataSet == nullptr || !FDataSet->GetActiveRecordBuffer(FBuffer)) return;
    vorkelen::TVORKELCursor* cursor = FDataSet->Handle();
    // Numbers below 1 are refused because FieldNum() casts to uint16_t, which would turn -1 into
    // 65535.
    if (cursor == nullptr || FFieldNo < 1) return;
    if (const auto* record = dynamic_cast<const TVORKELRecordDataSet*>(FDataSet)) {
        FPhysicalFields = record->PhysicalFields();
    }
    FNeedHandle = Field->Modified() && !cursor->ValidBlobHandle(FieldNum(), FBuffer, FPhysicalFields);
    const TDataSetState state = FDataSet->State();
    // Skipped when an earlier stream of the same edit left an open value in the buffer: this
    // stream then shares that handle and must not free it, so the destructor repeats this test.
    if (PrivateHandleState(state) || !Field->Modified() || FNeedHandle) {
        uint8_t engineMode = BlobReadMode;
        if (Mode != bmRead) {
            if (Field->ReadOnly()) {
                DatabaseError(FormatText(u"Field '%s' cannot be modified", {Field->DisplayName()}), FDataSet);
            }
            engineMode = BlobWriteMode;
            if (!EditingState(state)) {
                if (dynamic_cast<TVORKELDataSet*>(FDataSet) != nullptr) {
                    DatabaseError(u"Dataset is not in edit or insert mode", FDataSet);
                }
                // The record of an engine event outside an edit only reads.
                engineMode = BlobReadMode;
                // Keeps the Truncate() below from emptying a value that was opened for reading.
                Mode = bmRead;
            }
        }
        int32_t size = 0;
        cursor->OpenBlob(FieldNum(), FBuffer, engineMode, FPhysicalFields, false, size, false);
    }
    // Must precede Truncate(), which returns at once on an unopened stream.
    FOpened = true;
    if (Mode == bmWrite) Truncate();
}

TVORKELBlobStream::~TVORKELBlobStream() {
    if (!FOpened) return;
    vorkelen::TVORKELCursor* cursor = FDataSet->Handle();
    try {
        // Marked before the test below: after a write in an edit, Modified() is then true and the
        // handle stays in the buffer, while the read handle of an unmodified field is freed.
        if (FModified) FField->SetModified(true);
        if (cursor != nullptr &&
            (PrivateHandleState(FDataSet->State()) || !FField->Modified() || FNeedHandle)) {
            cursor->FreeBlob(FieldNum(), FBuffer, FPhysicalFields, false);
        }
        if (FModified) FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
        try {
            FDataSet->InternalHandleException();
        } catch (...) {
        }
    }
}

int32_t TVORKELBlobStream::Read(void* Buffer, int32_t Count) {
    if (!FOpened || FPosition < 0 || Count <= 0) return 0;
    int32_t actual = 0;
    FDataSet->Handle()->GetBlob(FieldNum(), FBuffer, FPosition, Buffer, Count, actual, FPhysicalFields);
    FPosition += actual;
    return actual;
}

int32_t TVORKELBlobStream::Write(const void* Buffer, int32_t Count) {
    if (!FOpened || FPosition < 0 || Count < 0) return 0;
    FDataSet->Handle()->PutBlob(FieldNum(), FBuffer, FPosition, Buffer, Count, FPhysicalFields);
    FPosition += Count;
    FModified = true;
    return Count;
}

// Sets the position without clamping: on a 10-byte value, soEnd with -4 gives 6 and with 5 gives
// 15.
int64_t TVORKELBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
        case soBeginning: FPosition = Offset; break;
        case soCurrent: FPosition += Offset; break;
        case soEnd: FPosition = GetSize() + Offset; break;
        default: break;
    }
    return FPosition;
}

int64_t TVORKELBlobStream::GetSize() {
    if (!FOpened) return 0;
    int32_t size = 0;
    FDataSet->Handle()->GetBlobSize(FieldNum(), FBuffer, size, FPhysicalFields);
    return size;
}

void TVORKELBlobStream::SetSize(int64_t NewSize) {
    if (!FOpened || NewSize < 0) return;
    const int64_t size = GetSize();
    // Growth is a zero-length put at the new end: from size 10 to 25, PutBlob gets position 25 and
    // count 0. FPosition stays where it was.
    if (NewSize > size) {
        FDataSet->Handle()->PutBlob(FieldNum(), FBuffer, NewSize, nullptr, 0, FPhysicalFields);
    } else if (NewSize < size) {
        FDataSet->Handle()->TruncateBlob(FieldNum(), FBuffer, static_cast<int32_t>(NewSize), FPhysicalFields);
    } else {
        return;
    }
    FModified = true;
}

void TVORKELBlobStream::Truncate() {
    if (!FOpened || FPosition < 0) return;
    // Clamped before the cast, since a position of 3000000000 would otherwise wrap to a negative
    // length.
    FDataSet->Handle()->TruncateBlob(FieldNum(), FBuffer, static_cast<int32_t>(std::min<int64_t>(FPosition, INT32_MAX)),
                                     FPhysicalFields);
    FModified = true;
}

}  // namespace vorkeltb
