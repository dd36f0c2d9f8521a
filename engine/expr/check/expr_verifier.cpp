// The walk of the type checker, its messages, and the rules of the
// operators, predicates, columns, constants and parameters.
#include "engine/expr/check/expr_verifier.h"

#include <string>
#include <vector>

#include "engine/expr/eval/expr_in_list.h"
#include "engine/expr/check/expr_type_rules.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/engine_values.h"
#include "platform/core/byte_image.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

// The type names of the messages, in the order a set is described. A
// subtype of -1 names the whole type.
struct TypeName {
    uint8_t DataType;
    // Signed and wider than a byte, so that -1 stays apart from the subtype codes 0 to 255 and
    // DescribeDataTypes can tell a whole-type row by its sign.
    int16_t SubType;
    // Must hold no space: DescribeDataTypes finds the separator before the last name by searching
    // for the last space in its text.
    const char* Name;
};

// A type split by subtype has a row for each one it can name, and a subtype without a row is left
// out of the message. The integer sets, for example, pick five rows and read "NULL, SmallInt,
// Word, AutoInc, Integer, or LargeInt expression".
constexpr TypeName kTypeNames[] = {
    {dtString, stChar, "FixedChar"},  {dtString, stGuid, "GUID"},         {dtString, stVarChar, "String"},
    {dtBytes, -1, "Bytes"},           {dtVarBytes, -1, "VarBytes"},       {dtBoolean, -1, "Boolean"},
    {dtSmallInt, -1, "SmallInt"},     {dtWord, -1, "Word"},               {dtInteger, stAutoInc, "AutoInc"},
    {dtInteger, stNone, "Integer"},   {dtLargeInt, -1, "LargeInt"},       {dtFloat, stMoney, "Currency"},
    {dtFloat, stNone, "Float"},       {dtBcd, -1, "BCD"},                 {dtDate, -1, "Date"},
    {dtTime, -1, "Time"},             {dtTimestamp, -1, "Timestamp"},     {dtBlob, stMemo, "Memo"},
    {dtBlob, stGraphic, "Graphic"},   {dtBlob, stBlob, "BLOB"},
};

struct TokenTypeName {
    TVORKELExprTokenType TokenType;
    const char* Name;
};

// DescribeTokenTypes walks these rows from top to bottom, so the order here, not the order in
// which a caller lists the types, is the order in the message.
constexpr TokenTypeName kTokenTypeNames[] = {
    {etUNARY, "unary operator"}, {etBINARY, "binary operator"}, {etCOMPARE, "compare operator"},
    {etEXTBINARY, "extended binary operator"}, {etFIELD, "column name"}, {etCONST, "constant value"},
    {etFUNC, "function name"},
};

// The type sets of the checks.
constexpr uint64_t kNumericTypes = TypeCodeMask({dtSmallInt, dtInteger, dtFloat, dtBcd, dtWord, dtLargeInt});
// Types and subtypes are tested apart, not as pairs, so a subtype listed here is accepted with
// whichever type of the partner set the token has.
constexpr uint64_t kNumericSubTypes = TypeCodeMask({stNone, stMoney, stAutoInc});
constexpr uint64_t kIntegerTypes = TypeCodeMask({dtSmallInt, dtInteger, dtWord, dtLargeInt});
constexpr uint64_t kIntegerSubTypes = TypeCodeMask({stNone, stAutoInc});
// Integers count as truth values here. TransformBooleanToken uses this set to decide what it
// rewrites, and the right side of BOOLEAN = x is checked against it.
constexpr uint64_t kBooleanTypes = TypeCodeMask({dtBoolean, dtSmallInt, dtInteger, dtWord, dtLargeInt});
// TIME is left out: a DATE and a TIMESTAMP compare with one another, a TIME with a TIME alone.
constexpr uint64_t kDateTypes = TypeCodeMask({dtDate, dtTimestamp});
constexpr uint64_t kDateTimeTypes = TypeCodeMask({dtDate, dtTime, dtTimestamp});
constexpr uint64_t kStringSubTypes = TypeCodeMask({stVarChar, stChar, stGuid});
constexpr uint64_t kOnlySubTypeNone = TypeCodeMask({stNone});
// The types a value may compare equal with, and their subtypes.
constexpr uint64_t kComparableTypes = TypeCodeMask({dtString, dtDate, dtBlob, dtBoolean, dtSmallInt, dtInteger,
                                                    dtFloat, dtBcd, dtBytes, dtTime, dtTimestamp, dtWord,
                                                    dtVarBytes, dtLargeInt});
constexpr uint64_t kComparableSubTypes =
    TypeCodeMask({stNone, stMoney, stMemo, stGraphic, stAutoInc, stChar, stGuid});
// Ordering comparisons: no BOOLEAN, and no BYTES or VARBYTES, which have no
// order the evaluator can compute.
constexpr uint64_t kOrderedTypes = TypeCodeMask({dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtBcd,
                                                 dtTime, dtTimestamp, dtWord, dtLargeInt});
// Unlike the set for equality this one has no stGraphic, so a graphic BLOB is refused on the left
// of an ordering comparison.
constexpr uint64_t kOrderedSubTypes = TypeCodeMask({stNone, stMoney, stMemo, stAutoInc, stChar, stGuid});
constexpr uint64_t kAddTypes = TypeCodeMask({dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtBcd,
                                             dtTime, dtTimestamp, dtWord, dtLargeInt});
// The types of + without the texts: strings and BLOBs can be joined but not subtracted.
constexpr uint64_t kSubtractTypes = TypeCodeMask({dtDate, dtSmallInt, dtInteger, dtFloat, dtBcd, dtTime,
                                                  dtTimestamp, dtWord, dtLargeInt});

