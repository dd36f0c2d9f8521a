// Filter results: every condition answered from indexes gives exactly the
// records that the same condition evaluated record by record accepts (NULLs
// and deleted records included), in ascending, descending and
// case-insensitive indexes and without one; the levels the optimiser gives;
// the errors of AddFilter; counts that follow activation, deactivation and
// writes; and the sorted key list.
#include <algorithm>
#include <iterator>
#include <random>

#include "tests/engine/cursor/filters/filter_test_support.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace filter_test {
namespace {

using vorkellb::olFull;
using vorkellb::olNone;
using vorkellb::olPartial;

// Each test starts with the same table: SetUp appends 300 records through the base class and then
// deletes 13 of them, so 287 are live. Several tests rely on these numbers: 300 slots, integers
// from -2 to 7, and deleted slots whose number leaves 5 when divided by 23. A change to the count,
// the ranges or the deletion step has to be followed through the expectations further down.
class FilterResultsTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        // The seed is fixed and the output of mt19937 is laid down by the C++ standard, so every
        // run tests the same records. Another seed could empty a result that some test asserts is
        // not empty.
        std::mt19937 random(7);
        // Gives 0 to N - 1. N must be above zero, since it is the divisor.
        auto pick = [&](int N) { return static_cast<int>(random() % static_cast<unsigned>(N)); };
        const std::vector<std::string> strings = {"a1", "ab", "b1", "b2", "b3", "ba", "bZ", "c", "c1", "d", "d2", "e"};
        const std::vector<std::string> cases = {"ab", "AB", "Ab", "cd", "CD", "x"};
        // About one value in ten is NULL; the others are 0..9 shifted down by 2, so -2..7. That is
        // why conditions such as I > 7 or I = 100 match nothing in this table, while I = -2 and I
        // = 7 sit on its edges.
        auto integer = [&]() -> std::optional<int32_t> {
            if (pick(10) == 0) return std::nullopt;
            return pick(10) - 2;
        };
        // NULL as often as the integers, otherwise one entry of the given list. The lists repeat
        // prefixes and letter case on purpose of the conditions: "bZ" and "ba" for partial matches
        // and ordering, "ab", "AB" and "Ab" for the case rules.
        auto text = [&](const std::vector<std::string>& From) -> std::optional<std::string> {
            if (pick(10) == 0) return std::nullopt;
            return From[static_cast<std::size_t>(pick(static_cast<int>(From.size())))];
        };
        for (int i = 0; i < 300; ++i) {
            // The values inside the braces are evaluated from left to right, so the draws reach
            // the fields in a defined order. As plain function arguments their order would be up
            // to the compiler, and the table could differ between builds.
            Append({integer(), integer(), text(strings), text(cases), text(strings), integer(), text(strings)});
        }
        // Deleted slots among the live ones.
        for (int32_t number = 5; number <= 300; number += 23) Delete(number);
    }
};

// One condition and the case rule it is added with. A plain string in the list leaves the
// comparison case-sensitive.
struct TCase {
    const char* Text;
    bool CaseInsensitive = false;
};

// Each condition is answered three ways in each order: by the optimised filter, by EvaluatedSet on
// the filter's own tree, and by a callback filter that calls EvaluateRecord on that same tree. The
// second is the yardstick for the other two.
TEST_F(FilterResultsTest, OptimisedSetsEqualRecordByRecordEvaluation) {
    // The list pairs each operator with an ordinary value, NULL operands, and constants on either
    // side. Conditions on fields with and without an index are mixed under AND, OR and NOT,
    // because those are the places where sets from an index have to be combined with records
    // evaluated one by one.
    const std::vector<TCase> cases = {
        {"I = 5"}, {"I <> 5"}, {"I < 3"}, {"I <= 3"}, {"I > 3"}, {"I >= 3"}, {"I = -2"}, {"I < -5"},
        {"I BETWEEN 1 AND 4"}, {"I NOT BETWEEN 1 AND 4"}, {"I IN (0, 3, 7)"}, {"I NOT IN (0, 3, 7)"},
        {"I IN (1, NULL)"}, {"I = NULL"}, {"I <> NULL"}, {"I >= NULL"}, {"I <= NULL"}, {"I > NULL"},
        {"I BETWEEN 1 AND NULL"}, {"I NOT BETWEEN NULL AND 4"}, {"I BETWEEN NULL AND NULL"},
        {"D = 5"}, {"D <> 5"}, {"D < 3"}, {"D <= 3"}, {"D > 3"}, {"D >= 3"},
        {"D BETWEEN 1 AND 4"}, {"D NOT BETWEEN 1 AND 4"}, {"D IN (2, 4)"}, {"D = NULL"}, {"D <> NULL"},
        {"S = 'b2'"}, {"S <> 'b2'"}, {"S < 'c'"}, {"S <= 'c'"}, {"S > 'c'"}, {"S >= 'c'"}, {"S = 'b*'"},
        {"S <> 'b*'"}, {"S BETWEEN 'b' AND 'c1'"}, {"S NOT BETWEEN 'b' AND 'c1'"}, {"S IN ('a1', 'd')"},
        {"S NOT IN ('a1', 'd')"}, {"S = NULL"}, {"S <> NULL"}, {"S >= NULL"}, {"S LIKE 'b%'"},
        {"S = 'B2'", true}, {"C = 'ab'"}, {"C = 'ab'", true}, {"UPPER(C) = 'AB'"}, {"LOWER(C) = 'cd'"},
        {"UPPER(C) IN ('AB', 'CD')"},
        {"R = 'b2'"}, {"R < 'c'"}, {"R > 'c'"}, {"R <= 'c'"}, {"R >= 'c'"}, {"R = 'b*'"}, {"R <> 'b*'"},
        {"R BETWEEN 'b' AND 'c1'"}, {"R NOT BETWEEN 'b' AND 'c1'"},
        {"NOT (I = 5)"}, {"NOT (S < 'c')"}, {"I = 5 AND S = 'b2'"}, {"I >= 2 AND D < 4 AND S > 'b'"},
        {"I = 5 OR S > 'c'"}, {"I = 5 AND N > 3"}, {"N > 3 AND I = 5"}, {"I = 5 OR N > 3"}, {"N > 3"},
        {"T = 'b2'"}, {"T = 'B2'", true}, {"T = 'b*'"}, {"T < 'c'"}, {"T >= 'c'"}, {"T <> NULL"},
        {"N <> 3"}, {"N <= 3"}, {"N = NULL"}, {"N > 2.5"}, {"NOT (N > 3)"}, {"N > 3 OR T = 'c'"},
        {"NOT (I = 5 AND N > 3)"}, {"(I < 2 OR D > 5) AND NOT (S = 'c')"},
        {"1 = 1"}, {"1 = 0"}, {"I > 2 AND 1 = 1"}, {"I > 2 OR 1 = 0"}, {"5 < I"}, {"NOT (5 < I)"},
        {"I IS NULL"}, {"S IS NOT NULL"}};
    TVORKELCursor& cursor = Open("F");
    for (const uint8_t order : {PhysicalOrder, ByI, ByS}) {
        cursor.SetIndexPos(order);
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Text) + " in order " + std::to_string(order));
            const int32_t handle = AddText(cursor, c.Text, c.CaseInsensitive);
            cursor.ActivateFilter(handle);
            // The expected records come from the tree the filter really uses, after any reordering
            // by the optimiser, so a wrong set shows up as a difference and not as a difference in
            // parsing.
            const std::set<int32_t> expected = EvaluatedSet(cursor, cursor.FindFilter(handle)->GetFilterTokens());
            const std::vector<int32_t> walked = Walk(cursor);
            EXPECT_EQ(std::set<int32_t>(walked.begin(), walked.end()), expected);
            // The set comparison above hides a record that is visited twice. Comparing the length
            // of the walk with the size of the set catches it.
            EXPECT_EQ(walked.size(), expected.size());
            EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
            // The same text through a callback filter: record by record.
            cursor.DeactivateFilter(handle);
            // The tree still belongs to the first filter, which is now inactive but stays in the
            // cursor's list. It must not be dropped while the callback uses its tree. It is
            // deactivated first because two active filters combine, and the first would cover up a
            // callback that accepts too many records.
            vorkellb::TVORKELExprToken* tree = cursor.FindFilter(handle)->GetFilterTokens();
            int32_t callback = 0;
            cursor.AddFilter(nullptr, nullptr, false,
                             [&](TVORKELCursorServices* Self, int32_t, const uint8_t* Record, int32_t Number) {
                                 return static_cast<TVORKELCursor*>(Self)->EvaluateRecord(Record, Number, {}, tree,
                                                                                           nullptr);
                             },
                             false, false, false, false, callback);
            cursor.ActivateFilter(callback);
            EXPECT_EQ(WalkSet(cursor), expected);
            // Handle 0 stands for all filters, so this removes the text filter and the callback
            // filter together and the next condition starts with an empty list.
            cursor.DropFilter(0, false);
        }
    }
}

