// Locate and Lookup: partial and case-insensitive text, several fields from
// a variant array, null values, Japanese text compared by its bytes, the
// events and the visible record, and the failures.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/fields/field_classes.h"
#include "tests/engine/dataset/keys/keys_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;

// Each row runs one Locate on a fresh table placed on ID 2. Because a miss must also leave the
// dataset there, 2 is what the visible record is compared with whenever a row expects no match.
TEST_F(KeysTest, LocateByCaseAndResult) {
    // ID does two jobs: it is the record the search must end on, and 0 marks a miss. That works
    // because the test records start at ID 1.
    struct Row {
        const char* Case;
        const char16_t* Fields;
        Variant Values;
        TLocateOptions Options;
        int ID;  // 0: not found
    };
    // A hit must be the right record and not merely a plausible one. With both options "apr" has
    // to skip "apple" and reach "Apricot" (2), while "apple " with its blank must not match
    // "apple".
    const Row rows[] = {
        {"equal text", u"Name", Variant(u"banana"), 0, 3},
        {"prefix without loPartialKey", u"Name", Variant(u"ban"), 0, 0},
        {"prefix with loPartialKey", u"Name", Variant(u"ban"), loPartialKey, 3},
        {"other case", u"Name", Variant(u"APPLE"), 0, 0},
        {"other case with loCaseInsensitive", u"Name", Variant(u"APPLE"), loCaseInsensitive, 1},
        {"both options", u"Name", Variant(u"apr"), loCaseInsensitive | loPartialKey, 2},
        {"trailing blank kept for a partial key", u"Name", Variant(u"apple "), loPartialKey, 0},
        // Two characters of a value are four bytes: 日光 shares only the first.
        {"Japanese prefix", u"Name", Variant(u"日本"), loPartialKey, 5},
        {"Japanese whole value", u"Name", Variant(u"日光"), 0, 6},
        {"two fields from an array", u"Grp;Name",
         Variant::FromArray({Variant(2), Variant(u"cherry")}), 0, 4},
        {"two fields without a match", u"Grp;Name",
         Variant::FromArray({Variant(1), Variant(u"cherry")}), 0, 0},
        {"indexed fields from an array", u"Grp;ID", Variant::FromArray({Variant(3), Variant(6)}), 0, 6},
        {"null value", u"Name", Variant::Null(), 0, 7},
        {"null in an array", u"Grp;Name", Variant::FromArray({Variant(4), Variant::Null()}), 0, 7},
        {"64-bit integer value", u"ID", Variant::FromInt64(5), 0, 5},
        {"no match", u"ID", Variant(99), 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        TTestTable table;
        OpenT(table);
        MoveToId(table, 2);
        // The counters are hooked up after MoveToId, whose First and Next calls would otherwise
        // add their own scroll events to the counts.
        int before = 0;
        int after = 0;
        table.BeforeScroll = [&](TDataSet*) { ++before; };
        table.AfterScroll = [&](TDataSet*) { ++after; };
        EXPECT_EQ(table.Locate(row.Fields, row.Values, row.Options), row.ID != 0);
        EXPECT_EQ(Id(table), row.ID != 0 ? row.ID : 2);
        // BeforeScroll fires once whatever the outcome, since it comes ahead of the result.
        // AfterScroll fires only when a record was found, so a miss gives 1 and 0.
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, row.ID != 0 ? 1 : 0);
        EXPECT_EQ(table.State(), dsBrowse);
        // The handle's trimming switch must be off again after every search, found or not, because
        // it would otherwise affect later reads through the same cursor.
        EXPECT_FALSE(table.Handle()->GetSuppressFieldTrimming());
    }
}

// Lookup returns values without moving the visible record. One result field gives a plain value,
// several give an array in the order of the field list, and a miss gives null.
TEST_F(KeysTest, LookupLeavesTheVisibleRecord) {
    TTestTable table;
    OpenT(table);
    MoveToId(table, 2);
    EXPECT_EQ(table.Lookup(u"Name", Variant(u"cherry"), u"ID"), Variant(4));
    EXPECT_EQ(table.Lookup(u"Grp;ID", Variant::FromArray({Variant(3), Variant(5)}), u"ID;Name"),
              Variant::FromArray({Variant(5), Variant(u"日本語")}));
    EXPECT_TRUE(table.Lookup(u"Name", Variant(u"missing"), u"ID").IsNull());
    // Two successful lookups and a failed one have run by now, and the dataset must still show ID
    // 2 in the browse state.
    EXPECT_EQ(Id(table), 2);
    EXPECT_EQ(table.State(), dsBrowse);
    // The next move starts from the visible record, not from the cursor's.
    table.Next();
    EXPECT_EQ(Id(table), 3);
}

