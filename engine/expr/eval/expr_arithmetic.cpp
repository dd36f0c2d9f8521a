/*
 * Applies the arithmetic operators to two evaluated tokens and writes the value and null flag into
 * a third. Operand types are first reduced to families; text concatenation is settled next, then
 * NULL operands, and only then is the pair offered to the integer, BCD, float and date rules in
 * turn. A rule function returns true once it has dealt with the pair, also for a zero divisor, and
 * returns false before writing anything. The numeric writers neither create nor grow the result's
 * buffer, so the caller must supply one that fits the result type.
 */
#include "engine/expr/eval/expr_arithmetic.h"

#include <cmath>
#include <cstring>

#include "engine/expr/eval/expr_eval_values.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

// The families the operator tables are written in.
enum class TOperandKind : uint8_t { Other, SmallInt, LargeInt, Float, Bcd, Date, Time, Timestamp, Text };

// WORD joins the small family although it is unsigned, because ReadIntegerValue widens it
// correctly. A type that lands in Other matches no pair rule, so with non-null operands the result
// stays unwritten.
TOperandKind KindOf(uint8_t DataType) {
    switch (DataType) {
        case dtSmallInt:
        case dtInteger:
        case dtWord: return TOperandKind::SmallInt;
        case dtLargeInt: return TOperandKind::LargeInt;
        case dtFloat: return TOperandKind::Float;
        case dtBcd: return TOperandKind::Bcd;
        case dtDate: return TOperandKind::Date;
        case dtTime: return TOperandKind::Time;
        case dtTimestamp: return TOperandKind::Timestamp;
        case dtString:
        case dtBlob: return TOperandKind::Text;
        default: return TOperandKind::Other;
    }
}

bool IsInt(TOperandKind Kind) { return Kind == TOperandKind::SmallInt || Kind == TOperandKind::LargeInt; }

// Kept as long double so that scaling stays in extended arithmetic: 1.5 is 15,000 units.
constexpr long double kScale = static_cast<long double>(CurrencyScale);

long double ReadCurrencyUnits(const TVORKELExprToken& Token) {
    return static_cast<long double>(BcdToCurrency(Token.Value()));
}

// An int or FLOAT operand as an extended number.
long double ReadNumber(const TVORKELExprToken& Token, TOperandKind Kind) {
    // Any kind but Float is read as an integer, so callers must check the families first.
    if (Kind == TOperandKind::Float) return ReadDoubleValue(Token);
    return static_cast<long double>(ReadIntegerValue(Token));
}

// Left text followed by right text, zero-terminated. The result is sized from
// the two texts as they are, so operands without terminators (BLOB values)
// fit whatever size the result was given beforehand.
void ConcatenateTexts(TVORKELExprToken& Left, TVORKELExprToken& Right, TVORKELExprToken& Result) {
    // Measuring can grow an operand's buffer to add a terminator. That is why the operands are not
    // const and why Value() is fetched afresh for the copies below.
    const std::size_t leftLength = TextLength(Left);
    const std::size_t rightLength = TextLength(Right);
    // Summed in 64 bits so two large lengths cannot overflow; "abc" and "de" need 3 + 2 + 1 = 6
    // bytes.
    const int64_t needed = static_cast<int64_t>(leftLength) + static_cast<int64_t>(rightLength) + 1;
    // A larger size given beforehand is kept. The check raises its error before anything is
    // allocated.
    const int32_t size = CheckedBuiltTextSize(needed > Result.DataSize() ? needed : Result.DataSize());
    Result.ChangeDataSize(size);
    EnsureValueBuffer(Result);
    // Fetched after the size change, which may move the buffer.
    char* out = reinterpret_cast<char*>(Result.Value());
    std::memcpy(out, Left.Value(), leftLength);
    std::memcpy(out + leftLength, Right.Value(), rightLength);
    out[leftLength + rightLength] = 0;
    Result.IsNull = false;
}

// Results of the integer, date and time rules.
void Write32(TVORKELExprToken& Result, uint32_t Bits) {
    WriteInt32Value(Result, Bits);
    Result.IsNull = false;
}
void Write64(TVORKELExprToken& Result, uint64_t Bits) {
    WriteInt64Value(Result, Bits);
    Result.IsNull = false;
}
// The narrowing to double happens here, after the whole calculation, so intermediate steps keep
// their extra precision.
void WriteFloat(TVORKELExprToken& Result, long double Value) {
    WriteDoubleValue(Result, static_cast<double>(Value));
    Result.IsNull = false;
}
// Takes currency units, not the ordinary value: 2.5 is passed as 25,000. Result.DataDecimals must
// be set beforehand.
void WriteBcd(TVORKELExprToken& Result, long double CurrencyUnits) {
    WriteCurrencyValue(Result, Result.DataDecimals, RoundToCurrency(CurrencyUnits));
    Result.IsNull = false;
}
// A zero divisor: NULL, the buffer left as it was.
void DivisionByZero(TVORKELExprToken& Result) { Result.IsNull = true; }