// The bound on Code comes first because shifting a 64-bit value by 64 or more is undefined; such a
// code is simply in no set.
bool InMask(uint64_t Mask, uint8_t Code) { return Code < 64 && (Mask & (uint64_t{1} << Code)) != 0; }

// LARGEINT is kept out because it changes the result type: two of these types add up to an
// INTEGER, while a LARGEINT on either side makes the sum a LARGEINT.
bool IsIntegerType(uint8_t Type) { return Type == dtSmallInt || Type == dtInteger || Type == dtWord; }
bool IsIntegerOrLargeInt(uint8_t Type) { return IsIntegerType(Type) || Type == dtLargeInt; }
bool IsNumericType(uint8_t Type) { return InMask(kNumericTypes, Type); }
bool IsDateTimeType(uint8_t Type) { return InMask(kDateTimeTypes, Type); }

// A string or a memo: the operand family whose partner must be text.
bool IsStringOrMemo(const TVORKELExprToken& Token) {
    return Token.DataType == dtString || (Token.DataType == dtBlob && Token.SubType == stMemo);
}

// The NULL literal: a constant NULL of no type that is not a parameter.
bool IsNullLiteral(const TVORKELExprToken& Token) {
    // The type test matters: a constant that is NULL but carries a type goes through the ordinary
    // checks of CheckTypes instead of passing them.
    return Token.TokenType == etCONST && Token.IsNull && !Token.IsParameter && Token.DataType == dtUnknown;
}

bool IsComparison(TVORKELExprOperator Operator) {
    return Operator == eoEQ || Operator == eoNE || Operator == eoGT || Operator == eoLT || Operator == eoGE ||
           Operator == eoLE;
}

// The operators whose operands CheckBinaryTypes checks.
bool HasBinaryOperandRule(TVORKELExprOperator Operator) {
    // Has to name the same operators as LeftOperandTypes. CheckBinaryTypes ignores that function's
    // result, so an operator added here alone would be checked against two empty sets and refused.
    return IsComparison(Operator) || Operator == eoAND || Operator == eoOR || Operator == eoADD ||
           Operator == eoSUB || Operator == eoMUL || Operator == eoDIV || Operator == eoMOD;
}

// A pair of bit masks, bit n standing for code n. CheckTypes wants the token's type in the first
// and its subtype in the second.
struct TypeSets {
    uint64_t DataTypes;
    uint64_t SubTypes;
};

// Returns true so that a rule can fill the sets and report "check this" in a single return
// statement.
bool Use(TypeSets& Sets, uint64_t DataTypes, uint64_t SubTypes) {
    Sets = {DataTypes, SubTypes};
    return true;
}

// The set a right operand must be in, given the operator and the left
// operand; false when no right check is made.
bool RightOperandTypes(TVORKELExprOperator Operator, const TVORKELExprToken& Left, const TVORKELExprToken& Right,
                       TypeSets& Sets) {
    const uint8_t left = Left.DataType;
    // A string or memo wants text: a string of its own subtypes when the
    // partner is a string, otherwise a string or memo.
    auto textPartner = [&] {
        // The narrower set for a string partner leaves out stMemo. As subtypes are tested apart
        // from types, the wider set would let a string pass with the memo subtype.
        if (Right.DataType == dtString) {
            return Use(Sets, TypeCodeMask({dtString}), kStringSubTypes);
        }
        return Use(Sets, TypeCodeMask({dtString, dtBlob}), TypeCodeMask({stVarChar, stMemo, stChar, stGuid}));
    };
    switch (Operator) {
        case eoEQ:
        case eoNE:
            // A text literal beside a date has been turned into a native value by
            // VerifyDateTimeLiteral before this check, so a string still found here is refused.
            if (left == dtDate || left == dtTimestamp) return Use(Sets, kDateTypes, kOnlySubTypeNone);
            if (IsStringOrMemo(Left)) return textPartner();
            // Empty sets refuse whatever has a type: a BLOB that is no memo can be compared with
            // the NULL literal, or with an unknown type where the flags allow one. The message
            // then reads "Expected NULL expression".
            if (left == dtBlob) return Use(Sets, 0, 0);
            if (left == dtBoolean) return Use(Sets, kBooleanTypes, kIntegerSubTypes);
            // The counterpart of the BOOLEAN rule above: integers and booleans compare equal in
            // either order, so both Flag = 1 and 1 = Flag pass, while FLOAT and BCD are refused
            // beside a BOOLEAN from both sides.
            if (IsIntegerOrLargeInt(left)) return Use(Sets, kNumericTypes | TypeCodeMask({dtBoolean}), kNumericSubTypes);
            if (left == dtFloat || left == dtBcd) return Use(Sets, kNumericTypes, kNumericSubTypes);
            if (left == dtBytes || left == dtVarBytes) {
                return Use(Sets, TypeCodeMask({dtBytes, dtVarBytes}), kOnlySubTypeNone);
            }
            if (left == dtTime) return Use(Sets, TypeCodeMask({dtTime}), kOnlySubTypeNone);
            // Reached when the left side has no type, as with a NULL literal or an allowed unknown
            // type. There is nothing to derive a set from, so the right operand goes unchecked.
            return false;
        case eoGT:
        case eoLT:
        case eoGE:
        case eoLE:
            if (left == dtDate || left == dtTimestamp) return Use(Sets, kDateTypes, kOnlySubTypeNone);
            if (IsStringOrMemo(Left)) return textPartner();
            if (left == dtBlob) return Use(Sets, 0, 0);
            if (IsNumericType(left)) return Use(Sets, kNumericTypes, kNumericSubTypes);
            if (left == dtTime) return Use(Sets, TypeCodeMask({dtTime}), kOnlySubTypeNone);
            return false;
        case eoAND:
        case eoOR:
            // Independent of the left operand, so the right side is checked even when the left one
            // is a NULL literal.
            return Use(Sets, TypeCodeMask({dtBoolean}), kOnlySubTypeNone);
        case eoADD:
            if (IsDateTimeType(left)) return Use(Sets, kIntegerTypes, kIntegerSubTypes);
            if (IsStringOrMemo(Left)) return textPartner();
            if (left == dtBlob) return Use(Sets, 0, 0);
            // Dates are allowed on the right so that 5 + DATE works like DATE + 5. A FLOAT or BCD
            // on the left gets no such set, since a date moves by integers alone.
            if (IsIntegerOrLargeInt(left)) return Use(Sets, kNumericTypes | kDateTimeTypes, kNumericSubTypes);
            if (left == dtFloat || left == dtBcd) return Use(Sets, kNumericTypes, kNumericSubTypes);
            return false;
        case eoSUB:
            // DATE - TIMESTAMP is refused here, although TIMESTAMP - DATE is allowed below. The
            // refusal matters because BinaryResultType also tries the swapped pair and would find
            // a type for it.
            if (left == dtDate) return Use(Sets, kIntegerTypes | TypeCodeMask({dtDate}), kIntegerSubTypes);
            // Subtraction does not commute: a date to the right of a number is refused, so 5 -
            // DATE stops here before a result type is looked up.
            if (IsNumericType(left)) return Use(Sets, kNumericTypes, kNumericSubTypes);
            if (left == dtTime) return Use(Sets, kIntegerTypes | TypeCodeMask({dtTime}), kIntegerSubTypes);
            if (left == dtTimestamp) return Use(Sets, kIntegerTypes | kDateTimeTypes, kIntegerSubTypes);
            return false;
        case eoMUL:
        case eoDIV:
            return Use(Sets, kNumericTypes, kNumericSubTypes);
        case eoMOD:
            return Use(Sets, kIntegerTypes, kIntegerSubTypes);
        default:
            return false;
    }
}

