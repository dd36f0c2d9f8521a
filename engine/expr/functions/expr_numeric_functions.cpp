// The numeric functions. Unless a rule says otherwise a null first argument
// gives NULL and the other arguments are not evaluated, arguments are read
// as extended numbers (NativeValueToFloat) and the result is a FLOAT.
// ACOS, ASIN, COT, EXP, LOG and LOG10 turn a failed computation (a result
// that is not a finite FLOAT) into NULL; the others let the platform's
// answer stand (here an infinity or NaN, since no floating-point exception
// is raised).
#include <cmath>
#include <cstdint>

#include "engine/expr/eval/expr_arithmetic.h"
#include "engine/expr/functions/expr_builtins.h"
#include "engine/expr/eval/expr_eval_values.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "platform/core/random.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

constexpr double kPi = 3.141592653589793;
constexpr long double kDegreesPerRadian = 57.29577951308232L;
constexpr long double kRadiansPerDegree = 0.017453292519943295L;

long double FloatArgument(const TVORKELExprToken& Token) { return NativeValueToFloat(Token.DataType, Token.Value()); }

void WriteFloatResult(TVORKELExprToken& Token, long double Value) { WriteDoubleValue(Token, static_cast<double>(Value)); }

// The first argument evaluated; null (and the result NULL) when it is null.
TVORKELExprToken* NonNullFirstArgument(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* argument = Call.Evaluate(0);
    if (argument == nullptr) return nullptr;
    if (argument->IsNull) {
        Call.Token.IsNull = true;
        return nullptr;
    }
    return argument;
}

// An extended number rounded to a whole number and kept in 64 bits
// (saturating; NaN gives 0).
int64_t SaturatedInteger(long double Value) {
    if (std::isnan(Value)) return 0;
    constexpr long double kLimit = 9223372036854775808.0L;
    if (Value >= kLimit) return INT64_MAX;
    if (Value < -kLimit) return INT64_MIN;
    return static_cast<int64_t>(Value);
}

// The decimals argument of ROUND and TRUNCATE (0 when absent or negative).
uint8_t DecimalsArgument(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* decimals = Call.Evaluate(1);
    if (decimals == nullptr) return 0;
    const int32_t n = NativeValueToInteger(decimals->DataType, decimals->Value());
    return static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}

void EvaluateAbs(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* x = NonNullFirstArgument(Call);
    if (x == nullptr) return;
    TVORKELExprToken& result = Call.Token;
    switch (x->DataType) {
        case dtSmallInt: {
            const auto value = static_cast<int16_t>(ReadValueWord(*x));
            const auto bits = static_cast<uint16_t>(value);
            WriteValueWord(result, value < 0 ? static_cast<uint16_t>(0u - bits) : bits);
            break;
        }
        case dtWord: WriteValueWord(result, ReadValueWord(*x)); break;
        case dtInteger: {
            const int32_t value = ReadInt32Value(*x);
            const auto bits = static_cast<uint32_t>(value);
            WriteInt32Value(result, value < 0 ? 0u - bits : bits);
            break;
        }
        case dtLargeInt: {
            const int64_t value = ReadIntegerValue(*x);
            const auto bits = static_cast<uint64_t>(value);
            WriteInt64Value(result, value < 0 ? 0u - bits : bits);
            break;
        }
        case dtFloat: WriteDoubleValue(result, std::fabs(ReadDoubleValue(*x))); break;
        case dtBcd: {
            const Currency value = BcdToCurrency(x->Value());
            const auto bits = static_cast<uint64_t>(value);
            WriteCurrencyValue(result, x->DataDecimals, static_cast<Currency>(value < 0 ? 0u - bits : bits));
            break;
        }
        default: break;
    }
}

// ROUND and TRUNCATE: integers unchanged, FLOAT and BCD to n decimals.
void EvaluateRoundTruncate(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* x = NonNullFirstArgument(Call);
    if (x == nullptr) return;
    const uint8_t decimals = DecimalsArgument(Call);
    const bool round = Call.Token.TokenOperator == eoROUND;
    TVORKELExprToken& result = Call.Token;
    switch (x->DataType) {
        case dtSmallInt:
        case dtWord: WriteValueWord(result, ReadValueWord(*x)); break;
        case dtInteger: WriteInt32Value(result, static_cast<uint32_t>(ReadInt32Value(*x))); break;
        case dtLargeInt: WriteInt64Value(result, static_cast<uint64_t>(ReadIntegerValue(*x))); break;
        case dtFloat: {
            const double value = ReadDoubleValue(*x);
            WriteDoubleValue(result, round ? RoundFloatDecimals(decimals, value) : TruncateFloatDecimals(decimals, value));
            break;
        }
        case dtBcd: {
            const Currency value = BcdToCurrency(x->Value());
            if (round) WriteCurrencyValue(result, result.DataDecimals, RoundCurrencyDecimals(decimals, value));
            else WriteCurrencyValue(result, x->DataDecimals, TruncateCurrencyDecimals(decimals, value));
            break;
        }
        default: break;
    }
}

