// Ranges and Locate: inclusive bounds on unique and non-unique indexes, open
// bounds, empty ranges, record numbers inside a range, counts against a
// straight count over a many-level tree; the index Locate chooses, the
// record it ends on, and the condition of the filter route.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "engine/expr/tree/expr_token.h"
#include "tests/tools/probe_runner.h"
#include "tests/engine/cursor/search/search_test_support.h"

namespace {

using namespace search_test;

TEST_F(SearchTest, RangeBoundsAreInclusive) {
    TVORKELCursor& cursor = OpenPeople();
    AddAll(cursor, SamplePeople());
    cursor.SelectIndexPosition(ByGrp);
    auto grp = [&](int32_t Value) { return Buffer(cursor, {0, "", Value, nullptr}); };

    // Equal bounds on a non-unique index: every record with that value.
    cursor.SetRange(false, grp(2).data(), 0, grp(2).data(), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    EXPECT_EQ(NamesInOrder(cursor), (std::vector<std::string>{"Carol", "Dana", "Daisuke"}));

    // First and last record of the range.
    cursor.SetRange(false, grp(2).data(), 0, grp(3).data(), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 4);
    cursor.MoveToFirst();
    EXPECT_EQ(cursor.GetRecordNumber(), 1);
    cursor.MoveToLast();
    cursor.RefreshCurrentRecord(0);
    EXPECT_EQ(cursor.GetRecordNumber(), 4);
    EXPECT_EQ(CurrentName(cursor), "Bob");

    // Begin above end.
    cursor.SetRange(false, grp(3).data(), 0, grp(2).data(), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    EXPECT_EQ(cursor.GetRecordNumber(), 0);

    // Open sides reach the ends of the index.
    cursor.SetRange(false, grp(2).data(), 0, nullptr, 0);
    EXPECT_EQ(cursor.GetRecordCount(), 5);
    cursor.SetRange(false, nullptr, 0, grp(1).data(), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 2);
    cursor.SetRange(false, nullptr, 0, nullptr, 0);
    EXPECT_EQ(cursor.GetRecordCount(), 7);

    cursor.ResetRange();
    EXPECT_FALSE(cursor.GetRangeInEffect());
    EXPECT_EQ(cursor.GetRecordCount(), 7);
    EXPECT_EQ(cursor.GetTotalRecordCount(), 7);

    // Leading fields of a unique index; a name range by a key given as bytes.
    cursor.SelectIndexPosition(ByGrpID);
    cursor.SetRange(false, grp(1).data(), 1, grp(2).data(), 1);
    EXPECT_EQ(cursor.GetRecordCount(), 5);
    cursor.SelectIndexPosition(ByName);
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> low{};
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> high{};
    cursor.GetKeyValues(Buffer(cursor, {0, "B", 0, nullptr}).data(), low.data());
    cursor.GetKeyValues(Buffer(cursor, {0, "Dana", 0, nullptr}).data(), high.data());
    cursor.SetRange(true, low.data(), 0, high.data(), 0);
    EXPECT_EQ(NamesInOrder(cursor), (std::vector<std::string>{"Bob", "Carol", "Daisuke", "Dana"}));
}

// Every field of each record of the range, in the order of the active index.
std::vector<std::string> RowsInOrder(TVORKELCursor& Cursor) {
    std::vector<std::string> rows;
    Cursor.MoveToFirst();
    if (Cursor.GetIsBOF() && Cursor.GetIsEOF()) return rows;
    do {
        Cursor.RefreshCurrentRecord(1);
        const uint8_t* record = Cursor.GetCurrentRecord()->Buffer();
        std::string row;
        for (uint16_t field = 1; field <= 4; ++field) {
            std::array<char, 32> value{};
            bool blank = false;
            Cursor.GetField(field, record, value.data(), blank);
            if (field > 1) row += '|';
            if (blank) {
                row += "NULL";
            } else if (field == 1 || field == 3) {
                int32_t number = 0;
                std::memcpy(&number, value.data(), sizeof(number));
                row += std::to_string(number);
            } else {
                row += value.data();
            }
        }
        rows.push_back(row);
    } while (Cursor.StepNextKeyInRange());
    return rows;
}

// The bounds are rewritten (and cleared) in place at every setting, and the
// cursor can move to another index of the table without clearing them: a
// bound must hold exactly the key of its own setting, whatever longer or
// shorter key of another index, or wider value, the same bytes held before.
TEST_F(SearchTest, EachRangeHoldsExactlyItsRowsWhateverTheRangesBeforeItHeld) {
    TVORKELCursor& cursor = OpenPeople();
    AddAll(cursor, SamplePeople());
    struct TCase {
        uint8_t Index;
        TPerson Low;
        TPerson High;
        std::vector<std::string> Rows;
    };
    const std::vector<TCase> cases = {
        {ByName, {0, "Carol", 0, nullptr}, {0, "Daisukezzzzzzzzzzzzz", 0, nullptr},
         {"1|Carol|2|Osaka", "5|Daisuke|2|NULL"}},
        {ByGrp, {0, "", 2, nullptr}, {0, "", 2, nullptr}, {"1|Carol|2|Osaka", "3|Dana|2|kyoto", "5|Daisuke|2|NULL"}},
        {ByName, {0, "Alice", 0, nullptr}, {0, "Bob", 0, nullptr}, {"2|Alice|1|Tokyo", "4|Bob|3|OSAKA"}},
        {ByGrp, {0, "", 1, nullptr}, {0, "", 1, nullptr}, {"2|Alice|1|Tokyo", "6|Eve|1|Nara"}},
        {ByGrpID, {5, "", 2, nullptr}, {5, "", 2, nullptr}, {"5|Daisuke|2|NULL"}},
        {ByName, {0, "Dana", 0, nullptr}, {0, "Dana", 0, nullptr}, {"3|Dana|2|kyoto"}},
        {ByGrpID, {4, "", 2, nullptr}, {4, "", 2, nullptr}, {}},
        {ByGrp, {0, "", 3, nullptr}, {0, "", 4, nullptr}, {"4|Bob|3|OSAKA", "7|Frank|4|tokyo"}},
        {ByName, {0, "Eve", 0, nullptr}, {0, "Frank", 0, nullptr}, {"6|Eve|1|Nara", "7|Frank|4|tokyo"}},
    };
    // Each case after every other, set directly and after the range was cleared.
    for (std::size_t before = 0; before < cases.size(); ++before) {
        for (std::size_t after = 0; after < cases.size(); ++after) {
            for (const bool clearFirst : {false, true}) {
                for (const TCase* c : {&cases[before], &cases[after]}) {
                    if (clearFirst) cursor.ResetRange();
                    cursor.SelectIndexPosition(c->Index);
                    const std::vector<uint8_t> low = Buffer(cursor, c->Low);
                    const std::vector<uint8_t> high = Buffer(cursor, c->High);
                    cursor.SetRange(false, low.data(), 0, high.data(), 0);
                    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(c->Rows.size()))
                        << "case " << after << " after case " << before;
                    EXPECT_EQ(RowsInOrder(cursor), c->Rows) << "case " << after << " after case " << before;
                }
            }
        }
    }
}

// A range set for a read from one of its ends, and the first or last record
// read at once, give the records of SetRange followed by SetToBegin or
// SetToEnd and a walk: wherever the cursor stood before (inside the new
// range, outside it, on no record), with a filter in effect and without.
TEST_F(SearchTest, ARangeReadFromItsEndsAtOnceReadsTheRecordsOfAWalkFromTheCrack) {
    TVORKELCursor& cursor = OpenPeople();
    AddAll(cursor, SamplePeople());
    cursor.SelectIndexPosition(ByGrp);
    auto grp = [&](int32_t Value) { return Buffer(cursor, {0, "", Value, nullptr}); };
    std::vector<uint8_t> record(cursor.GetRecordSize());
    // The names read forward from the first record, or backward from the last.
    auto walk = [&](bool Forward, bool AtOnce) {
        std::vector<std::string> names;
        uint16_t code = 0;
        if (AtOnce) {
            code = Forward ? cursor.GetFirstRecord(record.data()) : cursor.GetLastRecord(record.data());
        } else {
            if (Forward) {
                cursor.SetToBegin();
            } else {
                cursor.SetToEnd();
            }
            code = Forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
        }
        while (code == 0) {
            names.push_back(Name(cursor, record.data()));
            code = Forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
        }
        names.push_back(code == vorkelcn::VORKEL_EOF ? "EOF" : code == vorkelcn::VORKEL_BOF ? "BOF" : "?");
        return names;
    };
    struct Case {
        int32_t Low;
        int32_t High;
        int32_t StandOn;  // the group of the record the cursor stands on first; 0 none
    };
    const Case cases[] = {{2, 2, 2}, {2, 2, 4}, {2, 3, 1}, {1, 4, 0}, {3, 2, 2}, {5, 9, 1}, {2, 2, 0}};
    for (const bool filtered : {false, true}) {
        int32_t handle = 0;
        if (filtered) {
            const std::string condition = "Name <> 'Dana'";
            cursor.AddFilter(&condition, nullptr, false, {}, false, false, false, false, handle);
            cursor.ActivateFilter(handle);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.Low) + ".." + std::to_string(c.High) + " from " +
                         std::to_string(c.StandOn) + (filtered ? " filtered" : ""));
            for (const bool forward : {true, false}) {
                auto standOn = [&] {
                    cursor.ResetRange();
                    if (c.StandOn == 0) {
                        cursor.SetToEnd();
                        return;
                    }
                    cursor.SetRange(false, grp(c.StandOn).data(), 0, grp(c.StandOn).data(), 0);
                    ASSERT_EQ(cursor.GetFirstRecord(record.data()), 0);
                };
                standOn();
                cursor.SetRange(false, grp(c.Low).data(), 0, grp(c.High).data(), 0);
                const std::vector<std::string> expected = walk(forward, false);
                standOn();
                cursor.SetRangeUnpositioned(false, grp(c.Low).data(), 0, grp(c.High).data(), 0);
                EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()) - 1);
                EXPECT_EQ(walk(forward, true), expected);
                // And after a walk to the other end, back again.
                EXPECT_EQ(walk(!forward, true).size(), expected.size());
            }
        }
        if (filtered) cursor.DropFilter(handle, false);
    }
}

