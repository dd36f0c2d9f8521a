#include "engine/expr/check/expr_rewrite.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "engine/expr/eval/expr_in_list.h"
#include "engine/expr/tree/expr_operators.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/expr/check/expr_type_rules.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "platform/core/byte_image.h"

namespace vorkellb {

using namespace vorkelcn;
using platform::ReadLE;
using platform::WriteLE;

// ---- Coercion of native values -----------------------------------------------

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// The value of an integer or boolean source as a 64-bit integer (a boolean
// as 1 or 0).
bool ReadWholeNumber(uint8_t Type, const void* Value, int64_t& Out) {
    switch (Type) {
        case dtBoolean: Out = ReadLE<uint16_t>(Value) != 0 ? 1 : 0; return true;
        case dtSmallInt: Out = ReadLE<int16_t>(Value); return true;
        case dtInteger: Out = ReadLE<int32_t>(Value); return true;
        case dtWord: Out = ReadLE<uint16_t>(Value); return true;
        case dtLargeInt: Out = ReadLE<int64_t>(Value); return true;
        default: return false;
    }
}

Currency ReadCurrency(const void* Bcd) {
    Currency value = 0;
    return TryBcdToCurrency(Bcd, value) ? value : 0;
}

// A double truncated toward zero, kept within the 64-bit range (NaN as 0);
// Overflow when it was not.
int64_t TruncateToInt64(double Value, bool& Overflow) {
    if (std::isnan(Value)) {
        Overflow = true;
        return 0;
    }
    const double whole = std::trunc(Value);
    if (whole >= kTwoTo63) {
        Overflow = true;
        return std::numeric_limits<int64_t>::max();
    }
    if (whole < -kTwoTo63) {
        Overflow = true;
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(whole);
}

int64_t Saturate(int64_t Value, int64_t Minimum, int64_t Maximum, bool& Overflow) {
    if (Value < Minimum) {
        Overflow = true;
        return Minimum;
    }
    if (Value > Maximum) {
        Overflow = true;
        return Maximum;
    }
    return Value;
}

// The value of a FLOAT or BCD source truncated toward zero, or an integer or
// boolean source as it is; false for any other type.
bool ReadTruncated(uint8_t Type, const void* Value, int64_t& Out, bool& Overflow) {
    if (Type == dtFloat) {
        Out = TruncateToInt64(ReadLE<double>(Value), Overflow);
        return true;
    }
    if (Type == dtBcd) {
        Out = ReadCurrency(Value) / CurrencyScale;
        return true;
    }
    return ReadWholeNumber(Type, Value, Out);
}

// Value x 10,000 rounded to a whole unit, ties to even, within the 64-bit
// range.
Currency FloatToCurrency(double Value) {
    const double scaled = Value * static_cast<double>(CurrencyScale);
    double rounded = std::floor(scaled);
    const double fraction = scaled - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) rounded += 1.0;
    bool ignored = false;
    return TruncateToInt64(rounded, ignored);
}

bool IsIntegerType(uint8_t Type) {
    return Type == dtSmallInt || Type == dtInteger || Type == dtWord || Type == dtLargeInt;
}

}  // namespace

bool CoerceNativeValue(uint8_t FromType, const void* Value, uint8_t ToType, uint8_t ToDecimals, void* Output,
                       bool& Overflow) {
    Overflow = false;
    int64_t whole = 0;
    switch (ToType) {
        case dtBoolean:
            if (!IsIntegerType(FromType) || !ReadWholeNumber(FromType, Value, whole)) return false;
            WriteLE<uint16_t>(Output, 0, whole != 0 ? 1 : 0);
            return true;
        case dtSmallInt:
            if (FromType == dtWord) {
                WriteLE<int16_t>(Output, 0,
                                 static_cast<int16_t>(Saturate(ReadLE<uint16_t>(Value), 0, 32767, Overflow)));
                return true;
            }
            if (FromType != dtBoolean && FromType != dtInteger && FromType != dtFloat && FromType != dtBcd &&
                FromType != dtLargeInt) {
                return false;
            }
            ReadTruncated(FromType, Value, whole, Overflow);
            WriteLE<int16_t>(Output, 0, static_cast<int16_t>(Saturate(whole, -32768, 32767, Overflow)));
            return true;
        case dtInteger:
            if (FromType != dtBoolean && FromType != dtSmallInt && FromType != dtWord && FromType != dtFloat &&
                FromType != dtBcd && FromType != dtLargeInt) {
                return false;
            }
            ReadTruncated(FromType, Value, whole, Overflow);
            WriteLE<int32_t>(Output, 0,
                             static_cast<int32_t>(Saturate(whole, std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max(), Overflow)));
            return true;
        case dtWord:
            if (FromType == dtSmallInt) {
                std::memcpy(Output, Value, 2);
                return true;
            }
            if (FromType != dtBoolean && FromType != dtInteger && FromType != dtFloat && FromType != dtBcd &&
                FromType != dtLargeInt) {
                return false;
            }
            ReadTruncated(FromType, Value, whole, Overflow);
            WriteLE<uint16_t>(Output, 0, static_cast<uint16_t>(Saturate(whole, 0, 65535, Overflow)));
            return true;
        case dtLargeInt:
            if (FromType != dtBoolean && FromType != dtSmallInt && FromType != dtInteger && FromType != dtWord &&
                FromType != dtFloat && FromType != dtBcd) {
                return false;
            }
            ReadTruncated(FromType, Value, whole, Overflow);
            WriteLE<int64_t>(Output, 0, whole);
            return true;
        case dtFloat:
            if (FromType == dtBcd) {
                WriteLE<double>(Output, 0,
                                static_cast<double>(ReadCurrency(Value)) / static_cast<double>(CurrencyScale));
                return true;
            }
            if (!IsIntegerType(FromType)) return false;
            ReadWholeNumber(FromType, Value, whole);
            WriteLE<double>(Output, 0, static_cast<double>(whole));
            return true;
        case dtBcd: {
            Currency currency = 0;
            if (FromType == dtFloat) {
                currency = FloatToCurrency(ReadLE<double>(Value));
            } else if (IsIntegerType(FromType)) {
                ReadWholeNumber(FromType, Value, whole);
                // A value beyond the currency range is outside the contract;
                // it is kept at the range's end rather than wrapped.
                if (__builtin_mul_overflow(whole, CurrencyScale, &currency)) {
                    currency = whole < 0 ? std::numeric_limits<Currency>::min() : std::numeric_limits<Currency>::max();
                }
            } else {
                return false;
            }
            CurrencyToBcd(ToDecimals, Output, currency);
            return true;
        }
        case dtDate: {
            if (FromType != dtTimestamp) return false;
            bool ignored = false;
            const int64_t milliseconds = TruncateToInt64(std::nearbyint(ReadLE<double>(Value)), ignored);
            const int64_t day = milliseconds / MSecsPerDay;
            WriteLE<int32_t>(Output, 0,
                             static_cast<int32_t>(std::clamp<int64_t>(day, std::numeric_limits<int32_t>::min(),
                                                                      std::numeric_limits<int32_t>::max())));
            return true;
        }
        case dtTimestamp:
            if (FromType != dtDate) return false;
            WriteLE<double>(Output, 0, static_cast<double>(ReadLE<int32_t>(Value)) * MSecsPerDay);
            return true;
        default:
            return false;
    }
}

