// One result record of a canned SELECT, built from the current joined row:
// plain columns read from their source rows, values prepared by their
// aggregate calculation (widened sums, AVG and STDDEV with their hidden
// count and sum columns, COUNT as 1), LIST values as BLOB text, and
// computed columns evaluated on the source rows.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

// A value is taken with at most this many bytes; the work buffer has room
// for the widest converted form as well.
constexpr std::size_t kMaxValueBytes = 513;
constexpr std::size_t kWorkBufferSize = 520;
// A computed value keeps its first 512 bytes.
constexpr int32_t kMaxComputedBytes = 512;

using TWorkBuffer = std::array<uint8_t, kWorkBufferSize>;

// The value as a float: integers by value, BCD through its currency value.
double ValueAsFloat(const uint8_t* Value, uint8_t DataType, uint16_t DataSize, uint8_t DataDecimals) {
    switch (DataType) {
        case vorkelcn::dtSmallInt: return platform::ReadLE<int16_t>(Value);
        case vorkelcn::dtWord: return platform::ReadLE<uint16_t>(Value);
        case vorkelcn::dtInteger:
        case vorkelcn::dtDate:
        case vorkelcn::dtTime: return platform::ReadLE<int32_t>(Value);
        case vorkelcn::dtLargeInt: return static_cast<double>(platform::ReadLE<int64_t>(Value));
        case vorkelcn::dtFloat:
        case vorkelcn::dtTimestamp: return platform::ReadLE<double>(Value);
        case vorkelcn::dtBcd:
            return static_cast<double>(vorkellb::BcdToCurrency(Value)) / 10000.0;
        default: {
            TWorkBuffer work{};
            std::memcpy(work.data(), Value, std::min<std::size_t>(DataSize, kMaxValueBytes));
            vorkellb::CastNativeValue(DataType, DataSize, DataDecimals, work.data(), 0, 8, vorkelcn::dtFloat);
            return platform::ReadLE<double>(work.data());
        }
    }
}

// Writes an integer in the form of a counting column's type.
void WriteCount(uint8_t* Buffer, uint8_t DataType, int64_t Value) {
    switch (DataType) {
        case vorkelcn::dtLargeInt: platform::WriteLE<int64_t>(Buffer, 0, Value); break;
        case vorkelcn::dtFloat: platform::WriteLE<double>(Buffer, 0, static_cast<double>(Value)); break;
        case vorkelcn::dtSmallInt: platform::WriteLE<int16_t>(Buffer, 0, static_cast<int16_t>(Value)); break;
        case vorkelcn::dtWord: platform::WriteLE<uint16_t>(Buffer, 0, static_cast<uint16_t>(Value)); break;
        default: platform::WriteLE<int32_t>(Buffer, 0, static_cast<int32_t>(Value)); break;
    }
}

// The bytes a BLOB column receives for a value: strings and memos up to
// their terminating zero, anything else its bytes.
std::size_t BlobContentLength(const TVORKELExprToken& Value) {
    const auto size = static_cast<std::size_t>(std::max(Value.DataSize(), 0));
    const bool text = Value.DataType == vorkelcn::dtString ||
                      (Value.DataType == vorkelcn::dtBlob && Value.SubType == vorkelcn::stMemo);
    if (!text || Value.Value() == nullptr) return Value.Value() == nullptr ? 0 : size;
    return strnlen(reinterpret_cast<const char*>(Value.Value()), size);
}

// How a column's value reaches the result record.
enum : uint8_t {
    kCopyUnknown = 0,
    // Read into a token and stored as its calculation wants it.
    kCopyThroughToken,
    // The stored bytes of the source field written with PutField.
    kCopyPutField,
    // The stored bytes copied as PutField would write them: a field whose
    // value PutField takes unchanged (no text, BOOLEAN or BLOB), the null
    // flag made 0 or 1 and a NULL's value zeroed.
    kCopyBytes,
};

bool IsStoredSystemField(const vorkelcn::TVORKELFieldDefinition& Field) {
    return Field.FieldNum == vorkelcn::RecordIDStoredFieldNum || Field.FieldNum == vorkelcn::RecordHashStoredFieldNum;
}