// Lookup has to run the calculation for the record it finds, then leave the calculated value of
// the visible record as it was.
TEST_F(KeysTest, LookupComputesCalculatedFieldsOfTheRecordFound) {
    TTestTable table;
    table.Bind(Dir(), "T");
    table.IndexName = "ByGrp";
    // The fields are made by hand and attached before Open. Twice exists only as a field of the
    // dataset, not as a column of T, so it has to be declared this way.
    auto* id = new TIntegerField(&table);
    id->SetFieldName(u"ID");
    id->SetDataSet(&table);
    auto* twice = new TIntegerField(&table);
    twice->SetFieldName(u"Twice");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&table);
    // The handler reads ID through the dataset it is given, so the result depends on which record
    // the dataset presents at that moment: ID 6 gives 12, ID 1 gives 2.
    table.OnCalcFields = [](TDataSet* DataSet) {
        DataSet->FieldByName(u"Twice")->SetAsInteger(DataSet->FieldByName(u"ID")->AsInteger() * 2);
    };
    table.Open();
    EXPECT_EQ(table.Lookup(u"ID", Variant(6), u"Twice"), Variant(12));
    // Open leaves the dataset on ID 1, the first record by Grp and ID, so its own value is 1 * 2 =
    // 2. A 12 here would mean that the looked-up record's buffer had leaked into the visible one.
    EXPECT_EQ(table.FieldByName(u"Twice")->AsInteger(), 2);
    EXPECT_EQ(table.State(), dsBrowse);
    // A field the table does not have.
    EXPECT_EQ(MessageOf([&] { table.Locate(u"Twice", Variant(2), 0); }), "項目 'Twice' が見つかりません");
    EXPECT_EQ(table.State(), dsBrowse);
}

