// Table creation through a cursor, and the guards that every table
// operation of the cursor runs first (in the order each operation gives).
#include <exception>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/tables/index_file.h"
#include "platform/core/string_list.h"

namespace vorkelen {

using vorkelcn::pVORKELIndexDefinition;
using vorkelcn::TVORKELIndexDefinition;

namespace {

// Brings a size up to the next multiple of 8: 4097 becomes (4097 + 7) / 8 * 8 = 4104, while 4096
// stays 4096. Zero and negative sizes come back unchanged, so the definition check sees them as
// the caller gave them.
int32_t RoundUpTo8(int32_t Value) {
    if (Value <= 0) return Value;
    return static_cast<int32_t>((static_cast<int64_t>(Value) + 7) / 8 * 8);
}

// An empty set from the caller means "use the default": CreateTable asks this before it lets a
// caller's character set replace the engine's.
bool IsEmptySet(const vorkellb::TVORKELCharSet& Set) { return Set == vorkellb::TVORKELCharSet{}; }

}  // namespace

// ---- Guards ----------------------------------------------------------------------------------

void TVORKELCursor::CheckExclusive() {
    if (!FExclusive) RaiseCursorError(vorkelcn::VORKEL_NEEDEXCLACCESS);
}

void TVORKELCursor::CheckNotReadOnly() {
    if (FReadOnly) RaiseCursorError(vorkelcn::VORKEL_OSEACCES);
}

void TVORKELCursor::CheckNotOpen() {
    if (FIsOpen) RaiseCursorError(vorkelcn::VORKEL_TABLEOPEN);
}

void TVORKELCursor::CheckTransaction() {
    // Only a result set without a source table skips the database manager's transaction check; a
    // result set that has one is checked like an ordinary table.
    if (!FResultSet || FSourceTable) FDatabaseManager->CheckTransaction();
}

// ---- Creation ----------------------------------------------------------------------------------

void TVORKELCursor::CreateTable(int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion,
                                bool Encrypted, const std::string& Password, const std::string& Description,
                                int32_t IndexPageSize, int32_t BlobBlockSize, int32_t LastAutoIncValue,
                                const platform::TStringList* TextIndexStopWords,
                                const vorkellb::TVORKELCharSet& TextIndexSpaceChars,
                                const vorkellb::TVORKELCharSet& TextIndexIncludeChars, bool ReplaceExisting,
                                uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                                uint8_t IndexCount, pVORKELIndexDefinition* IndexDefinitions, bool KeepOpen) {
    // The order decides which error is reported: a cursor that is both not exclusive and read-only
    // fails with VORKEL_NEEDEXCLACCESS, not VORKEL_OSEACCES.
    CheckNotReset();
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    // An open cursor is on another table: creating under it would leave
    // the old table manager behind.
    CheckNotOpen();
    // Rounding comes before the definition check and the remote branch, so the sizes checked are
    // the same ones the server or the local creation receives.
    IndexPageSize = RoundUpTo8(IndexPageSize);
    BlobBlockSize = RoundUpTo8(BlobBlockSize);

    // Missing entries stand for empty definitions: the record-ID primary
    // index, no full-text fields.
    TVORKELIndexDefinition emptyPrimary;
    // The index array keeps plain pointers to these placeholders, so they must live in the
    // function's own scope, until creation is done.
    TVORKELIndexDefinition emptyText;
    std::array<pVORKELIndexDefinition, 32> indexes{};
    for (std::size_t position = 0; position < indexes.size(); ++position) {
        // All 32 positions are read whatever IndexCount says, so a non-null IndexDefinitions must
        // have 32 entries, with null for the unused ones.
        indexes[position] = IndexDefinitions != nullptr ? IndexDefinitions[position] : nullptr;
    }
    TVORKELIndexDefinition emptySecondary;
    if (indexes[PrimaryIndexPosition] == nullptr) indexes[PrimaryIndexPosition] = &emptyPrimary;
    if (indexes[TextIndexPosition] == nullptr) indexes[TextIndexPosition] = &emptyText;
    // With IndexCount 3, null entries at positions 1, 2 and 3 share one empty definition, and
    // those above stay null. The bound on TextIndexPosition protects the full-text entry and also
    // ends the loop before the uint8_t counter could wrap at an IndexCount of 255.
    for (uint8_t position = 1; position <= IndexCount && position < TextIndexPosition; ++position) {
        if (indexes[position] == nullptr) indexes[position] = &emptySecondary;
    }

    CheckTableDefinition(LocaleID, Encrypted, Password, IndexPageSize, BlobBlockSize, FieldCount, FieldDefinitions,
                         IndexCount, indexes.data());
    // A remote session's server creates the table from the checked definitions.
    if (GetIsRemote()) {
        return RemoteCreateTable(LocaleID, UserMajorVersion, UserMinorVersion, Encrypted, Password, Description,
                                 IndexPageSize, BlobBlockSize, LastAutoIncValue, TextIndexStopWords,
                                 TextIndexSpaceChars, TextIndexIncludeChars, ReplaceExisting, FieldCount,
                                 FieldDefinitions, IndexCount, indexes.data(), KeepOpen);
    }
    // Local creation only; a remote session has already returned, passing ReplaceExisting on to
    // RemoteCreateTable.
    if (FDatabaseManager->TableExists(FTableName, false, FTemporary) && !ReplaceExisting) {
        RaiseCursorError(vorkelcn::VORKEL_TABLEEXISTS);
    }

    TVORKELTableCreateParams params;
    params.LocaleID = LocaleID;
    params.UserMajorVersion = UserMajorVersion;
    params.UserMinorVersion = UserMinorVersion;
    params.Encrypted = Encrypted;
    // A password given for an unencrypted table is dropped here.
    params.Password = Encrypted ? Password : std::string();
    params.Description = Description;
    params.IndexPageSize = IndexPageSize;
    params.BlobBlockSize = BlobBlockSize;
    params.LastAutoIncID = LastAutoIncValue;
    // This copies the pointers, not the definitions, so the caller's definitions must stay alive
    // during the call.
    params.FieldDefinitions.assign(FieldDefinitions, FieldDefinitions + FieldCount);
    params.IndexCount = IndexCount;
    params.IndexDefinitions = indexes;
    params.UseTemporaryFlag = FTemporary;
    params.IsResultSet = FResultSet;
    TVORKELDatabaseTableServices* created = FDatabaseManager->CreateTable(FTableName, FTemporary, params);
    // FTableManager needs a TVORKELTableManager. Services of another type are closed again before
    // the error is raised, since no cursor would own them.
    auto* table = dynamic_cast<TVORKELTableManager*>(created);
    if (table == nullptr) {
        FDatabaseManager->CloseTable(created, false, FResultSet, FSourceTable, FSystemOpen);
        RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
    }

    // The cursor opens on the table manager the creation handed over; a
    // failed open hands it back.
    FTableManager = table;
    OpenCursor(true, true);
    // The try block begins after the open, so the handler's CloseCursor deals with a cursor that
    // did open.
    try {
        platform::TStringList defaultStopWords;
        vorkellb::TVORKELCharSet spaceChars;
        vorkellb::TVORKELCharSet includeChars;
        GetEngineManager().Hooks().GetDefaultTextIndexParams(defaultStopWords, spaceChars, includeChars);
        // Each set is replaced on its own: a caller who gives only include characters still gets
        // the default space characters.
        if (!IsEmptySet(TextIndexSpaceChars)) spaceChars = TextIndexSpaceChars;
        if (!IsEmptySet(TextIndexIncludeChars)) includeChars = TextIndexIncludeChars;
        // Only a null list selects the default stop words; a list that is present but empty is
        // used as it is.
        SetTextIndexParams(TextIndexStopWords != nullptr ? TextIndexStopWords : &defaultStopWords, spaceChars,
                           includeChars);
        WriteTextIndexParams();
        if (!KeepOpen) CloseCursor(false);
    } catch (...) {
        try {
            CloseCursor(false);
        } catch (...) {
            // The creation's failure is the one to report.
        }
        // The inner handler has ended by now, so this rethrows the creation's exception and not
        // one from CloseCursor.
        throw;
    }
}

}  // namespace vorkelen