// The functions of one argument that give NULL for a failed computation.
bool IsCheckedFunction(TVORKELExprOperator Operator) {
    return Operator == eoACOS || Operator == eoASIN || Operator == eoCOT || Operator == eoEXP ||
           Operator == eoLOG || Operator == eoLOG10;
}

long double OneArgumentFunction(TVORKELExprOperator Operator, long double X) {
    switch (Operator) {
        case eoACOS: return std::acos(X);
        case eoASIN: return std::asin(X);
        case eoATAN: return std::atan(X);
        case eoCOS: return std::cos(X);
        case eoSIN: return std::sin(X);
        case eoTAN: return std::tan(X);
        case eoCOT: return 1.0L / std::tan(X);
        case eoDEGREES: return X * kDegreesPerRadian;
        case eoRADIANS: return X * kRadiansPerDegree;
        case eoEXP: return std::exp(X);
        case eoLOG: return std::log(X);
        case eoLOG10: return std::log10(X);
        default: return std::sqrt(X);  // eoSQRT
    }
}

void EvaluateOneArgument(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* x = NonNullFirstArgument(Call);
    if (x == nullptr) return;
    const TVORKELExprOperator op = Call.Token.TokenOperator;
    // Tested as the double it is stored as: EXP(1000) fits the extended
    // range but not a FLOAT, and that is a failed computation too.
    const auto value = static_cast<double>(OneArgumentFunction(op, FloatArgument(*x)));
    if (IsCheckedFunction(op) && !std::isfinite(value)) {
        Call.Token.IsNull = true;
        return;
    }
    WriteDoubleValue(Call.Token, value);
}

// ATAN2 and POWER: both arguments evaluated, NULL when either is null.
void EvaluateTwoArguments(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* a = Call.Evaluate(0);
    TVORKELExprToken* b = Call.Evaluate(1);
    if (a == nullptr || b == nullptr) return;
    if (a->IsNull || b->IsNull) {
        Call.Token.IsNull = true;
        return;
    }
    const long double first = FloatArgument(*a), second = FloatArgument(*b);
    // ATAN2 (y, x) is the angle of the point (x, y); POWER (x TO y) is x to the power y.
    WriteFloatResult(Call.Token,
                     Call.Token.TokenOperator == eoATAN2 ? std::atan2(first, second) : std::pow(first, second));
}

// CEILING and FLOOR: LARGEINT results.
void EvaluateCeilingFloor(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* x = NonNullFirstArgument(Call);
    if (x == nullptr) return;
    const long double value = FloatArgument(*x);
    const long double whole = Call.Token.TokenOperator == eoCEILING ? std::ceil(value) : std::floor(value);
    WriteInt64Value(Call.Token, static_cast<uint64_t>(SaturatedInteger(whole)));
}

void EvaluateRand(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* range = Call.Evaluate(0);
    if (range == nullptr || range->IsNull) {
        WriteDoubleValue(Call.Token, platform::Random());
        return;
    }
    const int32_t n = NativeValueToInteger(range->DataType, range->Value());
    // No integer lies in [0, n - 1] for n <= 0: 0.
    WriteDoubleValue(Call.Token, n <= 0 ? 0.0 : static_cast<double>(platform::Random(static_cast<uint32_t>(n))));
}

void EvaluateSign(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* x = NonNullFirstArgument(Call);
    if (x == nullptr) return;
    const long double value = FloatArgument(*x);
    WriteInt32Value(Call.Token, static_cast<uint32_t>(value > 0 ? 1 : value < 0 ? -1 : 0));
}

}  // namespace

bool EvaluateNumericFunction(const TVORKELFunctionCall& Call) {
    switch (Call.Token.TokenOperator) {
        case eoABS: EvaluateAbs(Call); return true;
        case eoROUND:
        case eoTRUNCATE: EvaluateRoundTruncate(Call); return true;
        case eoMOD: {
            TVORKELExprToken* a = Call.Evaluate(0);
            TVORKELExprToken* b = Call.Evaluate(1);
            if (a != nullptr && b != nullptr) EvaluateBinaryOperator(eoMOD, *a, *b, Call.LocaleID, Call.Token);
            return true;
        }
        case eoACOS:
        case eoASIN:
        case eoATAN:
        case eoCOS:
        case eoSIN:
        case eoTAN:
        case eoCOT:
        case eoDEGREES:
        case eoRADIANS:
        case eoEXP:
        case eoLOG:
        case eoLOG10:
        case eoSQRT: EvaluateOneArgument(Call); return true;
        case eoATAN2:
        case eoPOWER: EvaluateTwoArguments(Call); return true;
        case eoCEILING:
        case eoFLOOR: EvaluateCeilingFloor(Call); return true;
        case eoPI: WriteDoubleValue(Call.Token, kPi); return true;
        case eoRAND: EvaluateRand(Call); return true;
        case eoSIGN: EvaluateSign(Call); return true;
        default: return false;
    }
}

}  // namespace vorkellb
