/*
 * Turns a written table name into an open cursor and reads its rows, alone or as one level of a
 * nested-loop join. ResolveTableName fixes database and table name, Open acquires the database and
 * the cursor, and AddJoin links target tables beneath this one. FirstRecordRead and LastRecordRead
 * place a joined row from either end; NextRecordRead and PriorRecordRead move on from it by
 * turning the last join first. The levels tell each other where they stand through FEndOfTable,
 * FBeginOfTable, FNoRow and FPadOrder, while the column values sit in FCurRecordBuffer. The joined
 * reads need Open to have run, because they go through the cursor.
 */
#include "engine/sql/sources/source_table.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/check/expr_rewrite.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelsq {

namespace {

// End codes of the cursor's reads.
constexpr uint16_t EndOfTableCode = 8706;
constexpr uint16_t BeginOfTableCode = 8705;

}  // namespace

TVORKELTableReference SplitTableReference(const std::string& Value) {
    std::string name = Value;
    // A bytewise replace cannot damage a double-byte character: code page 932 trail bytes start at
    // 0x40 and "/" is 0x2F.
    std::replace(name.begin(), name.end(), '/', '\\');
    const std::string& extension = vorkelen::GetEngineManager().DataExtension();
    TVORKELTableReference reference;
    if (!vorkellb::IsPathLikeName(name)) {
        reference.TableName = vorkellb::ExtractNameWithoutExtension(name, extension);
        return reference;
    }
    // The directory part ends at the last "\" or ":".
    std::size_t last = std::string::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The lead byte and its trail byte are skipped together, so the 0x5C in the pair 0x83 0x5C
        // is not taken for a delimiter. A lead byte at the very end has no partner and falls
        // through to the comparison, where it matches nothing.
        if (platform::IsCp932LeadByte(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c == ':') last = i;
    }
    // The delimiter stays with the directory: `a\b\orders` has its last one at index 3 and splits
    // into `a\b\` and `orders`. Keeping it lets `C:orders` give `C:` as its directory part.
    const std::string directory = last == std::string::npos ? std::string() : name.substr(0, last + 1);
    const std::string fileName = last == std::string::npos ? name : name.substr(last + 1);
    reference.TableName = vorkellb::ExtractNameWithoutExtension(fileName, extension);
    reference.HasDirectory = true;
    reference.InMemory = vorkellb::IsInMemoryDirectory(directory);
    reference.Directory = vorkellb::StripTrailingBackslashes(directory);
    return reference;
}

TVORKELSourceTable::TVORKELSourceTable(TVORKELQueryManager* Owner) : FQueryManager(Owner) {}

TVORKELSourceTable::~TVORKELSourceTable() {
    vorkellb::FreeExpressionTree(FJoinScanTokens);
    FJoins.Clear();
    FCurRecordBuffer.clear();
    if (FCursor != nullptr) {
        vorkelen::TVORKELCursor* cursor = Cursor();
        // The member is cleared before the close, so code that reaches this table meanwhile finds
        // no cursor instead of one being torn down.
        FCursor = nullptr;
        // An exception that left this destructor would end the program, so a failed close is
        // swallowed and the delete below still runs.
        try {
            cursor->CloseCursor(false);
        } catch (...) {
            // Freeing the cursor releases what the close could not.
        }
        delete cursor;
    }
    // The database goes last because the cursor was built on it. This gives back the one use that
    // Open took, whether through OpenDatabase or IncUseCount.
    if (FDatabaseManager != nullptr) {
        vorkelen::TVORKELDatabaseManager* database = FDatabaseManager;
        FDatabaseManager = nullptr;
        vorkelen::TVORKELSessionManager* session = FQueryManager->SessionManager();
        if (session != nullptr) session->CloseDatabase(database, false);
    }
}

void TVORKELSourceTable::ResolveTableName(const std::string& Value) {
    if (FCursor != nullptr) return;
    const TVORKELTableReference reference = SplitTableReference(Value);
    if (reference.HasDirectory) {
        // Open passes this name to IsInMemoryDirectory, which is how a session that is no server
        // picks the in-memory branch.
        FDatabaseName = reference.InMemory ? std::string("Memory") : reference.Directory;
    } else {
        vorkelen::TVORKELDatabaseManager* database = FQueryManager->DatabaseManager();
        if (database == nullptr) {
            FDatabaseName.clear();
        } else if (database->InMemory()) {
            FDatabaseName = "Memory";
        } else {
            FDatabaseName = database->Directory();
        }
    }
    FTableName = reference.TableName;
    // Only an empty alias is filled. Resolving `orders` and later `items` leaves the table name
    // `items` but the alias `orders`.
    if (FAliasName.empty()) FAliasName = FTableName;
}

