// The remote branches of BLOB values. An open value lives in the client as a
// whole copy: OpenBlob fetches its bytes with the server's handle, reading,
// writing, truncating and sizing work on the copy, and the changed values
// travel with the append or modify that posts them. Record buffers go to the
// server with every open field holding the server's negated handle instead
// of the client's. A clone's values, opened on the server by its clone, and
// a private copy made without a server call of its own get their bytes
// through an open the server frees again at once.
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"

namespace vorkelen {

namespace {

// The registered buffers of a cursor, lowest handle first.
template <typename Visit>
void ForEachBlobBuffer(vorkellb::TVORKELHandleObjects* Registry, Visit&& Visitor) {
    if (Registry == nullptr) return;
    int32_t handle = 0;
    vorkellb::TVORKELHandleObject* object = nullptr;
    while (Registry->NextObject(handle, object)) {
        if (auto* buffer = dynamic_cast<TVORKELBlobBuffer*>(object)) Visitor(*buffer);
    }
}

}  // namespace

void TVORKELCursor::ToServerBlobFields(uint8_t* RecordBuffer) const {
    if (FBlobBuffers == nullptr) return;
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        const vorkelcn::TVORKELFieldDefinition* definition = FFieldDefinitions[position - 1u].get();
        if (definition == nullptr || definition->DataType != vorkelcn::dtBlob) continue;
        const int32_t value = blobfield::Value(*definition, RecordBuffer);
        if (value >= 0 || value == std::numeric_limits<int32_t>::min()) continue;
        const auto* buffer = dynamic_cast<const TVORKELBlobBuffer*>(FBlobBuffers->FindObject(-value));
        if (buffer == nullptr) continue;
        // A private copy has no value on the server: its chain goes instead.
        blobfield::PutBlockNumber(*definition, RecordBuffer,
                                  buffer->RemoteID() != 0 ? -buffer->RemoteID() : buffer->BlockNumber());
    }
}

std::vector<uint8_t> TVORKELCursor::ServerRecord(const uint8_t* RecordBuffer) const {
    std::vector<uint8_t> record(FRecordSize, 0);
    if (RecordBuffer != nullptr) std::memcpy(record.data(), RecordBuffer, FRecordSize);
    ToServerBlobFields(record.data());
    return record;
}

TVORKELCursor::TRemoteBlobValue TVORKELCursor::RemoteOpenBlob(uint16_t FieldNum, const uint8_t* ServerRecordBuffer,
                                                              uint8_t Mode, bool UsePhysicalFields,
                                                              bool SystemBlob) {
    const vorkelcn::TVORKELFieldDefinition& definition =
        UsePhysicalFields ? *GetPhysicalFieldDefinition(FieldNum) : *GetFieldDefinition(FieldNum);
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_OPENBLOB);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackValue<uint16_t>(FieldNum);
    wire.Pack(ServerRecordBuffer, FRecordSize);
    wire.PackValue<uint8_t>(Mode);
    wire.PackBoolean(UsePhysicalFields);
    wire.PackBoolean(SystemBlob);
    frame.Exchange();
    // The record comes back whole with the server's handle in the field,
    // then the value's size and bytes; each is checked before any is kept.
    TVORKELRemoteItems items = frame.Items();
    std::vector<uint8_t> record(FRecordSize, 0);
    if (items.Unpack(record.data(), FRecordSize) != FRecordSize) TVORKELRemoteItems::RaiseDamaged();
    const int32_t handle = blobfield::Value(definition, record.data());
    if (handle >= 0 || handle == std::numeric_limits<int32_t>::min()) TVORKELRemoteItems::RaiseDamaged();
    const int32_t size = items.Value<int32_t>();
    if (size < 0) TVORKELRemoteItems::RaiseDamaged();
    TRemoteBlobValue result;
    result.Handle = -handle;
    result.Bytes = items.UnpackBytes(size);
    if (static_cast<int64_t>(result.Bytes.size()) != size) TVORKELRemoteItems::RaiseDamaged();
    return result;
}

void TVORKELCursor::RemoteFreeBlob(uint16_t FieldNum, const uint8_t* ServerRecordBuffer, bool UsePhysicalFields,
                                   bool SystemBlob) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_FREEBLOB);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackValue<uint16_t>(FieldNum);
    wire.Pack(ServerRecordBuffer, FRecordSize);
    wire.PackBoolean(UsePhysicalFields);
    wire.PackBoolean(SystemBlob);
    frame.Exchange();
}

std::vector<uint8_t> TVORKELCursor::RemoteReadBlobValue(uint16_t FieldNum, const uint8_t* ServerRecordBuffer,
                                                        bool UsePhysicalFields) {
    const vorkelcn::TVORKELFieldDefinition& definition =
        UsePhysicalFields ? *GetPhysicalFieldDefinition(FieldNum) : *GetFieldDefinition(FieldNum);
    TRemoteBlobValue value = RemoteOpenBlob(FieldNum, ServerRecordBuffer, 1, UsePhysicalFields, true);
    std::vector<uint8_t> opened(ServerRecordBuffer, ServerRecordBuffer + FRecordSize);
    blobfield::PutBlockNumber(definition, opened.data(), -value.Handle);
    RemoteFreeBlob(FieldNum, opened.data(), UsePhysicalFields, true);
    return std::move(value.Bytes);
}