// What a cursor shows after a filter's activation, operation by operation:
// the record numbers read and the codes returned.
std::vector<int32_t> Trace(TVORKELCursor& Cursor) {
    // Holds both outcomes of a step in one list: a positive entry is the physical record number
    // reached, a negative entry is the code returned. A read that gives record 12 adds 12, and a
    // read that fails with code 5 adds -5. Two traces are equal only if the records, their order
    // and the codes agree.
    std::vector<int32_t> seen;
    std::vector<uint8_t> buffer(Cursor.GetRecordSize());
    auto note = [&](uint16_t Code) {
        seen.push_back(Code == 0 ? Cursor.GetPhysicalRecordNumber() : -static_cast<int32_t>(Code));
    };
    // From where activation left the cursor: current, then forward to the
    // end and back to the beginning.
    note(Cursor.GetCurrentRecord(buffer.data(), false));
    // The code that ends the loop is noted before leaving it, so the trace also records how the
    // end was reported. The loop stops at any code other than 0, not just at the end of the
    // records.
    for (;;) {
        const uint16_t code = Cursor.GetNextRecord(buffer.data());
        note(code);
        if (code != 0) break;
    }
    // Starts from wherever the failed forward step left the cursor, so stepping back from the end
    // is part of what is compared.
    for (;;) {
        const uint16_t code = Cursor.GetPriorRecord(buffer.data());
        note(code);
        if (code != 0) break;
    }
    return seen;
}

// Two cursors on the same table get the same conditions. The first may count from the index and
// put its set off; the second is made to build the set at activation. Count, position and the
// whole trace of navigation must agree, so putting the set off can't be noticed by a caller.
TEST_F(FilterResultsTest, CountsFromTheIndexEqualRecordByRecordEvaluationAndReadNoRecord) {
    // The integers run from -2 to 7, which makes the edges visible: I < -2 and I > 7 are empty,
    // BETWEEN -2 AND 7 takes every value but NULL, and BETWEEN 4 AND 1 is a reversed range. IN (3,
    // 0, 3) names a value twice, and its records must still be counted once.
    const std::vector<TCase> cases = {
        {"I = 5"}, {"I = -2"}, {"I = 7"}, {"I = 100"}, {"I < -2"}, {"I < -1"}, {"I <= 3"}, {"I > 7"}, {"I > 6"},
        {"I >= 3"}, {"I <> 5"}, {"I BETWEEN 1 AND 4"}, {"I BETWEEN 4 AND 1"}, {"I BETWEEN -2 AND 7"},
        {"I NOT BETWEEN 1 AND 4"}, {"I NOT BETWEEN 4 AND 1"}, {"I IN (0, 3, 7)"}, {"I IN (3, 0, 3)"},
        {"I IN (1, NULL)"}, {"I NOT IN (0, 3)"}, {"I = NULL"}, {"I <> NULL"}, {"I >= NULL"}, {"I <= NULL"},
        {"D = 5"}, {"D < 3"}, {"D >= 3"}, {"D BETWEEN 1 AND 4"}, {"D NOT BETWEEN 1 AND 4"}, {"D IN (2, 4, 2)"},
        {"S = 'b2'"}, {"S = 'b*'"}, {"S LIKE 'b%'"}, {"S <> 'b*'"}, {"S > 'c'"}, {"S BETWEEN 'b' AND 'c1'"},
        {"S IN ('a1', 'd')"}, {"S = NULL"}, {"C = 'ab'", true}, {"UPPER(C) = 'AB'", true},
        {"UPPER(C) IN ('AB', 'CD')", true}, {"R = 'b*'"}, {"R < 'c'"}, {"R BETWEEN 'b' AND 'c1'"},
        {"I = 5 AND S = 'b2'"}, {"I >= 2 AND D < 4 AND S > 'b'"}, {"I = 5 OR S > 'c'"},
        {"I IN (0, 1) OR D BETWEEN 2 AND 3"}, {"(I < 0 OR I > 6) AND (S = 'b*' OR R = 'c')"},
        // Not answered by indexes alone: counted from the set, as before.
        {"I = 5 AND N > 3"}, {"N > 3"}, {"NOT (I = 5)"}, {"1 = 1"}, {"1 = 0"}};
    TVORKELCursor& counted = Open("F");
    TVORKELCursor& built = Open("F");
    // An always-true callback filter makes the second cursor build its sets
    // at activation, as every filter did before.
    int32_t all = 0;
    built.AddFilter(nullptr, nullptr, false, [](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t) { return true; },
                    false, false, false, false, all);
    built.ActivateFilter(all);
    // The sum of cache hits and misses grows with each request for a record, whether or not the
    // record was in memory. An unchanged sum therefore shows that no record was asked for, which
    // neither counter would show alone.
    auto& data = counted.GetTableManager()->GetDataFile();
    std::vector<uint8_t> buffer(counted.GetRecordSize());
    for (const uint8_t order : {PhysicalOrder, ByI, ByS, ByD}) {
        counted.SetIndexPos(order);
        built.SetIndexPos(order);
        // Activation has to place the cursor again, and the outcome can depend on where it stood.
        // Both starts are tried: on no record, and on a record that the condition may or may not
        // accept.
        for (const bool standing : {false, true}) {
            for (const TCase& c : cases) {
                SCOPED_TRACE(std::string(c.Text) + " in order " + std::to_string(order) +
                             (standing ? " from the third record" : " from no record"));
                // The same start on both cursors: on no record, or on the
                // third record of the order.
                for (TVORKELCursor* cursor : {&counted, &built}) {
                    // The earlier round left each cursor wherever its trace ended, so both are
                    // brought to the same start before anything is added.
                    cursor->SetToBegin();
                    if (standing) {
                        // The buffer is shared by both cursors and its content is not used; the
                        // reads matter for the position they leave.
                        for (int i = 0; i < 3; ++i) cursor->GetNextRecord(buffer.data());
                    } else {
                        // Stepping back from the beginning finds no record. The returned codes are
                        // ignored because the failure is the state wanted here.
                        cursor->GetPriorRecord(buffer.data());
                        cursor->GetPriorRecord(buffer.data());
                    }
                }
                const int32_t handle = AddText(counted, c.Text, c.CaseInsensitive);
                TVORKELFilter& filter = *counted.FindFilter(handle);
                // Read before activation, as the level is settled when the filter is added. At
                // olFull the indexes answer the whole condition, and the checks on reads and on
                // the pending set apply.
                const bool fromIndex = filter.GetOptimizeLevel() == olFull;
                const int32_t reads = data.CacheHits() + data.CacheMisses();
                counted.ActivateFilter(handle);
                const int32_t count = counted.GetRecordCount();
                // The two constant conditions are left out by their text: a constant can reach
                // olFull too, as the levels test expects of 1 = 1, but there is no index entry to
                // count for it.
                if (fromIndex && std::string(c.Text) != "1 = 1" && std::string(c.Text) != "1 = 0") {
                    // Has to stand before EvaluatedSet, which evaluates the records one by one and
                    // so would move the counters.
                    EXPECT_EQ(data.CacheHits() + data.CacheMisses(), reads) << "the count read records";
                    EXPECT_TRUE(filter.GetSetPending());
                }
                const std::set<int32_t> expected = EvaluatedSet(counted, filter.GetFilterTokens());
                EXPECT_EQ(count, static_cast<int32_t>(expected.size()));

                const int32_t other = AddText(built, c.Text, c.CaseInsensitive);
                built.ActivateFilter(other);
                // The always-true callback accepts everything, so it leaves the result alone, yet
                // its presence rules out counting from the index. This confirms that the second
                // cursor really is the eager one; otherwise the comparison would set one deferred
                // count against another.
                EXPECT_FALSE(built.FindFilter(other)->GetSetPending());
                EXPECT_EQ(built.GetRecordCount(), count);
                // Where the cursor stands, as a remote cursor's server reports
                // it right after the activation.
                auto position = [](TVORKELCursor& Cursor) {
                    const int32_t sequence = Cursor.GetRecordNumber();
                    const int32_t number = Cursor.GetPhysicalRecordNumber();
                    return std::vector<int32_t>{sequence, number, Cursor.GetIsBOF() ? 1 : 0, Cursor.GetIsEOF() ? 1 : 0};
                };
                // Both positions are taken before Trace runs, because Trace moves the cursors.
                EXPECT_EQ(position(counted), position(built));
                const std::vector<int32_t> trace = Trace(counted);
                // Stepping through the records needs the set itself and not just its size, so
                // after the trace it must have been built.
                EXPECT_FALSE(filter.GetSetPending());
                EXPECT_EQ(trace, Trace(built));
                std::set<int32_t> walked;
                // Negative entries are return codes and are skipped. The forward and backward
                // passes visit the same records, and the set folds them together.
                for (const int32_t number : trace) {
                    if (number > 0) walked.insert(number);
                }
                EXPECT_EQ(walked, expected);
                // Only the condition's own filters are dropped. The always-true callback stays on
                // the second cursor for all rounds.
                counted.DropFilter(handle, false);
                built.DropFilter(other, false);
            }
        }
    }
}

