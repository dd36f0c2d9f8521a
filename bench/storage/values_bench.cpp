// Engine values against their limits.
//
// Literal text to native form and back, for DATE, TIMESTAMP, FLOAT and BCD
// (through currency and the 34-byte packed decimal), beside std::from_chars
// and std::to_chars of the same native numbers: the cost of reading and
// writing a plain number, which no text form can undercut.
// Key building: the key of a three-field index (INTEGER, VARCHAR(20), DATE)
// from a record's native values, beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/values/key_builder.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"

namespace {

using namespace vorkellb;
using namespace vorkelcn;

// Each benchmark walks round a ring of 256 inputs built once from fixed random seeds, so an engine
// conversion and its limit work on the same values. Inputs come from function-local statics
// fetched before the timed loop, which keeps their construction out of the measurement. The
// literal benchmarks go from text to native value and back; their limits push the matching plain
// number through one shared charconv template. The key benchmarks read the same records and differ
// in how each field reaches the key.
constexpr std::size_t kValues = 256;

// Literal texts and the text of the same native number, for each kind of value.
struct Inputs {
    // Lists on one line are parallel: entry i of both comes from the same value. Floats need no
    // second list, since their literal text also feeds the charconv limit.
    std::vector<std::string> dates, dayNumbers;
    std::vector<std::string> timestamps, timestampNumbers;
    std::vector<std::string> floats;
    std::vector<std::string> currencies, currencyNumbers;
};

int32_t Day2000() {
    int32_t day = 0;
    TryEncodeDayNumber(2000, 1, 1, day);
    return day;
}

// Builds the lists on the first call and returns the same object afterwards. All values come from
// one generator, so adding or moving a draw changes every value drawn after it.
const Inputs& GetInputs() {
    static const Inputs inputs = [] {
        Inputs in;
        std::mt19937 random(11);
        std::uniform_int_distribution<int32_t> day(Day2000(), Day2000() + 20000);
        // The distribution includes both ends, so the upper one is a millisecond short of a full
        // day.
        std::uniform_int_distribution<int32_t> msecs(0, MSecsPerDay - 1);
        std::uniform_real_distribution<double> real(-1e6, 1e6);
        std::uniform_int_distribution<int64_t> currency(-100000000000LL, 100000000000LL);
        for (std::size_t i = 0; i < kValues; ++i) {
            const int32_t d = day(random);
            std::string text;
            TryDayNumberToEngineStr(d, text);
            in.dates.push_back(text);
            in.dayNumbers.push_back(std::to_string(d));
            const TVORKELDayTime dt{d, msecs(random)};
            TryDayTimeToEngineStr(true, dt, text);
            in.timestamps.push_back(text);
            char buffer[40];
            // to_chars writes no terminating zero, so the string is built from the start of the
            // buffer to the returned end. The shortest form of a double takes at most 24
            // characters, well within 40.
            in.timestampNumbers.emplace_back(
                buffer, std::to_chars(buffer, buffer + sizeof buffer, DayTimeToTimestamp(dt.Date, dt.Time)).ptr);
            in.floats.push_back(EngineFloatToStr(real(random)));
            const Currency c = currency(random);
            in.currencies.push_back(EngineCurrToStr(c));
            // The plain integer behind the currency value, which the limit reads back as int64_t.
            in.currencyNumbers.push_back(std::to_string(c));
        }
        return in;
    }();
    return inputs;
}

void DateLiteralRoundTrip(benchmark::State& state) {
    const auto& texts = GetInputs().dates;
    // Kept outside the loop so that its storage can be reused from one pass to the next.
    std::string out;
    std::size_t i = 0;
    for (auto _ : state) {
        int32_t day = 0;
        TryEngineStrToDate(texts[i++ % kValues], day);
        TryDayNumberToEngineStr(day, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(DateLiteralRoundTrip);

// T has to suit the numbers in the list: day numbers fit int32_t, but currency values reach
// 100,000,000,000 and need int64_t. The caller passes a list of kValues texts, because the index
// wraps at that count.
template <typename T>
void CharconvRoundTrip(benchmark::State& state, const std::vector<std::string>& texts) {
    char out[64];
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& text = texts[i++ % kValues];
        T value{};
        std::from_chars(text.data(), text.data() + text.size(), value);
        auto end = std::to_chars(out, out + sizeof out, value).ptr;
        benchmark::DoNotOptimize(end);
        benchmark::DoNotOptimize(out);
    }
}

void DateCharconvLimit(benchmark::State& state) { CharconvRoundTrip<int32_t>(state, GetInputs().dayNumbers); }
BENCHMARK(DateCharconvLimit);

void TimestampLiteralRoundTrip(benchmark::State& state) {
    const auto& texts = GetInputs().timestamps;
    std::string out;
    std::size_t i = 0;
    for (auto _ : state) {
        TVORKELDayTime dt;
        TryEngineStrToDateTime(texts[i++ % kValues], dt);
        // The value passes through the native double and back, so the cost of both conversions is
        // counted along with the text work.
        double native = DayTimeToTimestamp(dt.Date, dt.Time);
        benchmark::DoNotOptimize(native);
        TryTimestampToDayTime(native, dt);
        TryDayTimeToEngineStr(true, dt, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(TimestampLiteralRoundTrip);

void TimestampCharconvLimit(benchmark::State& state) { CharconvRoundTrip<double>(state, GetInputs().timestampNumbers); }
BENCHMARK(TimestampCharconvLimit);

void FloatLiteralRoundTrip(benchmark::State& state) {
    const auto& texts = GetInputs().floats;
    std::size_t i = 0;
    for (auto _ : state) {
        double value = 0;
        TryEngineStrToFloat(texts[i++ % kValues], value);
        std::string out = EngineFloatToStr(value);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(FloatLiteralRoundTrip);

void FloatCharconvLimit(benchmark::State& state) { CharconvRoundTrip<double>(state, GetInputs().floats); }
BENCHMARK(FloatCharconvLimit);

void BcdLiteralRoundTrip(benchmark::State& state) {
    const auto& texts = GetInputs().currencies;
    uint8_t bcd[BcdSize];
    std::size_t i = 0;
    for (auto _ : state) {
        Currency value = 0;
        TryEngineStrToCurr(texts[i++ % kValues], value);
        CurrencyToBcd(4, bcd, value);
        // Makes the compiler really write the packed bytes instead of carrying the value past
        // them.
        benchmark::DoNotOptimize(bcd);
        TryBcdToCurrency(bcd, value);
        std::string out = EngineCurrToStr(value);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BcdLiteralRoundTrip);

void BcdCharconvLimit(benchmark::State& state) { CharconvRoundTrip<int64_t>(state, GetInputs().currencyNumbers); }
BENCHMARK(BcdCharconvLimit);

// ---- key building ----------------------------------------------------------

struct ThreeFieldIndex {
    TVORKELFieldDefinition fields[3];
    std::vector<std::vector<uint8_t>> records;  // native values of the three fields, one after the other
    uint16_t keySize = 0;

    ThreeFieldIndex() {
        const uint8_t types[3] = {dtInteger, dtString, dtDate};
        const uint16_t lengths[3] = {0, 20, 0};
        uint16_t offset = 0;
        for (int i = 0; i < 3; ++i) {
            fields[i].DataType = types[i];
            fields[i].Length = lengths[i];
            // Needs the type and length set above, and supplies the DataSize that places the next
            // field.
            vorkelen::SetFieldDataSize(fields[i]);
            fields[i].Offset = offset;
            offset = static_cast<uint16_t>(offset + fields[i].DataSize);
            keySize = static_cast<uint16_t>(keySize + 1 + vorkelen::GetFieldKeySize(fields[i]));
        }
        std::mt19937 random(5);
        for (std::size_t r = 0; r < kValues; ++r) {
            // After the loop above, offset is the total size of the three fields. The zero fill
            // also ends and pads the name, which is copied without a terminator.
            std::vector<uint8_t> record(offset, 0);
            platform::WriteLE<int32_t>(record.data(), fields[0].Offset, static_cast<int32_t>(random()));
            // At most 13 characters, as in "Account 99999", so it fits the field length of 20.
            const std::string name = "Account " + std::to_string(random() % 100000);
            std::memcpy(record.data() + fields[1].Offset, name.data(), name.size());
            platform::WriteLE<int32_t>(record.data(), fields[2].Offset, 730000 + static_cast<int32_t>(random() % 20000));
            records.push_back(std::move(record));
        }
    }
};

const ThreeFieldIndex& GetIndex() {
    static const ThreeFieldIndex index;
    return index;
}

// Writes each field as a lead byte of 1 followed by its encoded value. The position moves on by
// the field's key size, which depends on the definition alone, so every key has the same layout.
void ThreeFieldKeyBuild(benchmark::State& state) {
    const ThreeFieldIndex& index = GetIndex();
    // Has to hold three lead bytes and the key sizes of all three fields.
    uint8_t key[64];
    std::size_t r = 0;
    for (auto _ : state) {
        const uint8_t* record = index.records[r++ % kValues].data();
        uint8_t* out = key;
        for (const TVORKELFieldDefinition& f : index.fields) {
            *out++ = 1;
            vorkelen::EncodeFieldKeyValue(f, record + f.Offset, out, 0, false);
            out += vorkelen::GetFieldKeySize(f);
        }
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(ThreeFieldKeyBuild);

// Keeps the lead bytes and the loop of the key build but copies the native bytes unchanged, so the
// gap between the two is the cost of encoding.
void ThreeFieldMemcpyLimit(benchmark::State& state) {
    const ThreeFieldIndex& index = GetIndex();
    uint8_t key[64];
    std::size_t r = 0;
    for (auto _ : state) {
        const uint8_t* record = index.records[r++ % kValues].data();
        uint8_t* out = key;
        for (const TVORKELFieldDefinition& f : index.fields) {
            *out++ = 1;
            std::memcpy(out, record + f.Offset, f.DataSize);
            // Moves on by the native size, as no encoded form is written here.
            out += f.DataSize;
        }
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(ThreeFieldMemcpyLimit);

}  // namespace
