// TVORKELTable: the table's maintenance operations (create, alter, delete,
// empty, rename, copy, optimise, verify, repair, upgrade, index creation
// and removal, delimited import and export, table streams). Each holds
// database-use mark 3 (5 for index changes) and runs on the handle or a
// temporary cursor; callbacks relayed to the table's events are removed
// and temporary cursors freed on every exit path.
#include <algorithm>
#include <array>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/dataset_transfer.h"
#include "engine/dataset/defs/definition_conversion.h"
#include "engine/dataset/helpers/char_set_text.h"
#include "engine/dataset/table/table_scopes.h"
#include "engine/dataset/table/vorkel_table.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/path_utils.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;
using Op = TVORKELMaintenanceOperation;

namespace {

// The engine's arrays: 1,024 fields, index positions 0 (primary), 1 to 30
// (secondary) and 31 (full text).
constexpr int MaxTableFields = 1024;
constexpr int MaxSecondaryIndexes = 30;
constexpr std::size_t IndexPositions = 32;
// With 30 secondary indexes the last one sits at position 30, so slot 31 stays free for the text
// index.
constexpr std::size_t TextIndexSlot = 31;

// Copies a definition into the plain values that ValuesToEngineField takes. A property not copied
// here keeps the default of TVORKELFieldValues and does not reach the created or altered table, so
// a new field property needs a line here too.
TVORKELFieldValues ValuesOf(const TVORKELFieldDef& Def) {
    TVORKELFieldValues values;
    values.FieldNo = Def.FieldNo();
    values.Name = Def.Name();
    values.DataType = Def.DataType();
    values.Size = Def.Size();
    values.Required = Def.Required();
    values.DefaultValue = Def.DefaultValue();
    values.MinValue = Def.MinValue();
    values.MaxValue = Def.MaxValue();
    values.Description = Def.Description();
    values.CharCase = Def.CharCase();
    values.Compression = Def.Compression();
    return values;
}

// The index counterpart: fields are still named in text here, and ValuesToEngineIndex converts
// them with the field definitions at hand.
TVORKELIndexValues ValuesOf(const TVORKELIndexDef& Def) {
    TVORKELIndexValues values;
    values.Name = Def.Name();
    values.Fields = Def.Fields();
    values.DescFields = Def.DescFields();
    values.Options = Def.Options();
    values.Compression = Def.Compression();
    values.NoKeyStatistics = Def.NoKeyStatistics();
    return values;
}

// The attribute promises that RaiseError throws. Callers rely on it and carry straight on after
// the call, with no return of their own.
[[noreturn]] void RaiseLimit(uint16_t Code, const UnicodeString& TableName) {
    vorkelen::TVORKELErrorContext context;
    context.TableName = UnicodeToAnsi(TableName);
    vorkelen::GetEngineManager().RaiseError(Code, context);
}

}  // namespace

// ---- Create and alter ----------------------------------------------------------------------------

void TVORKELTable::FillTableFieldDefs() {
    // Definitions already present win. Otherwise the dataset's field objects supply them, and the
    // platform's definitions are the last resort, used only when no data field was found.
    if (FFieldDefs->Count() > 0) return;
    for (int i = 0; i < Fields().Count(); ++i) {
        TField* field = Fields()[i];
        // Calculated and lookup fields have no stored column, so they must not become table
        // fields.
        if (field->FieldKind() != fkData) continue;
        TVORKELFieldValues values;
        values.FieldNo = field->FieldNo();
        // A field object supplies only these properties and its number. Default, minimum, maximum,
        // description, character case and compression stay at the defaults of TVORKELFieldValues.
        values.Name = field->FieldName();
        values.DataType = field->DataType();
        values.Size = field->Size();
        values.Required = field->Required();
        FFieldDefs->Add(values);
    }
    if (FFieldDefs->Count() > 0) return;
    // The qualified call is needed because this class's own FieldDefs hides the platform's
    // collection.
    TFieldDefs& platformDefs = TDataSet::FieldDefs();
    for (int i = 0; i < platformDefs.Count(); ++i) FFieldDefs->AddFieldDef()->Assign(platformDefs.Items(i));
}

