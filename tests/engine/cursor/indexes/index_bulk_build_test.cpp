// An index added to a filled table is written from its sorted keys; it must
// answer exactly as the same index kept record by record while the records
// were appended: the same order both ways, the same finds and positions by
// sequence number, the same verify result, and the same again after later
// appends and deletes split and merge its pages. A build that fails or is
// killed half-way leaves the table as it was.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/os/files/os_fault_plan.h"
#include "tests/engine/cursor/indexes/indexes_test_support.h"

namespace {

using namespace indexes_test;
using tables_test::TDefinition;

constexpr uint16_t FieldAmount = 3;

// ID, Name (NULL every 11th, few distinct values in mixed case) and Amount
// (duplicates, negative values) of record I.
struct TValues {
    int32_t ID;
    std::string Name;
    double Amount;
};

TValues ValuesOf(int32_t I) {
    static const char* const names[] = {"apple", "Apple", "APPLE", "banana", "Cherry", "cherry", "date", "Eel"};
    std::string name = I % 11 == 0 ? std::string("<null>") : std::string(names[(I * 7) % 8]) + std::to_string(I % 37);
    return {I * 7919 % 100003, name, static_cast<double>((I * 13) % 97) - 40.5};
}

struct TKeyKind {
    const char* Name;
    std::vector<int16_t> Fields;
    bool Unique;
    bool CaseInsensitive;
    bool Descending;
    vorkelcn::TIndexCompression Compression;
    bool NoKeyStatistics;
};

const std::vector<TKeyKind>& KeyKinds() {
    static const std::vector<TKeyKind> kinds = {
        {"duplicates and NULLs", {2}, false, false, false, vorkelcn::icNone, false},
        {"case-insensitive, full compression", {2}, false, true, false, vorkelcn::icFull, false},
        {"descending amounts, duplicate-byte compression", {3}, false, false, true, vorkelcn::icDuplicateByte, false},
        {"unique descending ID", {1}, true, false, true, vorkelcn::icTrailingByte, false},
        {"unique compound Name, ID", {2, 1}, true, false, false, vorkelcn::icFull, false},
        {"compound Amount, Name without key statistics", {3, 2}, false, false, false, vorkelcn::icNone, true},
    };
    return kinds;
}

TVORKELIndexDefinition DefinitionOf(const TKeyKind& Kind) {
    TVORKELIndexDefinition index;
    index.IndexName = "ByKey";
    index.KeyUnique = Kind.Unique;
    index.KeyCaseInsensitive = Kind.CaseInsensitive;
    index.KeyDescending = Kind.Descending;
    index.KeyCompressionType = Kind.Compression;
    index.NoKeyStatistics = Kind.NoKeyStatistics;
    for (std::size_t i = 0; i < Kind.Fields.size(); ++i) {
        index.KeyFields[i] = Kind.Fields[i];
        index.KeyDescendingFields[i] = Kind.Descending;
    }
    index.KeyFieldCount = static_cast<uint8_t>(Kind.Fields.size());
    return index;
}

class IndexBulkBuildTest : public IndexesTest {
protected:
    static TDefinition Shape() {
        TDefinition definition = tables_test::BasicDefinition(false);
        definition.Add(cursor_test::Field("Amount", vorkelcn::dtFloat));
        // Small pages: a few thousand keys make a tree of three levels.
        definition.PageSize = 1024;
        return definition;
    }
    static void Put(TVORKELCursor& Cursor, const TValues& Values) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        Cursor.PutField(FieldID, buffer.data(), &Values.ID, false, false);
        std::array<char, 21> text{};
        std::memcpy(text.data(), Values.Name.data(), std::min<std::size_t>(Values.Name.size(), 20));
        Cursor.PutField(FieldName, buffer.data(), Values.Name == "<null>" ? nullptr : text.data(), false, false);
        Cursor.PutField(FieldAmount, buffer.data(), &Values.Amount, false, false);
        Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
    }
    // Every field of a record, as text.
    static std::string Text(TVORKELCursor& Cursor, const uint8_t* Buffer) {
        int32_t id = 0;
        bool blank = false;
        Cursor.GetField(FieldID, Buffer, &id, blank);
        std::array<char, 21> name{};
        bool nameBlank = false;
        Cursor.GetField(FieldName, Buffer, name.data(), nameBlank);
        double amount = 0;
        Cursor.GetField(FieldAmount, Buffer, &amount, blank);
        char line[96];
        std::snprintf(line, sizeof(line), "%d:%s:%.17g", id, nameBlank ? "<null>" : name.data(), amount);
        return line;
    }
    // The records in the order of index position 1, forwards and backwards.
    static std::vector<std::string> Walk(TVORKELCursor& Cursor, bool Backwards) {
        Cursor.SetIndexPos(1);
        std::vector<std::string> rows;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        if (Backwards) {
            Cursor.SetToEnd();
            while (Cursor.GetPriorRecord(buffer.data()) == 0) rows.push_back(Text(Cursor, buffer.data()));
        } else {
            Cursor.SetToBegin();
            while (Cursor.GetNextRecord(buffer.data()) == 0) rows.push_back(Text(Cursor, buffer.data()));
        }
        return rows;
    }
    // What each record's own key finds (the record and its sequence number),
    // and the record at every 97th sequence number.
    static std::vector<std::string> Finds(TVORKELCursor& Cursor) {
        Cursor.SetIndexPos(1);
        std::vector<std::string> found;
        std::vector<std::vector<uint8_t>> records;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetIndexPos(0);
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(buffer.data()) == 0) records.push_back(buffer);
        Cursor.SetIndexPos(1);
        std::vector<uint8_t> key(vorkelcn::MaxKeyBufferSize);
        for (const std::vector<uint8_t>& record : records) {
            Cursor.GetKeyValues(record.data(), key.data());
            const bool hit = Cursor.FindKey(key.data(), false, false);
            std::vector<uint8_t> current(Cursor.GetRecordSize());
            const bool read = hit && Cursor.GetCurrentRecord(current.data(), false) == 0;
            const std::string text = read ? Text(Cursor, current.data()) : std::string("missing");
            found.push_back(Text(Cursor, record.data()) + " -> " + text);
        }
        const int32_t count = Cursor.GetRecordCount();
        for (int32_t n = 1; n <= count; n += 97) {
            Cursor.SetToSequenceNumber(n);
            std::vector<uint8_t> current(Cursor.GetRecordSize());
            const bool read = Cursor.GetCurrentRecord(current.data(), false) == 0;
            found.push_back("#" + std::to_string(n) + " " + (read ? Text(Cursor, current.data()) : "none"));
        }
        return found;
    }
    // Appends Count records from First on, then deletes every fifth record
    // of the physical order.
    void Change(const std::string& Name, int32_t First, int32_t Count) {
        TVORKELCursor& Cursor = Open(Name, true);
        for (int32_t i = First; i < First + Count; ++i) {
            TValues values = ValuesOf(i);
            values.ID += 200000;
            Put(Cursor, values);
        }
        Cursor.SetIndexPos(0);
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        int32_t n = 0;
        while (Cursor.GetNextRecord(buffer.data()) == 0) {
            if (++n % 5 == 0) Cursor.DeleteRecord(buffer.data(), false);
        }
        Cursor.FlushBuffers(true, false, true, true, true);
        Free(Cursor);
    }
    // The verify result of a table closed in this session.
    bool Verified(const std::string& Name) {
        TVORKELCursor& cursor = NewCursor(Name, true);
        const bool sound = cursor.RepairTable(true, false, false, false, false, false);
        Free(cursor);
        return sound;
    }
    // Appends records 1 to Count, then deletes every fifth of them; with
    // LiveOnly appends only the records the deletes would keep.
    static void Fill(TVORKELCursor& Cursor, int32_t Count, bool LiveOnly) {
        for (int32_t i = 1; i <= Count; ++i) {
            if (!LiveOnly || i % 5 != 0) Put(Cursor, ValuesOf(i));
        }
        if (LiveOnly) return;
        Cursor.SetIndexPos(0);
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        int32_t n = 0;
        while (Cursor.GetNextRecord(buffer.data()) == 0) {
            if (++n % 5 == 0) Cursor.DeleteRecord(buffer.data(), false);
        }
        Cursor.FlushBuffers(true, false, true, true, true);
    }
    // The shape with Kind's index at position 1 and a second one, on
    // Amount and Name, at position 2.
    static TDefinition Indexed(const TKeyKind& Kind) {
        TDefinition definition = Shape();
        definition.Indexes[1] = DefinitionOf(Kind);
        definition.Indexes[2] = DefinitionOf(KeyKinds()[5]);
        definition.Indexes[2].IndexName = "Second";
        definition.IndexCount = 2;
        return definition;
    }
    // Alters table Name, closed, to Definition.
    void AlterTo(const std::string& Name, TDefinition& Definition) {
        TVORKELCursor& cursor = NewCursor(Name, true);
        std::vector<vorkelcn::pVORKELFieldDefinition> fields;
        for (auto& field : Definition.Fields) fields.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexes{};
        for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = &Definition.Indexes[i];
        try {
            cursor.AlterTable(Definition.LocaleID, 1, 0, false, {}, Definition.Description, Definition.PageSize,
                              Definition.BlockSize, -1, nullptr, {}, {}, true, true, true,
                              static_cast<uint16_t>(fields.size()), fields.data(), Definition.IndexCount,
                              indexes.data());
        } catch (...) {
            Free(cursor);
            throw;
        }
        Free(cursor);
    }
    void ExpectSame(const std::string& Bulk, const std::string& Kept, const std::string& When) {
        SCOPED_TRACE(When);
        TVORKELCursor& bulk = Open(Bulk, true);
        TVORKELCursor& kept = Open(Kept, true);
        EXPECT_EQ(Walk(bulk, false), Walk(kept, false));
        EXPECT_EQ(Walk(bulk, true), Walk(kept, true));
        EXPECT_EQ(Finds(bulk), Finds(kept));
        Free(bulk);
        Free(kept);
        EXPECT_TRUE(Verified(Bulk));
        EXPECT_TRUE(Verified(Kept));
    }
};

