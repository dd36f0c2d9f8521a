// Preparation by statement kind, and that of the data-definition and
// maintenance statements: the target table (its database and an unopened
// cursor on it), and the field and index definitions that CREATE TABLE,
// CREATE INDEX and ALTER TABLE hand to the cursor's table operations.
#include <algorithm>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/text.h"

namespace vorkelsq {

namespace {

// The target table of CREATE INDEX and ALTER TABLE is opened by the system,
// exclusively, as a permanent table.
void MakeExclusiveSystemOpen(vorkelen::TVORKELCursor& Cursor) {
    // Sets flags and opens nothing, so it has to run between PrepareTargetTable, which creates the
    // cursor, and OpenCursor. CREATE INDEX switches the exclusive flag off again afterwards.
    Cursor.SetSystemOpen(true);
    Cursor.SetExclusive(true);
    Cursor.SetTemporary(false);
    Cursor.SetResultSet(false);
}

// Closes the target table on every path of its preparation.
class TTargetCloseGuard {
public:
    // Holds a reference and does not own the cursor, which must outlive the guard. Callers create
    // the guard before OpenCursor, so a failure during opening is covered as well.
    explicit TTargetCloseGuard(vorkelen::TVORKELCursor& Cursor) : FCursor(Cursor) {}
    ~TTargetCloseGuard() {
        // A destructor may run while another exception is unwinding, and an exception leaving it
        // would end the program, so errors from closing stop here.
        try {
            // On the normal path the caller has already closed the cursor, and the guard then has
            // nothing to do.
            if (FCursor.GetIsOpen()) FCursor.CloseCursor(false);
        } catch (...) {
            // The error that left preparation is the one to report.
        }
    }
    TTargetCloseGuard(const TTargetCloseGuard&) = delete;
    TTargetCloseGuard& operator=(const TTargetCloseGuard&) = delete;

private:
    vorkelen::TVORKELCursor& FCursor;
};

using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

// Text over the limit is shortened without an error, and shorter text comes back whole. Names,
// descriptions and value texts pass through here before they reach a definition.
std::string Cut(const std::string& Text, std::size_t Length) { return Text.substr(0, Length); }

// The field definition of a column of CREATE TABLE or of a column added by
// ALTER TABLE.
void FillFieldDefinition(TVORKELFieldDefinition& Definition, const TVORKELCreateField& Field) {
    Definition.DataType = Field.DataType;
    Definition.SubType = Field.SubType;
    // Length is taken over just for the types whose size the statement chooses; for other types
    // the definition keeps its initial length. Decimals follow the same rule for dtBcd.
    if (Field.DataType == vorkelcn::dtString || Field.DataType == vorkelcn::dtBytes ||
        Field.DataType == vorkelcn::dtVarBytes) {
        Definition.Length = Field.Length;
    }
    if (Field.DataType == vorkelcn::dtBcd) Definition.Decimals = Field.Decimals;
    Definition.FieldName = Cut(Field.FieldName, vorkelcn::MaxFieldNameLength);
    Definition.Description = Cut(Field.Description, vorkelcn::MaxDescriptionLength);
    Definition.ExpressionField = false;
    Definition.CharCase = static_cast<vorkelcn::TFieldCharCase>(Field.CharCase);
    Definition.Required = Field.Required;
    Definition.Default = Cut(Field.DefaultValue, vorkelcn::MaxFieldValueTextLength);
    Definition.Minimum = Cut(Field.MinimumValue, vorkelcn::MaxFieldValueTextLength);
    Definition.Maximum = Cut(Field.MaximumValue, vorkelcn::MaxFieldValueTextLength);
    Definition.Compression = Field.Compression;
}

}  // namespace

// ---- Dispatch --------------------------------------------------------------------

void TVORKELQueryManager::PrepareQuery() {
    // Nested statements are prepared first, and each call does the same for its own subqueries and
    // merged queries, so the whole tree below is ready before this statement's own kind is
    // handled.
    for (int32_t i = 0; i < FSubQueries.GetCount(); ++i) {
        static_cast<TVORKELQueryManager*>(FSubQueries.GetObjectAt(i))->PrepareQuery();
    }
    for (int32_t i = 0; i < FMergeQueries.GetCount(); ++i) {
        static_cast<TVORKELQueryManager*>(FMergeQueries.GetObjectAt(i))->PrepareQuery();
    }
    switch (FQueryType) {
        case qtSelect: PrepareSelect(); break;
        case qtInsert: PrepareInsert(); break;
        case qtUpdate: PrepareUpdate(); break;
        case qtDelete: PrepareDelete(); break;
        case qtCreateTable: PrepareCreateTable(); break;
        case qtAlterTable: PrepareAlterTable(); break;
        case qtCreateIndex: PrepareCreateIndex(); break;
        // These kinds need no field or index definitions, so a resolved database and an unopened
        // cursor are all that is prepared for them.
        case qtEmptyTable:
        case qtOptimizeTable:
        case qtExportTable:
        case qtImportTable:
        case qtVerifyTable:
        case qtRepairTable:
        case qtUpgradeTable:
        case qtDropTable:
        case qtRenameTable:
        case qtDropIndex: PrepareTargetTable(); break;
        default: break;  // the transaction statements need nothing
    }
}

// ---- The target table ---------------------------------------------------------------

void TVORKELQueryManager::PrepareTargetTable() {
    vorkelen::TVORKELSessionManager* session = SessionManager();
    vorkelen::TVORKELDatabaseManager* statementDatabase = DatabaseManager();
    // Both pointers are dereferenced below, so this check has to come first.
    if (session == nullptr || statementDatabase == nullptr) ExecuteError("The statement has no database");
    const TVORKELTableReference reference = SplitTableReference(FResultTableName);
    vorkelen::TVORKELDatabaseManager* database = nullptr;
    // A bare table name belongs to the statement's own database. A reference with a directory part
    // goes to the in-memory database by its name, or to a database on disk by its directory with
    // the name left empty.
    if (!reference.HasDirectory) {
        database = session->OpenDatabase(statementDatabase->Name(), statementDatabase->Directory(), false, false,
                                         false);
    } else if (reference.InMemory) {
        database = session->OpenDatabase("Memory", {}, false, false, false);
    } else {
        database = session->OpenDatabase({}, reference.Directory, false, false, false);
    }
    FResultDatabaseManager = database;
    auto* cursor = new vorkelen::TVORKELCursor(database, false);
    FResultCursor = cursor;
    cursor->SetTableName(reference.TableName);
}

// ---- CREATE TABLE -------------------------------------------------------------------

namespace {

// The key field of an index column among new field definitions: a field of
// that name, else the record ID (-1) or the record hash (-2); false when
// nothing matches.
bool ResolveKeyField(const std::string& Name, uint16_t FieldCount,
                     const std::unique_ptr<TVORKELFieldDefinition>* Fields, int16_t& KeyField) {
    for (uint16_t i = 0; i < FieldCount; ++i) {
        if (vorkellb::CompareAnsiTextNoCase(Fields[i]->FieldName, Name) == 0) {
            // The key stores the field's number, not its array position. In ALTER TABLE the two
            // drift apart: after field 2 of 3 is dropped, field 3 sits at array position 1, yet
            // the key must still receive 3.
            KeyField = static_cast<int16_t>(Fields[i]->FieldNum);
            return true;
        }
        if (vorkellb::CompareAnsiTextNoCase("RecordID", Name) == 0) {
            KeyField = -1;
            return true;
        }
        if (vorkellb::CompareAnsiTextNoCase("RecordHash", Name) == 0) {
            KeyField = -2;
            return true;
        }
    }
    // KeyField is left untouched in this case, so callers have to test the result before using it.
    return false;
}

}  // namespace

// Builds the new table's definitions from the parsed statement alone and opens no cursor. Fields
// must be complete before the indexes, because BuildIndexDefinition looks its columns up in
// FFieldDefinitions.
void TVORKELQueryManager::PrepareCreateTable() {
    // 1.
    FreeFieldDefinitions();
    FreeIndexDefinitions();
    PrepareTargetTable();
    // 2. Fields; more than the definition array holds is the engine's own
    // field-limit error, raised before anything is written.
    if (FCreateFields.GetCount() > MaxFieldDefinitions) DefinitionLimitError(vorkelcn::VORKEL_FLDLIMIT);
    const int32_t fieldCount = FCreateFields.GetCount();
    for (int32_t n = 0; n < fieldCount; ++n) {
        auto* field = static_cast<TVORKELCreateField*>(FCreateFields.GetObjectAt(n));
        auto definition = std::make_unique<TVORKELFieldDefinition>();
        // Field numbers start at 1 while the array starts at 0, so the first column sits in slot 0
        // with number 1. The number is also written back to the parsed column.
        definition->FieldNum = static_cast<uint16_t>(n + 1);
        field->FieldNum = definition->FieldNum;
        FillFieldDefinition(*definition, *field);
        FFieldDefinitions[static_cast<std::size_t>(n)] = std::move(definition);
        // The count grows along with the array, so it covers filled slots only, even if a later
        // column raises an error.
        FFieldCount = static_cast<uint16_t>(n + 1);
    }
    // 3. Indexes: the automatic primary index, or the statement's in order,
    // the element written as PRIMARY KEY first wherever it stands.
    if (FCreateIndexes.GetCount() == 0) {
        // Without any index element the table gets a primary index of one key column, -1, which
        // stands for the record ID.
        auto primary = std::make_unique<TVORKELIndexDefinition>();
        primary->KeyFieldCount = 1;
        primary->KeyFields[0] = -1;
        FIndexDefinitions[0] = std::move(primary);
    } else {
        // Ordinary indexes use positions 0 up to TextIndexPosition - 1, so a count equal to
        // TextIndexPosition still fits and one more would take the full-text index's slot.
        if (FCreateIndexes.GetCount() > vorkelen::TextIndexPosition) DefinitionLimitError(vorkelcn::VORKEL_INDEXLIMIT);
        std::vector<TVORKELCreateIndex*> elements;
        for (int32_t i = 0; i < FCreateIndexes.GetCount(); ++i) {
            elements.push_back(static_cast<TVORKELCreateIndex*>(FCreateIndexes.GetObjectAt(i)));
        }
        const auto primary = std::find_if(elements.begin(), elements.end(),
                                          [](const TVORKELCreateIndex* Index) { return Index->PrimaryKey; });
        // Rotating, unlike swapping, keeps the other elements in their written order: A, B, P, C
        // with P as the primary key becomes P, A, B, C.
        if (primary != elements.end()) std::rotate(elements.begin(), primary, primary + 1);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            auto definition = std::make_unique<TVORKELIndexDefinition>();
            BuildIndexDefinition(*definition, *elements[i], false);
            FIndexDefinitions[i] = std::move(definition);
            // This holds the highest position in use, not the number of indexes: three elements
            // leave 2 here. ALTER TABLE treats the cursor's index count the same way.
            FIndexCount = static_cast<uint8_t>(i);
        }
    }
    // 4. The full-text index is always there, empty without TEXT INDEX.
    auto text = std::make_unique<TVORKELIndexDefinition>();
    // Without a TEXT INDEX clause the definition keeps its initial state and still goes into its
    // fixed slot.
    if (FCreateTextIndex) BuildIndexDefinition(*text, *FCreateTextIndex, true);
    FIndexDefinitions[vorkelen::TextIndexPosition] = std::move(text);
}