void TVORKELCursor::CheckClonedBlobFields(const std::vector<uint8_t>& Record) const {
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        const vorkelcn::TVORKELFieldDefinition* definition = FFieldDefinitions[position - 1u].get();
        if (definition == nullptr || definition->DataType != vorkelcn::dtBlob) continue;
        const int32_t value = blobfield::Value(*definition, Record.data());
        if (value == std::numeric_limits<int32_t>::min()) TVORKELRemoteItems::RaiseDamaged();
        // A chain would be the source record's: the clone would share it.
        if (value >= 0 && !blobfield::IsNull(*definition, Record.data())) TVORKELRemoteItems::RaiseDamaged();
    }
}

void TVORKELCursor::FreeClonedBlobs(const std::vector<uint8_t>& Record) {
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        const vorkelcn::TVORKELFieldDefinition& definition = *GetFieldDefinition(position);
        if (definition.DataType == vorkelcn::dtBlob && blobfield::Value(definition, Record.data()) < 0)
            RemoteFreeBlob(position, Record.data(), false, false);
    }
}

void TVORKELCursor::OpenClonedBlobCopies(std::vector<uint8_t>& Record) {
    struct TCopy {
        uint16_t Field;
        int32_t Handle;
        std::vector<uint8_t> Bytes;
    };
    // The values first: a failed read leaves nothing open here.
    const std::vector<uint8_t> serverRecord = Record;
    std::vector<TCopy> copies;
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        const vorkelcn::TVORKELFieldDefinition& definition = *GetFieldDefinition(position);
        if (definition.DataType != vorkelcn::dtBlob) continue;
        const int32_t value = blobfield::Value(definition, serverRecord.data());
        if (value >= 0) continue;
        copies.push_back({position, -value, RemoteReadBlobValue(position, serverRecord.data(), false)});
    }
    // Then the local copies, all or none.
    std::vector<TVORKELBlobBuffer*> registered;
    registered.reserve(copies.size());
    try {
        for (TCopy& copy : copies) {
            vorkelcn::TVORKELFieldDefinition& definition = *GetFieldDefinition(copy.Field);
            auto owned = std::make_unique<TVORKELBlobBuffer>(this);
            FBlobBuffers->AddObject(owned.get(), false);
            TVORKELBlobBuffer& buffer = *owned.release();
            registered.push_back(&buffer);
            buffer.SetFieldDefinition(&definition);
            buffer.SetBlockNumber(0);
            buffer.SetRecordNumber(GetRecordNo(Record.data()));
            buffer.SetOpenMode(2);
            buffer.SetEngineAllocated(false);
            buffer.SetSignature(blobfield::Signature(definition, Record.data()));
            buffer.SetRemoteID(copy.Handle);
            buffer.SetSize(static_cast<int32_t>(copy.Bytes.size()));
            if (!copy.Bytes.empty()) std::memcpy(buffer.Buffer(), copy.Bytes.data(), copy.Bytes.size());
            // A new value, to be written when the clone is posted.
            buffer.SetIsDirty(true);
            buffer.IncUseCount();
            blobfield::PutHandle(definition, Record.data(), buffer);
        }
    } catch (...) {
        for (TVORKELBlobBuffer* buffer : registered) {
            FBlobBuffers->RemoveObject(buffer, false);
            delete buffer;
        }
        throw;
    }
}

void TVORKELCursor::RemoteFreeAllBlobs(bool ForceFree) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_FREEALLBLOBS);
    frame.Wire().PackBoolean(ForceFree);
    frame.Exchange();
}

void TVORKELCursor::PackRemoteDirtyBlobs(TVORKELRemoteWire& Wire) const {
    int32_t count = 0;
    ForEachBlobBuffer(FBlobBuffers.get(), [&](const TVORKELBlobBuffer& Buffer) {
        if (Buffer.IsDirty() && Buffer.OpenMode() != 3 && Buffer.RemoteID() != 0) ++count;
    });
    Wire.PackValue<int32_t>(count);
    ForEachBlobBuffer(FBlobBuffers.get(), [&](const TVORKELBlobBuffer& Buffer) {
        if (!Buffer.IsDirty() || Buffer.OpenMode() == 3 || Buffer.RemoteID() == 0) return;
        Wire.PackValue<int32_t>(Buffer.RemoteID());
        Wire.PackBoolean(Buffer.EngineAllocated());
        Wire.PackValue<int32_t>(Buffer.Size());
        Wire.Pack(Buffer.Buffer(), Buffer.Size());
    });
}

void TVORKELCursor::RemoteBlobsPosted() {
    // The server has written the changed values: the copies are clean again,
    // and the engine's own opens end with the post as they do locally.
    ForEachBlobBuffer(FBlobBuffers.get(), [](TVORKELBlobBuffer& Buffer) {
        if (Buffer.OpenMode() != 3) Buffer.SetIsDirty(false);
    });
    FreeAllBlobs(false, true);
}

}  // namespace vorkelen
