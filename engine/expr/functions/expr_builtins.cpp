// The dispatch of function tokens, and the functions that choose or convert a
// value (IF, IFNULL, NULLIF, COALESCE, CASE, CAST), the cursor's full-text
// search, the last auto-increment value, CURRENT_GUID and the per-row part of
// the aggregates. The other groups are in expr_string_functions.cpp,
// expr_date_functions.cpp and expr_numeric_functions.cpp.
#include "engine/expr/functions/expr_builtins.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/expr/functions/expr_custom_call.h"
#include "engine/expr/eval/expr_eval_values.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/os/os_environment.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

// The smallest work buffer of a conversion: the longest string value and its
// terminator.
constexpr std::size_t kConversionWorkSize = 513;

// Conversion sizes are passed as 16 bits, so a size is held at the ends of that range instead of
// wrapping: 70000 becomes 65535, not 4464, and a negative size becomes 0.
uint16_t ClampToWord(int32_t Size) { return static_cast<uint16_t>(std::clamp(Size, 0, 0xFFFF)); }

// Neither side a memo/BLOB: converted in a zero-filled work buffer that holds
// the larger of the two values (and at least a longest string), then the
// result's DataSize bytes taken from it.
void ConvertThroughWorkBuffer(TVORKELExprToken& Result, TVORKELExprToken& Source, int32_t SourceSize) {
    const int32_t resultSize = std::max(Result.DataSize(), 0);
    // The extra byte leaves a zero after even the largest value. A 10-byte source needs 513 + 1 =
    // 514 bytes and stays in the local array; a 2000-byte one needs 2001 and goes to the heap.
    const std::size_t workSize =
        std::max({kConversionWorkSize, static_cast<std::size_t>(SourceSize), static_cast<std::size_t>(resultSize)}) + 1;
    std::array<uint8_t, 1024> local;
    std::vector<uint8_t> large;
    uint8_t* work = local.data();
    if (workSize > local.size()) {
        large.assign(workSize, 0);
        work = large.data();
    } else {
        std::memset(work, 0, workSize);
    }
    // SourceSize must not exceed the source's value buffer; AssignConvertedValue clamps it before
    // calling.
    std::memcpy(work, Source.Value(), static_cast<std::size_t>(SourceSize));

    bool converted = true;
    if (Source.DataType == Result.DataType) {
        // The same type: only a text longer than the result is cut.
        if (Result.DataType == dtString && SourceSize > resultSize && resultSize > 0) work[resultSize - 1] = 0;
    } else {
        // The conversion runs in place: the work buffer holds the source value on entry and the
        // result's native value afterwards.
        converted = CastNativeValue(Source.DataType, ClampToWord(SourceSize), Source.DataDecimals, work,
                                    Result.DataDecimals, ClampToWord(resultSize), Result.DataType);
    }
    // A conversion that fails gives NULL here, not an error. For CAST, CheckCastRange has run
    // before this point.
    if (!converted) {
        SetNullResult(Result);
        return;
    }
    if (Result.ValueBufferSize() < resultSize) Result.ResizeValueBuffer(resultSize);
    // Reading resultSize bytes stays inside the work buffer, which is at least one byte larger.
    // When a shorter text is copied to a longer result, the rest comes from the zero fill.
    std::memcpy(Result.Value(), work, static_cast<std::size_t>(resultSize));
    if (Result.DataType == dtString && resultSize > 0) Result.Value()[resultSize - 1] = 0;
}

// For tokens that are not direct arguments of the function, such as the conditions and results
// nested in a CASE, which Call.Evaluate cannot reach by index.
void EvaluateTo(TVORKELExprToken* Token, const TVORKELFunctionCall& Call) {
    if (Token != nullptr) EvaluateExpression(Token, Call.RecordData, Call.LocaleID, Call.OnEvaluateField);
}