void TVORKELSourceTable::SetAliasName(const std::string& Value) {
    if (FCursor != nullptr) return;
    FAliasName = Value;
}

// Works in three stages: get a database (borrowed from Earlier or opened in one of three ways),
// open a cursor on it, then size the buffer and read the first row. The query manager must have a
// session. The statement's own database only decides keepOpen, even when this table lives in
// another folder.
void TVORKELSourceTable::Open(bool WantLive, const TVORKELSourceTable* Earlier) {
    vorkelen::TVORKELSessionManager* session = FQueryManager->SessionManager();
    vorkelen::TVORKELDatabaseManager* statementDatabase = FQueryManager->DatabaseManager();
    const bool keepOpen = statementDatabase != nullptr && statementDatabase->KeepTablesOpen();
    if (FDatabaseManager == nullptr && Earlier != nullptr && Earlier->FDatabaseByFolder &&
        Earlier->FDatabaseManager != nullptr && Earlier->FDatabaseName == FDatabaseName && !session->IsRemote() &&
        !session->IsServer()) {
        FDatabaseManager = Earlier->FDatabaseManager;
        // Each source table closes its database once in its destructor, so a borrowed one needs a
        // use of its own. Without it the first table destroyed would give up the use the other
        // still relies on.
        FDatabaseManager->IncUseCount();
        // Marking the borrowed database as found by folder lets this table act as Earlier for the
        // next one.
        FDatabaseByFolder = true;
    }
    if (FDatabaseManager == nullptr) {
        if (session->IsServer()) {
            std::string path;
            if (session->OnGetPath) session->OnGetPath(FDatabaseName, path);
            FDatabaseManager = session->OpenDatabase(FDatabaseName, path, keepOpen, false, true);
            // Rights stay 0 when no callback supplies them. They are stored on the database before
            // OnCheckRights is called, so that callback sees the current value.
            int32_t rights = 0;
            if (session->OnGetRights) session->OnGetRights(FDatabaseName, rights);
            FDatabaseManager->SetServerRights(rights);
            if (session->OnCheckRights) session->OnCheckRights(FDatabaseManager, 0);
        } else if (vorkellb::IsInMemoryDirectory(FDatabaseName)) {
            std::string path = FDatabaseName;
            if (session->OnGetPath) session->OnGetPath(FDatabaseName, path);
            FDatabaseManager = session->OpenDatabase(FDatabaseName, path, keepOpen, false, false);
        } else {
            // A plain folder is opened by path with an empty name. Only this branch can set
            // FDatabaseByFolder, which keeps server and in-memory databases from being lent by
            // Open.
            FDatabaseManager = session->OpenDatabase("", FDatabaseName, keepOpen, false, false);
            FDatabaseByFolder = !session->IsRemote();
        }
    }
    // The unique_ptr holds the cursor until OpenCursor has succeeded. If opening throws, the
    // cursor is freed and FCursor stays null, so the table still counts as not open.
    auto cursor = std::make_unique<vorkelen::TVORKELCursor>(FDatabaseManager, false);
    cursor->SetTableName(FTableName);
    cursor->SetReadOnly(!WantLive);
    cursor->SetExclusive(FExclusive);
    cursor->SetSourceTable(true);
    cursor->OpenCursor(false, false);
    FCursor = cursor.release();
    FRecordSize = Cursor()->GetRecordSize();
    // The buffer must have its full size before FirstRecord, since the cursor writes the record
    // straight into it.
    FCurRecordBuffer.assign(FRecordSize, 0);
    FirstRecord();
}

// Field positions count from 1, and the value returned is the field's FieldNum, not its position.
// Names are compared without regard to case and the first match wins. A table that is not open
// also gives 0.
uint16_t TVORKELSourceTable::FindField(const std::string& SourceFieldName) const {
    if (FCursor == nullptr) return 0;
    for (uint16_t i = 1; i <= Cursor()->GetPhysicalFieldCount(); ++i) {
        const vorkelcn::TVORKELFieldDefinition* field = Cursor()->GetPhysicalFieldDefinitionByPos(i);
        if (vorkellb::CompareAnsiTextNoCase(field->FieldName, SourceFieldName) == 0) return field->FieldNum;
    }
    return 0;
}

