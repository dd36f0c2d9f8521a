// OptimizeTable: the table rewritten in the order of one of its indexes
// into a new table in the work directory (same definitions and header
// values, record IDs kept, every index and BLOB chain fresh, no free
// records), which then takes the table's place.
//
// The swap keeps the old files until the new ones are in place: they move
// to the backup names first, the new table moves in, and only then are the
// backups deleted when none are wanted. A failed move in puts the old files
// back, and a failed rewrite deletes the partly filled new table.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cursor/btree/tree_bulk.h"
#include "engine/cursor/btree/tree_pages.h"
#include "engine/cursor/maintenance/record_copy.h"
#include "engine/cursor/maintenance/work_database.h"
#include "engine/cursor/writing/append_keys.h"
#include "engine/cursor/writing/write_scopes.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/tables/data_file.h"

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

// The most record bytes OptimizeTable holds in memory to copy them in index
// order from one pass over the file.
constexpr uint64_t HeldRecordsLimit = uint64_t{256} << 20;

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
        // While the keys of all its indexes fit in memory the records go in
        // without them (they come in the chosen index's order, so each index
        // would take its keys out of order) and each index is then written
        // bottom-up from its sorted keys; the copy checks no unique key, so
        // neither does the build.
        std::size_t keyBytes = 0;
        std::vector<uint8_t> deferred;
        for (uint8_t position = 0; position <= indexCount; ++position) {
            deferred.push_back(position);
            keyBytes += indexes[position].KeySize + sizeof(std::size_t);
        }
        if (!FitsBulkBuild(static_cast<uint64_t>(GetRecordCount()), keyBytes)) deferred.clear();
        TVORKELCursor& newTable = *target;
        // While the records come from the held copy of the data file, each
        // slot there takes, once its record is copied, the record as the new
        // table stored it, so that the index pass reads memory. The j-th
        // record appended is the new table's record j.
        // Not zeroed first: every byte is read in before it is used.
        std::unique_ptr<uint8_t[]> heldBytes;
        uint8_t* held = nullptr;
        std::vector<int32_t> order;
        const std::size_t recordSize = GetRecordSize();
        int32_t storedInHeld = 0;
        bool heldStored = false;
        TAppendedRecord appended;
        // The keys of every deferred index, taken from the slots of the
        // whole-record copy as they are written.
        std::optional<TGatheredKeys> gathered;
        auto restoreIndex = [&](uint8_t Previous) {
            if (Previous == NoIndexChosen) newTable.FIndexPos = NoIndexChosen;
            else newTable.SelectIndexPosition(Previous);
        };
        auto buildIndexes = [&] {
            if (deferred.empty()) return;
            const uint8_t previous = newTable.GetIndexPos();
            const int32_t used = newTable.GetPhysicalRecordsUsed();
            if (gathered && gathered->Count() == static_cast<std::size_t>(std::max(used, 0))) {
                gathered->Write(newTable, newTable.Table(), [&] { return newTable.KeyLayout().PlainBytes; });
                gathered.reset();
                restoreIndex(previous);
                return;
            }
            gathered.reset();
            TStoredRecordReader read = [&](int32_t Number, std::vector<uint8_t>& Buffer) {
                return ReadRecordOfPass(newTable, Number, used, Buffer);
            };
            if (heldStored && storedInHeld == used) {
                // As a read through the cache gives a live record: with its slot's number.
                read = [&](int32_t Number, std::vector<uint8_t>& Buffer) {
                    const std::size_t slot = static_cast<std::size_t>(order[static_cast<std::size_t>(Number - 1)] - 1);
                    Buffer.assign(held + slot * recordSize, held + (slot + 1) * recordSize);
                    TVORKELCursor::PutRecordNo(Number, Buffer.data());
                    return true;
                };
            }
            // Otherwise the new table's records are read back in long runs of
            // its data file; those still in its cache come through the cache.
            WriteIndexesFromRecords(newTable, newTable.Table(), deferred, used, read,
                                    [&] { return newTable.KeyLayout().PlainBytes; });
            restoreIndex(previous);
        };
        // The record numbers of the chosen index from its leaves, first to
        // last; false when a page read found the table changed or the leaves
        // do not hold each record once (the walk along the index decides then).
        auto leafRecordNumbers = [this](std::vector<int32_t>& Numbers, int32_t Used) {
            const auto count = static_cast<std::size_t>(std::max(GetRecordCount(), 0));
            THeldPage page(*this);
            if (DescendToLeaf(page.Slot(), [](TVORKELPage*) { return 1; }, nullptr) != TDescent::Leaf) return false;
            Numbers.reserve(count);
            for (;;) {
                for (int32_t slot = 1; slot <= page->NumberOfKeys(); ++slot) {
                    const int32_t number = page->GetRecordNumber(slot);
                    if (number < 1 || number > Used || Numbers.size() >= count) return false;
                    Numbers.push_back(number);
                }
                const int32_t right = page->RightNumber();
                if (right == 0) break;
                TVORKELPage* next = nullptr;
                const bool got = GetIndexPage(right, next);
                page.Release();
                if (!got) return false;
                page.Slot() = next;
            }
            return Numbers.size() == count;
        };
        // The records in the chosen index's order, taken from a copy of the
        // whole data file read in long runs, while that fits in memory: a
        // walk along the index reads each record on its own.
        const int32_t used = table.GetPhysicalRecordsUsed();
        TRecordFeed feed;
        if (static_cast<uint64_t>(std::max(used, 0)) * (recordSize + sizeof(int32_t)) <= HeldRecordsLimit &&
            leafRecordNumbers(order, used)) {
            heldBytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(used) * recordSize);
            held = heldBytes.get();
            std::vector<uint8_t> record;
            for (int32_t number = 1; number <= used; ++number) {
                ReadSlotOfPass(*this, number, used, record);
                std::memcpy(held + static_cast<std::size_t>(number - 1) * recordSize, record.data(), recordSize);
            }
            // Only live records: an index that names a free slot is walked
            // as before, which reports it.
            bool sound = true;
            // A slot the leaves name twice is copied twice, from the source
            // each time: its copy then cannot take the slot's place.
            bool once = true;
            std::vector<bool> named(static_cast<std::size_t>(used), false);
            for (int32_t number : order) {
                const auto slot = static_cast<std::size_t>(number - 1);
                sound = sound && GetRecordStatus(held + slot * recordSize) != vorkelcn::rsFree;
                once = once && !named[slot];
                named[slot] = true;
            }
            if (sound) {
                feed = [&, next = std::size_t{0}](std::vector<uint8_t>& Buffer) mutable {
                    if (next >= order.size()) return false;
                    const std::size_t slot = static_cast<std::size_t>(order[next++] - 1);
                    std::memcpy(Buffer.data(), held + slot * recordSize, recordSize);
                    return true;
                };
                heldStored = once && !deferred.empty() && newTable.GetRecordSize() == recordSize &&
                             !newTable.GetCachedUpdates();
                if (heldStored) {
                    appended = [&](const uint8_t* Stored, int32_t Number) {
                        const auto next = static_cast<std::size_t>(storedInHeld);
                        if (Stored == nullptr || Number != storedInHeld + 1 || next >= order.size()) {
                            heldStored = false;
                            return;
                        }
                        const std::size_t slot = static_cast<std::size_t>(order[next] - 1);
                        std::memcpy(held + slot * recordSize, Stored, recordSize);
                        ++storedInHeld;
                    };
                }
            }
        }
        std::vector<TMovedField> moved;
        std::size_t longestText = 0;
        // Whether the records can go into the new table's data file whole,
        // in runs past its cache: the held copy feeds them, the keys are
        // written afterwards, nothing else is written with a record (no
        // BLOB chain, full-text key or expression), and both tables lay
        // out each field alike in slots of the same size.
        auto movesWhole = [&] {
            if (!feed || deferred.empty() || GetBlobFieldCount() != 0 || newTable.GetBlobFieldCount() != 0) {
                return false;
            }
            if (FHasExpressionFields || newTable.FHasExpressionFields || newTable.FCachedUpdates) return false;
            TVORKELTableManager& target = newTable.Table();
            const vorkelcn::TVORKELIndexDefinition* text = target.GetIndexDefinition(TextIndexPosition);
            if (text != nullptr && text->KeyFieldCount != 0) return false;
            if (newTable.GetRecordSize() != recordSize || newTable.GetPhysicalRecordSize() != recordSize ||
                static_cast<std::size_t>(target.GetDataFile().IOBlockSize()) != recordSize) {
                return false;
            }
            if (target.GetPhysicalRecordsUsed() != 0 || target.GetNextFreeRecordNumber() != 1) return false;
            for (const auto& [from, to] : pairs) {
                const vorkelcn::TVORKELFieldDefinition* source = GetFieldDefinition(from);
                const vorkelcn::TVORKELFieldDefinition* field = newTable.GetFieldDefinition(to);
                if (source == nullptr || field == nullptr || source->ExpressionField || field->ExpressionField ||
                    source->Offset != field->Offset || source->DataSize != field->DataSize ||
                    source->DataType != field->DataType || source->SubType != field->SubType ||
                    field->DataType == vorkelcn::dtBlob || field->FieldNum == vorkelcn::RecordIDStoredFieldNum ||
                    field->FieldNum == vorkelcn::RecordHashStoredFieldNum ||
                    static_cast<std::size_t>(field->Offset) + field->DataSize + 1 > recordSize) {
                    return false;
                }
                const uint8_t kind = field->DataType == vorkelcn::dtString    ? 2
                                     : field->DataType == vorkelcn::dtBoolean ? 1
                                                                              : 0;
                if (kind == 1 && field->DataSize < 2) return false;
                if (kind == 2) longestText = std::max<std::size_t>(longestText, field->DataSize);
                moved.push_back({field, field->Offset, field->DataSize, kind});
            }
            return true;
        };
        std::function<int32_t()> wholeCopy;
        if (movesWhole()) {
            // Each run of new slots gives its keys to every index before it
            // is written, so that the index pass reads nothing back.
            heldStored = false;
            appended = {};
            gathered.emplace(deferred);
            const TStagedRun staged = [&](const uint8_t* Slots, std::size_t Count, int32_t First) {
                std::vector<const uint8_t*> slots(Count);
                std::vector<int32_t> numbers(Count);
                for (std::size_t k = 0; k < Count; ++k) {
                    slots[k] = Slots + k * recordSize;
                    numbers[k] = First + static_cast<int32_t>(k);
                }
                const uint8_t previous = newTable.GetIndexPos();
                gathered->Add(newTable, slots.data(), numbers.data(), Count);
                restoreIndex(previous);
            };
            wholeCopy = [&, staged] {
                TWriteLockScope writeLock(newTable);
                writeLock.MarkChanging();
                const TStringWrite writeString = [&](const vorkelcn::TVORKELFieldDefinition& Field, uint8_t* Slot,
                                                     const char* Text) { newTable.WriteField(Field, Slot, Text, false); };
                const int32_t count =
                    CopyRecordsWhole(*this, newTable, moved, longestText, writeString, feed, progress, staged);
                writeLock.Release();
                return count;
            };
        }
        std::optional<TAppendWithoutKeys> withoutKeys;
        if (!deferred.empty()) withoutKeys.emplace(newTable);
        copied = FillNewTable(*this, newTable, pairs, false, progress, buildIndexes, feed, appended, wholeCopy);
        withoutKeys.reset();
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
