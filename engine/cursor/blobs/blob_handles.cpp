// Open BLOB values of a cursor: opening a field's value into a registered
// buffer (rereading the record when the chain turns out newer than the
// record image), reading, writing and truncating the open value, and the
// ways a value is closed again (FreeBlob, cancel, release after a post,
// freeing all).
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

// FieldNum counts in the map that UsePhysicalFields names, so a field opened under one flag has to
// be read, written and freed under the same flag.
const TVORKELFieldDefinition& BlobDefinition(TVORKELCursor& Cursor, uint16_t FieldNum, bool UsePhysicalFields) {
    return UsePhysicalFields ? *Cursor.GetPhysicalFieldDefinition(FieldNum) : *Cursor.GetFieldDefinition(FieldNum);
}

// Releases the read step of an open on every path.
class TReadStep {
public:
    // If BeginRead raises, the constructor has not finished and the destructor does not run, so a
    // step that never began is not unlocked.
    explicit TReadStep(TVORKELCursor& Cursor) : FCursor(Cursor) { FCursor.BeginRead(); }
    ~TReadStep() {
        // A destructor must not let an exception out: during the unwinding of another error it
        // would end the program.
        try {
            FCursor.ReadUnlockTable();
        } catch (...) {
            // The lock goes with the table manager at the latest.
        }
    }
    TReadStep(const TReadStep&) = delete;
    TReadStep& operator=(const TReadStep&) = delete;

private:
    TVORKELCursor& FCursor;
};

// Holds a cached record and gives it back on every path.
class THeldRecord {
public:
    explicit THeldRecord(TVORKELCursor& Cursor) : FCursor(Cursor) {}
    ~THeldRecord() {
        if (Record != nullptr) FCursor.PutRecord(Record);
    }
    THeldRecord(const THeldRecord&) = delete;
    THeldRecord& operator=(const THeldRecord&) = delete;

    // GetRecord fills this in through a reference to the pointer. While it is null, the destructor
    // has nothing to give back.
    TVORKELRecord* Record = nullptr;

private:
    TVORKELCursor& FCursor;
};

}  // namespace

// ---- Handles ---------------------------------------------------------------------------------

int32_t TVORKELCursor::BlobHandleFromField(int32_t FieldValue) {
    // An open value is stored negated: -7 in the field is handle 7. Zero or a positive number is a
    // block number, so the value is not open and the call is refused.
    if (FieldValue >= 0) RaiseCursorError(vorkelcn::VORKEL_INVALIDBLOBHANDLE);
    return -FieldValue;
}

TVORKELBlobBuffer* TVORKELCursor::FindBlobBuffer(int32_t Handle) {
    // A missing registry, an unknown handle and an object of another type all end as a null
    // pointer here, and so in the same error.
    auto* buffer = dynamic_cast<TVORKELBlobBuffer*>(FBlobBuffers ? FBlobBuffers->FindObject(Handle) : nullptr);
    if (buffer == nullptr) RaiseCursorError(vorkelcn::VORKEL_INVALIDBLOBHANDLE);
    return buffer;
}

bool TVORKELCursor::ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
    const int32_t value = blobfield::Value(BlobDefinition(*this, FieldNum, UsePhysicalFields), RecordBuffer);
    // Unlike FindBlobBuffer this answers without raising, so loops over a record can skip fields
    // that are not open. The sign is tested first, which keeps a block number from being looked up
    // as a handle.
    return value < 0 && FBlobBuffers && FBlobBuffers->ObjectExists(-value);
}

// ---- Open and free ---------------------------------------------------------------------------

