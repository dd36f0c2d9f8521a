// Helpers of the key search tests: a table of people (ID, Name, Grp, City)
// with an index on (Grp, ID), a case-sensitive one on Name, a non-unique one
// on Grp and a case-insensitive non-unique one on City, created through a
// cursor; records written with their keys in every index; the names met when
// walking the active index from the cursor's position.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/cursor/tables/tables_test_support.h"

namespace search_test {

using namespace vorkelen;
using namespace tables_test;
using cursor_test::Field;

inline constexpr uint8_t ByGrpID = 1;
inline constexpr uint8_t ByName = 2;
inline constexpr uint8_t ByGrp = 3;
inline constexpr uint8_t ByCity = 4;

struct TPerson {
    int32_t ID;
    const char* Name;
    int32_t Grp;
    const char* City;  // null: no value
};

class SearchTest : public cursor_test::CursorTest {
protected:
    // The fields of "People" (ID, Name, Grp, City), without indexes.
    static TDefinition PeopleFields(int32_t PageSize) {
        TDefinition definition;
        definition.PageSize = PageSize;
        definition.Add(Field("ID", vorkelcn::dtInteger));
        definition.Add(Field("Name", vorkelcn::dtString, 0, 20));
        definition.Add(Field("Grp", vorkelcn::dtInteger));
        definition.Add(Field("City", vorkelcn::dtString, 0, 20));
        return definition;
    }

    // Creates "People" and returns an exclusive cursor open on it.
    TVORKELCursor& OpenPeople(int32_t PageSize = 4096) {
        TDefinition definition = PeopleFields(PageSize);
        definition.AddIndex("ByGrpID", {3, 1}, true);
        definition.AddIndex("ByName", {2}, true);
        definition.AddIndex("ByGrp", {3}, false);
        definition.AddIndex("ByCity", {4}, false, true);
        CreateThrough(NewCursor("People", true), definition);
        return Open("People", true);
    }

    std::vector<uint8_t> Buffer(TVORKELCursor& Cursor, const TPerson& Person) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        Cursor.PutField(1, buffer.data(), &Person.ID, false, false);
        Cursor.PutField(2, buffer.data(), Person.Name, false, false);
        Cursor.PutField(3, buffer.data(), &Person.Grp, false, false);
        Cursor.PutField(4, buffer.data(), Person.City, false, false);
        return buffer;
    }

    // Writes the record and its key in every index; the cursor keeps its
    // index and its range state is brought up to date.
    void Add(TVORKELCursor& Cursor, const TPerson& Person) {
        std::vector<uint8_t> buffer = Buffer(Cursor, Person);
        TVORKELCursor::PutRecordID(++lastID_, buffer.data());
        const int32_t number = WriteRecord(Cursor, buffer);
        const uint8_t active = Cursor.GetIndexPos();
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        for (uint8_t position = 0; position <= ByCity; ++position) {
            Cursor.SelectIndexPosition(position);
            Cursor.GetKeyValues(buffer.data(), key.data());
            Cursor.InsertKey(key.data(), number);
        }
        Cursor.SelectIndexPosition(active);
        Cursor.GetTableManager()->FlushBuffers(true, true, true, false, false);
    }

    void AddAll(TVORKELCursor& Cursor, const std::vector<TPerson>& People) {
        for (const TPerson& person : People) Add(Cursor, person);
        Cursor.ResetRange();
    }

    static std::string Name(TVORKELCursor& Cursor, const uint8_t* Record) {
        std::array<char, 32> text{};
        bool blank = false;
        Cursor.GetField(2, Record, text.data(), blank);
        return blank ? std::string() : std::string(text.data());
    }
    static std::string CurrentName(TVORKELCursor& Cursor) { return Name(Cursor, Cursor.GetCurrentRecord()->Buffer()); }

    // The names from the first to the last record of the range, in the order
    // of the active index.
    static std::vector<std::string> NamesInOrder(TVORKELCursor& Cursor) {
        std::vector<std::string> names;
        Cursor.MoveToFirst();
        if (Cursor.GetIsBOF() && Cursor.GetIsEOF()) return names;
        do {
            Cursor.RefreshCurrentRecord(1);
            names.push_back(CurrentName(Cursor));
        } while (Cursor.GetRangeInEffect() ? Cursor.StepNextKeyInRange() : Cursor.StepNextKey());
        return names;
    }

    int32_t lastID_ = 0;
};

inline const std::vector<TPerson>& SamplePeople() {
    static const std::vector<TPerson> people = {
        {1, "Carol", 2, "Osaka"},  {2, "Alice", 1, "Tokyo"},  {3, "Dana", 2, "kyoto"},
        {4, "Bob", 3, "OSAKA"},    {5, "Daisuke", 2, nullptr}, {6, "Eve", 1, "Nara"},
        {7, "Frank", 4, "tokyo"},
    };
    return people;
}

}  // namespace search_test
