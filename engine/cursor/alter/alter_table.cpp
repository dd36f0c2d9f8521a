// AlterTable: the checks, the exclusive open, the work database, and the
// choice between a full rebuild, an index rebuild and a rewrite of the
// definitions alone.
#include <algorithm>
#include <array>

#include "engine/cursor/alter/alter_request.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {

namespace {

// Carries out a table alteration by comparing the wanted structure with the table as it stands and
// taking the least far-reaching of three routes. AlterTable fills in what the caller left out,
// hands a remote cursor's call on, and otherwise opens the table and gathers everything into one
// TAlterRequest. FieldDefinitionChanged decides whether records must be copied; only if they need
// not be does IndexDefinitionChanged decide about the indexes. The cursor and the work database
// are held by guard objects, so both are given up however the chosen route ends. RenumberFields
// serves the other end of the job, once a table holds its new definitions.
int32_t RoundUpTo8(int32_t Value) { return (Value + 7) / 8 * 8; }

bool SameTextNoCase(const std::string& A, const std::string& B) { return vorkellb::CompareAnsiTextNoCase(A, B) == 0; }

// Order counts: the same words in another sequence are a difference, which AlterTable answers with
// an index rebuild.
bool SameStrings(const platform::TStringList& A, const platform::TStringList& B) {
    if (A.Count() != B.Count()) return false;
    for (int i = 0; i < A.Count(); ++i) {
        if (A.Get(i) != B.Get(i)) return false;
    }
    return true;
}

// AlterTable reads a default-constructed set as "not given" and keeps the table's own characters.
bool IsEmpty(const vorkellb::TVORKELCharSet& Set) { return Set == vorkellb::TVORKELCharSet{}; }

// Closes the altered table on every exit path.
class TCloseGuard {
public:
    explicit TCloseGuard(TVORKELCursor& Cursor) : FCursor(Cursor) {}
    // After a full rebuild the cursor has already been closed there, so this is then a second
    // close. An exception leaving a destructor would end the program, hence the catch.
    ~TCloseGuard() {
        try {
            FCursor.CloseCursor(false);
        } catch (...) {
            // The alter's own failure, if any, is the one reported.
        }
    }
    TCloseGuard(const TCloseGuard&) = delete;
    TCloseGuard& operator=(const TCloseGuard&) = delete;

private:
    TVORKELCursor& FCursor;
};

// The work database: the table's own for an in-memory table or with
// TempTablesInDatabase, else the session's private directory, opened for
// the operation and closed again on every path.
class TWorkDatabase {
public:
    // FOpened separates a database opened here from the borrowed one of the cursor, which must
    // stay open after the operation.
    TWorkDatabase(TVORKELSessionManager& Session, TVORKELDatabaseManager& Own) : FSession(Session) {
        if (Own.InMemory() || GetEngineManager().TempTablesInDatabase()) {
            FDatabase = &Own;
            return;
        }
        FDatabase = Session.OpenDatabase("", Session.GetPrivateDirectory(), false, true, false);
        FOpened = true;
    }
    ~TWorkDatabase() {
        if (FOpened) FSession.CloseDatabase(FDatabase, true);
    }
    TWorkDatabase(const TWorkDatabase&) = delete;
    TWorkDatabase& operator=(const TWorkDatabase&) = delete;
    TVORKELDatabaseManager* Get() const { return FDatabase; }

private:
    TVORKELSessionManager& FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
    bool FOpened = false;
};

}  // namespace

// Tells whether a field differs in a way that requires copying the records. The name is not
// compared, so a rename alone returns false. FieldNum is compared because callers pair fields by
// position: after swapping fields 1 and 2, position 1 holds number 2, and 1 != 2 reports the
// change.
bool TVORKELCursor::FieldDefinitionChanged(const vorkelcn::TVORKELFieldDefinition& Existing,
                                           const vorkelcn::TVORKELFieldDefinition& New) {
    // A subtype change counts by itself only when a plain integer becomes auto-increment; the
    // opposite direction does not set this.
    const bool toAutoInc = Existing.DataType == vorkelcn::dtInteger && Existing.SubType != vorkelcn::stAutoInc &&
                           New.SubType == vorkelcn::stAutoInc;
    return Existing.FieldNum != New.FieldNum || Existing.DataType != New.DataType || toAutoInc ||
           Existing.DataSize != New.DataSize || Existing.DataDecimals != New.DataDecimals ||
           Existing.Required != New.Required || Existing.CharCase != New.CharCase ||
           Existing.Compression != New.Compression || !SameTextNoCase(Existing.Default, New.Default) ||
           !SameTextNoCase(Existing.Minimum, New.Minimum) || !SameTextNoCase(Existing.Maximum, New.Maximum);
}

