/*
 * Keeps record numbers as disjoint runs in an ordered map, where the run that could hold a number
 * is the one just before upper_bound. Add joins runs as soon as they touch and Remove trims,
 * splits or drops them, so that lookup has a single candidate to check. Both get and give up map
 * entries through NewRun and DropRun, which share one spare node.
 */
#include "engine/storage/database/table_manager/record_lock_set.h"

#include <iterator>
#include <utility>

namespace vorkelen {

TVORKELRecordLockSet::TRuns::iterator TVORKELRecordLockSet::NewRun(TRuns::const_iterator Hint, int32_t First,
                                                                  int32_t Last) {
    if (FSpare.empty()) return FRuns.emplace_hint(Hint, First, Last);
    FSpare.key() = First;
    FSpare.mapped() = Last;
    return FRuns.insert(Hint, std::move(FSpare));
}

TVORKELRecordLockSet::TRuns::iterator TVORKELRecordLockSet::DropRun(TRuns::iterator Run) {
    // Taken before the extract, since Run cannot be stepped on from once it has left the map.
    const auto next = std::next(Run);
    FSpare = FRuns.extract(Run);
    return next;
}

bool TVORKELRecordLockSet::Contains(int32_t Record) const {
    auto after = FRuns.upper_bound(Record);
    return after != FRuns.begin() && std::prev(after)->second >= Record;
}

void TVORKELRecordLockSet::Add(int32_t Record) {
    const auto above = FRuns.upper_bound(Record);
    const auto below = above == FRuns.begin() ? FRuns.end() : std::prev(above);
    if (below != FRuns.end() && below->second >= Record) return;
    // Neither this nor the subtraction below can overflow: below ends under Record and above
    // starts over it.
    const bool joinsBelow = below != FRuns.end() && below->second + 1 == Record;
    const bool joinsAbove = above != FRuns.end() && above->first - 1 == Record;
    if (joinsBelow) {
        // Adding 5 to 1-4 and 6-9 stretches the lower run to 1-9; above's end is read before its
        // entry goes.
        below->second = joinsAbove ? above->second : Record;
        if (joinsAbove) DropRun(above);
    } else if (joinsAbove) {
        // The run's key is its first number: moved, not allocated again.
        auto node = FRuns.extract(above);
        node.key() = Record;
        FRuns.insert(std::move(node));
    } else {
        NewRun(above, Record, Record);
    }
}

void TVORKELRecordLockSet::Remove(int32_t First, int32_t Last) {
    if (Last < First) return;
    auto run = FRuns.upper_bound(First);
    // The run before may start below First yet reach into the range.
    if (run != FRuns.begin() && std::prev(run)->second >= First) --run;
    while (run != FRuns.end() && run->first <= Last) {
        const int32_t first = run->first;
        const int32_t last = run->second;
        // Taking 4 to 6 out of 1-9 leaves 1-3 and 7-9.
        if (first < First && last > Last) {
            // The upper part is made first: the set is unchanged if that fails.
            NewRun(std::next(run), Last + 1, last);
            run->second = First - 1;
            return;
        }
        if (first < First) {
            run->second = First - 1;
            ++run;
        } else if (last > Last) {
            auto node = FRuns.extract(run);
            node.key() = Last + 1;
            FRuns.insert(std::move(node));
            return;
        } else {
            run = DropRun(run);
        }
    }
}

std::vector<int32_t> TVORKELRecordLockSet::Numbers() const {
    std::vector<int32_t> numbers;
    for (const auto& [first, last] : FRuns) {
        // Counted in 64 bits, so a run ending at the highest int32_t still ends the loop.
        for (int64_t number = first; number <= last; ++number) numbers.push_back(static_cast<int32_t>(number));
    }
    return numbers;
}

std::vector<TVORKELRecordLockSet::TRun> TVORKELRecordLockSet::Runs() const {
    std::vector<TRun> runs;
    runs.reserve(FRuns.size());
    for (const auto& [first, last] : FRuns) runs.push_back({first, last});
    return runs;
}

}  // namespace vorkelen