void TVORKELTable::CreateTable(const TVORKELTableCreateOptions& Options) { CreateOrAlter(Options, false, false); }

void TVORKELTable::AlterTable(const TVORKELTableCreateOptions& Options, bool SuppressBackups) {
    CreateOrAlter(Options, true, SuppressBackups);
}

// Checks the definitions first, then numbers the fields, converts fields and indexes to engine
// structures, lays the indexes out by position and makes one engine call. The numbering and the
// move of the primary index change FFieldDefs and FIndexDefs themselves, so those changes remain
// even if the engine call fails.
void TVORKELTable::CreateOrAlter(const TVORKELTableCreateOptions& Options, bool Alter, bool SuppressBackups) {
    CheckInactive();
    FillTableFieldDefs();
    // The engine's arrays take no more than this; refused before they are filled.
    if (FFieldDefs->Count() > MaxTableFields) RaiseLimit(vorkelcn::VORKEL_FLDLIMIT, FTableName);

    // Primary index first; a second primary definition anywhere is refused.
    int primaryPos = -1;
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
        if ((FIndexDefs->Items(i)->Options() & ixPrimary) == 0) continue;
        if (primaryPos >= 0) DatabaseError(u"Only one primary index allowed per table", this);
        primaryPos = i;
    }
    // The primary does not count towards the limit: 31 definitions with a primary give 30
    // secondaries and pass, while 31 without one exceed the limit and are refused.
    const int secondaryCount = primaryPos >= 0 ? FIndexDefs->Count() - 1 : FIndexDefs->Count();
    if (secondaryCount > MaxSecondaryIndexes) RaiseLimit(vorkelcn::VORKEL_INDEXLIMIT, FTableName);

    // Declared before the cursor, so on every exit the cursor is closed and destroyed before the
    // mark is given back.
    TDBFlagScope mark(*this, 3);
    auto cursor = std::make_unique<vorkelen::TVORKELCursor>(DBHandle(), false);
    cursor->SetTableName(UnicodeToAnsi(FTableName));
    cursor->SetExclusive(true);
    cursor->SetReadOnly(false);

    // Field numbers: a new table numbers its fields by position; an altered
    // one keeps the numbers it has (the cursor matches old and new fields by
    // them) and numbers new fields after the highest.
    if (!Alter) {
        for (int i = 0; i < FFieldDefs->Count(); ++i) FFieldDefs->Items(i)->SetFieldNo(i + 1);
    } else {
        // A number of zero or below means a new field. Numbers 3, 0, 7, 0 give a highest of 7, and
        // the two new fields become 8 and 9. The highest must be known before the first new number
        // is handed out, hence two passes.
        int highest = 0;
        for (int i = 0; i < FFieldDefs->Count(); ++i) highest = std::max(highest, FFieldDefs->Items(i)->FieldNo());
        for (int i = 0; i < FFieldDefs->Count(); ++i) {
            if (FFieldDefs->Items(i)->FieldNo() <= 0) FFieldDefs->Items(i)->SetFieldNo(++highest);
        }
    }
    std::vector<vorkelcn::TVORKELFieldDefinition> fields;
    fields.reserve(static_cast<std::size_t>(FFieldDefs->Count()));
    for (int i = 0; i < FFieldDefs->Count(); ++i) fields.push_back(ValuesToEngineField(ValuesOf(*FFieldDefs->Items(i))));
    // Pointers are taken only once the vector is complete, since growth could move its elements.
    // The vector must stay unchanged until the engine call returns.
    std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
    for (auto& field : fields) fieldPointers.push_back(&field);

    // Moving the primary to the front makes list order match engine positions. From here on
    // primaryPos only tells whether a primary exists; its value may no longer be the primary's
    // place.
    if (primaryPos > 0) FIndexDefs->Items(primaryPos)->SetIndex(0);
    std::vector<vorkelcn::TVORKELIndexDefinition> indexes;
    indexes.reserve(static_cast<std::size_t>(FIndexDefs->Count()));
    // Runs after the numbering, so the conversion is given the field definitions with their final
    // numbers.
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
        indexes.push_back(ValuesToEngineIndex(ValuesOf(*FIndexDefs->Items(i)), *FFieldDefs));
    }
    // The text index is built even when TextIndexFields is empty, so its slot always holds a
    // definition.
    TVORKELIndexValues textValues;
    textValues.Name = u"Sys Text";
    textValues.Fields = Options.TextIndexFields;
    textValues.Compression = vorkelcn::icFull;
    textValues.NoKeyStatistics = true;
    vorkelcn::TVORKELIndexDefinition text = ValuesToEngineIndex(textValues, *FFieldDefs);

    // Without a primary definition position 0 is an empty one: the table
    // gets the automatic primary index.
    vorkelcn::TVORKELIndexDefinition automaticPrimary{};
    // Positions that no index takes stay null through the value initialisation.
    std::array<vorkelcn::pVORKELIndexDefinition, IndexPositions> indexPointers{};
    indexPointers[0] = &automaticPrimary;
    // A primary and two secondaries fill positions 0, 1 and 2. Two secondaries alone start at 1
    // and fill 1 and 2, leaving the automatic primary at 0.
    const std::size_t first = primaryPos >= 0 ? 0 : 1;
    for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[first + i] = &indexes[i];
    indexPointers[TextIndexSlot] = &text;

    const vorkellb::TVORKELCharSet spaceChars = UnicodeTextToCharSet(Options.TextIndexSpaceChars);
    const vorkellb::TVORKELCharSet includeChars = UnicodeTextToCharSet(Options.TextIndexIncludeChars);
    // Closes the cursor on every exit, including a failed engine call. It must be declared after
    // the cursor so that it runs while the cursor still exists. Errors are swallowed because a
    // destructor that throws during unwinding would end the program and lose the first error.
    struct TFreeCursor {
        std::unique_ptr<vorkelen::TVORKELCursor>& Cursor;
        ~TFreeCursor() {
            try {
                if (Cursor->GetIsOpen()) Cursor->CloseCursor(true);
            } catch (...) {
            }
        }
    } freeCursor{cursor};
    if (!Alter) {
        // The count passed is that of the secondaries alone, without the primary at 0 and the text
        // index at 31. The limits checked above (1,024 fields, 30 secondaries) keep both narrowing
        // casts from losing digits.
        cursor->CreateTable(Options.LocaleID, Options.UserMajorVersion, Options.UserMinorVersion, Options.Encrypted,
                            UnicodeToAnsi(Options.Password), UnicodeToAnsi(Options.Description),
                            Options.IndexPageSize, Options.BlobBlockSize, Options.LastAutoIncValue,
                            Options.TextIndexStopWords, spaceChars, includeChars, false,
                            static_cast<uint16_t>(fieldPointers.size()), fieldPointers.data(),
                            static_cast<uint8_t>(secondaryCount), indexPointers.data(), false);
    } else {
        // Lives only in this branch, so the relayed callbacks are gone before freeCursor closes
        // the cursor.
        TVORKELCursorEventScope events(*this, *cursor, Op::Alter);
        cursor->AlterTable(Options.LocaleID, Options.UserMajorVersion, Options.UserMinorVersion, Options.Encrypted,
                           UnicodeToAnsi(Options.Password), UnicodeToAnsi(Options.Description), Options.IndexPageSize,
                           Options.BlobBlockSize, Options.LastAutoIncValue, Options.TextIndexStopWords, spaceChars,
                           includeChars, SuppressBackups, events.SendProgress(), events.SendDataLost(),
                           static_cast<uint16_t>(fieldPointers.size()), fieldPointers.data(),
                           static_cast<uint8_t>(secondaryCount), indexPointers.data());
    }
}

