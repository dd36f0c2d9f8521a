// The remote result cursor of a SELECT: a cursor of the result's database,
// created without a server call, that takes the server's result cursor from
// a statement reply (its ID, table, open flags, static table information,
// fields and position) and reads its rows through the ordinary remote
// requests. Everything the reply says is checked before it is kept.
#include <memory>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/expr/tree/expr_packing.h"

namespace vorkelen {

namespace {

constexpr int32_t kDefinitionImageSize = 768;
// Servers up to this version number the packed token types the old way.
constexpr int64_t kVersionOldTokenTypes = 40500;

// Expression trees unpacked from a reply until the cursor takes them.
struct TUnpackedTrees {
    std::vector<vorkellb::TVORKELExprToken*> Trees;
    ~TUnpackedTrees() {
        for (vorkellb::TVORKELExprToken* tree : Trees) vorkellb::FreeExpressionTree(tree);
    }
};

}  // namespace

void TVORKELCursor::UnpackResultSetInfo(TVORKELRemoteWire& Wire) {
    CheckNotReset();
    TVORKELRemoteItems items(Wire);
    const int32_t id = items.Value<int32_t>();
    std::string tableName;
    items.UnpackString(tableName);
    const bool exclusive = items.Value<bool>();
    const bool temporary = items.Value<bool>();
    const bool resultSet = items.Value<bool>();
    const bool sourceTable = items.Value<bool>();
    FreeFieldDefinitions();
    try {
        UnpackStaticTableInfo(items);
        RemoteID = id;
        FTableName = tableName;
        FExclusive = exclusive;
        FTemporary = temporary;
        FResultSet = resultSet;
        FSourceTable = sourceTable;
        LoadRemoteTableState();
        FIsOpen = true;
        FIndexPos = NoIndexChosen;
    } catch (...) {
        FIsOpen = false;
        FreeFieldDefinitions();
        FRemoteTable.reset();
        FFieldCount = 0;
        FRecordSize = 0;
        throw;
    }
}

void TVORKELCursor::UnpackResultSetFields(TVORKELRemoteWire& Wire, bool DefaultMapping) {
    TVORKELRemoteItems items(Wire);
    const uint16_t count = items.Value<uint16_t>();
    if (count == 0) TVORKELRemoteItems::RaiseDamaged();
    const bool oldTokenTypes = GetSessionManager()->RemoteEngineVersion() <= kVersionOldTokenTypes;
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> fields;
    TUnpackedTrees trees;
    std::vector<uint8_t> image(kDefinitionImageSize, 0);
    // Each definition and each tree is one whole item of the reply, so a
    // count the reply cannot hold fails before anything is kept.
    for (uint16_t i = 0; i < count; ++i) {
        std::fill(image.begin(), image.end(), 0);
        if (items.Unpack(image.data(), kDefinitionImageSize) != kDefinitionImageSize) TVORKELRemoteItems::RaiseDamaged();
        auto field = std::make_unique<vorkelcn::TVORKELFieldDefinition>();
        field->ReadImage(image.data());
        field->ExpressionTokens = nullptr;
        if (field->ExpressionField) {
            const int32_t size = items.Value<int32_t>();
            if (size <= 0) TVORKELRemoteItems::RaiseDamaged();
            const std::vector<uint8_t> packed = items.UnpackBytes(size);
            if (static_cast<int32_t>(packed.size()) != size) TVORKELRemoteItems::RaiseDamaged();
            vorkellb::TVORKELExprToken* tree = nullptr;
            if (vorkellb::UnpackExpressionTree(packed.data(), size, tree) <= 0 || tree == nullptr) {
                vorkellb::FreeExpressionTree(tree);
                TVORKELRemoteItems::RaiseDamaged();
            }
            trees.Trees.push_back(tree);
            if (oldTokenTypes) vorkellb::DecodePackedTokenTypes(tree);
            field->ExpressionTokens = tree;
        }
        fields.push_back(std::move(field));
    }
    if (DefaultMapping) return;
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
    for (auto& field : fields) pointers.push_back(field.get());
    SetFieldMapping(count, pointers.data());
    // The cursor's definitions hold the trees now.
    trees.Trees.clear();
}

void TVORKELCursor::UnpackResultSetCursorInfo(TVORKELRemoteWire& Wire) {
    TVORKELRemoteItems items(Wire);
    UnpackOpenCursorInfo(items);
}

void TVORKELCursor::RefreshRemoteResultSet(TVORKELRemoteWire& Wire) {
    TVORKELRemoteItems items(Wire);
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    FreeAllBlobs(true, true);
    DropFilter(0, true);
    FFiltersInEffect = false;
    FRangeInEffect = false;
    ApplyCursorInfo(info);
    DiscardRemoteCopy();
}

}  // namespace vorkelen