// Evaluates the chosen argument and puts its value into the function token.
void AssignArgument(const TVORKELFunctionCall& Call, std::size_t Index) {
    // When there is no such argument, the function token keeps the value it had.
    if (TVORKELExprToken* chosen = Call.Evaluate(Index)) AssignConvertedValue(Call.Token, *chosen);
}

void EvaluateIf(const TVORKELFunctionCall& Call) {
    // Only the condition and the chosen branch are evaluated, so an error or a costly
    // sub-query-like expression in the other branch has no effect on this record.
    TVORKELExprToken* condition = Call.Evaluate(0);
    if (condition == nullptr) return;
    AssignArgument(Call, ReadValueWord(*condition) != 0 ? 1 : 2);
}

void EvaluateIfNull(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* tested = Call.Evaluate(0);
    if (tested == nullptr) return;
    // Three arguments are expected: a NULL tested value selects argument 1, any other selects
    // argument 2. The tested token itself is not assigned, so argument 2 has to carry the value
    // wanted for the non-null case.
    AssignArgument(Call, tested->IsNull ? 1 : 2);
}

void EvaluateNullIf(const TVORKELFunctionCall& Call) {
    // Both operands are evaluated before the comparison, which applies the evaluator's own
    // equality with the call's locale. Equal operands give NULL, different ones give the first
    // operand's value.
    TVORKELExprToken* a = Call.Evaluate(0);
    TVORKELExprToken* b = Call.Evaluate(1);
    if (a == nullptr || b == nullptr) return;
    // The BOOLEAN work node the type checker adds; a tree that was not
    // checked gets one for this call.
    TVORKELExprToken* work = Call.Argument(2);
    // Declared outside the branch because work may point to it until the comparison's result has
    // been read.
    TVORKELExprToken spare;
    if (work == nullptr) {
        spare.DataType = dtBoolean;
        work = &spare;
    }
    EvaluateBinaryOperator(eoEQ, *a, *b, Call.LocaleID, *work);
    if (ReadValueWord(*work) != 0) {
        SetNullResult(Call.Token);
        return;
    }
    Call.Token.IsNull = false;
    // The value is taken over with CopyValue, not through AssignConvertedValue, so none of the
    // type conversion done for IF or COALESCE is applied here.
    Call.Token.CopyValue(*a);
}

void EvaluateCoalesce(const TVORKELFunctionCall& Call) {
    // Stops at the first non-null argument and leaves the later ones unevaluated: with NULL, 5 and
    // a third argument, the result is 5 and the third is not computed.
    for (std::size_t i = 0; i < Call.Token.ArgumentExpTokens.size(); ++i) {
        TVORKELExprToken* argument = Call.Evaluate(i);
        if (argument != nullptr && !argument->IsNull) {
            AssignConvertedValue(Call.Token, *argument);
            return;
        }
    }
    SetNullResult(Call.Token);
}

void EvaluateCase(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* conditions = Call.Argument(0);
    TVORKELExprToken* results = Call.Argument(1);
    // An empty result list must be turned away here, as the subtraction below would wrap around on
    // an unsigned zero.
    if (conditions == nullptr || results == nullptr || results->ArgumentExpTokens.empty()) return;
    // Conditions and results are parallel lists with one more result for the ELSE. With two
    // conditions and three results the choice starts at index 2 and changes to 0 or 1 at the first
    // true condition; later conditions are not evaluated.
    std::size_t chosen = results->ArgumentExpTokens.size() - 1;  // the ELSE
    for (std::size_t i = 0; i < conditions->ArgumentExpTokens.size(); ++i) {
        TVORKELExprToken* condition = conditions->ArgumentExpTokens[i];
        if (condition == nullptr) continue;
        EvaluateTo(condition, Call);
        if (ReadValueWord(*condition) != 0) {
            chosen = i;
            break;
        }
    }
    TVORKELExprToken* result = results->GetArgumentToken(chosen);
    if (result == nullptr) return;
    EvaluateTo(result, Call);
    AssignConvertedValue(Call.Token, *result);
}