// Whether a node of the tree holds a set of its own.
bool HasNodeSet(const vorkellb::TVORKELExprToken* Token) {
    // Ends the recursion: leaves have no left or right token, so the calls below can pass null.
    if (Token == nullptr) return false;
    if (Token->Bitmap || HasNodeSet(Token->LeftExpToken) || HasNodeSet(Token->RightExpToken)) return true;
    // Argument tokens are searched as well as the two operands, since a set held anywhere below
    // the node has to be found.
    return std::any_of(Token->ArgumentExpTokens.begin(), Token->ArgumentExpTokens.end(),
                       [](const vorkellb::TVORKELExprToken* Argument) { return HasNodeSet(Argument); });
}

// Looks at combinations, where a count can go wrong by simply adding up ranges. I < 4 OR I > 2
// overlaps at 3, and a record there must count once. A count may also leave no set behind on any
// node of the tree, which HasNodeSet checks.
TEST_F(FilterResultsTest, CountsFromTheIndexOfAndOrAndNotBuildNoSetAndEqualRecordByRecordEvaluation) {
    struct TCombination {
        const char* Text;
        // N and T have no index: their records are read.
        bool ReadsRecords = false;
        // The flags are given by position in the list, in the order reads, case, counted. The
        // entry with true, false, false therefore reads records, is case-sensitive and is not
        // counted from the index.
        bool CaseInsensitive = false;
        // Otherwise every record is a candidate: the set is built.
        bool Counted = true;
    };
    // In the last two entries no indexed side narrows the candidates enough: NOT (I = 5) AND N <>
    // 2, and I = 5 OR N > 3, where a record that fails the indexed half can still pass by the
    // other. These are expected to have their set built at once.
    const std::vector<TCombination> cases = {
        // One index: disjoint, overlapping, nested and equal ranges.
        {"I = 5 OR I = 3"}, {"I < 0 OR I > 6"}, {"I < 4 OR I > 2"}, {"I BETWEEN 1 AND 5 OR I BETWEEN 3 AND 7"},
        {"I >= 2 AND I <= 5"}, {"I > 5 AND I < 2"}, {"I = 3 OR I = 3"}, {"I IN (0, 3) OR I BETWEEN 2 AND 4"},
        // NULL keys.
        {"I = NULL OR D = NULL"}, {"I <> NULL AND D = NULL"}, {"I IN (1, NULL) OR S = NULL"},
        {"I NOT IN (0, 3) AND S <> NULL"}, {"NOT (I = NULL) AND NOT (S = NULL)"},
        // Two and three indexes, ascending, descending and case-insensitive.
        {"I = 5 AND S = 'b2'"}, {"I >= 2 AND D < 4 AND S > 'b'"}, {"I = 5 OR D = 2 OR S = 'c'"},
        {"(I < 0 OR D > 5) AND (S = 'b*' OR R = 'c')"}, {"I IN (0, 1) OR D BETWEEN 2 AND 3"},
        {"D NOT BETWEEN 1 AND 4 AND R < 'c'"}, {"C = 'ab' OR I = 7", false, true},
        {"UPPER(C) = 'CD' AND D >= 0", false, true}, {"S <> 'b*' AND I > 2"}, {"S <> 'b*' OR D = 1"},
        // NOT over indexed conditions.
        {"NOT (I = 5)"}, {"NOT (I = 5 OR D = 2)"}, {"NOT (I < 3) OR NOT (S >= 'c')"},
        {"I > 0 AND NOT (D BETWEEN 1 AND 4)"}, {"NOT (I > 0 AND S = 'b*') AND D <> 3"}, {"NOT (I IN (0, 1, 2))"},
        // Constants.
        {"I > 2 AND 1 = 1"}, {"I > 2 OR 1 = 0"}, {"I > 2 AND 1 = 0"}, {"I > 2 OR 1 = 1"},
        // An unindexed condition below an AND: evaluated on the other side's records.
        {"I = 5 AND N > 3", true}, {"N > 3 AND I < 2 AND D > 0", true}, {"(I = 1 OR D = 2) AND T = 'c'", true},
        {"NOT (I = 5) AND D = 2 AND N <> 2", true}, {"I > 6 AND (N > 3 OR T = 'b2')", true},
        {"NOT (I = 5) AND N <> 2", true, false, false}, {"I = 5 OR N > 3", true, false, false}};
    TVORKELCursor& cursor = Open("F");
    auto& data = cursor.GetTableManager()->GetDataFile();
    // The same expectations hold with and without costs. The optimiser may arrange an AND
    // differently when it weighs costs, but the count, the reads and the put-off set must not
    // depend on it.
    for (const bool costs : {true, false}) {
        for (const uint8_t order : {PhysicalOrder, ByI, ByD}) {
            cursor.SetIndexPos(order);
            for (const TCombination& c : cases) {
                SCOPED_TRACE(std::string(c.Text) + " in order " + std::to_string(order) +
                             (costs ? " with costs" : " without costs"));
                const int32_t handle = AddText(cursor, c.Text, c.CaseInsensitive, costs);
                TVORKELFilter& filter = *cursor.FindFilter(handle);
                // Taken after AddText and before activation, so work done while adding the filter
                // is not charged to the count.
                const int32_t reads = data.CacheHits() + data.CacheMisses();
                cursor.ActivateFilter(handle);
                const int32_t count = cursor.GetRecordCount();
                // Counted, with the sets left for navigation to build.
                EXPECT_EQ(filter.GetSetPending(), c.Counted);
                if (c.Counted) {
                    // Must come before WalkSet below, because navigation builds the sets and the
                    // nodes may then hold them.
                    EXPECT_FALSE(HasNodeSet(filter.GetFilterTokens()));
                }
                if (!c.ReadsRecords) {
                    // Conditions marked as reading records are exempt from this check: their
                    // unindexed part can't be decided from an index, so records have to be
                    // fetched.
                    EXPECT_EQ(data.CacheHits() + data.CacheMisses(), reads) << "the count read records";
                }
                const std::set<int32_t> expected = EvaluatedSet(cursor, filter.GetFilterTokens());
                EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
                EXPECT_EQ(WalkSet(cursor), expected);
                // Asked again after the walk. By now the set exists, and the number taken from it
                // must be the one that was given before it was built.
                EXPECT_EQ(cursor.GetRecordCount(), count);
                cursor.DropFilter(handle, false);
            }
        }
    }
}