// The set of the left operand; false for operators without a rule.
bool LeftOperandTypes(TVORKELExprOperator Operator, TypeSets& Sets) {
    switch (Operator) {
        case eoEQ:
        case eoNE:
            return Use(Sets, kComparableTypes, kComparableSubTypes);
        case eoGT:
        case eoLT:
        case eoGE:
        case eoLE:
            return Use(Sets, kOrderedTypes, kOrderedSubTypes);
        case eoAND:
        case eoOR:
            // Integers are not accepted as such. With FTransformBooleans set, an integer column or
            // constant below AND or OR has already become "copy = TRUE", a BOOLEAN, by the time
            // its parent is checked.
            return Use(Sets, TypeCodeMask({dtBoolean}), kOnlySubTypeNone);
        case eoADD:
            // Borrows the subtypes of the ordering comparisons, which cover texts, memos, money
            // and AUTOINC but not graphics.
            return Use(Sets, kAddTypes, kOrderedSubTypes);
        case eoSUB:
            return Use(Sets, kSubtractTypes, kNumericSubTypes);
        case eoMUL:
        case eoDIV:
            return Use(Sets, kNumericTypes, kNumericSubTypes);
        case eoMOD:
            return Use(Sets, kIntegerTypes, kIntegerSubTypes);
        default:
            return false;
    }
}

// The result type of one ordered pair of an arithmetic operator; 0 when the
// pair has no rule.
uint8_t ArithmeticPairType(TVORKELExprOperator Operator, uint8_t Left, uint8_t Right) {
    // Numbers with numbers, as + computes them.
    auto numbers = [&]() -> uint8_t {
        // Two small operands widen: SMALLINT + SMALLINT gives an INTEGER of 4 bytes, not a
        // SMALLINT of 2.
        if (IsIntegerType(Left) && IsIntegerType(Right)) return dtInteger;
        // The mixed rules look at one order alone and rely on BinaryResultType to try the other.
        // INTEGER + LARGEINT falls through to dtUnknown here, then matches this line as LARGEINT +
        // INTEGER.
        if (Left == dtLargeInt && IsIntegerOrLargeInt(Right)) return dtLargeInt;
        // FLOAT wins over the other number types, BCD included: BCD + FLOAT is a FLOAT. BCD in
        // turn wins over the integers in the line below.
        if (IsNumericType(Left) && Right == dtFloat) return dtFloat;
        if (Left == dtBcd && (IsIntegerOrLargeInt(Right) || Right == dtBcd)) return dtBcd;
        return dtUnknown;
    };
    switch (Operator) {
        case eoADD:
            if (Left == dtString && Right == dtString) return dtString;
            // Two strings have returned already, so at least one side is a BLOB and the joined
            // text becomes one too. BinaryResultSubType makes it a memo.
            if ((Left == dtString || Left == dtBlob) && (Right == dtString || Right == dtBlob)) return dtBlob;
            // A date plus a number keeps the date's own type. The form 5 + DATE arrives here
            // through the swapped call.
            if (IsDateTimeType(Left) && IsIntegerOrLargeInt(Right)) return Left;
            return numbers();
        case eoSUB:
            // The difference of two dates or two times is a plain number; with a TIMESTAMP on the
            // left it is a FLOAT instead, by the next line.
            if ((Left == dtDate && Right == dtDate) || (Left == dtTime && Right == dtTime)) return dtInteger;
            if (Left == dtTimestamp && IsDateTimeType(Right)) return dtFloat;
            if (IsDateTimeType(Left) && IsIntegerOrLargeInt(Right)) return Left;
            return numbers();
        case eoMUL:
            return numbers();
        case eoDIV:
            // Division of integers does not truncate to an integer type: 5 / 2 is typed FLOAT.
            // This has to stand before the other rules, which do not cover a pair of integers.
            if (IsIntegerOrLargeInt(Left) && IsIntegerOrLargeInt(Right)) return dtFloat;
            if ((Left == dtFloat && IsNumericType(Right)) || (Right == dtFloat && IsNumericType(Left))) return dtFloat;
            // A FLOAT on the right has been handled by the line above, so what is left for BCD is
            // an integer or another BCD. INTEGER / BCD gets here by the swap.
            if (Left == dtBcd && IsNumericType(Right)) return dtBcd;
            return dtUnknown;
        case eoMOD:
            if (IsIntegerType(Left) && IsIntegerType(Right)) return dtInteger;
            if (Left == dtLargeInt && IsIntegerOrLargeInt(Right)) return dtLargeInt;
            return dtUnknown;
        default:
            return dtUnknown;
    }
}

