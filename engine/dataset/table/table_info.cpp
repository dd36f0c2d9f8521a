// TVORKELTable: header information of the open or closed table, locks,
// GotoCurrent and provider support.
#include <memory>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/defs/definition_conversion.h"
#include "engine/dataset/helpers/char_set_text.h"
#include "engine/dataset/session/session.h"
#include "engine/dataset/table/table_scopes.h"
#include "engine/dataset/table/vorkel_table.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

// ---- Header information --------------------------------------------------------------------------

int32_t TVORKELTable::PhysicalRecordCount() {
    CheckActive();
    return FHandle != nullptr ? FHandle->GetTotalRecordCount() : 0;
}


// The mark is declared before the cursor and so is destroyed after it: the cursor is given up
// while the mark still stands. The result is built before either goes, so it does not depend on
// the cursor afterwards.
#define VORKEL_TABLE_HEADER_GETTER(Type, Name, Expression) \
    Type TVORKELTable::Name() {                            \
        TDBFlagScope mark(*this, 3);                       \
        TCursorUse cursor(*this, true, false, false);      \
        return Expression;                                 \
    }

// The third argument names cursor, the local variable in the macro's body, so these lines work
// only inside this expansion.
VORKEL_TABLE_HEADER_GETTER(int32_t, IndexPageSize, cursor->GetIndexPageSize())
VORKEL_TABLE_HEADER_GETTER(int32_t, BlobBlockSize, cursor->GetBlobBlockSize())
VORKEL_TABLE_HEADER_GETTER(int32_t, LastAutoIncValue, cursor->GetLastAutoIncID())
VORKEL_TABLE_HEADER_GETTER(uint16_t, UserMajorVersion, cursor->GetUserMajorVersion())
VORKEL_TABLE_HEADER_GETTER(uint16_t, UserMinorVersion, cursor->GetUserMinorVersion())
VORKEL_TABLE_HEADER_GETTER(int32_t, LocaleID, cursor->GetLocaleID())
VORKEL_TABLE_HEADER_GETTER(UnicodeString, VersionNum, AnsiToUnicode(cursor->GetVersionNum()))
VORKEL_TABLE_HEADER_GETTER(UnicodeString, Description, AnsiToUnicode(cursor->GetDescription()))
VORKEL_TABLE_HEADER_GETTER(double, LastUpdated, cursor->GetLastUpdated())

#undef VORKEL_TABLE_HEADER_GETTER

bool TVORKELTable::Encrypted() {
    TDBFlagScope mark(*this, 3);
    // While caching, the handle is the cache: the table's cursor answers.
    if (FCachingUpdates && FCachedHandle != nullptr) return FCachedHandle->GetEncrypted();
    // Reached when no updates are cached, or when there is no cached handle to ask.
    TCursorUse cursor(*this, true, false, false);
    return cursor->GetEncrypted();
}

// Picks its cursor as Encrypted does, so both answers describe the same table while updates are
// cached.
UnicodeString TVORKELTable::Password() {
    TDBFlagScope mark(*this, 3);
    if (FCachingUpdates && FCachedHandle != nullptr) return AnsiToUnicode(FCachedHandle->GetPassword());
    TCursorUse cursor(*this, true, false, false);
    return AnsiToUnicode(cursor->GetPassword());
}

UnicodeString TVORKELTable::TextIndexFields() {
    TDBFlagScope mark(*this, 3);
    // The field definitions must be current before the index is converted, because
    // EngineIndexToValues is given them along with the engine's definition.
    FFieldDefs->Update();
    TCursorUse cursor(*this, true, true, false);
    const vorkelcn::TVORKELIndexDefinition* definition = cursor->GetIndexDefinition(vorkelen::TextIndexPosition);
    // A table without a text index gives an empty string, not an error.
    if (definition == nullptr) return {};
    return EngineIndexToValues(*definition, vorkelen::TextIndexPosition, *FFieldDefs).Fields;
}

// Returns a reference to a member list, not to the cursor's own words, as the cursor may be gone
// once the call ends. The next call clears and refills the same list, so a caller who wants to
// keep the words must copy them.
const TStringList& TVORKELTable::TextIndexStopWords() {
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, true, true, false);
    const TStringList& words = cursor->GetTextStopWords();
    FTempStopWords->Clear();
    for (int i = 0; i < words.Count(); ++i) FTempStopWords->Add(words.Get(i));
    return *FTempStopWords;
}