// Turns one parsed index into a definition, for ordinary and full-text indexes alike.
// FFieldDefinitions and FFieldCount must already describe the fields the index may use, since each
// column name is resolved against them.
void TVORKELQueryManager::BuildIndexDefinition(vorkelcn::TVORKELIndexDefinition& Definition,
                                               TVORKELCreateIndex& Index, bool TextIndex) {
    // A full-text index has a fixed name and fixed key settings; of the parsed element just the
    // column list is used.
    if (TextIndex) {
        Definition.IndexName = "Sys Text";
        Definition.KeyUnique = false;
        Definition.KeyCaseInsensitive = false;
        Definition.KeyCompressionType = vorkelcn::icFull;
        Definition.NoKeyStatistics = true;
    } else {
        Definition.IndexName = Cut(Index.IndexName, vorkelcn::MaxIndexNameLength);
        Definition.KeyUnique = Index.Unique;
        Definition.KeyCaseInsensitive = Index.CaseInsensitive;
        Definition.KeyCompressionType = static_cast<vorkelcn::TIndexCompression>(Index.CompressionLevel);
        Definition.NoKeyStatistics = Index.NoKeyStats;
    }
    Definition.KeyDescending = false;
    Definition.KeyFields.fill(0);
    Definition.KeyDescendingFields.fill(false);
    // Checked before the count is narrowed to eight bits and before the loop writes to KeyFields,
    // whose size is fixed.
    if (Index.FieldCount() > static_cast<int32_t>(vorkelcn::MaxKeyFields)) {
        DefinitionLimitError(vorkelcn::VORKEL_INDEXLIMIT);
    }
    const int32_t count = Index.FieldCount();
    Definition.KeyFieldCount = static_cast<uint8_t>(count);
    for (int32_t j = 0; j < count; ++j) {
        TVORKELCreateIndexField* column = Index.Field(j);
        int16_t keyField = 0;
        if (!ResolveKeyField(column->FieldName, FFieldCount, FFieldDefinitions.data(), keyField)) {
            ExpectedColumnNameError(column, Index);
        }
        Definition.KeyFields[static_cast<std::size_t>(j)] = keyField;
        // The definition as a whole counts as descending once a single column does. For the
        // columns A, B DESC the per-column flags are false and true, and KeyDescending is true. A
        // full-text index ignores the direction.
        if (!TextIndex && column->Descending) {
            Definition.KeyDescendingFields[static_cast<std::size_t>(j)] = true;
            Definition.KeyDescending = true;
        }
    }
}

