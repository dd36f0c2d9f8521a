// The remote branches of adding and removing indexes: the server changes the
// table, and the cursor mirrors the change in the index definitions the open
// brought, so that its index selection, keys and bookmarks follow.
#include <cstring>
#include <memory>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/tables/index_file.h"

namespace vorkelen {

namespace {

constexpr int32_t kDefinitionImageSize = 768;
// Servers from this version take the SendDataLost flag.
constexpr int64_t kVersionSendDataLost = 42500;

std::string TrimmedName(const std::string& Name) {
    const auto first = Name.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return Name.substr(first, Name.find_last_not_of(' ') - first + 1);
}

}  // namespace

void TVORKELCursor::RemoteAddIndex(vorkelcn::TVORKELIndexDefinition& NewIndexDefinition, bool Primary,
                                   bool SendProgress, bool SendDataLost) {
    if (!FIsOpen) RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
    CheckExclusive();
    CheckNotReadOnly();
    ComputeNewIndexKeySize(NewIndexDefinition, Primary);
    TVORKELRemoteCursorFrame frame(*this, Primary ? vorkelcn::REQUEST_ADDPRIMARYINDEX
                                                  : vorkelcn::REQUEST_ADDSECONDARYINDEX);
    TVORKELRemoteWire& wire = frame.Wire();
    frame.PackPosition();
    std::vector<uint8_t> image(kDefinitionImageSize, 0);
    NewIndexDefinition.WriteImage(image.data());
    wire.Pack(image.data(), kDefinitionImageSize);
    wire.PackBoolean(SendProgress);
    if (frame.Session().RemoteEngineVersion() >= kVersionSendDataLost) wire.PackBoolean(SendDataLost);
    frame.Exchange();
    // The server has the index: mirror it, then read the cursor info, whose
    // bookmark follows the (possibly new) definition of the current index.
    // A server that took a 31st secondary index sent a reply this cursor cannot follow.
    if (!Primary && FRemoteTable->IndexHeader.IndexCount >= vorkelcn::MaxSecondaryIndexes)
        TVORKELRemoteItems::RaiseDamaged();
    auto definition = std::make_unique<vorkelcn::TVORKELIndexDefinition>(NewIndexDefinition);
    const uint8_t previous = FIndexPos;
    FIndexPos = NoIndexChosen;
    if (Primary) {
        FRemoteTable->Indexes[PrimaryIndexPosition] = std::move(definition);
    } else {
        const uint8_t position = ++FRemoteTable->IndexHeader.IndexCount;
        FRemoteTable->Indexes[position] = std::move(definition);
    }
    SelectIndexPosition(previous);
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

void TVORKELCursor::RemoteDeleteIndex(const std::string& DeleteIndexName) {
    CheckExclusive();
    CheckNotReadOnly();
    const std::string wanted = TrimmedName(DeleteIndexName);
    int32_t found = -1;
    for (uint8_t position = 0; position <= GetIndexCount() && found < 0; ++position) {
        const vorkelcn::TVORKELIndexDefinition* definition = GetIndexDefinition(position);
        if (definition != nullptr && vorkellb::CompareAnsiTextNoCase(TrimmedName(definition->IndexName), wanted) == 0)
            found = position;
    }
    if (found < 0) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_INVALIDINDEXNAME, {.DatabaseName = GetProperDatabaseName(),
                                                                          .TableName = GetProperTableName(),
                                                                          .IndexName = DeleteIndexName});
    }
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_DELETEINDEX);
    frame.PackPosition();
    frame.Wire().PackString(DeleteIndexName);
    frame.Exchange();
    // The definition goes, the later ones move up, and a primary index
    // gives way to the record-ID index; the cursor is on the primary.
    FRangeInEffect = false;
    auto& indexes = FRemoteTable->Indexes;
    uint8_t& count = FRemoteTable->IndexHeader.IndexCount;
    if (found == PrimaryIndexPosition) {
        indexes[PrimaryIndexPosition] = std::make_unique<vorkelcn::TVORKELIndexDefinition>(MakeAutoPrimaryIndexDefinition());
    } else {
        for (uint8_t position = static_cast<uint8_t>(found); position < count; ++position)
            indexes[position] = std::move(indexes[position + 1u]);
        indexes[count] = nullptr;
        --count;
    }
    FIndexPos = NoIndexChosen;
    SelectIndexPosition(PrimaryIndexPosition);
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

void TVORKELCursor::RemoteDeleteAllIndexes() {
    CheckExclusive();
    CheckNotReadOnly();
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_DELETEALLINDEXES);
    frame.PackPosition();
    frame.Exchange();
    FRangeInEffect = false;
    auto& indexes = FRemoteTable->Indexes;
    for (int32_t position = FRemoteTable->IndexHeader.IndexCount; position >= 1; --position) indexes[position] = nullptr;
    FRemoteTable->IndexHeader.IndexCount = 0;
    indexes[PrimaryIndexPosition] = std::make_unique<vorkelcn::TVORKELIndexDefinition>(MakeAutoPrimaryIndexDefinition());
    FIndexPos = NoIndexChosen;
    SelectIndexPosition(PrimaryIndexPosition);
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

}  // namespace vorkelen
