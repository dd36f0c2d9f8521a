// Evaluating a filter of three comparisons joined by AND and OR over
// 1,000,000 in-memory records, as the cursor does for an unindexed filter:
// the filter prepared once (typed comparisons, columns read at their place in
// the record), and the typed tree walked per record with a column loader
// copying the record's values into the column tokens. Beside them, the limit:
// the same condition written as a plain C++ function over the same records;
// "x_ref" is each one's time per record over the plain function's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/eval/expr_prepared.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/byte_image.h"

#include "bench/bench_ratio.h"

namespace {

using namespace vorkellb;

const std::string kFilter = "Qty > 500 AND Name = 'delta' OR Price < 10.0";

// One record: a null-flag byte and the value of each field, as a record buffer holds them.
constexpr std::size_t kQtyOffset = 0;    // flag, INTEGER
constexpr std::size_t kNameOffset = 5;   // flag, VARCHAR(20): 21 bytes
constexpr std::size_t kPriceOffset = 27; // flag, FLOAT
constexpr std::size_t kRecordSize = 36;
constexpr int32_t kNameSize = 21;
constexpr std::size_t kRecordCount = 1000000;

const std::vector<uint8_t>& Records() {
    static const std::vector<uint8_t> records = [] {
        static const char* const kNames[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
        std::mt19937 random(20240301);
        std::vector<uint8_t> bytes(kRecordCount * kRecordSize, 0);
        for (std::size_t i = 0; i < kRecordCount; ++i) {
            uint8_t* record = bytes.data() + i * kRecordSize;
            record[kQtyOffset] = 1;
            platform::WriteLE<int32_t>(record, kQtyOffset + 1, static_cast<int32_t>(random() % 1000));
            record[kNameOffset] = 1;
            std::strcpy(reinterpret_cast<char*>(record + kNameOffset + 1), kNames[random() % 6]);
            record[kPriceOffset] = 1;
            platform::WriteLE<double>(record, kPriceOffset + 1, static_cast<double>(random() % 10000) / 100.0);
        }
        return bytes;
    }();
    return records;
}

// The filter parsed and checked as the cursor does, its columns bound to the record's fields.
TVORKELExprTree PrepareFilter() {
    TVORKELExprParser parser;
    parser.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
    parser.ErrorContext = "filter expression";
    parser.SetExpression(kFilter, 1, 1);
    parser.NextToken();
    TVORKELExprTree tree = parser.ParseExpression1(TVORKELParseOptions{pmAllowExtPredicates});
    TVORKELExprVerifier verifier;
    verifier.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
    verifier.ErrorContext = "filter expression";
    verifier.OnVerifyField.Handler = [](TVORKELExprToken& column) {
        struct Field {
            const char* Name;
            uint16_t Number;
            uint8_t Type;
            int32_t Size;
        };
        static const Field kFields[] = {{"Qty", 1, vorkelcn::dtInteger, 4},
                                        {"Name", 2, vorkelcn::dtString, kNameSize},
                                        {"Price", 3, vorkelcn::dtFloat, 8}};
        for (const Field& field : kFields) {
            if (column.FieldName != field.Name) continue;
            column.FieldNumber = field.Number;
            column.DataType = field.Type;
            column.ChangeDataSize(field.Size);
            return true;
        }
        return false;
    };
    verifier.VerifyExpression(tree.get(), true, false, true);
    return tree;
}

// The column loader: the field's null flag and value from the record.
void LoadField(const uint8_t* record, TVORKELExprToken& column) {
    std::size_t offset = 0;
    std::size_t size = 0;
    switch (column.FieldNumber) {
        case 1: offset = kQtyOffset; size = 4; break;
        case 2: offset = kNameOffset; size = kNameSize; break;
        default: offset = kPriceOffset; size = 8; break;
    }
    column.IsNull = record[offset] == 0;
    std::memcpy(column.Value(), record + offset + 1, size);
}

// The column's place in the record, for the prepared filter.
bool LocateField(const TVORKELExprToken& column, TVORKELFieldPlace& place) {
    switch (column.FieldNumber) {
        case 1: place = {static_cast<int32_t>(kQtyOffset), 4}; return true;
        case 2: place = {static_cast<int32_t>(kNameOffset), kNameSize}; return true;
        case 3: place = {static_cast<int32_t>(kPriceOffset), 8}; return true;
        default: return false;
    }
}

// The same condition as a plain function: the limit.
bool MatchesDirectly(const uint8_t* record) {
    const int32_t qty = platform::ReadLE<int32_t>(record, kQtyOffset + 1);
    const char* name = reinterpret_cast<const char*>(record + kNameOffset + 1);
    const double price = platform::ReadLE<double>(record, kPriceOffset + 1);
    return (qty > 500 && std::strcmp(name, "delta") == 0) || price < 10.0;
}

void SetCounts(benchmark::State& state, int64_t matches) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecordCount));
    state.counters["matches"] = static_cast<double>(matches);
}

void BM_LimitPlainFunction(benchmark::State& state) {
    const std::vector<uint8_t>& records = Records();
    vorkel_bench::TRatioClock clock;
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        clock.Start();
        for (std::size_t i = 0; i < kRecordCount; ++i) {
            benchmark::DoNotOptimize(records.data());
            matches += MatchesDirectly(records.data() + i * kRecordSize) ? 1 : 0;
        }
        clock.Stop();
        benchmark::DoNotOptimize(matches);
    }
    SetCounts(state, matches);
    vorkel_bench::RecordReference(state, "filter", clock.NanosecondsPer(state.iterations() * kRecordCount));
}
BENCHMARK(BM_LimitPlainFunction)->Unit(benchmark::kMillisecond);

void BM_VorkelPreparedFilter(benchmark::State& state) {
    const std::vector<uint8_t>& records = Records();
    TVORKELExprTree filter = PrepareFilter();
    TVORKELPreparedExpression prepared(filter.get(), 0, LoadField, LocateField);
    vorkel_bench::TRatioClock clock;
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        clock.Start();
        for (std::size_t i = 0; i < kRecordCount; ++i) {
            matches += prepared.Matches(records.data() + i * kRecordSize) ? 1 : 0;
        }
        clock.Stop();
        benchmark::DoNotOptimize(matches);
    }
    SetCounts(state, matches);
    vorkel_bench::ReportRatio(state, "filter", clock.NanosecondsPer(state.iterations() * kRecordCount));
}
BENCHMARK(BM_VorkelPreparedFilter)->Unit(benchmark::kMillisecond);

void BM_VorkelEvaluateFilter(benchmark::State& state) {
    const std::vector<uint8_t>& records = Records();
    TVORKELExprTree filter = PrepareFilter();
    const TVORKELEvaluateFieldEvent loader = LoadField;
    vorkel_bench::TRatioClock clock;
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        clock.Start();
        for (std::size_t i = 0; i < kRecordCount; ++i) {
            EvaluateExpression(filter.get(), records.data() + i * kRecordSize, 0, loader);
            matches += platform::ReadLE<uint16_t>(filter->Value()) != 0 ? 1 : 0;
        }
        clock.Stop();
        benchmark::DoNotOptimize(matches);
    }
    SetCounts(state, matches);
    vorkel_bench::ReportRatio(state, "filter", clock.NanosecondsPer(state.iterations() * kRecordCount));
}
BENCHMARK(BM_VorkelEvaluateFilter)->Unit(benchmark::kMillisecond);

}  // namespace