// The size of a value of a fixed-size result type; -1 for the others.
int32_t FixedResultSize(uint8_t DataType) {
    // Strings, BLOBs, BYTES, VARBYTES and dtUnknown have no size of their own and give -1, which
    // tells VerifyBinaryToken to leave the node's size as it is.
    switch (DataType) {
        case dtDate: return 4;
        case dtBoolean: return 2;
        case dtSmallInt: return 2;
        case dtInteger: return 4;
        case dtFloat: return 8;
        case dtBcd: return BcdDataSize;
        case dtTime: return 4;
        case dtTimestamp: return 8;
        case dtWord: return 2;
        case dtLargeInt: return 8;
        default: return -1;
    }
}

}  // namespace

// Starts from "NULL" because CheckTypes lets the NULL literal through whatever the sets are. With
// empty sets the text is just "NULL expression".
std::string DescribeDataTypes(const TVORKELDataTypeSet& DataTypes, const TVORKELSubTypeSet& SubTypes) {
    std::string text = "NULL";
    int names = 0;
    for (const TypeName& name : kTypeNames) {
        if (!DataTypes.test(name.DataType)) continue;
        if (name.SubType >= 0 && !SubTypes.test(static_cast<std::size_t>(name.SubType))) continue;
        text += ", ";
        text += name.Name;
        ++names;
    }
    // The space after the last comma is replaced by " or ". With DATE and TIMESTAMP, "NULL, Date,
    // Timestamp" becomes "NULL, Date, or Timestamp"; a single name stays "NULL, Date".
    if (names >= 2) text.replace(text.rfind(' '), 1, " or ");
    return text + " expression";
}

// One type gives "column name", two give "column name, or constant value"; an empty set gives an
// empty text.
std::string DescribeTokenTypes(TVORKELExprTokenTypeSet TokenTypes) {
    std::vector<const char*> names;
    for (const TokenTypeName& name : kTokenTypeNames) {
        if (TokenTypes.Contains(name.TokenType)) names.push_back(name.Name);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        if (i > 0 && i + 1 == names.size()) text += "or ";
        text += names[i];
    }
    return text;
}

// Expects operands that CheckBinaryTypes has accepted. The swapped second try is made for - and /
// as well, where order matters, so on unchecked operands it would type INTEGER - DATE as a DATE.
// When neither order has a rule the result stays dtUnknown.
uint8_t BinaryResultType(TVORKELExprOperator Operator, uint8_t LeftType, uint8_t RightType) {
    if (IsComparison(Operator) || Operator == eoAND || Operator == eoOR) return dtBoolean;
    const uint8_t type = ArithmeticPairType(Operator, LeftType, RightType);
    return type != dtUnknown ? type : ArithmeticPairType(Operator, RightType, LeftType);
}

uint8_t BinaryResultSubType(TVORKELExprOperator Operator, const TVORKELExprToken& Left,
                            const TVORKELExprToken& Right) {
    // Checked before the money rule, which would otherwise end in stNone and lose the memo subtype
    // that later text checks ask for.
    if (Operator == eoADD && (Left.DataType == dtBlob || Right.DataType == dtBlob)) return stMemo;
    if (Operator == eoADD || Operator == eoSUB || Operator == eoMUL || Operator == eoDIV) {
        // Money is a subtype of FLOAT, and FLOAT wins in the four operators above, so stMoney
        // lands on a FLOAT result: money * INTEGER and BCD / money are both typed as money. MOD
        // takes integers alone and needs no rule.
        auto isMoney = [](const TVORKELExprToken& t) { return t.DataType == dtFloat && t.SubType == stMoney; };
        if ((isMoney(Left) && IsNumericType(Right.DataType)) || (isMoney(Right) && IsNumericType(Left.DataType))) {
            return stMoney;
        }
    }
    return stNone;
}

// ---- the walk ------------------------------------------------------------------

void TVORKELExprVerifier::VerifyExpression(TVORKELExprToken* Expression, bool TransformBooleans,
                                           bool AllowUnknownTypes, bool SetupParameters) {
    // A binding callback may check another expression with this checker (a
    // sub-query's); the flags of this one come back afterwards.
    struct FlagsGuard {
        // The old flags are captured when the guard is built and put back by its destructor, which
        // also runs when an exception leaves the walk.
        TVORKELExprVerifier& Verifier;
        bool Transform, Unknown, Setup;
        ~FlagsGuard() {
            Verifier.FTransformBooleans = Transform;
            Verifier.FAllowUnknownTypes = Unknown;
            Verifier.FSetupParameters = Setup;
        }
    } guard{*this, FTransformBooleans, FAllowUnknownTypes, FSetupParameters};
    // Set after the guard has taken its copies; the other way round, it would restore the new
    // values instead of the caller's.
    FTransformBooleans = TransformBooleans;
    FAllowUnknownTypes = AllowUnknownTypes;
    FSetupParameters = SetupParameters;
    // The null parent marks the root. TransformBooleanToken takes a node without a parent as a
    // condition in its own right and may rewrite it.
    VerifyToken(Expression, nullptr);
}

