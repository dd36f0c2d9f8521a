// Ratios of our code to its reference, printed beside the timings.
//
// A reference benchmark records its time per item under a key with
// RecordReference; ours, registered after it, reports its own time per item
// with ReportRatio, which adds the counter "x_ref" (our time divided by the
// reference's) to its line of the output. Times are measured with a
// TRatioClock around exactly the work both sides do, so paused set-up does
// not count.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace vorkel_bench {

class TRatioClock {
public:
    void Start() {
        FStarted = std::chrono::steady_clock::now();
        FCpuStarted = CpuNanoseconds();
    }
    void Stop() {
        FTotal += std::chrono::steady_clock::now() - FStarted;
        FCpuTotal += CpuNanoseconds() - FCpuStarted;
    }
    double NanosecondsPer(int64_t Items) const {
        return Items > 0 ? std::chrono::duration<double, std::nano>(FTotal).count() / static_cast<double>(Items) : 0;
    }
    // The process's CPU time per item, steady where wall time is not.
    double CpuNanosecondsPer(int64_t Items) const {
        return Items > 0 ? FCpuTotal / static_cast<double>(Items) : 0;
    }

private:
    static double CpuNanoseconds() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    }
    std::chrono::steady_clock::time_point FStarted;
    std::chrono::steady_clock::duration FTotal{};
    double FCpuStarted = 0;
    double FCpuTotal = 0;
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

// The same for CPU time: "cpu_ns_per_item" and "x_ref_cpu", under Key.
inline std::map<std::string, double>& ReferenceCpuTimes() {
    static std::map<std::string, double> times;
    return times;
}

inline void RecordCpuReference(benchmark::State& State, const std::string& Key, double CpuNanosecondsPerItem) {
    ReferenceCpuTimes()[Key] = CpuNanosecondsPerItem;
    State.counters["cpu_ns_per_item"] = CpuNanosecondsPerItem;
}

inline void ReportCpuRatio(benchmark::State& State, const std::string& Key, double CpuNanosecondsPerItem) {
    State.counters["cpu_ns_per_item"] = CpuNanosecondsPerItem;
    auto found = ReferenceCpuTimes().find(Key);
    if (found != ReferenceCpuTimes().end() && found->second > 0) {
        State.counters["x_ref_cpu"] = CpuNanosecondsPerItem / found->second;
    }
}

}  // namespace vorkel_bench