TEST_F(SearchTest, RangeCountsMatchAStraightCountOnADeepTree) {
    TVORKELCursor& cursor = OpenPeople(1024);
    std::vector<TPerson> people;
    std::vector<std::string> names;
    for (int32_t i = 0; i < 900; ++i) names.push_back("N" + std::to_string(100000 + i * 7));
    for (int32_t i = 0; i < 900; ++i) people.push_back({i + 1, names[i].c_str(), (i * 13) % 41, nullptr});
    AddAll(cursor, people);
    std::mt19937 random(7);
    for (uint8_t index : {ByGrp, ByGrpID}) {
        cursor.SelectIndexPosition(index);
        for (int round = 0; round < 40; ++round) {
            const int32_t a = static_cast<int32_t>(random() % 45) - 2;
            const int32_t b = static_cast<int32_t>(random() % 45) - 2;
            const int32_t expected = static_cast<int32_t>(std::count_if(
                people.begin(), people.end(), [&](const TPerson& p) { return p.Grp >= a && p.Grp <= b; }));
            cursor.SetRange(false, Buffer(cursor, {0, "", a, nullptr}).data(), 1,
                            Buffer(cursor, {0, "", b, nullptr}).data(), 1);
            ASSERT_EQ(cursor.GetRecordCount(), expected) << int(index) << " " << a << ".." << b;
            if (expected == 0) continue;
            cursor.MoveToFirst();
            cursor.RefreshCurrentRecord(0);
            EXPECT_EQ(cursor.GetRecordNumber(), 1);
            bool blank = false;
            int32_t value = 0;
            cursor.GetField(3, cursor.GetCurrentRecord()->Buffer(), &value, blank);
            EXPECT_GE(value, a);
            cursor.MoveToLast();
            EXPECT_EQ(cursor.GetRecordNumber(), expected);
        }
    }
}