// ---- Whole-table operations -----------------------------------------------------------------------

void TVORKELTable::DeleteTable() {
    CheckInactive();
    TDBFlagScope mark(*this, 3);
    // The arguments are UseHandle, Open and Exclusive: a temporary cursor that is not opened, but
    // asks for exclusive use. The other operations that need a closed table use the same
    // combination.
    TCursorUse cursor(*this, false, false, true);
    cursor->DeleteTable();
}

void TVORKELTable::EmptyTable() {
    // On an open table a pending edit is settled first, so no half-edited record is left over when
    // the rows go.
    const bool active = Active();
    if (active) CheckBrowseMode();
    TDBFlagScope mark(*this, 3);
    {
        // An open table is emptied through its own handle. Open and Exclusive matter only when a
        // temporary cursor has to be made.
        TCursorUse cursor(*this, true, true, true);
        cursor->EmptyTable();
    }
    // The buffers still hold rows that were just removed. They are cleared before the event, so
    // that whoever reacts to it does not read them.
    if (active) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
    }
}

void TVORKELTable::RenameTable(const UnicodeString& NewTableName) {
    CheckInactive();
    // Kept outside the block so that the temporary cursor is freed and the mark given back before
    // SetTableName runs.
    UnicodeString renamed;
    {
        TDBFlagScope mark(*this, 3);
        TCursorUse cursor(*this, false, false, true);
        const std::string newName = UnicodeToAnsi(NewTableName);
        cursor->RenameTable(newName);
        // Only the file-name part of the new name counts.
        const std::string& extension = vorkelen::GetEngineManager().DataExtension();
        renamed = AnsiToUnicode(vorkellb::ExtractNameWithoutExtension(newName, extension));
    }
    // Given a path, SetTableName would also change DatabaseName; the bare name leaves the database
    // as it is.
    SetTableName(renamed);
}