// A parsed and optimised tree may be kept and used again for the same text. The test goes through
// what a kept tree depends on: records changing underneath (the tree may stay), then options,
// index positions, new indexes and field names (it may not). Each step builds on the table as the
// one before left it, so the order matters.
TEST_F(FilterResultsTest, ATextSetAgainIsNotParsedAgainUnlessIndexesFieldsOrOptionsChanged) {
    // Indexes are added and deleted, and the table altered, only with no
    // other cursor open.
    Free(*writer_);
    // The fixture's writer is gone from here on, so the writes in this test go through the cursor
    // itself with DeleteWith and ModifyWith. The fixture's own Append and Delete are not used.
    writer_ = nullptr;
    TVORKELCursor* cursor = &Open("F", true);
    // The records whose field Name holds, read one by one by the field's name.
    auto matching = [&](const std::string& Name, auto Holds) {
        // The field is looked up by name at each call, not remembered, because this test renames
        // one. The result is used without a check, so the name has to exist at the time of the
        // call.
        const uint16_t field = cursor->GetPhysicalFieldDefinitionByName(Name)->FieldNum;
        std::set<int32_t> result;
        std::vector<uint8_t> buffer(cursor->GetRecordSize());
        // The primary index holds the live records only.
        cursor->SetIndexPos(0);
        // Scans all live records with no filter in force. The cursor stays on the primary index
        // afterwards, so later walks run in that order.
        cursor->SetToBegin();
        while (cursor->GetNextRecord(buffer.data()) == 0) {
            // Zeroed for each record, so that a text read into it ends with a zero byte. The
            // fields looked at here must fit in the 16 bytes.
            std::array<char, 16> value{};
            bool blank = false;
            cursor->GetField(field, buffer.data(), value.data(), blank);
            // A NULL field is not passed to the predicate and never matches, which is how the
            // equality conditions used in this test treat it.
            if (!blank && Holds(value.data())) result.insert(cursor->GetPhysicalRecordNumber());
        }
        return result;
    };
    // Makes a predicate for a field of four bytes. The wanted value is copied into the returned
    // lambda, which outlives this call, and memcpy avoids reading an integer from a char buffer
    // through a cast pointer.
    auto integer = [](int32_t Wanted) {
        return [Wanted](const char* Value) {
            int32_t v = 0;
            std::memcpy(&v, Value, sizeof(v));
            return v == Wanted;
        };
    };
    // Wraps a predicate on strings. The parameter is a plain function pointer, so just lambdas
    // without captures can be passed; the conversion to std::string reads up to the first zero
    // byte.
    auto text = [](bool (*Holds)(const std::string&)) {
        return [Holds](const char* Value) { return Holds(Value); };
    };
    // What one run of a condition gave. Tree serves as an identity to compare between runs and is
    // not followed, since the filter it came from has been dropped by then.
    struct TResult {
        int32_t Count = 0;
        std::set<int32_t> Walked;
        vorkellb::TVORKELOptimizeLevel Level = olNone;
        const vorkellb::TVORKELExprToken* Tree = nullptr;
    };
    // Adds, activates, counts, walks and drops one filter. A text that can't be added throws out
    // of AddFilter before anything is active, which the last step of this test relies on.
    auto run = [&](const std::string& Text, bool CaseInsensitive = false, bool NoPartialMatch = false) {
        int32_t handle = 0;
        cursor->AddFilter(&Text, nullptr, false, {}, false, true, CaseInsensitive, NoPartialMatch, handle);
        TVORKELFilter& filter = *cursor->FindFilter(handle);
        cursor->ActivateFilter(handle);
        // The braces are evaluated from left to right and the walk comes in the next statement, so
        // the count is taken before navigation has built a set.
        TResult result{cursor->GetRecordCount(), {}, filter.GetOptimizeLevel(), filter.GetFilterTokens()};
        result.Walked = WalkSet(*cursor);
        cursor->DropFilter(handle, false);
        return result;
    };
    auto expectSet = [](const TResult& Result, const std::set<int32_t>& Expected) {
        EXPECT_EQ(Result.Count, static_cast<int32_t>(Expected.size()));
        EXPECT_EQ(Result.Walked, Expected);
    };

    // The same text again takes the tree kept, and counts the records as they are now.
    const TResult first = run("S = 'b2' AND D >= 0");
    const auto b2 = text([](const std::string& V) { return V == "b2"; });
    // Worked out anew at each call, because the records change between the two runs.
    // set_intersection needs sorted input, which std::set provides.
    auto expectedB2 = [&] {
        std::set<int32_t> both;
        const std::set<int32_t> s = matching("S", b2);
        const std::set<int32_t> d = matching("D", [](const char* Value) {
            int32_t v = 0;
            std::memcpy(&v, Value, sizeof(v));
            return v >= 0;
        });
        std::set_intersection(s.begin(), s.end(), d.begin(), d.end(), std::inserter(both, both.end()));
        return both;
    };
    expectSet(first, expectedB2());
    ASSERT_FALSE(first.Walked.empty());
    // Takes one record out of the result, and the modification below brings another in. A count or
    // set kept along with the tree would miss both changes.
    DeleteWith(*cursor, *first.Walked.begin());
    // Searches from 2 for a live record outside the result. Slots whose number leaves 5 when
    // divided by 23 were deleted in SetUp, so 5 and 28 are passed over; the record deleted just
    // now is still in first.Walked and is passed over as well.
    int32_t changed = 2;
    while (first.Walked.contains(changed) || changed % 23 == 5) ++changed;
    ModifyWith(*cursor, changed, {1, 1, "b2", "x", "x", 1, "x"});
    const TResult again = run("S = 'b2' AND D >= 0");
    // The same address shows that the tree was taken over and not parsed again, while the next
    // check shows that the result was computed afresh.
    EXPECT_EQ(again.Tree, first.Tree);
    expectSet(again, expectedB2());

    // Another option is another text: case rules and partial matches.
    const auto ab = text([](const std::string& V) { return V == "ab"; });
    const auto abAnyCase = text([](const std::string& V) { return V == "ab" || V == "AB" || V == "Ab" || V == "aB"; });
    expectSet(run("C = 'ab'"), matching("C", ab));
    expectSet(run("C = 'ab'", true), matching("C", abAnyCase));
    // Running the first variant once more after the other shows that neither has replaced the tree
    // of the other under the same text.
    expectSet(run("C = 'ab'"), matching("C", ab));
    const auto startsB = text([](const std::string& V) { return !V.empty() && V[0] == 'b'; });
    expectSet(run("S = 'b*'"), matching("S", startsB));
    // Without partial matches the asterisk is an ordinary character. No string in the table
    // contains one, so nothing matches.
    expectSet(run("S = 'b*'", false, true), {});
    expectSet(run("S = 'b*'"), matching("S", startsB));

    // An index deleted moves the indexes after it: S's index is no longer at
    // the position the kept tree names.
    const TResult beforeDelete = run("S = 'b2'");
    expectSet(beforeDelete, matching("S", b2));
    cursor->DeleteIndex("ByI");
    const TResult afterDelete = run("S = 'b2'");
    // Two things are checked: the index of S is still found after the move, as olFull requires,
    // and the records are right. A tree that kept the old position would look up 'b2' in another
    // index.
    EXPECT_EQ(afterDelete.Level, olFull);
    expectSet(afterDelete, matching("S", b2));

    // An index added answers a text that had none.
    EXPECT_EQ(run("N = 3").Level, olNone);
    vorkelcn::TVORKELIndexDefinition byN = IndexOn("ByN", fields_, {6}, false);
    cursor->AddSecondaryIndex(byN, false, true, true);
    const TResult indexed = run("N = 3");
    EXPECT_EQ(indexed.Level, olFull);
    expectSet(indexed, matching("N", integer(3)));

    // The table altered: I renamed J. The kept tree of "I = 5" names a field
    // that is gone.
    expectSet(run("I = 5"), matching("I", integer(5)));
    // The settings and definitions are collected while the table is open and handed back to
    // AlterTable, so that the field name is the one thing that changes.
    const int32_t locale = cursor->GetLocaleID();
    const bool autoPrimary = cursor->GetAutoPrimaryIndex();
    const int32_t pageSize = cursor->GetIndexPageSize();
    const int32_t blockSize = cursor->GetBlobBlockSize();
    std::vector<vorkelcn::TVORKELFieldDefinition> fields;
    // Field numbers start at 1. The definitions are copied, not pointed to, because the cursor is
    // closed before they are used.
    for (uint16_t number = 1; number <= cursor->GetPhysicalFieldCount(); ++number) {
        fields.push_back(*cursor->GetPhysicalFieldDefinitionByNumber(number));
    }
    fields[0].FieldName = "J";
    std::vector<vorkelcn::TVORKELIndexDefinition> indexes;
    // Position 0 is the primary index and GetIndexCount is itself a valid position, so the loop
    // includes it. With 6 secondary indexes it collects 7 definitions, and the size less one
    // passed to AlterTable gives 6 again.
    for (uint8_t position = 0; position <= cursor->GetIndexCount(); ++position) {
        indexes.push_back(*cursor->GetIndexDefinition(position));
    }
    // The alteration needs the table to itself. This cursor is closed but not freed, and the same
    // object is opened again below, so what it kept from earlier runs meets the altered table.
    cursor->CloseCursor(false);
    {
        TVORKELCursor& alter = NewCursor("F", true);
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
        // The pointers lead into the two vectors, which must not grow or go out of scope until
        // AlterTable has returned.
        for (auto& field : fields) fieldPointers.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexPointers{};
        for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];
        // When the table made its own primary index, null is passed for it in place of a
        // definition.
        if (autoPrimary) indexPointers[0] = nullptr;
        alter.AlterTable(locale, 1, 0, false, "", "filters", pageSize, blockSize, -1, nullptr, {}, {}, true, false, false,
                         static_cast<uint16_t>(fieldPointers.size()), fieldPointers.data(),
                         static_cast<uint8_t>(indexes.size() - 1), indexPointers.data());
        Free(alter);
    }
    cursor->OpenCursor(false, false);
    // The same text ran successfully just before the alteration. It must now be parsed against the
    // new fields and fail, and not run on the old tree.
    EXPECT_EQ(ErrorCodeOf([&] { run("I = 5"); }), vorkelcn::VORKEL_INVALIDFILTER);
    expectSet(run("J = 5"), matching("J", integer(5)));
}