void TVORKELCursor::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                             bool SystemBlob, int32_t& NewSize, bool NoRemoteCall) {
    // There are two ways through. A negative field value is already open, and just its use count
    // or ownership changes. Otherwise a new buffer is registered, filled from the server or from
    // the file's chain, and its negated handle replaces the block number in the record.
    NewSize = 0;
    CheckNotReset();
    TVORKELFieldDefinition& definition =
        UsePhysicalFields ? *GetPhysicalFieldDefinition(FieldNum) : *GetFieldDefinition(FieldNum);
    const bool remote = GetIsRemote();
    std::optional<TReadStep> readStep;
    // The optional keeps the read step until the function is left, so the chain and any reread of
    // the record fall under the same step. A remote cursor takes none.
    if (!remote) readStep.emplace(*this);
    const int32_t value = blobfield::Value(definition, RecordBuffer);

    if (value < 0) {
        // Tested ahead of FindBlobBuffer so that a stale handle is reported as
        // VORKEL_INVALIDBLOBOFFSET on an open, not as VORKEL_INVALIDBLOBHANDLE.
        if (!FBlobBuffers->ObjectExists(-value)) RaiseCursorError(vorkelcn::VORKEL_INVALIDBLOBOFFSET);
        TVORKELBlobBuffer* buffer = FindBlobBuffer(-value);
        // A caller who opens the engine's own buffer for writing takes it over, and the engine's
        // use becomes the caller's. A count of 1 stays 1, and one FreeBlob closes the value. From
        // then on an unforced FreeAllBlobs leaves it open.
        if (Mode == 2 && buffer->EngineAllocated() && !SystemBlob) {
            buffer->SetEngineAllocated(false);
        } else {
            buffer->IncUseCount();
        }
        // A value opened for reading and reopened for writing is writable
        // from now on, or the writer's changes would silently go nowhere.
        if (Mode == 2 && buffer->OpenMode() == 1) buffer->SetOpenMode(2);
        NewSize = buffer->Size();
        return;
    }

    // A remote value comes whole from the server, before anything is
    // registered. A private copy without a server call of its own still
    // holds the record's value: its bytes are read through an open the
    // server frees at once, and nothing stays open there for it.
    TRemoteBlobValue fetched;
    if (remote) {
        const std::vector<uint8_t> sent = ServerRecord(RecordBuffer);
        if (!NoRemoteCall) {
            fetched = RemoteOpenBlob(FieldNum, sent.data(), Mode, UsePhysicalFields, SystemBlob);
        } else if (value > 0) {
            // For a block number of 0 no call is made, and the value is opened empty.
            fetched.Bytes = RemoteReadBlobValue(FieldNum, sent.data(), UsePhysicalFields);
        }
    }

    // Until AddObject has succeeded the unique_ptr deletes the buffer on a failure; after the
    // release that falls to the catch block below.
    auto owned = std::make_unique<TVORKELBlobBuffer>(this);
    TVORKELBlobBuffer& buffer = *owned;
    FBlobBuffers->AddObject(owned.get(), false);
    TVORKELBlobBuffer* registered = owned.release();
    try {
        buffer.SetFieldDefinition(&definition);
        // Block number and signature are kept on the buffer because the handle is about to
        // overwrite the block number in the record. FreeBlob puts both back from here.
        buffer.SetBlockNumber(value);
        buffer.SetRecordNumber(GetRecordNo(RecordBuffer));
        buffer.SetOpenMode(Mode);
        buffer.SetEngineAllocated(SystemBlob);
        buffer.SetSignature(blobfield::Signature(definition, RecordBuffer));

        bool retried = remote;
        if (remote) {
            buffer.SetRemoteID(fetched.Handle);
            buffer.SetSize(static_cast<int32_t>(fetched.Bytes.size()));
            if (!fetched.Bytes.empty()) std::memcpy(buffer.Buffer(), fetched.Bytes.data(), fetched.Bytes.size());
            buffer.SetIsDirty(false);
        }
        // The chain is read at most twice: once with the record image's block number, and once
        // more with the stored record's. A second request to retry is reported as corruption.
        while (!remote) {
            bool retry = false;
            ReadBlobChain(buffer, retry);
            if (!retry) break;
            if (retried) RaiseCursorError(vorkelcn::VORKEL_MEMOCORRUPT);
            retried = true;
            // The chain is newer than the record image: take the block number
            // and signature the stored record holds now.
            const int32_t number = buffer.RecordNumber();
            // The reread needs a slot that exists in the file. With 10 physical records used, 1 to
            // 10 pass, while 0 and 11 raise.
            if (number < 1 || number > GetPhysicalRecordsUsed()) RaiseCursorError(vorkelcn::VORKEL_KEYORRECDELETED);
            THeldRecord held(*this);
            // A refused read is repeated until GetRecord hands the record over.
            while (!GetRecord(number, false, true, held.Record, 0)) {
            }
            const uint8_t* stored = held.Record->Buffer();
            // The slot may have been freed, or reused for another record, since the image was
            // read. Without the ID comparison the caller could receive another record's value.
            if (held.Record->Status() == vorkelcn::rsFree || GetRecordID(stored) != GetRecordID(RecordBuffer)) {
                RaiseCursorError(vorkelcn::VORKEL_KEYORRECDELETED);
            }
            const int32_t blockNumber = blobfield::Value(definition, stored);
            const int32_t signature = blobfield::Signature(definition, stored);
            // Record and buffer must change together: the next pass reads the chain by the
            // buffer's numbers, and a failure after this leaves the record with the stored block
            // number.
            blobfield::PutBlockNumber(definition, RecordBuffer, blockNumber);
            blobfield::PutSignature(definition, RecordBuffer, signature);
            buffer.SetBlockNumber(blockNumber);
            buffer.SetSignature(signature);
        }
        buffer.IncUseCount();
        NewSize = buffer.Size();
        // Done while the buffer still holds the value as it was read, before the caller gets a
        // handle to change it with.
        if (!GetIsRemote() && IsTextIndexField(definition.FieldNum)) buffer.SaveBuffer();
        // The handle goes into the record as the last step, so a failed open never leaves the
        // record pointing at a deleted buffer.
        blobfield::PutHandle(definition, RecordBuffer, buffer);
    } catch (...) {
        FBlobBuffers->RemoveObject(registered, false);
        delete registered;
        NewSize = 0;
        throw;
    }
}

