// An index added to a table holds what the same index kept record by record
// holds: every key with its record number, in order, and every lookup
// answer. The build reads the records in long runs of the data file, past
// the block cache, and deciphers them there; the cases cover what such a
// read must get right: free slots of deleted records, records edited and
// appended by the exclusive cursor without a forced flush (the build writes
// them out first) beside deletes flushed earlier, plain and enciphered
// tables, byte order, a locale's collation and case-insensitive keys,
// duplicate and null names, and memos. OptimizeTable, which reads its
// source and its new table the same way, keeps every record and a sound index.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/cursor/indexes/indexes_test_support.h"

namespace {

using namespace indexes_test;

struct TCase {
    const char* Name;
    int32_t LocaleID;
    bool Encrypted;
    std::vector<int16_t> Fields;
    bool Unique;
    bool CaseInsensitive;
    bool Descending;
    vorkelcn::TIndexCompression Compression;
};

const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        {"plain, byte order, duplicates", 0, false, {2}, false, false, false, vorkelcn::icNone},
        {"enciphered, byte order, duplicates", 0, true, {2}, false, false, false, vorkelcn::icFull},
        {"plain, locale collation", 0x0409, false, {2}, false, false, false, vorkelcn::icDuplicateByte},
        {"enciphered, locale collation, case-insensitive", 0x0409, true, {2}, false, true, false, vorkelcn::icFull},
        {"enciphered, unique descending Name, ID", 0, true, {2, 1}, true, false, true, vorkelcn::icTrailingByte},
        {"plain, locale collation, unique Name, ID", 0x0409, false, {2, 1}, true, true, false, vorkelcn::icNone},
    };
    return cases;
}

TVORKELIndexDefinition DefinitionOf(const TCase& Case) {
    TVORKELIndexDefinition index;
    index.IndexName = "ByName";
    index.KeyUnique = Case.Unique;
    index.KeyCaseInsensitive = Case.CaseInsensitive;
    index.KeyDescending = Case.Descending;
    index.KeyCompressionType = Case.Compression;
    for (std::size_t i = 0; i < Case.Fields.size(); ++i) {
        index.KeyFields[i] = Case.Fields[i];
        index.KeyDescendingFields[i] = Case.Descending;
    }
    index.KeyFieldCount = static_cast<uint8_t>(Case.Fields.size());
    return index;
}

// Record I: names that repeat in several letter cases and with accents'
// plain neighbours, a null name every 13th, and a memo every 4th.
TRow RowOf(int32_t I) {
    static const char* const names[] = {"apple", "Apple", "APPLE", "apples", "banana", "Banana", "cote",
                                        "Cote",  "coTe",  "zebra", "Zebra",  "a b",    "a-b",    "ab"};
    std::string name = I % 13 == 0 ? std::string("<null>") : std::string(names[(I * 5) % 14]) + std::to_string(I % 9);
    std::string notes = I % 4 == 0 ? "note " + std::to_string(I) + std::string(static_cast<std::size_t>(I % 300), 'n')
                                   : std::string();
    return TRow(I, name, notes);
}

class IndexPassTest : public IndexesTest {
protected:
    static constexpr const char* Password = "pass-9";