// A range of one whole key on a unique index holds that key's record or
// nothing: checked for every key of a many-page tree, every gap between two
// keys (at the ends of leaves too) and both ends of the index, through a
// one-field and a two-field unique index, after a wider range each time.
TEST_F(SearchTest, AOneKeyRangeOnAUniqueIndexHoldsItsRecordOrNothing) {
    TVORKELCursor& cursor = OpenPeople(1024);
    std::vector<TPerson> people;
    std::vector<std::string> names;
    for (int32_t i = 0; i < 600; ++i) names.push_back("N" + std::to_string(100000 + i * 7));
    for (int32_t i = 0; i < 600; ++i) people.push_back({i + 1, names[i].c_str(), (i * 13) % 41, nullptr});
    AddAll(cursor, people);
    // The whole index once more, so that no count is left from the last probe.
    auto widen = [&] {
        cursor.SetRange(false, nullptr, 0, nullptr, 0);
        ASSERT_EQ(cursor.GetRecordCount(), 600);
    };
    auto expectOnly = [&](const std::string& Name, int32_t Count) {
        ASSERT_EQ(cursor.GetRecordCount(), Count) << Name;
        if (Count == 0) {
            EXPECT_EQ(cursor.GetRecordNumber(), 0) << Name;
            return;
        }
        cursor.MoveToFirst();
        cursor.RefreshCurrentRecord(0);
        EXPECT_EQ(cursor.GetRecordNumber(), 1) << Name;
        EXPECT_EQ(CurrentName(cursor), Name);
        cursor.MoveToLast();
        cursor.RefreshCurrentRecord(0);
        EXPECT_EQ(cursor.GetRecordNumber(), 1) << Name;
        EXPECT_EQ(CurrentName(cursor), Name);
    };

    cursor.SelectIndexPosition(ByName);
    for (int32_t value = 100000 - 7; value <= 100000 + 600 * 7; ++value) {
        const int32_t offset = value - 100000;
        const bool present = offset >= 0 && offset % 7 == 0 && offset / 7 < 600;
        // Every key, and three places in each gap (next to both neighbours).
        if (!present && offset % 7 != 1 && offset % 7 != 3 && offset % 7 != 6) continue;
        const std::string name = "N" + std::to_string(value);
        widen();
        const std::vector<uint8_t> key = Buffer(cursor, {0, name.c_str(), 0, nullptr});
        cursor.SetRange(false, key.data(), 0, key.data(), 0);
        expectOnly(name, present ? 1 : 0);
    }
    // Beyond both ends of the names.
    for (const char* name : {"A", "N0", "N9", "Z"}) {
        widen();
        const std::vector<uint8_t> key = Buffer(cursor, {0, name, 0, nullptr});
        cursor.SetRange(false, key.data(), 0, key.data(), 0);
        expectOnly(name, 0);
    }

    // Both fields of a two-field unique index: the pair, or nothing.
    cursor.SelectIndexPosition(ByGrpID);
    for (int32_t i = 0; i < 600; i += 5) {
        const TPerson& person = people[static_cast<std::size_t>(i)];
        for (int32_t id : {person.ID, person.ID + 600}) {
            widen();
            const std::vector<uint8_t> key = Buffer(cursor, {id, "", person.Grp, nullptr});
            cursor.SetRange(false, key.data(), 0, key.data(), 0);
            expectOnly(names[static_cast<std::size_t>(i)], id == person.ID ? 1 : 0);
        }
    }
}