// Works from the leaves up: the operands get their types first, then the node is checked and takes
// its type from them. A null token is accepted, so callers pass on optional children without a
// test.
void TVORKELExprVerifier::VerifyToken(TVORKELExprToken* Token, TVORKELExprToken* Parent) {
    if (Token == nullptr) return;
    // Has to be set before the node is handled, since TransformBooleanToken reads the parent to
    // decide whether a column or constant stands in a logical place.
    Token->UpperExpToken = Parent;
    switch (Token->TokenType) {
        case etUNARY: {
            TVORKELExprToken* operand = Token->LeftExpToken;
            // The operand is walked first because this may rewrite an integer below NOT into a
            // comparison, which then passes the BOOLEAN check of the next line.
            VerifyToken(operand, Token);
            CheckUnaryTypes(Token->TokenOperator, operand, FAllowUnknownTypes);
            if (operand == nullptr) break;
            if (Token->TokenOperator == eoNOT) {
                // A boolean of its own size, also over a NULL literal (which has none).
                Token->DataType = dtBoolean;
                Token->SubType = stNone;
                Token->ChangeDataSize(2);
                Token->DataDecimals = 0;
                break;
            }
            // A sign changes neither type nor size, so -x is described exactly as x, money and
            // AUTOINC subtypes included.
            Token->DataType = operand->DataType;
            Token->SubType = operand->SubType;
            Token->ChangeDataSize(operand->DataSize());
            Token->DataDecimals = operand->DataDecimals;
            break;
        }
        case etBINARY:
            VerifyBinaryToken(Token);
            break;
        case etEXTBINARY:
            VerifyExtBinaryToken(Token);
            break;
        case etFIELD:
            VerifyFieldToken(Token);
            break;
        case etCONST:
            TransformBooleanToken(Token);
            break;
        case etFUNC:
            VerifyFunctionToken(Token);
            break;
        default:
            // etNULL, etCOMPARE and etTUPLE are not the parser's: nothing to check.
            break;
    }
}

void TVORKELExprVerifier::VerifyBinaryToken(TVORKELExprToken* Token) {
    TVORKELExprToken* left = Token->LeftExpToken;
    TVORKELExprToken* right = Token->RightExpToken;
    VerifyToken(left, Token);
    VerifyToken(right, Token);
    // With an operand absent there is nothing to derive a type from, and the node keeps the type
    // it came with.
    if (left == nullptr || right == nullptr) return;
    // Run in both directions, as the literal may stand on either side, and before the check, which
    // would refuse a string beside a date. At most one call converts: a converted literal is no
    // longer a string, so it cannot be converted again by the other.
    VerifyDateTimeLiteral(left, right);
    VerifyDateTimeLiteral(right, left);
    const TVORKELExprOperator op = Token->TokenOperator;
    // Comes before the result type is computed because it may give a parameter the type of its
    // partner, and that type then decides the result.
    CheckBinaryTypes(op, left, right, FAllowUnknownTypes, FSetupParameters);

    Token->DataType = BinaryResultType(op, left->DataType, right->DataType);
    Token->SubType = BinaryResultSubType(op, *left, *right);
    auto isText = [](uint8_t type) { return type == dtString || type == dtBlob; };
    // Handled apart from the fixed sizes: a joined text has a size that depends on both operands.
    if (op == eoADD && isText(left->DataType) && isText(right->DataType)) {
        SetConcatenationSize(*Token, *left, *right);
        Token->DataDecimals = 0;
        return;
    }
    const int32_t size = FixedResultSize(Token->DataType);
    // Also the way out when no rule gave the pair a type; size and decimals are then left alone.
    if (size < 0) return;
    Token->ChangeDataSize(size);
    // A BCD result takes the larger number of decimals of its operands, whatever the operator: 2
    // and 4 give 4, and 4 beside an integer with 0 stays 4. The other fixed-size types get 0.
    Token->DataDecimals =
        Token->DataType == dtBcd ? GreaterByte(left->DataDecimals, right->DataDecimals) : uint8_t{0};
}

void TVORKELExprVerifier::VerifyExtBinaryToken(TVORKELExprToken* Token) {
    // Argument 0 is the value under test for all operators handled here; what follows it depends
    // on the operator.
    TVORKELExprToken* tested = Token->GetArgumentToken(0);
    switch (Token->TokenOperator) {
        case eoLIKE:
        case eoNOTLIKE: {
            TVORKELExprToken* pattern = Token->GetArgumentToken(1);
            TVORKELExprToken* escape = Token->GetArgumentToken(2);
            VerifyToken(tested, Token);
            VerifyToken(pattern, Token);
            VerifyToken(escape, Token);
            // Waits until both sides have been walked, so that the partner's type is settled
            // before a parameter copies it. The escape argument takes no part in this exchange.
            if (FSetupParameters && tested != nullptr && pattern != nullptr) CheckBinaryParamTypes(tested, pattern);
            CheckStringTypes(tested, FAllowUnknownTypes);
            CheckStringTypes(pattern, FAllowUnknownTypes);
            CheckStringTypes(escape, FAllowUnknownTypes);
            break;
        }
        case eoIN:
        case eoNOTIN:
        case eoBETWEEN:
        case eoNOTBETWEEN:
        case eoSUBIN:
        case eoNOTSUBIN: {
            // Every list value and the sub-select's column must compare equal
            // with the tested value. BETWEEN is computed as >= and <=, so its
            // bounds must order with it: a BOOLEAN, BYTES or VARBYTES value,
            // which has no order, is refused rather than left without a result.
            const bool between = Token->TokenOperator == eoBETWEEN || Token->TokenOperator == eoNOTBETWEEN;
            const TVORKELExprOperator rule = between ? eoGE : eoEQ;
            VerifyToken(tested, Token);
            // Starts at 1 because argument 0 is the tested value itself, walked once above.
            for (std::size_t i = 1; i < Token->ArgumentExpTokens.size(); ++i) {
                TVORKELExprToken* other = Token->ArgumentExpTokens[i];
                VerifyToken(other, Token);
                if (tested == nullptr || other == nullptr) continue;
                // Both directions again. If the tested value is a text literal and the first list
                // value a date, the literal is converted on the first round, and the later values
                // are checked against its new type.
                VerifyDateTimeLiteral(tested, other);
                VerifyDateTimeLiteral(other, tested);
                // The tested value is passed as the left operand each time, so the set that a list
                // value must fit follows from the tested value's type.
                CheckBinaryTypes(rule, tested, other, FAllowUnknownTypes, FSetupParameters);
            }
            // A checked list of integer constants is held as one sorted array.
            if (!between) PackInListItems(*Token);
            break;
        }
        default:
            break;
    }
    // Whatever was tested, the outcome is a BOOLEAN of 2 bytes; operators that the switch does not
    // know receive this type as well.
    Token->DataType = dtBoolean;
    Token->SubType = stNone;
    Token->ChangeDataSize(2);
    Token->DataDecimals = 0;
}

