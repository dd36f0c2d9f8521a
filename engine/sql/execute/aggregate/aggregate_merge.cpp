// Merging one result row into a group's accumulator and finishing a group's
// row: the calculated columns of a result record (SUM, RUNSUM, AVG, STDDEV,
// MIN, MAX, COUNT, LIST with their hidden count and sum columns) and the
// aggregate expressions evaluated on the finished record.
//
// Every record here is a record buffer of the result cursor. A row's value
// that is NULL changes nothing; an accumulator that is still NULL takes the
// row's value. Sums wrap on overflow as the stored integer types do.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/sql/model/query_manager.h"
#include "engine/storage/support/text/collation.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"

namespace vorkelsq {

namespace {

using vorkelcn::TVORKELFieldDefinition;

// Room for any stored value (strings keep at most 513 bytes) and for the
// text a conversion writes.
constexpr std::size_t ValueBufferSize = 1024;
using TValue = std::array<uint8_t, ValueBufferSize>;

// Copies the leading bytes out with memcpy because the buffer is a plain byte array: a cast
// pointer would break the aliasing and possibly the alignment rules. T must match the column's
// stored type exactly, since nothing here checks it.
template <typename T>
T Load(const TValue& Value) {
    T result{};
    std::memcpy(&result, Value.data(), sizeof(T));
    return result;
}

// Overwrites just the first sizeof(T) bytes; whatever lay behind them stays. A caller that needs a
// clean tail zeroes the buffer first, as WriteTyped does.
template <typename T>
void Store(TValue& Value, T Data) {
    std::memcpy(Value.data(), &Data, sizeof(T));
}

// Two's-complement addition without signed overflow.
template <typename T, typename U>
T WrapAdd(T A, T B) {
    // Adding in the unsigned type makes overflow defined, and the cast back gives the wrapped
    // value: for int16_t, 32767 + 1 becomes 32768 and is stored as -32768.
    return static_cast<T>(static_cast<U>(static_cast<U>(A) + static_cast<U>(B)));
}

// The downcast is unchecked, so the object behind the interface pointer must really be a
// TVORKELCursor.
vorkelen::TVORKELCursor& ResultCursorOf(vorkelen::TVORKELCursorServices* Cursor) {
    return *static_cast<vorkelen::TVORKELCursor*>(Cursor);
}

// True when the column holds a value; Value receives it zero-padded over
// Used bytes (at least the column's stored size), the rest left as it is.
bool ReadColumn(vorkelen::TVORKELCursor& Cursor, uint16_t Field, const uint8_t* Record, TValue& Value,
                std::size_t Used = ValueBufferSize) {
    // The clamp keeps an oversized Used inside the buffer. Clearing comes before GetField, so a
    // buffer reused from another column or row leaves no old bytes within the cleared range.
    std::memset(Value.data(), 0, std::min(Used, ValueBufferSize));
    bool blank = false;
    Cursor.GetField(Field, Record, Value.data(), blank);
    return !blank;
}

// NULL reads as 0, so a hidden count column needs no initial value: the first merge turns NULL
// into 1.
int32_t ReadCount(vorkelen::TVORKELCursor& Cursor, uint16_t Field, const uint8_t* Record) {
    TValue value;
    return ReadColumn(Cursor, Field, Record, value) ? Load<int32_t>(value) : 0;
}

// NULL reads as 0.0, which adds nothing to a sum.
double ReadFloat(vorkelen::TVORKELCursor& Cursor, uint16_t Field, const uint8_t* Record) {
    TValue value;
    return ReadColumn(Cursor, Field, Record, value) ? Load<double>(value) : 0.0;
}

void WriteColumn(vorkelen::TVORKELCursor& Cursor, uint16_t Field, uint8_t* Record, const void* Value) {
    Cursor.PutField(Field, Record, Value, false, false);
}

// The zero-initialised buffer matters because PutField receives a bare pointer without a length;
// bytes behind the stored number are then zero, not leftovers.
template <typename T>
void WriteTyped(vorkelen::TVORKELCursor& Cursor, uint16_t Field, uint8_t* Record, T Data) {
    TValue value{};
    Store(value, Data);
    WriteColumn(Cursor, Field, Record, value.data());
}

// A BCD value that does not convert counts as 0, so in a sum it adds nothing and in a comparison
// it ranks as zero.
vorkellb::Currency CurrencyOf(const TValue& Value) {
    vorkellb::Currency result = 0;
    return vorkellb::TryBcdToCurrency(Value.data(), result) ? result : 0;
}

// Accumulator += Row by the column's stored type.
void AddValue(uint8_t DataType, uint8_t Decimals, TValue& Accumulator, const TValue& Row) {
    // The stored form picks the arithmetic, not the meaning of the type: dates and times add as
    // 32-bit integers and timestamps as doubles. A type without a case leaves the accumulator as
    // it was.
    switch (DataType) {
        case vorkelcn::dtDate:
        case vorkelcn::dtInteger:
        case vorkelcn::dtTime:
            Store(Accumulator, WrapAdd<int32_t, uint32_t>(Load<int32_t>(Accumulator), Load<int32_t>(Row)));
            break;
        case vorkelcn::dtSmallInt:
            Store(Accumulator, WrapAdd<int16_t, uint16_t>(Load<int16_t>(Accumulator), Load<int16_t>(Row)));
            break;
        case vorkelcn::dtWord:
            Store(Accumulator, WrapAdd<uint16_t, uint16_t>(Load<uint16_t>(Accumulator), Load<uint16_t>(Row)));
            break;
        case vorkelcn::dtFloat:
        case vorkelcn::dtTimestamp:
            Store(Accumulator, Load<double>(Accumulator) + Load<double>(Row));
            break;
        case vorkelcn::dtBcd: {
            // BCD values are added as 64-bit currency amounts, and the sum is rounded to the
            // column's decimals before it is turned back, so the accumulator keeps the column's
            // scale after every row.
            const vorkellb::Currency sum = vorkellb::RoundCurrencyDecimals(
                Decimals, WrapAdd<int64_t, uint64_t>(CurrencyOf(Accumulator), CurrencyOf(Row)));
            vorkellb::CurrencyToBcd(Decimals, Accumulator.data(), sum);
            break;
        }
        case vorkelcn::dtLargeInt:
            Store(Accumulator, WrapAdd<int64_t, uint64_t>(Load<int64_t>(Accumulator), Load<int64_t>(Row)));
            break;
        default:
            break;
    }
}

// Compares instead of subtracting, since a difference could overflow. Two values of which neither
// is smaller give 0.
template <typename T>
int CompareNumbers(T A, T B) {
    return A < B ? -1 : (B < A ? 1 : 0);
}

// Strings by the statement's collation, the other types by value.
int CompareValues(const TVORKELFieldDefinition& Definition, uint32_t LocaleID, const TValue& A, const TValue& B) {
    switch (Definition.DataType) {
        case vorkelcn::dtString:
            return vorkellb::CompareLocaleText(LocaleID, reinterpret_cast<const char*>(A.data()),
                                               reinterpret_cast<const char*>(B.data()), false, 0);
        case vorkelcn::dtSmallInt:
            return CompareNumbers(Load<int16_t>(A), Load<int16_t>(B));
        case vorkelcn::dtWord:
        case vorkelcn::dtBoolean:
            return CompareNumbers(Load<uint16_t>(A), Load<uint16_t>(B));
        case vorkelcn::dtInteger:
        case vorkelcn::dtDate:
        case vorkelcn::dtTime:
            return CompareNumbers(Load<int32_t>(A), Load<int32_t>(B));
        case vorkelcn::dtLargeInt:
            return CompareNumbers(Load<int64_t>(A), Load<int64_t>(B));
        case vorkelcn::dtFloat:
        case vorkelcn::dtTimestamp:
            return CompareNumbers(Load<double>(A), Load<double>(B));
        case vorkelcn::dtBcd:
            return CompareNumbers(CurrencyOf(A), CurrencyOf(B));
        default:
            // Types without a case are ordered by their raw bytes, taken as unsigned, over the
            // column's stored size.
            return std::memcmp(A.data(), B.data(), Definition.DataSize);
    }
}

// The whole BLOB value of a record's field.
std::string ReadBlobText(vorkelen::TVORKELCursor& Cursor, uint16_t Field, uint8_t* Record) {
    int32_t size = 0;
    Cursor.OpenBlob(Field, Record, 1, false, false, size);
    std::string text(static_cast<std::size_t>(size), '\0');
    // The BLOB opened above has to be freed on both ways out: the handler frees it and rethrows,
    // the normal path frees it after the block. The text is cut to the bytes actually read, and an
    // empty BLOB skips the read and gives an empty string.
    try {
        int32_t read = 0;
        if (size > 0) Cursor.GetBlob(Field, Record, 0, text.data(), size, read, false);
        text.resize(static_cast<std::size_t>(read));
    } catch (...) {
        Cursor.FreeBlob(Field, Record, false, false);
        throw;
    }
    Cursor.FreeBlob(Field, Record, false, false);
    return text;
}

// Opens the record's BLOB value for writing, as an engine value that the
// next post writes and frees; a value already open is used as it is.
void OpenBlobForWriting(vorkelen::TVORKELCursor& Cursor, uint16_t Field, uint8_t* Record, int32_t& Size) {
    if (Cursor.ValidBlobHandle(Field, Record, false)) {
        Cursor.GetBlobSize(Field, Record, Size, false);
        return;
    }
    Cursor.OpenBlob(Field, Record, 2, false, true, Size);
}

}  // namespace

// Folds one row into its group, column by column. AVG, for instance, keeps its running sum in its
// own column and the number of values in the column CountNum names; the division waits for
// FinishAggregates. Counts grow by one per call, so Row has to stand for a single row and not for
// a partly merged group.
void TVORKELQueryManager::MergeAggregates(uint8_t* Accumulator, uint8_t* Row) {
    vorkelen::TVORKELCursor& cursor = ResultCursorOf(FResultCursor);
    TValue accumulated;
    TValue value;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField* column = ResultField(i);
        // The hidden sum column of a STDDEV is not handled on its own turn: it is updated through
        // SumNum when the STDDEV column itself is reached.
        if (column->CalculationType == rcNone || column->CalculationType == rcStdDevSum) continue;
        const uint16_t field = column->ResultNum;
        const TVORKELFieldDefinition& definition = *cursor.GetFieldDefinition(field);
        if (column->CalculationType == rcList) {
            if (definition.DataType != vorkelcn::dtBlob) continue;
            bool blank = false;
            // With no buffer given, this call just asks whether the row's BLOB is NULL. A NULL row
            // adds neither text nor separator.
            cursor.GetField(field, Row, nullptr, blank);
            if (blank) continue;
            const std::string text = ReadBlobText(cursor, field, Row);
            // The NULL state of the accumulator is taken before its value is opened for writing,
            // as the separator test below depends on it.
            cursor.GetField(field, Accumulator, nullptr, blank);
            int32_t size = 0;
            OpenBlobForWriting(cursor, field, Accumulator, size);
            int64_t offset = size;
            // A separator goes in front of every value but the first. With "a" stored and "," as
            // separator, "b" arrives at size 1: the separator is put at offset 1 and the text at
            // 2, giving "a,b". An accumulator that is not NULL but empty still counts as a first
            // value, so a separator follows it.
            if (!blank || size > 0) {
                cursor.PutBlob(field, Accumulator, offset, column->ListSeparator.data(),
                               static_cast<int64_t>(column->ListSeparator.size()), false);
                offset += static_cast<int64_t>(column->ListSeparator.size());
            }
            cursor.PutBlob(field, Accumulator, offset, text.data(), static_cast<int64_t>(text.size()), false);
            continue;
        }
        // Row by row only the column's own bytes are cleared, with room to spare.
        const std::size_t used = static_cast<std::size_t>(definition.DataSize) + 16;
        // Leaving here for a NULL also skips the hidden count and sum below, so AVG and STDDEV
        // divide by the number of non-NULL values, not by the number of rows.
        if (!ReadColumn(cursor, field, Row, value, used)) continue;
        const bool accumulatorHasValue = ReadColumn(cursor, field, Accumulator, accumulated, used);
        switch (column->CalculationType) {
            case rcSum:
            case rcRunSum:
            case rcAvg:
            case rcStdDev:
                // STDDEV's own column holds the sum of squares.
                if (accumulatorHasValue) {
                    AddValue(definition.DataType, definition.DataDecimals, accumulated, value);
                } else {
                    accumulated = value;
                }
                break;
            case rcMin:
            case rcMax: {
                const int order = accumulatorHasValue ? CompareValues(definition, FLocaleID, value, accumulated) : 0;
                // The first value is taken without a comparison. Ties keep the accumulator, so of
                // strings the collation holds equal, the one met first stays.
                if (!accumulatorHasValue || (column->CalculationType == rcMin ? order < 0 : order > 0)) {
                    accumulated = value;
                }
                break;
            }
            case rcCount:
                // The row's own number is ignored: being non-NULL is what counts, and it adds
                // exactly 1.
                Store(accumulated, accumulatorHasValue ? WrapAdd<int32_t, uint32_t>(Load<int32_t>(accumulated), 1) : 1);
                break;
            default:
                continue;
        }
        WriteColumn(cursor, field, Accumulator, accumulated.data());
        // A CountNum or SumNum of 0 means that the column has no such hidden companion.
        if ((column->CalculationType == rcAvg || column->CalculationType == rcStdDev) && column->CountNum != 0) {
            WriteTyped<int32_t>(cursor, column->CountNum, Accumulator,
                                WrapAdd<int32_t, uint32_t>(ReadCount(cursor, column->CountNum, Accumulator), 1));
        }
        // STDDEV needs both the sum of squares and the plain sum. For the values 2 and 4 the
        // accumulator ends with 20 in its own column, 6 in the SumNum column and 2 in the CountNum
        // column.
        if (column->CalculationType == rcStdDev && column->SumNum != 0) {
            WriteTyped<double>(cursor, column->SumNum, Accumulator,
                               ReadFloat(cursor, column->SumNum, Accumulator) +
                                   ReadFloat(cursor, column->SumNum, Row));
        }
    }
    // The row's values were taken over; its open BLOB values must not be
    // written with the accumulator's post.
    cursor.ReleaseBlobHandles(Row, false);
}

