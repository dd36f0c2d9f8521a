/*
 * Evaluates an expression tree for one record, leaving each computed value in its node's own
 * token. EvaluateExpression evaluates the operands a node needs, then combines them through the
 * operator routines, which also work on bare tokens. Comparisons first yield an order of -1, 0, 1
 * or unordered, which the operator then turns into true or false; true may be written as 0xFFFF
 * until a guard brings it to 1. IN lists keep their sorted order in the token between records.
 * Per-thread counters of depth and built text bound the memory of one evaluation, and large
 * operand buffers are dropped once the node above has used them.
 */
#include "engine/expr/eval/expr_evaluator.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/expr/eval/expr_arithmetic.h"
#include "engine/expr/functions/expr_builtins.h"
#include "engine/expr/eval/expr_eval_values.h"
#include "engine/expr/eval/expr_in_list.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/support/text/collation.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/support/text/like_match.h"

namespace vorkellb {

namespace {

// The running evaluation of this thread: how deeply EvaluateExpression is
// nested and how much work memory the evaluation has built so far.
thread_local int32_t t_evaluation_depth = 0;
thread_local int64_t t_evaluation_work = 0;

// Releases, once a node has its value, the large buffers of the computed
// values below it (functions and operators; constants and columns keep
// theirs): each becomes an empty NULL of its type in a small buffer, so an
// evaluation holds no more than the texts it is still working on.
class TReleaseOperandsScope {
public:
    explicit TReleaseOperandsScope(TVORKELExprToken& Token) : FToken(Token) {}
    // Runs on a normal return and on an exception alike. It has to wait until the node's value is
    // written, because the operands are read until then.
    ~TReleaseOperandsScope() {
        Release(FToken.LeftExpToken);
        Release(FToken.RightExpToken);
        // A sorted IN list holds constants only, which keep their buffers:
        // only the tested value can need releasing, and a long list is not
        // walked for each record.
        const std::vector<TVORKELExprToken*>& arguments = FToken.ArgumentExpTokens;
        // ArgumentsSorted alone is not enough: SortInList sets it for lists it declined to sort as
        // well, and leaves SortedArguments empty for those.
        const bool sortedList = (FToken.TokenOperator == eoIN || FToken.TokenOperator == eoNOTIN) &&
                                FToken.ArgumentsSorted && !FToken.SortedArguments.empty();
        // Index 0 is the tested value; the minimum also covers an empty argument list.
        const std::size_t count = sortedList ? std::min<std::size_t>(arguments.size(), 1) : arguments.size();
        for (std::size_t i = 0; i < count; ++i) Release(arguments[i]);
    }
    TReleaseOperandsScope(const TReleaseOperandsScope&) = delete;
    TReleaseOperandsScope& operator=(const TReleaseOperandsScope&) = delete;

private:
    static void Release(TVORKELExprToken* Operand) { ReleaseLargeIntermediate(Operand); }

    TVORKELExprToken& FToken;
};

}  // namespace

TEvaluationScope::TEvaluationScope() {
    // The post-increment lets just the outermost scope see 0. Nested evaluations on the same
    // thread, such as operands, therefore draw on one shared budget.
    if (t_evaluation_depth++ == 0) t_evaluation_work = 0;
}

// The work count is left standing; the next outermost scope resets it.
TEvaluationScope::~TEvaluationScope() { --t_evaluation_depth; }

void ReleaseLargeIntermediate(TVORKELExprToken* Operand) {
    // A buffer of exactly 64 KiB is still kept.
    if (Operand == nullptr || Operand->ValueBufferSize() <= MaxKeptIntermediateSize) return;
    const TVORKELExprTokenType type = Operand->TokenType;
    // These nodes are computed anew at the next evaluation. A constant is not, since
    // EvaluateExpression returns at once for it, so emptying one would lose its value for later
    // records.
    if (type != etFUNC && type != etBINARY && type != etUNARY) return;
    Operand->ChangeDataSize(1);
    Operand->ResizeValueBuffer(1);
    // With one byte left, a zero makes it an empty text, so a read as text still finds a
    // terminator.
    Operand->Value()[0] = 0;
    Operand->IsNull = true;
}

int32_t CheckedBuiltTextSize(int64_t Size) {
    // Tested before the conversion to 32 bits at the end, so an oversized request cannot wrap to a
    // small one.
    if (Size > MaxBuiltTextSize) vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_OSENOMEM);
    // Outside an evaluation nothing is charged, and neither are texts that fit a token's smallest
    // buffer.
    if (t_evaluation_depth > 0 && Size > TVORKELExprToken::MinValueBufferSize) {
        // The charge is not given back when a text is released. With a budget of 256 MiB, four
        // texts of 60 MiB pass at 240 and the fifth raises the error at 300.
        t_evaluation_work += Size;
        if (t_evaluation_work > MaxEvaluationWorkSize) {
            vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_OSENOMEM);
        }
    }
    // Two operands with DataSize 0 ask for 0 + 0 - 1 = -1 bytes; the result still needs one for
    // its terminator.
    return Size < 1 ? 1 : static_cast<int32_t>(Size);
}