// Adds the target's database and table name to the error. Without a target cursor the error is
// still raised, with those names left blank.
void TVORKELQueryManager::DefinitionLimitError(uint16_t ErrorCode) const {
    vorkelen::TVORKELErrorContext context;
    if (const vorkelen::TVORKELCursor* cursor = TargetCursor()) {
        context.DatabaseName = cursor->GetProperDatabaseName();
        context.TableName = cursor->GetProperTableName();
    }
    vorkelen::GetEngineManager().RaiseError(ErrorCode, context);
}

void TVORKELQueryManager::ExpectedColumnNameError(TVORKELCreateIndexField* Column, TVORKELCreateIndex& Index) {
    vorkellb::TVORKELExprToken stand_in;
    // The parsed token gives the exact place of the column. When there is none, a token is built
    // from the column name and the position of the index element. It is declared outside the if
    // because at still points to it during the call below.
    const vorkellb::TVORKELExprToken* at = Column->ExpressionTokens;
    if (at == nullptr) {
        stand_in.TokenType = vorkellb::etFIELD;
        stand_in.TokenLiteral = Column->FieldName;
        stand_in.FieldName = Column->FieldName;
        stand_in.Line = Index.Line;
        stand_in.Column = Index.Column;
        at = &stand_in;
    }
    Verifier().ExpectedTokenTypesError(at, vorkellb::TVORKELExprTokenTypeSet{vorkellb::etFIELD});
}