    void Create(const std::string& Name, const TCase& Case, bool WithIndex) {
        TDefinition definition = BasicDefinition(true);
        definition.PageSize = 1024;
        definition.LocaleID = Case.LocaleID;
        definition.Encrypted = Case.Encrypted;
        definition.Password = Case.Encrypted ? Password : "";
        if (Case.Encrypted) S().Session().AddPassword(Password);
        if (WithIndex) {
            definition.Indexes[1] = DefinitionOf(Case);
            definition.IndexCount = 1;
        }
        CreateThrough(NewCursor(Name, true), definition);
    }
    // Walks the table in record-ID order and calls Act with each record's ID.
    static void ForEachRecord(TVORKELCursor& Cursor, const std::function<void(int32_t, std::vector<uint8_t>&)>& Act) {
        Cursor.SetIndexPos(0);
        Cursor.SetToBegin();
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        while (Cursor.GetNextRecord(buffer.data()) == 0) {
            int32_t id = 0;
            bool blank = false;
            Cursor.GetField(FieldID, buffer.data(), &id, blank);
            Act(id, buffer);
        }
    }
    // The same changes on either table: records 1 to 1500 with every 11th
    // deleted, flushed; then, without a forced flush, every 7th deleted,
    // every 5th renamed and 300 more appended.
    static void Change(TVORKELCursor& Cursor) {
        for (int32_t i = 1; i <= 1500; ++i) Append(Cursor, RowOf(i));
        ForEachRecord(Cursor, [&](int32_t ID, std::vector<uint8_t>& Buffer) {
            if (ID % 11 == 0) Cursor.DeleteRecord(Buffer.data(), false);
        });
        Cursor.FlushBuffers(true, false, true, true, true);
        ForEachRecord(Cursor, [&](int32_t ID, std::vector<uint8_t>& Buffer) {
            if (ID % 7 == 0) {
                Cursor.DeleteRecord(Buffer.data(), false);
            } else if (ID % 5 == 0) {
                ASSERT_EQ(Cursor.GetCurrentRecord(Buffer.data(), true), 0);
                std::array<char, 21> text{};
                const std::string name = (ID % 2 == 0 ? "Renamed" : "renamed") + std::to_string(ID % 17);
                std::memcpy(text.data(), name.data(), name.size());
                Cursor.PutField(FieldName, Buffer.data(), text.data(), false, false);
                Cursor.ModifyRecord(Buffer.data(), true, false, false);
            }
        });
        for (int32_t i = 1501; i <= 1800; ++i) Append(Cursor, RowOf(i));
    }
    // Every entry of index position 1 in order: the key's bytes and the
    // record number, then the record's ID, name and memo.
    static std::vector<std::string> Entries(TVORKELCursor& Cursor) {
        Cursor.SetIndexPos(1);
        Cursor.SetToBegin();
        std::vector<std::string> entries;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        while (Cursor.GetNextRecord(buffer.data()) == 0) {
            std::string entry;
            const uint8_t* key = Cursor.GetCurrentKey();
            for (uint16_t i = 0; key != nullptr && i < Cursor.GetKeySize(); ++i) {
                char hex[3];
                std::snprintf(hex, sizeof(hex), "%02x", key[i]);
                entry += hex;
            }
            entry += " #" + std::to_string(Cursor.GetRecordNumber()) + " " + Describe(Cursor, buffer.data());
            entries.push_back(entry);
        }
        return entries;
    }
    // ID, name and memo of a record.
    static std::string Describe(TVORKELCursor& Cursor, uint8_t* Buffer) {
        int32_t id = 0;
        bool blank = false;
        Cursor.GetField(FieldID, Buffer, &id, blank);
        std::array<char, 21> text{};
        bool nameBlank = false;
        Cursor.GetField(FieldName, Buffer, text.data(), nameBlank);
        int32_t size = 0;
        Cursor.OpenBlob(FieldNotes, Buffer, 1, false, false, size);
        std::string notes(static_cast<std::size_t>(size), '\0');
        int32_t actual = 0;
        if (size > 0) Cursor.GetBlob(FieldNotes, Buffer, 0, notes.data(), size, actual, false);
        Cursor.FreeBlob(FieldNotes, Buffer, false, false);
        return std::to_string(id) + ":" + (nameBlank ? "<null>" : text.data()) + ":" + notes;
    }
    // What each live record's own key finds through index position 1, and
    // what keys no record has find with a soft seek.
    static std::vector<std::string> Lookups(TVORKELCursor& Cursor) {
        std::vector<std::vector<uint8_t>> records;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetIndexPos(0);
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(buffer.data()) == 0) records.push_back(buffer);
        Cursor.SetIndexPos(1);
        std::vector<std::string> found;
        std::vector<uint8_t> key(vorkelcn::MaxKeyBufferSize);
        auto answer = [&](bool Hit) {
            std::vector<uint8_t> current(Cursor.GetRecordSize());
            if (!Hit || Cursor.GetCurrentRecord(current.data(), false) != 0) return std::string("none");
            return Describe(Cursor, current.data());
        };
        for (std::vector<uint8_t>& record : records) {
            Cursor.GetKeyValues(record.data(), key.data());
            found.push_back(Describe(Cursor, record.data()) + " -> " + answer(Cursor.FindKey(key.data(), false, false)));
        }
        // Names between the stored ones: the next record in key order.
        for (const char* name : {"a", "apple", "applez", "b", "cotf", "Renamed99", "zzz"}) {
            std::vector<uint8_t> probe = NewBuffer(Cursor);
            std::array<char, 21> text{};
            std::memcpy(text.data(), name, std::strlen(name));
            Cursor.PutField(FieldName, probe.data(), text.data(), false, false);
            Cursor.GetKeyValues(probe.data(), key.data());
            found.push_back(std::string(name) + " ~> " + answer(Cursor.FindKey(key.data(), true, false)));
        }
        return found;
    }
    // ID, name and memo of every record in record-ID order.
    static std::vector<std::string> Contents(TVORKELCursor& Cursor) {
        std::vector<std::string> rows;
        ForEachRecord(Cursor, [&](int32_t, std::vector<uint8_t>& Buffer) { rows.push_back(Describe(Cursor, Buffer.data())); });
        return rows;
    }
    bool Verified(const std::string& Name) {
        TVORKELCursor& cursor = NewCursor(Name, true);
        const bool sound = cursor.RepairTable(true, false, false, false, false, false);
        Free(cursor);
        return sound;
    }
};