TEST_F(SearchTest, LocateThroughAFittingIndexEndsOnTheRecordInTheCursorsIndex) {
    TVORKELCursor& cursor = OpenPeople();
    AddAll(cursor, SamplePeople());
    cursor.SelectIndexPosition(ByGrp);
    const int16_t name[] = {2};
    std::vector<uint8_t> searched = Buffer(cursor, {0, "Dana", 0, nullptr});
    std::vector<uint8_t> found(cursor.GetRecordSize());
    uint8_t position = 0;
    ASSERT_TRUE(cursor.IndexAvailableForFields(1, name, false, false, position));
    EXPECT_EQ(position, ByName);
    EXPECT_TRUE(cursor.Locate(1, name, searched.data(), false, 0, found.data()));
    EXPECT_EQ(Name(cursor, found.data()), "Dana");
    EXPECT_EQ(CurrentName(cursor), "Dana");
    EXPECT_EQ(cursor.GetIndexPos(), ByGrp);
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    cursor.GetKeyValues(cursor.GetCurrentRecord()->Buffer(), key.data());
    EXPECT_EQ(cursor.CompareKeys(cursor.GetCurrentKey(), key.data(), cursor.GetKeySize()), 0);

    // Two leading characters of the name.
    std::vector<uint8_t> partial = Buffer(cursor, {0, "Ev", 0, nullptr});
    EXPECT_TRUE(cursor.Locate(1, name, partial.data(), false, 2, found.data()));
    EXPECT_EQ(Name(cursor, found.data()), "Eve");
    EXPECT_EQ(cursor.GetIndexPos(), ByGrp);
    EXPECT_FALSE(cursor.Locate(1, name, Buffer(cursor, {0, "Ez", 0, nullptr}).data(), false, 2, found.data()));
    EXPECT_EQ(cursor.GetIndexPos(), ByGrp);

    // Two fields that lead the (Grp, ID) index.
    const int16_t grpAndID[] = {3, 1};
    EXPECT_TRUE(cursor.Locate(2, grpAndID, Buffer(cursor, {5, "", 2, nullptr}).data(), false, 0, found.data()));
    EXPECT_EQ(Name(cursor, found.data()), "Daisuke");
}