void TVORKELTable::CopyTable(const UnicodeString& NewDatabaseName, const UnicodeString& NewTableName, bool CopyData) {
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, true, true, false);
    // Declared after the cursor, so the callbacks are removed first. This matters most when the
    // cursor is the open handle, which lives on after the copy.
    TVORKELCursorEventScope events(*this, *cursor, Op::Copy);
    cursor->CopyTable(UnicodeToAnsi(NewDatabaseName), UnicodeToAnsi(NewTableName), true, events.SendProgress(),
                      CopyData);
}

void TVORKELTable::OptimizeTable(const UnicodeString& OptimizeIndexName, bool SuppressBackups) {
    CheckInactive();
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, false, false, true);
    TVORKELCursorEventScope events(*this, *cursor, Op::Optimize);
    cursor->OptimizeTable(UnicodeToAnsi(OptimizeIndexName), SuppressBackups, events.SendProgress());
}

bool TVORKELTable::VerifyTable() {
    CheckInactive();
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, false, false, true);
    TVORKELCursorEventScope events(*this, *cursor, Op::Verify);
    // The same engine call as in RepairTable. The first argument, true here and false there, tells
    // the two apart, and the index rebuild is fixed to off.
    return cursor->RepairTable(true, false, events.SendProgress(), events.SendLog(), false, false);
}

bool TVORKELTable::RepairTable(bool ForceIndexRebuild) {
    CheckInactive();
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, false, false, true);
    TVORKELCursorEventScope events(*this, *cursor, Op::Repair);
    return cursor->RepairTable(false, false, events.SendProgress(), events.SendLog(), ForceIndexRebuild, false);
}

void TVORKELTable::UpgradeTable() {
    CheckInactive();
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, false, false, true);
    TVORKELCursorEventScope events(*this, *cursor, Op::Upgrade);
    cursor->UpgradeTable(events.SendProgress(), events.SendLog());
}

// ---- Import, export and table streams ----------------------------------------------------------------

int32_t TVORKELTable::ImportTable(const UnicodeString& FileToImport, char16_t Delimiter, bool ReadHeaders,
                                  const TStringList* FieldsToImport, const UnicodeString& DateFormat,
                                  const UnicodeString& TimeFormat, char16_t DecSeparator) {
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, true, true, false);
    // The work is done by the dataset's shared routine; this form only chooses the cursor, the
    // open handle or a temporary one. Export and the two stream methods follow the same pattern.
    return ImportIntoCursor(*cursor, FileToImport, Delimiter, ReadHeaders, FieldsToImport, DateFormat, TimeFormat,
                            DecSeparator);
}