TEST_F(IndexPassTest, AnIndexAddedAfterUnflushedChangesEqualsOneKeptRecordByRecord) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const std::string suffix = std::to_string(&c - Cases().data());
        Create("Kept" + suffix, c, true);
        Create("Added" + suffix, c, false);
        TVORKELCursor& kept = Open("Kept" + suffix, true);
        TVORKELCursor& added = Open("Added" + suffix, true);
        Change(kept);
        Change(added);
        TVORKELIndexDefinition definition = DefinitionOf(c);
        added.AddSecondaryIndex(definition, false, false, false);
        ASSERT_EQ(added.GetRecordCount(), kept.GetRecordCount());
        const std::vector<std::string> keptEntries = Entries(kept);
        ASSERT_GT(keptEntries.size(), 1000u);
        EXPECT_EQ(Entries(added), keptEntries);
        EXPECT_EQ(Lookups(added), Lookups(kept));
        Free(added);
        Free(kept);
        // Written and read back by a cursor of its own.
        TVORKELCursor& keptAgain = Open("Kept" + suffix, true);
        TVORKELCursor& addedAgain = Open("Added" + suffix, true);
        EXPECT_EQ(Entries(addedAgain), Entries(keptAgain));
        EXPECT_EQ(Lookups(addedAgain), Lookups(keptAgain));
        Free(addedAgain);
        Free(keptAgain);
        EXPECT_TRUE(Verified("Added" + suffix));
        if (HasFailure()) return;
    }
}

// OptimizeTable rewrites the same tables, with the index in place, after
// the same changes: every record keeps its fields and memo, the index
// gives them in the same order and finds each by its key, and the table
// verifies.
TEST_F(IndexPassTest, AnOptimizedTableKeepsEveryRecordAndASoundIndex) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const std::string name = "Opt" + std::to_string(&c - Cases().data());
        Create(name, c, true);
        TVORKELCursor& cursor = Open(name, true);
        Change(cursor);
        const std::vector<std::string> contents = Contents(cursor);
        const std::vector<std::string> lookups = Lookups(cursor);
        std::vector<std::string> ordered;
        for (const std::string& entry : Entries(cursor)) ordered.push_back(entry.substr(entry.find(' ', entry.find('#'))));
        Free(cursor);
        TVORKELCursor& optimize = NewCursor(name, true);
        EXPECT_EQ(optimize.OptimizeTable("ByName", true, false), static_cast<int32_t>(contents.size()));
        Free(optimize);
        TVORKELCursor& after = Open(name, true);
        EXPECT_EQ(after.GetPhysicalRecordsUsed(), static_cast<int32_t>(contents.size()));
        EXPECT_EQ(Contents(after), contents);
        EXPECT_EQ(Lookups(after), lookups);
        std::vector<std::string> orderedAfter;
        for (const std::string& entry : Entries(after)) {
            orderedAfter.push_back(entry.substr(entry.find(' ', entry.find('#'))));
        }
        EXPECT_EQ(orderedAfter, ordered);
        Free(after);
        EXPECT_TRUE(Verified(name));
        if (HasFailure()) return;
    }
}

}  // namespace
