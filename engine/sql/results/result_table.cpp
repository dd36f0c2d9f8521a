// The table a canned result (or INTO) is written to: its database, its name
// and cursor, and its creation with the result columns, the hidden
// auxiliary columns of AVG, STDDEV and INTERSECT, and the indexes that order,
// group or de-duplicate it.
//
// A temporary result is made in memory under the session's private folder
// and moves there on disk when it outgrows the result memory limit. One made
// on disk claims its data file with an exclusive create before the table is
// made, and takes the next free name when another process got there first,
// so a temporary result never replaces another table. A temporary result in
// memory is kept by its session once freed and taken again by a result of
// the same shape and name (result_pool.h).
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/sql/model/query_manager.h"
#include "engine/sql/results/result_pool.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/database/leftover_temp_tables.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/files/cache/result_files.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

namespace {

// Longer column names are cut to this many characters, not rejected.
constexpr std::size_t MaxResultNameLength = 60;
// Bounds the "table.field" text and the database directory that a result field keeps as its
// origin; longer ones are cut.
constexpr std::size_t MaxOriginLength = 100;
// A key holds at most 128 fields; the record ID takes the last.
constexpr int32_t MaxOrderKeyItems = static_cast<int32_t>(vorkelcn::MaxKeyFields) - 1;
// Attempts at a temporary name before the last error is passed on.
constexpr int32_t MaxTemporaryNameAttempts = 64;

// The downcast is unchecked: it holds because PrepareResultTable and the kept-table path store
// nothing but a TVORKELCursor in FResultCursor.
vorkelen::TVORKELCursor* CursorOf(vorkelen::TVORKELCursorServices* Cursor) {
    return static_cast<vorkelen::TVORKELCursor*>(Cursor);
}

// The extension of ordinary tables comes off first, then the one of temporary tables, so a name
// may arrive with either and always ends up bare. SetTableName and the claim path in
// CreateResultTable rely on that: the claim appends the temporary extension itself.
std::string WithoutDataExtension(const std::string& Name) {
    const vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    std::string name = vorkellb::ExtractNameWithoutExtension(Name, engine.DataExtension());
    return vorkellb::ExtractNameWithoutExtension(name, engine.DataTempExtension());
}

// Adds a password the session does not know for the life of the guard.
class TSessionPasswordGuard {
public:
    // FSession stays null unless this guard really added the password. A password the session
    // already knew is therefore still known after the guard ends, and a table without encryption
    // never touches the session's list.
    TSessionPasswordGuard(vorkelen::TVORKELSessionManager* Session, bool Encrypted, const std::string& Password) {
        if (Session == nullptr || !Encrypted || Password.empty() || Session->CheckForPassword(Password)) return;
        Session->AddPassword(Password);
        FSession = Session;
        FPassword = Password;
    }
    // Runs during unwinding too when the creation fails, so an exception must not leave it: a
    // second one in flight would end the process.
    ~TSessionPasswordGuard() {
        if (FSession == nullptr) return;
        try {
            FSession->DeletePassword(FPassword);
        } catch (...) {
            // The password goes with the session at the latest.
        }
    }
    // A copy would delete the same password twice, the first time while the other guard still
    // needs it.
    TSessionPasswordGuard(const TSessionPasswordGuard&) = delete;
    TSessionPasswordGuard& operator=(const TSessionPasswordGuard&) = delete;

private:
    vorkelen::TVORKELSessionManager* FSession = nullptr;
    std::string FPassword;
};

// Every argument of a result table's creation that can differ between
// statements, as bytes: two results of equal shape are interchangeable.
std::string ShapeOfResultTable(uint32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion,
                               const std::string& Description, int32_t PageSize, int32_t BlobBlockSize,
                               const std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>>& Fields,
                               const std::array<std::unique_ptr<vorkelcn::TVORKELIndexDefinition>,
                                                TVORKELQueryManager::MaxIndexDefinitions>& Indexes) {
    // Fixed-size values go in as raw bytes, and each text or list of varying length is preceded by
    // its size. Without the sizes, bytes at the end of the description could be read as the start
    // of the field list, and two different tables could give one shape. The string is never empty,
    // because the locale and versions are always written.
    std::string shape;
    // Room for every field image and for two index images, the most CreateResultTable builds
    // (primary and one secondary). It is only a hint: the string grows if the guess is short.
    shape.reserve(64 + Description.size() + (Fields.size() + 2) * vorkelcn::FieldDefinitionSize);
    auto append = [&shape](const auto& Value) {
        shape.append(reinterpret_cast<const char*>(&Value), sizeof(Value));
    };
    append(LocaleID);
    append(UserMajorVersion);
    append(UserMinorVersion);
    append(PageSize);
    append(BlobBlockSize);
    append(Description.size());
    shape += Description;
    append(Fields.size());
    std::array<char, vorkelcn::FieldDefinitionSize> image{};
    for (const auto& field : Fields) {
        field->WriteImage(image.data());
        shape.append(image.data(), image.size());
    }
    // The index images reuse the buffer sized for a field, so an index definition that outgrew a
    // field definition would be written past its end.
    static_assert(vorkelcn::IndexDefinitionSize <= vorkelcn::FieldDefinitionSize);
    for (const auto& index : Indexes) {
        // Every slot writes a presence byte, empty ones included, so a result with only a primary
        // index cannot match one that has a secondary index as well.
        shape += index != nullptr ? '\1' : '\0';
        if (index == nullptr) continue;
        index->WriteImage(image.data());
        shape.append(image.data(), vorkelcn::IndexDefinitionSize);
    }
    return shape;
}

}  // namespace