// A search right after a count may find the set still unbuilt. The first cursor is in that state
// and the second, with its always-true callback, has its set from activation; both must find the
// same records or fail alike.
TEST_F(FilterResultsTest, FindAndLocateAfterACountGiveTheRecordsTheyGaveBefore) {
    TVORKELCursor& counted = Open("F");
    TVORKELCursor& built = Open("F");
    int32_t all = 0;
    built.AddFilter(nullptr, nullptr, false, [](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t) { return true; },
                    false, false, false, false, all);
    built.ActivateFilter(all);
    const int16_t n[] = {6};
    for (const char* text : {"I >= 2 AND I <= 5", "S = 'b*'", "I IN (0, 7) OR S > 'c'"}) {
        // The values include some the conditions exclude, such as -2 and 7 for I >= 2 AND I <= 5,
        // so searches for records hidden by the filter are compared too.
        for (const int32_t value : {-2, 0, 3, 5, 7}) {
            SCOPED_TRACE(std::string(text) + " looking for " + std::to_string(value));
            std::vector<int32_t> results;
            // Each cursor adds four results, for Find and Locate a found flag and the record
            // number each. Entries 0 to 3 belong to the first cursor and 4 to 7 to the second,
            // which is how they are split below.
            for (TVORKELCursor* cursor : {&counted, &built}) {
                cursor->SetIndexPos(ByI);
                const int32_t handle = AddText(*cursor, text);
                cursor->ActivateFilter(handle);
                // The call matters more than the check: it makes the count happen before the
                // search.
                ASSERT_GE(cursor->GetRecordCount(), 0);
                std::vector<uint8_t> search = NewBuffer(*cursor);
                PutInteger(*cursor, 1, search, value);
                std::vector<uint8_t> found(cursor->GetRecordSize());
                results.push_back(cursor->Find(false, search.data(), 1, true, 0, found.data()) ? 1 : 0);
                results.push_back(cursor->GetPhysicalRecordNumber());
                // Find may have built the set. Activating again and asking for the count puts
                // Locate in the same situation that Find had.
                cursor->DeactivateFilter(handle);
                cursor->ActivateFilter(handle);
                ASSERT_GE(cursor->GetRecordCount(), 0);
                // Locate searches by field 6, the one field named in n. The value still stored for
                // field 1 in the same buffer takes no part.
                PutInteger(*cursor, 6, search, value);
                results.push_back(cursor->Locate(1, n, search.data(), false, 0, found.data()) ? 1 : 0);
                results.push_back(cursor->GetPhysicalRecordNumber());
                cursor->DropFilter(handle, false);
            }
            EXPECT_EQ(std::vector<int32_t>(results.begin(), results.begin() + 4),
                      std::vector<int32_t>(results.begin() + 4, results.end()));
        }
    }
}

TEST_F(FilterResultsTest, LevelsAndTheirNullHandling) {
    TVORKELCursor& cursor = Open("F");
    struct TLevel {
        const char* Text;
        vorkellb::TVORKELOptimizeLevel Level;
        bool CaseInsensitive = false;
    };
    // The level follows from how the sides combine. An AND with one indexed side is partial,
    // because the index narrows the records and the rest is evaluated on them. An OR with one
    // unindexed side gains nothing, because any record the index leaves out may still pass by the
    // other side. String comparisons also need an index with the same case rule, as the pairs for
    // C show.
    const std::vector<TLevel> levels = {
        {"I = 5 AND D = 7", olFull},        {"I = 5 AND N > 3", olPartial},      {"I = 5 OR N > 3", olNone},
        {"NOT (I = 5)", olPartial},         {"N = 5", olNone},                   {"I = 5 OR S = 'c'", olFull},
        {"C = 'ab'", olNone},               {"C = 'ab'", olFull, true},          {"S = 'ab'", olNone, true},
        {"UPPER(C) = 'AB'", olFull, true},  {"UPPER(C) = 'AB'", olNone},         {"S <> 'b*'", olPartial},           {"I IN (1, 2)", olFull},
        {"I NOT BETWEEN 1 AND 3", olFull},  {"1 = 1", olFull},                   {"I = 5 AND 1 = 1", olPartial},
        {"T LIKE 'a%'", olNone},            {"I = NULL", olFull}};
    for (const TLevel& level : levels) {
        SCOPED_TRACE(level.Text);
        // Costs are switched off here. With them, one side of an AND can be demoted even though it
        // has an index, and I = 5 AND D = 7 would not have to be olFull.
        const int32_t handle = AddText(cursor, level.Text, level.CaseInsensitive, false);
        EXPECT_EQ(cursor.FindFilter(handle)->GetOptimizeLevel(), level.Level);
        cursor.DropFilter(handle, false);
    }
    // A non-string field is answered by an index of either case rule: I's
    // only other index is ByIS, and the case rule does not matter for I.
    EXPECT_TRUE(cursor.ChangeToIndexForFields(1, true, false));
    EXPECT_EQ(cursor.GetIndexPos(), ByI);  // the smaller key of the two
    // For a string field the case rule does decide: with the same field, the last argument alone
    // makes the difference between finding an index and finding none.
    EXPECT_FALSE(cursor.ChangeToIndexForFields(3, true, false));
    EXPECT_TRUE(cursor.ChangeToIndexForFields(3, true, true));
    // All filters have been dropped by now, and a cursor without filters reports no optimisation.
    EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olNone);
}

// Both comparisons could be answered by the index of I, so any loss of level here comes from the
// weighing of costs and not from a lack of indexes.
TEST_F(FilterResultsTest, TheDearerSideOfAnAndIsDemotedAndEvaluatedOnTheCheaperSidesRecords) {
    TVORKELCursor& cursor = Open("F");
    // I = -2 yields few records, I > -5 nearly all: reading the few costs
    // less than the wide scan, so the wide comparison is evaluated per record.
    const int32_t handle = AddText(cursor, "I > -5 AND I = -2");
    TVORKELFilter* filter = cursor.FindFilter(handle);
    // Read after AddFilter has finished, so the left and right tokens are those of the rewritten
    // tree and not of the text, which names the wide comparison first.
    vorkellb::TVORKELExprToken* tree = filter->GetFilterTokens();
    EXPECT_TRUE(filter->GetRewritten());
    // The cheap equality went first.
    EXPECT_EQ(tree->LeftExpToken->TokenOperator, vorkellb::eoEQ);
    EXPECT_EQ(tree->LeftExpToken->OptimizeLevel, olFull);
    // The demoted side is marked as if it had no index. Together with the olFull side this makes
    // the whole AND olPartial.
    EXPECT_EQ(tree->RightExpToken->OptimizeLevel, olNone);
    EXPECT_EQ(filter->GetOptimizeLevel(), olPartial);
    cursor.ActivateFilter(handle);
    EXPECT_EQ(WalkSet(cursor), EvaluatedSet(cursor, tree));
    // The costs: the cheaper side's count, the formula of an uncompressed index.
    EXPECT_GT(tree->LeftExpToken->OptimizeCount, 0);
    // The demoted side is evaluated on the records the cheap side yields, so its count is that of
    // the cheap side and not the number of records with I > -5.
    EXPECT_EQ(tree->RightExpToken->OptimizeCount, tree->LeftExpToken->OptimizeCount);
    cursor.SetIndexPos(ByI);
    // Widened to 64 bits before multiplying. The cost is the size of all keys plus 40 percent,
    // with the fraction cut off: 108 bytes of keys would give 108 + 43 = 151, as 43.2 is
    // truncated. The cast in the check has to cut off in the same way or the results differ by
    // one.
    const int64_t keys = int64_t{cursor.GetKeySize()} * tree->LeftExpToken->OptimizeCount;
    EXPECT_EQ(tree->LeftExpToken->OptimizeCost, keys + static_cast<int64_t>(static_cast<double>(keys) * 0.4));
}