// ---- Wildcards -------------------------------------------------------------------

bool HasOnlyTrailingWildcards(std::string_view Text, char Wildcard, char EscapeChar) {
    bool inWildcards = false;
    std::size_t i = 0;
    while (i < Text.size()) {
        const std::size_t next = cp932::NextCharIndex(Text, i);
        const bool single = next == i + 1;
        if (single && EscapeChar != '\0' && Text[i] == EscapeChar && next < Text.size()) {
            // The character after the escape is ordinary.
            if (inWildcards) return false;
            i = cp932::NextCharIndex(Text, next);
        } else if (single && Text[i] == Wildcard) {
            inWildcards = true;
            i = next;
        } else {
            if (inWildcards) return false;
            i = next;
        }
    }
    return inWildcards;
}

// ---- Tree predicates ---------------------------------------------------------------

namespace {

bool IsAggregateCall(const TVORKELExprToken* Token) {
    return Token->TokenType == etFUNC && IsAggregateOperator(Token->TokenOperator);
}

// Walks the operands of unary, binary and compare tokens and the arguments of
// extended-binary and function tokens until Found holds for a token.
template <typename Predicate>
bool AnyToken(const TVORKELExprToken* Token, const Predicate& Found) {
    if (Token == nullptr) return false;
    if (Found(Token)) return true;
    switch (Token->TokenType) {
        case etUNARY:
            return AnyToken(Token->LeftExpToken, Found);
        case etBINARY:
        case etCOMPARE:
            return AnyToken(Token->LeftExpToken, Found) || AnyToken(Token->RightExpToken, Found);
        case etEXTBINARY:
        case etFUNC:
            for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
                if (AnyToken(argument, Found)) return true;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace

bool ExpressionHasFields(const TVORKELExprToken* ExpToken) {
    return AnyToken(ExpToken, [](const TVORKELExprToken* t) { return t->TokenType == etFIELD; });
}

bool ExpressionHasConstants(const TVORKELExprToken* ExpToken) {
    return AnyToken(ExpToken, [](const TVORKELExprToken* t) { return t->TokenType == etCONST; });
}

bool ExpressionHasTextSearch(const TVORKELExprToken* ExpToken) {
    return AnyToken(ExpToken, [](const TVORKELExprToken* t) { return IsTextSearchToken(t); });
}

bool ExpressionHasNot(const TVORKELExprToken* ExpToken) {
    if (ExpToken == nullptr) return false;
    switch (ExpToken->TokenType) {
        case etUNARY:
            return ExpToken->TokenOperator == eoNOT;
        case etBINARY:
        case etCOMPARE:
            return ExpressionHasNot(ExpToken->LeftExpToken) || ExpressionHasNot(ExpToken->RightExpToken);
        case etEXTBINARY:
        case etFUNC:
            for (const TVORKELExprToken* argument : ExpToken->ArgumentExpTokens) {
                if (ExpressionHasNot(argument)) return true;
            }
            return false;
        default:
            return false;
    }
}

bool ExpressionHasNonAggregateFields(const TVORKELExprToken* ExpToken) {
    if (ExpToken == nullptr) return false;
    switch (ExpToken->TokenType) {
        case etFIELD:
            return true;
        case etUNARY:
            return ExpressionHasNonAggregateFields(ExpToken->LeftExpToken);
        case etBINARY:
        case etCOMPARE:
            return ExpressionHasNonAggregateFields(ExpToken->LeftExpToken) ||
                   ExpressionHasNonAggregateFields(ExpToken->RightExpToken);
        case etEXTBINARY:
        case etFUNC:
            if (IsAggregateCall(ExpToken)) return false;
            for (const TVORKELExprToken* argument : ExpToken->ArgumentExpTokens) {
                if (ExpressionHasNonAggregateFields(argument)) return true;
            }
            return false;
        default:
            return false;
    }
}

bool ExpressionHasAggregates(const TVORKELExprToken* ExpToken) {
    if (ExpToken == nullptr) return false;
    switch (ExpToken->TokenType) {
        case etUNARY:
            return ExpressionHasAggregates(ExpToken->LeftExpToken);
        case etBINARY:
            return ExpressionHasAggregates(ExpToken->LeftExpToken) || ExpressionHasAggregates(ExpToken->RightExpToken);
        case etEXTBINARY:
        case etFUNC:
            if (IsAggregateCall(ExpToken)) return true;
            for (const TVORKELExprToken* argument : ExpToken->ArgumentExpTokens) {
                if (ExpressionHasAggregates(argument)) return true;
            }
            return false;
        default:
            return false;
    }
}

// ---- Tree edits ----------------------------------------------------------------------

void MirrorCompareOperator(TVORKELExprToken* Token) {
    switch (Token->TokenOperator) {
        case eoGT: Token->TokenOperator = eoLT; break;
        case eoLT: Token->TokenOperator = eoGT; break;
        case eoGE: Token->TokenOperator = eoLE; break;
        case eoLE: Token->TokenOperator = eoGE; break;
        default: break;
    }
}

TVORKELExprToken* SwapOperandTokens(TVORKELExprToken* Token) {
    std::swap(Token->LeftExpToken, Token->RightExpToken);
    return Token;
}

void ReverseCompareToken(TVORKELExprToken* Token) {
    MirrorCompareOperator(Token);
    SwapOperandTokens(Token);
}

namespace {

// Where a token hangs under its parent: the left or right operand, or an
// argument slot; null when it has no parent or is not found under it.
TVORKELExprToken** PlaceUnderParent(TVORKELExprToken* Token) {
    TVORKELExprToken* parent = Token->UpperExpToken;
    if (parent == nullptr) return nullptr;
    if (parent->LeftExpToken == Token) return &parent->LeftExpToken;
    if (parent->RightExpToken == Token) return &parent->RightExpToken;
    for (TVORKELExprToken*& argument : parent->ArgumentExpTokens) {
        if (argument == Token) return &argument;
    }
    return nullptr;
}

}  // namespace

void ExchangeExprTokens(TVORKELExprToken* A, TVORKELExprToken* B) {
    if (A == nullptr || B == nullptr || A == B) return;
    TVORKELExprToken** placeOfA = PlaceUnderParent(A);
    TVORKELExprToken** placeOfB = PlaceUnderParent(B);
    if (placeOfA != nullptr) *placeOfA = B;
    if (placeOfB != nullptr) *placeOfB = A;
    std::swap(A->UpperExpToken, B->UpperExpToken);
}

void AddAndCondition(TVORKELExprTree& Tree, TVORKELExprTree Condition) {
    if (!Tree) {
        Tree = std::move(Condition);
        return;
    }
    TVORKELExprTree node(new TVORKELExprToken);
    node->TokenLiteral = "AND";
    node->TokenType = etBINARY;
    node->TokenOperator = eoAND;
    node->DataType = dtBoolean;
    node->ChangeDataSize(2);
    node->LeftExpToken = Tree.release();
    node->LeftExpToken->UpperExpToken = node.get();
    node->RightExpToken = Condition.release();
    if (node->RightExpToken != nullptr) node->RightExpToken->UpperExpToken = node.get();
    Tree = std::move(node);
}

// ---- Folding -------------------------------------------------------------------------

TVORKELExprTree FoldConstantExpression(const TVORKELExprToken* Reference, TVORKELExprToken* Source,
                                       const uint8_t* RecordData, uint32_t LocaleID,
                                       const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    TVORKELExprTree folded(new TVORKELExprToken);
    folded->TokenType = etCONST;
    ExpressionToText(Source, folded->TokenLiteral);
    folded->Line = Source->Line;
    folded->Column = Source->Column;
    EvaluateExpression(Source, RecordData, LocaleID, OnEvaluateField);
    folded->CopyValue(*Source);
    if (Reference == nullptr || folded->DataType == dtString || folded->DataType == Reference->DataType) {
        return folded;
    }
    if (folded->IsNull) {
        std::memset(folded->Value(), 0, static_cast<std::size_t>(folded->ValueBufferSize()));
    } else {
        uint8_t output[BcdSize] = {};
        bool overflow = false;
        if (!CoerceNativeValue(folded->DataType, folded->Value(), Reference->DataType, Reference->DataDecimals,
                               output, overflow)) {
            return folded;  // no rule for the pair: the value stays as it is
        }
        std::memset(folded->Value(), 0, static_cast<std::size_t>(folded->ValueBufferSize()));
        folded->ChangeDataSize(Reference->DataSize());
        const std::size_t size = static_cast<std::size_t>(std::max(0, folded->DataSize()));
        std::memcpy(folded->Value(), output, std::min(sizeof(output), size));
        if (overflow) folded->InvalidValue = true;
    }
    folded->DataType = Reference->DataType;
    folded->SubType = Reference->SubType;
    folded->ChangeDataSize(Reference->DataSize());
    folded->DataDecimals = Reference->DataDecimals;
    return folded;
}

// ---- Rewriting -------------------------------------------------------------------------

namespace {

// The text of a string constant, up to its terminator.
std::string_view ConstantText(const TVORKELExprToken& Token) {
    const auto* text = reinterpret_cast<const char*>(Token.Value());
    if (text == nullptr) return {};
    const int32_t limit = std::max(0, std::min(Token.DataSize(), Token.ValueBufferSize()));
    return std::string_view(text, strnlen(text, static_cast<std::size_t>(limit)));
}

// Replaces a string constant's text by the first Length bytes of Text.
void CutConstantText(TVORKELExprToken& Token, std::string_view Text) {
    const std::string kept(Text);
    std::memset(Token.Value(), 0, static_cast<std::size_t>(std::max(0, std::min(Token.DataSize(),
                                                                                Token.ValueBufferSize()))));
    Token.ChangeDataSize(static_cast<int32_t>(kept.size()) + 1);
    std::memcpy(Token.Value(), kept.data(), kept.size());
    Token.Value()[kept.size()] = 0;
}

bool ContainsCharacter(std::string_view Text, char C) {
    for (std::size_t i = 0; i < Text.size(); i = cp932::NextCharIndex(Text, i)) {
        if (Text[i] == C && cp932::NextCharIndex(Text, i) == i + 1) return true;
    }
    return false;
}

// A LIKE pattern's compare value: the trailing run of unescaped wildcards
// removed, and every escape character removed with the character after it
// kept as it is.
std::string PrefixOfLikePattern(std::string_view Pattern, char EscapeChar) {
    std::string prefix;
    std::size_t i = 0;
    while (i < Pattern.size()) {
        const std::size_t next = cp932::NextCharIndex(Pattern, i);
        const bool single = next == i + 1;
        if (single && EscapeChar != '\0' && Pattern[i] == EscapeChar && next < Pattern.size()) {
            const std::size_t after = cp932::NextCharIndex(Pattern, next);
            prefix.append(Pattern.substr(next, after - next));
            i = after;
        } else if (single && Pattern[i] == '%') {
            break;
        } else {
            prefix.append(Pattern.substr(i, next - i));
            i = next;
        }
    }
    return prefix;
}

// A node with the token's attributes and value and no children.
TVORKELExprTree CopyNode(const TVORKELExprToken& Token) {
    std::unique_ptr<TVORKELExprToken> node(new TVORKELExprToken);
    node->Copy(Token);
    node->LeftExpToken = nullptr;
    node->RightExpToken = nullptr;
    node->ArgumentExpTokens.clear();
    return TVORKELExprTree(node.release());
}

TVORKELExprTree NewTrueConstant() {
    TVORKELExprTree constant(new TVORKELExprToken);
    constant->TokenLiteral = "TRUE";
    constant->TokenType = etCONST;
    constant->DataType = dtBoolean;
    constant->ChangeDataSize(2);
    WriteLE<uint16_t>(constant->Value(), 0, 1);
    return constant;
}

void SetLeft(TVORKELExprToken& Node, TVORKELExprTree Child) {
    TVORKELExprToken* old = Node.LeftExpToken;
    FreeExpressionTree(old);
    Node.LeftExpToken = Child.release();
    if (Node.LeftExpToken != nullptr) Node.LeftExpToken->UpperExpToken = &Node;
}

void SetRight(TVORKELExprToken& Node, TVORKELExprTree Child) {
    TVORKELExprToken* old = Node.RightExpToken;
    FreeExpressionTree(old);
    Node.RightExpToken = Child.release();
    if (Node.RightExpToken != nullptr) Node.RightExpToken->UpperExpToken = &Node;
}

void AddArgument(TVORKELExprToken& Node, TVORKELExprTree Child) {
    Node.ArgumentExpTokens.push_back(nullptr);
    Node.ArgumentExpTokens.back() = Child.release();
    if (Node.ArgumentExpTokens.back() != nullptr) Node.ArgumentExpTokens.back()->UpperExpToken = &Node;
}

// EQ or NE that holds for every record (EQ) or none (NE): TRUE = TRUE.
void MakeConstantComparison(TVORKELExprToken& Node) {
    Node.TokenType = etBINARY;
    SetLeft(Node, NewTrueConstant());
    SetRight(Node, NewTrueConstant());
}

// ---- Constants a column's type cannot hold ------------------------------------------
//
// A constant folded into its column's type is saturated or truncated when the
// type cannot hold it. Compared as it stands, the changed value would pick
// wrong rows (SmallIntColumn = 100000 would find 32767), so a comparison whose
// constant lost information is turned into one whose constant the type holds
// exactly: the nearest values of the type below and above the constant decide.

// The values of a column type next to a constant it cannot hold, as whole
// numbers (integer types) or currency units (BCD).
struct TVORKELLossyPlace {
    bool HasBelow = false;  // a value of the type lies below the constant
    bool HasAbove = false;  // a value of the type lies above the constant
    int64_t Below = 0;      // the greatest such value below
    int64_t Above = 0;      // the least such value above
};

bool IntegerRange(uint8_t Type, int64_t& Minimum, int64_t& Maximum) {
    switch (Type) {
        case dtSmallInt: Minimum = -32768; Maximum = 32767; return true;
        case dtWord: Minimum = 0; Maximum = 65535; return true;
        case dtInteger:
            Minimum = std::numeric_limits<int32_t>::min();
            Maximum = std::numeric_limits<int32_t>::max();
            return true;
        case dtLargeInt:
            Minimum = std::numeric_limits<int64_t>::min();
            Maximum = std::numeric_limits<int64_t>::max();
            return true;
        default: return false;
    }
}

int64_t FloorDivide(int64_t Value, int64_t Divisor) {
    const int64_t quotient = Value / Divisor;
    return (Value % Divisor != 0 && Value < 0) ? quotient - 1 : quotient;
}

// Places the values Floor <= v <= Ceiling (equal when v is whole) between
// Minimum and Maximum; false when v is one of them.
bool PlaceWholeBounds(int64_t Floor, int64_t Ceiling, bool FloorBelowMinimum, bool CeilingAboveMaximum,
                      int64_t Minimum, int64_t Maximum, TVORKELLossyPlace& Place) {
    const bool whole = Floor == Ceiling && !FloorBelowMinimum && !CeilingAboveMaximum;
    if (whole && Floor >= Minimum && Floor <= Maximum) return false;
    Place.HasBelow = !FloorBelowMinimum && Floor >= Minimum;
    Place.Below = std::min(Floor, Maximum);
    Place.HasAbove = !CeilingAboveMaximum && Ceiling <= Maximum;
    Place.Above = std::max(Ceiling, Minimum);
    return true;
}

// Where an integer type's values stand around a constant of another type;
// false when the type holds the constant exactly or it is no number.
bool LocateInIntegerType(uint8_t FromType, const void* Value, int64_t Minimum, int64_t Maximum,
                         TVORKELLossyPlace& Place) {
    int64_t whole = 0;
    if (FromType == dtFloat) {
        const double number = ReadLE<double>(Value);
        if (std::isnan(number)) return false;
        const double floor = std::floor(number);
        const double ceiling = std::ceil(number);
        // Beyond the 64-bit range a double is above or below every type's range.
        const bool floorLow = floor < -kTwoTo63;
        const bool ceilingHigh = ceiling >= kTwoTo63;
        const auto toWhole = [](double D) {
            return D >= kTwoTo63 ? std::numeric_limits<int64_t>::max()
                   : D < -kTwoTo63 ? std::numeric_limits<int64_t>::min()
                                   : static_cast<int64_t>(D);
        };
        return PlaceWholeBounds(toWhole(floor), toWhole(ceiling), floorLow, ceilingHigh, Minimum, Maximum, Place);
    }
    if (FromType == dtBcd) {
        const Currency currency = ReadCurrency(Value);
        const int64_t floor = FloorDivide(currency, CurrencyScale);
        const int64_t ceiling = floor + (currency % CurrencyScale != 0 ? 1 : 0);
        return PlaceWholeBounds(floor, ceiling, false, false, Minimum, Maximum, Place);
    }
    if (!ReadWholeNumber(FromType, Value, whole)) return false;
    return PlaceWholeBounds(whole, whole, false, false, Minimum, Maximum, Place);
}

// The same for a BCD type of Decimals fraction digits, in currency units.
bool LocateInBcdType(uint8_t FromType, const void* Value, uint8_t Decimals, TVORKELLossyPlace& Place) {
    int64_t unit = 1;
    for (int i = std::min<int>(Decimals, 4); i < 4; ++i) unit *= 10;
    const int64_t maximum = std::numeric_limits<int64_t>::max() / unit * unit;
    const int64_t minimum = -maximum;
    int64_t whole = 0;
    if (FromType == dtFloat) {
        const double number = ReadLE<double>(Value);
        if (std::isnan(number)) return false;
        const double scale = static_cast<double>(CurrencyScale);
        const auto asNumber = [scale](int64_t C) { return static_cast<double>(C) / scale; };
        const double units = std::floor(number * scale / static_cast<double>(unit));
        // Beyond the currency range: above or below every value of the type.
        const double scaled = units * static_cast<double>(unit);
        if (scaled >= static_cast<double>(maximum) || scaled <= static_cast<double>(minimum)) {
            Place.HasBelow = scaled > 0;
            Place.Below = maximum;
            Place.HasAbove = scaled < 0;
            Place.Above = minimum;
            return true;
        }
        int64_t below = static_cast<int64_t>(units) * unit;
        // The product above may have rounded across a unit either way.
        while (below > minimum && asNumber(below) > number) below -= unit;
        while (below < maximum && asNumber(below + unit) <= number) below += unit;
        if (asNumber(below) == number) return false;
        Place.HasBelow = true;
        Place.Below = below;
        Place.HasAbove = below < maximum;
        Place.Above = below + unit;
        return true;
    }
    if (FromType == dtBoolean || !ReadWholeNumber(FromType, Value, whole)) return false;
    Currency currency = 0;
    if (!__builtin_mul_overflow(whole, CurrencyScale, &currency) && currency >= minimum && currency <= maximum) {
        return false;
    }
    Place.HasBelow = whole > 0;
    Place.Below = maximum;
    Place.HasAbove = whole < 0;
    Place.Above = minimum;
    return true;
}

// Where the values of the column type of Reference stand around a folded
// constant's value before folding; false when the fold kept it exactly or the
// type is not one whose constants are saturated or cut.
bool LocateLossyConstant(const TVORKELExprToken& Original, const TVORKELExprToken& Reference,
                         TVORKELLossyPlace& Place) {
    if (Original.IsNull || Original.Value() == nullptr || Original.DataType == Reference.DataType) return false;
    int64_t minimum = 0;
    int64_t maximum = 0;
    if (IntegerRange(Reference.DataType, minimum, maximum)) {
        return LocateInIntegerType(Original.DataType, Original.Value(), minimum, maximum, Place);
    }
    if (Reference.DataType == dtBcd) return LocateInBcdType(Original.DataType, Original.Value(),
                                                             Reference.DataDecimals, Place);
    return false;
}

// Writes a whole number or currency value into a folded constant of an
// integer or BCD type.
void WriteLossyValue(TVORKELExprToken& Constant, int64_t Value) {
    uint8_t* out = Constant.Value();
    switch (Constant.DataType) {
        case dtSmallInt: WriteLE<int16_t>(out, 0, static_cast<int16_t>(Value)); break;
        case dtWord: WriteLE<uint16_t>(out, 0, static_cast<uint16_t>(Value)); break;
        case dtInteger: WriteLE<int32_t>(out, 0, static_cast<int32_t>(Value)); break;
        case dtLargeInt: WriteLE<int64_t>(out, 0, Value); break;
        case dtBcd: CurrencyToBcd(Constant.DataDecimals, out, Value); break;
        default: break;
    }
}

// A constant refreshed from another row's value while the tree is in use
// (the filters decide its comparison anew at each refresh). A parameter is
// not one: a statement rewrites its trees at each execution, after the
// parameters took their values.
bool HasRowLinkedConstants(const TVORKELExprToken* Token) {
    return AnyToken(Token, [](const TVORKELExprToken* t) { return t->ParamExpToken != nullptr; });
}

const char* OperatorText(uint8_t Operator) {
    switch (Operator) {
        case eoEQ: return "=";
        case eoNE: return "<>";
        case eoLT: return "<";
        case eoLE: return "<=";
        case eoGT: return ">";
        default: return ">=";
    }
}

// TRUE = TRUE (every row) or TRUE <> TRUE (no row), whatever the column
// holds, NULL included.
void SetEveryRowOrNoRow(TVORKELExprToken& Comparison, bool EveryRow) {
    Comparison.TokenOperator = EveryRow ? eoEQ : eoNE;
    MakeConstantComparison(Comparison);
}

// What Column Operator c becomes, c a constant the column's type could not
// hold: the comparison with a value of the type (written into Constant) and
// NewOperator that picks the same rows, or every row or none. A NULL column
// keeps its answer: false for =, <, <=, >, >=, true for <>.
TVORKELLinkedAnswer DecideLossyComparison(TVORKELExprOperator Operator, TVORKELExprToken& Constant,
                                          const TVORKELLossyPlace& Place, TVORKELExprOperator& NewOperator) {
    NewOperator = Operator;
    switch (Operator) {
        case eoEQ: return TVORKELLinkedAnswer::NoRow;
        case eoNE: return TVORKELLinkedAnswer::EveryRow;
        case eoLT:
        case eoLE:
            if (!Place.HasBelow) return TVORKELLinkedAnswer::NoRow;
            NewOperator = eoLE;
            WriteLossyValue(Constant, Place.Below);
            return TVORKELLinkedAnswer::Changed;
        case eoGT:
        case eoGE:
            if (!Place.HasAbove) return TVORKELLinkedAnswer::NoRow;
            NewOperator = eoGE;
            WriteLossyValue(Constant, Place.Above);
            return TVORKELLinkedAnswer::Changed;
        default: return TVORKELLinkedAnswer::Exact;
    }
}

// Turns Column Operator c, c a constant the column's type could not hold,
// into the comparison that picks the same rows.
void TightenComparison(TVORKELExprToken& Comparison, TVORKELExprToken& Constant, const TVORKELLossyPlace& Place) {
    TVORKELExprOperator op = Comparison.TokenOperator;
    switch (DecideLossyComparison(Comparison.TokenOperator, Constant, Place, op)) {
        case TVORKELLinkedAnswer::EveryRow: SetEveryRowOrNoRow(Comparison, true); break;
        case TVORKELLinkedAnswer::NoRow: SetEveryRowOrNoRow(Comparison, false); break;
        case TVORKELLinkedAnswer::Changed: Comparison.TokenOperator = op; break;
        case TVORKELLinkedAnswer::Exact: break;
    }
    Comparison.TokenLiteral = OperatorText(Comparison.TokenOperator);
}

// The value a field-free operand had when it was folded against Reference,
// placed among the values of Reference's type; false when the fold kept it
// exactly, or when it may change later (a constant linked to another row).
bool LocateFoldedOperand(const TVORKELExprToken* Source, const TVORKELExprToken* Reference,
                         TVORKELLossyPlace& Place) {
    if (Source == nullptr || Reference == nullptr || Source->TokenOperator == eoLIST ||
        ExpressionHasFields(Source) || HasRowLinkedConstants(Source)) {
        return false;
    }
    return LocateLossyConstant(*Source, *Reference, Place);
}

// For an IN or BETWEEN whose constants leave no other answer: true for
// every row or for none (a NULL tested value is NOT IN and NOT BETWEEN any
// non-NULL constants, and neither IN nor BETWEEN them).
TVORKELExprTree EveryRowOrNoRow(const TVORKELExprToken& Input, bool EveryRow) {
    TVORKELExprTree node(new TVORKELExprToken);
    node->TokenType = etBINARY;
    node->DataType = dtBoolean;
    node->ChangeDataSize(2);
    node->Line = Input.Line;
    node->Column = Input.Column;
    SetEveryRowOrNoRow(*node, EveryRow);
    node->TokenLiteral = OperatorText(node->TokenOperator);
    return node;
}

// Takes argument Index out of Node's list.
TVORKELExprTree TakeArgument(TVORKELExprToken& Node, std::size_t Index) {
    TVORKELExprTree taken(Node.ArgumentExpTokens[Index]);
    Node.ArgumentExpTokens.erase(Node.ArgumentExpTokens.begin() + static_cast<std::ptrdiff_t>(Index));
    if (taken) taken->UpperExpToken = nullptr;
    return taken;
}

// IN and NOT IN: an item the tested value's type cannot hold equals none of
// its values and is left out, so NOT IN is decided by the other items. When
// none is left, IN holds for no row and NOT IN for every non-NULL one.
TVORKELExprTree TightenInList(TVORKELExprTree Node, const TVORKELExprToken& Input) {
    const TVORKELExprToken* tested = Input.GetArgumentToken(0);
    if (tested == nullptr || Node->ArgumentExpTokens.size() != Input.ArgumentExpTokens.size()) return Node;
    bool dropped = false;
    for (std::size_t i = Input.ArgumentExpTokens.size(); i-- > 1;) {
        TVORKELLossyPlace place;
        if (!LocateFoldedOperand(Input.ArgumentExpTokens[i], tested, place)) continue;
        TakeArgument(*Node, i);
        dropped = true;
    }
    if (!dropped || Node->ArgumentExpTokens.size() > 1) return Node;
    return EveryRowOrNoRow(Input, Input.TokenOperator == eoNOTIN);
}

// BETWEEN and NOT BETWEEN: a lower bound the type cannot hold becomes the
// least value above it, an upper bound the greatest value below it; a bound
// with no such value leaves an empty range.
TVORKELExprTree TightenBetween(TVORKELExprTree Node, const TVORKELExprToken& Input) {
    const TVORKELExprToken* tested = Input.GetArgumentToken(0);
    if (tested == nullptr || Node->ArgumentExpTokens.size() != 3 || Input.ArgumentExpTokens.size() != 3) {
        return Node;
    }
    bool empty = false;
    TVORKELLossyPlace place;
    for (std::size_t i = 1; i <= 2; ++i) {
        TVORKELExprToken* bound = Node->ArgumentExpTokens[i];
        if (bound == nullptr || bound->TokenType != etCONST ||
            !LocateFoldedOperand(Input.ArgumentExpTokens[i], tested, place)) {
            continue;
        }
        const bool lower = i == 1;
        if (lower ? !place.HasAbove : !place.HasBelow) {
            empty = true;
            break;
        }
        WriteLossyValue(*bound, lower ? place.Above : place.Below);
    }
    if (!empty) return Node;
    return EveryRowOrNoRow(Input, Input.TokenOperator == eoNOTBETWEEN);
}

// UPPER(column) or LOWER(column) on the left, a call of the same function on
// the right.
bool IsSameCaseFunctionPair(const TVORKELExprToken* Left, const TVORKELExprToken* Right) {
    return IsUpperLowerOfFieldToken(Left) && Right != nullptr && Right->TokenType == etFUNC &&
           Right->TokenOperator == Left->TokenOperator;
}

class TVORKELTreeRewriter {
public:
    TVORKELTreeRewriter(uint32_t LocaleID, bool CaseInsensitive, bool NoPartialCompare,
                        const TVORKELEvaluateFieldEvent& OnEvaluateField)
        : FLocaleID(LocaleID),
          FCaseInsensitive(CaseInsensitive),
          FNoPartialCompare(NoPartialCompare),
          FOnEvaluateField(OnEvaluateField) {}

    TVORKELExprTree Rewrite(TVORKELExprToken* Token) {
        if (Token == nullptr) return nullptr;
        switch (Token->TokenType) {
            case etFIELD:
            case etCONST:
                return CopyNode(*Token);
            case etUNARY: {
                if (!ExpressionHasFields(Token->LeftExpToken)) return Fold(Token, Token);
                TVORKELExprTree node = CopyNode(*Token);
                SetLeft(*node, Rewrite(Token->LeftExpToken));
                return node;
            }
            case etBINARY: {
                if (IsComparisonOperator(Token->TokenOperator)) return RewriteComparison(Token);
                TVORKELExprTree node = CopyNode(*Token);
                SetLeft(*node, RewriteOrFold(Token->LeftExpToken, Token->LeftExpToken));
                SetRight(*node, RewriteOrFold(Token->RightExpToken, Token->RightExpToken));
                return node;
            }
            case etEXTBINARY:
                return RewritePredicate(Token);
            case etFUNC: {
                TVORKELExprTree node = CopyNode(*Token);
                for (TVORKELExprToken* argument : Token->ArgumentExpTokens) {
                    const bool caseList = argument != nullptr && argument->TokenType == etFUNC &&
                                          (argument->TokenOperator == eoCASEOPTION ||
                                           argument->TokenOperator == eoCASERESULT);
                    AddArgument(*node, caseList ? Rewrite(argument) : RewriteOrFold(argument, argument));
                }
                return node;
            }
            default:  // etNULL, etCOMPARE, etTUPLE: not in a parsed tree
                return nullptr;
        }
    }

private:
    TVORKELExprTree Fold(const TVORKELExprToken* Reference, TVORKELExprToken* Source) {
        return FoldConstantExpression(Reference, Source, nullptr, FLocaleID, FOnEvaluateField);
    }

    // A sub-tree with columns is rewritten; one without is folded against
    // the reference.
    TVORKELExprTree RewriteOrFold(TVORKELExprToken* Token, const TVORKELExprToken* Reference) {
        if (Token == nullptr) return nullptr;
        return ExpressionHasFields(Token) ? Rewrite(Token) : Fold(Reference, Token);
    }

    TVORKELExprTree RewriteComparison(TVORKELExprToken* Token) {
        TVORKELExprTree node = CopyNode(*Token);
        if (IsSameCaseFunctionPair(Token->LeftExpToken, Token->RightExpToken)) node->CaseInsensitive = true;
        SetLeft(*node, Rewrite(Token->LeftExpToken));
        SetRight(*node, RewriteOrFold(Token->RightExpToken, Token->LeftExpToken));

        TVORKELExprToken* right = node->RightExpToken;
        TVORKELLossyPlace place;
        if (right != nullptr && right->TokenType == etCONST &&
            LocateFoldedOperand(Token->RightExpToken, Token->LeftExpToken, place)) {
            TightenComparison(*node, *right, place);
            return node;
        }
        if ((node->TokenOperator != eoEQ && node->TokenOperator != eoNE) || right == nullptr ||
            right->TokenType != etCONST || right->IsNull || right->DataType != dtString) {
            return node;
        }
        const std::string_view text = ConstantText(*right);
        const bool wildcards = HasOnlyTrailingWildcards(text, '*', '\0');
        if (wildcards || FCaseInsensitive) {
            node->TokenType = etCOMPARE;
            node->CaseInsensitive = FCaseInsensitive;
        }
        node->PartialLength = 0;
        if (wildcards && !FNoPartialCompare) {
            const std::size_t prefix = text.find_last_not_of('*') == std::string_view::npos
                                           ? 0
                                           : text.find_last_not_of('*') + 1;
            if (prefix == 0) {
                MakeConstantComparison(*node);
            } else {
                node->PartialLength = static_cast<int32_t>(prefix);
                CutConstantText(*right, text.substr(0, prefix));
            }
        }
        return node;
    }

    TVORKELExprTree RewritePredicate(TVORKELExprToken* Token) {
        switch (Token->TokenOperator) {
            case eoLIKE:
            case eoNOTLIKE:
                return RewriteLike(Token);
            case eoIN:
            case eoNOTIN:
            case eoBETWEEN:
            case eoNOTBETWEEN: {
                TVORKELExprTree node = CopyNode(*Token);
                TVORKELExprToken* tested = Token->GetArgumentToken(0);
                bool sameCase = IsUpperLowerOfFieldToken(tested);
                for (std::size_t i = 1; sameCase && i < Token->ArgumentExpTokens.size(); ++i) {
                    const TVORKELExprToken* other = Token->ArgumentExpTokens[i];
                    sameCase = other != nullptr && other->TokenType == etFUNC &&
                               other->TokenOperator == tested->TokenOperator;
                }
                node->CaseInsensitive = sameCase;
                if (Token->TokenOperator == eoIN || Token->TokenOperator == eoNOTIN) {
                    // A long list of integer constants becomes one sorted
                    // array instead of a folded copy of each item.
                    const TVORKELExprToken* checked = PackedInListOf(*Token);
                    TVORKELExprTree packed =
                        checked != nullptr ? CopyNode(*checked)
                        : tested == nullptr
                            ? nullptr
                            : PackConstantInList(*Token, tested->DataType, tested->SubType, tested->DataSize(),
                                                 PackedInListMinItems);
                    if (packed != nullptr) {
                        AddArgument(*node, Rewrite(tested));
                        AddArgument(*node, std::move(packed));
                        return node;
                    }
                }
                for (std::size_t i = 0; i < Token->ArgumentExpTokens.size(); ++i) {
                    TVORKELExprToken* argument = Token->ArgumentExpTokens[i];
                    AddArgument(*node, i == 0 ? Rewrite(argument) : RewriteOrFold(argument, tested));
                }
                if (Token->TokenOperator == eoIN || Token->TokenOperator == eoNOTIN) {
                    return TightenInList(std::move(node), *Token);
                }
                return TightenBetween(std::move(node), *Token);
            }
            default: {  // IN (SELECT ...), NOT IN (SELECT ...)
                TVORKELExprTree node = CopyNode(*Token);
                for (TVORKELExprToken* argument : Token->ArgumentExpTokens) AddArgument(*node, Rewrite(argument));
                return node;
            }
        }
    }

    TVORKELExprTree RewriteLike(TVORKELExprToken* Token) {
        TVORKELExprTree node = CopyNode(*Token);
        TVORKELExprToken* value = Token->GetArgumentToken(0);
        TVORKELExprToken* pattern = Token->GetArgumentToken(1);
        if (IsSameCaseFunctionPair(value, pattern)) node->CaseInsensitive = true;
        AddArgument(*node, Rewrite(value));
        AddArgument(*node, RewriteOrFold(pattern, value));
        for (std::size_t i = 2; i < Token->ArgumentExpTokens.size(); ++i) {
            AddArgument(*node, Rewrite(Token->ArgumentExpTokens[i]));
        }
        const TVORKELExprToken* escape = node->GetArgumentToken(2);
        const char escapeChar =
            escape != nullptr && escape->Value() != nullptr ? static_cast<char>(escape->Value()[0]) : '\0';

        TVORKELExprToken* newPattern = node->GetArgumentToken(1);
        if (newPattern == nullptr || newPattern->TokenType != etCONST || newPattern->DataType != dtString) {
            return node;
        }
        const std::string_view text = ConstantText(*newPattern);
        if (ContainsCharacter(text, '_') || !HasOnlyTrailingWildcards(text, '%', escapeChar)) return node;

        // A prefix pattern: an equality (LIKE) or inequality (NOT LIKE) of
        // the first characters.
        const std::string prefix = PrefixOfLikePattern(text, escapeChar);
        node->TokenType = etCOMPARE;
        node->TokenOperator = Token->TokenOperator == eoLIKE ? eoEQ : eoNE;
        SetLeft(*node, TVORKELExprTree(node->ArgumentExpTokens[0]));
        node->ArgumentExpTokens[0] = nullptr;
        SetRight(*node, TVORKELExprTree(node->ArgumentExpTokens[1]));
        node->ArgumentExpTokens[1] = nullptr;
        for (TVORKELExprToken*& argument : node->ArgumentExpTokens) FreeExpressionTree(argument);
        node->ArgumentExpTokens.clear();
        if (prefix.empty()) {
            MakeConstantComparison(*node);
        } else {
            node->PartialLength = static_cast<int32_t>(prefix.size());
            CutConstantText(*node->RightExpToken, prefix);
        }
        return node;
    }

    uint32_t FLocaleID;
    bool FCaseInsensitive;
    bool FNoPartialCompare;
    const TVORKELEvaluateFieldEvent& FOnEvaluateField;
};

}  // namespace

TVORKELExprTree RewriteExpressionTree(TVORKELExprToken* ExpToken, uint32_t LocaleID, bool CaseInsensitive,
                                      bool NoPartialCompare, const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    TVORKELTreeRewriter rewriter(LocaleID, CaseInsensitive, NoPartialCompare, OnEvaluateField);
    TVORKELExprTree rewritten = rewriter.Rewrite(ExpToken);
    // The new tree stands on its own, also when the input was part of a
    // larger tree.
    if (rewritten) rewritten->UpperExpToken = nullptr;
    return rewritten;
}

TVORKELLinkedAnswer TightenLinkedConstant(TVORKELExprOperator Operator, const TVORKELExprToken& Source,
                                          TVORKELExprToken& Constant, TVORKELExprOperator& NewOperator) {
    NewOperator = Operator;
    TVORKELLossyPlace place;
    if (!IsComparisonOperator(Operator) || Constant.TokenType != etCONST || Constant.Value() == nullptr ||
        !LocateLossyConstant(Source, Constant, place)) {
        return TVORKELLinkedAnswer::Exact;
    }
    return DecideLossyComparison(Operator, Constant, place, NewOperator);
}

void MakeEveryRowOrNoRow(TVORKELExprToken& Comparison, bool EveryRow) {
    SetEveryRowOrNoRow(Comparison, EveryRow);
    Comparison.TokenLiteral = OperatorText(Comparison.TokenOperator);
}

}  // namespace vorkellb