void TVORKELQueryManager::PrepareResultTable() {
    // From here on only backslashes and the colon have to be looked for as separators.
    std::replace(FResultTableName.begin(), FResultTableName.end(), '/', '\\');
    vorkelen::TVORKELSessionManager* session = SessionManager();
    vorkelen::TVORKELDatabaseManager* statementDatabase = DatabaseManager();
    // The cursor and database members are overwritten below without a look at their old values, so
    // the previous result has to be let go first.
    ReleaseResult();
    std::string tableName;
    if (FResultTableName.empty()) {
        // In memory, spilling to the private folder past the result limit.
        const std::string folder = session->GetPrivateDirectory();
        // The leftover cleaning and the folder registration work on local files, so a remote
        // session skips both.
        if (session->IsRemote()) {
            FResultDatabaseManager = session->OpenDatabase("", folder, false, false, false);
        } else {
            // Leftovers go before the folder is opened, and so before a name in it is chosen.
            vorkelen::RemoveLeftoverTempTables(folder);
            // By name too: the folder may also be open as a database on disk.
            FResultDatabaseManager = session->OpenDatabase("Memory", folder, false, false, true);
            vorkelen::RegisterResultFolder(FResultDatabaseManager->Directory());
        }
        // A table this thread keeps may hold the name the search would give.
        if (FResultDatabaseManager->InMemory()) tableName = KeptResultName(*FResultDatabaseManager);
        // The full name search is skipped when a kept table already settles the name. Otherwise
        // the free name found may still be lowered to that of a kept table, so reuse does not
        // change which names results get.
        if (tableName.empty()) {
            tableName = WithoutDataExtension(FResultDatabaseManager->GetTempTableName());
            if (FResultDatabaseManager->InMemory()) {
                tableName = KeptOrFreeResultName(*FResultDatabaseManager, tableName);
            }
        }
    } else if (vorkellb::IsPathLikeName(FResultTableName)) {
        // The name splits after the last backslash or colon. "C:/data/out" has become
        // "C:\data\out" by now; the last separator is at index 7, the directory is "C:\data\"
        // without its trailing backslash, and the table is "out".
        const std::size_t slash = FResultTableName.find_last_of("\\:");
        std::string directory = vorkellb::StripTrailingBackslashes(FResultTableName.substr(0, slash + 1));
        tableName = WithoutDataExtension(FResultTableName.substr(slash + 1));
        // A handler set on the session is called with the path before the in-memory database is
        // opened.
        if (vorkellb::IsInMemoryDirectory(directory)) {
            std::string path = directory;
            if (session->OnGetPath) session->OnGetPath("Memory", path);
            FResultDatabaseManager = session->OpenDatabase("Memory", path, false, false, false);
        } else {
            FResultDatabaseManager = session->OpenDatabase("", directory, false, false, false);
        }
    } else {
        // A plain name puts the table beside the statement's own tables: same database name, same
        // directory, same setting for keeping tables open.
        tableName = WithoutDataExtension(FResultTableName);
        FResultDatabaseManager = session->OpenDatabase(statementDatabase->Name(),
                                                       statementDatabase->Directory(),
                                                       statementDatabase->KeepTablesOpen(), false, false);
    }
    // The cursor is held by a unique_ptr until it is named, so a failure in between does not leak
    // it; after release the query owns it through FResultCursor. No table exists yet:
    // CreateResultTable makes it, or swaps this cursor for a kept one.
    auto cursor = std::make_unique<vorkelen::TVORKELCursor>(FResultDatabaseManager, false);
    cursor->SetTableName(tableName);
    if (FResultTableName.empty()) cursor->SetErrorTableName("query (" + tableName + ")");
    FResultCursor = cursor.release();
}