int32_t TVORKELTable::ExportTable(const UnicodeString& ExportToFile, char16_t Delimiter, bool WriteHeaders,
                                  const TStringList* FieldsToExport, const UnicodeString& DateFormat,
                                  const UnicodeString& TimeFormat, char16_t DecSeparator) {
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, true, true, false);
    return ExportFromCursor(*cursor, ExportToFile, Delimiter, WriteHeaders, FieldsToExport, DateFormat, TimeFormat,
                            DecSeparator);
}

void TVORKELTable::LoadFromStream(TStream& SourceStream) {
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, true, true, false);
    LoadCursorFromStream(*cursor, SourceStream);
}

void TVORKELTable::SaveToStream(TStream& DestStream) {
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, true, true, false);
    SaveCursorToStream(*cursor, DestStream);
}

// ---- Index creation and removal ---------------------------------------------------------------------------

void TVORKELTable::AddIndex(const UnicodeString& Name, const UnicodeString& Fields, TIndexOptions Options,
                            const UnicodeString& DescFields, vorkelcn::TIndexCompression Compression,
                            bool NoKeyStatistics) {
    TDBFlagScope mark(*this, 5);
    // The field definitions are brought up to date before the conversion below uses them.
    FFieldDefs->Update();
    TVORKELIndexValues values;
    values.Name = Name;
    values.Fields = Fields;
    // With Fields "A;B", ixDescending and no DescFields, both fields become descending. With
    // DescFields "B" only B does.
    values.DescFields = (Options & ixDescending) != 0 && DescFields.empty() ? Fields : DescFields;
    values.Options = Options;
    values.Compression = Compression;
    values.NoKeyStatistics = NoKeyStatistics;
    vorkelcn::TVORKELIndexDefinition definition = ValuesToEngineIndex(values, *FFieldDefs);
    if (FHandle != nullptr) {
        // Settles a pending edit and tells the dataset that its cursor's position can no longer be
        // relied on, before the handle is used for the index change.
        CheckBrowseMode();
        CursorPosChanged();
    }
    {
        TCursorUse cursor(*this, true, true, true);
        TVORKELCursorEventScope events(*this, *cursor, Op::Index);
        if ((Options & ixPrimary) != 0) {
            cursor->AddPrimaryIndex(definition, false, events.SendProgress(), events.SendDataLost());
        } else {
            cursor->AddSecondaryIndex(definition, false, events.SendProgress(), events.SendDataLost());
        }
    }
    // Marks the index definitions as out of date so that the next update reads them again. It is
    // skipped when the engine call throws.
    FIndexDefs->SetUpdated(false);
}

void TVORKELTable::DeleteIndex(const UnicodeString& Name) {
    TDBFlagScope mark(*this, 5);
    if (FHandle != nullptr) CheckBrowseMode();
    // Remembered outside the block because the cursor scope has ended by the time the answer is
    // needed.
    bool ownCursor = false;
    {
        TCursorUse cursor(*this, true, true, true);
        ownCursor = cursor.IsHandle();
        cursor->DeleteIndex(UnicodeToAnsi(Name));
    }
    FIndexDefs->SetUpdated(false);
    // Drops the selected order if it was the deleted index. FIndexName holds field names when
    // FFieldsIndex is set, so a table ordered by the field "City" is not reset when an index named
    // "City" is deleted.
    if (ownCursor && !FFieldsIndex && SameTextU(FIndexName, Name)) SetIndexName({});
}

void TVORKELTable::DeleteAllIndexes() {
    TDBFlagScope mark(*this, 5);
    if (FHandle != nullptr) CheckBrowseMode();
    bool ownCursor = false;
    {
        TCursorUse cursor(*this, true, true, true);
        ownCursor = cursor.IsHandle();
        cursor->DeleteAllIndexes();
    }
    FIndexDefs->SetUpdated(false);
    // No name is compared here: with all indexes removed, an order chosen by name or by fields is
    // reset alike.
    if (ownCursor) SetIndexName({});
}

}  // namespace vorkeltb