void TVORKELSourceTable::FindFirstFieldName(uint16_t& FieldNumber, std::string& FieldName) const {
    FieldName.clear();
    FieldNumber = 0;
    if (FCursor == nullptr || Cursor()->GetPhysicalFieldCount() == 0) return;
    const vorkelcn::TVORKELFieldDefinition* field = Cursor()->GetPhysicalFieldDefinitionByPos(1);
    FieldName = field->FieldName;
    FieldNumber = field->FieldNum;
}

// ---- Joins ------------------------------------------------------------------------

void TVORKELSourceTable::AddJoin(TVORKELJoinType JoinType, vorkellb::TVORKELExprToken* NextJoinToken,
                                 TVORKELSourceTable* NewTargetTable, uint16_t WrittenOrder) {
    // The condition is owned from the first line, so it is freed if anything below throws before a
    // join has taken it.
    vorkellb::TVORKELExprTree condition(NextJoinToken);
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) {
        TVORKELJoin* join = Join(i);
        if (join->FTargetTable != NewTargetTable) continue;
        // An existing jtNone join is absorbed whatever the new type is, while two different real
        // types to the same target stay separate joins. The absorbing join keeps its own
        // FWrittenOrder, and the WrittenOrder passed in is dropped.
        if (join->FJoinType == JoinType || join->FJoinType == jtNone) {
            join->AddJoinTokens(JoinType, condition.release());
            return;
        }
    }
    auto join = std::make_unique<TVORKELJoin>(this, NewTargetTable, condition.get(), JoinType);
    // Ownership passes only once the join has been constructed; releasing earlier would leak the
    // condition if make_unique failed to allocate.
    static_cast<void>(condition.release());
    join->FWrittenOrder = WrittenOrder != 0 ? WrittenOrder : NewTargetTable->FJoinOrder;
    FJoins.Add(join.release());
}

bool TVORKELSourceTable::IsJoinedTo(TVORKELJoinType NewJoinType, const TVORKELSourceTable* NewTargetTable) const {
    return GetJoin(NewJoinType, NewTargetTable) != nullptr;
}

TVORKELJoin* TVORKELSourceTable::GetJoin(TVORKELJoinType NewJoinType, const TVORKELSourceTable* NewTargetTable) const {
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) {
        TVORKELJoin* join = Join(i);
        if (join->FTargetTable == NewTargetTable && join->FJoinType == NewJoinType) return join;
    }
    return nullptr;
}

// The loop runs to the end so that the last dependency decides. With joins to b, c and d and a
// condition that uses b and c, the position becomes 1, then 2, and 2 is returned.
int32_t TVORKELSourceTable::GetJoinPosition(const TVORKELJoin* ExistingJoin) const {
    int32_t position = 0;
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) {
        if (ExistingJoin->DependsUpon(Join(i)->FTargetTable)) position = i + 1;
    }
    return position;
}

// With this table at order 1, its targets get 2 and their targets 3. A jtNone join is passed over
// with everything beneath it. The joins must form a tree, as a cycle would recurse without end.
void TVORKELSourceTable::BumpJoinOrders() {
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) {
        TVORKELJoin* join = Join(i);
        if (join->FJoinType == jtNone) continue;
        join->FTargetTable->FJoinOrder = static_cast<uint16_t>(FJoinOrder + 1);
        join->FTargetTable->BumpJoinOrders();
    }
}

void TVORKELSourceTable::ReduceJoins() {
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) {
        if (Join(i)->GetJoinTokens() != nullptr) Join(i)->ReduceJoinExpression();
    }
}

void TVORKELSourceTable::VerifyJoins(bool AllowUnknownTypes, bool SetupParameters) {
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) {
        vorkellb::TVORKELExprToken* tokens = Join(i)->GetJoinTokens();
        if (tokens != nullptr) FQueryManager->VerifyJoinExpression(tokens, AllowUnknownTypes, SetupParameters);
    }
}

void TVORKELSourceTable::BuildJoinFilters() {
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) Join(i)->BuildJoinFilter();
}

void TVORKELSourceTable::ResetJoinFilters() {
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) Join(i)->ResetJoinFilter();
}