void TVORKELQueryManager::CreateResultTable() {
    // Needs PrepareResultTable to have run, because the database and a first name come from its
    // cursor. The reference is to the object behind FResultCursor and dies with it when a kept
    // table is taken.
    vorkelen::TVORKELCursor& cursor = *CursorOf(FResultCursor);
    const bool temporary = FResultTableName.empty();
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> fields;
    // Numbers start at 1, as the size is read after the push. The returned reference stays valid
    // while more fields are added, since the vector holds pointers and not the definitions
    // themselves.
    auto addField = [&fields]() -> vorkelcn::TVORKELFieldDefinition& {
        fields.push_back(std::make_unique<vorkelcn::TVORKELFieldDefinition>());
        fields.back()->FieldNum = static_cast<uint16_t>(fields.size());
        return *fields.back();
    };
    // The largest block size among the query's own setting and its open sources wins.
    int32_t blobBlockSize = FBlobBlockSize;
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        vorkelen::TVORKELCursor* source = SourceTable(i)->Cursor();
        if (source != nullptr && source->GetIsOpen()) blobBlockSize = std::max(blobBlockSize, source->GetBlobBlockSize());
    }

    // 1. Fields.
    if (FIdentityOnly) {
        vorkelcn::TVORKELFieldDefinition& identity = addField();
        identity.FieldName = "Identity";
        identity.DataType = vorkelcn::dtInteger;
    } else {
        for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
            const TVORKELResultField* column = ResultField(i);
            vorkelcn::TVORKELFieldDefinition& field = addField();
            // A bare source column copies its whole definition, so length, subtype and decimals
            // match the source exactly. Expressions and aggregates have no definition to copy and
            // are built from the result type that AnalyzeSelectList stored.
            const bool plain = !column->IsExpression && column->CalculationType == rcNone &&
                               column->SourceTable != nullptr && column->SourceTable->Cursor() != nullptr &&
                               column->FieldNum != 0;
            if (plain) {
                const vorkelcn::TVORKELFieldDefinition* source =
                    column->SourceTable->Cursor()->GetFieldDefinitionByNumber(column->FieldNum);
                field = *source;
            } else {
                field.DataType = column->ResultDataType;
                field.SubType = column->ResultSubType;
                if (column->ResultDataType == vorkelcn::dtString) {
                    // The stored size of a string counts one byte more than its length. A size of
                    // 513 gives length 512; sizes 0 and 1 would give -1 and 0, and the lower bound
                    // turns both into 1.
                    field.Length = static_cast<uint16_t>(std::max<int32_t>(column->ResultDataSize - 1, 1));
                } else if (column->ResultDataType == vorkelcn::dtBytes ||
                           column->ResultDataType == vorkelcn::dtVarBytes) {
                    field.Length = column->ResultDataSize;
                }
                if (column->ResultDataType == vorkelcn::dtBcd) field.Decimals = column->ResultDataDecimals;
            }
            // Index keys and rewritten aggregate expressions refer to columns by ResultNum, so the
            // field takes that number in place of the running one.
            field.FieldNum = column->ResultNum;
            field.FieldName = vorkellb::CutTextAtChar(column->ResultName, MaxResultNameLength);
            // A copied definition brings the source table's rules along. They are cleared because
            // the result has to accept the values as the query computes them: a required field or
            // a minimum would refuse rows that are valid results, and a default or case change
            // would alter them.
            field.ExpressionField = false;
            field.ExpressionTokens = nullptr;
            field.CharCase = vorkelcn::fcNoChange;
            field.Required = false;
            field.Default.clear();
            field.Minimum.clear();
            field.Maximum.clear();
            field.Compression = 0;
            field.Hidden = column->IsHidden;
            field.FieldOrigin.clear();
            field.OriginFieldNum = 0;
            field.FieldDatabaseOrigin.clear();
            // An aggregate over a bare column, such as SUM(t.a), also keeps an origin; only
            // expressions are left without one.
            if (!column->IsExpression && column->SourceTable != nullptr) {
                field.FieldOrigin = vorkellb::CutTextAtChar(
                    column->SourceTable->TableName() + "." + column->FieldName(), MaxOriginLength);
                field.OriginFieldNum = column->FieldNum;
                vorkelen::TVORKELDatabaseManager* database = column->SourceTable->DatabaseManager();
                field.FieldDatabaseOrigin = vorkellb::CutTextAtChar(
                    database != nullptr ? database->Directory() : column->SourceTable->DatabaseName(),
                    MaxOriginLength);
            }
        }
        // Auxiliary fields come after all result columns, so the numbers of those columns do not
        // move. The number in the name keeps names apart: with three result columns, the first AVG
        // gets field 4, "Sys__Avg__Count4".
        auto hiddenField = [&](const std::string& Prefix, uint8_t DataType) -> uint16_t {
            vorkelcn::TVORKELFieldDefinition& field = addField();
            field.DataType = DataType;
            field.FieldName = Prefix + std::to_string(field.FieldNum);
            field.Hidden = true;
            return field.FieldNum;
        };
        for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
            TVORKELResultField* column = ResultField(i);
            if (column->CalculationType == rcAvg) column->CountNum = hiddenField("Sys__Avg__Count", vorkelcn::dtInteger);
        }
        for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
            TVORKELResultField* column = ResultField(i);
            if (column->CalculationType != rcStdDev) continue;
            column->CountNum = hiddenField("Sys__StdDev__Count", vorkelcn::dtInteger);
            // The number is worked out before the field is added and equals the one addField then
            // gives. With three columns and one STDDEV, the count is field 4, the size is then 4,
            // and the sum becomes field 5.
            column->SumNum = static_cast<uint16_t>(fields.size() + 1);
            vorkelcn::TVORKELFieldDefinition& sum = addField();
            sum.DataType = vorkelcn::dtFloat;
            sum.FieldName = "Sys__StdDev__Sum" + std::to_string(column->SumNum);
            sum.Hidden = true;
        }
        // One mark field serves all INTERSECT parts of the statement, hence the break at the
        // first.
        for (int32_t m = 0; m < FMergeQueries.GetCount(); ++m) {
            const auto* merge = static_cast<const TVORKELQueryManager*>(FMergeQueries.GetObjectAt(m));
            if (merge->FMergeType == mtIntersect || merge->FMergeType == mtIntersectAll) {
                hiddenField("Sys__Intersect__Mark", vorkelcn::dtBoolean);
                break;
            }
        }
    }
    // Sizes and decimals are derived from type and length, so this has to follow every change to
    // them and precede the page size and the shape, which both depend on the definitions.
    for (auto& field : fields) {
        vorkelen::SetFieldDataSize(*field);
        vorkelen::SetFieldDataDecimals(*field);
    }

    // 2. and 3. Indexes.
    std::array<std::unique_ptr<vorkelcn::TVORKELIndexDefinition>, MaxIndexDefinitions> indexes{};
    uint8_t indexCount = 0;
    auto primary = std::make_unique<vorkelcn::TVORKELIndexDefinition>();
    primary->KeyUnique = true;
    primary->KeyCompressionType = vorkelcn::icFull;
    // Nothing here checks for a full key: each caller bounds its loop, and those filling the
    // primary key leave one place for the record ID.
    auto appendKey = [](vorkelcn::TVORKELIndexDefinition& Index, int16_t Field, bool Descending) {
        Index.KeyFields[Index.KeyFieldCount] = Field;
        Index.KeyDescendingFields[Index.KeyFieldCount] = Descending;
        ++Index.KeyFieldCount;
    };
    // A result known to be a single row needs no index to find its group.
    const bool grouped = !FIdentityOnly && FGroupByFields.GetCount() != 0 && !IsSingleRowResult();
    if (!FIdentityOnly && FOrderByFields.GetCount() != 0) {
        primary->KeyCaseInsensitive = FOrderByCaseInsensitive;
        bool allDescending = true;
        // At most 127 items go in, so that the record ID appended later is the 128th field at the
        // latest.
        const int32_t count = std::min(FOrderByFields.GetCount(), MaxOrderKeyItems);
        for (int32_t i = 0; i < count; ++i) {
            const auto* item = static_cast<const TVORKELOrderByField*>(FOrderByFields.GetObjectAt(i));
            appendKey(*primary, static_cast<int16_t>(item->FieldNum), item->Descending);
            if (!item->Descending) allDescending = false;
        }
        // The flag for the whole key is set only when every item in it descends. ORDER BY a DESC,
        // b leaves it false, and the flags of the single fields (true, false) carry the direction.
        primary->KeyDescending = allDescending;
    } else if (!FIdentityOnly && !grouped && MasterSourceTable() != nullptr &&
               MasterSourceTable()->Cursor() != nullptr) {
        // Without ORDER BY or grouping the rows follow the primary key of the driving table, as
        // far as its fields are selected. With key (a, b, c) and SELECT c, a, the result key is
        // column 2, then column 1: b is skipped and the later parts still count.
        TVORKELSourceTable* driver = MasterSourceTable();
        const vorkelcn::TVORKELIndexDefinition* key = driver->Cursor()->GetIndexDefinition(0);
        for (uint8_t k = 0; key != nullptr && k < key->KeyFieldCount; ++k) {
            for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
                const TVORKELResultField* column = ResultField(i);
                if (column->SourceTable != driver || column->IsExpression || column->CalculationType != rcNone ||
                    column->ResultDataType == vorkelcn::dtBlob || column->FieldNum != key->KeyFields[k] ||
                    key->KeyFields[k] <= 0) {
                    continue;
                }
                if (primary->KeyFieldCount < MaxOrderKeyItems) {
                    appendKey(*primary, static_cast<int16_t>(column->ResultNum), key->KeyDescendingFields[k]);
                }
                // A column selected twice enters the key once, through its first appearance.
                break;
            }
        }
    }
    if (grouped) {
        auto groupBy = std::make_unique<vorkelcn::TVORKELIndexDefinition>();
        groupBy->IndexName = "GroupBy";
        groupBy->KeyCompressionType = vorkelcn::icFull;
        // This index is not unique and gets no record ID, so grouping may use all 128 fields.
        const int32_t count = std::min<int32_t>(FGroupByFields.GetCount(), vorkelcn::MaxKeyFields);
        for (int32_t i = 0; i < count; ++i) {
            const auto* item = static_cast<const TVORKELGroupByField*>(FGroupByFields.GetObjectAt(i));
            appendKey(*groupBy, static_cast<int16_t>(item->FieldNum), false);
        }
        if (FOrderByFields.GetCount() == 0) {
            // The unique copy keeps room for the record ID.
            *primary = *groupBy;
            primary->KeyUnique = true;
            // With 128 grouping items the count drops to 127, and the record ID appended below
            // takes the place of the last item. With fewer, nothing is cut.
            primary->KeyFieldCount = static_cast<uint8_t>(std::min<int32_t>(count, MaxOrderKeyItems));
        }
        // The move comes after the copy into the primary index, which still needs the definition.
        indexes[1] = std::move(groupBy);
        indexCount = 1;
    } else if (!FIdentityOnly && FDistinctResult) {
        // A grouped result never comes here: its second slot is already taken by the grouping
        // index.
        auto distinct = std::make_unique<vorkelcn::TVORKELIndexDefinition>();
        distinct->IndexName = "Distinct";
        distinct->KeyCompressionType = vorkelcn::icDuplicateByte;
        appendKey(*distinct, -2, false);
        indexes[1] = std::move(distinct);
        indexCount = 1;
    }
    // The primary index is unique, so two rows with equal order values would collide without the
    // record ID at its end. It is appended last, so it decides only between rows the other fields
    // leave equal.
    appendKey(*primary, -1, false);
    indexes[0] = std::move(primary);

    // 4. The cursor.
    cursor.SetExclusive(true);
    cursor.SetTemporary(temporary);
    cursor.SetResultSet(true);
    cursor.SetSuppressTriggers(true);

    // These are borrowed pointers: fields and indexes own the definitions and have to outlive the
    // creation.
    std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
    for (auto& field : fields) fieldPointers.push_back(field.get());
    std::array<vorkelcn::pVORKELIndexDefinition, MaxIndexDefinitions> indexPointers{};
    for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = indexes[i].get();
    // The clamp keeps a large count from wrapping round in 16 bits.
    const auto fieldCount = static_cast<uint16_t>(std::min<std::size_t>(fields.size(), UINT16_MAX));
    const int32_t pageSize = vorkelen::TVORKELCursor::GetMaxPageSize(fieldCount, fieldPointers.data(), indexCount,
                                                                     indexPointers.data());

    // A temporary result held in memory may be kept for reuse once freed:
    // its shape is every argument of its creation.
    vorkelen::TVORKELDatabaseManager* database = cursor.GetDatabaseManager();
    // A remote database is left out even when it is in memory, so kept tables are neither looked
    // up nor taken there.
    const bool inMemory = temporary && database->InMemory() && !database->IsRemote();
    std::string shape;
    // Encrypted results and those with BLOB fields leave the shape empty. An empty shape equals
    // none that ShapeOfResultTable builds, so such a result takes no kept table, while the lookup
    // below still clears a kept one off its name.
    if (inMemory && !FEncrypted &&
        std::none_of(fields.begin(), fields.end(), [](const auto& F) { return F->DataType == vorkelcn::dtBlob; })) {
        shape = ShapeOfResultTable(FLocaleID, FUserMajorVersion, FUserMinorVersion, FDescription, pageSize,
                                   blobBlockSize, fields, indexes);
    }

    // 5. A password the session does not know is known for the creation.
    TSessionPasswordGuard password(SessionManager(), FEncrypted, FEncryptionPassword);

    // 6. The table. A temporary name is first claimed with an exclusive
    // create of its data file, so that the creation only ever replaces that
    // claim.
    const vorkellb::TVORKELCharSet noChars;
    // A name that is taken: another one, until the attempts run out.
    auto takeAnotherName = [&](int32_t Attempt) {
        // Attempts count from 0, so the call with 63 raises the error: 64 names are tried in all,
        // the one from PrepareResultTable included.
        if (Attempt + 1 >= MaxTemporaryNameAttempts) {
            vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_OSEACCES,
                                                    {.DatabaseName = database->Directory(),
                                                     .TableName = cursor.GetProperTableName()});
        }
        std::string name = WithoutDataExtension(database->GetTempTableName());
        if (inMemory) name = KeptOrFreeResultName(*database, name);
        // The name shown in errors has to change together with the table name.
        cursor.SetTableName(name);
        cursor.SetErrorTableName("query (" + name + ")");
    };
    for (int32_t attempt = 0;; ++attempt) {
        // The kept table of the name is taken when it has this shape, and
        // deleted otherwise.
        if (inMemory) {
            std::unique_ptr<vorkelen::TVORKELCursor> kept =
                TakeKeptResultTable(*database->SessionManager(), *database, cursor.GetTableName(), shape);
            if (kept != nullptr) {
                // The prepared cursor never had a table and is dropped for the kept one. The
                // reference cursor dangles from here on, so the method must return without
                // touching it. The database use count opened in PrepareResultTable now serves the
                // kept cursor.
                delete FResultCursor;
                FResultCursor = kept.release();
                NoteResultShape(std::move(shape), *CursorOf(FResultCursor));
                return;
            }
        }
        // In memory a name another statement of this process took meanwhile
        // is passed over the same way.
        if (temporary && database->InMemory() && database->TableExists(cursor.GetTableName(), false, true)) {
            takeAnotherName(attempt);
            continue;
        }
        if (temporary && !database->InMemory() && !database->IsRemote()) {
            const std::string path =
                database->Directory() + cursor.GetTableName() + vorkelen::GetEngineManager().DataTempExtension();
            vorkellb::TOSFileHandle claim = vorkellb::OSCreateNewFile(path, true, false);
            // Any create that fails counts as a taken name.
            if (claim <= 0) {
                takeAnotherName(attempt);
                continue;
            }
            // The handle is closed so that the creation can open the file; the file itself stays
            // and holds the name until then.
            vorkellb::OSCloseFile(claim);
        }
        break;
    }
    cursor.CreateTable(static_cast<int32_t>(FLocaleID), FUserMajorVersion, FUserMinorVersion, FEncrypted,
                       FEncryptionPassword, FDescription, pageSize, blobBlockSize, -1, nullptr, noChars, noChars,
                       true, fieldCount, fieldPointers.data(), indexCount, indexPointers.data(), true);
    // INTO results are not noted. A temporary result on disk passes an empty shape, but its sizes
    // and counts are still recorded.
    if (temporary) NoteResultShape(std::move(shape), cursor);
}

// Both ways to a temporary table end here, the kept one and the new one, so later steps need not
// know which it was. The figures describe the table before its first row.
void TVORKELQueryManager::NoteResultShape(std::string Shape, vorkelen::TVORKELCursor& Cursor) {
    FResultShape = std::move(Shape);
    FResultRecordSize = Cursor.GetRecordSize();
    FResultFieldCount = Cursor.GetFieldCount();
    FResultIndexCount = Cursor.GetIndexCount();
    FResultEmpty = true;
}

}  // namespace vorkelsq