// Adds the previous record's total to this one, so records must be passed in output order and
// Previous must already carry its own running total. Row sums of 5, 3 and 2 become 5, 8 and 10.
void TVORKELQueryManager::AddRunningSums(uint8_t* Record, const uint8_t* Previous) {
    vorkelen::TVORKELCursor& cursor = ResultCursorOf(FResultCursor);
    TValue total;
    TValue value;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField* column = ResultField(i);
        if (column->CalculationType != rcRunSum) continue;
        const uint16_t field = column->ResultNum;
        // When the previous total is NULL, the record's own value already is the running total.
        if (!ReadColumn(cursor, field, Previous, total)) continue;
        if (ReadColumn(cursor, field, Record, value)) {
            const TVORKELFieldDefinition& definition = *cursor.GetFieldDefinition(field);
            AddValue(definition.DataType, definition.DataDecimals, total, value);
        }
        // A record whose own sum is NULL still gets the total carried forward, so the running sum
        // does not break off in the middle.
        WriteColumn(cursor, field, Record, total.data());
    }
}

// COUNT is among the reasons because a group without any non-NULL value still has NULL in that
// column, which FinishAggregates turns into 0.
bool TVORKELQueryManager::NeedsFinishing() const {
    if (FHasAvgs || FHasStdDevs || FHasAggregateCalcs) return true;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField* column = ResultField(i);
        if (column->CalculationType == rcCount || column->IsAggregateExpression) return true;
    }
    return false;
}