void TVORKELCursor::FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob) {
    const TVORKELFieldDefinition& definition = BlobDefinition(*this, FieldNum, UsePhysicalFields);
    TVORKELBlobBuffer* buffer = FindBlobBuffer(BlobHandleFromField(blobfield::Value(definition, RecordBuffer)));
    // A value opened twice has a count of 2: the first call stops at 1 with the handle still in
    // the record, and the second reaches 0 and closes it.
    buffer->DecUseCount();
    if (buffer->UseCount() > 0) return;
    // The server is told before anything changes locally, so that a failed call can be undone by
    // restoring the count alone. A buffer with remote ID 0 needs no call.
    if (GetIsRemote() && buffer->RemoteID() != 0) {
        try {
            RemoteFreeBlob(FieldNum, ServerRecord(RecordBuffer).data(), UsePhysicalFields, SystemBlob);
        } catch (...) {
            // The value stays open, as it was.
            buffer->IncUseCount();
            throw;
        }
    }
    // The null flag is not restored: it stays as PutHandle last set it from the value's size.
    blobfield::PutBlockNumber(definition, RecordBuffer, buffer->BlockNumber());
    blobfield::PutSignature(definition, RecordBuffer, buffer->Signature());
    FBlobBuffers->RemoveObject(buffer, false);
    // KeepBlobBytes needs the buffer alive, so it comes before the delete.
    KeepBlobBytes(*buffer);
    delete buffer;
}

// ---- The open value ----------------------------------------------------------------------------