void EvaluateEveryArgument(const TVORKELFunctionCall& Call) {
    // The values stay in the argument tokens; the list token itself gets no value.
    for (std::size_t i = 0; i < Call.Token.ArgumentExpTokens.size(); ++i) Call.Evaluate(i);
}

// The cursor behind a column: its query table's cursor, or the cursor itself.
vorkelen::TVORKELCursorServices* CursorOfColumn(const TVORKELExprToken& Column) {
    // The table form is tried first and its cursor may be null. A column with neither kind of
    // source also gives null, so the caller must test the result.
    if (auto* table = dynamic_cast<TVORKELSourceTableServices*>(Column.DataSource)) return table->FCursor;
    return dynamic_cast<vorkelen::TVORKELCursorServices*>(Column.DataSource);
}

void EvaluateTextSearch(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* search = Call.Evaluate(0);
    TVORKELExprToken* column = Call.Evaluate(1);
    const bool occurs = Call.Token.TokenOperator == eoTEXTOCCURS;
    vorkelen::TVORKELCursorServices* cursor = column != nullptr ? CursorOfColumn(*column) : nullptr;
    // Without a search text or a cursor the answer is fixed: 0 occurrences, or false for a search.
    if (search == nullptr || cursor == nullptr) {
        if (occurs) WriteInt32Value(Call.Token, 0);
        else WriteBooleanResult(Call.Token, false);
        return;
    }
    const char* searchText = TerminatedText(*search);
    const auto searchLength = static_cast<int32_t>(std::strlen(searchText));
    const char* columnText = TerminatedText(*column);
    if (occurs) {
        const auto columnLength = static_cast<int32_t>(std::strlen(columnText));
        const int32_t count = cursor->TextOccurs(column->FieldNumber, column->FieldName, searchText, searchLength,
                                                 columnText, columnLength);
        WriteInt32Value(Call.Token, static_cast<uint32_t>(count));
        return;
    }
    // The last byte of the column's size is left out as the terminator's, and the length is
    // bounded by the buffer: a DataSize of 21 gives 20. The occurrence count above passes the
    // text's actual length instead.
    const int32_t columnSize = std::clamp(column->DataSize() - 1, 0, column->ValueBufferSize());
    WriteBooleanResult(Call.Token, cursor->TextSearch(column->FieldNumber, column->FieldName, searchText,
                                                      searchLength, columnText, columnSize));
}

void EvaluateLastAutoInc(const TVORKELFunctionCall& Call) {
    // Stays 0 when the token has no source table or the table has no cursor.
    int32_t value = 0;
    if (auto* table = dynamic_cast<TVORKELSourceTableServices*>(Call.Token.DataSource)) {
        if (table->FCursor != nullptr) value = table->FCursor->GetLastAutoIncID();
    }
    WriteInt32Value(Call.Token, static_cast<uint32_t>(value));
}

void EvaluateCurrentGuid(TVORKELExprToken& Token) {
    const std::string text = NewGUIDText();
    const auto size = static_cast<int32_t>(text.size() + 1);
    // The size counts the terminator. The token must be enlarged before its buffer is ensured, so
    // that the copy below fits.
    if (Token.DataSize() < size) Token.ChangeDataSize(size);
    EnsureValueBuffer(Token);
    std::memcpy(Token.Value(), text.c_str(), text.size() + 1);
}

void EvaluateAggregateArgument(const TVORKELFunctionCall& Call) {
    // Only this record's argument value is placed in the token; nothing is accumulated here. LIST
    // also has its second argument evaluated, whose value stays in that argument's token.
    if (TVORKELExprToken* argument = Call.Evaluate(0)) Call.Token.CopyValue(*argument);
    if (Call.Token.TokenOperator == eoLIST) Call.Evaluate(1);
}

}  // namespace