// ---- CREATE INDEX -------------------------------------------------------------------

void TVORKELQueryManager::PrepareCreateIndex() {
    // 1.
    FreeFieldDefinitions();
    FreeIndexDefinitions();
    PrepareTargetTable();
    vorkelen::TVORKELCursor* cursor = TargetCursor();
    // Only the field list is read here, so the table is opened shared: an
    // index that already exists (IF NOT EXISTS) is then skipped at execution
    // while other programs have the table open.
    MakeExclusiveSystemOpen(*cursor);
    cursor->SetExclusive(false);
    const TTargetCloseGuard guard(*cursor);
    cursor->OpenCursor(false, false);
    // Leaving here is fine with the table open, as the guard closes it.
    if (FCreateIndexes.GetCount() == 0) return;
    // 2. The table's fields in position order serve as the new definitions
    // the index columns are resolved against.
    const uint16_t fields = std::min<uint16_t>(cursor->GetFieldCount(), MaxFieldDefinitions);
    // The cursor counts field positions from 1 and the array from 0. The bound was already cut to
    // the array's size above.
    for (uint16_t i = 0; i < fields; ++i) {
        auto copy = std::make_unique<TVORKELFieldDefinition>(*cursor->GetFieldDefinitionByPos(static_cast<uint16_t>(i + 1)));
        copy->ExpressionTokens = nullptr;
        FFieldDefinitions[i] = std::move(copy);
    }
    FFieldCount = fields;
    auto definition = std::make_unique<TVORKELIndexDefinition>();
    // One CREATE INDEX statement defines one index, so just the first element is read.
    BuildIndexDefinition(*definition, *static_cast<TVORKELCreateIndex*>(FCreateIndexes.GetObjectAt(0)), false);
    // The copied fields were needed to resolve column names and nothing else, so they go once the
    // index is built.
    FreeFieldDefinitions();
    FIndexDefinitions[FIndexCount] = std::move(definition);
    // Closing here, rather than leaving it to the guard, lets an error from closing reach the
    // caller; the guard would swallow it.
    cursor->CloseCursor(false);
}