TEST_F(FilterResultsTest, AddFilterErrors) {
    TVORKELCursor& cursor = Open("F");
    struct TError {
        const char* Text;
        uint16_t Code;
        const char* Part;
    };
    // Columns count from 1 and point at the first character that can't be accepted: in I = = 5 the
    // second equals sign is column 5, and in I = 1; the semicolon is column 6.
    const std::vector<TError> errors = {
        {"I = = 5", vorkelcn::VORKEL_INVALIDFILTER, "at line 1, column 5"},
        {"I = 5 AND\n (S = ", vorkelcn::VORKEL_INVALIDFILTER, "at line 2"},
        {"I + 1", vorkelcn::VORKEL_INVALIDFILTER, "filter expression must be a boolean expression"},
        {"Unknown = 1", vorkelcn::VORKEL_INVALIDFILTER, "Unknown"},
        {"I = 'abc'", vorkelcn::VORKEL_INVALIDFILTER, "filter expression"},
        // Nothing after a complete condition is ignored.
        {"I = 1 garbage", vorkelcn::VORKEL_INVALIDFILTER, "Expected end of expression but instead found garbage"},
        {"I = 1; DROP TABLE F", vorkelcn::VORKEL_INVALIDFILTER, "at line 1, column 6"}};
    for (const TError& error : errors) {
        SCOPED_TRACE(error.Text);
        try {
            AddText(cursor, error.Text);
            // Reached when nothing was thrown. It records a failure without leaving the test, so
            // the remaining texts are still tried.
            ADD_FAILURE() << "no error";
        } catch (const EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode, error.Code);
            EXPECT_NE(std::string(e.what()).find(error.Part), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Filter error for the table 'F'"), std::string::npos) << e.what();
        }
        // A filter that fails to parse must not stay behind in the list.
        EXPECT_EQ(cursor.GetFilterCount(), 0);
    }
    int32_t handle = 0;
    // No text, no tree and no callback: there is nothing to filter by, and that is an error and
    // not an accept-all filter.
    EXPECT_EQ(ErrorCodeOf([&] { cursor.AddFilter(nullptr, nullptr, false, {}, false, false, false, false, handle); }),
              vorkelcn::VORKEL_INVALIDFILTER);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.FindFilter(12345); }), vorkelcn::VORKEL_NOSUCHFILTER);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.ActivateFilter(77); }), vorkelcn::VORKEL_NOSUCHFILTER);
    // Fills the list to its limit, so that the next filter is refused however valid its text is.
    for (int i = 0; i < MaxCursorFilters; ++i) AddText(cursor, "I = " + std::to_string(i));
    EXPECT_EQ(ErrorCodeOf([&] { AddText(cursor, "I = 1"); }), vorkelcn::VORKEL_INTERNALLIMIT);
    // The refused filter changed nothing in the list. The list is still full for the next call,
    // which fails for the same reason.
    EXPECT_EQ(cursor.GetFilterCount(), MaxCursorFilters);
    // A tree handed over is freed by the failed call (checked by the sanitizer).
    auto* tree = new vorkellb::TVORKELExprToken;
    // The third argument hands the tree over, and that holds even when the call fails. The caller
    // must neither use nor delete the tree afterwards.
    EXPECT_EQ(ErrorCodeOf([&] { cursor.AddFilter(nullptr, tree, true, {}, false, false, false, false, handle); }),
              vorkelcn::VORKEL_INTERNALLIMIT);
    cursor.DropFilter(0, false);
    EXPECT_EQ(cursor.GetFilterCount(), 0);
}

// The callback counts its own calls, which makes visible whether a filter's result is kept or
// computed again when another filter comes or goes.
TEST_F(FilterResultsTest, CountsFollowActivationWithoutReevaluatingOtherFilters) {
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(ByI);
    const int32_t total = cursor.GetRecordCount();
    int32_t calls = 0;
    int32_t counting = 0;
    cursor.AddFilter(nullptr, nullptr, false,
                     [&](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t) {
                         ++calls;
                         return true;
                     },
                     false, false, false, false, counting);
    cursor.ActivateFilter(counting);
    EXPECT_EQ(cursor.GetRecordCount(), total);
    // A lower bound, since each visible record has to be tested at least once and a further test
    // of some record is allowed.
    EXPECT_GE(calls, total);
    // The largest value in the table is 7, so this condition accepts nothing and the combined
    // count must drop to 0.
    const int32_t none = AddText(cursor, "I > 100");
    calls = 0;
    cursor.ActivateFilter(none);
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    EXPECT_TRUE(Walk(cursor).empty());
    // Reset after the walk, so that only calls caused by the deactivation and the following count
    // are measured.
    calls = 0;
    cursor.DeactivateFilter(none);
    EXPECT_EQ(cursor.GetRecordCount(), total);
    // At most the record the cursor stands on is tested again.
    EXPECT_LE(calls, 1);
    // Order of the list: a filter that starts from the others' results goes last.
    int32_t last = 0;
    const std::string text = "N > 0";
    // The fifth argument asks for the filter to start from the others' results. Such a filter
    // needs those results first, so it keeps the last place even when the plain filter is added
    // after it.
    cursor.AddFilter(&text, nullptr, false, {}, true, false, false, false, last);
    const int32_t plain = AddText(cursor, "D > 0");
    EXPECT_EQ(cursor.GetFilterAt(cursor.GetFilterCount() - 1)->GetHandle(), last);
    EXPECT_EQ(cursor.GetFilterAt(cursor.GetFilterCount() - 2)->GetHandle(), plain);
    // Handle 0 activates every filter in the list. They combine as an AND, and since I > 100
    // accepts nothing the result has to be empty, whatever the others accept.
    cursor.ActivateFilter(0);
    EXPECT_EQ(WalkSet(cursor), EvaluatedSet(cursor, cursor.FindFilter(none)->GetFilterTokens()));
    cursor.DropFilter(0, false);
    EXPECT_EQ(cursor.GetRecordCount(), total);
    EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olNone);
}

TEST_F(FilterResultsTest, PhysicalOrderCountsLiveRecordsWhenNoFilterIsActive) {
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(PhysicalOrder);
    const int32_t live = cursor.GetTotalRecordCount();
    // Guards the test itself: with no deleted slot, a count of slots and a count of live records
    // would be the same number and prove nothing.
    ASSERT_LT(live, cursor.GetPhysicalRecordsUsed());
    const int32_t handle = AddText(cursor, "I = 1");
    // A filter is activated and deactivated first, so that the count is asked of a cursor that has
    // had a filter and must return to the live records, 287 in this table.
    cursor.ActivateFilter(handle);
    cursor.DeactivateFilter(handle);
    EXPECT_EQ(cursor.GetRecordCount(), live);
    // Physical order visits every slot; the deleted ones are passed over by their status.
    int32_t walked = 0;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        // The walk returns deleted slots too, so each one is judged by the status in its buffer
        // before it is counted.
        if (TVORKELCursor::GetRecordStatus(buffer.data()) == vorkelcn::rsActive) ++walked;
    }
    EXPECT_EQ(walked, live);
}

// After a write of its own, the cursor is told about the one record affected, with its new and old
// content, and corrects its range and filter sets from that. The counter in the callback shows how
// many records were tested for it.
TEST_F(FilterResultsTest, OwnWritesRetestOnlyTheirRecordAndRangesStayInForce) {
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(ByI);
    TValues low{.I = 2};
    TValues high{.I = 4};
    std::vector<uint8_t> lowBuffer = BufferOf(cursor, low);
    std::vector<uint8_t> highBuffer = BufferOf(cursor, high);
    cursor.SetRange(false, lowBuffer.data(), 1, highBuffer.data(), 1);
    int32_t calls = 0;
    int32_t handle = 0;
    cursor.AddFilter(nullptr, nullptr, false,
                     [&](TVORKELCursorServices* Self, int32_t, const uint8_t* Record, int32_t) {
                         ++calls;
                         bool blank = false;
                         int32_t n = 0;
                         // Reads the value out of the record passed in and not from the cursor's
                         // position. NULL fails the filter whatever is left in n.
                         static_cast<TVORKELCursor*>(Self)->GetField(6, Record, &n, blank);
                         return !blank && n > 0;
                     },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    const int32_t before = cursor.GetRecordCount();
    // Inside the range and passing; outside the range and passing.
    std::vector<uint8_t> stored;
    calls = 0;
    const int32_t inside = AppendWith(cursor, {.I = 3, .N = 5}, &stored);
    // An append has no earlier content, so null stands in for the old record. The stored bytes are
    // those that AppendWith reported back.
    cursor.RefreshRangeAndFilterUpdate(inside, stored.data(), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cursor.GetRecordCount(), before + 1);
    calls = 0;
    const int32_t outside = AppendWith(cursor, {.I = 8, .N = 5}, &stored);
    cursor.RefreshRangeAndFilterUpdate(outside, stored.data(), nullptr);
    // The filter is asked about the record even though the range excludes it. The count below
    // stays the same, so passing the filter alone doesn't make a record visible.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cursor.GetRecordCount(), before + 1);
    EXPECT_FALSE(WalkSet(cursor).contains(outside));
    EXPECT_TRUE(WalkSet(cursor).contains(inside));
    // A modify that makes it fail, then a delete.
    std::vector<uint8_t> old;
    calls = 0;
    ModifyWith(cursor, inside, {.I = 3, .N = -1}, &old, &stored);
    // Range and filter are corrected from both versions. The record stays inside the range, but N
    // = -1 fails the filter, so the count returns to what it was before the append.
    cursor.RefreshRangeAndFilterUpdate(inside, stored.data(), old.data());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cursor.GetRecordCount(), before);
    // The walk comes before the counter is reset, so any calls it makes are not taken for calls of
    // the delete.
    const std::set<int32_t> visible = WalkSet(cursor);
    ASSERT_FALSE(visible.empty());
    const int32_t victim = *visible.begin();
    calls = 0;
    DeleteWith(cursor, victim, &old);
    cursor.RefreshRangeAndFilterDelete(victim, old.data());
    // A deleted record drops out whatever the filter says, so the callback needs no call.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cursor.GetRecordCount(), before - 1);
}

