// Value storing, the transaction frame, progress and the change-detection
// guard of INSERT, UPDATE and DELETE.
#include "engine/sql/execute/dml/dml_support.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/field_definition.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

// At most this many bytes of a non-BLOB value are stored.
constexpr int32_t kValueBytes = 513;

// Decides how StoreBlob measures a value: a string or a memo ends at its first zero byte, while
// any other BLOB counts with its full data size, zeros included.
bool IsTextValue(const TVORKELExprToken& Value) {
    return Value.DataType == vorkelcn::dtString ||
           (Value.DataType == vorkelcn::dtBlob && Value.SubType == vorkelcn::stMemo);
}

// The value as text for a message: a string as it is, any other value
// through its text conversion, or as written when that fails.
std::string ValueText(const TVORKELExprToken& Value) {
    // The scan stops at the data size, so a string that fills its buffer without a terminator is
    // not read past its end; a negative size counts as 0.
    if (Value.DataType == vorkelcn::dtString) {
        const auto* text = reinterpret_cast<const char*>(Value.Value());
        return std::string(text, strnlen(text, static_cast<std::size_t>(std::max(Value.DataSize(), 0))));
    }
    // The conversion works in place, so it gets a copy and the token keeps its value.
    std::array<uint8_t, 1024> buffer{};
    std::memcpy(buffer.data(), Value.Value(),
                static_cast<std::size_t>(std::clamp(Value.DataSize(), 0, kValueBytes)));
    // A BLOB is not converted; like a value whose conversion fails, it is shown by its literal.
    if (Value.DataType != vorkelcn::dtBlob &&
        vorkellb::CastNativeValue(Value.DataType, static_cast<uint16_t>(Value.DataSize()), Value.DataDecimals,
                                  buffer.data(), 0, kValueBytes, vorkelcn::dtString)) {
        const auto* text = reinterpret_cast<const char*>(buffer.data());
        return std::string(text, strnlen(text, kValueBytes));
    }
    return Value.TokenLiteral;
}

// Opens the BLOB inside the record buffer and writes the value from offset 0. With Update the old
// content is truncated first, so a 4-byte value replacing a 10-byte one keeps none of the old
// tail. A null Value therefore leaves the BLOB emptied on UPDATE.
void StoreBlob(vorkelen::TVORKELCursor& Cursor, uint16_t FieldNum, uint8_t* Record, const TVORKELExprToken* Value,
               bool Update) {
    int32_t size = 0;
    Cursor.OpenBlob(FieldNum, Record, 2, false, false, size);
    if (Update) Cursor.TruncateBlob(FieldNum, Record, 0, false);
    if (Value == nullptr) return;
    const int32_t available = std::max(Value->DataSize(), 0);
    int64_t bytes = available;
    if (IsTextValue(*Value)) {
        // Without the terminating zero; a string column's buffer may be
        // longer than its text.
        bytes = static_cast<int64_t>(strnlen(reinterpret_cast<const char*>(Value->Value()),
                                             static_cast<std::size_t>(available)));
    }
    if (bytes > 0) Cursor.PutBlob(FieldNum, Record, 0, Value->Value(), bytes, false);
}

}  // namespace

// Evaluates the value expression at Index against the chosen source and writes the outcome into
// the field at the same Index. Only the record buffer is filled here; nothing is posted to the
// table.
void StoreUpdateValue(TVORKELQueryManager& Query, int32_t Index, uint8_t* Record, TDmlValueSource Source,
                      TVORKELQueryManager* ResultQuery, const uint8_t* ResultRecord) {
    auto* field = static_cast<TVORKELUpdateField*>(Query.FUpdateFields.GetObjectAt(Index));
    auto* value = static_cast<TVORKELUpdateValue*>(Query.FUpdateValues.GetObjectAt(Index));
    TVORKELExprToken* tree = value->ExpressionTokens;
    vorkelen::TVORKELCursor& cursor = *Query.MasterSourceTable()->Cursor();
    const bool update = Query.QueryType() == qtUpdate;
    // 1.
    switch (Source) {
        case TDmlValueSource::Constant:
            Query.EvaluateConstant(tree);
            break;
        case TDmlValueSource::ResultRecord:
            Query.EvaluateOnResultRecord(ResultQuery, ResultRecord, tree);
            break;
        case TDmlValueSource::SourceRows:
            Query.EvaluateOnSourceRows(tree);
            break;
    }
    // 2. and 3.
    if (field->DataType == vorkelcn::dtBlob) {
        // A NULL on UPDATE has to empty the old BLOB. On INSERT the field is left as the caller
        // prepared it in the record.
        if (tree->IsNull) {
            if (update) StoreBlob(cursor, field->FieldNum, Record, nullptr, true);
            return;
        }
        StoreBlob(cursor, field->FieldNum, Record, tree, update);
        return;
    }
    if (tree->IsNull) {
        cursor.PutField(field->FieldNum, Record, nullptr, false, false);
        return;
    }
    // 4. The buffer holds the copied value and any converted form of it,
    // text with its terminator included. Zeros follow the value as far as
    // the column reads; a conversion gets the whole buffer zeroed.
    const auto valueSize = static_cast<uint16_t>(std::clamp(tree->DataSize(), 0, kValueBytes));
    const bool converted = tree->DataType != field->DataType;
    std::array<uint8_t, 1024> buffer;
    // For example, a 4-byte value for a 20-byte column of the same type gives max(4, 20) + 1 = 21,
    // so bytes 4 to 20 are cleared. The value is at most 513 bytes long, so the subtraction below
    // cannot go negative.
    const std::size_t zeroed =
        converted ? buffer.size()
                  : std::min<std::size_t>(buffer.size(), std::max<std::size_t>(valueSize, field->DataSize) + 1);
    std::memcpy(buffer.data(), tree->Value(), valueSize);
    std::memset(buffer.data() + valueSize, 0, zeroed - valueSize);
    // A value the column cannot hold fails like any other conversion rather
    // than being stored wrapped.
    if (!vorkellb::NativeValueFits(tree->DataType, valueSize, buffer.data(), field->DataType) ||
        (converted && !vorkellb::CastNativeValue(tree->DataType, valueSize, tree->DataDecimals, buffer.data(),
                                                 field->DataDecimals, field->DataSize, field->DataType))) {
        // The message takes the value from the expression, not from the buffer, which the
        // attempted conversion may already have changed.
        Query.ExecuteError("Internal error: type mismatch between column " + field->FieldName +
                           " and constant value " + ValueText(*tree) +
                           (update ? " in UPDATE statement" : " in INSERT statement"));
    }
    cursor.PutField(field->FieldNum, Record, buffer.data(), false, false);
}

