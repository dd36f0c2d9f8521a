// The grouped generators' per-row work on field bytes: the grouping columns
// of a row written as building the row writes them, and a row's aggregate
// inputs merged into its group's record in place, with the same widening,
// wrapping and comparison rules as merging built rows (aggregate_merge.cpp).
//
// Record layout (result and source records alike): per field a null-flag
// byte (1 = value) at the definition's Offset, the value behind it.
#include "engine/sql/execute/aggregate/direct_aggregates.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/support/text/collation.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"

namespace vorkelsq {

namespace {

using vorkelcn::TVORKELFieldDefinition;

// A source value is taken with at most this many bytes, as building a row
// takes it.
constexpr std::size_t MaxValueBytes = 513;

bool IsOneOf(uint8_t Type, std::initializer_list<uint8_t> Types) {
    return std::find(Types.begin(), Types.end(), Type) != Types.end();
}

// Types whose value is its bytes: copied, added or compared as numbers.
bool IsNumberType(uint8_t Type) {
    // BCD is left out, so a BCD column can still be grouped by, since PlanColumn accepts it
    // separately there, but its SUM, AVG, MIN and MAX are refused and the statement takes the
    // general path.
    return IsOneOf(Type, {vorkelcn::dtSmallInt, vorkelcn::dtWord, vorkelcn::dtInteger, vorkelcn::dtLargeInt,
                          vorkelcn::dtFloat, vorkelcn::dtDate, vorkelcn::dtTime, vorkelcn::dtTimestamp});
}

// Date and time are missing although AddValue treats them as 32-bit integers too, so a sum that
// changes their type goes through CastNativeValue instead of the plain widening.
bool IsIntegerType(uint8_t Type) {
    return IsOneOf(Type, {vorkelcn::dtSmallInt, vorkelcn::dtWord, vorkelcn::dtInteger, vorkelcn::dtLargeInt});
}

// Widens to 64 bits with the sign rule of the stored type: the bytes FF FF give -1 as dtSmallInt
// but 65535 as dtWord. The default branch reads eight bytes, so callers must pass only types that
// IsIntegerType accepts.
int64_t ReadInteger(const uint8_t* Value, uint8_t Type) {
    switch (Type) {
        case vorkelcn::dtSmallInt: return platform::ReadLE<int16_t>(Value);
        case vorkelcn::dtWord: return platform::ReadLE<uint16_t>(Value);
        case vorkelcn::dtInteger: return platform::ReadLE<int32_t>(Value);
        default: return platform::ReadLE<int64_t>(Value);
    }
}

// Two's-complement addition without signed overflow.
template <typename T, typename U>
void AddWrapped(uint8_t* Accumulator, const uint8_t* Value) {
    // The sum is formed in the unsigned type and cut back to the width of T, so an overflow wraps:
    // 2147483647 + 1 becomes -2147483648 for int32_t, and 65535 + 1 becomes 0 for uint16_t.
    const auto sum = static_cast<U>(static_cast<U>(platform::ReadLE<T>(Accumulator)) +
                                    static_cast<U>(platform::ReadLE<T>(Value)));
    platform::WriteLE<T>(Accumulator, 0, static_cast<T>(sum));
}

// Accumulator += Value, both of Type.
void AddValue(uint8_t Type, uint8_t* Accumulator, const uint8_t* Value) {
    // Accumulator and Value must already have the same type and width, which is why
    // MergeCurrentRow widens the source value first. A type without a case leaves the accumulator
    // as it was; the plan lets only number types get here.
    switch (Type) {
        case vorkelcn::dtDate:
        case vorkelcn::dtInteger:
        case vorkelcn::dtTime: AddWrapped<int32_t, uint32_t>(Accumulator, Value); break;
        case vorkelcn::dtSmallInt: AddWrapped<int16_t, uint16_t>(Accumulator, Value); break;
        case vorkelcn::dtWord: AddWrapped<uint16_t, uint16_t>(Accumulator, Value); break;
        case vorkelcn::dtFloat:
        case vorkelcn::dtTimestamp:
            platform::WriteLE<double>(Accumulator, 0,
                                      platform::ReadLE<double>(Accumulator) + platform::ReadLE<double>(Value));
            break;
        case vorkelcn::dtLargeInt: AddWrapped<int64_t, uint64_t>(Accumulator, Value); break;
        default: break;
    }
}

template <typename T>
int CompareNumbers(const uint8_t* A, const uint8_t* B) {
    const T a = platform::ReadLE<T>(A);
    const T b = platform::ReadLE<T>(B);
    // Two comparisons instead of a subtraction, because the difference of two far-apart integers
    // may not fit the int that is returned.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareValues(uint8_t Type, const uint8_t* A, const uint8_t* B) {
    switch (Type) {
        case vorkelcn::dtSmallInt: return CompareNumbers<int16_t>(A, B);
        case vorkelcn::dtWord: return CompareNumbers<uint16_t>(A, B);
        case vorkelcn::dtInteger:
        case vorkelcn::dtDate:
        case vorkelcn::dtTime: return CompareNumbers<int32_t>(A, B);
        case vorkelcn::dtLargeInt: return CompareNumbers<int64_t>(A, B);
        // Reached for dtFloat and dtTimestamp, both stored as doubles; PlanColumn keeps every type
        // outside IsNumberType away from this comparison.
        default: return CompareNumbers<double>(A, B);
    }
}

// Adds 1 to the INTEGER count at Flag (a NULL count becomes 1).
void CountOne(uint8_t* Flag) {
    // The stored number is read only when the flag is set, so bytes left behind a NULL flag never
    // enter the count. The addition is unsigned to wrap rather than overflow.
    const uint32_t count = *Flag != 0 ? static_cast<uint32_t>(platform::ReadLE<int32_t>(Flag + 1)) + 1u : 1u;
    platform::WriteLE<int32_t>(Flag + 1, 0, static_cast<int32_t>(count));
    *Flag = 1;
}

}  // namespace

// Each early return leaves FUsable false, so a partly filled plan is never reported as usable. For
// grouped rows the cursor must already stand on the grouping index, as GenerateGroupedRows
// arranges with SetIndexName before it constructs this object.
TDirectAggregates::TDirectAggregates(TVORKELQueryManager& Query, bool Grouped) : FQuery(Query) {
    vorkelen::TVORKELCursor& result = Query.CannedResultCursor();
    for (uint16_t field = 1; field <= result.GetFieldCount(); ++field) {
        // BLOB values stay open in their records and are merged through the cursor.
        if (result.GetFieldDefinition(field)->DataType == vorkelcn::dtBlob) return;
    }
    std::vector<uint16_t> keyFields;
    if (Grouped) {
        const vorkelcn::TVORKELIndexDefinition* index = result.GetIndexDefinition(result.GetIndexPos());
        // Without key fields there is nothing to tell which columns make the group, so grouped
        // rows cannot be planned.
        if (index == nullptr || index->KeyFieldCount == 0) return;
        for (uint8_t k = 0; k < index->KeyFieldCount; ++k) {
            // Only a positive entry can be matched against a ResultNum, since fields are numbered
            // from 1.
            if (index->KeyFields[k] <= 0) return;
            keyFields.push_back(static_cast<uint16_t>(index->KeyFields[k]));
        }
    }
    for (int32_t i = 0; i < Query.FResultFields.GetCount(); ++i) {
        const uint16_t resultNum = Query.ResultField(i)->ResultNum;
        const bool grouping = std::find(keyFields.begin(), keyFields.end(), resultNum) != keyFields.end();
        // One column that cannot be planned rejects the whole plan; direct and general merging are
        // not mixed within a record.
        if (!PlanColumn(i, grouping)) return;
    }
    // Every key field must be a planned grouping column.
    for (const uint16_t key : keyFields) {
        // WriteGroupColumns writes only planned columns. With key fields 1 and 3 but only 1
        // planned, field 3 of the key row would still hold an earlier row's value and the look-up
        // could find the wrong group.
        const bool planned = std::any_of(FGroupColumns.begin(), FGroupColumns.end(),
                                         [key](const TColumn& Column) { return Column.ResultNum == key; });
        if (!planned) return;
    }
    FUsable = true;
}

// Returns true when the column is planned or needs no work per row, and false when the bytes alone
// cannot reproduce the general path. Grouping columns go to FGroupColumns, aggregates to
// FAggregateColumns.
bool TDirectAggregates::PlanColumn(int32_t Index, bool GroupingColumn) {
    const TVORKELResultField& column = *FQuery.ResultField(Index);
    vorkelen::TVORKELCursor& result = FQuery.CannedResultCursor();
    if (column.IsExpression) {
        // Aggregate expressions are evaluated on the finished record; other
        // computed columns are evaluated on every row.
        return (column.IsAggregateExpression || column.ExpressionTokens == nullptr) && !GroupingColumn;
    }
    // A plain column outside the key keeps the value of the group's first row, because
    // MergeCurrentRow touches only the aggregate columns.
    if (column.CalculationType == rcNone && !GroupingColumn) return true;

    TColumn plan;
    plan.ResultNum = column.ResultNum;
    const TVORKELFieldDefinition& target = *result.GetFieldDefinition(column.ResultNum);
    plan.ResultOffset = target.Offset;
    plan.ResultSize = target.DataSize;
    plan.ResultType = target.DataType;
    plan.ResultDecimals = target.DataDecimals;

    // Source stays null here, which MergeCurrentRow takes as the sign to count the row without a
    // NULL test.
    if (column.CountAll) {
        if (column.CalculationType != rcCount || target.DataType != vorkelcn::dtInteger) return false;
        plan.Kind = TKind::Count;
        FAggregateColumns.push_back(plan);
        return true;
    }
    TVORKELSourceTable* table = column.SourceTable;
    if (table == nullptr || table->Cursor() == nullptr || column.FieldNum == 0) return false;
    vorkelen::TVORKELCursor& sourceCursor = *table->Cursor();
    const TVORKELFieldDefinition* source = sourceCursor.GetPhysicalFieldDefinitionByNumber(column.FieldNum);
    const TVORKELFieldDefinition* logical = sourceCursor.GetFieldDefinition(column.FieldNum);
    // The value is read straight from the record at the physical offset, so the physical type must
    // be the one the cursor presents. The size limit keeps a text value within the fixed buffers
    // used later.
    if (source == nullptr || logical == nullptr || logical->DataType != source->DataType ||
        source->DataType == vorkelcn::dtBlob || source->DataSize > MaxValueBytes) {
        return false;
    }
    plan.Source = table;
    plan.SourceOffset = source->Offset;
    plan.SourceSize = source->DataSize;
    plan.SourceType = source->DataType;
    plan.SourceDecimals = source->DataDecimals;
    // The value is stored as the column's own type, converted when it differs.
    const bool storedAsColumnType =
        column.ResultDataType == target.DataType ||
        (column.ResultDataType == vorkelcn::dtUnknown && source->DataType == target.DataType);

    switch (column.CalculationType) {
        case rcNone:
            // Only grouping columns reach this case, as other plain columns have returned above.
            if (!storedAsColumnType || source->DataType != target.DataType) return false;
            if (source->DataType == vorkelcn::dtString) {
                plan.Kind = TKind::Text;
            } else if (source->DataType == vorkelcn::dtBoolean) {
                plan.Kind = TKind::Boolean;
            } else if (IsNumberType(source->DataType) || source->DataType == vorkelcn::dtBcd) {
                // WriteGroupColumns copies ResultSize bytes out of the source field, so unequal
                // sizes would read or leave the wrong bytes. Text needs no such check because
                // PutField stores it.
                if (source->DataSize != target.DataSize) return false;
                plan.Kind = TKind::Copy;
            } else {
                return false;
            }
            FGroupColumns.push_back(plan);
            // One byte for the null flag plus the value: source fields of 4 and 21 bytes add 5 +
            // 22 = 27. CopySourceBytes must advance by the same widths, as callers size their
            // buffer from this total.
            FSourceBytesSize += 1u + plan.SourceSize;
            return true;
        case rcCount:
            if (target.DataType != vorkelcn::dtInteger || GroupingColumn) return false;
            plan.Kind = TKind::Count;
            break;
        case rcSum:
        case rcRunSum:
        case rcAvg:
            // The result must have the type the column itself declares, so that a single
            // conversion from source to result is enough before adding.
            if (!IsNumberType(source->DataType) || !IsNumberType(target.DataType) ||
                column.ResultDataType != target.DataType || column.ResultDataSize > 16 || GroupingColumn) {
                return false;
            }
            // AVG is gathered as a sum in its own field and a count in another; the quotient is
            // not formed here but when the finished record is completed.
            if (column.CalculationType == rcAvg) {
                if (column.CountNum == 0) return false;
                const TVORKELFieldDefinition& count = *result.GetFieldDefinition(column.CountNum);
                if (count.DataType != vorkelcn::dtInteger) return false;
                plan.CountOffset = count.Offset;
                plan.HasCount = true;
            }
            plan.Kind = TKind::Sum;
            break;
        case rcMin:
        case rcMax:
            if (source->DataType == vorkelcn::dtString && target.DataType == vorkelcn::dtString &&
                column.ResultDataType == vorkelcn::dtString && !GroupingColumn) {
                // Compared in their stored form by the statement's collation.
                plan.Kind = column.CalculationType == rcMin ? TKind::MinText : TKind::MaxText;
                // PutField writes at the column's place in a whole record, so the scratch buffer
                // has the full record size. All text columns share it, which works because each
                // reads its own field back right after storing it.
                FTextRecord.assign(result.GetRecordSize(), 0);
                break;
            }
            // Numeric MIN and MAX compare and copy the source bytes unconverted, so type and size
            // must match exactly.
            if (!IsNumberType(source->DataType) || source->DataType != target.DataType || !storedAsColumnType ||
                source->DataSize != target.DataSize || GroupingColumn) {
                return false;
            }
            plan.Kind = column.CalculationType == rcMin ? TKind::Min : TKind::Max;
            break;
        default:
            return false;
    }
    FAggregateColumns.push_back(plan);
    return true;
}

// Row must be a record buffer of the result cursor, and the source tables must stand on the row
// wanted.
void TDirectAggregates::WriteGroupColumns(uint8_t* Row) const {
    for (const TColumn& column : FGroupColumns) {
        const uint8_t* flag = column.Source->CurRecordBuffer() + column.SourceOffset;
        uint8_t* target = Row + column.ResultOffset;
        if (*flag == 0) {
            // The caller reuses one row buffer, so the previous row's value is cleared and each
            // NULL leaves the same bytes.
            std::memset(target + 1, 0, column.ResultSize);
            *target = 0;
            continue;
        }
        switch (column.Kind) {
            case TKind::Copy:
                std::memcpy(target + 1, flag + 1, column.ResultSize);
                *target = 1;
                break;
            case TKind::Boolean:
                // Any nonzero value is stored as 1, so source values 1 and 65535 fall into one
                // group although their source bytes differ.
                platform::WriteLE<uint16_t>(target + 1, 0, platform::ReadLE<uint16_t>(flag + 1) == 0 ? 0 : 1);
                *target = 1;
                break;
            default: {
                // Text: up to its terminating zero within the field, stored
                // through the result cursor (trimming, length and emptiness
                // rules of the column).
                std::array<char, MaxValueBytes + 8> text{};
                const auto* value = reinterpret_cast<const char*>(flag + 1);
                // A value filling its whole field may have no terminating zero, so the search
                // stops at the field size. The zeroed buffer is 8 bytes longer than the limit,
                // which leaves the copy terminated.
                const std::size_t length = std::min(strnlen(value, column.SourceSize), MaxValueBytes);
                std::memcpy(text.data(), value, length);
                FQuery.CannedResultCursor().PutField(column.ResultNum, Row, text.data(), false, false);
                break;
            }
        }
    }
}

// Bytes are taken raw, without the clearing, trimming or Boolean rules of WriteGroupColumns. Two
// rows of one group can therefore differ here, and the caller then falls back on the key look-up.
void TDirectAggregates::CopySourceBytes(uint8_t* Bytes) const {
    for (const TColumn& column : FGroupColumns) {
        std::memcpy(Bytes, column.Source->CurRecordBuffer() + column.SourceOffset, 1u + column.SourceSize);
        Bytes += 1u + column.SourceSize;
    }
}

// Accumulator must already hold the group's built first row. For later values 5, NULL and 7,
// COUNT(*) grows by 3, COUNT of the column by 2, SUM by 12 and the count behind AVG by 2.
void TDirectAggregates::MergeCurrentRow(uint8_t* Accumulator) const {
    for (const TColumn& column : FAggregateColumns) {
        const uint8_t* value = nullptr;
        if (column.Source != nullptr) {
            const uint8_t* flag = column.Source->CurRecordBuffer() + column.SourceOffset;
            // A NULL value changes nothing.
            if (*flag == 0) continue;
            value = flag + 1;
        }
        uint8_t* flag = Accumulator + column.ResultOffset;
        uint8_t* accumulated = flag + 1;
        switch (column.Kind) {
            case TKind::Count:
                CountOne(flag);
                break;
            case TKind::Sum: {
                std::array<uint8_t, 32> widened{};
                if (column.SourceType == column.ResultType) {
                    std::memcpy(widened.data(), value, column.ResultSize);
                } else if (IsIntegerType(column.SourceType) &&
                           (column.ResultType == vorkelcn::dtLargeInt ||
                            (column.ResultType == vorkelcn::dtInteger && column.SourceSize < 4))) {
                    // A wider integer holds the value as it is.
                    const int64_t number = ReadInteger(value, column.SourceType);
                    if (column.ResultType == vorkelcn::dtLargeInt) {
                        platform::WriteLE<int64_t>(widened.data(), 0, number);
                    } else {
                        platform::WriteLE<int32_t>(widened.data(), 0, static_cast<int32_t>(number));
                    }
                } else {
                    // The conversion works in place: the source bytes go in, and the same buffer
                    // holds the result type afterwards. This covers, for example, an integer
                    // summed as a float.
                    std::memcpy(widened.data(), value, column.SourceSize);
                    vorkellb::CastNativeValue(column.SourceType, column.SourceSize, column.SourceDecimals,
                                              widened.data(), column.ResultDecimals, column.ResultSize,
                                              column.ResultType);
                }
                if (*flag != 0) {
                    AddValue(column.ResultType, accumulated, widened.data());
                } else {
                    // A NULL sum has no value to add to, so the first value replaces whatever
                    // bytes lie behind the flag.
                    std::memcpy(accumulated, widened.data(), column.ResultSize);
                    *flag = 1;
                }
                // Counted only for values that entered the sum, since NULL inputs have already
                // been skipped; the two stay in step for the later division.
                if (column.HasCount) CountOne(Accumulator + column.CountOffset);
                break;
            }
            case TKind::Min:
            case TKind::Max: {
                const int order = *flag != 0 ? CompareValues(column.ResultType, value, accumulated) : 0;
                // A NULL accumulator takes the value whatever the order says. Otherwise the
                // comparison is strict, so an equal value changes nothing: for MIN, 3 against 5
                // replaces it, 5 against 5 does not.
                if (*flag == 0 || (column.Kind == TKind::Min ? order < 0 : order > 0)) {
                    std::memcpy(accumulated, value, column.ResultSize);
                    *flag = 1;
                }
                break;
            }
            case TKind::MinText:
            case TKind::MaxText: {
                // The value as building the row stores it (length, trimming);
                // an empty stored text is NULL and changes nothing.
                std::array<char, MaxValueBytes + 8> text{};
                const auto* source = reinterpret_cast<const char*>(value);
                std::memcpy(text.data(), source, std::min(strnlen(source, column.SourceSize), MaxValueBytes));
                // The candidate goes into the scratch record, not the accumulator, so the group's
                // value survives if the candidate loses or turns out NULL.
                FQuery.CannedResultCursor().PutField(column.ResultNum, FTextRecord.data(), text.data(), false, false);
                const uint8_t* stored = FTextRecord.data() + column.ResultOffset;
                if (*stored == 0) break;
                if (*flag != 0) {
                    const int order = vorkellb::CompareLocaleText(FQuery.LocaleID(),
                                                                  reinterpret_cast<const char*>(stored + 1),
                                                                  reinterpret_cast<const char*>(accumulated), false, 0);
                    // When the collation finds two spellings equal, the one met first stays in the
                    // group.
                    if (column.Kind == TKind::MinText ? order >= 0 : order <= 0) break;
                }
                // Both records share one layout, so the stored field can be copied whole,
                // including the bytes after the text.
                std::memcpy(accumulated, stored + 1, column.ResultSize);
                *flag = 1;
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace vorkelsq
