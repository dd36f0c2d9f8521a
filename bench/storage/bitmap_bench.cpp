// Sparse bitmaps beside the two plain ways of keeping a set of record numbers.
//
// Sets of 1,000,000 record numbers at densities 0.1 %, 10 % and 90 %, each
// benchmark run three times: "sparse" (TVORKELSparseBitmap), "vector_bool"
// (one bit per record) and "sorted_vector" (the record numbers in order).
// - Set: build the set from its record numbers in random order (the sorted
//   vector appends them and sorts once).
// - Test: look up 10,000 random record numbers.
// - Count: the number of records in the set.
// - And / Or: a copy of one set combined with a second set of the same
//   density (the sorted vectors merge into a new vector).
// - Not: the complement within 1 ... 1,000,000 (in place where the form allows).
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/storage/support/lists/sparse_bitmap.h"

namespace {

using vorkellb::TVORKELSparseBitmap;

// Record numbers run from 1 to this value, and all three forms of a set cover that same range.
constexpr int32_t kRecords = 1000000;
constexpr int32_t kProbes = 10000;

struct Density {
    const char* Label;
    double Fraction;
};
// Label becomes part of the benchmark name; Fraction sizes the sets and is also the key under
// which they are cached.
constexpr Density kDensities[] = {{"0.1%", 0.001}, {"10%", 0.1}, {"90%", 0.9}};

// Two random sets of one density, in random order, and the probes.
struct Workload {
    // First and Second each hold distinct numbers but may share some with each other. Probes may
    // repeat a number and may miss both sets.
    std::vector<int32_t> First, Second, Probes;
};

// Builds the sets of a density on first use and then hands out the same object, so the three forms
// are measured on identical data. The reference stays valid as later densities are added, because
// std::map does not move its elements.
const Workload& WorkloadFor(double Fraction) {
    static std::map<double, Workload> cache;
    auto found = cache.find(Fraction);
    if (found != cache.end()) return found->second;
    // The seed is fixed per density, 0.001 giving 1 + 11 = 12 and 0.9 giving 911, so a repeated
    // run works on the same sets.
    std::mt19937 random(static_cast<uint32_t>(Fraction * 1000) + 11);
    std::vector<int32_t> all(kRecords);
    std::iota(all.begin(), all.end(), 1);
    Workload work;
    // 1,000, 100,000 or 900,000 numbers for the three densities.
    const auto size = static_cast<size_t>(kRecords * Fraction);
    std::shuffle(all.begin(), all.end(), random);
    work.First.assign(all.begin(), all.begin() + size);
    // A second shuffle of the same numbers makes the overlap with First random: about 10,000
    // shared records at 10 %, and at least 800,000 at 90 %, where two sets of 900,000 must fit
    // into 1,000,000 numbers.
    std::shuffle(all.begin(), all.end(), random);
    work.Second.assign(all.begin(), all.begin() + size);
    std::uniform_int_distribution<int32_t> pick(1, kRecords);
    for (int i = 0; i < kProbes; ++i) work.Probes.push_back(pick(random));
    return cache.emplace(Fraction, std::move(work)).first->second;
}

std::unique_ptr<TVORKELSparseBitmap> MakeSparse(const std::vector<int32_t>& Values) {
    auto bitmap = std::make_unique<TVORKELSparseBitmap>(false, true, 0);
    // The full range is declared before the first record number arrives; the numbers then come in
    // the order of Values, which is random.
    bitmap->SetBitCount(kRecords);
    for (int32_t v : Values) bitmap->SetBit(v);
    return bitmap;
}

std::vector<bool> MakeVectorBool(const std::vector<int32_t>& Values) {
    // One extra element lets a record number be used directly as the index. Element 0 belongs to
    // no record and starts out false.
    std::vector<bool> bits(kRecords + 1, false);
    for (int32_t v : Values) bits[v] = true;
    return bits;
}

// The result is strictly ascending because the input has no duplicates; the binary search, the
// merges and the complement walk build on that order.
std::vector<uint32_t> MakeSorted(const std::vector<int32_t>& Values) {
    std::vector<uint32_t> sorted(Values.begin(), Values.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Turns the pass count into an items-per-second rate. Only the Set and Test benchmarks call it;
// the others report time per pass alone.
void Items(benchmark::State& State, size_t PerIteration) {
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * PerIteration));
}

// --- Set ---------------------------------------------------------------------

void SetSparse(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    // Each pass creates, fills and destroys a whole bitmap, so allocation and release are part of
    // the time.
    for (auto _ : State) benchmark::DoNotOptimize(MakeSparse(work.First));
    Items(State, work.First.size());
}

void SetVectorBool(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    // Clearing all 1,000,001 bits is timed too, a cost that is the same at every density.
    for (auto _ : State) benchmark::DoNotOptimize(MakeVectorBool(work.First));
    Items(State, work.First.size());
}

void SetSorted(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    for (auto _ : State) benchmark::DoNotOptimize(MakeSorted(work.First));
    Items(State, work.First.size());
}

// --- Test --------------------------------------------------------------------

void TestSparse(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    // Built before the loop, so only the lookups are timed.
    auto bitmap = MakeSparse(work.First);
    for (auto _ : State) {
        int hits = 0;
        // Summing the answers and handing the sum to DoNotOptimize keeps the compiler from
        // dropping the lookups.
        for (int32_t v : work.Probes) hits += bitmap->BitSet(v);
        benchmark::DoNotOptimize(hits);
    }
    Items(State, kProbes);
}

void TestVectorBool(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    const std::vector<bool> bits = MakeVectorBool(work.First);
    for (auto _ : State) {
        int hits = 0;
        for (int32_t v : work.Probes) hits += bits[v];
        benchmark::DoNotOptimize(hits);
    }
    Items(State, kProbes);
}

void TestSorted(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    const std::vector<uint32_t> sorted = MakeSorted(work.First);
    for (auto _ : State) {
        int hits = 0;
        // A lookup takes about 10 halvings in 1,000 numbers and about 20 in 900,000.
        for (int32_t v : work.Probes)
            hits += std::binary_search(sorted.begin(), sorted.end(), static_cast<uint32_t>(v));
        benchmark::DoNotOptimize(hits);
    }
    Items(State, kProbes);
}

// --- Count -------------------------------------------------------------------

void CountSparse(benchmark::State& State, double Fraction) {
    auto bitmap = MakeSparse(WorkloadFor(Fraction).First);
    for (auto _ : State) benchmark::DoNotOptimize(bitmap->TotalBitsSet());
}

void CountVectorBool(benchmark::State& State, double Fraction) {
    const std::vector<bool> bits = MakeVectorBool(WorkloadFor(Fraction).First);
    // Visits every bit whatever the density; the unused element 0 is false and adds nothing.
    for (auto _ : State) benchmark::DoNotOptimize(std::count(bits.begin(), bits.end(), true));
}

void CountSorted(benchmark::State& State, double Fraction) {
    const std::vector<uint32_t> sorted = MakeSorted(WorkloadFor(Fraction).First);
    for (auto _ : State) {
        // The count is simply the vector's size, so this measures a constant-time read as the
        // lower bound.
        benchmark::DoNotOptimize(sorted.data());
        benchmark::DoNotOptimize(sorted.size());
    }
}

// --- And / Or ----------------------------------------------------------------

template <bool IsAnd>
void CombineSparse(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    auto first = MakeSparse(work.First);
    auto second = MakeSparse(work.Second);
    TVORKELSparseBitmap result(false, true, 0);
    for (auto _ : State) {
        // The operation overwrites its left side, so each pass starts from a fresh copy of the
        // first set. The copy is part of the measured time.
        result.Assign(*first);
        if (IsAnd)
            result.AndBits(*second);
        else
            result.OrBits(*second);
        benchmark::ClobberMemory();
    }
}

template <bool IsAnd>
void CombineVectorBool(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    const std::vector<bool> first = MakeVectorBool(work.First);
    const std::vector<bool> second = MakeVectorBool(work.Second);
    std::vector<bool> result;
    for (auto _ : State) {
        result = first;
        // Works bit by bit through the element proxies. Element 0 is false in both inputs and
        // stays false under either operation.
        for (size_t i = 0; i < result.size(); ++i)
            result[i] = IsAnd ? result[i] && second[i] : result[i] || second[i];
        benchmark::ClobberMemory();
    }
}

template <bool IsAnd>
void CombineSorted(benchmark::State& State, double Fraction) {
    const Workload& work = WorkloadFor(Fraction);
    const std::vector<uint32_t> first = MakeSorted(work.First);
    const std::vector<uint32_t> second = MakeSorted(work.Second);
    std::vector<uint32_t> result;
    // Enough for two sets without a common record, so the merge does not reallocate inside the
    // timed loop; clear keeps this capacity between passes.
    result.reserve(first.size() + second.size());
    for (auto _ : State) {
        result.clear();
        if (IsAnd)
            std::set_intersection(first.begin(), first.end(), second.begin(), second.end(),
                                  std::back_inserter(result));
        else
            std::set_union(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(result));
        benchmark::DoNotOptimize(result.data());
    }
}

// --- Not ---------------------------------------------------------------------

void NotSparse(benchmark::State& State, double Fraction) {
    auto bitmap = MakeSparse(WorkloadFor(Fraction).First);
    for (auto _ : State) {
        // Works in place without restoring the set, so passes alternate between the set and its
        // complement: at 0.1 % from 1,000 records to 999,000 and back. The reported time averages
        // both directions.
        bitmap->NotBits();
        benchmark::ClobberMemory();
    }
}

void NotVectorBool(benchmark::State& State, double Fraction) {
    std::vector<bool> bits = MakeVectorBool(WorkloadFor(Fraction).First);
    for (auto _ : State) {
        // Also flips the unused element 0, which nothing reads here, and alternates between set
        // and complement from pass to pass.
        bits.flip();
        benchmark::ClobberMemory();
    }
}

void NotSorted(benchmark::State& State, double Fraction) {
    const std::vector<uint32_t> sorted = MakeSorted(WorkloadFor(Fraction).First);
    std::vector<uint32_t> complement;
    complement.reserve(kRecords);
    for (auto _ : State) {
        complement.clear();
        size_t next = 0;
        // Walks the range and the sorted set together. With 2 and 5 in the set, 1 is appended, 2
        // only advances next, 3 and 4 are appended and 5 advances next again. Unlike the other two
        // forms, each pass complements the original set.
        for (uint32_t v = 1; v <= static_cast<uint32_t>(kRecords); ++v) {
            // The bound is tested first, because next reaches the end of the set while v may still
            // have numbers to go.
            if (next < sorted.size() && sorted[next] == v)
                ++next;
            else
                complement.push_back(v);
        }
        benchmark::DoNotOptimize(complement.data());
    }
}

// --- Registration: each operation and density with the three forms side by side.

using BenchFunction = void (*)(benchmark::State&, double);

struct Operation {
    const char* Name;
    BenchFunction Sparse, VectorBool, Sorted;
};

// The initializer registers the benchmarks before main runs: 6 operations, 3 densities and 3 forms
// make 54, with names such as And/10%/sparse.
const bool registered = [] {
    const Operation operations[] = {
        {"Set", SetSparse, SetVectorBool, SetSorted},
        {"Test", TestSparse, TestVectorBool, TestSorted},
        {"Count", CountSparse, CountVectorBool, CountSorted},
        {"And", CombineSparse<true>, CombineVectorBool<true>, CombineSorted<true>},
        {"Or", CombineSparse<false>, CombineVectorBool<false>, CombineSorted<false>},
        {"Not", NotSparse, NotVectorBool, NotSorted},
    };
    for (const Operation& operation : operations) {
        for (const Density& density : kDensities) {
            const std::string prefix = std::string(operation.Name) + "/" + density.Label + "/";
            const std::pair<const char*, BenchFunction> forms[] = {
                {"sparse", operation.Sparse}, {"vector_bool", operation.VectorBool}, {"sorted_vector", operation.Sorted}};
            for (const auto& [form, function] : forms) {
                // The function pointer and the fraction are passed by value, so the local tables
                // may go out of scope before the benchmarks run.
                benchmark::RegisterBenchmark((prefix + form).c_str(), function, density.Fraction)
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.05);
            }
        }
    }
    return true;
}();

}  // namespace