void TVORKELCursor::GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int64_t Offset, void* Buffer,
                            int64_t ReadBytes, int32_t& ActualBytes, bool UsePhysicalFields) {
    const TVORKELFieldDefinition& definition = BlobDefinition(*this, FieldNum, UsePhysicalFields);
    const TVORKELBlobBuffer* buffer =
        FindBlobBuffer(BlobHandleFromField(blobfield::Value(definition, RecordBuffer)));
    ActualBytes = 0;
    const int64_t size = buffer->Size();
    // A position outside the value is no error: the caller gets 0 bytes and Buffer is left
    // untouched.
    if (Offset < 0 || ReadBytes <= 0 || Offset >= size) return;
    // The read stops at the value's end: with size 10, offset 8 and 5 bytes asked for, 2 are
    // copied. The result never exceeds the Int32 size, so the cast loses nothing.
    ActualBytes = static_cast<int32_t>(std::min(ReadBytes, size - Offset));
    std::memcpy(Buffer, buffer->Buffer() + Offset, static_cast<std::size_t>(ActualBytes));
}

void TVORKELCursor::PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int64_t Offset, const void* Buffer,
                            int64_t WriteBytes, bool UsePhysicalFields) {
    const TVORKELFieldDefinition& definition = BlobDefinition(*this, FieldNum, UsePhysicalFields);
    TVORKELBlobBuffer* buffer = FindBlobBuffer(BlobHandleFromField(blobfield::Value(definition, RecordBuffer)));
    // Values in any mode but 2, such as the mode 3 copies of CreateBlobCopies, stay unchanged, and
    // the caller gets no error.
    if (buffer->OpenMode() != 2) return;
    // The end of the write has to fit the Int32 size: one byte at offset 2147483647 is refused,
    // again without an error.
    if (Offset < 0 || WriteBytes < 0 || Offset + WriteBytes > std::numeric_limits<int32_t>::max()) return;
    buffer->SetIsDirty(true);
    // A write can grow the value but not shrink it: at size 10, 5 bytes at offset 8 make it 13,
    // and at offset 2 it stays 10. Growth comes before Buffer() is asked for, so the copy has
    // room. A write of 0 bytes past the end also grows the value.
    if (Offset + WriteBytes > buffer->Size()) buffer->SetSize(static_cast<int32_t>(Offset + WriteBytes));
    if (WriteBytes > 0) std::memcpy(buffer->Buffer() + Offset, Buffer, static_cast<std::size_t>(WriteBytes));
    // The handle is the same as before; what may change is the null flag, which goes from 0 to 1
    // when an empty value gets its first bytes.
    blobfield::PutHandle(definition, RecordBuffer, *buffer);
}

void TVORKELCursor::TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                                 bool UsePhysicalFields) {
    const TVORKELFieldDefinition& definition = BlobDefinition(*this, FieldNum, UsePhysicalFields);
    TVORKELBlobBuffer* buffer = FindBlobBuffer(BlobHandleFromField(blobfield::Value(definition, RecordBuffer)));
    if (buffer->OpenMode() != 2) return;
    buffer->SetIsDirty(true);
    buffer->SetSize(NewBytes);
    // Truncating to 0 bytes makes the field null here.
    blobfield::PutHandle(definition, RecordBuffer, *buffer);
}

void TVORKELCursor::GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size,
                                bool UsePhysicalFields) {
    const TVORKELFieldDefinition& definition = BlobDefinition(*this, FieldNum, UsePhysicalFields);
    // The value must be open already: a field that still holds a block number raises.
    Size = FindBlobBuffer(BlobHandleFromField(blobfield::Value(definition, RecordBuffer)))->Size();
}

// ---- Closing several at once ---------------------------------------------------------------------

void TVORKELCursor::CancelAllBlobs(uint8_t* RecordBuffer) {
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        const TVORKELFieldDefinition& definition = *GetFieldDefinition(position);
        if (definition.DataType != vorkelcn::dtBlob || !ValidBlobHandle(position, RecordBuffer, false)) continue;
        const TVORKELBlobBuffer* buffer = FindBlobBuffer(-blobfield::Value(definition, RecordBuffer));
        // Unchanged values and the engine's own are given back, while a value the caller has
        // changed stays open with its handle in the record.
        if (!buffer->IsDirty() || buffer->EngineAllocated()) FreeBlob(position, RecordBuffer, false, false);
    }
}