// The result of a tree filter and the tree's cached set are one until an own
// write changes the result: the write shows at once, the cached set stays as
// computed (a re-activation gives it back), and a tree the filter does not
// own keeps its cached set when the filter is dropped.
TEST_F(FilterResultsTest, OwnWritesChangeTheResultButNotTheTreesCachedSet) {
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(ByI);
    for (const bool viaDelete : {false, true}) {
        SCOPED_TRACE(viaDelete ? "delete" : "modify");
        const int32_t handle = AddText(cursor, "I < 3");
        cursor.ActivateFilter(handle);
        TVORKELFilter* filter = cursor.FindFilter(handle);
        // Worked out anew in each round, because the write of the first round has changed the
        // table.
        const std::set<int32_t> computed = EvaluatedSet(cursor, filter->GetFilterTokens());
        ASSERT_FALSE(computed.empty());
        // The walk makes sure that the set is built before the write. After a count alone it might
        // still be put off, and there would be no cached set to protect.
        ASSERT_EQ(WalkSet(cursor), computed);
        // An own write takes one passing record out of the result.
        const int32_t victim = *computed.begin();
        std::vector<uint8_t> old;
        std::vector<uint8_t> stored;
        if (viaDelete) {
            DeleteWith(cursor, victim, &old);
            cursor.RefreshRangeAndFilterDelete(victim, old.data());
        } else {
            // I = 9 fails I < 3, so the modification takes the record out of the result just as
            // the delete does.
            ModifyWith(cursor, victim, {.I = 9}, &old, &stored);
            cursor.RefreshRangeAndFilterUpdate(victim, stored.data(), old.data());
        }
        std::set<int32_t> changed = computed;
        changed.erase(victim);
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(changed.size()));
        EXPECT_EQ(WalkSet(cursor), changed);
        EXPECT_FALSE(filter->GetFilterBitmap()->BitSet(victim));
        // The cached set of the tree was not touched by the write.
        cursor.DeactivateFilter(handle);
        // Gives back the set as first computed, victim included. Had the write gone into the
        // tree's own set, the bit would now be missing and the total one too low.
        cursor.ActivateFilter(handle);
        EXPECT_TRUE(filter->GetFilterBitmap()->BitSet(victim));
        EXPECT_EQ(filter->GetFilterBitmap()->TotalBitsSet(), static_cast<int32_t>(computed.size()));
        cursor.DropFilter(handle, false);
    }
    // A tree handed over without FreeTokens (here the tree of another, idle
    // filter) outlives its filter with its cached set.
    const int32_t owner = AddText(cursor, "I < 3");
    // This tree is owned by the first filter, which stays inactive. The second filter borrows it.
    vorkellb::TVORKELExprToken* tree = cursor.FindFilter(owner)->GetFilterTokens();
    int32_t given = 0;
    // With the third argument false the filter does not own the tree and must not free it or clear
    // its set when dropped.
    cursor.AddFilter(nullptr, tree, false, {}, false, true, false, false, given);
    cursor.ActivateFilter(given);
    const int32_t count = cursor.GetRecordCount();
    ASSERT_GT(count, 0);
    // Navigation builds the set that a count alone leaves unbuilt.
    ASSERT_EQ(static_cast<int32_t>(Walk(cursor).size()), count);
    cursor.DropFilter(given, false);
    ASSERT_NE(tree->Bitmap, nullptr);
    EXPECT_EQ(tree->Bitmap->TotalBitsSet(), count);
    // The owner goes last, because dropping it frees the tree that the checks above still read.
    cursor.DropFilter(owner, false);
}

TEST_F(FilterResultsTest, AnotherCursorsWritesAreCorrectedByChangeDetection) {
    // Built at activation (the AND with an unindexed side), and counted
    // from the index with the set put off until after the other's write.
    for (const char* text : {"I = 7 AND N > 0", "I = 7", "I = 7 OR S = 'zz'"}) {
        SCOPED_TRACE(text);
        TVORKELCursor& cursor = Open("F");
        // The order is by another index than the one that answers I = 7, so a new record has to be
        // placed by its key in ByS and found by its value of I.
        cursor.SetIndexPos(ByS);
        const int32_t handle = AddText(cursor, text);
        cursor.ActivateFilter(handle);
        vorkellb::TVORKELExprToken* tree = cursor.FindFilter(handle)->GetFilterTokens();
        // Taken anew in each round, since the record appended in the round before also has I = 7
        // and remains in the table.
        const int32_t before = cursor.GetRecordCount();
        const int32_t added = Append({.I = 7, .S = "zz", .N = 3});
        // No refresh is called here, unlike after a cursor's own writes. The cursor has to notice
        // the other's change by itself when it next reads.
        EXPECT_TRUE(WalkSet(cursor).contains(added));
        EXPECT_EQ(WalkSet(cursor), EvaluatedSet(cursor, tree));
        EXPECT_EQ(cursor.GetRecordCount(), before + 1);
        Free(cursor);
    }
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(ByS);
    const int32_t handle = AddText(cursor, "I = 7 AND N > 0");
    cursor.ActivateFilter(handle);
    vorkellb::TVORKELExprToken* tree = cursor.FindFilter(handle)->GetFilterTokens();
    const int32_t added = Append({.I = 7, .S = "zz", .N = 3});
    EXPECT_TRUE(WalkSet(cursor).contains(added));
    EXPECT_EQ(WalkSet(cursor), EvaluatedSet(cursor, tree));
    ModifyWith(*writer_, added, {.I = 7, .S = "zz", .N = 0});
    EXPECT_FALSE(WalkSet(cursor).contains(added));
    const std::set<int32_t> visible = WalkSet(cursor);
    ASSERT_FALSE(visible.empty());
    Delete(*visible.begin());
    // The set taken before the deletion still names the deleted record, which serves as the number
    // to look for.
    EXPECT_FALSE(WalkSet(cursor).contains(*visible.begin()));
    EXPECT_EQ(WalkSet(cursor), EvaluatedSet(cursor, tree));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(EvaluatedSet(cursor, tree).size()));
}