void TVORKELExprVerifier::VerifyFieldToken(TVORKELExprToken* Token) {
    // A "*" names no single column and is not put to the handler. Without a handler the node keeps
    // the type it already has.
    if (Token->FieldName != "*" && OnVerifyField) {
        if (!OnVerifyField.Handler(*Token)) ExpectedTokenTypesError(Token, TVORKELExprTokenTypeSet{etFIELD});
    }
    // Has to follow the handler, which is given the node itself and may fill in its type: the
    // rewrite depends on that type.
    TransformBooleanToken(Token);
}

void TVORKELExprVerifier::TransformBooleanToken(TVORKELExprToken* ExpToken) {
    if (!FTransformBooleans || ExpToken == nullptr) return;
    // Integers are rewritten as well as booleans: in Qty AND Flag, both columns become comparisons
    // with TRUE when Qty is an INTEGER.
    if (!InMask(kBooleanTypes, ExpToken->DataType)) return;
    // A parameter keeps its node: its statement gives each execution's value
    // to that node, which as "copy = TRUE" would keep the first one for ever.
    if (ExpToken->TokenType == etCONST && ExpToken->IsParameter) return;
    // The rewrite is made at the root and directly below NOT, AND and OR. Elsewhere the value is
    // wanted as it is, as in Flag = TRUE. This also keeps a second walk from nesting the
    // comparison deeper, since the copy then has "=" as its parent.
    const TVORKELExprToken* parent = ExpToken->UpperExpToken;
    if (parent != nullptr) {
        const bool logical = (parent->TokenType == etUNARY && parent->TokenOperator == eoNOT) ||
                             (parent->TokenType == etBINARY &&
                              (parent->TokenOperator == eoAND || parent->TokenOperator == eoOR));
        if (!logical) return;
    }
    // The node keeps its place in the tree and becomes "copy = TRUE"; the copy
    // takes over its children and arguments.
    TVORKELExprTree copy(new TVORKELExprToken);
    // Taken before the node is changed below: from here on the copy holds the original column,
    // constant or function with its type and value.
    copy->Copy(*ExpToken);
    TVORKELExprTree isTrue(new TVORKELExprToken);
    isTrue->TokenLiteral = "TRUE";
    isTrue->TokenType = etCONST;
    isTrue->DataType = dtBoolean;
    // Gives the value its 2 bytes, which the write on the next line needs.
    isTrue->ChangeDataSize(2);
    platform::WriteLE<uint16_t>(isTrue->Value(), 0, 1);

    copy->UpperExpToken = ExpToken;
    isTrue->UpperExpToken = ExpToken;
    // The children still point up to the old node. Without this, the parent they see would be the
    // new comparison instead of the copy that now holds them.
    for (TVORKELExprToken* child : {copy->LeftExpToken, copy->RightExpToken}) {
        if (child != nullptr) child->UpperExpToken = copy.get();
    }
    for (TVORKELExprToken* argument : copy->ArgumentExpTokens) {
        if (argument != nullptr) argument->UpperExpToken = copy.get();
    }

    ExpToken->TokenLiteral = '=';
    ExpToken->TokenType = etBINARY;
    ExpToken->TokenOperator = eoEQ;
    ExpToken->DataType = dtBoolean;
    // A comparison: no AUTOINC or other subtype of the operand stays on it.
    ExpToken->SubType = stNone;
    ExpToken->DataDecimals = 0;
    // The comparison is an operator, not a NULL value; if the original was NULL, the copy carries
    // that.
    ExpToken->IsNull = false;
    ExpToken->ChangeDataSize(2);
    // The arguments belong to the copy now. Left here too, they would hang below two nodes of the
    // same tree.
    ExpToken->ArgumentExpTokens.clear();
    // Ownership of both new nodes passes to the tree at the very end; until then the two holders
    // free them if something on the way throws.
    ExpToken->LeftExpToken = copy.release();
    ExpToken->RightExpToken = isTrue.release();
}

// ---- checks ----------------------------------------------------------------------

void TVORKELExprVerifier::CheckTypes(TVORKELExprToken* ExpToken, const TVORKELDataTypeSet& ValidDataTypes,
                                     const TVORKELSubTypeSet& ValidSubTypes, bool AllowUnknownTypes) {
    // A missing token passes, so the Check methods built on this one need no test of their own for
    // optional arguments.
    if (ExpToken == nullptr) return;
    // Lets through whatever has no type yet, parameters among them, when the caller can live with
    // that; otherwise dtUnknown fails the set test below unless it is the NULL literal.
    if (AllowUnknownTypes && ExpToken->DataType == dtUnknown) return;
    // NULL fits every type: X IS NULL and X = NULL hold whatever X is.
    if (IsNullLiteral(*ExpToken)) return;
    if (ValidDataTypes.test(ExpToken->DataType) && ValidSubTypes.test(ExpToken->SubType)) return;
    ExpectedTypesError(ExpToken, ValidDataTypes, ValidSubTypes);
}