// ---- ALTER TABLE --------------------------------------------------------------------

namespace {

// Returns a position in the list as it stands now, or -1. Inserting, erasing or moving a column
// makes an earlier result stale, so ALTER TABLE searches afresh for each element.
int32_t FindDefinition(const std::vector<std::unique_ptr<TVORKELFieldDefinition>>& Fields, const std::string& Name) {
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        if (vorkellb::CompareAnsiTextNoCase(Fields[i]->FieldName, Name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

// Works out the complete structure the table is to have: the current settings, fields and indexes
// are read through the open cursor, then the statement's changes are applied on top.
// FStructureAltered records whether a change was found that calls for altering the table.
void TVORKELQueryManager::PrepareAlterTable() {
    // 1.
    FreeFieldDefinitions();
    FreeIndexDefinitions();
    PrepareTargetTable();
    vorkelen::TVORKELCursor* cursor = TargetCursor();
    MakeExclusiveSystemOpen(*cursor);
    // With IF EXISTS and no such table, preparation ends before the cursor is opened, so neither
    // settings nor definitions are filled in.
    if (FOnlyIfExists && !FResultDatabaseManager->TableExists(cursor->GetTableName(), false, false)) return;
    const TTargetCloseGuard guard(*cursor);
    cursor->OpenCursor(false, false);
    // 2. Settings the statement gives alter the table; the others stay.
    auto take = [&](bool Set, auto& Field, auto Current) {
        // A setting the statement gave is already in Field and just marks the structure as
        // altered. Otherwise the table's current value is converted to the member's own type and
        // stored, so the member ends up complete either way.
        if (Set) {
            FStructureAltered = true;
        } else {
            Field = static_cast<std::remove_reference_t<decltype(Field)>>(Current);
        }
    };
    // Handled apart from take because encryption fills two members, and the password is read from
    // the table only when it is encrypted.
    if (FEncryptedSet) {
        FStructureAltered = true;
    } else {
        FEncrypted = cursor->GetEncrypted();
        FEncryptionPassword = FEncrypted ? cursor->GetPassword() : std::string();
    }
    take(FLocaleIDSet, FLocaleID, cursor->GetLocaleID());
    take(FIndexPageSizeSet, FIndexPageSize, cursor->GetIndexPageSize());
    take(FBlobBlockSizeSet, FBlobBlockSize, cursor->GetBlobBlockSize());
    if (FDescriptionSet) {
        FStructureAltered = true;
    } else {
        FDescription = cursor->GetDescription();
    }
    take(FUserMajorVersionSet, FUserMajorVersion, cursor->GetUserMajorVersion());
    take(FUserMinorVersionSet, FUserMinorVersion, cursor->GetUserMinorVersion());
    if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet) FStructureAltered = true;
    // 3. The table's visible fields in field order.
    std::vector<std::unique_ptr<TVORKELFieldDefinition>> fields;
    uint16_t newNum = 0;
    for (uint16_t i = 1; i <= cursor->GetFieldCount(); ++i) {
        const TVORKELFieldDefinition* field = cursor->GetFieldDefinitionByPos(i);
        if (field->Hidden) continue;
        auto copy = std::make_unique<TVORKELFieldDefinition>(*field);
        // The definition is a plain copy, so its token pointer would still lead to the cursor's
        // own tokens. These copies stay in FFieldDefinitions after the cursor is closed, so the
        // pointer is cleared.
        copy->ExpressionTokens = nullptr;
        // Keeps the highest number seen, so that added columns continue from it: with fields
        // numbered 1, 2 and 5, the first added column gets 6 and the next 7, wherever they are
        // placed.
        newNum = std::max(newNum, copy->FieldNum);
        fields.push_back(std::move(copy));
    }
    // 4. The column alterations in statement order.
    for (int32_t i = 0; i < FCreateFields.GetCount(); ++i) {
        auto* element = static_cast<TVORKELCreateField*>(FCreateFields.GetObjectAt(i));
        const int32_t line = element->ExpressionTokens != nullptr ? element->ExpressionTokens->Line : 0;
        const int32_t column = element->ExpressionTokens != nullptr ? element->ExpressionTokens->Column : 0;
        const int32_t existing = FindDefinition(fields, element->FieldName);
        auto expectedColumn = [&] {
            vorkellb::TVORKELExprToken stand_in;
            stand_in.TokenType = vorkellb::etFIELD;
            stand_in.TokenLiteral = element->FieldName;
            stand_in.Line = line;
            stand_in.Column = column;
            Verifier().ExpectedTokenTypesError(&stand_in, vorkellb::TVORKELExprTokenTypeSet{vorkellb::etFIELD});
        };
        // The code below subtracts 1 from AtPos to get a list index. A value of 0 would give -1,
        // which is no valid place in the list, so it is refused before either use.
        if (element->AtPosSet && element->AtPos < 1) {
            Verifier().GeneralError(line, column, "AT column position must be greater than or equal to 1");
        }
        auto moveTo = [&](std::size_t From) {
            // AT counts in the list without the moved column. Moving D in A, B, C, D to AT 2 first
            // leaves A, B, C and then inserts at index 1, giving A, D, B, C. A position past the
            // end is cut to the list size, so the column goes last.
            if (!element->AtPosSet) return;
            std::unique_ptr<TVORKELFieldDefinition> moving = std::move(fields[From]);
            fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(From));
            const std::size_t to = std::min<std::size_t>(static_cast<std::size_t>(element->AtPos - 1), fields.size());
            fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
        };
        if (element->AddField) {
            if (existing >= 0) {
                // Skipping happens before FStructureAltered is set, so an ADD of an existing
                // column with IF NOT EXISTS does not by itself cause an alteration.
                if (element->OnlyIfNotExists) continue;
                Verifier().GeneralError(line, column, "Duplicate " + element->FieldName + " column not allowed");
            }
            FStructureAltered = true;
            auto definition = std::make_unique<TVORKELFieldDefinition>();
            definition->FieldNum = ++newNum;
            FillFieldDefinition(*definition, *element);
            // The limit is size + 1, as inserting right behind the last column is valid: with 3
            // columns AT 4 still inserts, while AT 5 falls through to the append and ends in the
            // same place.
            if (element->AtPosSet && static_cast<std::size_t>(element->AtPos) <= fields.size() + 1) {
                fields.insert(fields.begin() + (element->AtPos - 1), std::move(definition));
            } else {
                fields.push_back(std::move(definition));
            }
        } else if (element->RedefineField) {
            if (existing < 0) {
                if (element->OnlyIfExists) continue;
                expectedColumn();
            }
            // The definition is edited in place and keeps its FieldNum, so a renamed or retyped
            // column is still the same field to the indexes that refer to it by number.
            TVORKELFieldDefinition& definition = *fields[static_cast<std::size_t>(existing)];
            // A type of 0 means the element gives none, and the old type, length and decimals stay
            // together.
            if (element->DataType != 0) {
                definition.DataType = element->DataType;
                definition.SubType = element->SubType;
                // Cleared first, so that changing a string column to another type does not carry
                // the old length along.
                definition.Length = 0;
                definition.Decimals = 0;
                if (element->DataType == vorkelcn::dtString || element->DataType == vorkelcn::dtBytes ||
                    element->DataType == vorkelcn::dtVarBytes) {
                    definition.Length = element->Length;
                }
                if (element->DataType == vorkelcn::dtBcd) definition.Decimals = element->Decimals;
                FStructureAltered = true;
            }
            if (!element->NewFieldName.empty()) {
                definition.FieldName = Cut(element->NewFieldName, vorkelcn::MaxFieldNameLength);
                FStructureAltered = true;
            }
            if (element->DescriptionSet) {
                definition.Description = Cut(element->Description, vorkelcn::MaxDescriptionLength);
                FStructureAltered = true;
            }
            if (element->CharCaseSet) {
                definition.CharCase = static_cast<vorkelcn::TFieldCharCase>(element->CharCase);
                FStructureAltered = true;
            }
            if (element->RequiredSet) {
                definition.Required = element->Required;
                FStructureAltered = true;
            }
            if (element->DefaultValueSet) {
                definition.Default = Cut(element->DefaultValue, vorkelcn::MaxFieldValueTextLength);
                FStructureAltered = true;
            }
            if (element->MinimumValueSet) {
                definition.Minimum = Cut(element->MinimumValue, vorkelcn::MaxFieldValueTextLength);
                FStructureAltered = true;
            }
            if (element->MaximumValueSet) {
                definition.Maximum = Cut(element->MaximumValue, vorkelcn::MaxFieldValueTextLength);
                FStructureAltered = true;
            }
            if (element->CompressionSet) {
                definition.Compression = element->Compression;
                FStructureAltered = true;
            }
            definition.ExpressionField = false;
            moveTo(static_cast<std::size_t>(existing));
        } else if (element->DropField) {
            if (existing < 0) {
                if (element->OnlyIfExists) continue;
                expectedColumn();
            }
            // The remaining fields keep their numbers; gaps are not closed, because index keys
            // refer to those numbers.
            fields.erase(fields.begin() + existing);
            FStructureAltered = true;
        }
    }
    // The limit applies to the final list, so columns may exceed it for a while as long as later
    // drops bring the number down again. It must hold before the fields are moved into the fixed
    // array.
    if (fields.size() > static_cast<std::size_t>(MaxFieldDefinitions)) DefinitionLimitError(vorkelcn::VORKEL_FLDLIMIT);
    const std::size_t fieldCount = fields.size();
    for (std::size_t i = 0; i < fieldCount; ++i) FFieldDefinitions[i] = std::move(fields[i]);
    FFieldCount = static_cast<uint16_t>(fieldCount);
    // 5. The table's indexes, then the primary-key alterations.
    const uint8_t highest = cursor->GetIndexCount();
    // The bound is inclusive because the index count is the highest position: a value of 2 copies
    // positions 0, 1 and 2. The second test keeps the loop out of the full-text slot, which is
    // filled separately below.
    for (uint8_t position = 0; position <= highest && position < vorkelen::TextIndexPosition; ++position) {
        const TVORKELIndexDefinition* existing = cursor->GetIndexDefinition(position);
        FIndexDefinitions[position] =
            existing != nullptr ? std::make_unique<TVORKELIndexDefinition>(*existing) : std::make_unique<TVORKELIndexDefinition>();
    }
    FIndexCount = highest;
    bool primaryDropped = false;
    for (int32_t i = 0; i < FCreateIndexes.GetCount(); ++i) {
        auto* element = static_cast<TVORKELCreateIndex*>(FCreateIndexes.GetObjectAt(i));
        FStructureAltered = true;
        // Dropping the primary key puts the automatic record ID index in position 0, so that
        // position is not left empty. It also allows a later ADD in the same statement.
        if (element->DropIndex) {
            auto automatic = std::make_unique<TVORKELIndexDefinition>();
            automatic->KeyFieldCount = 1;
            automatic->KeyFields[0] = -1;
            FIndexDefinitions[0] = std::move(automatic);
            primaryDropped = true;
            continue;
        }
        // ADD is accepted when the table's primary index is the automatic one or an earlier
        // element dropped it. An element without ADD replaces the existing primary index directly.
        if (element->AddIndex && !primaryDropped && !cursor->GetAutoPrimaryIndex()) {
            Verifier().GeneralError(element->Line, element->Column,
                                    "Cannot REDEFINE an existing primary index using the ADD keyword");
        }
        auto primary = std::make_unique<TVORKELIndexDefinition>();
        // The key columns are resolved against the altered field list stored above, so the new
        // primary key can use a column added or renamed by this same statement.
        BuildIndexDefinition(*primary, *element, false);
        FIndexDefinitions[0] = std::move(primary);
    }
    // 6. The full-text index.
    const TVORKELIndexDefinition* text = cursor->GetIndexDefinition(vorkelen::TextIndexPosition);
    // The current full-text index is carried over first, and replaced below just when the
    // statement defines a new one.
    FIndexDefinitions[vorkelen::TextIndexPosition] =
        text != nullptr ? std::make_unique<TVORKELIndexDefinition>(*text) : std::make_unique<TVORKELIndexDefinition>();
    if (FCreateTextIndex) {
        auto rebuilt = std::make_unique<TVORKELIndexDefinition>();
        BuildIndexDefinition(*rebuilt, *FCreateTextIndex, true);
        FIndexDefinitions[vorkelen::TextIndexPosition] = std::move(rebuilt);
        FStructureAltered = true;
    }
    // 7.
    cursor->CloseCursor(false);
}

}  // namespace vorkelsq
