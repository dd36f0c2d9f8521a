// What kind of result a SELECT gives: a single grouped row, a simple
// function answered from an index, an order an existing index serves, and
// the choice between a live result (the driver's own cursor with a field
// mapping) and a canned result table; and the reads of result records.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

// SetupLiveFieldMapping cuts names and origins to these limits, so an overlong one is shortened
// and the query goes on.
constexpr std::size_t MaxResultNameLength = 60;
constexpr std::size_t MaxOriginLength = 100;

// The cast is unchecked, so the pointer must really refer to a TVORKELCursor. Null passes through
// as null, which GetResultColumnValue tests for.
vorkelen::TVORKELCursor* CursorOf(vorkelen::TVORKELCursorServices* Cursor) {
    return static_cast<vorkelen::TVORKELCursor*>(Cursor);
}

}  // namespace

// SELECT COUNT(*), MAX(Price) qualifies; a list that mixes a calculated column with a plain one
// does not, and neither does a query with both flags unset.
bool TVORKELQueryManager::IsSingleRowResult() const { return FContainsCalcFields && !FContainsNonCalcFields; }

// Accepts a lone COUNT(*), or a lone MIN or MAX of a plain field with an index for it. The answer
// is returned and also left in FSimpleFunctionResult. FSimpleFunctionIndexPos is written for MIN
// and MAX alone, so after a COUNT(*) it still holds its earlier value.
bool TVORKELQueryManager::IsSimpleFunctionResult() {
    FSimpleFunctionResult = false;
    // The count of one has to be established before ResultField(0) is read below.
    if (FSubQueries.GetCount() != 0 || FSourceTables.GetCount() != 1 || FResultFields.GetCount() != 1) return false;
    const TVORKELResultField* column = ResultField(0);
    if (column->CalculationType == rcCount && column->CountAll) {
        FSimpleFunctionResult = true;
        return true;
    }
    // MIN(Price * 2) stops here: the index look-up below works on a field number, which an
    // expression does not have.
    if ((column->CalculationType != rcMin && column->CalculationType != rcMax) || column->IsExpression) return false;
    const int16_t fields[1] = {static_cast<int16_t>(column->FieldNum)};
    uint8_t position = 0;
    if (!MasterSourceTable()->Cursor()->IndexAvailableForFields(1, fields, false, false, position)) return false;
    FSimpleFunctionIndexPos = position;
    FSimpleFunctionResult = true;
    return true;
}

// Describes the ORDER BY as an index definition and looks for its match among the driver's
// indexes. At most one of FOrderByExistingIndex and FOrderByWalkIndex ends up true, with the
// matching position beside it; with both false no index serves the order. CanProduceLiveResult
// reads these fields, so this must have run before it.
void TVORKELQueryManager::FindOrderByIndex() {
    FOrderByContainsExpressions = false;
    FOrderByIndexPos = 0;
    FOrderByExistingIndex = false;
    FOrderByWalkIndex = false;
    FOrderByWalkIndexPos = 0;
    if (FOrderByFields.GetCount() == 0) return;
    TVORKELSourceTable* driver = MasterSourceTable();
    vorkelcn::TVORKELIndexDefinition wanted;
    wanted.KeyCaseInsensitive = FOrderByCaseInsensitive;
    // The same key fields with every direction turned round: an index that
    // serves the ORDER BY when it is read from its end.
    vorkelcn::TVORKELIndexDefinition reversed;
    reversed.KeyCaseInsensitive = FOrderByCaseInsensitive;
    const int32_t count = std::min<int32_t>(FOrderByFields.GetCount(), vorkelcn::MaxKeyFields);
    wanted.KeyFieldCount = static_cast<uint8_t>(count);
    reversed.KeyFieldCount = static_cast<uint8_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        const auto* item = static_cast<const TVORKELOrderByField*>(FOrderByFields.GetObjectAt(i));
        // An ORDER BY item counts select-list columns from 1, so item 1 is ResultField(0). The
        // column's own FieldNum, used for the key below, is the number in the source table
        // instead.
        if (item->FieldNum < 1 || item->FieldNum > FResultFields.GetCount()) return;
        const TVORKELResultField* column = ResultField(item->FieldNum - 1);
        // An index of the driver holds the driver's fields, so one column from another table rules
        // out every index.
        if (column->SourceTable != driver) return;
        if (column->IsExpression) {
            FOrderByContainsExpressions = true;
            return;
        }
        wanted.KeyFields[static_cast<std::size_t>(i)] = static_cast<int16_t>(column->FieldNum);
        wanted.KeyDescendingFields[static_cast<std::size_t>(i)] = item->Descending;
        if (item->Descending) wanted.KeyDescending = true;
        reversed.KeyFields[static_cast<std::size_t>(i)] = static_cast<int16_t>(column->FieldNum);
        // For ORDER BY City, Price DESC the wanted flags are false, true and the reversed ones
        // true, false, and KeyDescending is set in both. For ORDER BY City alone it is set in the
        // reversed definition and not in the wanted one.
        reversed.KeyDescendingFields[static_cast<std::size_t>(i)] = !item->Descending;
        if (!item->Descending) reversed.KeyDescending = true;
    }
    // Tested after the loop, so that FOrderByContainsExpressions is still filled in for these
    // queries. Rows from merged queries do not come through the driver's index, so it could not
    // order them.
    if (FMergeQueries.GetCount() != 0 || FHasExpressions) return;
    vorkelen::TVORKELCursor& cursor = *driver->Cursor();
    const bool compareDescending = !(FAutoOrderedResult && SubSelectType == TVORKELSubSelectType::stSubSelect);
    // The position of the driver's first index whose definition matches
    // Wanted; -1 when none does.
    auto findIndex = [&](const vorkelcn::TVORKELIndexDefinition& Wanted, bool CompareDescending) {
        // The bound is inclusive: positions 0 to GetIndexCount() are tried, and those without a
        // definition are skipped.
        for (uint8_t position = 0; position <= cursor.GetIndexCount(); ++position) {
            const vorkelcn::TVORKELIndexDefinition* index = cursor.GetIndexDefinition(position);
            if (index != nullptr && cursor.CompareIndexDefinitions(&Wanted, index, true, CompareDescending)) {
                return static_cast<int32_t>(position);
            }
        }
        return int32_t{-1};
    };
    if (const int32_t position = findIndex(wanted, compareDescending); position >= 0) {
        // Without TOP a canned result reads in physical order, which
        // costs no more than reading through the index forwards.
        FOrderByExistingIndex = true;
        FOrderByIndexPos = static_cast<uint8_t>(position);
        return;
    }
    // With directions left out of the comparison, the reversed definition equals the wanted one,
    // so a second search would find nothing new.
    if (!compareDescending) return;
    if (const int32_t position = findIndex(reversed, true); position >= 0) {
        FOrderByWalkIndex = true;
        FOrderByWalkIndexPos = static_cast<uint8_t>(position);
    }
}

