// The remote branches of BLOB values. An open value lives in the client as a
// whole copy: OpenBlob fetches its bytes with the server's handle, reading,
// writing, truncating and sizing work on the copy, and the changed values
// travel with the append or modify that posts them. Record buffers go to the
// server with every open field holding the server's negated handle instead
// of the client's.
#include <cstring>
#include <limits>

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

TVORKELCursor::TRemoteBlobValue TVORKELCursor::RemoteOpenBlob(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                                              uint8_t Mode, bool UsePhysicalFields,
                                                              bool SystemBlob) {
    const vorkelcn::TVORKELFieldDefinition& definition =
        UsePhysicalFields ? *GetPhysicalFieldDefinition(FieldNum) : *GetFieldDefinition(FieldNum);
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_OPENBLOB);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackValue<uint16_t>(FieldNum);
    PackRemoteRecord(wire, RecordBuffer);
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

void TVORKELCursor::RemoteFreeBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields,
                                   bool SystemBlob) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_FREEBLOB);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackValue<uint16_t>(FieldNum);
    PackRemoteRecord(wire, RecordBuffer);
    wire.PackBoolean(UsePhysicalFields);
    wire.PackBoolean(SystemBlob);
    frame.Exchange();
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