// Two separate checks instead of one joined set, which would accept a string with the memo subtype
// or a BLOB with a string subtype. What is neither string nor BLOB falls to the second check, so a
// number there is reported as "Expected NULL, Memo expression".
void TVORKELExprVerifier::CheckStringTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes) {
    if (ExpToken == nullptr) return;
    if (ExpToken->DataType == dtString) {
        CheckTypes(ExpToken, DataTypeSet({dtString}), TVORKELSubTypeSet(kStringSubTypes), AllowUnknownTypes);
    } else {
        CheckTypes(ExpToken, DataTypeSet({dtBlob}), SubTypeSet({stMemo}), AllowUnknownTypes);
    }
}

void TVORKELExprVerifier::CheckBlobTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, DataTypeSet({dtBlob}), SubTypeSet({stBlob, stMemo, stGraphic}), AllowUnknownTypes);
}

// Takes in strings but not BLOBs, so a memo is refused here although CheckStringTypes accepts it.
void TVORKELExprVerifier::CheckStringNumericDateTimeTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, TVORKELDataTypeSet(kNumericTypes | kDateTimeTypes | TypeCodeMask({dtString})),
               SubTypeSet({stNone, stMoney, stAutoInc, stChar, stGuid}), AllowUnknownTypes);
}

// Wider than the check of NOT, AND and OR: integers pass here without having been rewritten into a
// comparison.
void TVORKELExprVerifier::CheckBooleanTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, TVORKELDataTypeSet(kBooleanTypes), TVORKELSubTypeSet(kIntegerSubTypes), AllowUnknownTypes);
}

void TVORKELExprVerifier::CheckNumericTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, TVORKELDataTypeSet(kNumericTypes), TVORKELSubTypeSet(kNumericSubTypes), AllowUnknownTypes);
}

void TVORKELExprVerifier::CheckNumericDateTimeTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, TVORKELDataTypeSet(kNumericTypes | kDateTimeTypes), TVORKELSubTypeSet(kNumericSubTypes),
               AllowUnknownTypes);
}

void TVORKELExprVerifier::CheckIntegerTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, TVORKELDataTypeSet(kIntegerTypes), TVORKELSubTypeSet(kIntegerSubTypes), AllowUnknownTypes);
}

void TVORKELExprVerifier::CheckDateTimeTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes) {
    CheckTypes(ExpToken, TVORKELDataTypeSet(kDateTimeTypes), TVORKELSubTypeSet(kOnlySubTypeNone), AllowUnknownTypes);
}

void TVORKELExprVerifier::CheckUnaryTypes(TVORKELExprOperator Operator, TVORKELExprToken* LeftExpToken,
                                          bool AllowUnknownTypes) {
    // Asks for a real BOOLEAN. An integer operand passes only if the walk has turned it into a
    // comparison first.
    if (Operator == eoNOT) {
        CheckTypes(LeftExpToken, DataTypeSet({dtBoolean}), SubTypeSet({stNone}), AllowUnknownTypes);
    } else if (Operator == eoMINUS || Operator == eoPLUS) {
        CheckNumericTypes(LeftExpToken, AllowUnknownTypes);
    }
}

// Three steps that build on one another: parameters take their partner's type, the left operand is
// checked against the operator alone, and the right one against a set that depends on the left
// operand's type.
void TVORKELExprVerifier::CheckBinaryTypes(TVORKELExprOperator Operator, TVORKELExprToken* LeftExpToken,
                                           TVORKELExprToken* RightExpToken, bool AllowUnknownTypes,
                                           bool SetupParameters) {
    // An operator without a rule returns before its parameters are typed, so they stay as they
    // were.
    if (LeftExpToken == nullptr || RightExpToken == nullptr || !HasBinaryOperandRule(Operator)) return;
    if (SetupParameters) CheckBinaryParamTypes(LeftExpToken, RightExpToken);
    TypeSets sets{};
    // The result can be ignored because HasBinaryOperandRule has let through just the operators
    // for which this fills the sets.
    LeftOperandTypes(Operator, sets);
    CheckTypes(LeftExpToken, TVORKELDataTypeSet(sets.DataTypes), TVORKELSubTypeSet(sets.SubTypes), AllowUnknownTypes);
    if (RightOperandTypes(Operator, *LeftExpToken, *RightExpToken, sets)) {
        // Beside a text, a NULL literal reads as empty text for >= and <=,
        // but > and < have no result for it: refused whatever the flags say.
        const bool textLeft = LeftExpToken->DataType == dtString || LeftExpToken->DataType == dtBlob;
        if ((Operator == eoGT || Operator == eoLT) && textLeft && IsNullLiteral(*RightExpToken)) {
            ExpectedTypesError(RightExpToken, TVORKELDataTypeSet(sets.DataTypes), TVORKELSubTypeSet(sets.SubTypes));
        }
        CheckTypes(RightExpToken, TVORKELDataTypeSet(sets.DataTypes), TVORKELSubTypeSet(sets.SubTypes),
                   AllowUnknownTypes);
    }
}