// The low 32 bits of an integer, date or time operand.
uint32_t Low32(const TVORKELExprToken& Token, TOperandKind Kind) {
    // DATE and TIME hold 32 bits; ReadIntegerValue would fall to its default case and read eight
    // bytes.
    if (Kind == TOperandKind::Date || Kind == TOperandKind::Time) {
        return static_cast<uint32_t>(ReadInt32Value(Token));
    }
    // A LARGEINT loses its high half here: 4,294,967,301 becomes 5.
    return static_cast<uint32_t>(ReadIntegerValue(Token));
}
uint64_t Bits64(const TVORKELExprToken& Token) { return static_cast<uint64_t>(ReadIntegerValue(Token)); }

// Integer pairs, wrapping: both small ints in 32 bits, else in 64 bits.
bool IntegerPair(TVORKELExprOperator Operator, const TVORKELExprToken& Left, TOperandKind LeftKind,
                 const TVORKELExprToken& Right, TOperandKind RightKind, TVORKELExprToken& Result) {
    if (!IsInt(LeftKind) || !IsInt(RightKind)) return false;
    if (LeftKind == TOperandKind::SmallInt && RightKind == TOperandKind::SmallInt) {
        // Unsigned arithmetic makes the wrapping well defined: 2,147,483,647 + 1 is stored as
        // -2,147,483,648.
        const uint32_t a = Low32(Left, LeftKind), b = Low32(Right, RightKind);
        switch (Operator) {
            case eoADD: Write32(Result, a + b); return true;
            case eoSUB: Write32(Result, a - b); return true;
            case eoMUL: Write32(Result, a * b); return true;
            case eoMOD: {
                // The remainder needs the signed values back; its sign follows the dividend, so -7
                // MOD 3 is -1.
                const auto dividend = static_cast<int32_t>(a), divisor = static_cast<int32_t>(b);
                // The comma expression returns true: the pair counts as handled and no later rule
                // is tried.
                if (divisor == 0) return DivisionByZero(Result), true;
                // x MOD -1 is 0; computing it would trap on the smallest x.
                Write32(Result, divisor == -1 ? 0u : static_cast<uint32_t>(dividend % divisor));
                return true;
            }
            // DIV ends here, so that FloatPair can compute 7 / 2 as 3.5.
            default: return false;
        }
    }
    // A small int paired with a LARGEINT is widened by its own signedness, so SMALLINT -1 stays -1
    // in 64 bits.
    const uint64_t a = Bits64(Left), b = Bits64(Right);
    switch (Operator) {
        case eoADD: Write64(Result, a + b); return true;
        case eoSUB: Write64(Result, a - b); return true;
        case eoMUL: Write64(Result, a * b); return true;
        case eoMOD: {
            const auto dividend = static_cast<int64_t>(a), divisor = static_cast<int64_t>(b);
            if (divisor == 0) return DivisionByZero(Result), true;
            // The same guard as in 32 bits: the smallest 64-bit value divided by -1 does not fit.
            Write64(Result, divisor == -1 ? 0u : static_cast<uint64_t>(dividend % divisor));
            return true;
        }
        default: return false;
    }
}