int32_t NativeValueToInteger(uint8_t DataType, const uint8_t* Value) {
    switch (DataType) {
        case dtSmallInt: return platform::ReadLE<int16_t>(Value);
        case dtWord: return platform::ReadLE<uint16_t>(Value);
        case dtInteger: return platform::ReadLE<int32_t>(Value);
        // Keeps the low 32 bits without a range check: 4294967301 gives 5. Types outside the four
        // integer ones give 0.
        case dtLargeInt: return static_cast<int32_t>(static_cast<uint32_t>(platform::ReadLE<uint64_t>(Value)));
        default: return 0;
    }
}

long double NativeValueToFloat(uint8_t DataType, const uint8_t* Value) {
    switch (DataType) {
        case dtSmallInt: return platform::ReadLE<int16_t>(Value);
        case dtWord: return platform::ReadLE<uint16_t>(Value);
        case dtInteger: return platform::ReadLE<int32_t>(Value);
        case dtLargeInt: return static_cast<long double>(platform::ReadLE<int64_t>(Value));
        case dtFloat: return platform::ReadLE<double>(Value);
        // A BCD value passes through the scaled currency integer, so it carries no more decimals
        // than that scale holds.
        case dtBcd: return static_cast<long double>(BcdToCurrency(Value)) / CurrencyScale;
        default: return 0;
    }
}

void AssignConvertedValue(TVORKELExprToken& Result, TVORKELExprToken& Source) {
    // Both buffers must exist before sizes are read or bytes copied. From here a NULL is passed on
    // first, then values without a BLOB on either side are converted, and the remaining cases copy
    // bytes.
    EnsureValueBuffer(Result);
    EnsureValueBuffer(Source);
    if (Source.IsNull) {
        Result.IsNull = true;
        // A NULL does not keep the size of an earlier record's BLOB: the result shrinks to one
        // byte, then is zeroed.
        if (Result.DataType == dtBlob) Result.ChangeDataSize(1);
        ZeroFillValue(Result);
        return;
    }
    Result.IsNull = false;
    // The declared size may be larger than the buffer actually held, so every later copy from the
    // source uses this bounded count.
    const int32_t sourceSize = std::clamp(Source.DataSize(), 0, Source.ValueBufferSize());
    if (Source.DataType != dtBlob && Result.DataType != dtBlob) {
        ConvertThroughWorkBuffer(Result, Source, sourceSize);
        return;
    }
    if (Result.DataType == dtString) {
        // A memo/BLOB into a string: cut so that the text stays terminated.
        ZeroFillValue(Result);
        // At most DataSize - 1 bytes are copied, so the last zero of the fill above remains as
        // terminator: a result of 11 bytes takes 10 from the memo. A result size of 0 or 1 copies
        // nothing.
        const int32_t count = std::min(sourceSize, Result.DataSize() - 1);
        if (count > 0) std::memcpy(Result.Value(), Source.Value(), static_cast<std::size_t>(count));
        return;
    }
    // Copied whole; a BLOB or graphic value that becomes memo text gets room
    // for a terminator.
    const bool memoResult = Result.DataType == dtBlob && Result.SubType == stMemo;
    // Held in 64 bits so that adding the terminator cannot overflow at the largest 32-bit size;
    // the result is capped below.
    int64_t size = sourceSize;
    // A string source or another memo gets no extra byte. A graphic value of 100 bytes makes a
    // memo of 101, whose byte 100 is the zero written at the end.
    if (memoResult && Source.DataType != dtString && Source.SubType != Result.SubType) ++size;
    Result.ChangeDataSize(static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max())));
    EnsureValueBuffer(Result);
    std::memcpy(Result.Value(), Source.Value(), static_cast<std::size_t>(sourceSize));
    if (memoResult && Result.DataSize() > 0) Result.Value()[Result.DataSize() - 1] = 0;
}