UnicodeString TVORKELTable::TextIndexSpaceChars() {
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, true, true, false);
    return CharSetToUnicodeText(cursor->GetTextSpaceChars());
}

UnicodeString TVORKELTable::TextIndexIncludeChars() {
    TDBFlagScope mark(*this, 3);
    TCursorUse cursor(*this, true, true, false);
    return CharSetToUnicodeText(cursor->GetTextIncludeChars());
}

// Joins the database's location and the table name: with directory "C:\Data" and table "orders"
// the result is "C:\Data\orders". A remote session uses RemoteDatabase in place of the directory.
// Without a database the bare table name is returned.
UnicodeString TVORKELTable::FullTableName() {
    CheckActive();
    TVORKELDatabase* database = Database();
    if (database == nullptr) return FTableName;
    const bool remote = database->Session() != nullptr && database->Session()->SessionType() == stRemote;
    const UnicodeString& base = remote ? database->RemoteDatabase() : database->Directory();
    return AnsiToUnicode(vorkellb::EnsureTrailingBackslash(UnicodeToAnsi(base))) + FTableName;
}

int64_t TVORKELTable::TableSize() {
    CheckActive();
    return FHandle != nullptr ? FHandle->GetTableSize() : 0;
}

// An open table exists without asking the storage. When closed, an empty name or a missing
// database manager gives false, so callers such as PSGetKeyFields need no checks of their own.
bool TVORKELTable::Exists() {
    if (Active()) return true;
    if (FTableName.empty()) return false;
    TDBFlagScope mark(*this, 3);
    vorkelen::TVORKELDatabaseManager* manager = DBHandle();
    if (manager == nullptr) return false;
    return manager->TableExists(UnicodeToAnsi(FTableName), false, false);
}

// ---- Locks -----------------------------------------------------------------------------------------

void TVORKELTable::LockTable() {
    CheckActive();
    FHandle->LockTable();
}

void TVORKELTable::UnlockTable() {
    CheckActive();
    FHandle->UnlockTable();
}

bool TVORKELTable::RecordIsLocked() {
    CheckActive();
    // The cursor may stand on another record than the dataset's current one. Without this step the
    // lock state of the wrong record could be reported.
    UpdateCursorPos();
    return FHandle->RecordIsLocked();
}

bool TVORKELTable::TableIsLocked() {
    CheckActive();
    return FHandle != nullptr && FHandle->TableIsLocked();
}

// False means either that the lock was not obtained or that there is no handle; the caller cannot
// tell the two apart.
bool TVORKELTable::LockSemaphore(int32_t Value) {
    CheckActive();
    return FHandle != nullptr && FHandle->LockSemaphore(Value);
}

bool TVORKELTable::UnlockSemaphore(int32_t Value) {
    CheckActive();
    return FHandle != nullptr && FHandle->UnlockSemaphore(Value);
}

// ---- Moving to another table's record --------------------------------------------------------------------

void TVORKELTable::GotoCurrent(TVORKELTable& Table) {
    CheckActive();
    // Pending edits in both tables are settled first, so neither position is taken in the middle
    // of an edit.
    CheckBrowseMode();
    Table.CheckBrowseMode();
    const std::string ownDatabase = UnicodeToAnsi(DatabaseName());
    const std::string otherDatabase = UnicodeToAnsi(Table.DatabaseName());
    bool sameDatabase = false;
    // This table's database name decides the comparison: a directory path is compared as engine
    // text, any other name as platform text.
    if (vorkellb::IsPathLikeName(ownDatabase) && !vorkellb::IsInMemoryDirectory(ownDatabase)) {
        sameDatabase = vorkellb::CompareAnsiTextNoCase(ownDatabase, otherDatabase) == 0;
    } else {
        sameDatabase = SameTextU(DatabaseName(), Table.DatabaseName());
    }
    const std::string& extension = vorkelen::GetEngineManager().DataExtension();
    // Both names get the engine's data extension before they are compared, so a table named with
    // it and one named without it can still match.
    const bool sameTable =
        vorkellb::CompareAnsiTextNoCase(
            vorkellb::ForceFileExtension(UnicodeToAnsi(FTableName), extension, extension),
            vorkellb::ForceFileExtension(UnicodeToAnsi(Table.TableName()), extension, extension)) == 0;
    if (!sameDatabase || !sameTable) DatabaseError(u"Source and destination tables are incompatible", this);
    // The other cursor is first put on its dataset's current record, since SetToCursor works from
    // the cursor and not from the dataset's buffers.
    Table.UpdateCursorPos();
    FHandle->SetToCursor(*Table.Handle());
    DoBeforeScroll();
    // The handle has moved but the record buffers have not. Resync reloads them around the new
    // position: rmExact raises an error if the record cannot be fetched, and rmCenter places it
    // mid-window.
    Resync(rmExact | rmCenter);
    DoAfterScroll();
}