// DATE, TIME and TIMESTAMP with each other and with integers.
bool DateTimePair(TVORKELExprOperator Operator, const TVORKELExprToken& Left, TOperandKind LeftKind,
                  const TVORKELExprToken& Right, TOperandKind RightKind, TVORKELExprToken& Result) {
    const bool leftDayOrTime = LeftKind == TOperandKind::Date || LeftKind == TOperandKind::Time;
    const bool rightDayOrTime = RightKind == TOperandKind::Date || RightKind == TOperandKind::Time;
    if (Operator == eoADD) {
        // DATE or TIME with an int either way round: a 32-bit sum (a LARGEINT
        // gives a 64-bit sum whose low 32 bits are the result).
        if ((leftDayOrTime && IsInt(RightKind)) || (IsInt(LeftKind) && rightDayOrTime)) {
            Write32(Result, Low32(Left, LeftKind) + Low32(Right, RightKind));
            return true;
        }
        // Both sides count milliseconds, so adding 90,000 moves the stamp by a minute and a half.
        if (LeftKind == TOperandKind::Timestamp && IsInt(RightKind)) {
            WriteFloat(Result, static_cast<long double>(ReadDoubleValue(Left)) + ReadNumber(Right, RightKind));
            return true;
        }
        if (IsInt(LeftKind) && RightKind == TOperandKind::Timestamp) {
            WriteFloat(Result, ReadNumber(Left, LeftKind) + static_cast<long double>(ReadDoubleValue(Right)));
            return true;
        }
        // Sums such as DATE + DATE or TIMESTAMP + TIME have no rule, although TIMESTAMP - TIME has
        // one below.
        return false;
    }
    if (Operator != eoSUB) return false;
    // The date or time must stand on the left: an int minus a DATE has no rule, nor has DATE -
    // TIME.
    if (leftDayOrTime && (RightKind == LeftKind || IsInt(RightKind))) {
        // DATE - DATE, TIME - TIME (differences) and DATE or TIME - int.
        Write32(Result, Low32(Left, LeftKind) - Low32(Right, RightKind));
        return true;
    }
    if (LeftKind != TOperandKind::Timestamp) return false;
    const long double stamp = ReadDoubleValue(Left);
    switch (RightKind) {
        case TOperandKind::Date:
            // Days become milliseconds before the subtraction. The product is formed in long
            // double because 25 days, 2,160,000,000 ms, already exceed a signed 32-bit integer.
            WriteFloat(Result, stamp - static_cast<long double>(ReadInt32Value(Right)) * MSecsPerDay);
            return true;
        case TOperandKind::Time: WriteFloat(Result, stamp - ReadInt32Value(Right)); return true;
        case TOperandKind::Timestamp: WriteFloat(Result, stamp - ReadDoubleValue(Right)); return true;
        case TOperandKind::SmallInt:
        case TOperandKind::LargeInt: WriteFloat(Result, stamp - ReadNumber(Right, RightKind)); return true;
        default: return false;
    }
}

// Numbers with a FLOAT and no BCD, and the integer quotient: extended
// precision, stored as a double.
bool FloatPair(TVORKELExprOperator Operator, const TVORKELExprToken& Left, TOperandKind LeftKind,
               const TVORKELExprToken& Right, TOperandKind RightKind, TVORKELExprToken& Result) {
    const bool leftNumber = IsInt(LeftKind) || LeftKind == TOperandKind::Float;
    const bool rightNumber = IsInt(RightKind) || RightKind == TOperandKind::Float;
    if (!leftNumber || !rightNumber) return false;
    const bool withFloat = LeftKind == TOperandKind::Float || RightKind == TOperandKind::Float;
    // Without a FLOAT just the quotient of two integers is taken; their other operators belong to
    // IntegerPair.
    if (!withFloat && Operator != eoDIV) return false;
    const long double a = ReadNumber(Left, LeftKind), b = ReadNumber(Right, RightKind);
    switch (Operator) {
        case eoADD: WriteFloat(Result, a + b); return true;
        case eoSUB: WriteFloat(Result, a - b); return true;
        case eoMUL: WriteFloat(Result, a * b); return true;
        case eoDIV:
            if (b == 0) return DivisionByZero(Result), true;
            WriteFloat(Result, a / b);
            return true;
        default: return false;
    }
}

