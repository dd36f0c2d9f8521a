// CopyTable: the structure of the open cursor's table (its visible logical
// fields, expression fields as stored ones, the indexes that still find
// their fields) and, on request, its live records, into a new table of
// another name or database. The source stays read-locked throughout. A copy
// that fails while records are written is deleted again.
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "engine/cursor/maintenance/record_copy.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// The source's read lock for the whole copy.
class TCopyReadLock {
public:
    explicit TCopyReadLock(TVORKELCursor& Cursor) : FCursor(Cursor) { FCursor.ReadLockTable(); }
    ~TCopyReadLock() {
        try {
            FCursor.ReadUnlockTable();
        } catch (...) {
            // The lock goes with the table manager at the latest.
        }
    }
    TCopyReadLock(const TCopyReadLock&) = delete;
    TCopyReadLock& operator=(const TCopyReadLock&) = delete;

private:
    TVORKELCursor& FCursor;
};

std::string TrimBlanks(const std::string& Text) {
    const std::size_t first = Text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return Text.substr(first, Text.find_last_not_of(' ') - first + 1);
}

// The target database, given back on every path when it was opened here.
class TTargetDatabase {
public:
    TTargetDatabase(TVORKELCursor& Cursor, const std::string& Name) {
        const std::string trimmed = TrimBlanks(Name);
        if (trimmed.empty()) {
            FDatabase = Cursor.GetDatabaseManager();
            return;
        }
        FSession = Cursor.GetSessionManager();
        FDatabase = FSession->OpenDatabase({}, trimmed, false, false, false);
    }
    ~TTargetDatabase() {
        if (FSession != nullptr) FSession->CloseDatabase(FDatabase, false);
    }
    TTargetDatabase(const TTargetDatabase&) = delete;
    TTargetDatabase& operator=(const TTargetDatabase&) = delete;
    TVORKELDatabaseManager* Get() const { return FDatabase; }

private:
    TVORKELSessionManager* FSession = nullptr;
    TVORKELDatabaseManager* FDatabase = nullptr;
};

// The index with its key fields renumbered for the copy; false when one of
// them is not copied.
bool MapIndex(const vorkelcn::TVORKELIndexDefinition& Source, const std::map<int32_t, uint16_t>& Numbers,
              vorkelcn::TVORKELIndexDefinition& Target) {
    Target = Source;
    for (std::size_t i = 0; i < vorkelcn::MaxKeyFields && Source.KeyFields[i] != 0; ++i) {
        const int16_t number = Source.KeyFields[i];
        if (number == vorkelcn::RecordIDFieldNum || number == vorkelcn::RecordHashFieldNum) continue;
        const auto found = Numbers.find(number);
        if (found == Numbers.end()) return false;
        Target.KeyFields[i] = static_cast<int16_t>(found->second);
    }
    return true;
}

}  // namespace

void TVORKELCursor::CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                              bool CopyIndexes, bool SendProgress, bool CopyData) {
    CheckNotReset();
    if (GetIsRemote()) return RemoteCopyTable(NewDatabaseName, NewTableName, CopyIndexes, SendProgress, CopyData);
    CheckTransaction();
    TVORKELTableManager& table = Table();
    TCopyReadLock readLock(*this);
    TTargetDatabase database(*this, NewDatabaseName);

    std::vector<vorkelcn::TVORKELFieldDefinition> fields;
    std::map<int32_t, uint16_t> numbers;
    TFieldPairs pairs;
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        const vorkelcn::TVORKELFieldDefinition& source = *FFieldDefinitions[position - 1];
        if (source.Hidden) continue;
        vorkelcn::TVORKELFieldDefinition field = source;
        field.FieldNum = static_cast<uint16_t>(fields.size() + 1);
        field.ExpressionField = false;
        field.ExpressionTokens = nullptr;
        field.Offset = 0;
        numbers[source.FieldNum] = field.FieldNum;
        pairs.emplace_back(position, field.FieldNum);
        fields.push_back(field);
    }
    std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
    for (auto& field : fields) fieldPointers.push_back(&field);

    std::array<vorkelcn::TVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions> indexes{};
    std::array<vorkelcn::pVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions> indexPointers{};
    for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];
    uint8_t next = 0;
    if (CopyIndexes) {
        for (uint8_t position = 0; position <= GetIndexCount(); ++position) {
            const vorkelcn::TVORKELIndexDefinition* definition = table.GetIndexDefinition(position);
            if (definition != nullptr && MapIndex(*definition, numbers, indexes[next])) ++next;
        }
        const vorkelcn::TVORKELIndexDefinition* text = table.GetIndexDefinition(TextIndexPosition);
        if (text == nullptr || !MapIndex(*text, numbers, indexes[TextIndexPosition])) {
            indexes[TextIndexPosition] = {};
        }
    }
    // Position 0 stays empty when nothing was copied: the record-ID index.
    const uint8_t indexCount = next > 0 ? static_cast<uint8_t>(next - 1) : 0;
    GetTextIndexParams();

    auto target = std::make_unique<TVORKELCursor>(database.Get(), false);
    target->SetTableName(NewTableName);
    target->SetErrorTableName(FTableName);
    target->SetExclusive(true);
    target->CreateTable(GetLocaleID(), GetUserMajorVersion(), GetUserMinorVersion(), table.GetEncrypted(),
                        table.GetPassword(), table.GetDescription(), GetIndexPageSize(), GetBlobBlockSize(),
                        GetLastAutoIncID(), FTextStopWords.get(), FTextSpaceChars, FTextIncludeChars, true,
                        static_cast<uint16_t>(fieldPointers.size()), fieldPointers.data(), indexCount,
                        indexPointers.data(), CopyData);
    if (!CopyData) return;
    TTableProgress progress(*this);
    FillNewTable(*this, *target, pairs, true, progress);
    progress.Finish();
}

}  // namespace vorkelen
