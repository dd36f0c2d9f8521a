// The date-time functions: EXTRACT, the splitting of millisecond counts
// (YEARSFROMMSECS .. MSECSFROMMSECS) and CURRENT_DATE, CURRENT_TIME and
// CURRENT_TIMESTAMP from the local clock.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/expr/functions/expr_builtins.h"
#include "engine/expr/eval/expr_eval_values.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/support/date_utils.h"
#include "engine/storage/values/engine_values.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

// The parts of a decoded value; the ones its type does not hold stay 0.
struct TDateTimeParts {
    // Separates a real day from the zero default. The week, weekday and day-of-year parts are
    // worked out from DayNumber and must not be computed for a TIME or a failed decode.
    bool HasDate = false;
    int32_t DayNumber = 0;
    int32_t Year = 0, Month = 0, Day = 0;
    int32_t Hour = 0, Minute = 0, Second = 0, MSecond = 0;
};

// A day number below 1 leaves Parts untouched, so HasDate stays false and each date part reads as
// 0.
void DecodeDate(int32_t DayNumber, TDateTimeParts& Parts) {
    if (DayNumber < 1) return;
    Parts.HasDate = true;
    Parts.DayNumber = DayNumber;
    DecodeDayNumber(DayNumber, Parts.Year, Parts.Month, Parts.Day);
}

// A time of day from milliseconds that may lie outside one day (TIME
// arithmetic does not wrap): the time within its day.
void DecodeTime(int64_t MSecs, TDateTimeParts& Parts) {
    int64_t ofDay = MSecs % MSecsPerDay;
    // The C++ remainder takes the sign of the dividend, so a negative time has to be moved up by
    // one day: -1 becomes the last millisecond of a day, 23:59:59.999.
    if (ofDay < 0) ofDay += MSecsPerDay;
    DecodeTimeOfDay(static_cast<int32_t>(ofDay), Parts.Hour, Parts.Minute, Parts.Second, Parts.MSecond);
}

// Expects a source already known not to be null; EvaluateExtract tests that first. A type other
// than the three handled here gives parts that are all 0.
TDateTimeParts DecodeValue(const TVORKELExprToken& Source) {
    TDateTimeParts parts;
    switch (Source.DataType) {
        case dtDate: DecodeDate(ReadInt32Value(Source), parts); break;
        case dtTime: DecodeTime(ReadInt32Value(Source), parts); break;
        case dtTimestamp: {
            TVORKELDayTime dayTime;
            // When the timestamp cannot be split, both decoders are skipped and the parts stay 0,
            // so EXTRACT answers 0 here and not NULL.
            if (TryTimestampToDayTime(ReadDoubleValue(Source), dayTime)) {
                DecodeDate(dayTime.Date, parts);
                DecodeTime(dayTime.Time, parts);
            }
            break;
        }
        default: break;
    }
    return parts;
}

int32_t ExtractPart(TVORKELExprOperator Part, const TDateTimeParts& Parts) {
    // The calendar date-time of the day, as the week and day-of-year helpers take it.
    const double date = static_cast<double>(Parts.DayNumber) - DateDelta;
    switch (Part) {
        case eoEXTRACTYEAR: return Parts.Year;
        case eoEXTRACTMONTH: return Parts.Month;
        case eoEXTRACTDAY: return Parts.Day;
        // Without the HasDate test, day number 0 would be passed on as if it were a calendar day,
        // and a TIME would get a week number instead of 0.
        case eoEXTRACTWEEK: return Parts.HasDate ? GetISOWeekNumber(date) : 0;
        case eoEXTRACTDAYOFWEEK: return Parts.HasDate ? GetISOWeekday(date) : 0;
        case eoEXTRACTDAYOFYEAR: return Parts.HasDate ? GetDayOfYear(date) : 0;
        case eoEXTRACTHOUR: return Parts.Hour;
        case eoEXTRACTMINUTE: return Parts.Minute;
        case eoEXTRACTSECOND: return Parts.Second;
        case eoEXTRACTMSECOND: return Parts.MSecond;
        default: return 0;
    }
}