// Pairs with a BCD: through currency units. With an int the result is a BCD
// rounded to a whole unit, with a FLOAT a FLOAT.
bool BcdPair(TVORKELExprOperator Operator, const TVORKELExprToken& Left, TOperandKind LeftKind,
             const TVORKELExprToken& Right, TOperandKind RightKind, TVORKELExprToken& Result) {
    const bool leftBcd = LeftKind == TOperandKind::Bcd, rightBcd = RightKind == TOperandKind::Bcd;
    if (!leftBcd && !rightBcd) return false;
    const bool leftNumber = leftBcd || IsInt(LeftKind) || LeftKind == TOperandKind::Float;
    const bool rightNumber = rightBcd || IsInt(RightKind) || RightKind == TOperandKind::Float;
    // MOD has no BCD rule, and FloatPair refuses it too because it does not count a BCD as a
    // number.
    if (!leftNumber || !rightNumber || Operator == eoMOD) return false;

    if (leftBcd && rightBcd) {
        const long double a = ReadCurrencyUnits(Left), b = ReadCurrencyUnits(Right);
        switch (Operator) {
            case eoADD: WriteBcd(Result, a + b); return true;
            case eoSUB: WriteBcd(Result, a - b); return true;
            // The product of two scaled values carries the scale twice, so one is divided out: 1.5
            // * 2 is 15,000 * 20,000 / 10,000 = 30,000 units.
            case eoMUL: WriteBcd(Result, a * b / kScale); return true;
            case eoDIV:
                if (b == 0) return DivisionByZero(Result), true;
                // In a quotient the scales cancel, so one is put back: 30,000 / 15,000 * 10,000 =
                // 20,000 units, or 2.
                WriteBcd(Result, a / b * kScale);
                return true;
            default: return false;
        }
    }

    // From here exactly one side is a BCD. The operands are picked by type, not by position, so
    // SUB and DIV must consult leftBcd to restore the order.
    const long double currency = ReadCurrencyUnits(leftBcd ? Left : Right);
    const TOperandKind otherKind = leftBcd ? RightKind : LeftKind;
    const long double other = ReadNumber(leftBcd ? Right : Left, otherKind);

    if (otherKind == TOperandKind::Float) {
        // FLOAT results, in ordinary units.
        switch (Operator) {
            case eoADD: WriteFloat(Result, (currency + other * kScale) / kScale); return true;
            case eoSUB:
                WriteFloat(Result, leftBcd ? (currency - other * kScale) / kScale : (other * kScale - currency) / kScale);
                return true;
            case eoMUL: WriteFloat(Result, currency * other / kScale); return true;
            case eoDIV:
                if (leftBcd) {
                    if (other == 0) return DivisionByZero(Result), true;
                    WriteFloat(Result, currency / other / kScale);
                } else {
                    if (currency == 0) return DivisionByZero(Result), true;
                    // FLOAT 5 over BCD 2.5 is 5 / 25,000 * 10,000 = 2.
                    WriteFloat(Result, other / currency * kScale);
                }
                return true;
            default: return false;
        }
    }

    switch (Operator) {
        case eoADD: WriteBcd(Result, currency + other * kScale); return true;
        case eoSUB: WriteBcd(Result, leftBcd ? currency - other * kScale : other * kScale - currency); return true;
        // The int is unscaled, so the product is already in units: 25,000 * 3 = 75,000, or 7.5.
        case eoMUL: WriteBcd(Result, currency * other); return true;
        case eoDIV:
            if (leftBcd) {
                if (other == 0) return DivisionByZero(Result), true;
                WriteBcd(Result, currency / other);
            } else {
                if (currency == 0) return DivisionByZero(Result), true;
                // One scale cancels the divisor's and the other turns the quotient into units: 5 /
                // 25,000 * 100,000,000 = 20,000, or 2.
                WriteBcd(Result, other / currency * (kScale * kScale));
            }
            return true;
        default: return false;
    }
}

}  // namespace

Currency RoundToCurrency(long double Value) {
    // NaN passes both range tests below, and converting it to an integer is undefined.
    if (std::isnan(Value)) return 0;
    // Ties go to even under the default rounding mode: 25,000.5 becomes 25,000.
    const long double rounded = std::nearbyintl(Value);
    constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
    // The tests differ because 2^63 itself does not fit in 64 signed bits while -2^63 does.
    if (rounded >= kLimit) return INT64_MAX;
    if (rounded < -kLimit) return INT64_MIN;
    return static_cast<Currency>(rounded);
}

// Leaves the null flag alone; callers set it.
void WriteCurrencyValue(TVORKELExprToken& Token, uint8_t Decimals, Currency Value) {
    CurrencyToBcd(Decimals, Token.Value(), Value);
}

void EvaluateArithmeticOperator(TVORKELExprOperator Operator, TVORKELExprToken& Left, TVORKELExprToken& Right,
                                TVORKELExprToken& Result) {
    const TOperandKind leftKind = KindOf(Left.DataType), rightKind = KindOf(Right.DataType);
    // Must precede the null test, since concatenation ignores null flags. A text added to a
    // non-text returns with the result untouched.
    if (Operator == eoADD && (leftKind == TOperandKind::Text || rightKind == TOperandKind::Text)) {
        // Concatenation looks at no null flag.
        if (leftKind == TOperandKind::Text && rightKind == TOperandKind::Text) ConcatenateTexts(Left, Right, Result);
        return;
    }
    if (Left.IsNull || Right.IsNull) {
        SetNullResult(Result);
        return;
    }
    // The accepted pairs do not overlap. An integer DIV is refused here and by BcdPair, then taken
    // by FloatPair.
    if (IntegerPair(Operator, Left, leftKind, Right, rightKind, Result)) return;
    if (BcdPair(Operator, Left, leftKind, Right, rightKind, Result)) return;
    if (FloatPair(Operator, Left, leftKind, Right, rightKind, Result)) return;
    // The answer is ignored: when this rule refuses as well, the result stays as it was.
    DateTimePair(Operator, Left, leftKind, Right, rightKind, Result);
}

}  // namespace vorkellb