// Fields and values are paired by position, and the shorter list sets the count. If one value
// fails, the fields before it are already changed in Record.
void StoreUpdateValues(TVORKELQueryManager& Query, uint8_t* Record, TDmlValueSource Source,
                       TVORKELQueryManager* ResultQuery, const uint8_t* ResultRecord) {
    const int32_t count = std::min(Query.FUpdateFields.GetCount(), Query.FUpdateValues.GetCount());
    for (int32_t i = 0; i < count; ++i) StoreUpdateValue(Query, i, Record, Source, ResultQuery, ResultRecord);
}

// ---- Transaction frame -----------------------------------------------------------------

TDmlTransaction::TDmlTransaction(TVORKELQueryManager& Query, vorkelen::TVORKELCursor& Target)
    : FQuery(Query), FTarget(Target), FDatabase(Target.GetDatabaseManager()) {
    // 1.
    FOuter = FDatabase->InTransaction();
    FInterval = Query.FCommitInterval;
    // Inside a transaction that is already running none is started here, so Finish, Abort and the
    // destructor leave the outer one alone. The interval is still kept at 1 or more because
    // RowDone divides by it.
    if (FOuter) {
        FInterval = std::max(FInterval, 1);
        return;
    }
    // 2. The default interval is what the data buffers hold; one record
    // larger than that still makes an interval of one row.
    if (!Query.FCommitIntervalSet) {
        const vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
        const int64_t recordSize = std::max<int64_t>(Target.GetPhysicalRecordSize(), 1);
        // With 1,000,000 bytes of buffers and 500-byte records this gives 4000 rows, then capped
        // by the buffer count. A 3,000,000-byte record gives 0, which is raised to 1 below.
        // Widening comes before the doubling so that the product cannot overflow 32 bits.
        const int64_t byMemory = static_cast<int64_t>(engine.MaxDataBufferSize()) * 2 / recordSize;
        FInterval = static_cast<int32_t>(std::min<int64_t>(byMemory, engine.MaxDataBufferCount()));
    }
    FInterval = std::max(FInterval, 1);
    platform::TStringList& tables = Query.TransactionTables();
    tables.Clear();
    tables.Add(Target.GetTableName());
    FDatabase->StartTransaction(false, &tables);
    // Set only once the start has succeeded, so a failed start is never followed by a rollback.
    FActive = true;
}

// Rolls back when the statement ends without Finish or Abort, as on an exception. Rows committed
// by earlier intervals stay. Nothing may escape here, since a throw during unwinding would end the
// program.
TDmlTransaction::~TDmlTransaction() {
    if (!FActive) return;
    FActive = false;
    try {
        FDatabase->RollbackTransaction(false);
    } catch (...) {
        // The error that ended the statement is the one reported.
    }
}

// Asks for the table lock to be kept from 257 rows upward, and only in a transaction started by
// this object.
void TDmlTransaction::LockTableForRows(std::size_t Rows) {
    // Up to this many rows, record locks cost little and leave every other
    // record free for other users while the statement runs.
    constexpr std::size_t kRecordLockedRows = 256;
    if (!FActive || Rows <= kRecordLockedRows || FTarget.GetExclusive() || FTarget.GetMarkedReadOnly()) return;
    vorkelen::TVORKELTableManager* table = FTarget.GetTableManager();
    if (table != nullptr) table->KeepTableLockForTransaction();
}