namespace {

using namespace vorkelcn;

// The outcome of comparing two values: their order, or unordered (a NaN,
// and equality-only pairs that differ).
constexpr int kUnordered = 2;

bool IsOrderingOperator(TVORKELExprOperator Operator) {
    return Operator == eoGT || Operator == eoLT || Operator == eoGE || Operator == eoLE;
}

// A NaN on either side fails all three tests and so comes out unordered, which integers cannot do.
template <typename T>
int CompareOrdered(T Left, T Right) {
    if (Left < Right) return -1;
    if (Right < Left) return 1;
    return Left == Right ? 0 : kUnordered;
}

// The collation's answer as an order; its "cannot compare" counts as less.
int CompareTexts(uint32_t LocaleID, TVORKELExprToken& Left, const char* RightText, bool CaseInsensitive,
                 int32_t PartialLength) {
    // The collation takes a 16-bit length: negative values become 0, and 70,000 becomes 65,535.
    const uint16_t partial = PartialLength <= 0 ? 0 : PartialLength > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(PartialLength);
    const int c = CompareLocaleText(LocaleID, TerminatedText(Left), RightText, CaseInsensitive, partial);
    // Any negative answer becomes -1, the one value OutcomeSatisfies takes as less.
    return c < 0 ? -1 : c;
}

// A non-null BOOLEAN or integer counts by its truth.
bool TruthOf(const TVORKELExprToken& Token) {
    // Comparing truths instead of raw words makes a BOOLEAN 1, a BOOLEAN 0xFFFF and an integer 5
    // equal to one another.
    return Token.DataType == dtBoolean ? ReadValueWord(Token) != 0 : ReadIntegerValue(Token) != 0;
}

// A number in currency units: a BCD read as currency, an int or FLOAT x 10,000.
long double CurrencyUnitsOf(const TVORKELExprToken& Token) {
    switch (Token.DataType) {
        case dtBcd: return static_cast<long double>(BcdToCurrency(Token.Value()));
        // The scaled FLOAT is not rounded, so 1.00005 becomes about 10,000.5 units and equals
        // neither BCD 1.0000 nor BCD 1.0001.
        case dtFloat: return static_cast<long double>(ReadDoubleValue(Token)) * CurrencyScale;
        default: return static_cast<long double>(ReadIntegerValue(Token)) * CurrencyScale;
    }
}

// Meant for pairs with a FLOAT and no BCD; a BCD here would be misread as an integer.
long double ExtendedOf(const TVORKELExprToken& Token) {
    return Token.DataType == dtFloat ? static_cast<long double>(ReadDoubleValue(Token))
                                     : static_cast<long double>(ReadIntegerValue(Token));
}

bool IsNumericType(uint8_t DataType) { return IsIntegerType(DataType) || DataType == dtFloat || DataType == dtBcd; }

// Compares two operands of a pair that has a rule; false when the pair has
// none. The ordering comparisons have no BOOLEAN, BYTES or VARBYTES rules;
// GE and LE let a string meet the NULL literal, read as empty text.
bool CompareByType(TVORKELExprOperator Operator, TVORKELExprToken& Left, TVORKELExprToken& Right,
                   uint32_t LocaleID, int& Outcome) {
    const bool ordering = IsOrderingOperator(Operator);
    const uint8_t l = Left.DataType, r = Right.DataType;
    // The left type picks the rule, so a text on the left against a number or a date has none.
    if (IsTextType(l)) {
        if (IsTextType(r)) {
            // Case-sensitive and without a partial length. Comparisons that carry those settings
            // go through EvaluateStringCompareToken.
            Outcome = CompareTexts(LocaleID, Left, TerminatedText(Right), false, 0);
            return true;
        }
        // The NULL literal gets this far because EvaluateComparison skips its null rules for
        // ordering comparisons of texts. 'abc' >= NULL is thus judged as 'abc' against empty text.
        if (r == dtUnknown && (Operator == eoGE || Operator == eoLE)) {
            Outcome = CompareTexts(LocaleID, Left, "", false, 0);
            return true;
        }
        return false;
    }
    switch (l) {
        case dtDate:
            if (r == dtDate) {
                Outcome = CompareOrdered(ReadInt32Value(Left), ReadInt32Value(Right));
                return true;
            }
            if (r == dtTimestamp) {
                // A DATE counts days and a TIMESTAMP milliseconds, so the date becomes its
                // midnight: day 2 equals the stamp 172,800,000.
                Outcome = CompareOrdered(static_cast<double>(ReadInt32Value(Left)) * MSecsPerDay, ReadDoubleValue(Right));
                return true;
            }
            return false;
        case dtTimestamp:
            if (r == dtTimestamp) {
                Outcome = CompareOrdered(ReadDoubleValue(Left), ReadDoubleValue(Right));
                return true;
            }
            if (r == dtDate) {
                Outcome = CompareOrdered(ReadDoubleValue(Left), static_cast<double>(ReadInt32Value(Right)) * MSecsPerDay);
                return true;
            }
            return false;
        case dtTime:
            if (r != dtTime) return false;
            Outcome = CompareOrdered(ReadInt32Value(Left), ReadInt32Value(Right));
            return true;
        case dtBytes:
        case dtVarBytes: {
            if (ordering || (r != dtBytes && r != dtVarBytes)) return false;
            int32_t count = Left.DataSize() & 0xFFFF;
            // Capped by both buffers, so the comparison cannot read past either of them.
            count = std::min({count, Left.ValueBufferSize(), Right.ValueBufferSize()});
            // Which side is greater does not matter here: ordering operators were refused above,
            // so any difference is reported as unordered.
            Outcome = CompareByteRange(Left.Value(), Right.Value(), static_cast<uint16_t>(count), false) == 0
                          ? 0
                          : kUnordered;
            return true;
        }
        case dtBoolean:
            // Truth values have equality but no order.
            if (ordering || !(r == dtBoolean || IsIntegerType(r))) return false;
            Outcome = TruthOf(Left) == TruthOf(Right) ? 0 : kUnordered;
            return true;
        default: break;
    }
    if (!IsNumericType(l) || !IsNumericType(r)) {
        // Mirrors the BOOLEAN case above, so that equality between an integer and a BOOLEAN works
        // either way round.
        if (IsIntegerType(l) && r == dtBoolean && !ordering) {
            Outcome = TruthOf(Left) == TruthOf(Right) ? 0 : kUnordered;
            return true;
        }
        return false;
    }
    // BCD is tested before FLOAT, so a BCD against a FLOAT is compared in currency units, where
    // the BCD is a whole number.
    if (l == dtBcd || r == dtBcd) {
        Outcome = CompareOrdered(CurrencyUnitsOf(Left), CurrencyUnitsOf(Right));
    } else if (l == dtFloat || r == dtFloat) {
        Outcome = CompareOrdered(ExtendedOf(Left), ExtendedOf(Right));
    } else {
        // Compared in 64 bits, so a LARGEINT keeps all its digits and WORD 65,535 stays different
        // from SMALLINT -1.
        Outcome = CompareOrdered(ReadIntegerValue(Left), ReadIntegerValue(Right));
    }
    return true;
}

// An unordered outcome satisfies NE and nothing else: NaN = NaN is false and NaN <> 1 is true.
bool OutcomeSatisfies(TVORKELExprOperator Operator, int Outcome) {
    switch (Operator) {
        case eoEQ: return Outcome == 0;
        case eoNE: return Outcome != 0;
        case eoGT: return Outcome == 1;
        case eoLT: return Outcome == -1;
        case eoGE: return Outcome == 0 || Outcome == 1;
        case eoLE: return Outcome == 0 || Outcome == -1;
        default: return false;
    }
}

// The NULL rules of a comparison where at least one operand is null.
bool NullComparison(TVORKELExprOperator Operator, bool BothNull) {
    // The answer is plain true or false, not NULL: NULL = NULL and NULL >= NULL hold, NULL = 5
    // does not, and NULL <> 5 does.
    switch (Operator) {
        case eoEQ:
        case eoGE:
        case eoLE: return BothNull;
        case eoNE: return !BothNull;
        default: return false;
    }
}

void EvaluateComparison(TVORKELExprOperator Operator, TVORKELExprToken& Left, TVORKELExprToken& Right,
                        uint32_t LocaleID, TVORKELExprToken& Result) {
    Result.IsNull = false;
    // Ordering comparisons of texts read null texts as they stand.
    const bool nullRules = !(IsTextType(Left.DataType) && IsOrderingOperator(Operator));
    if (nullRules && (Left.IsNull || Right.IsNull)) {
        WriteBooleanResult(Result, NullComparison(Operator, Left.IsNull && Right.IsNull));
        return;
    }
    int outcome = 0;
    // For a pair without a rule the value word stays as it was, although the null flag is already
    // cleared. EvaluateIn relies on this when it reuses one token for many items.
    if (CompareByType(Operator, Left, Right, LocaleID, outcome)) {
        WriteBooleanResult(Result, OutcomeSatisfies(Operator, outcome));
    }
}

void EvaluateField(TVORKELExprToken& Token, const uint8_t* RecordData, const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    // Cleared before the event runs, so the event can set the flag for a NULL column without
    // having it overwritten.
    Token.IsNull = false;
    if (!OnEvaluateField) {
        vorkelen::GetEngineManager().RaiseError(
            VORKEL_SQLPARSE, {.Message = "Internal error: Column \"" + Token.FieldName + "\" specified illegally"});
    }
    OnEvaluateField(RecordData, Token);
}

void EvaluateAndOr(TVORKELExprToken& Token, const uint8_t* RecordData, uint32_t LocaleID,
                   const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    TVORKELExprToken* left = Token.LeftExpToken;
    TVORKELExprToken* right = Token.RightExpToken;
    if (left == nullptr || right == nullptr) return;
    EvaluateExpression(left, RecordData, LocaleID, OnEvaluateField);
    // The word is read without looking at the null flag. A NULL that was zero-filled therefore
    // counts as false.
    const uint16_t leftWord = ReadValueWord(*left);
    // When the left side decides, the right is not evaluated, so its column reads and errors do
    // not occur. The deciding word is copied without being brought to 1: a left word of 5 stays 5.
    if ((Token.TokenOperator == eoAND && leftWord == 0) || (Token.TokenOperator == eoOR && leftWord != 0)) {
        // Decided by the left operand: its value word, as it is.
        WriteValueWord(Token, leftWord);
        return;
    }
    EvaluateExpression(right, RecordData, LocaleID, OnEvaluateField);
    EvaluateBinaryOperator(Token.TokenOperator, *left, *right, LocaleID, Token);
}

void EvaluateBinaryToken(TVORKELExprToken& Token, const uint8_t* RecordData, uint32_t LocaleID,
                         const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    Token.IsNull = false;
    // Must come before the operands are evaluated, or the right side of AND and OR could not be
    // skipped.
    if (Token.TokenOperator == eoAND || Token.TokenOperator == eoOR) {
        EvaluateAndOr(Token, RecordData, LocaleID, OnEvaluateField);
        return;
    }
    TVORKELExprToken* left = Token.LeftExpToken;
    TVORKELExprToken* right = Token.RightExpToken;
    if (left == nullptr || right == nullptr) return;
    EvaluateExpression(left, RecordData, LocaleID, OnEvaluateField);
    EvaluateExpression(right, RecordData, LocaleID, OnEvaluateField);
    // The texts vary from record to record, so the result is sized anew for each evaluation,
    // before it is built.
    if (Token.TokenOperator == eoADD && IsTextType(left->DataType) && IsTextType(right->DataType)) {
        // Two string sizes count two terminators, of which one is needed: 4 + 3 - 1 = 6 for 'abc'
        // and 'de'. For BLOB values without terminators this gives 3 + 2 - 1 = 4, and
        // ConcatenateTexts raises it to 6.
        Token.ChangeDataSize(CheckedBuiltTextSize(int64_t{left->DataSize()} + right->DataSize() - 1));
        Token.DataDecimals = 0;
    }
    EvaluateBinaryOperator(Token.TokenOperator, *left, *right, LocaleID, Token);
}

void EvaluateCompareToken(TVORKELExprToken& Token, const uint8_t* RecordData, uint32_t LocaleID,
                          const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    Token.IsNull = false;
    TVORKELExprToken* left = Token.LeftExpToken;
    TVORKELExprToken* right = Token.RightExpToken;
    if (left == nullptr || right == nullptr) return;
    EvaluateExpression(left, RecordData, LocaleID, OnEvaluateField);
    EvaluateExpression(right, RecordData, LocaleID, OnEvaluateField);
    // The partial length and case setting matter for texts alone, so other types take the general
    // operator.
    if (IsTextType(left->DataType)) {
        EvaluateStringCompareToken(Token.TokenOperator, Token.PartialLength, Token.CaseInsensitive, *left, *right,
                                   Token, LocaleID);
    } else {
        EvaluateBinaryOperator(Token.TokenOperator, *left, *right, LocaleID, Token);
    }
}

// Any non-zero word counts, so this works both before and after a result has been normalised.
bool ResultIsTrue(const TVORKELExprToken& Token) { return ReadValueWord(Token) != 0; }

// The NOT forms: 0 becomes true, anything else false.
void NegateResult(TVORKELExprToken& Token) { WriteBooleanResult(Token, !ResultIsTrue(Token)); }

void EvaluateLike(TVORKELExprToken& Token, const uint8_t* RecordData, uint32_t LocaleID,
                  const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    TVORKELExprToken* value = Token.GetArgumentToken(0);
    TVORKELExprToken* pattern = Token.GetArgumentToken(1);
    if (value == nullptr || pattern == nullptr) return;
    EvaluateExpression(value, RecordData, LocaleID, OnEvaluateField);
    EvaluateExpression(pattern, RecordData, LocaleID, OnEvaluateField);
    // The escape is a literal: its first byte, not evaluated.
    TVORKELExprToken* escapeToken = Token.GetArgumentToken(2);
    // Without a third argument a zero byte is passed. TerminatedText makes the first byte readable
    // even for an empty escape.
    const char escape = escapeToken != nullptr ? TerminatedText(*escapeToken)[0] : '\0';
    bool matches = false;
    // A NULL on either side counts as no match, so LIKE gives false and NOT LIKE gives true.
    if (!value->IsNull && !pattern->IsNull) {
        matches = MatchLikePattern(LocaleID, TerminatedText(*value), TerminatedText(*pattern), escape);
    }
    WriteBooleanResult(Token, Token.TokenOperator == eoLIKE ? matches : !matches);
}

// Lists at least this long are searched in sorted order when they allow it.
constexpr std::size_t kSortedInListItems = 8;

// The types whose values of one type compare in a total order.
bool IsSortableListType(uint8_t DataType) {
    // BOOLEAN, BYTES and VARBYTES are absent because CompareByType reports them as equal or
    // unordered, which gives a sort nothing to work with.
    return IsTextType(DataType) || IsNumericType(DataType) || DataType == dtDate || DataType == dtTimestamp ||
           DataType == dtTime;
}

// Sorts the list's non-null items when every item is a plain constant of one
// sortable type (or of the integer types); leaves SortedArguments empty (linear search) otherwise.
// Null items never equal a non-null tested value, so they are left out.
void SortInList(TVORKELExprToken& Token, uint32_t LocaleID) {
    // Set before the checks, so a list that cannot be sorted is not examined again for each
    // record. The locale is remembered because the order of texts depends on it.
    Token.ArgumentsSorted = true;
    Token.SortedLocaleID = LocaleID;
    Token.SortedArguments.clear();
    const std::size_t count = Token.ArgumentExpTokens.size();
    // Argument 0 is the tested value, so eight items mean nine arguments.
    if (count < kSortedInListItems + 1) return;
    std::vector<TVORKELExprToken*> items;
    items.reserve(count - 1);
    uint8_t type = dtUnknown;
    for (std::size_t i = 1; i < count; ++i) {
        TVORKELExprToken* item = Token.ArgumentExpTokens[i];
        // The order is reused for later records, so it may contain only values that stay put. One
        // parameter or computed item rules out sorting the whole list.
        if (item == nullptr || item->TokenType != etCONST || item->IsParameter || item->ParamExpToken != nullptr ||
            item->Value() == nullptr) {
            return;
        }
        // Skipped before the type check, so a NULL literal of unknown type does not prevent the
        // sort.
        if (item->IsNull) continue;
        if (type == dtUnknown) type = item->DataType;
        // The integer types compare by value with one another, so a list of
        // small and large literals (SMALLINT and INTEGER) sorts as one.
        const bool sameFamily = item->DataType == type || (IsIntegerType(item->DataType) && IsIntegerType(type));
        if (!sameFamily || !IsSortableListType(item->DataType)) return;
        // A NaN is unordered against every number, which would break the consistent ordering that
        // std::stable_sort requires.
        if (type == dtFloat && std::isnan(ReadDoubleValue(*item))) return;
        items.push_back(item);
    }
    if (items.empty()) return;
    std::stable_sort(items.begin(), items.end(), [LocaleID](TVORKELExprToken* a, TVORKELExprToken* b) {
        int outcome = 0;
        // eoLT merely selects the ordering rules of CompareByType; the order itself is read from
        // the outcome.
        return CompareByType(eoLT, *a, *b, LocaleID, outcome) && outcome == -1;
    });
    // Stored once the whole list has passed. The pointers are borrowed from ArgumentExpTokens, so
    // code that changes the arguments must also clear ArgumentsSorted.
    Token.SortedArguments = std::move(items);
}

// Membership by binary search in the sorted items; false when the tested
// value does not compare with them in order (the caller searches linearly).
bool SearchSortedInList(TVORKELExprToken& Token, TVORKELExprToken& Tested, uint32_t LocaleID, bool& Found) {
    const std::vector<TVORKELExprToken*>& items = Token.SortedArguments;
    std::size_t low = 0;
    std::size_t high = items.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        int outcome = 0;
        // eoEQ admits the same sortable types as the sort did. A tested NaN, or a type with no
        // rule against the items, gives up here and leaves the answer to the linear search.
        if (!CompareByType(eoEQ, Tested, *items[middle], LocaleID, outcome) || outcome == kUnordered) return false;
        if (outcome == 0) {
            Found = true;
            return true;
        }
        // The outcome is that of the tested value against the item, so a positive one continues in
        // the upper half. Looking for 40 in 10, 20, 30, 40 meets 30 first, moves low to 3 and
        // finds it there.
        if (outcome > 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    Found = false;
    return true;
}

// The order and search of a packed list of other types than integers: as
// SortInList and SearchSortedInList order and search item tokens.
bool PackedValueLess(TVORKELExprToken& Left, TVORKELExprToken& Right, uint32_t LocaleID) {
    int outcome = 0;
    return CompareByType(eoLT, Left, Right, LocaleID, outcome) && outcome == -1;
}

bool PackedValueOrderable(const TVORKELExprToken& Value) {
    // The same conditions SortInList puts on its items: a type with a total order, and no NaN.
    return IsSortableListType(Value.DataType) && !(Value.DataType == dtFloat && std::isnan(ReadDoubleValue(Value)));
}

bool PackedValueCompare(TVORKELExprToken& Tested, TVORKELExprToken& Value, uint32_t LocaleID, int& Outcome) {
    // False means the values have no order between them, as for a tested NaN, not that they
    // differ.
    return CompareByType(eoEQ, Tested, Value, LocaleID, Outcome) && Outcome != kUnordered;
}

// Membership in a packed list, with the results of comparing the items one
// by one: a NULL tested value equals a NULL item, a non-null one never does.
bool InPackedList(TVORKELExprToken& List, TVORKELExprToken& Tested, uint32_t LocaleID) {
    // Settled by count, because a NULL can equal nothing but another NULL.
    if (Tested.IsNull) return PackedInListNullCount(List) > 0;
    bool found = false;
    // The return value tells whether the list could decide at all; the answer itself is in found.
    if (PackedInListContains(List, Tested, found)) return found;
    // The steps depend on one another from left to right: the search needs the order the sort
    // leaves behind. If any of them fails, the items are compared one by one below.
    if (IsGeneralPackedInList(List) && Tested.Value() != nullptr &&
        SortPackedInList(List, LocaleID, PackedValueLess, PackedValueOrderable) &&
        SearchPackedInList(List, Tested, LocaleID, PackedValueCompare, found)) {
        return found;
    }
    // One pair of scratch tokens serves the whole loop; each unpacked value replaces the one
    // before.
    TVORKELExprToken item;
    TVORKELExprToken outcome;
    for (int32_t i = 0; i < PackedInListValueCount(List); ++i) {
        UnpackInListValue(List, i, item);
        EvaluateBinaryOperator(eoEQ, Tested, item, LocaleID, outcome);
        if (ResultIsTrue(outcome)) return true;
    }
    return false;
}

void EvaluateIn(TVORKELExprToken& Token, const uint8_t* RecordData, uint32_t LocaleID,
                const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    TVORKELExprToken* tested = Token.GetArgumentToken(0);
    if (tested == nullptr) return;
    EvaluateExpression(tested, RecordData, LocaleID, OnEvaluateField);
    // A packed list keeps all its values in argument 1, so there are no item tokens to sort or
    // walk.
    if (PackedInListOf(Token) != nullptr) {
        WriteBooleanResult(Token, InPackedList(*Token.ArgumentExpTokens[1], *tested, LocaleID));
        if (Token.TokenOperator == eoNOTIN) NegateResult(Token);
        return;
    }
    // Done at the first record and again after a change of locale; other records reuse the stored
    // order.
    if (!Token.ArgumentsSorted || Token.SortedLocaleID != LocaleID) SortInList(Token, LocaleID);
    bool found = false;
    // A NULL tested value takes the linear path, because it can match a NULL item and the sorted
    // copy holds none.
    if (!Token.SortedArguments.empty() && !tested->IsNull && tested->Value() != nullptr &&
        SearchSortedInList(Token, *tested, LocaleID, found)) {
        Token.IsNull = false;
        WriteBooleanResult(Token, found);
        if (Token.TokenOperator == eoNOTIN) NegateResult(Token);
        return;
    }
    // Token doubles as the scratch result of the comparisons below. It has to start as false,
    // since an item whose type has no rule leaves the word untouched and would otherwise pass on
    // an old value.
    WriteBooleanResult(Token, false);
    for (std::size_t i = 1; i < Token.ArgumentExpTokens.size(); ++i) {
        TVORKELExprToken* item = Token.ArgumentExpTokens[i];
        if (item == nullptr) continue;
        // Items here may be columns or expressions, so they are evaluated for each record. The
        // first match ends the loop and later items are not evaluated.
        EvaluateExpression(item, RecordData, LocaleID, OnEvaluateField);
        EvaluateBinaryOperator(eoEQ, *tested, *item, LocaleID, Token);
        if (ResultIsTrue(Token)) break;
    }
    // Negated once, after the loop: doing it inside would make the first item that differs look
    // like a match.
    if (Token.TokenOperator == eoNOTIN) NegateResult(Token);
}

void EvaluateSubSelectIn(TVORKELExprToken& Token) {
    TVORKELExprToken* subSelect = Token.GetArgumentToken(1);
    // A missing sub-select, or a source object that is not a query, gives null and counts as an
    // empty result.
    auto* query = subSelect != nullptr ? dynamic_cast<TVORKELQueryManagerServices*>(subSelect->SourceObject) : nullptr;
    bool found = false;
    if (query != nullptr) {
        // The tested value is not evaluated here. The whole token goes to the query, and
        // membership is then read from whether its result cursor counts any records, so the cursor
        // must be looked at after this call.
        query->BuildSubSelectFilter(&Token);
        found = query->FResultCursor != nullptr && query->FResultCursor->GetRecordCount() != 0;
    }
    WriteBooleanResult(Token, Token.TokenOperator == eoSUBIN ? found : !found);
}

void EvaluateBetween(TVORKELExprToken& Token, const uint8_t* RecordData, uint32_t LocaleID,
                     const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    TVORKELExprToken* value = Token.GetArgumentToken(0);
    TVORKELExprToken* low = Token.GetArgumentToken(1);
    TVORKELExprToken* high = Token.GetArgumentToken(2);
    if (value == nullptr || low == nullptr || high == nullptr) return;
    EvaluateExpression(value, RecordData, LocaleID, OnEvaluateField);
    EvaluateExpression(low, RecordData, LocaleID, OnEvaluateField);
    EvaluateExpression(high, RecordData, LocaleID, OnEvaluateField);
    // Both bounds are inclusive, and Token holds each comparison's answer in turn.
    EvaluateBinaryOperator(eoGE, *value, *low, LocaleID, Token);
    // A value below the lower bound leaves the first false standing. For 5 BETWEEN 1 AND 3 the
    // first test is true and this one replaces it with false. A NULL value between two numbers
    // fails the first test, so NOT BETWEEN gives true.
    if (ResultIsTrue(Token)) EvaluateBinaryOperator(eoLE, *value, *high, LocaleID, Token);
    if (Token.TokenOperator == eoNOTBETWEEN) NegateResult(Token);
}

void EvaluatePredicate(TVORKELExprToken& Token, const uint8_t* RecordData, uint32_t LocaleID,
                       const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    Token.IsNull = false;
    // Declared ahead of the switch so that it acts after any negation; by then the word may be
    // 0xFFFF, and it leaves as 1.
    TBooleanResultGuard normalise(Token);
    switch (Token.TokenOperator) {
        case eoLIKE:
        case eoNOTLIKE: EvaluateLike(Token, RecordData, LocaleID, OnEvaluateField); break;
        case eoIN:
        case eoNOTIN: EvaluateIn(Token, RecordData, LocaleID, OnEvaluateField); break;
        case eoSUBIN:
        case eoNOTSUBIN: EvaluateSubSelectIn(Token); break;
        case eoBETWEEN:
        case eoNOTBETWEEN: EvaluateBetween(Token, RecordData, LocaleID, OnEvaluateField); break;
        default: break;
    }
}

void NegateCurrency(TVORKELExprToken& Operand, TVORKELExprToken& Result, bool Negate) {
    const Currency value = BcdToCurrency(Operand.Value());
    // Negated as unsigned bits, so the smallest currency value wraps to itself instead of
    // overflowing.
    const auto bits = static_cast<uint64_t>(value);
    // Written with the operand's decimals, not the result's, unlike the BCD results of the
    // arithmetic operators.
    WriteCurrencyValue(Result, Operand.DataDecimals, static_cast<Currency>(Negate ? 0 - bits : bits));
}

}  // namespace

void EvaluateExpression(TVORKELExprToken* ExpToken, const uint8_t* RecordData, uint32_t LocaleID,
                        const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    if (ExpToken == nullptr) return;
    // A constant keeps its value and its InvalidValue flag, which the rewriting
    // sets on a constant it had to clamp and the filter optimiser reads.
    EnsureValueBuffer(*ExpToken);
    const TVORKELExprTokenType type = ExpToken->TokenType;
    // Returns before InvalidValue is cleared and before the scopes below are opened.
    if (type == etCONST || type == etNULL || type == etTUPLE) return;
    ExpToken->InvalidValue = false;
    // Opened before any operand is evaluated, so the operands count as nested and do not reset the
    // work budget.
    TEvaluationScope evaluation;
    // Declared before the switch so that every return in it, and any exception, releases the
    // operands after the node is finished.
    TReleaseOperandsScope releaseOperands(*ExpToken);
    switch (type) {
        case etFIELD: EvaluateField(*ExpToken, RecordData, OnEvaluateField); return;
        case etUNARY:
            ExpToken->IsNull = false;
            // Without an operand the node keeps its former value and is marked as not null.
            if (ExpToken->LeftExpToken == nullptr) return;
            EvaluateExpression(ExpToken->LeftExpToken, RecordData, LocaleID, OnEvaluateField);
            EvaluateUnaryOperator(ExpToken->TokenOperator, *ExpToken->LeftExpToken, *ExpToken);
            return;
        case etBINARY: EvaluateBinaryToken(*ExpToken, RecordData, LocaleID, OnEvaluateField); return;
        case etCOMPARE: EvaluateCompareToken(*ExpToken, RecordData, LocaleID, OnEvaluateField); return;
        case etEXTBINARY: EvaluatePredicate(*ExpToken, RecordData, LocaleID, OnEvaluateField); return;
        case etFUNC: {
            ExpToken->IsNull = false;
            // Matters for functions with a BOOLEAN result; the guard leaves other types alone.
            TBooleanResultGuard normalise(*ExpToken);
            EvaluateFunction(*ExpToken, RecordData, LocaleID, OnEvaluateField);
            return;
        }
        default: return;
    }
}

void EvaluateUnaryOperator(TVORKELExprOperator Operator, TVORKELExprToken& Operand, TVORKELExprToken& Result) {
    TBooleanResultGuard normalise(Result);
    if (Operator == eoNOT) {
        Result.IsNull = false;
        // Tests the value word and not the null flag, so a NULL whose word is zero turns into
        // true.
        WriteBooleanResult(Result, ReadValueWord(Operand) == 0);
        return;
    }
    if (Operator != eoMINUS && Operator != eoPLUS) return;
    // Just the flag is set; the value in the result's buffer stays as it was.
    if (Operand.IsNull) {
        Result.IsNull = true;
        return;
    }
    const bool negate = Operator == eoMINUS;
    switch (Operand.DataType) {
        case dtDate:
        case dtTime:
        case dtInteger: {
            const auto bits = static_cast<uint32_t>(ReadInt32Value(Operand));
            // Unsigned negation wraps: -2,147,483,648 stays the same instead of overflowing.
            WriteInt32Value(Result, negate ? 0u - bits : bits);
            break;
        }
        case dtSmallInt:
        case dtWord: {
            const uint16_t bits = ReadValueWord(Operand);
            // Calculated and stored in 16 bits. Negating 1 gives 0xFFFF, which is -1 as a SMALLINT
            // and 65,535 as a WORD.
            WriteValueWord(Result, negate ? static_cast<uint16_t>(0u - bits) : bits);
            break;
        }
        case dtFloat:
        case dtTimestamp: {
            const double value = ReadDoubleValue(Operand);
            WriteDoubleValue(Result, negate ? -value : value);
            break;
        }
        case dtLargeInt: {
            const auto bits = static_cast<uint64_t>(ReadIntegerValue(Operand));
            WriteInt64Value(Result, negate ? 0u - bits : bits);
            break;
        }
        case dtBcd: NegateCurrency(Operand, Result, negate); break;
        // Types without a sign leave at once, so neither the value nor the null flag of the result
        // changes.
        default: return;
    }
    Result.IsNull = false;
}

void EvaluateBinaryOperator(TVORKELExprOperator Operator, TVORKELExprToken& Left, TVORKELExprToken& Right,
                            uint32_t LocaleID, TVORKELExprToken& Result) {
    // Covers every return below; it has an effect when the result is a BOOLEAN with a buffer.
    TBooleanResultGuard normalise(Result);
    switch (Operator) {
        case eoEQ:
        case eoNE:
        case eoGT:
        case eoLT:
        case eoGE:
        case eoLE: EvaluateComparison(Operator, Left, Right, LocaleID, Result); return;
        case eoAND:
            Result.IsNull = false;
            // Here both operands must already have values. Skipping the right side is the business
            // of EvaluateAndOr, which calls this when the left has not decided.
            WriteBooleanResult(Result, ReadValueWord(Left) != 0 && ReadValueWord(Right) != 0);
            return;
        case eoOR:
            Result.IsNull = false;
            WriteBooleanResult(Result, ReadValueWord(Left) != 0 || ReadValueWord(Right) != 0);
            return;
        case eoADD:
        case eoSUB:
        case eoMUL:
        case eoDIV:
        case eoMOD: EvaluateArithmeticOperator(Operator, Left, Right, Result); return;
        default: return;
    }
}

void EvaluateStringCompareToken(TVORKELExprOperator Operator, int32_t PartialLength, bool CaseInsensitive,
                                TVORKELExprToken& Left, TVORKELExprToken& Right, TVORKELExprToken& Result,
                                uint32_t LocaleID) {
    // A non-text left side goes to the general operator, where the partial length and case setting
    // have no meaning.
    if (!IsTextType(Left.DataType)) {
        EvaluateBinaryOperator(Operator, Left, Right, LocaleID, Result);
        return;
    }
    TBooleanResultGuard normalise(Result);
    // The ordering operators have no rule here and return before the null flag is cleared.
    if (Operator != eoEQ && Operator != eoNE) return;
    Result.IsNull = false;
    // The same null rules as in EvaluateComparison, applied before any text is read.
    if (Left.IsNull || Right.IsNull) {
        WriteBooleanResult(Result, NullComparison(Operator, Left.IsNull && Right.IsNull));
        return;
    }
    const int outcome = CompareTexts(LocaleID, Left, TerminatedText(Right), CaseInsensitive, PartialLength);
    // A pair the collation cannot compare arrives as -1, so EQ gives false and NE gives true.
    WriteBooleanResult(Result, Operator == eoEQ ? outcome == 0 : outcome != 0);
}

}  // namespace vorkellb