// Tells whether an index has to be written anew, either because its own attributes differ or
// because a field in its key does. Positive KeyFields entries are field numbers, looked up in the
// new definitions and in the open table, so the cursor must be open.
bool TVORKELCursor::IndexDefinitionChanged(const vorkelcn::TVORKELIndexDefinition& Existing,
                                           const vorkelcn::TVORKELIndexDefinition& New, uint16_t FieldCount,
                                           vorkelcn::pVORKELFieldDefinition* FieldDefinitions) {
    if (Existing.KeySize != New.KeySize || Existing.KeyFieldCount != New.KeyFieldCount ||
        Existing.KeyCaseInsensitive != New.KeyCaseInsensitive || Existing.KeyUnique != New.KeyUnique ||
        Existing.KeyCompressionType != New.KeyCompressionType || Existing.NoKeyStatistics != New.NoKeyStatistics ||
        Existing.KeyDescending != New.KeyDescending) {
        return true;
    }
    // The counts were found equal above, so one loop covers both keys. Slots are compared in
    // order: a key on fields 1, 2 differs from one on 2, 1 at the first slot.
    for (uint8_t i = 0; i < New.KeyFieldCount && i < vorkelcn::MaxKeyFields; ++i) {
        const int16_t number = New.KeyFields[i];
        if (number != Existing.KeyFields[i] || New.KeyDescendingFields[i] != Existing.KeyDescendingFields[i]) {
            return true;
        }
        // Entries of zero or less name no field, so there is no definition to look up.
        if (number <= 0) continue;
        const vorkelcn::TVORKELFieldDefinition* newField = nullptr;
        for (uint16_t f = 0; f < FieldCount; ++f) {
            if (FieldDefinitions[f]->FieldNum == number) newField = FieldDefinitions[f];
        }
        if (newField == nullptr) RaiseFieldNotFound(std::to_string(number));
        const vorkelcn::TVORKELFieldDefinition* oldField = Table().GetFieldDefinitionByNumber(static_cast<uint16_t>(number));
        if (oldField == nullptr || FieldDefinitionChanged(*oldField, *newField)) return true;
    }
    return false;
}

// Makes each field's number equal to its position and rewrites the index keys to match. With
// fields numbered 3, 1, 5 in that order, a key on 5, 3 becomes a key on 3, 1, and the fields
// become 1, 2, 3. Numbers already in order come out unchanged.
void TVORKELCursor::RenumberFields() {
    TVORKELTableManager& table = Table();
    const uint16_t count = table.GetFieldCount();
    auto positionOf = [&](int16_t Number) -> int16_t {
        for (uint16_t i = 1; i <= count; ++i) {
            if (table.GetFieldDefinitionByPos(i)->FieldNum == Number) return static_cast<int16_t>(i);
        }
        // A number that matches no field is left as it is.
        return Number;
    };
    std::vector<uint8_t> positions;
    for (uint8_t p = 0; p <= table.GetIndexCount(); ++p) positions.push_back(p);
    // The full-text index has a position of its own outside the counted range, so it is added
    // separately.
    positions.push_back(TextIndexPosition);
    for (uint8_t position : positions) {
        vorkelcn::TVORKELIndexDefinition definition = *table.GetIndexDefinition(position);
        for (int16_t& entry : definition.KeyFields) {
            if (entry > 0) entry = positionOf(entry);
        }
        table.UpdateIndexDefinition(position, &definition);
    }
    // The fields come last because positionOf searches by their old numbers; renumbering them
    // first would map the keys to wrong fields.
    for (uint16_t i = 1; i <= count; ++i) {
        vorkelcn::TVORKELFieldDefinition field = *table.GetFieldDefinitionByPos(i);
        field.FieldNum = i;
        table.UpdateFieldDefinitionByPos(i, &field);
    }
}

