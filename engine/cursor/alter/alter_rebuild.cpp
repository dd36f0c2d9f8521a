// The full rebuild of AlterTable: every live record is copied field by field
// into a new table built in the work database, then the new files take the
// old ones' place. The temporary table is deleted on every path that does
// not move it in, and the old files come back when the move fails, so the
// table is never lost.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cursor/alter/alter_request.h"
#include "engine/cursor/btree/tree_bulk.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/files/os_paths.h"
#include "engine/storage/values/numbers/cast.h"

namespace vorkelen {

namespace {

// At most this much of a memo goes into a string field.
constexpr std::size_t MemoToStringBytes = 512;

// A password the session did not hold, added for the operation only.
class TSessionPasswordGuard {
public:
    TSessionPasswordGuard(TVORKELSessionManager& Session, bool Encrypted, const std::string& Password)
        : FSession(Session), FPassword(Password) {
        FAdded = Encrypted && !Password.empty() && !Session.CheckForPassword(Password);
        if (FAdded) Session.AddPassword(Password);
    }
    ~TSessionPasswordGuard() {
        if (FAdded) FSession.DeletePassword(FPassword);
    }
    TSessionPasswordGuard(const TSessionPasswordGuard&) = delete;
    TSessionPasswordGuard& operator=(const TSessionPasswordGuard&) = delete;

private:
    TVORKELSessionManager& FSession;
    std::string FPassword;
    bool FAdded = false;
};

// The temporary table: its cursor is closed and freed, and its files are
// deleted unless they were moved in.
class TTemporaryTable {
public:
    TTemporaryTable(TVORKELDatabaseManager* Work, const std::string& ErrorTableName)
        : FWork(Work), FCursor(new TVORKELCursor(Work, false)) {
        FName = Work->GetTempTableName();
        FCursor->SetTableName(FName);
        FCursor->SetErrorTableName(ErrorTableName);
        FCursor->SetExclusive(true);
        FCursor->SetAlteringStructure(true);
    }
    ~TTemporaryTable() {
        try {
            FCursor->CloseCursor(false);
        } catch (...) {
            // The files go below whatever state they were left in.
        }
        if (!FMovedIn && FCreated) {
            try {
                FWork->DeleteTable(FName);
            } catch (...) {
                // Nothing more can be done about a file that will not go.
            }
        }
    }
    TTemporaryTable(const TTemporaryTable&) = delete;
    TTemporaryTable& operator=(const TTemporaryTable&) = delete;