void TVORKELSourceTable::AddJoinScanTokens(vorkellb::TVORKELExprToken* Condition) {
    vorkellb::TVORKELExprTree tree(FJoinScanTokens);
    vorkellb::AddAndCondition(tree, vorkellb::TVORKELExprTree(Condition));
    FJoinScanTokens = tree.release();
    // The combined condition is now a root, so it must not keep an upward link into the tree it
    // may have been cut from.
    FJoinScanTokens->UpperExpToken = nullptr;
}

// ---- Reading ------------------------------------------------------------------------

bool TVORKELSourceTable::SkipCurrent() {
    // The status is tested first, so the scan condition is never evaluated on a record that is
    // skipped anyway.
    if (vorkelen::TVORKELCursor::GetRecordStatus(FCurRecordBuffer.data()) != 0) return true;
    if (FJoinScanTokens == nullptr) return false;
    return !FQueryManager->EvaluateCondition(FJoinScanTokens);
}

bool TVORKELSourceTable::ReadKeyRecord(bool Found) {
    if (Found && FKeyFound) {
        // The length comes from the current buffer, so FKeyRecord must hold at least FRecordSize
        // bytes.
        std::memcpy(FCurRecordBuffer.data(), FKeyRecord.data(), FCurRecordBuffer.size());
        return true;
    }
    Cursor()->ClearRecord(FCurRecordBuffer.data());
    return false;
}

// Updates FEndOfTable and FNoRow only; FBeginOfTable keeps what the last backward read left there.
// The loop reads before it tests, so the record the cursor stood on is left behind even if it
// qualified.
void TVORKELSourceTable::ReadNextQualifying() {
    if (FKeyServed) {
        // The one row served is behind: the end.
        FEndOfTable = !ReadKeyRecord(false);
        FNoRow = true;
        return;
    }
    FEndOfTable = false;
    // Standing at the end makes the following read run off at once, so no stored row is returned
    // and the buffer is cleared.
    if (FMatchesNothing) Cursor()->SetToEnd();
    do {
        FEndOfTable = Cursor()->GetNextRecord(FCurRecordBuffer.data()) == EndOfTableCode;
    } while (!FEndOfTable && SkipCurrent());
    FNoRow = FEndOfTable;
}

void TVORKELSourceTable::ReadPriorQualifying() {
    if (FKeyServed) {
        FBeginOfTable = !ReadKeyRecord(false);
        FNoRow = true;
        return;
    }
    FBeginOfTable = false;
    if (FMatchesNothing) Cursor()->SetToBegin();
    do {
        FBeginOfTable = Cursor()->GetPriorRecord(FCurRecordBuffer.data()) == BeginOfTableCode;
    } while (!FBeginOfTable && SkipCurrent());
    FNoRow = FBeginOfTable;
}

void TVORKELSourceTable::FirstRecord() {
    if (FKeyServed) {
        FEndOfTable = !ReadKeyRecord(true);
        // A row found by key search must still pass the status and scan tests. If it fails, the
        // buffer is cleared and the table is at its end, since there is no second row to try.
        if (!FEndOfTable && SkipCurrent()) FEndOfTable = !ReadKeyRecord(false);
        FNoRow = FEndOfTable;
        return;
    }
    if (FMatchesNothing) {
        Cursor()->SetToBegin();
        ReadNextQualifying();
        return;
    }
    // The first record read at once, not after standing on the crack.
    FEndOfTable = Cursor()->GetFirstRecord(FCurRecordBuffer.data()) == EndOfTableCode;
    while (!FEndOfTable && SkipCurrent()) {
        FEndOfTable = Cursor()->GetNextRecord(FCurRecordBuffer.data()) == EndOfTableCode;
    }
    FNoRow = FEndOfTable;
}

// Mirrors FirstRecord from the other end and reports through FBeginOfTable, so after a LastRecord
// that finds nothing FEndOfTable says nothing about it.
void TVORKELSourceTable::LastRecord() {
    if (FKeyServed) {
        FBeginOfTable = !ReadKeyRecord(true);
        if (!FBeginOfTable && SkipCurrent()) FBeginOfTable = !ReadKeyRecord(false);
        FNoRow = FBeginOfTable;
        return;
    }
    if (FMatchesNothing) {
        Cursor()->SetToEnd();
        ReadPriorQualifying();
        return;
    }
    FBeginOfTable = Cursor()->GetLastRecord(FCurRecordBuffer.data()) == BeginOfTableCode;
    while (!FBeginOfTable && SkipCurrent()) {
        FBeginOfTable = Cursor()->GetPriorRecord(FCurRecordBuffer.data()) == BeginOfTableCode;
    }
    FNoRow = FBeginOfTable;
}