// Compares database and table names instead of pointers, since the table passed in may belong to
// another query with its own source table objects. Letter case is ignored, and null counts as not
// read.
bool TVORKELQueryManager::ReadsTable(const TVORKELSourceTable* SourceTable) const {
    if (SourceTable == nullptr) return false;
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        const TVORKELSourceTable* table = this->SourceTable(i);
        if (vorkellb::CompareAnsiTextNoCase(table->DatabaseName(), SourceTable->DatabaseName()) == 0 &&
            vorkellb::CompareAnsiTextNoCase(table->TableName(), SourceTable->TableName()) == 0) {
            return true;
        }
    }
    return false;
}

// Starts at the parent, so the query's own type plays no part, and climbs to the outermost
// statement: a sub-select nested two levels inside an UPDATE is still checked against the updated
// table.
bool TVORKELQueryManager::ReadsChangedTable() const {
    for (const TVORKELQueryManager* query = FParentQuery; query != nullptr; query = query->FParentQuery) {
        const bool changes =
            query->FQueryType == qtInsert || query->FQueryType == qtUpdate || query->FQueryType == qtDelete;
        if (changes && ReadsTable(query->MasterSourceTable())) return true;
    }
    return false;
}

// A live result shows the driver's own rows, so whatever joins, groups, merges, limits or reorders
// rows forces a canned table. An order served by walking an index backwards also ends up canned,
// because FOrderByExistingIndex is false then.
bool TVORKELQueryManager::CanProduceLiveResult() {
    if (!WantLiveResult) return false;
    if (!FResultTableName.empty() || FDistinctResult || FSourceTables.GetCount() > 1) return false;
    if (FGroupedResult || FGroupByFields.GetCount() != 0 || IsSingleRowResult() || FHasHavingExpression) return false;
    if (FOrderByFields.GetCount() != 0 && (!FOrderByExistingIndex || FOrderByContainsExpressions)) return false;
    // A negative FTopRows means no TOP, so TOP 0 also counts as a limit.
    if (FHasBlobExpressions || FTopRows >= 0) return false;
    if (FMergeQueries.GetCount() != 0 || FSubQueries.GetCount() != 0) return false;
    switch (SubSelectType) {
        case TVORKELSubSelectType::stNone:
            return true;
        case TVORKELSubSelectType::stSubSelect:
            // A statement that changes a table this query reads must decide
            // every row against the table as it was: the rows are copied first.
            return !FHasExpressions && !ReadsChangedTable();
        case TVORKELSubSelectType::stInsertSelect:
            // Just the direct parent is looked at here. Inserting into a table while reading it
            // live could bring the new rows back into the read, and without a parent the answer is
            // no.
            return FParentQuery != nullptr && !ReadsTable(FParentQuery->MasterSourceTable());
    }
    return false;
}

