// Ratios of our code to its reference, printed beside the timings.
//
// A reference benchmark records its time per item under a key with
// RecordReference; ours, registered after it, reports its own time per item
// with ReportRatio, which adds the counter "x_ref" (our time divided by the
// reference's) to its line of the output. Times are measured with a
// TRatioClock around exactly the work both sides do, so paused set-up does
// not count.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace vorkel_bench {

class TRatioClock {
public:
    void Start() { FStarted = std::chrono::steady_clock::now(); }
    void Stop() { FTotal += std::chrono::steady_clock::now() - FStarted; }
    double NanosecondsPer(int64_t Items) const {
        return Items > 0 ? std::chrono::duration<double, std::nano>(FTotal).count() / static_cast<double>(Items) : 0;
    }

private:
    std::chrono::steady_clock::time_point FStarted;
    std::chrono::steady_clock::duration FTotal{};
};

inline std::map<std::string, double>& ReferenceTimes() {
    static std::map<std::string, double> times;
    return times;
}

inline void RecordReference(benchmark::State& State, const std::string& Key, double NanosecondsPerItem) {
    ReferenceTimes()[Key] = NanosecondsPerItem;
    State.counters["ns_per_item"] = NanosecondsPerItem;
}

inline void ReportRatio(benchmark::State& State, const std::string& Key, double NanosecondsPerItem) {
    State.counters["ns_per_item"] = NanosecondsPerItem;
    auto found = ReferenceTimes().find(Key);
    if (found != ReferenceTimes().end() && found->second > 0) State.counters["x_ref"] = NanosecondsPerItem / found->second;
}

}  // namespace vorkel_bench