void TVORKELSourceTable::NextRecord() { ReadNextQualifying(); }

void TVORKELSourceTable::PriorRecord() { ReadPriorQualifying(); }

void TVORKELSourceTable::RefreshRecord() { ReadNextQualifying(); }

bool TVORKELSourceTable::InitializeJoins(bool StopAtFailure, bool FromEnd) {
    bool all = true;
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) {
        if (!Join(i)->InitializeJoin(FromEnd)) {
            all = false;
            // Without StopAtFailure the later targets are positioned for the current row even
            // though the result is already false. With it, if the second of three joins fails, the
            // third keeps its earlier state.
            if (StopAtFailure) break;
        }
    }
    return all;
}

bool TVORKELSourceTable::FirstRecordRead(TVORKELJoinType JoinType) {
    FPadOrder = 0;
    FirstRecord();
    // Tells a table with no qualifying row at all from one whose rows were all refused by its
    // joins; by the time ReadEmptyRow runs, FEndOfTable is set in both cases.
    const bool ranOffAtOnce = FEndOfTable;
    if (!FEndOfTable && FJoins.GetCount() == 0) return true;
    while (!FEndOfTable) {
        // A row of this table counts only if every join finds a partner. If row 1 has none and row
        // 2 has one, row 1 is passed over and the read stands on row 2.
        if (InitializeJoins(false)) return true;
        NextRecord();
    }
    return ReadEmptyRow(JoinType, false, ranOffAtOnce);
}

bool TVORKELSourceTable::LastRecordRead(TVORKELJoinType JoinType) {
    FPadOrder = 0;
    LastRecord();
    const bool ranOffAtOnce = FBeginOfTable;
    if (!FBeginOfTable && FJoins.GetCount() == 0) return true;
    while (!FBeginOfTable) {
        if (InitializeJoins(false, true)) return true;
        PriorRecord();
    }
    return ReadEmptyRow(JoinType, true, ranOffAtOnce);
}

bool TVORKELSourceTable::ReadEmptyRow(TVORKELJoinType JoinType, bool FromEnd, bool RanOffAtOnce) {
    // Padding with a group takes precedence over the table's own outer join. A result of 0 means
    // that no empty row is wanted here.
    const uint16_t pad = FPaddedBy != 0 ? FPaddedBy : (JoinType == jtLeftOuter ? FOuterOrder : 0);
    if (pad == 0) {
        if (RanOffAtOnce && FJoins.GetCount() > 0 && (FromEnd || this != FQueryManager->MasterSourceTable())) {
            InitializeJoins(false, FromEnd);
        }
        return false;
    }
    // Rows matched the outer join but the joins written after it dropped
    // them all: no empty row stands in for them.
    if (FPaddedBy == 0 && HasJoinsWrittenAfter(pad) && GroupHasRow(pad, FromEnd)) {
        // GroupHasRow has left this table standing on the row it found. Moving to the end and
        // reading once more clears the buffer and sets the end flag, so the table reads as used
        // up.
        if (FromEnd) {
            Cursor()->SetToBegin();
            ReadPriorQualifying();
        } else {
            Cursor()->SetToEnd();
            ReadNextQualifying();
        }
        return false;
    }
    // FPadOrder marks the cleared buffer as a standing row. With joins below, it stands only if
    // they all succeed from these NULL columns.
    FPadOrder = pad;
    return FJoins.GetCount() == 0 || InitializeJoins(false, FromEnd);
}

bool TVORKELSourceTable::HasJoinsWrittenAfter(uint16_t Order) const {
    for (int32_t i = 0; i < FJoins.GetCount(); ++i) {
        const TVORKELJoin* join = Join(i);
        if (join->FWrittenOrder > Order || join->FTargetTable->HasJoinsWrittenAfter(Order)) return true;
    }
    return false;
}