TEST_F(FilterResultsTest, ARecordDeletedDuringAnEvaluationDropsOut) {
    TVORKELCursor& cursor = Open("F");
    int32_t victim = 0;
    int32_t handle = 0;
    cursor.AddFilter(nullptr, nullptr, false,
                     [&](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t Number) {
                         // The first record seen deletes a later one before it is read.
                         if (victim == 0) {
                             // The first call finds victim at 0 and sets it, so the deletion
                             // happens once. The record lies three numbers further on, and another
                             // cursor deletes it while this activation is under way.
                             victim = Number + 3;
                             DeleteWith(*writer_, victim);
                         }
                         if (Number == victim + 1) {
                             throw EVORKELEngineError(vorkelcn::VORKEL_KEYORRECDELETED);
                         }
                         return true;
                     },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    const std::set<int32_t> visible = WalkSet(cursor);
    EXPECT_FALSE(visible.contains(victim));
    EXPECT_FALSE(visible.contains(victim + 1));
    // A record next to the deleted one that was left alone must still be visible: losing one
    // record must not end the evaluation or take others with it.
    EXPECT_TRUE(visible.contains(victim - 1));
}

TEST_F(FilterResultsTest, SortedKeyListAtAndBelowTheThresholdGivesIndexOrder) {
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(ByS);
    // The threshold is a percentage of physical slots, deleted ones included, so this is the
    // number the shares below are measured against.
    const int32_t slots = cursor.GetPhysicalRecordsUsed();
    // 3 of 300 slots pass: 1 percent.
    int32_t handle = 0;
    cursor.AddFilter(nullptr, nullptr, false,
                     [&](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t Number) {
                         // Accepts 1, 101 and 201, none of which SetUp deleted. Exactly 1 percent
                         // is still within the threshold of 1.
                         return Number % 100 == 1;
                     },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    ASSERT_EQ(cursor.GetRecordCount(), 3);
    ASSERT_EQ(slots, 300);
    EXPECT_EQ(cursor.GetFilterKeyCount(), 3);
    EXPECT_EQ(cursor.GetFilterKeyIndexPos(), ByS);
    // Index order through the list, forward and back.
    std::vector<std::string> seen;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        std::array<char, 9> text{};
        bool blank = false;
        cursor.GetField(3, buffer.data(), text.data(), blank);
        // A NULL is noted as an empty string, which sorts before any other text. The check below
        // therefore expects NULL keys at the front of the index order.
        seen.emplace_back(blank ? "" : text.data());
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Above the threshold: no list.
    cursor.DropFilter(handle, false);
    cursor.AddFilter(nullptr, nullptr, false,
                     [&](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t Number) { return Number % 50 == 1; },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    // 1, 51 (deleted), 101, 151, 201, 251: 5 of 300 slots.
    EXPECT_EQ(cursor.GetRecordCount(), 5);
    // 5 of 300 is about 1.7 percent, above the threshold of 1. The filter still works, but without
    // a key list.
    EXPECT_EQ(cursor.GetFilterKeyCount(), 0);
    // A higher threshold builds it.
    GetEngineManager().SetFilterIndexThreshhold(2);
    // Activating again makes the new threshold count; it is 2 percent now, and 1.7 lies below it.
    cursor.ActivateFilter(handle);
    EXPECT_EQ(cursor.GetFilterKeyCount(), 5);
    // The cursor's own write of a passing record moves its key in the list.
    std::vector<uint8_t> old;
    std::vector<uint8_t> stored;
    // "zzz" sorts behind every string in the table, so the record has to move to the end of the
    // list. The number of keys stays at 5, which shows that the old key was removed and not just a
    // new one added.
    ModifyWith(cursor, 101, {.S = "zzz"}, &old, &stored);
    cursor.RefreshRangeAndFilterUpdate(101, stored.data(), old.data());
    EXPECT_EQ(cursor.GetFilterKeyCount(), 5);
    const std::vector<int32_t> walked = Walk(cursor);
    ASSERT_EQ(walked.size(), 5u);
    EXPECT_EQ(walked.back(), 101);
    // The threshold belongs to the engine manager and not to this cursor, so it is set back to 1
    // for the tests that follow.
    GetEngineManager().SetFilterIndexThreshhold(1);
}

// Activation finds the current record again through the index; stepping
// on from it goes through the key list in index order.
TEST_F(FilterResultsTest, SteppingOnFromTheRecordKeptByActivationFollowsTheKeyList) {
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(ByS);
    // At 2 percent the five accepted records of 300 slots are few enough for a key list, which is
    // what this test steps through.
    GetEngineManager().SetFilterIndexThreshhold(2);
    int32_t handle = 0;
    cursor.AddFilter(nullptr, nullptr, false,
                     [&](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t Number) { return Number % 50 == 1; },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    // The five records in index order as a full walk gives them. Each later step is checked
    // against its neighbours here.
    const std::vector<int32_t> order = Walk(cursor);
    ASSERT_EQ(order.size(), 5u);
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    // First, middle and last record of the list, so that both ends and a record with neighbours on
    // either side are covered.
    for (const std::size_t at : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
        SCOPED_TRACE(at);
        // The record is looked for without the filter, so the cursor arrives there through the
        // index and not through the key list.
        cursor.DeactivateFilter(handle);
        cursor.SetToBegin();
        // Stops on the wanted record or at the end of the table. The assertion after it tells the
        // two apart.
        while (cursor.GetNextRecord(buffer.data()) == 0 && cursor.GetPhysicalRecordNumber() != order[at]) {
        }
        ASSERT_EQ(cursor.GetPhysicalRecordNumber(), order[at]);
        cursor.ActivateFilter(handle);
        EXPECT_EQ(cursor.GetRecordCount(), 5);
        // The record passes the filter, so activation must leave the cursor on it.
        ASSERT_EQ(cursor.GetPhysicalRecordNumber(), order[at]);
        if (at > 0) {
            ASSERT_EQ(cursor.GetPriorRecord(buffer.data()), 0);
            EXPECT_EQ(cursor.GetPhysicalRecordNumber(), order[at - 1]);
        } else {
            // There is nothing before the first record. The failed step leaves the cursor ahead of
            // it, so the next step forward must give that same first record.
            EXPECT_NE(cursor.GetPriorRecord(buffer.data()), 0);
        }
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(cursor.GetPhysicalRecordNumber(), order[at]);
        if (at + 1 < order.size()) {
            ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
            EXPECT_EQ(cursor.GetPhysicalRecordNumber(), order[at + 1]);
        } else {
            EXPECT_NE(cursor.GetNextRecord(buffer.data()), 0);
        }
        // Still five keys, so the steps above were taken with the list in place.
        EXPECT_EQ(cursor.GetFilterKeyCount(), 5);
    }
    GetEngineManager().SetFilterIndexThreshhold(1);
}

// Builds the tree of I = constant by hand, with the constant tied to a token outside the tree.
// ResetFilter is to carry that token's value into the constant and bring the filter's result up to
// date.
TEST_F(FilterResultsTest, ResetFilterRecomputesOnlyWhenAParameterChanged) {
    TVORKELCursor& cursor = Open("F");
    // I = <parameter>, the parameter standing for a column of another row.
    auto* field = new vorkellb::TVORKELExprToken;
    field->TokenType = vorkellb::etFIELD;
    field->FieldName = "I";
    // Ties the field token to the cursor's field by its name. No parser has done it for this tree.
    ASSERT_TRUE(cursor.BindFilterField(*field));
    auto* constant = new vorkellb::TVORKELExprToken;
    constant->TokenType = vorkellb::etCONST;
    constant->DataType = vorkelcn::dtInteger;
    constant->ChangeDataSize(4);
    // The constant starts as NULL and receives its first real value from the first ResetFilter.
    constant->IsNull = true;
    vorkellb::TVORKELExprToken outer;
    outer.TokenType = vorkellb::etCONST;
    outer.DataType = vorkelcn::dtInteger;
    outer.ChangeDataSize(4);
    // The constant refers to a local variable of this test. The link has to be cut before that
    // variable goes out of scope, which the last line does.
    constant->ParamExpToken = &outer;
    auto* equal = new vorkellb::TVORKELExprToken;
    equal->TokenType = vorkellb::etBINARY;
    equal->TokenOperator = vorkellb::eoEQ;
    equal->DataType = vorkelcn::dtBoolean;
    equal->ChangeDataSize(2);
    equal->LeftExpToken = field;
    equal->RightExpToken = constant;
    // The links back to the parent are set by hand as well, so that the tree is connected in both
    // directions.
    field->UpperExpToken = equal;
    constant->UpperExpToken = equal;
    int32_t handle = 0;
    // The filter owns the three allocated tokens from here on, so the test doesn't delete them.
    // The parameter token is not part of the tree and stays with the test.
    cursor.AddFilter(nullptr, equal, true, {}, false, true, false, false, handle);
    cursor.ActivateFilter(handle);
    // Does nothing, because the test writes the parameter's value itself before each reset.
    auto loader = [](const uint8_t*, vorkellb::TVORKELExprToken&) {};
    // The first 3 replaces NULL, the second repeats the value, and 5 changes it again. The result
    // must be right in all three cases, whether or not there was anything to compute.
    for (const int32_t value : {3, 3, 5}) {
        std::memcpy(outer.Value(), &value, 4);
        cursor.ResetFilter(handle, nullptr, loader, 0, false);
        const std::set<int32_t> visible = WalkSet(cursor);
        EXPECT_EQ(visible, EvaluatedSet(cursor, equal)) << value;
        // Without this check, two empty sets would count as agreement.
        EXPECT_FALSE(visible.empty());
    }
    // A value of another type is converted to the constant's.
    outer.DataType = vorkelcn::dtSmallInt;
    // The buffer has to follow the type: two bytes for the smaller integer before its value is
    // copied in.
    outer.ChangeDataSize(2);
    const int16_t small = 4;
    std::memcpy(outer.Value(), &small, 2);
    cursor.ResetFilter(handle, nullptr, loader, 0, false);
    int32_t converted = 0;
    // Reads four bytes, since the constant keeps its own type. Copying the two bytes of the
    // parameter unconverted would not be a valid way to fill it.
    std::memcpy(&converted, constant->Value(), 4);
    EXPECT_EQ(converted, 4);
    EXPECT_EQ(WalkSet(cursor), EvaluatedSet(cursor, equal));
    // The filter and its tree outlive this function's local variables, so the constant must not go
    // on pointing at the parameter token.
    constant->ParamExpToken = nullptr;
}

}  // namespace
}  // namespace filter_test