// FieldNum in the given definitions refers to the existing table's numbering: the full rebuild
// uses it to find where each old field goes, and treats an old number that is absent as a deleted
// field. IndexDefinitions may be null; otherwise it must have IndexDefinitionPositions entries,
// since that many are copied.
void TVORKELCursor::AlterTable(int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion,
                               bool Encrypted, const std::string& Password, const std::string& Description,
                               int32_t IndexPageSize, int32_t BlobBlockSize, int32_t LastAutoIncValue,
                               const platform::TStringList* TextIndexStopWords,
                               const vorkellb::TVORKELCharSet& TextIndexSpaceChars,
                               const vorkellb::TVORKELCharSet& TextIndexIncludeChars, bool SuppressBackups,
                               bool SendProgress, bool SendDataLost, uint16_t FieldCount,
                               vorkelcn::pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                               vorkelcn::pVORKELIndexDefinition* IndexDefinitions) {
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    // Missing entries stand for empty definitions, as at creation: the
    // record-ID primary index, no full-text fields.
    vorkelcn::TVORKELIndexDefinition emptyPrimary;
    vorkelcn::TVORKELIndexDefinition emptyText;
    // Defaults are filled into a local array, so the caller's stays untouched. The array and both
    // empty definitions live until this method returns, which the pointers kept in the request
    // rely on.
    std::array<vorkelcn::pVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions> indexes{};
    if (IndexDefinitions != nullptr) std::copy(IndexDefinitions, IndexDefinitions + indexes.size(), indexes.begin());
    if (indexes[PrimaryIndexPosition] == nullptr) indexes[PrimaryIndexPosition] = &emptyPrimary;
    if (indexes[TextIndexPosition] == nullptr) indexes[TextIndexPosition] = &emptyText;
    IndexDefinitions = indexes.data();
    // Rounding precedes the comparison with the table: 4090 becomes 4097 / 8 = 512, times 8 =
    // 4096. Unrounded, it would differ from a table's 4096 and force a full rebuild.
    IndexPageSize = RoundUpTo8(IndexPageSize);
    BlobBlockSize = RoundUpTo8(BlobBlockSize);
    if (GetIsRemote()) {
        return RemoteAlterTable(LocaleID, UserMajorVersion, UserMinorVersion, Encrypted, Password, Description,
                                IndexPageSize, BlobBlockSize, LastAutoIncValue, TextIndexStopWords,
                                TextIndexSpaceChars, TextIndexIncludeChars, SuppressBackups, SendProgress,
                                SendDataLost, FieldCount, FieldDefinitions, IndexCount, IndexDefinitions);
    }
    CheckTableDefinition(LocaleID, Encrypted, Password, IndexPageSize, BlobBlockSize, FieldCount, FieldDefinitions,
                         IndexCount, IndexDefinitions);

    OpenCursor(false, false);
    // Declared before the work database and therefore destroyed after it: the work database is
    // closed first, then this cursor.
    TCloseGuard closeGuard(*this);
    SelectIndexPosition(PhysicalOrder);
    TWorkDatabase work(*GetSessionManager(), *FDatabaseManager);

    TAlterRequest request;
    request.LocaleID = LocaleID;
    request.UserMajorVersion = UserMajorVersion;
    request.UserMinorVersion = UserMinorVersion;
    request.Encrypted = Encrypted;
    request.Password = Password;
    request.Description = Description;
    request.IndexPageSize = IndexPageSize;
    request.BlobBlockSize = BlobBlockSize;
    request.SuppressBackups = SuppressBackups;
    request.FieldCount = FieldCount;
    request.FieldDefinitions = FieldDefinitions;
    request.IndexCount = IndexCount;
    request.IndexDefinitions = IndexDefinitions;
    request.WorkDatabase = work.Get();

    const vorkellb::TVORKELLocaleStringList& currentWords = GetTextStopWords();
    // A null list keeps the current words, while an empty list is taken literally and removes them
    // all.
    const platform::TStringList& words = TextIndexStopWords != nullptr ? *TextIndexStopWords : currentWords;
    for (int i = 0; i < words.Count(); ++i) request.StopWords.Add(words.Get(i));
    request.SpaceChars = IsEmpty(TextIndexSpaceChars) ? GetTextSpaceChars() : TextIndexSpaceChars;
    request.IncludeChars = IsEmpty(TextIndexIncludeChars) ? GetTextIncludeChars() : TextIndexIncludeChars;
    // Compared after the defaults are filled in, so parameters the caller omitted never count as
    // changed.
    request.TextParamsChanged = !SameStrings(request.StopWords, currentWords) ||
                                request.SpaceChars != GetTextSpaceChars() ||
                                request.IncludeChars != GetTextIncludeChars();
    // The counter is never lowered: a smaller value keeps the table's.
    request.LastAutoIncValue =
        LastAutoIncValue == -1 ? GetLastAutoIncID() : std::max(LastAutoIncValue, GetLastAutoIncID());

    TVORKELTableManager& table = Table();
    // The password matters only when the new table is encrypted. A differing field count settles
    // the matter here, which also keeps the loop below from asking the table for positions it does
    // not have.
    bool fullRebuild = Encrypted != table.GetEncrypted() || (Encrypted && Password != table.GetPassword()) ||
                       IndexPageSize != table.GetIndexPageSize() || BlobBlockSize != table.GetBlobBlockSize() ||
                       LocaleID != table.GetLocaleID() || FieldCount != table.GetFieldCount();
    for (uint16_t i = 1; !fullRebuild && i <= FieldCount; ++i) {
        fullRebuild = FieldDefinitionChanged(*table.GetFieldDefinitionByPos(i), *FieldDefinitions[i - 1]);
    }
    if (fullRebuild) {
        AlterFullRebuild(request);
        return;
    }
    bool indexRebuild = IndexCount != table.GetIndexCount() || request.TextParamsChanged;
    // Starts at 0 to include the primary index. With 2 indexes in the table and 4 wanted,
    // positions 0 to 2 are compared and the loop stops at 3; the differing count has already
    // called for the rebuild.
    for (uint8_t p = 0; p <= IndexCount; ++p) {
        if (p > table.GetIndexCount()) break;
        if (IndexDefinitionChanged(*table.GetIndexDefinition(p), *IndexDefinitions[p], FieldCount, FieldDefinitions)) {
            indexRebuild = true;
        }
    }
    if (IndexDefinitionChanged(*table.GetIndexDefinition(TextIndexPosition), *IndexDefinitions[TextIndexPosition],
                               FieldCount, FieldDefinitions)) {
        indexRebuild = true;
    }
    // What remains for the definitions-only route is a change that none of the comparisons looks
    // at, such as a field's name or the table's description.
    if (indexRebuild) AlterIndexRebuild(request);
    else AlterDefinitionsOnly(request);
}

}  // namespace vorkelen