// The operand that is no parameter lends its attributes to the one that is. The sides are
// symmetric, so ? = Price and Price = ? end alike.
void TVORKELExprVerifier::CheckBinaryParamTypes(TVORKELExprToken* LeftExpToken, TVORKELExprToken* RightExpToken) {
    if (LeftExpToken == nullptr || RightExpToken == nullptr) return;
    // Tested first: with two parameters neither has a type to lend, and the branches below would
    // copy one untyped node onto the other.
    if (LeftExpToken->IsParameter && RightExpToken->IsParameter) {
        GeneralError(LeftExpToken, "Cannot infer parameter type");
    }
    if (LeftExpToken->IsParameter) {
        LeftExpToken->CopyAttributes(*RightExpToken);
    } else if (RightExpToken->IsParameter) {
        RightExpToken->CopyAttributes(*LeftExpToken);
    }
}

void TVORKELExprVerifier::CheckFieldTokenType(TVORKELExprToken* ExpToken) {
    if (ExpToken != nullptr && ExpToken->TokenType != etFIELD) {
        ExpectedTokenTypesError(ExpToken, TVORKELExprTokenTypeSet{etFIELD});
    }
}

void TVORKELExprVerifier::CheckConstantTokenType(TVORKELExprToken* ExpToken) {
    if (ExpToken != nullptr && ExpToken->TokenType != etCONST) {
        ExpectedTokenTypesError(ExpToken, TVORKELExprTokenTypeSet{etCONST});
    }
}

void TVORKELExprVerifier::CheckFieldConstantTokenType(TVORKELExprToken* ExpToken) {
    if (ExpToken != nullptr && ExpToken->TokenType != etFIELD && ExpToken->TokenType != etCONST) {
        ExpectedTokenTypesError(ExpToken, TVORKELExprTokenTypeSet{etFIELD, etCONST});
    }
}

// The parameter names are roles, not sides: the first token supplies the date type, the second is
// the literal that may be converted. Callers pass an operand pair in both orders.
void TVORKELExprVerifier::VerifyDateTimeLiteral(TVORKELExprToken* LeftToken, TVORKELExprToken* RightToken) {
    if (LeftToken == nullptr || RightToken == nullptr) return;
    if (!IsDateTimeType(LeftToken->DataType)) return;
    // Columns and computed strings are left alone, as their text is not known while the expression
    // is checked; a parameter gets its type from CheckBinaryParamTypes instead.
    if (RightToken->TokenType != etCONST || RightToken->IsParameter || RightToken->DataType != dtString) return;
    // A text that does not read as the wanted type is reported at once, as "Expected NULL, Date,
    // Time, or Timestamp expression", instead of as a mismatch of strings and dates later on.
    if (!ConvertDateTimeLiteral(*RightToken, LeftToken->DataType)) {
        ExpectedTypesError(RightToken, TVORKELDataTypeSet(kDateTimeTypes), TVORKELSubTypeSet(kOnlySubTypeNone));
    }
    // Follows the conversion, which has replaced the text by native bytes. From here on the token
    // has to be read as the partner's type, no longer as a string.
    RightToken->DataType = LeftToken->DataType;
    // A partner that is a typed parameter has no size yet; the literal keeps
    // the native size of its value then.
    RightToken->ChangeDataSize(LeftToken->DataSize() > 0 ? LeftToken->DataSize()
                                                         : FixedResultSize(LeftToken->DataType));
    RightToken->DataDecimals = LeftToken->DataDecimals;
}

// ---- errors --------------------------------------------------------------------

void TVORKELExprVerifier::RaiseVerifyError(const std::string& Message, int32_t Line, int32_t Column) const {
    // The one exit for the messages of this class. The context is appended here, so the callers
    // pass a sentence that still reads well with " in ..." after it.
    vorkelen::GetEngineManager().RaiseError(ErrorCode, {.DatabaseName = ErrorDBName,
                                                        .TableName = ErrorTableName,
                                                        .Message = Message + " in " + ErrorContext,
                                                        .Line = Line,
                                                        .Column = Column});
}

// Reads the token without a null test, so it must be given a real one; CheckTypes returns on null
// before it gets here.
void TVORKELExprVerifier::ExpectedTypesError(const TVORKELExprToken* ExpToken,
                                             const TVORKELDataTypeSet& ExpectedDataTypes,
                                             const TVORKELSubTypeSet& ExpectedSubTypes) const {
    RaiseVerifyError("Expected " + DescribeDataTypes(ExpectedDataTypes, ExpectedSubTypes) + " but instead found " +
                         ExpToken->TokenLiteral,
                     ExpToken->Line, ExpToken->Column);
}

// For expectations that no type set can describe: the caller supplies the words that go between
// "Expected" and "but instead found".
void TVORKELExprVerifier::ExpectedExpressionError(const TVORKELExprToken* ExpToken,
                                                  std::string_view ExpectedExpression) const {
    RaiseVerifyError("Expected " + std::string(ExpectedExpression) + " but instead found " + ExpToken->TokenLiteral,
                     ExpToken->Line, ExpToken->Column);
}

void TVORKELExprVerifier::ExpectedTokenTypesError(const TVORKELExprToken* ExpToken,
                                                  TVORKELExprTokenTypeSet ExpectedTokenTypes) const {
    RaiseVerifyError("Expected " + DescribeTokenTypes(ExpectedTokenTypes) + " but instead found " +
                         ExpToken->TokenLiteral,
                     ExpToken->Line, ExpToken->Column);
}

void TVORKELExprVerifier::GeneralError(int32_t Line, int32_t Column, std::string_view ErrorMessage) const {
    RaiseVerifyError(std::string(ErrorMessage), Line, Column);
}

void TVORKELExprVerifier::GeneralError(TVORKELExprToken* ExpToken, std::string_view ErrorMessage) const {
    // The position is taken from the token this search returns, which need not be the one passed
    // in. If it finds none, line and column are reported as 0.
    const TVORKELExprToken* at = FindLastPlacedToken(ExpToken);
    GeneralError(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0, ErrorMessage);
}

}  // namespace vorkellb