// Builds one field definition per result column and hands the list to the driver's cursor, which
// then presents the select list instead of its stored fields. Plain columns start from a copy of
// the source definition; calculated ones are filled in from the column.
void TVORKELQueryManager::SetupLiveFieldMapping() {
    TVORKELSourceTable* driver = MasterSourceTable();
    vorkelen::TVORKELCursor& cursor = *driver->Cursor();
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField* column = ResultField(i);
        auto definition = std::make_unique<vorkelcn::TVORKELFieldDefinition>();
        if (column->IsExpression || column->CalculationType != rcNone) {
            definition->DataType = column->ResultDataType;
            definition->SubType = column->ResultSubType;
            if (column->ResultDataType == vorkelcn::dtString) {
                // The data size of a string counts one byte more than its length: size 21 gives
                // Length 20. Byte fields below have no such extra byte.
                definition->Length = static_cast<uint16_t>(column->ResultDataSize - 1);
            } else if (column->ResultDataType == vorkelcn::dtBytes || column->ResultDataType == vorkelcn::dtVarBytes) {
                definition->Length = column->ResultDataSize;
            }
            if (column->ResultDataType == vorkelcn::dtBcd) definition->Decimals = column->ResultDataDecimals;
            definition->ExpressionField = true;
            definition->ExpressionTokens = column->ExpressionTokens;
            definition->FieldNum = column->ResultNum;
        } else {
            const vorkelcn::TVORKELFieldDefinition* source = cursor.GetFieldDefinitionByNumber(column->FieldNum);
            *definition = *source;
            definition->FieldOrigin =
                vorkellb::CutTextAtChar(driver->TableName() + "." + source->FieldName, MaxOriginLength);
            // Keeps the source number before FieldNum is replaced by the column's place in the
            // result. If source field 3 is the first result column, OriginFieldNum is 3 and
            // FieldNum is 1.
            definition->OriginFieldNum = source->FieldNum;
            definition->FieldDatabaseOrigin =
                vorkellb::CutTextAtChar(driver->DatabaseManager() != nullptr ? driver->DatabaseManager()->Directory()
                                                                             : driver->DatabaseName(),
                                        MaxOriginLength);
            definition->FieldNum = column->ResultNum;
        }
        definition->FieldName = vorkellb::CutTextAtChar(column->ResultName, MaxResultNameLength);
        // Taken before the move below empties the pointer. The objects stay where they are when
        // the vectors grow, so the addresses hold until SetFieldMapping is called.
        pointers.push_back(definition.get());
        definitions.push_back(std::move(definition));
    }
    cursor.SetFieldMapping(static_cast<uint16_t>(pointers.size()), pointers.data());
}

// Loads one field of a result record into the token. Without an open result or a record the token
// becomes null and no error is raised.
void TVORKELQueryManager::GetResultColumnValue(const uint8_t* RecordBuffer, TVORKELExprToken& ExpToken) {
    vorkelen::TVORKELCursor* cursor = CursorOf(FResultCursor);
    if (cursor == nullptr || RecordBuffer == nullptr) {
        ExpToken.IsNull = true;
        return;
    }
    // The token names a field of the stored record, as the read below does:
    // a result column's number in a result table, the source field's own
    // number in a live result (whose select list maps the fields otherwise).
    const vorkelcn::TVORKELFieldDefinition* field = cursor->GetPhysicalFieldDefinitionByNumber(ExpToken.FieldNumber);
    // A fixed-size token must match the stored field before the cursor fills it; strings and blobs
    // are left at their own size.
    if (field->DataType != vorkelcn::dtBlob && field->DataType != vorkelcn::dtString &&
        ExpToken.DataSize() != field->DataSize) {
        ExpToken.ChangeDataSize(field->DataSize);
    }
    cursor->EvaluateField(RecordBuffer, ExpToken);
}

// The expression and locale come from this query, while the field values come from ResultQuery,
// which may be another one. The outcome is left in ExpToken itself, where EvaluateHaving picks it
// up.
void TVORKELQueryManager::EvaluateOnResultRecord(TVORKELQueryManager* ResultQuery, const uint8_t* RecordBuffer,
                                                 TVORKELExprToken* ExpToken) {
    vorkellb::EvaluateExpression(ExpToken, RecordBuffer, FLocaleID,
                                 [ResultQuery](const uint8_t* Record, TVORKELExprToken& Token) {
                                     ResultQuery->GetResultColumnValue(Record, Token);
                                 });
}

bool TVORKELQueryManager::EvaluateHaving(const uint8_t* RecordBuffer) {
    // Without a HAVING clause each row passes.
    if (FHavingExpressionTokens == nullptr) return true;
    EvaluateOnResultRecord(this, RecordBuffer, FHavingExpressionTokens);
    uint16_t value = 0;
    // The truth value is a two-byte number, and anything but zero keeps the row. Copying the bytes
    // makes no demand on the alignment of the value buffer.
    std::memcpy(&value, FHavingExpressionTokens->Value(), sizeof(value));
    return value != 0;
}

}  // namespace vorkelsq