namespace {

// A CAST into a type that cannot hold the value is refused rather than
// wrapped: 99999999999 AS INTEGER raises instead of giving 1215752191.
void CheckCastRange(const TVORKELExprToken& Cast, TVORKELExprToken& Source) {
    // NULLs and BLOBs on either side have no range to check and go straight to the assignment.
    if (Source.IsNull || Source.DataType == dtBlob || Cast.DataType == dtBlob) return;
    const int32_t sourceSize = std::clamp(Source.DataSize(), 0, Source.ValueBufferSize());
    if (NativeValueFits(Source.DataType, ClampToWord(sourceSize), Source.Value(), Cast.DataType)) return;
    std::array<uint8_t, 1024> text{};
    // At most 513 bytes go into the zeroed 1024-byte buffer, where the value is then turned into
    // text in place for the message. The source token is not altered.
    std::memcpy(text.data(), Source.Value(), static_cast<std::size_t>(std::min<int32_t>(sourceSize, 513)));
    CastNativeValue(Source.DataType, ClampToWord(std::min<int32_t>(sourceSize, 513)), Source.DataDecimals,
                    text.data(), 0, static_cast<uint16_t>(kConversionWorkSize), dtString);
    const std::string value(reinterpret_cast<const char*>(text.data()), strnlen(reinterpret_cast<const char*>(text.data()), 513));
    vorkelen::GetEngineManager().RaiseError(
        VORKEL_SQLEXEC, {.Message = "Internal error: type mismatch between CAST to " +
                                    GetSQLDataTypeName(Cast.DataType, Cast.SubType, Cast.DataSize(), Cast.DataDecimals) +
                                    " and constant value " + value});
}

}  // namespace

void EvaluateFunction(TVORKELExprToken& ExpToken, const uint8_t* RecordData, uint32_t LocaleID,
                      const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    // The call holds the token and the caller's record and loader for the handlers, which leave
    // their result in ExpToken. This switch takes its operators first; the rest are offered to the
    // string, then the date and time group, and what both decline goes to the numeric one.
    const TVORKELFunctionCall call{ExpToken, RecordData, LocaleID, OnEvaluateField};
    switch (ExpToken.TokenOperator) {
        case eoIF: EvaluateIf(call); return;
        case eoIFNULL: EvaluateIfNull(call); return;
        case eoNULLIF: EvaluateNullIf(call); return;
        case eoCOALESCE: EvaluateCoalesce(call); return;
        case eoCASE: EvaluateCase(call); return;
        case eoCASEOPTION:
        case eoCASERESULT: EvaluateEveryArgument(call); return;
        case eoCAST:
            if (TVORKELExprToken* source = call.Evaluate(0)) {
                // The range check has to come before the assignment, which would store a converted
                // value or NULL without raising.
                CheckCastRange(ExpToken, *source);
                AssignConvertedValue(ExpToken, *source);
            }
            return;
        case eoTEXTSEARCH:
        case eoTEXTOCCURS: EvaluateTextSearch(call); return;
        case eoLASTAUTOINC:
        case eoIDENTCURRENT: EvaluateLastAutoInc(call); return;
        case eoCURGUID: EvaluateCurrentGuid(ExpToken); return;
        case eoCUSTOMFUNC: EvaluateCustomFunction(&ExpToken, RecordData, LocaleID, OnEvaluateField); return;
        case eoSUM:
        case eoRUNSUM:
        case eoCOUNT:
        case eoMIN:
        case eoMAX:
        case eoAVG:
        case eoSTDDEV:
        case eoLIST: EvaluateAggregateArgument(call); return;
        default: break;
    }
    // A true return means the group has handled the operator, so the following groups must not
    // run.
    if (EvaluateStringFunction(call)) return;
    if (EvaluateDateTimeFunction(call)) return;
    EvaluateNumericFunction(call);
}

}  // namespace vorkellb