// A millisecond count truncated toward zero to 64 bits (saturating; NaN is 0).
int64_t TruncatedMilliseconds(long double Value) {
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(Value)) return 0;
    const long double truncated = std::truncl(Value);
    // This is 2 to the power 63, one more than INT64_MAX. The upper test therefore includes the
    // limit, while -kLimit itself still fits and passes the lower test. Within the range the
    // fraction is dropped: 2.9 gives 2 and -2.9 gives -2.
    constexpr long double kLimit = 9223372036854775808.0L;
    if (truncated >= kLimit) return INT64_MAX;
    if (truncated < -kLimit) return INT64_MIN;
    return static_cast<int64_t>(truncated);
}

// A missing argument leaves the token's value unwritten, and a null one makes the result NULL
// before its value buffer is read.
void EvaluateMillisecondSplit(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* count = Call.Evaluate(0);
    if (count == nullptr) return;
    if (count->IsNull) {
        Call.Token.IsNull = true;
        return;
    }
    const int64_t msecs = TruncatedMilliseconds(NativeValueToFloat(count->DataType, count->Value()));
    int64_t part = 0;
    switch (Call.Token.TokenOperator) {
        case eoMSECSYEARS: part = YearsFromMSecs(msecs); break;
        case eoMSECSDAYS: part = DaysFromMSecs(msecs); break;
        case eoMSECSHOURS: part = HoursFromMSecs(msecs); break;
        case eoMSECSMINS: part = MinsFromMSecs(msecs); break;
        case eoMSECSSECS: part = SecsFromMSecs(msecs); break;
        // Stands for eoMSECSMSECS, the one operator left of the six that EvaluateDateTimeFunction
        // sends here.
        default: part = MSecsFromMSecs(msecs); break;
    }
    WriteInt32Value(Call.Token, static_cast<uint32_t>(part));
}

}  // namespace

// The part is chosen by Result's operator, while Source supplies only the type and value. IsNull
// is set on both paths, so the outcome does not depend on what the flag held before.
void EvaluateExtract(TVORKELExprToken& Source, TVORKELExprToken& Result) {
    if (Source.IsNull) {
        Result.IsNull = true;
        return;
    }
    Result.IsNull = false;
    WriteInt32Value(Result, static_cast<uint32_t>(ExtractPart(Result.TokenOperator, DecodeValue(Source))));
}

// True means that the operator belongs to this group, not that a value was written: an EXTRACT
// without its argument also returns true.
bool EvaluateDateTimeFunction(const TVORKELFunctionCall& Call) {
    switch (Call.Token.TokenOperator) {
        case eoEXTRACTYEAR:
        case eoEXTRACTMONTH:
        case eoEXTRACTWEEK:
        case eoEXTRACTDAY:
        case eoEXTRACTDAYOFWEEK:
        case eoEXTRACTDAYOFYEAR:
        case eoEXTRACTHOUR:
        case eoEXTRACTMINUTE:
        case eoEXTRACTSECOND:
        case eoEXTRACTMSECOND:
            if (TVORKELExprToken* source = Call.Evaluate(0)) EvaluateExtract(*source, Call.Token);
            return true;
        case eoMSECSYEARS:
        case eoMSECSDAYS:
        case eoMSECSHOURS:
        case eoMSECSMINS:
        case eoMSECSSECS:
        case eoMSECSMSECS: EvaluateMillisecondSplit(Call); return true;
        case eoCURDATE: WriteInt32Value(Call.Token, static_cast<uint32_t>(LocalDayTimeNow().Date)); return true;
        case eoCURTIME: WriteInt32Value(Call.Token, static_cast<uint32_t>(LocalDayTimeNow().Time)); return true;
        case eoCURTIMESTAMP: {
            // The clock is read once for both halves. With two readings, midnight could fall
            // between them and pair the old date with the new time.
            const TVORKELDayTime now = LocalDayTimeNow();
            WriteDoubleValue(Call.Token, DayTimeToTimestamp(now.Date, now.Time));
            return true;
        }
        default: return false;
    }
}

}  // namespace vorkellb
