// Point reads by key through an index cache far smaller than the indexes, so
// that nearly every page of a descent is read from the file again: every
// record found through every kind of index (keys stored whole, the three key
// compressions, duplicates, a case-insensitive text, a descending field, no
// key statistics), read back whole, and every index walked in its order, on
// small pages (deep trees with internal pages) and on large ones.
#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/data_file.h"
#include "platform/core/byte_image.h"
#include "tests/engine/cursor/search/search_test_support.h"

namespace search_test {
namespace {

struct TRow {
    int32_t RecordID = 0;
    int32_t ID = 0;
    std::string Name;
    int32_t Grp = 0;
    std::optional<std::string> City;
};

struct TIndexKind {
    const char* Name;
    std::vector<int16_t> Fields;
    bool Unique;
    bool CaseInsensitive;
    bool Descending;  // on the first field
    vorkelcn::TIndexCompression Compression;
    bool NoKeyStatistics;
    // Index order of two rows, from the rules of the kind alone.
    bool (*Less)(const TRow&, const TRow&);
    // Rows a lookup by this index treats as the same key.
    bool (*Same)(const TRow&, const TRow&);
};

std::string Upper(const std::optional<std::string>& Text) {
    std::string upper = Text.value_or("");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

const std::vector<TIndexKind>& Kinds() {
    static const std::vector<TIndexKind> kinds = {
        {"ByName", {2}, true, false, false, vorkelcn::icNone, false,
         [](const TRow& A, const TRow& B) { return A.Name < B.Name; },
         [](const TRow& A, const TRow& B) { return A.Name == B.Name; }},
        {"ByGrp", {3}, false, false, false, vorkelcn::icFull, false,
         [](const TRow& A, const TRow& B) { return std::tie(A.Grp, A.RecordID) < std::tie(B.Grp, B.RecordID); },
         [](const TRow& A, const TRow& B) { return A.Grp == B.Grp; }},
        {"ByCity", {4}, false, true, false, vorkelcn::icDuplicateByte, false,
         [](const TRow& A, const TRow& B) {
             return std::make_tuple(A.City.has_value(), Upper(A.City), A.RecordID) <
                    std::make_tuple(B.City.has_value(), Upper(B.City), B.RecordID);
         },
         [](const TRow& A, const TRow& B) { return A.City.has_value() == B.City.has_value() && Upper(A.City) == Upper(B.City); }},
        {"ByGrpDescID", {3, 1}, true, false, true, vorkelcn::icTrailingByte, false,
         [](const TRow& A, const TRow& B) { return std::make_tuple(-A.Grp, A.ID) < std::make_tuple(-B.Grp, B.ID); },
         [](const TRow& A, const TRow& B) { return A.Grp == B.Grp && A.ID == B.ID; }},
        {"ByIDNoCounts", {1}, true, false, false, vorkelcn::icNone, true,
         [](const TRow& A, const TRow& B) { return A.ID < B.ID; },
         [](const TRow& A, const TRow& B) { return A.ID == B.ID; }},
    };
    return kinds;
}

class PointReadTest : public SearchTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        saved_ = GetEngineManager().MaxIndexBufferSize();
    }
    void TearDown() override {
        SearchTest::TearDown();
        GetEngineManager().SetMaxIndexBufferSize(saved_);
    }