// Tests whether the part of the join written before Order has a row, ignoring joins written at or
// after it. With Order 3, joins written 1 and 2 must match and one written 4 is not asked. It
// moves the cursor, so the caller has to reposition the table afterwards.
bool TVORKELSourceTable::GroupHasRow(uint16_t Order, bool FromEnd) {
    if (FromEnd) {
        LastRecord();
    } else {
        FirstRecord();
    }
    while (!(FromEnd ? FBeginOfTable : FEndOfTable)) {
        bool matches = true;
        for (int32_t i = 0; i < FJoins.GetCount() && matches; ++i) {
            TVORKELJoin* join = Join(i);
            if (join->FWrittenOrder < Order) matches = join->GroupHasRow(Order, FromEnd);
        }
        if (matches) return true;
        if (FromEnd) {
            PriorRecord();
        } else {
            NextRecord();
        }
    }
    return false;
}

// Turns like a counter. If a row has joins to b and c with two matches each, the reads give b1c1,
// b1c2, b2c1, b2c2, and only then does this table move to its next row.
bool TVORKELSourceTable::NextRecordRead() {
    if (FJoins.GetCount() == 0) {
        NextRecord();
        return !FEndOfTable;
    }
    bool result = PriorJoinReadNext(FJoins.GetCount() - 1);
    while (!result) {
        if (FPadOrder != 0) break;  // the empty row is the last
        NextRecord();
        if (FEndOfTable) break;
        // A row that fails one join is abandoned, so the remaining joins need not be positioned
        // for it.
        result = InitializeJoins(true);
    }
    return result;
}

bool TVORKELSourceTable::PriorRecordRead() {
    if (FJoins.GetCount() == 0) {
        PriorRecord();
        return !FBeginOfTable;
    }
    bool result = PriorJoinReadPrior(FJoins.GetCount() - 1);
    while (!result) {
        if (FPadOrder != 0) break;
        PriorRecord();
        if (FBeginOfTable) break;
        result = InitializeJoins(true, true);
    }
    return result;
}

// Unlike FirstRecordRead, this never asks for an empty row: running out of records simply gives
// false.
bool TVORKELSourceTable::RefreshRecordRead() {
    RefreshRecord();
    if (FEndOfTable) {
        // The result is ignored; the joins are run from the cleared row so that they do not stay
        // on partners of the row that is gone.
        InitializeJoins(false);
        return false;
    }
    if (FJoins.GetCount() == 0) return true;
    while (true) {
        if (InitializeJoins(true)) return true;
        NextRecord();
        if (FEndOfTable) return false;
    }
}

// Advances the target at JoinPos, and when it is used up advances the join before it and restarts
// this one from its first row. With joins b and c, a finished c moves b by one and then starts
// again. False at position -1 means that all targets are used up for the current row.
bool TVORKELSourceTable::PriorJoinReadNext(int32_t JoinPos) {
    if (JoinPos < 0) return false;
    TVORKELJoin* join = Join(JoinPos);
    TVORKELSourceTable* target = join->FTargetTable;
    // An empty row stands at the target's end; advancing from it advances
    // the joins read from it, then the earlier joins.
    const bool padded = target->FPadOrder != 0 && target->FJoins.GetCount() > 0;
    if ((!target->FEndOfTable || padded) && target->NextRecordRead()) return true;
    if (!PriorJoinReadNext(JoinPos - 1)) return false;
    return target->FirstRecordRead(join->FJoinType);
}

bool TVORKELSourceTable::PriorJoinReadPrior(int32_t JoinPos) {
    if (JoinPos < 0) return false;
    TVORKELJoin* join = Join(JoinPos);
    TVORKELSourceTable* target = join->FTargetTable;
    const bool padded = target->FPadOrder != 0 && target->FJoins.GetCount() > 0;
    // FBeginOfTable is the end that matters when reading backwards; a padded target with joins is
    // still entered, because those joins may have rows left.
    if ((!target->FBeginOfTable || padded) && target->PriorRecordRead()) return true;
    if (!PriorJoinReadPrior(JoinPos - 1)) return false;
    return target->LastRecordRead(join->FJoinType);
}

// ---- Join expressions ------------------------------------------------------------------

TVORKELJoinExpression::TVORKELJoinExpression(TVORKELQueryManager* Owner, TVORKELSourceTable* TargetTable,
                                             vorkellb::TVORKELExprToken* NextJoinToken, TVORKELJoinType JoinType)
    : JoinType(JoinType), TargetTable(TargetTable), JoinTokens(NextJoinToken), FQueryManager(Owner) {}

// Code that takes JoinTokens must set the pointer to null, or the condition would be freed twice.
TVORKELJoinExpression::~TVORKELJoinExpression() { vorkellb::FreeExpressionTree(JoinTokens); }

}  // namespace vorkelsq