// Commits the rows so far while the transaction goes on: FActive stays set, so later rows are
// still covered by Finish or the rollback.
void TDmlTransaction::KeepOpenCommit() {
    FDatabase->CommitTransaction(FQuery.FCommitFlush, false, false);
    FTarget.SynchLastUpdateStamps();
}

void TDmlTransaction::RowDone() {
    ++FCount;
    // 3.
    if (!FOuter) {
        // The count is published after the commit, so it covers committed rows only. With an
        // interval of 100 and a failure after row 250, it stays at 200 and the last 50 rows are
        // rolled back.
        if (FCount % FInterval == 0) {
            KeepOpenCommit();
            FQuery.FRowsAffected = FCount;
        }
        return;
    }
    FQuery.FRowsAffected = FCount;
    // An outer transaction is committed in between only when the statement set an interval itself;
    // the default never does that.
    if (FQuery.FCommitIntervalSet && FCount % FInterval == 0) KeepOpenCommit();
}

void TDmlTransaction::Finish() {
    // 4.
    if (!FActive) return;
    // FActive is cleared after the commit, so if the commit throws, the destructor still rolls
    // back.
    FDatabase->CommitTransaction(FQuery.FCommitFlush, true, false);
    FActive = false;
    FQuery.FRowsAffected = FCount;
}

void TDmlTransaction::Abort() {
    // 5.
    if (!FActive) return;
    // Cleared before the rollback, so an error from it reaches the caller without the destructor
    // trying again.
    FActive = false;
    FDatabase->RollbackTransaction(false);
}

// ---- Progress ------------------------------------------------------------------------------

TDmlProgress::TDmlProgress(TVORKELQueryManager& Query, vorkelen::TVORKELCursor& Target, int32_t Total)
    : FQuery(Query), FTotal(Total), FStep(std::max<uint16_t>(Target.GetProgressPercent(), 1)) {}

// Counts a row and returns true when the progress handler asks to stop. With a total of 200 and a
// step of 5, after a report of 0 the next comes at row 10. Without a positive total nothing is
// reported and the result is false.
bool TDmlProgress::Met() {
    ++FMet;
    if (FTotal <= 0) return false;
    const auto percent =
        static_cast<uint16_t>(std::min<int64_t>(static_cast<int64_t>(FMet) * 100 / FTotal, 100));
    if (FLast >= 0 && percent < FLast + FStep) return false;
    return Report(percent);
}

// Sends the final 100 unless it was the last percentage reported; a request to stop is ignored at
// this point.
void TDmlProgress::Complete() {
    if (FLast != 100) Report(100);
}

bool TDmlProgress::Report(uint16_t Percent) {
    FLast = Percent;
    bool abort = false;
    FQuery.DoAbortProgress(Percent, abort);
    return abort;
}

// ---- Change detection ---------------------------------------------------------------------

TNoChangeDetection::TNoChangeDetection(TVORKELQueryManager& Query) {
    // The target table may be opened more than once in a statement, as in a self-join, so every
    // source cursor on the same database and table name is covered, the target's own included.
    TVORKELSourceTable* target = Query.MasterSourceTable();
    for (int32_t i = 0; i < Query.FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = Query.SourceTable(i);
        vorkelen::TVORKELCursor* cursor = table->Cursor();
        if (cursor == nullptr || table->DatabaseManager() != target->DatabaseManager() ||
            vorkellb::CompareAnsiTextNoCase(table->TableName(), target->TableName()) != 0) {
            continue;
        }
        FSaved.emplace_back(cursor, cursor->GetNoCursorChangeDetection());
        cursor->SetNoCursorChangeDetection(true);
    }
}

// Restores in reverse order, so a cursor saved twice ends with its first, original setting.
TNoChangeDetection::~TNoChangeDetection() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) it->first->SetNoCursorChangeDetection(it->second);
}

// ---- Row loop --------------------------------------------------------------------------------

void PrepareRowLoop(TVORKELQueryManager& Query) {
    // The conditions are optimized in two passes, one before and one after the join order is
    // chosen. The join filters come last, when that order is settled.
    const bool where = Query.FWhereExpressionTokens != nullptr;
    if (where) {
        Query.AddWherePlanHeader(true);
        Query.OptimizeWhere(true);
    }
    if (Query.FJoinedResult) Query.OptimizeJoinOrder();
    if (where) {
        Query.AddWherePlanHeader(false);
        Query.OptimizeWhere(false);
    }
    Query.WriteScanPlan();
    if (Query.FJoinedResult) {
        Query.WriteJoinPlan();
        Query.BuildAllJoinFilters();
    }
}

// A missing condition counts as passed. The second one is evaluated only for rows that pass the
// first.
bool RowQualifies(TVORKELQueryManager& Query) {
    if (Query.FScanExpressionTokens != nullptr && !Query.EvaluateScan()) return false;
    if (Query.FTempScanExpressionTokens != nullptr && !Query.EvaluateTempScan()) return false;
    return true;
}

}  // namespace vorkelsq