// Works in place and must run once per group, after its last merge: the averages overwrite the
// sums they are made from. An integer sum of 10 over 4 values becomes 2, and a second run would
// make that 0. Calculated columns are finished first, since the aggregate expressions read them
// from the same record.
void TVORKELQueryManager::FinishAggregates(uint8_t* Record) {
    vorkelen::TVORKELCursor& cursor = ResultCursorOf(FResultCursor);
    TValue value;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField* column = ResultField(i);
        const uint16_t field = column->ResultNum;
        const TVORKELFieldDefinition& definition = *cursor.GetFieldDefinition(field);
        switch (column->CalculationType) {
            case rcCount:
                if (!ReadColumn(cursor, field, Record, value)) WriteTyped<int32_t>(cursor, field, Record, 0);
                break;
            case rcAvg: {
                const int32_t count = column->CountNum != 0 ? ReadCount(cursor, column->CountNum, Record) : 0;
                const bool hasValue = ReadColumn(cursor, field, Record, value);
                if (count == 0 || !hasValue) {
                    // An average over no values is 0.
                    value.fill(0);
                    // The zero of a BCD column is written through the conversion, which gives it
                    // the column's decimals, rather than left as cleared bytes.
                    if (definition.DataType == vorkelcn::dtBcd) {
                        vorkellb::CurrencyToBcd(definition.DataDecimals, value.data(), 0);
                    }
                    WriteColumn(cursor, field, Record, value.data());
                    break;
                }
                switch (definition.DataType) {
                    case vorkelcn::dtDate:
                    case vorkelcn::dtInteger:
                    case vorkelcn::dtTime:
                        // Integer averages drop the fraction towards zero: 7 over 2 gives 3, and
                        // -7 over 2 gives -3.
                        Store(value, static_cast<int32_t>(static_cast<int64_t>(Load<int32_t>(value)) / count));
                        break;
                    case vorkelcn::dtFloat:
                    case vorkelcn::dtTimestamp:
                        Store(value, Load<double>(value) / count);
                        break;
                    case vorkelcn::dtBcd: {
                        // Currency division rounded half away from zero.
                        const vorkellb::Currency sum = CurrencyOf(value);
                        vorkellb::Currency quotient = sum / count;
                        const vorkellb::Currency remainder = sum % count;
                        // The remainder has the sign of the sum, so its absolute value is doubled
                        // and compared with the count. A sum of 10 units over 4 gives 2 with
                        // remainder 2; 4 >= 4 moves it to 3, and -10 likewise goes to -3.
                        if (2 * (remainder < 0 ? -remainder : remainder) >= count) quotient += sum < 0 ? -1 : 1;
                        vorkellb::CurrencyToBcd(definition.DataDecimals, value.data(),
                                                vorkellb::RoundCurrencyDecimals(definition.DataDecimals, quotient));
                        break;
                    }
                    case vorkelcn::dtLargeInt:
                        Store(value, Load<int64_t>(value) / count);
                        break;
                    default:
                        break;
                }
                WriteColumn(cursor, field, Record, value.data());
                break;
            }
            case rcStdDev: {
                const int32_t count = column->CountNum != 0 ? ReadCount(cursor, column->CountNum, Record) : 0;
                if (count <= 0) {
                    // No values: no deviation.
                    WriteColumn(cursor, field, Record, nullptr);
                    break;
                }
                double deviation = 0.0;
                // A single value has deviation 0; computing it would divide by count - 1, which is
                // zero.
                if (count > 1) {
                    const double squares = ReadFloat(cursor, field, Record);
                    const double sum = column->SumNum != 0 ? ReadFloat(cursor, column->SumNum, Record) : 0.0;
                    // Sample variance from the running totals, without a second look at the rows.
                    // Squares 20, sum 6 and count 2 give (20 - 36 / 2) / 1 = 2, a deviation of
                    // about 1.414.
                    const double variance = (squares - sum * sum / count) / (count - 1);
                    // Rounding can leave a tiny negative variance.
                    deviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
                }
                WriteTyped<double>(cursor, field, Record, deviation);
                break;
            }
            default:
                break;
        }
    }
    if (!FHasAggregateCalcs) return;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField* column = ResultField(i);
        if (!column->IsAggregateExpression || column->ExpressionTokens == nullptr) continue;
        const uint16_t field = column->ResultNum;
        const TVORKELFieldDefinition& definition = *cursor.GetFieldDefinition(field);
        // The root token of the column's expression also carries the result. Its value is
        // overwritten for each record, so it has to be stored before the next evaluation.
        vorkellb::TVORKELExprToken* result = column->ExpressionTokens;
        EvaluateOnResultRecord(this, Record, result);
        if (result->IsNull) {
            // For a BLOB column the value that counts is the open one the next post writes, so it
            // is emptied there.
            if (definition.DataType == vorkelcn::dtBlob) {
                int32_t size = 0;
                OpenBlobForWriting(cursor, field, Record, size);
                cursor.TruncateBlob(field, Record, 0, false);
            } else {
                WriteColumn(cursor, field, Record, nullptr);
            }
            continue;
        }
        if (definition.DataType == vorkelcn::dtBlob) {
            int64_t bytes = result->DataSize();
            // Text ends at its first zero byte, so the terminator is not stored: "abc" with a
            // DataSize of 4 writes 3 bytes. Other binary values keep their full size, zero bytes
            // included.
            if (result->DataType == vorkelcn::dtString ||
                (result->DataType == vorkelcn::dtBlob && result->SubType == vorkelcn::stMemo)) {
                bytes = static_cast<int64_t>(strnlen(reinterpret_cast<const char*>(result->Value()),
                                                     static_cast<std::size_t>(result->DataSize())));
            }
            int32_t size = 0;
            OpenBlobForWriting(cursor, field, Record, size);
            // Cutting to length 0 first keeps the tail of a longer earlier value from surviving
            // behind a shorter new one.
            cursor.TruncateBlob(field, Record, 0, false);
            cursor.PutBlob(field, Record, 0, result->Value(), bytes, false);
            continue;
        }
        // Because the buffer is larger than the 513 bytes copied at most, clearing it leaves a
        // zero behind a string cut at that limit.
        value.fill(0);
        const auto bytes = static_cast<std::size_t>(
            std::min<int32_t>(std::min<int32_t>(result->DataSize(), result->ValueBufferSize()), 513));
        std::memcpy(value.data(), result->Value(), bytes);
        // The conversion happens inside the local buffer, so the token keeps its own value and
        // type. Equal types skip it and are stored as evaluated.
        if (result->DataType != definition.DataType &&
            !vorkellb::CastNativeValue(result->DataType, static_cast<uint16_t>(bytes), result->DataDecimals,
                                       value.data(), definition.DataDecimals, definition.DataSize,
                                       definition.DataType)) {
            ExecuteError("Internal error: type mismatch in aggregate expression " + column->ExpressionLiteral);
        }
        WriteColumn(cursor, field, Record, value.data());
    }
}

}  // namespace vorkelsq