// ---- Provider support ------------------------------------------------------------------------------------

void TVORKELTable::PSSetCommandText(const UnicodeString& CommandText) {
    // An empty command text leaves the present table name in place.
    if (!CommandText.empty()) SetTableName(CommandText);
}

namespace {

// Checks a semicolon-separated list and skips empty parts, so an empty list gives true. For "A;;B"
// p runs 0, 2, 3: "A" is looked up, the empty part is skipped, "B" is looked up, and p becomes 5,
// past the size of 4.
bool AllFieldsExist(const TDataSet& DataSet, const UnicodeString& Fields) {
    std::size_t p = 0;
    // p may equal the size, for an empty list or after a trailing semicolon; substr then yields an
    // empty part. The next step moves p past the size and ends the loop.
    while (p <= Fields.size()) {
        std::size_t end = Fields.find(u';', p);
        if (end == UnicodeString::npos) end = Fields.size();
        const UnicodeString name = Fields.substr(p, end - p);
        if (!name.empty() && DataSet.FindField(name) == nullptr) return false;
        p = end + 1;
    }
    return true;
}

}  // namespace

// The inherited key fields win. Otherwise the first unique index, in definition order, whose
// fields are all present supplies them.
UnicodeString TVORKELTable::PSGetKeyFields() {
    UnicodeString keys = TVORKELDBDataSet::PSGetKeyFields();
    // The existence test comes before the index definitions are updated, because that step needs a
    // table to read from.
    if (!keys.empty() || !Exists()) return keys;
    FIndexDefs->Update();
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
        const TVORKELIndexDef* def = FIndexDefs->Items(i);
        if ((def->Options() & ixUnique) == 0) continue;
        // With no fields in the dataset there is nothing to check the index against, so it is
        // accepted as it stands.
        if (FieldCount() == 0 || AllFieldsExist(*this, def->Fields())) return def->Fields();
    }
    return {};
}

// Tries the selected index, then a primary one, then a unique one. Returns null if none has all
// its fields in the dataset; otherwise the caller owns a list holding one copied definition.
std::unique_ptr<TIndexDefs> TVORKELTable::PSGetDefaultOrder() {
    FIndexDefs->Update();
    const TVORKELIndexDef* found = nullptr;
    if (!FIndexName.empty()) {
        // FFieldsIndex tells whether FIndexName holds a list of fields or the name of an index,
        // and so which look-up applies.
        found = FFieldsIndex ? FIndexDefs->GetIndexForFields(FIndexName, false)
                             : static_cast<const TVORKELIndexDef*>(FIndexDefs->platform::TDefCollection::Find(FIndexName));
        // Dropping an unusable selection here lets the loops below look for a replacement.
        if (found != nullptr && !AllFieldsExist(*this, found->Fields())) found = nullptr;
    }
    for (TIndexOptions wanted : {TIndexOptions(ixPrimary), TIndexOptions(ixUnique)}) {
        // The test on found stops this loop at the first hit and also keeps the second pass, for
        // unique indexes, from replacing a primary index.
        for (int i = 0; found == nullptr && i < FIndexDefs->Count(); ++i) {
            const TVORKELIndexDef* def = FIndexDefs->Items(i);
            if ((def->Options() & wanted) != 0 && AllFieldsExist(*this, def->Fields())) found = def;
        }
    }
    if (found == nullptr) return nullptr;
    auto result = std::make_unique<TIndexDefs>(nullptr);
    found->AssignTo(result->AddIndexDef());
    return result;
}

std::unique_ptr<TIndexDefs> TVORKELTable::PSGetIndexDefs(TIndexOptions IndexTypes) {
    FIndexDefs->Update();
    auto result = std::make_unique<TIndexDefs>(nullptr);
    for (int i = 0; i < FIndexDefs->Count(); ++i) {
        const TVORKELIndexDef* def = FIndexDefs->Items(i);
        // A mask of 0 selects every index. Otherwise one shared option is enough: ixPrimary |
        // ixUnique accepts an index that has either.
        if (IndexTypes != 0 && (def->Options() & IndexTypes) == 0) continue;
        def->AssignTo(result->AddIndexDef());
    }
    return result;
}

}  // namespace vorkeltb