// How Column, read from its source field Source, is written: a column that
// only carries its source field's value into a field of the same type and
// size takes the stored bytes straight from the source record, through the
// same write as a value read into a token first would take (texts trimmed
// and cut alike, booleans made 0 or 1, an empty text or a null flag stored
// as NULL).
uint8_t ColumnCopyKind(vorkelen::TVORKELCursor& Result, const TVORKELResultField& Column,
                       const vorkelcn::TVORKELFieldDefinition& Source, vorkelen::TVORKELCursor& SourceCursor,
                       bool ResultComputes, const vorkelcn::TVORKELFieldDefinition*& Target, uint16_t& StoredOffset) {
    if (Column.CalculationType != rcNone || Column.ResultDataType == vorkelcn::dtBlob) return kCopyThroughToken;
    const vorkelcn::TVORKELFieldDefinition& stored = *SourceCursor.GetPhysicalFieldDefinitionByNumber(Column.FieldNum);
    if (Source.DataType != stored.DataType || stored.DataType == vorkelcn::dtBlob) return kCopyThroughToken;
    if (Column.ResultDataType != stored.DataType && Column.ResultDataType != vorkelcn::dtUnknown) {
        return kCopyThroughToken;
    }
    if (IsStoredSystemField(stored)) return kCopyThroughToken;
    const vorkelcn::TVORKELFieldDefinition& target = *Result.GetFieldDefinition(Column.ResultNum);
    if (target.DataType != stored.DataType || target.DataSize != stored.DataSize || target.ExpressionField) {
        return kCopyThroughToken;
    }
    Target = &target;
    StoredOffset = stored.Offset;
    const bool unchanged = stored.DataType != vorkelcn::dtString && stored.DataType != vorkelcn::dtBoolean;
    return unchanged && !ResultComputes && !IsStoredSystemField(target) ? kCopyBytes : kCopyPutField;
}

// True when the result has a computed field, which every PutField evaluates.
bool ResultComputesFields(vorkelen::TVORKELCursor& Result) {
    for (uint16_t i = 1; i <= Result.GetFieldCount(); ++i) {
        if (Result.GetFieldDefinition(i)->ExpressionField) return true;
    }
    return false;
}

}  // namespace

vorkelen::TVORKELCursor& TVORKELQueryManager::CannedResultCursor() const {
    return *static_cast<vorkelen::TVORKELCursor*>(FResultCursor);
}

void TVORKELQueryManager::WriteResultBlob(uint16_t FieldNum, uint8_t* Record, const void* Data, int64_t Size) {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    int32_t current = 0;
    result.OpenBlob(FieldNum, Record, 2, false, false, current);
    if (current > 0) result.TruncateBlob(FieldNum, Record, 0, false);
    if (Size > 0) result.PutBlob(FieldNum, Record, 0, Data, Size, false);
}

void TVORKELQueryManager::StoreResultValue(const TVORKELResultField& Column, uint8_t* Record, const uint8_t* Value,
                                           uint8_t DataType, uint16_t DataSize, uint8_t DataDecimals) {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    TWorkBuffer work{};
    auto putCount = [&](uint16_t FieldNum) {
        TWorkBuffer one{};
        WriteCount(one.data(), result.GetFieldDefinition(FieldNum)->DataType, 1);
        result.PutField(FieldNum, Record, one.data(), false, false);
    };
    switch (Column.CalculationType) {
        case rcCount:
            putCount(Column.ResultNum);
            return;
        case rcStdDev: {
            const double value = ValueAsFloat(Value, DataType, DataSize, DataDecimals);
            platform::WriteLE<double>(work.data(), 0, value);
            if (Column.SumNum != 0) result.PutField(Column.SumNum, Record, work.data(), false, false);
            platform::WriteLE<double>(work.data(), 0, value * value);
            result.PutField(Column.ResultNum, Record, work.data(), false, false);
            if (Column.CountNum != 0) putCount(Column.CountNum);
            return;
        }
        default:
            break;
    }
    // The value itself, widened or converted to the column's type.
    std::memcpy(work.data(), Value, std::min<std::size_t>(DataSize, kMaxValueBytes));
    if (DataType != Column.ResultDataType && Column.ResultDataType != vorkelcn::dtUnknown) {
        vorkellb::CastNativeValue(DataType, DataSize, DataDecimals, work.data(), Column.ResultDataDecimals,
                                  Column.ResultDataSize, Column.ResultDataType);
    }
    result.PutField(Column.ResultNum, Record, work.data(), false, false);
    if (Column.CalculationType == rcAvg && Column.CountNum != 0) putCount(Column.CountNum);
}