TEST_F(IndexBulkBuildTest, AnIndexAddedToAFilledTableAnswersAsOneKeptRecordByRecord) {
    constexpr int32_t records = 1200;
    for (const TKeyKind& kind : KeyKinds()) {
        SCOPED_TRACE(kind.Name);
        const std::string suffix = std::to_string(&kind - KeyKinds().data());
        TDefinition kept = Shape();
        kept.Indexes[1] = DefinitionOf(kind);
        kept.IndexCount = 1;
        CreateThrough(NewCursor("Kept" + suffix, true), kept);
        TVORKELCursor& keptCursor = Open("Kept" + suffix, true);
        TDefinition bulk = Shape();
        CreateThrough(NewCursor("Bulk" + suffix, true), bulk);
        TVORKELCursor& bulkCursor = Open("Bulk" + suffix, true);
        for (int32_t i = 1; i <= records; ++i) {
            Put(keptCursor, ValuesOf(i));
            Put(bulkCursor, ValuesOf(i));
        }
        keptCursor.FlushBuffers(true, false, true, true, true);
        TVORKELIndexDefinition added = DefinitionOf(kind);
        bulkCursor.AddSecondaryIndex(added, false, false, false);
        ASSERT_EQ(bulkCursor.GetRecordCount(), records);
        ASSERT_EQ(Walk(bulkCursor, false).size(), static_cast<std::size_t>(records));
        int32_t internalCount = 0, externalCount = 0;
        int64_t internalSpace = 0, externalSpace = 0, keys = 0;
        bulkCursor.GetIndexSpaceStats(1, internalCount, internalSpace, externalCount, externalSpace, keys);
        EXPECT_EQ(keys, records);
        EXPECT_GE(internalCount, 1);  // a root above the leaves
        Free(bulkCursor);
        Free(keptCursor);
        ExpectSame("Bulk" + suffix, "Kept" + suffix, "after the build");
        Change("Bulk" + suffix, records + 1, 300);
        Change("Kept" + suffix, records + 1, 300);
        ExpectSame("Bulk" + suffix, "Kept" + suffix, "after appends and deletes");
        if (HasFailure()) return;
    }
}