    TVORKELCursor& Cursor() { return *FCursor; }
    void SetCreated() { FCreated = true; }
    void SetMovedIn() { FMovedIn = true; }

private:
    TVORKELDatabaseManager* FWork;
    std::unique_ptr<TVORKELCursor> FCursor;
    std::string FName;
    bool FCreated = false;
    bool FMovedIn = false;
};

bool IsBlob(const vorkelcn::TVORKELFieldDefinition& Field) { return Field.DataType == vorkelcn::dtBlob; }

// Renames the backup files of Name back to the table's own extensions.
void PutBackupsBack(TVORKELDatabaseManager& Database, const std::string& Name) {
    TVORKELEngineManager& manager = GetEngineManager();
    const std::string base = Database.Directory() + Name;
    const std::pair<const std::string*, const std::string*> pairs[] = {
        {&manager.DataBackupExtension(), &manager.DataExtension()},
        {&manager.IndexBackupExtension(), &manager.IndexExtension()},
        {&manager.BlobBackupExtension(), &manager.BlobExtension()},
    };
    for (const auto& [backup, normal] : pairs) {
        const std::string from = base + *backup;
        if (manager.FileRegistry().FileExists(from, Database.InMemory(), false)) {
            manager.FileRegistry().RenameFile(from, Database.InMemory(), base + *normal);
        }
    }
}

// The table's name as its data file is spelled in the folder: the rebuilt
// files and the backups take that spelling, so that the table keeps its
// files' names whatever letter case the caller wrote.
std::string StoredTableName(TVORKELDatabaseManager& Database, const std::string& Name) {
    if (Database.InMemory()) return Name;
    const std::string& extension = GetEngineManager().DataExtension();
    const std::string path = vorkellb::ResolveSystemPath(Database.Directory() + Name + extension);
    const std::string stored = vorkellb::FromSystemName(vorkellb::SystemNamePart(path));
    // A spelling found on disk equals Name ignoring letter case, byte for byte.
    if (stored.size() != Name.size() + extension.size()) return Name;
    return stored.substr(0, Name.size());
}

}  // namespace

void TVORKELCursor::AlterFullRebuild(TAlterRequest& Request) {
    TVORKELTableManager& table = Table();
    TSessionPasswordGuard password(*GetSessionManager(), Request.Encrypted, Request.Password);
    TTemporaryTable temporary(Request.WorkDatabase, GetProperTableName());
    TVORKELCursor& target = temporary.Cursor();
    // The new table is made with its fields numbered 1 to n and its key
    // fields by position; the copy maps old fields through the numbers the
    // caller gave.
    std::vector<vorkelcn::TVORKELFieldDefinition> fields;
    for (uint16_t i = 0; i < Request.FieldCount; ++i) fields.push_back(*Request.FieldDefinitions[i]);
    std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
    for (auto& field : fields) fieldPointers.push_back(&field);
    std::array<vorkelcn::TVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions> indexes{};
    std::array<vorkelcn::pVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions> indexPointers{};
    for (std::size_t p = 0; p < indexes.size(); ++p) {
        if (p > Request.IndexCount && p != TextIndexPosition) continue;
        indexes[p] = *Request.IndexDefinitions[p];
        for (int16_t& entry : indexes[p].KeyFields) {
            if (entry > 0) entry = static_cast<int16_t>(Request.NewFieldPosition(static_cast<uint16_t>(entry)));
        }
        indexPointers[p] = &indexes[p];
    }
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    temporary.SetCreated();
    target.CreateTable(Request.LocaleID, Request.UserMajorVersion, Request.UserMinorVersion, Request.Encrypted,
                       Request.Password, Request.Description, Request.IndexPageSize, Request.BlobBlockSize,
                       Request.LastAutoIncValue, &Request.StopWords, Request.SpaceChars, Request.IncludeChars, true,
                       Request.FieldCount, fieldPointers.data(), Request.IndexCount, indexPointers.data(), true);
    target.SetSuppressRecordIDs(true);
    target.SetSuppressTriggers(true);
    target.SelectIndexPosition(PhysicalOrder);
    // Secondary indexes with no unique key to check are left out while the
    // records go in and written bottom-up from their sorted keys afterwards,
    // as long as those fit in memory; a unique one keeps them all inserted
    // record by record, so that each append answers for its own keys.
    std::vector<uint8_t> deferred;
    std::size_t deferredBytes = 0;
    for (uint8_t p = 1; p <= Request.IndexCount; ++p) {
        const vorkelcn::TVORKELIndexDefinition* definition = target.Table().GetIndexDefinition(p);
        if (definition == nullptr || definition->KeyUnique) {
            deferred.clear();
            break;
        }
        deferred.push_back(p);
        deferredBytes += definition->KeySize + sizeof(std::size_t);
    }
    if (!FitsBulkBuild(static_cast<uint64_t>(table.GetRecordCount()), deferredBytes)) deferred.clear();
    if (!deferred.empty()) target.SetIndexCount(0);

    auto ask = [&](uint8_t Cause, const std::string& Context) {
        if (!Request.StopAsking) DoDataLost(Cause, Context, Request.Continue, Request.StopAsking);
        return Request.Continue;
    };
    const uint16_t step = GetProgressPercent();
    uint16_t reported = 0;
    const int32_t used = table.GetPhysicalRecordsUsed();
    const uint16_t oldFields = table.GetFieldCount();
    std::vector<uint8_t> oldRecord;
    std::vector<uint8_t> newRecord(target.GetRecordSize());
    std::vector<uint8_t> value;
    std::vector<uint8_t> blob;
    for (int32_t number = 1; number <= used && Request.Continue; ++number) {
        // In long runs of the data file, past the block cache.
        if (ReadRecordOfPass(*this, number, used, oldRecord)) {
            target.InitRecord(newRecord.data());
            bool keep = true;
            for (uint16_t pos = 1; pos <= oldFields && keep; ++pos) {
                const vorkelcn::TVORKELFieldDefinition& oldField = *table.GetFieldDefinitionByPos(pos);
                if (oldField.Hidden) continue;
                const vorkelcn::TVORKELFieldDefinition* newField = Request.NewFieldByNumber(oldField.FieldNum);
                if (newField == nullptr) {
                    if (!ask(AlterCauseFieldDeletion, oldField.FieldName)) keep = false;
                    continue;
                }
                const uint16_t newPos = Request.NewFieldPosition(oldField.FieldNum);
                value.assign(std::max<std::size_t>({1024, oldField.DataSize, newField->DataSize}) + 16, 0);
                bool blank = false;
                GetPhysicalField(pos, oldRecord.data(), value.data(), blank);
                if (blank) {
                    target.PutField(newPos, newRecord.data(), nullptr, false, false);
                    continue;
                }
                if (IsBlob(oldField)) {
                    int32_t size = 0;
                    OpenBlob(pos, oldRecord.data(), 1, true, true, size);
                    blob.assign(static_cast<std::size_t>(size), 0);
                    int32_t actual = 0;
                    try {
                        if (size > 0) GetBlob(pos, oldRecord.data(), 0, blob.data(), size, actual, true);
                    } catch (...) {
                        FreeBlob(pos, oldRecord.data(), true, true);
                        throw;
                    }
                    FreeBlob(pos, oldRecord.data(), true, true);
                    if (IsBlob(*newField)) {
                        int32_t newSize = 0;
                        target.OpenBlob(newPos, newRecord.data(), 2, false, false, newSize);
                        if (!blob.empty()) {
                            target.PutBlob(newPos, newRecord.data(), 0, blob.data(),
                                           static_cast<int64_t>(blob.size()), false);
                        }
                    } else if (oldField.SubType == vorkelcn::stMemo && newField->DataType == vorkelcn::dtString) {
                        std::size_t length = std::min(blob.size(), MemoToStringBytes);
                        length = std::min<std::size_t>(length, newField->DataSize - 1u);
                        std::fill(value.begin(), value.end(), 0);
                        std::copy(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(length), value.begin());
                        target.PutField(newPos, newRecord.data(), value.data(), false, false);
                    } else if (!ask(AlterCauseFieldConversion, newField->FieldName)) {
                        keep = false;
                    }
                    continue;
                }
                if (IsBlob(*newField)) {
                    const std::size_t length = oldField.DataType == vorkelcn::dtString
                                                   ? ::strnlen(reinterpret_cast<const char*>(value.data()), oldField.DataSize)
                                                   : oldField.DataSize;
                    int32_t newSize = 0;
                    target.OpenBlob(newPos, newRecord.data(), 2, false, false, newSize);
                    if (length > 0) {
                        target.PutBlob(newPos, newRecord.data(), 0, value.data(), static_cast<int64_t>(length), false);
                    }
                    continue;
                }
                const bool same = oldField.DataType == newField->DataType && oldField.DataSize == newField->DataSize &&
                                  oldField.DataDecimals == newField->DataDecimals;
                // A value the new type cannot hold fails as a conversion does,
                // rather than being stored wrapped.
                if (!same && (!vorkellb::NativeValueFits(oldField.DataType, oldField.DataSize, value.data(),
                                                         newField->DataType) ||
                              !vorkellb::CastNativeValue(oldField.DataType, oldField.DataSize, oldField.DataDecimals,
                                                         value.data(), newField->DataDecimals, newField->DataSize,
                                                         newField->DataType))) {
                    if (!ask(AlterCauseFieldConversion, newField->FieldName)) keep = false;
                    continue;
                }
                if (newField->DataType == vorkelcn::dtString && newField->DataSize > 0) {
                    value[newField->DataSize - 1u] = 0;
                }
                target.PutField(newPos, newRecord.data(), value.data(), false, false);
            }
            FreeAllBlobs(true, false);
            if (keep && Request.Continue) {
                PutRecordID(GetRecordID(oldRecord.data()), newRecord.data());
                try {
                    target.AppendRecord(newRecord.data(), false, true, false, false, false);
                    target.ReleaseBlobHandles(newRecord.data(), false);
                } catch (const EVORKELEngineError& E) {
                    target.FreeAllBlobs(true, false);
                    if (E.ErrorCode == vorkelcn::VORKEL_KEYVIOL) {
                        ask(AlterCauseKeyViolation, E.ErrorIndexName);
                    } else if (E.ErrorCode >= vorkelcn::VORKEL_MINVALERR && E.ErrorCode <= vorkelcn::VORKEL_REQDERR) {
                        ask(AlterCauseValidity, E.ErrorFieldName);
                    } else {
                        // Without a handler a failure that is no data case stops the alter.
                        if (!OnDataLost) throw;
                        ask(AlterCauseUnknown, {});
                    }
                } catch (const std::exception&) {
                    target.FreeAllBlobs(true, false);
                    if (!OnDataLost) throw;
                    ask(AlterCauseUnknown, {});
                }
            } else {
                target.FreeAllBlobs(true, false);
            }
        }
        const auto percent = static_cast<uint16_t>(static_cast<int64_t>(number) * 100 / used);
        if (percent >= reported + step) {
            DoProgress(percent);
            reported = percent;
        }
    }
    if (!Request.Continue) return;  // the temporary table goes; the old one stays as it was

    if (!deferred.empty()) {
        target.SetIndexCount(Request.IndexCount);
        const int32_t written = target.GetPhysicalRecordsUsed();
        WriteIndexesFromRecords(target, target.Table(), deferred, written,
                                [&](int32_t Number, std::vector<uint8_t>& Buffer) {
                                    return ReadRecordOfPass(target, Number, written, Buffer);
                                },
                                [&] { return target.KeyLayout().PlainBytes; });
        target.SelectIndexPosition(PhysicalOrder);
    }
    target.RenumberFields();  // already in order: keeps the definitions as they are
    if (target.GetLastAutoIncID() < Request.LastAutoIncValue) target.SetLastAutoIncID(Request.LastAutoIncValue);
    target.SetLastRecordID(table.GetLastRecordID());
    target.FlushBuffers(true, false, true, true, true);
    target.CloseCursor(false);
    CloseCursor(false);

    TVORKELDatabaseManager& database = *FDatabaseManager;
    const std::string stored = StoredTableName(database, FTableName);
    if (database.InMemory() || Request.SuppressBackups) {
        // The old files step aside under a private name until the new ones are in.
        const std::string aside = database.GetTempTableName();
        database.RenameTable(FTableName, &database, aside, false);
        try {
            target.InternalRestoreTable(&database, stored);
        } catch (...) {
            database.RenameTable(aside, &database, stored, false);
            throw;
        }
        temporary.SetMovedIn();
        try {
            database.DeleteTable(aside);
        } catch (...) {
            // The new table is in place; the old files stay under their private name.
        }
    } else {
        database.RenameTable(FTableName, &database, stored, true);
        try {
            target.InternalRestoreTable(&database, stored);
        } catch (...) {
            PutBackupsBack(database, stored);
            throw;
        }
        temporary.SetMovedIn();
    }
    if (reported != 100) DoProgress(100);
}

}  // namespace vorkelen