void TVORKELQueryManager::BuildResultRecord(uint8_t* Record) {
    vorkelen::TVORKELCursor& result = CannedResultCursor();
    result.InitRecord(Record);
    // Made for the first column that reads its value into a token.
    std::optional<TVORKELExprToken> token;
    const auto columns = static_cast<std::size_t>(std::max(FResultFields.GetCount(), 0));
    if (FColumnCopies.size() != columns || (columns != 0 && FColumnCopies.front().Result != &result)) {
        FColumnCopies.assign(columns, TColumnCopy{});
        for (TColumnCopy& copy : FColumnCopies) copy.Result = &result;
    }
    // Found once for the columns that need it: whether PutField computes.
    std::optional<bool> resultComputes;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField& column = *ResultField(i);
        if (column.IsExpression) continue;
        const bool resultBlob = column.ResultDataType == vorkelcn::dtBlob;
        if (column.CountAll) {
            // COUNT(*) counts every row, whatever its first column holds.
            StoreResultValue(column, Record, nullptr, vorkelcn::dtInteger, 0, 0);
            continue;
        }
        TVORKELSourceTable* table = column.SourceTable;
        if (table == nullptr || table->Cursor() == nullptr || column.FieldNum == 0) continue;
        vorkelen::TVORKELCursor& sourceCursor = *table->Cursor();
        TColumnCopy& copy = FColumnCopies[static_cast<std::size_t>(i)];
        if (copy.Kind == kCopyUnknown || copy.Source != &sourceCursor) {
            if (!resultComputes) resultComputes = ResultComputesFields(result);
            copy.Source = &sourceCursor;
            copy.SourceField = sourceCursor.GetFieldDefinition(column.FieldNum);
            copy.Target = nullptr;
            copy.Kind = ColumnCopyKind(result, column, *copy.SourceField, sourceCursor, *resultComputes, copy.Target,
                                       copy.StoredOffset);
        }
        const vorkelcn::TVORKELFieldDefinition& source = *copy.SourceField;
        if (copy.Kind == kCopyBytes) {
            const uint8_t* flag = table->CurRecordBuffer() + copy.StoredOffset;
            uint8_t* field = Record + copy.Target->Offset;
            if (*flag == 0) {
                std::memset(field + 1, 0, copy.Target->DataSize);
                field[0] = 0;
            } else {
                std::memcpy(field + 1, flag + 1, copy.Target->DataSize);
                field[0] = 1;
            }
            continue;
        }
        if (copy.Kind == kCopyPutField) {
            const uint8_t* flag = table->CurRecordBuffer() + copy.StoredOffset;
            result.PutField(column.ResultNum, Record, *flag == 0 ? nullptr : flag + 1, false, false);
            continue;
        }
        if (!token) token.emplace();
        TVORKELExprToken& value = *token;
        value.DataSource = table;
        value.FieldNumber = column.FieldNum;
        value.DataType = source.DataType;
        value.SubType = source.SubType;
        value.DataDecimals = source.DataDecimals;
        if (source.DataType != vorkelcn::dtBlob && source.DataType != vorkelcn::dtString) {
            value.ChangeDataSize(source.DataSize);
        }
        // The value as GetSourceColumnValue reads it, without finding the
        // source table again from the token: sized by the stored field.
        const vorkelcn::TVORKELFieldDefinition& stored =
            *sourceCursor.GetPhysicalFieldDefinitionByNumber(column.FieldNum);
        if (stored.DataType != vorkelcn::dtBlob && stored.DataType != vorkelcn::dtString &&
            value.DataSize() != stored.DataSize) {
            value.ChangeDataSize(stored.DataSize);
        }
        sourceCursor.EvaluateField(table->CurRecordBuffer(), value);
        if (value.IsNull) {
            result.PutField(column.ResultNum, Record, nullptr, false, false);
            continue;
        }
        if (source.DataType == vorkelcn::dtBlob) {
            if (resultBlob) {
                WriteResultBlob(column.ResultNum, Record, value.Value(), static_cast<int64_t>(BlobContentLength(value)));
            } else if (column.CalculationType == rcCount) {
                // A counted BLOB value counts like any other value.
                StoreResultValue(column, Record, nullptr, vorkelcn::dtInteger, 0, 0);
            }
            continue;
        }
        if (resultBlob) {
            WriteResultBlob(column.ResultNum, Record, value.Value(), static_cast<int64_t>(BlobContentLength(value)));
            continue;
        }
        StoreResultValue(column, Record, value.Value(), value.DataType, static_cast<uint16_t>(value.DataSize()),
                         value.DataDecimals);
    }
    if (!FHasExpressions) return;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField& column = *ResultField(i);
        if (!column.IsExpression || column.IsAggregateExpression || column.ExpressionTokens == nullptr) continue;
        TVORKELExprToken* tree = column.ExpressionTokens;
        EvaluateOnSourceRows(tree);
        if (tree->IsNull) {
            result.PutField(column.ResultNum, Record, nullptr, false, false);
            continue;
        }
        if (column.ResultDataType == vorkelcn::dtBlob) {
            WriteResultBlob(column.ResultNum, Record, tree->Value(), static_cast<int64_t>(BlobContentLength(*tree)));
            continue;
        }
        const int32_t size = std::min(std::max(tree->DataSize(), 0), kMaxComputedBytes);
        StoreResultValue(column, Record, tree->Value(), tree->DataType, static_cast<uint16_t>(size),
                         tree->DataDecimals);
    }
}

}  // namespace vorkelsq
