// OptimizeTable: the table rewritten in the order of one of its indexes
// into a new table in the work directory (same definitions and header
// values, record IDs kept, every index and BLOB chain fresh, no free
// records), which then takes the table's place.
//
// The swap keeps the old files until the new ones are in place: they move
// to the backup names first, the new table moves in, and only then are the
// backups deleted when none are wanted. A failed move in puts the old files
// back, and a failed rewrite deletes the partly filled new table.
#include <array>
#include <memory>
#include <vector>

#include "engine/cursor/btree/tree_bulk.h"
#include "engine/cursor/maintenance/record_copy.h"
#include "engine/cursor/maintenance/work_database.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// Opens the cursor for the operation and closes it on every path.
class TOperationOpen {
public:
    explicit TOperationOpen(TVORKELCursor& Cursor) : FCursor(Cursor) { FCursor.OpenCursor(false, false); }
    ~TOperationOpen() { Close(); }
    TOperationOpen(const TOperationOpen&) = delete;
    TOperationOpen& operator=(const TOperationOpen&) = delete;
    void Close() {
        if (!FOpen) return;
        FOpen = false;
        // Progress handlers survive the close for the report at the end.
        const TVORKELProgressEvent progress = FCursor.OnProgress;
        try {
            FCursor.CloseCursor(true);
        } catch (...) {
            FCursor.OnProgress = progress;
            throw;
        }
        FCursor.OnProgress = progress;
    }

private:
    TVORKELCursor& FCursor;
    bool FOpen = true;
};

// Moves a table's existing files from one set of extensions to another, as
// far as it goes: the rollback of a swap that failed.
void MoveTableFilesBack(TVORKELDatabaseManager& Database, const std::string& Table,
                        const std::array<const std::string*, 3>& From, const std::array<const std::string*, 3>& To) {
    TVORKELFileRegistry& files = GetEngineManager().FileRegistry();
    const bool memory = Database.InMemory();
    for (std::size_t i = 0; i < From.size(); ++i) {
        const std::string source = Database.Directory() + Table + *From[i];
        if (files.FileExists(source, memory, false)) {
            files.RenameFile(source, memory, Database.Directory() + Table + *To[i]);
        }
    }
}

}  // namespace

int32_t TVORKELCursor::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                     bool SendProgress) {
    CheckNotReset();
    if (GetIsRemote()) return RemoteOptimizeTable(OptimizeIndexName, SuppressBackups, SendProgress);
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    TTableProgress progress(*this);
    int32_t copied = 0;
    TWorkDatabase work(*this);
    std::string newName;
    {
        TOperationOpen open(*this);
        if (OptimizeIndexName.empty()) {
            SetIndexPos(PrimaryIndexPosition);
        } else {
            SetIndexName(OptimizeIndexName);
        }
        TVORKELTableManager& table = Table();
        std::vector<vorkelcn::TVORKELFieldDefinition> fields;
        for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
            fields.push_back(*table.GetFieldDefinitionByPos(position));
        }
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
        TFieldPairs pairs;
        for (auto& field : fields) {
            fieldPointers.push_back(&field);
            pairs.emplace_back(field.FieldNum, field.FieldNum);
        }
        std::array<vorkelcn::TVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions> indexes{};
        std::array<vorkelcn::pVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions> indexPointers{};
        const uint8_t indexCount = GetIndexCount();
        for (uint8_t position = 0; position < indexes.size(); ++position) {
            if (position <= indexCount || position == TextIndexPosition) {
                if (const auto* definition = table.GetIndexDefinition(position)) indexes[position] = *definition;
            }
            indexPointers[position] = &indexes[position];
        }
        GetTextIndexParams();

        auto target = std::make_unique<TVORKELCursor>(work.Get(), false);
        newName = work.Get()->GetTempTableName();
        target->SetTableName(newName);
        newName = target->GetTableName();
        target->SetErrorTableName(FTableName);
        target->SetExclusive(true);
        target->CreateTable(GetLocaleID(), GetUserMajorVersion(), GetUserMinorVersion(), table.GetEncrypted(),
                            table.GetPassword(), table.GetDescription(), GetIndexPageSize(), GetBlobBlockSize(),
                            GetLastAutoIncID(), FTextStopWords.get(), FTextSpaceChars, FTextIncludeChars, true,
                            static_cast<uint16_t>(fieldPointers.size()), fieldPointers.data(), indexCount,
                            indexPointers.data(), true);
        // While the secondary indexes' keys fit in memory they are left out as
        // the records go in and each is then written bottom-up from its
        // sorted keys; the copy checks no unique key, so neither does the build.
        std::size_t keyBytes = 0;
        std::vector<uint8_t> deferred;
        for (uint8_t position = 1; position <= indexCount; ++position) {
            deferred.push_back(position);
            keyBytes += indexes[position].KeySize + sizeof(std::size_t);
        }
        if (!FitsBulkBuild(static_cast<uint64_t>(GetRecordCount()), keyBytes)) deferred.clear();
        TVORKELCursor& newTable = *target;
        auto buildIndexes = [&] {
            if (deferred.empty()) return;
            newTable.SetIndexCount(indexCount);
            const uint8_t previous = newTable.GetIndexPos();
            WriteIndexesFromRecords(newTable, newTable.Table(), deferred, newTable.GetPhysicalRecordsUsed(),
                                    [&](int32_t Number, std::vector<uint8_t>& Buffer) {
                                        TVORKELRecord* stored = newTable.GetStoredRecord(Number);
                                        const bool live = stored->Status() != vorkelcn::rsFree;
                                        if (live) Buffer.assign(stored->Buffer(), stored->Buffer() + stored->Size());
                                        newTable.PutRecord(stored);
                                        return live;
                                    },
                                    [&] { return newTable.KeyLayout().PlainBytes; });
            if (previous == NoIndexChosen) newTable.FIndexPos = NoIndexChosen;
            else newTable.SelectIndexPosition(previous);
        };
        if (!deferred.empty()) newTable.SetIndexCount(0);
        copied = FillNewTable(*this, newTable, pairs, false, progress, buildIndexes);
        open.Close();
        // The rebuilt table replaces this one: old files aside, new ones in.
        TVORKELEngineManager& manager = GetEngineManager();
        const std::array<const std::string*, 3> normal{&manager.DataExtension(), &manager.IndexExtension(),
                                                       &manager.BlobExtension()};
        const std::array<const std::string*, 3> backup{&manager.DataBackupExtension(),
                                                       &manager.IndexBackupExtension(),
                                                       &manager.BlobBackupExtension()};
        InternalBackupTable();
        try {
            target->InternalRestoreTable(FDatabaseManager, FTableName);
        } catch (...) {
            MoveTableFilesBack(*FDatabaseManager, FTableName, backup, normal);
            throw;
        }
        if (SuppressBackups) {
            TVORKELFileRegistry& files = manager.FileRegistry();
            for (const std::string* extension : backup) {
                const std::string name = FDatabaseManager->Directory() + FTableName + *extension;
                if (files.FileExists(name, FDatabaseManager->InMemory(), false)) {
                    files.DeleteFile(name, FDatabaseManager->InMemory());
                }
            }
        }
    }
    progress.Finish();
    return copied;
}

}  // namespace vorkelen