// Locate and Lookup must reject the same field lists with the same messages, and each failure must
// leave the dataset usable for the next row.
TEST_F(KeysTest, LocateErrors) {
    TTestTable table;
    OpenT(table);
    // One name plus 128 repeats makes 129 fields. Only one value goes with them, so the row also
    // shows that the field count is reported ahead of any mismatch with the values.
    UnicodeString many = u"ID";
    for (int i = 0; i < 128; ++i) many += u";ID";
    struct Row {
        const char* Case;
        UnicodeString Fields;
        Variant Values;
        std::string Message;
    };
    const Row rows[] = {
        {"no field", u"", Variant(1), "No fields specified for locate"},
        {"129 fields", many, Variant(1), "Too many fields for locate"},
        {"a BLOB field", u"Notes", Variant(u"x"), "Blob field 'Notes' not allowed in locate or lookup"},
        {"a BLOB field after another", u"ID;Notes", Variant::FromArray({Variant(1), Variant(u"x")}),
         "Blob field 'Notes' not allowed in locate or lookup"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        EXPECT_EQ(MessageOf([&] { table.Locate(row.Fields, row.Values, loPartialKey); }), row.Message);
        EXPECT_EQ(MessageOf([&] { table.Lookup(row.Fields, row.Values, u"ID"); }), row.Message);
        // Both calls have thrown by this point. The state and the trimming switch must be back to
        // normal even though the search was left through an exception.
        EXPECT_EQ(table.State(), dsBrowse);
        EXPECT_FALSE(table.Handle()->GetSuppressFieldTrimming());
    }
    // Only the presence of an error is checked for an unknown field; its wording is left open.
    EXPECT_FALSE(MessageOf([&] { table.Locate(u"Nope", Variant(1), 0); }).empty());
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

using namespace platform;

// What Locate must find, decided record by record: the IDs of the records
// whose fields hold the values (NULL matches NULL; text compared by its
// bytes, letters folded with loCaseInsensitive, the last text a prefix with
// loPartialKey).
std::vector<int> MatchingIds(const std::vector<const char*>& Fields, const std::vector<Variant>& Values,
                             TLocateOptions Options) {
    // Folds the letters A to Z alone and leaves other bytes untouched. Without loCaseInsensitive
    // the text comes back unchanged, so callers can fold both sides unconditionally.
    const auto fold = [&](std::string Text) {
        if ((Options & loCaseInsensitive) != 0) {
            for (char& c : Text) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return Text;
    };
    std::vector<int> ids;
    for (const TKeyRow& row : KeyRows()) {
        bool match = true;
        // The loop stops at the first field that differs, so match holds the verdict for all
        // fields together.
        for (std::size_t i = 0; i < Fields.size() && match; ++i) {
            const std::string field = Fields[i];
            const Variant& value = Values[i];
            if (field == "Name") {
                // NULL equals only NULL, and this is settled before the text is converted, as a
                // null Name pointer cannot be. The continue returns to the loop condition, which
                // ends the loop if match became false.
                if (value.IsNull() || row.Name == nullptr) {
                    match = value.IsNull() && row.Name == nullptr;
                    continue;
                }
                const std::string stored = fold(UnicodeToAnsi(U16(row.Name)));
                const std::string wanted = fold(UnicodeToAnsi(value.AsString()));
                // The prefix rule applies only to the last field of the list, and only if that
                // field is text. A Name followed by another field is compared whole even with
                // loPartialKey.
                const bool partial = (Options & loPartialKey) != 0 && i + 1 == Fields.size();
                // compare clamps the length to the stored text, so a wanted text longer than the
                // stored one is a mismatch and not an error: "apple" against "apple " compares
                // unequal.
                match = partial ? stored.compare(0, wanted.size(), wanted) == 0 : stored == wanted;
            } else {
                const int stored = field == "ID" ? row.ID : row.Grp;
                // The null check must come first so that AsInteger is not called on a null value.
                // Every test record has an ID and a Grp, so a null never matches here.
                match = !value.IsNull() && value.AsInteger() == stored;
            }
        }
        if (match) ids.push_back(row.ID);
    }
    return ids;
}

// Compares Locate with MatchingIds for every call on every index, then checks that navigation goes
// on in the dataset's own order. Any matching record is accepted, because which one comes first
// depends on the index the search uses.
TEST_F(KeysTest, LocateFindsWhatARecordByRecordSearchFinds) {
    struct Call {
        std::vector<const char*> Fields;
        std::vector<Variant> Values;
        TLocateOptions Options;
    };
    const std::vector<Call> calls = {
        {{"Name"}, {Variant(u"banana")}, 0},
        {{"Name"}, {Variant(u"BANANA")}, 0},
        {{"Name"}, {Variant(u"BANANA")}, loCaseInsensitive},
        {{"Name"}, {Variant(u"ap")}, loPartialKey},
        {{"Name"}, {Variant(u"AP")}, loPartialKey},
        {{"Name"}, {Variant(u"AP")}, loCaseInsensitive | loPartialKey},
        {{"Name"}, {Variant(u"apricot")}, loCaseInsensitive},
        {{"Name"}, {Variant(u"日")}, loPartialKey},
        {{"Name"}, {Variant(u"日光")}, 0},
        {{"Name"}, {Variant::Null()}, 0},
        {{"Name"}, {Variant(u"zebra")}, loPartialKey},
        {{"Grp"}, {Variant(2)}, 0},
        {{"Grp"}, {Variant(9)}, 0},
        {{"ID"}, {Variant(4)}, 0},
        {{"Grp", "ID"}, {Variant(3), Variant(6)}, 0},
        {{"Grp", "ID"}, {Variant(3), Variant(4)}, 0},
        {{"Grp", "Name"}, {Variant(1), Variant(u"APRICOT")}, loCaseInsensitive},
        {{"Grp", "Name"}, {Variant(1), Variant(u"apr")}, loPartialKey},
        {{"Grp", "Name"}, {Variant(4), Variant::Null()}, 0},
        {{"ID", "Grp"}, {Variant(5), Variant(3)}, 0},
    };
    // The dataset on each index, and on none; a search through another
    // index must still leave it on its own.
    for (const char* index : {"ByGrp", "ByName", ""}) {
        for (const Call& call : calls) {
            std::string names;
            // Joins the names the way Locate expects them, so Grp and ID become "Grp;ID".
            for (const char* f : call.Fields) names += std::string(names.empty() ? "" : ";") + f;
            SCOPED_TRACE(std::string("index '") + index + "', " + names + ", options " +
                         std::to_string(call.Options) + ", first value " +
                         (call.Values[0].IsNull() ? std::string("NULL") : UnicodeToAnsi(call.Values[0].AsString())));
            TTestTable table;
            OpenT(table, index);
            const std::vector<int> expected = MatchingIds(call.Fields, call.Values, call.Options);
            // A single value is passed bare, and several go in as one array with an element for
            // each field.
            const Variant values = call.Values.size() == 1 ? call.Values[0] : Variant::FromArray(call.Values);
            MoveToId(table, 3);
            const bool found = table.Locate(U16(names), values, call.Options);
            EXPECT_EQ(found, !expected.empty());
            // After a miss the dataset must still be on ID 3, so the checks of the following
            // record can use foundId in both cases.
            const int foundId = found ? Id(table) : 3;
            if (found) {
                const int id = foundId;
                // Membership is enough: Grp 2 matches both ID 3 and ID 4, and either is a valid
                // answer.
                EXPECT_NE(std::find(expected.begin(), expected.end(), id), expected.end()) << "found " << id;
                // The whole record, as reading it gives it.
                const TKeyRow& row = KeyRows()[static_cast<std::size_t>(id - 1)];
                EXPECT_EQ(table.FieldByName(u"Grp")->AsInteger(), row.Grp);
                EXPECT_EQ(table.FieldByName(u"Name")->IsNull(), row.Name == nullptr);
                if (row.Name != nullptr) {
                    EXPECT_EQ(table.FieldByName(u"Name")->AsString(), U16(row.Name));
                }
            } else {
                EXPECT_EQ(Id(table), 3);
            }
            // The next record is the one after it in the dataset's own order.
            const std::vector<int> order = Ids(table);
            // Ids has walked the table to its end, so the position is lost. Going back to ID 3 and
            // searching again restores it, and also shows that a repeated search gives the same
            // result.
            MoveToId(table, 3);
            EXPECT_EQ(table.Locate(U16(names), values, call.Options), found);
            EXPECT_EQ(Id(table), foundId);
            const auto at = std::find(order.begin(), order.end(), foundId);
            // This must stop the test, since the code below steps on from the iterator and would
            // run past the end if the record were absent.
            ASSERT_NE(at, order.end());
            table.Next();
            // On the last record there is no successor to compare, so Next must report the end
            // instead. With ByGrp that is the case for ID 7.
            if (at + 1 == order.end()) {
                EXPECT_TRUE(table.Eof());
            } else {
                EXPECT_EQ(Id(table), *(at + 1));
            }
        }
    }
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

using namespace platform;

// A table of several index pages, shown in Grp order, where names repeat:
// Locate through the name index (another index than the dataset's), through
// a filter (letter case folded), with and without a dataset filter, must
// end on the record a plain scan picks (the first in the searching index's
// order), with every field, and Next and Prior must go on from it in the
// dataset's own order.
TEST_F(KeysTest, LocateOnADeepTableEndsWhereAPlainScanDoes) {
    // This vector owns the text that the rows point to, so it must outlive them and stay unchanged
    // once the rows are built.
    std::vector<std::string> names;
    std::vector<TKeyRow> rows;
    constexpr int Count = 3000;
    names.reserve(Count);
    for (int i = 1; i <= Count; ++i) {
        char text[16];
        std::snprintf(text, sizeof(text), "n%04d", (i * 7919) % 600);
        // 7919 and 600 have no common factor, so each of the 600 names n0000 to n0599 occurs five
        // times in 3000 rows. The first row gets 7919 % 600 = 119, that is "n0119".
        names.emplace_back(text);
    }
    // The pointers are taken in a second loop, after names is complete, because growing the vector
    // could move the strings. Every 97th row gets no name, which makes 30 NULLs, and each of the
    // 50 groups gets 60 rows.
    for (int i = 1; i <= Count; ++i) {
        rows.push_back({i, (i * 37) % 50, i % 97 == 0 ? nullptr : names[static_cast<std::size_t>(i - 1)].c_str()});
    }
    MakeTable("Deep", rows);

    // Mirrors the ByGrp index on Grp and ID. As IDs are unique, the order has no ties and the
    // scan's result is definite.
    const auto byGrp = [](const TKeyRow* A, const TKeyRow* B) {
        return A->Grp != B->Grp ? A->Grp < B->Grp : A->ID < B->ID;
    };
    // Mirrors the name index: NULLs first, then the text by its bytes, with equal names in ID
    // order, which is also the order in which the records were appended.
    const auto byName = [](const TKeyRow* A, const TKeyRow* B) {
        // The empty strings only keep the comparison valid for null names. A null against a
        // non-null name is decided on the next line, and two nulls fall through to the ID.
        const std::string a = A->Name == nullptr ? "" : A->Name, b = B->Name == nullptr ? "" : B->Name;
        if ((A->Name == nullptr) != (B->Name == nullptr)) return A->Name == nullptr;
        return a != b ? a < b : A->ID < B->ID;
    };
    struct Call {
        const char* Value;  // null: NULL
        TLocateOptions Options;
    };
    // n0001's records all lie outside the dataset's filter.
    const Call calls[] = {{"n0123", 0},         {"n0599", 0}, {"n0000", 0}, {"n9999", 0}, {"N0123", 0}, {"n0001", 0},
                          {"n012", loPartialKey}, {"n05", loPartialKey}, {"n7", loPartialKey},
                          {"N0123", loCaseInsensitive}, {"N04", loCaseInsensitive | loPartialKey}, {nullptr, 0}};
    for (const bool filtered : {false, true}) {
        TTestTable table;
        table.Bind(Dir(), "Deep");
        table.IndexName = "ByGrp";
        table.Open();
        if (filtered) {
            table.SetFilter(u"Grp < 20");
            table.SetFilteredProperty(true);
        }
        // The dataset's own order, as a plain scan sees it.
        std::vector<const TKeyRow*> visible;
        // These are pointers into rows, which must not change from here on; the position lookup
        // further down relies on comparing their addresses.
        for (const TKeyRow& row : rows) {
            if (!filtered || row.Grp < 20) visible.push_back(&row);
        }
        std::sort(visible.begin(), visible.end(), byGrp);
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(filtered ? "filtered, " : "") + (call.Value ? call.Value : "NULL") +
                         ", options " + std::to_string(call.Options));
            const auto fold = [&](std::string Text) {
                if ((call.Options & loCaseInsensitive) != 0) {
                    // tolower is defined only for values that fit unsigned char (and EOF), hence
                    // the inner cast.
                    for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                return Text;
            };
            std::vector<const TKeyRow*> matches;
            for (const TKeyRow* row : visible) {
                if (call.Value == nullptr || row->Name == nullptr) {
                    if (call.Value == nullptr && row->Name == nullptr) matches.push_back(row);
                    continue;
                }
                const std::string stored = fold(row->Name), wanted = fold(call.Value);
                // With loPartialKey "n012" takes n0120 to n0129, while "n7" finds nothing, since
                // the names end at n0599.
                if ((call.Options & loPartialKey) != 0 ? stored.compare(0, wanted.size(), wanted) == 0
                                                       : stored == wanted) {
                    matches.push_back(row);
                }
            }
            // Case-sensitive searches go through the name index, the others
            // through a filter over the dataset's own order.
            std::sort(matches.begin(), matches.end(), (call.Options & loCaseInsensitive) != 0
                                                          ? std::function<bool(const TKeyRow*, const TKeyRow*)>(byGrp)
                                                          : std::function<bool(const TKeyRow*, const TKeyRow*)>(byName));
            table.First();
            // Starts on the eighth record, so that a failed search which slipped back to the first
            // one would be noticed.
            table.MoveBy(7);
            const int before = Id(table);
            const Variant value = call.Value == nullptr ? Variant::Null() : Variant(U16(call.Value));
            const bool found = table.Locate(u"Name", value, call.Options);
            // Must end the test on a difference, because front() below needs a non-empty list.
            ASSERT_EQ(found, !matches.empty());
            if (!found) {
                EXPECT_EQ(Id(table), before);
                continue;
            }
            // Here the exact record counts, not just any match. Unfiltered, "n0001" belongs to IDs
            // 479, 1079, 1679, 2279 and 2879, so the search must end on 479.
            const TKeyRow& expected = *matches.front();
            EXPECT_EQ(Id(table), expected.ID);
            EXPECT_EQ(table.FieldByName(u"Grp")->AsInteger(), expected.Grp);
            EXPECT_EQ(table.FieldByName(u"Name")->IsNull(), expected.Name == nullptr);
            EXPECT_EQ(UnicodeToAnsi(table.FieldByName(u"Name")->AsString()),
                      expected.Name == nullptr ? "" : expected.Name);
            // MakeTable never fills Notes, so anything but null would be left over from another
            // buffer.
            EXPECT_TRUE(table.FieldByName(u"Notes")->IsNull());
            // Finds the record by address, which works because matches and visible point to the
            // same elements of rows. The result is its position in the dataset's order.
            const auto at = std::find(visible.begin(), visible.end(), &expected) - visible.begin();
            table.Next();
            if (at + 1 == static_cast<std::ptrdiff_t>(visible.size())) {
                EXPECT_TRUE(table.Eof());
            } else {
                EXPECT_EQ(Id(table), visible[static_cast<std::size_t>(at + 1)]->ID);
                // Returns to the record found, so that the Prior below starts from it. In the
                // other branch Next ran into the end and the dataset is still on that last record.
                table.Prior();
                EXPECT_EQ(Id(table), expected.ID);
            }
            table.Prior();
            // The first record in the dataset's order has no predecessor, so Prior must report the
            // beginning there.
            if (at == 0) {
                EXPECT_TRUE(table.Bof());
            } else {
                EXPECT_EQ(Id(table), visible[static_cast<std::size_t>(at - 1)]->ID);
            }
        }
    }
}

}  // namespace
}  // namespace dataset_test