TEST_F(SearchTest, IndexChoiceOfLocate) {
    TVORKELCursor& cursor = OpenPeople();
    uint8_t position = 99;
    const int16_t city[] = {4};
    // Only a case-insensitive index on City: not for a case-sensitive search.
    EXPECT_FALSE(cursor.IndexAvailableForFields(1, city, false, false, position));
    EXPECT_TRUE(cursor.IndexAvailableForFields(1, city, true, false, position));
    EXPECT_EQ(position, ByCity);
    // Letter case does not matter without string fields; leading fields qualify.
    const int16_t grp[] = {3};
    EXPECT_TRUE(cursor.IndexAvailableForFields(1, grp, true, false, position));
    EXPECT_EQ(position, ByGrpID);
    const int16_t idFirst[] = {1, 3};
    EXPECT_FALSE(cursor.IndexAvailableForFields(2, idFirst, false, false, position));

    vorkelcn::TVORKELIndexDefinition first;
    first.KeyFieldCount = 1;
    first.KeyFields[0] = 3;
    vorkelcn::TVORKELIndexDefinition second = first;
    second.KeyFieldCount = 2;
    second.KeyFields[1] = 1;
    EXPECT_TRUE(cursor.CompareIndexDefinitions(&first, &second, true, false));
    EXPECT_FALSE(cursor.CompareIndexDefinitions(&first, &second, false, false));
    second.KeyDescendingFields[0] = true;
    EXPECT_TRUE(cursor.CompareIndexDefinitions(&first, &second, true, false));
    EXPECT_FALSE(cursor.CompareIndexDefinitions(&first, &second, true, true));
}