void TVORKELCursor::FreeAllBlobs(bool ForceFree, bool NoRemoteCall) {
    if (!FBlobBuffers) return;
    if (GetIsRemote() && !NoRemoteCall) RemoteFreeAllBlobs(ForceFree);
    if (ForceFree) {
        // Use counts are ignored here and record buffers are not rewritten, so handles still
        // standing in a record are no longer valid afterwards.
        FBlobBuffers->FreeObjects();
        return;
    }
    int32_t handle = 0;
    vorkellb::TVORKELHandleObject* object = nullptr;
    while (FBlobBuffers->NextObject(handle, object)) {
        auto* buffer = dynamic_cast<TVORKELBlobBuffer*>(object);
        // Without force, values opened by callers survive and just the engine's own buffers go,
        // whatever their use count.
        if (buffer == nullptr || !buffer->EngineAllocated()) continue;
        FBlobBuffers->RemoveObject(buffer, false);
        delete buffer;
    }
}

// A remote cursor's values on the server end with its cursor there.
void TVORKELCursor::FreeAllBlobs() { FreeAllBlobs(true, GetIsRemote()); }

void TVORKELCursor::CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields) {
    const uint16_t count = UsePhysicalFields ? GetPhysicalFieldCount() : FFieldCount;
    for (uint16_t position = 1; position <= count; ++position) {
        if (BlobDefinition(*this, position, UsePhysicalFields).DataType != vorkelcn::dtBlob) continue;
        int32_t size = 0;
        // A field that is already open gets one more use instead of a second buffer.
        // ReleaseBlobHandles is the counterpart that takes the use away again.
        OpenBlob(position, RecordBuffer, 3, UsePhysicalFields, false, size, true);
    }
}

void TVORKELCursor::ReleaseBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields) {
    if (!FBlobBuffers) return;
    const uint16_t count = UsePhysicalFields ? GetPhysicalFieldCount() : FFieldCount;
    for (uint16_t position = 1; position <= count; ++position) {
        const TVORKELFieldDefinition& definition = BlobDefinition(*this, position, UsePhysicalFields);
        // Fields that are not open are passed over, so a record with just some of its values open
        // can be given here.
        if (definition.DataType != vorkelcn::dtBlob || !ValidBlobHandle(position, RecordBuffer, UsePhysicalFields)) {
            continue;
        }
        FreeBlob(position, RecordBuffer, UsePhysicalFields, false);
    }
}

void TVORKELCursor::ReadBlobIntoToken(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields,
                                      bool Memo, vorkellb::TVORKELExprToken& Token) {
    // The record is written to during the call: the handle goes in at the open and the block
    // number comes back at the free. The caller's buffer must therefore be writable memory despite
    // the const.
    auto* record = const_cast<uint8_t*>(RecordBuffer);
    int32_t size = 0;
    // If the value is open already, the token receives its present contents, including changes not
    // yet posted.
    OpenBlob(FieldNum, record, 1, UsePhysicalFields, true, size);
    // Set up after the open has succeeded, so a failed open is not freed, while a failure in
    // sizing the token or reading still closes the value.
    struct TFree {
        TVORKELCursor& Cursor;
        uint16_t FieldNum;
        uint8_t* Record;
        bool Physical;
        ~TFree() {
            try {
                Cursor.FreeBlob(FieldNum, Record, Physical, true);
            } catch (...) {
                // The buffer goes with the cursor's registry at the latest.
            }
        }
    } release{*this, FieldNum, record, UsePhysicalFields};
    // A memo takes one byte more for its closing zero: 5 bytes of text need 6, with the zero at
    // index 5. An empty memo is a single zero byte, since actual then stays 0.
    Token.ChangeDataSize(Memo ? size + 1 : size);
    int32_t actual = 0;
    if (size > 0) GetBlob(FieldNum, record, 0, Token.Value(), size, actual, UsePhysicalFields);
    if (Memo) Token.Value()[actual] = 0;
}

}  // namespace vorkelen