TEST_F(IndexBulkBuildTest, AFailedWriteLeavesTheTableAsItWas) {
    // Every 7th write call of the build fails once; the table keeps its
    // files, its records and no index.
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 2000; ++i) rows.push_back({i, "n" + std::to_string(i * 7 % 2000)});
    TVORKELCursor& probe = Table(rows, false, 1024, "Count");
    vorkellb::OSSetFaultPlan({vorkellb::TOSFaultKind::Write, 0, EIO, false, false, false, false});
    TVORKELIndexDefinition counted = IndexOn("ByName", {FieldName}, false);
    probe.AddSecondaryIndex(counted, false, false, false);
    const int64_t writes = vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Write);
    vorkellb::OSClearFaultPlan();
    ASSERT_GT(writes, 2);
    int32_t failures = 0;
    for (int64_t point = 1; point <= writes; point += 7) {
        SCOPED_TRACE("write " + std::to_string(point));
        const std::string name = "F" + std::to_string(point);
        TVORKELCursor& cursor = Table(rows, false, 1024, name);
        const std::vector<std::string> before = Files(name);
        const std::vector<std::string> expected = Rows(cursor, 0);
        vorkellb::OSSetFaultPlan({vorkellb::TOSFaultKind::Write, point, EIO, false, false, false, false});
        TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, false);
        bool failed = false;
        try {
            cursor.AddSecondaryIndex(byName, false, false, false);
        } catch (const EVORKELEngineError&) {
            failed = true;
        }
        vorkellb::OSClearFaultPlan();
        if (!failed) continue;
        ++failures;
        EXPECT_EQ(cursor.GetIndexCount(), 0);
        EXPECT_EQ(Rows(cursor, 0), expected);
        Free(cursor);
        EXPECT_TRUE(Files(name) == before);
        TVORKELCursor& again = Open(name, true);
        EXPECT_EQ(Rows(again, 0), expected);
        EXPECT_EQ(again.GetIndexCount(), 0);
        Free(again);
        EXPECT_TRUE(Verified(name));
        if (HasFailure()) return;
    }
    EXPECT_GT(failures, 0);
}