TEST_F(SearchTest, ConditionOfTheFilterRoute) {
    TVORKELCursor& cursor = OpenPeople();
    const int16_t fields[] = {3, 4, 2};
    std::vector<uint8_t> record = Buffer(cursor, {0, "Da", 2, nullptr});
    vorkellb::TVORKELExprTree tree(cursor.BuildLocateCondition(3, fields, record.data(), true, 2));
    using vorkellb::TVORKELExprToken;
    // ((Grp = 2 AND City = NULL) AND Name = 'Da' over 2 characters)
    const TVORKELExprToken* root = tree.get();
    ASSERT_EQ(root->TokenType, vorkellb::etBINARY);
    EXPECT_EQ(root->TokenOperator, vorkellb::eoAND);
    EXPECT_EQ(root->TokenLiteral, "AND");
    const TVORKELExprToken* inner = root->LeftExpToken;
    ASSERT_EQ(inner->TokenOperator, vorkellb::eoAND);
    const TVORKELExprToken* comparisons[] = {inner->LeftExpToken, inner->RightExpToken, root->RightExpToken};
    const uint16_t numbers[] = {3, 4, 2};
    for (int i = 0; i < 3; ++i) {
        const TVORKELExprToken* compare = comparisons[i];
        EXPECT_EQ(compare->TokenType, vorkellb::etCOMPARE);
        EXPECT_EQ(compare->TokenOperator, vorkellb::eoEQ);
        EXPECT_EQ(compare->DataType, vorkelcn::dtBoolean);
        EXPECT_TRUE(compare->CaseInsensitive);
        EXPECT_EQ(compare->LeftExpToken->TokenType, vorkellb::etFIELD);
        EXPECT_EQ(compare->LeftExpToken->FieldNumber, numbers[i]);
        EXPECT_EQ(compare->RightExpToken->TokenType, vorkellb::etCONST);
        EXPECT_EQ(compare->PartialLength, i == 2 ? 2 : 0);
    }
    int32_t grp = 0;
    std::memcpy(&grp, comparisons[0]->RightExpToken->Value(), 4);
    EXPECT_EQ(grp, 2);
    EXPECT_FALSE(comparisons[0]->RightExpToken->IsNull);
    EXPECT_TRUE(comparisons[1]->RightExpToken->IsNull);
    EXPECT_STREQ(reinterpret_cast<const char*>(comparisons[2]->RightExpToken->Value()), "Da");
    EXPECT_EQ(comparisons[2]->LeftExpToken->FieldName, "Name");
}

}  // namespace

namespace {

using namespace search_test;

TEST_F(SearchTest, ProbeRowsWithinARange) {
    TVORKELCursor& cursor = OpenPeople();
    AddAll(cursor, SamplePeople());
    Free(cursor);
    struct TProbeCase {
        const char* Index;
        const char* Range;
        const char* Output;
    };
    const TProbeCase cases[] = {
        {"ByGrp", "2..2", "1|Carol|2|Osaka\n3|Dana|2|kyoto\n5|Daisuke|2|\nCOUNT 3\n"},
        {"ByGrp", "3..", "4|Bob|3|OSAKA\n7|Frank|4|tokyo\nCOUNT 2\n"},
        {"ByName", "..Bz", "2|Alice|1|Tokyo\n4|Bob|3|OSAKA\nCOUNT 2\n"},
        {"ByGrpID", "2;3..2;5", "3|Dana|2|kyoto\n5|Daisuke|2|\nCOUNT 2\n"},
        {"ByGrp", "3..1", "COUNT 0\n"},
    };
    for (const TProbeCase& c : cases) {
        SCOPED_TRACE(c.Range);
        const auto [output, status] =
            probe_test::RunProbeOutput({"rows", Dir(), "People", "--index", c.Index, "--range", c.Range});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, c.Output);
    }
}

}  // namespace
