// A set of record numbers, as a table manager keeps the records it holds
// locked: runs of consecutive numbers, so that the records a transaction
// appends one after another share one entry and adding the next one costs no
// allocation. Used from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace vorkelen {

class TVORKELRecordLockSet {
public:
    bool Contains(int32_t Record) const;
    bool Empty() const { return FRuns.empty(); }
    // Adds a number (nothing when it is in already).
    void Add(int32_t Record);
    // Takes out every number from First to Last (those that are not in are
    // passed over). Taking numbers out of the inside of a run allocates.
    void Remove(int32_t First, int32_t Last);
    void Remove(int32_t Record) { Remove(Record, Record); }
    void Clear() { FRuns.clear(); }
    // Every number, lowest first.
    std::vector<int32_t> Numbers() const;

    // A run of consecutive numbers, both ends in the set.
    struct TRun {
        int32_t First;
        int32_t Last;
    };
    // Every run, lowest first; neighbouring runs are at least one number apart.
    std::vector<TRun> Runs() const;

private:
    using TRuns = std::map<int32_t, int32_t>;
    // A new run, in the entry of the last run that went when there is one.
    TRuns::iterator NewRun(TRuns::const_iterator Hint, int32_t First, int32_t Last);
    // Takes a run out, keeping its entry; the run after it.
    TRuns::iterator DropRun(TRuns::iterator Run);

    // First number of a run -> its last number.
    TRuns FRuns;
    // The entry of the run that went last: a record locked and unlocked
    // again and again (each append outside a run kept by a transaction)
    // then allocates nothing.
    TRuns::node_type FSpare;
};

}  // namespace vorkelen