    static std::vector<TRow> MakeRows(int32_t Count) {
        static const char* const cities[] = {"Osaka", "OSAKA", "osaka", "Kyoto", "KYOTO", "Nara", "Nara Park", "Kobe"};
        std::vector<TRow> rows;
        std::mt19937 random(11);
        std::vector<int32_t> ids(static_cast<std::size_t>(Count));
        std::iota(ids.begin(), ids.end(), 1);
        std::shuffle(ids.begin(), ids.end(), random);
        for (int32_t i = 0; i < Count; ++i) {
            TRow row;
            row.RecordID = i + 1;
            row.ID = ids[static_cast<std::size_t>(i)] * 3 - 1000;
            // Names that share long prefixes and end at different lengths.
            row.Name = "Name";
            for (int32_t v = ids[static_cast<std::size_t>(i)]; v > 0; v /= 5) row.Name += static_cast<char>('a' + v % 5);
            row.Grp = static_cast<int32_t>(random() % 41) - 20;
            if (random() % 9 != 0) row.City = std::string(cities[random() % 8]);
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<uint8_t> RecordOf(TVORKELCursor& Cursor, const TRow& Row) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        Cursor.PutField(1, buffer.data(), &Row.ID, false, false);
        Cursor.PutField(2, buffer.data(), Row.Name.c_str(), false, false);
        Cursor.PutField(3, buffer.data(), &Row.Grp, false, false);
        if (Row.City) Cursor.PutField(4, buffer.data(), Row.City->c_str(), false, false);
        TVORKELCursor::PutRecordID(Row.RecordID, buffer.data());
        return buffer;
    }

    // Creates the table with every kind of index and writes the rows and
    // their keys; returns the cursor, open exclusively.
    TVORKELCursor& Build(int32_t PageSize, const std::vector<TRow>& Rows) {
        TDefinition definition = PeopleFields(PageSize);
        for (const TIndexKind& kind : Kinds()) {
            definition.AddIndex(kind.Name, kind.Fields, kind.Unique, kind.CaseInsensitive);
            TVORKELIndexDefinition& index = definition.Indexes[definition.IndexCount];
            index.KeyCompressionType = kind.Compression;
            index.NoKeyStatistics = kind.NoKeyStatistics;
            index.KeyDescending = kind.Descending;
            index.KeyDescendingFields[0] = kind.Descending;
        }
        CreateThrough(NewCursor("Points", true), definition);
        TVORKELCursor& cursor = Open("Points", true);
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        for (const TRow& row : Rows) {
            const std::vector<uint8_t> buffer = RecordOf(cursor, row);
            const int32_t number = WriteRecord(cursor, buffer);
            numbers_.push_back(number);
            for (uint8_t position = 0; position <= Kinds().size(); ++position) {
                cursor.SelectIndexPosition(position);
                cursor.GetKeyValues(buffer.data(), key.data());
                cursor.InsertKey(key.data(), number);
            }
        }
        cursor.GetTableManager()->FlushBuffers(true, true, true, false, false);
        return cursor;
    }

    int32_t saved_ = 0;
    // The record number each row was written to, in row order.
    std::vector<int32_t> numbers_;
};

TEST_P(PointReadTest, EveryRecordIsFoundWholeThroughEveryIndexOfASmallCache) {
    {
        const int32_t pageSize = GetParam();
        // Two pages of index cache at most, whatever the page size.
        GetEngineManager().SetMaxIndexBufferSize(2 * pageSize);
        const std::vector<TRow> rows = MakeRows(pageSize == 1024 ? 1500 : 4000);
        TVORKELCursor& built = Build(pageSize, rows);
        Free(built);
        TVORKELCursor& cursor = Open("Points", true);
        std::vector<std::vector<uint8_t>> records;
        // Each record as stored: the row's fields and the number of the
        // slot it was written to.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            records.push_back(RecordOf(cursor, rows[i]));
            platform::WriteLE<int32_t>(records.back().data(), vorkelcn::RecordOffset::Number, numbers_[i]);
        }
        std::vector<uint8_t> read(cursor.GetRecordSize());

        std::mt19937 random(5);
        std::vector<std::size_t> order(rows.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t k = 0; k < Kinds().size(); ++k) {
            const TIndexKind& kind = Kinds()[k];
            SCOPED_TRACE(kind.Name);
            cursor.SetIndexPos(static_cast<uint8_t>(k + 1));

            // The walk in index order, record by record.
            std::vector<std::size_t> sorted(rows.size());
            std::iota(sorted.begin(), sorted.end(), std::size_t{0});
            std::stable_sort(sorted.begin(), sorted.end(),
                             [&](std::size_t A, std::size_t B) { return kind.Less(rows[A], rows[B]); });
            std::vector<int32_t> expectedWalk;
            for (std::size_t i : sorted) expectedWalk.push_back(rows[i].RecordID);
            std::vector<int32_t> walk;
            cursor.SetToBegin();
            while (cursor.GetNextRecord(read.data()) == 0) walk.push_back(TVORKELCursor::GetRecordID(read.data()));
            ASSERT_EQ(walk, expectedWalk);

            // Each record looked up by its own key: the first row of the
            // same key in index order comes back, every byte of it, and the
            // cursor's position in the index (summed from the key counts of
            // the pages passed on the way down) is that row's place in the
            // index order, where the index keeps key counts.
            int32_t wrong = 0;
            std::vector<std::size_t> firstOf(rows.size());
            for (std::size_t i : order) {
                std::size_t first = i;
                int32_t place = 0;
                for (std::size_t j : sorted) {
                    ++place;
                    if (kind.Same(rows[j], rows[i])) {
                        first = j;
                        break;
                    }
                }
                firstOf[i] = first;
                std::fill(read.begin(), read.end(), uint8_t{0xEE});
                const bool found = cursor.Find(false, records[i].data(), 0, false, 0, read.data());
                if (!found || read != records[first]) {
                    ADD_FAILURE() << "record " << rows[i].RecordID << " found " << found << ", read record "
                                  << TVORKELCursor::GetRecordID(read.data()) << " where "
                                  << rows[first].RecordID << " was expected; first differing byte "
                                  << (std::mismatch(read.begin(), read.end(), records[first].begin()).first - read.begin())
                                  << " of " << read.size() << ", physical " << cursor.GetPhysicalRecordSize();
                    if (++wrong == 5) break;
                } else if (!kind.NoKeyStatistics && cursor.GetSequenceNumber() != place) {
                    ADD_FAILURE() << "record " << rows[i].RecordID << " at position " << cursor.GetSequenceNumber()
                                  << " where " << place << " was expected";
                    if (++wrong == 5) break;
                }
            }

            // The same lookups by a key given whole, built from the record.
            std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
            for (std::size_t n = 0; n < order.size(); n += 7) {
                const std::size_t i = order[n];
                cursor.GetKeyValues(records[i].data(), key.data());
                std::fill(read.begin(), read.end(), uint8_t{0xEE});
                const bool found = cursor.Find(true, key.data(), 0, false, 0, read.data());
                ASSERT_TRUE(found) << "record " << rows[i].RecordID;
                ASSERT_EQ(read, records[firstOf[i]]) << "record " << rows[i].RecordID;
            }
        }

        // Keys between and beyond the stored ones are not found.
        TRow missing = rows.front();
        missing.Name = "Name~";
        missing.ID = static_cast<int32_t>(rows.size()) * 3 + 7;
        missing.Grp = 99;
        missing.City = "Sapporo";
        const std::vector<uint8_t> absent = RecordOf(cursor, missing);
        for (std::size_t k = 0; k < Kinds().size(); ++k) {
            cursor.SetIndexPos(static_cast<uint8_t>(k + 1));
            EXPECT_FALSE(cursor.Find(false, absent.data(), 0, false, 0, read.data())) << Kinds()[k].Name;
        }
        Free(cursor);
    }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, PointReadTest, ::testing::Values(1024, 8192));

}  // namespace
}  // namespace search_test