TEST_F(IndexBulkBuildTest, ABuildKilledHalfWayLeavesAnOpenableTable) {
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 3000; ++i) rows.push_back({i, "k" + std::to_string(i * 11 % 3000)});
    TVORKELCursor& cursor = Table(rows, false, 1024, "K");
    const std::vector<std::string> expected = Rows(cursor, 0);
    Free(cursor);
    const std::vector<std::string> files = {"K.dat", "K.idx", "K.blb"};
    for (const std::string& file : files) {
        if (std::filesystem::exists(Path(file))) std::filesystem::copy_file(Path(file), Path(file + ".before"));
    }
    // The build's writes, counted in a child, then a child killed at half of them.
    auto child = [&](int64_t KillAt) {
        const pid_t pid = fork();
        if (pid == 0) {
            TVORKELCursor& writer = Open("K", true);
            vorkellb::OSSetFaultPlan({vorkellb::TOSFaultKind::Write, KillAt, EIO, false, false, KillAt > 0, false});
            TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, false);
            writer.AddSecondaryIndex(byName, false, false, false);
            const int64_t writes = vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Write);
            _exit(static_cast<int>(std::min<int64_t>(writes, 255)));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };
    const int counted = child(0);
    ASSERT_TRUE(WIFEXITED(counted));
    const int writes = WEXITSTATUS(counted);
    ASSERT_GT(writes, 4);
    for (const std::string& file : files) {
        if (std::filesystem::exists(Path(file + ".before"))) {
            std::filesystem::copy_file(Path(file + ".before"), Path(file),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    const int killed = child(writes / 2);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL);
    TVORKELCursor& after = Open("K", true);
    EXPECT_EQ(Rows(after, 0), expected);
    Free(after);
    EXPECT_TRUE(Verified("K"));
}

// An index rebuild by AlterTable (an index added beside a changed one),
// the indexes of a table AlterTable copies for a new field, the indexes
// OptimizeTable writes anew and those a repair rebuilds answer as the same indexes kept
// record by record, on tables with deleted records.
TEST_F(IndexBulkBuildTest, IndexesRebuiltByAlterAndOptimizeAnswerAsOnesKeptRecordByRecord) {
    constexpr int32_t records = 1200;
    for (const TKeyKind& kind : KeyKinds()) {
        SCOPED_TRACE(kind.Name);
        const std::string suffix = std::to_string(&kind - KeyKinds().data());
        // Kept: the indexes from the start. Altered: the second index only,
        // on Name, then altered to both. Optimized: both from the start, with
        // the deleted records in place, then rewritten; it matches Compact,
        // filled with the live records alone.
        TDefinition kept = Indexed(kind);
        CreateThrough(NewCursor("Kept" + suffix, true), kept);
        TDefinition before = Shape();
        before.Indexes[1] = DefinitionOf(KeyKinds()[1]);
        before.Indexes[1].IndexName = "Second";
        before.IndexCount = 1;
        CreateThrough(NewCursor("Altered" + suffix, true), before);
        TDefinition optimized = Indexed(kind);
        CreateThrough(NewCursor("Optimized" + suffix, true), optimized);
        TDefinition compact = Indexed(kind);
        CreateThrough(NewCursor("Compact" + suffix, true), compact);
        // Rebuilt: both indexes from the start, then a field added, which
        // copies the live records into a new table.
        TDefinition rebuilt = Indexed(kind);
        CreateThrough(NewCursor("Rebuilt" + suffix, true), rebuilt);
        // Repaired: both indexes from the start, then rebuilt by a repair.
        TDefinition repaired = Indexed(kind);
        CreateThrough(NewCursor("Repaired" + suffix, true), repaired);
        for (const char* name : {"Kept", "Altered", "Optimized", "Compact", "Rebuilt", "Repaired"}) {
            TVORKELCursor& cursor = Open(name + suffix, true);
            Fill(cursor, records, std::string(name) == "Compact");
            Free(cursor);
        }
        TDefinition after = Indexed(kind);
        AlterTo("Altered" + suffix, after);
        TVORKELCursor& optimize = NewCursor("Optimized" + suffix, true);
        EXPECT_EQ(optimize.OptimizeTable("", true, false), records - records / 5);
        Free(optimize);
        TDefinition widened = Indexed(kind);
        widened.Add(cursor_test::Field("Extra", vorkelcn::dtInteger));
        AlterTo("Rebuilt" + suffix, widened);
        ExpectSame("Rebuilt" + suffix, "Compact" + suffix, "rebuilt with a new field");
        TVORKELCursor& repair = NewCursor("Repaired" + suffix, true);
        EXPECT_TRUE(repair.RepairTable(false, false, false, false, true, false));
        Free(repair);
        ExpectSame("Repaired" + suffix, "Kept" + suffix, "indexes rebuilt by a repair");
        ExpectSame("Altered" + suffix, "Kept" + suffix, "altered");
        ExpectSame("Optimized" + suffix, "Compact" + suffix, "optimized");
        Change("Altered" + suffix, records + 1, 300);
        Change("Kept" + suffix, records + 1, 300);
        ExpectSame("Altered" + suffix, "Kept" + suffix, "altered, after appends and deletes");
        Change("Optimized" + suffix, records + 1, 300);
        Change("Compact" + suffix, records + 1, 300);
        ExpectSame("Optimized" + suffix, "Compact" + suffix, "optimized, after appends and deletes");
        if (HasFailure()) return;
    }
}

// Two unique indexes added at once refuse, in physical order, each record
// whose key either of them holds for a record kept before it; a refused
// record holds no key, so a later record with its ID or name stays.
TEST_F(IndexBulkBuildTest, UniqueIndexesAddedTogetherRefuseRecordsAsOneByOneChecksWould) {
    TVORKELCursor& cursor = Table({{1, "a"}, {2, "a"}, {2, "b"}, {1, "c"}, {3, "c"}, {3, "b"}, {4, "d"}});
    Free(cursor);
    TDefinition definition = tables_test::BasicDefinition(false);
    definition.AddIndex("ByID", {FieldID}, true);
    definition.AddIndex("ByName", {FieldName}, true);
    std::vector<std::string> contexts;
    TVORKELCursor& alter = NewCursor("T", true);
    alter.OnDataLost = [&](uint8_t Cause, const std::string& Context, bool& Continue, bool&) {
        contexts.push_back(std::to_string(Cause) + " " + Context);
        Continue = true;
    };
    std::vector<vorkelcn::pVORKELFieldDefinition> fields;
    for (auto& field : definition.Fields) fields.push_back(&field);
    std::array<vorkelcn::pVORKELIndexDefinition, 32> indexes{};
    for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = &definition.Indexes[i];
    alter.AlterTable(0, 1, 0, false, {}, definition.Description, 4096, 512, -1, nullptr, {}, {}, true, true, true,
                     static_cast<uint16_t>(fields.size()), fields.data(), definition.IndexCount, indexes.data());
    Free(alter);
    EXPECT_EQ(contexts, (std::vector<std::string>{"1 ByName", "1 ByID", "1 ByID"}));
    TVORKELCursor& after = Open("T", true);
    const std::vector<std::string> kept = {"1:a", "2:b", "3:c", "4:d"};
    EXPECT_EQ(Rows(after, 0), kept);
    EXPECT_EQ(Rows(after, 1), kept);
    EXPECT_EQ(Rows(after, 2), kept);
    Free(after);
    EXPECT_TRUE(Verified("T"));
}

// OptimizeTable failing at any of its writes, or killed half-way, leaves
// the table with its records and indexes, and the folder without the
// partly written table.
TEST_F(IndexBulkBuildTest, AnOptimizeThatFailsOrIsKilledLeavesTheTableAsItWas) {
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 2000; ++i) rows.push_back({i, "n" + std::to_string(i * 7 % 2000)});
    auto make = [&](const std::string& Name) {
        TDefinition definition = tables_test::BasicDefinition(false);
        definition.PageSize = 1024;
        definition.AddIndex("ByName", {FieldName}, false);
        CreateThrough(NewCursor(Name, true), definition);
        TVORKELCursor& cursor = Open(Name, true);
        for (const TRow& row : rows) Append(cursor, row);
        cursor.FlushBuffers(true, false, true, true, true);
        const std::vector<std::string> expected = Rows(cursor, 1);
        Free(cursor);
        return expected;
    };
    const std::vector<std::string> expected = make("Count");
    vorkellb::OSSetFaultPlan({vorkellb::TOSFaultKind::Write, 0, EIO, false, false, false, false});
    NewCursor("Count", true).OptimizeTable("", true, false);
    const int64_t writes = vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Write);
    vorkellb::OSClearFaultPlan();
    ASSERT_GT(writes, 4);
    int32_t failures = 0;
    for (int64_t point = 1; point <= writes; point += std::max<int64_t>(writes / 23, 1)) {
        SCOPED_TRACE("write " + std::to_string(point));
        const std::string name = "F" + std::to_string(point);
        make(name);
        const std::vector<std::string> before = Files(name);
        vorkellb::OSSetFaultPlan({vorkellb::TOSFaultKind::Write, point, EIO, false, false, false, false});
        bool failed = false;
        try {
            NewCursor(name, true).OptimizeTable("", true, false);
        } catch (const EVORKELEngineError&) {
            failed = true;
        }
        vorkellb::OSClearFaultPlan();
        if (!failed) continue;
        ++failures;
        EXPECT_TRUE(Files(name) == before);
        TVORKELCursor& again = Open(name, true);
        EXPECT_EQ(Rows(again, 1), expected);
        Free(again);
        EXPECT_TRUE(Verified(name));
        if (HasFailure()) return;
    }
    EXPECT_GT(failures, 0);

    make("K");
    const pid_t pid = fork();
    if (pid == 0) {
        vorkellb::OSSetFaultPlan(
            {vorkellb::TOSFaultKind::Write, std::max<int64_t>(writes / 2, 1), EIO, false, false, true, false});
        NewCursor("K", true).OptimizeTable("", true, false);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    TVORKELCursor& after = Open("K", true);
    EXPECT_EQ(Rows(after, 1), expected);
    Free(after);
    EXPECT_TRUE(Verified("K"));
}

}  // namespace
