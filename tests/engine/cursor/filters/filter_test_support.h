// Helpers of the filter tests: a table "F" of integer and string fields,
// indexed ascending, descending and case-insensitive, and not indexed, with
// small index pages so that a few hundred records make trees of several
// levels; a test-only writer that appends (NULLs allowed), rewrites and
// deletes records as record writing will (record, keys of every index,
// count, flush under the write lock); and the sets a cursor shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/cursor/filters/filter.h"
#include "tests/engine/cursor/btree/btree_test_support.h"

namespace filter_test {

// Runs Writes in a forked child with its own copy of the engine (to this
// process, another process writing the table's files) and waits for it;
// true when the child ran them without an exception.
inline bool WrittenByAnotherProcess(const std::function<void()>& Writes) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        int status = 0;
        try {
            Writes();
        } catch (...) {
            status = 1;
        }
        _exit(status);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using namespace vorkelen;
using btree_test::IndexOn;
using cursor_test::Field;
using table_test::ErrorCodeOf;
using vorkelcn::TVORKELFieldDefinition;

// One record in field order: I, D, N integers, S, C, R, T strings;
// nullopt is NULL.
struct TValues {
    std::optional<int32_t> I{};
    std::optional<int32_t> D{};
    std::optional<std::string> S{};
    std::optional<std::string> C{};
    std::optional<std::string> R{};
    std::optional<int32_t> N{};
    std::optional<std::string> T{};
};

class FilterTest : public btree_test::BTreeTest {
protected:
    // Index positions of table F.
    static constexpr uint8_t ByI = 1;      // I ascending
    static constexpr uint8_t ByD = 2;      // D descending
    static constexpr uint8_t ByS = 3;      // S ascending, case-sensitive
    static constexpr uint8_t ByC = 4;      // C case-insensitive
    static constexpr uint8_t ByR = 5;      // R descending
    static constexpr uint8_t ByIS = 6;     // I, S: a larger key on I

    void SetUp() override {
        BTreeTest::SetUp();
        fields_ = {Field("I", vorkelcn::dtInteger),        Field("D", vorkelcn::dtInteger),
                   Field("S", vorkelcn::dtString, 0, 8),   Field("C", vorkelcn::dtString, 0, 8),
                   Field("R", vorkelcn::dtString, 0, 8),   Field("N", vorkelcn::dtInteger),
                   Field("T", vorkelcn::dtString, 0, 8)};
        table_test::LayOut(fields_);
        auto descending = [&](vorkelcn::TVORKELIndexDefinition Index) {
            Index.KeyDescendingFields[0] = true;
            Index.KeyDescending = true;
            return Index;
        };
        auto caseless = [&](vorkelcn::TVORKELIndexDefinition Index) {
            Index.KeyCaseInsensitive = true;
            return Index;
        };
        CreateTable("F", fields_,
                    {IndexOn("ByI", fields_, {1}, false), descending(IndexOn("ByD", fields_, {2}, false)),
                     IndexOn("ByS", fields_, {3}, false), caseless(IndexOn("ByC", fields_, {4}, false)),
                     descending(IndexOn("ByR", fields_, {5}, false)), IndexOn("ByIS", fields_, {1, 3}, false)},
                    {.PageSize = 1024});
        writer_ = &Open("F");
    }

    static void PutInteger(TVORKELCursor& Cursor, uint16_t Field, std::vector<uint8_t>& Buffer,
                           const std::optional<int32_t>& Value) {
        if (Value) {
            const int32_t v = *Value;
            Cursor.PutField(Field, Buffer.data(), &v, false, false);
        } else {
            Cursor.PutField(Field, Buffer.data(), nullptr, false, false);
        }
    }
    static void PutString(TVORKELCursor& Cursor, uint16_t Field, std::vector<uint8_t>& Buffer,
                          const std::optional<std::string>& Value) {
        if (Value) {
            std::array<char, 9> text{};
            std::memcpy(text.data(), Value->data(), std::min<std::size_t>(Value->size(), 8));
            Cursor.PutField(Field, Buffer.data(), text.data(), false, false);
        } else {
            Cursor.PutField(Field, Buffer.data(), nullptr, false, false);
        }
    }
    static std::vector<uint8_t> BufferOf(TVORKELCursor& Cursor, const TValues& Values) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        PutInteger(Cursor, 1, buffer, Values.I);
        PutInteger(Cursor, 2, buffer, Values.D);
        PutString(Cursor, 3, buffer, Values.S);
        PutString(Cursor, 4, buffer, Values.C);
        PutString(Cursor, 5, buffer, Values.R);
        PutInteger(Cursor, 6, buffer, Values.N);
        PutString(Cursor, 7, buffer, Values.T);
        return buffer;
    }

    template <typename Action>
    static void ForEachIndex(TVORKELCursor& Writer, const uint8_t* Buffer, Action Do) {
        const uint8_t saved = Writer.GetIndexPos();
        const uint8_t count = Writer.GetIndexCount();
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        for (uint8_t position = 0; position <= count; ++position) {
            Writer.SelectIndexPosition(position);
            Writer.GetKeyValues(Buffer, key.data());
            Do(key.data());
        }
        Writer.SelectIndexPosition(saved);
    }

    // Appends a record through Writer, which holds the write lock, without
    // flushing: it stays in the cache, dirty, until Flush (or a full cache)
    // writes it. Returns its record number and leaves the stored buffer in
    // Stored when given.
    static int32_t AppendUnflushed(TVORKELCursor& Writer, const TValues& Values,
                                   std::vector<uint8_t>* Stored = nullptr) {
        std::vector<uint8_t> buffer = BufferOf(Writer, Values);
        Writer.SetRecordID(buffer.data(), false);
        Writer.SetRecordID(buffer.data(), true);
        TVORKELCursor::PutRecordHash(Writer.CalcRecordHash(buffer.data()), buffer.data());
        TVORKELRecord* record = nullptr;
        Writer.NewRecord(record);
        const int32_t number = record->Number();
        std::memcpy(record->Buffer(), buffer.data(), Writer.GetPhysicalRecordSize());
        record->SetOriginalNumber(number);
        record->SetIsDirty(true);
        Writer.PutRecord(record);
        ForEachIndex(Writer, buffer.data(), [&](const uint8_t* Key) { Writer.InsertKey(Key, number); });
        Writer.GetTableManager()->IncRecordCount();
        if (Stored != nullptr) *Stored = std::move(buffer);
        return number;
    }
    static void Flush(TVORKELCursor& Writer) {
        Writer.GetTableManager()->FlushBuffers(true, true, true, false, false);
        Writer.SynchLastUpdateStamps();
    }
    // Appends a record through Writer; returns its record number and leaves
    // the stored buffer in Stored when given.
    static int32_t AppendWith(TVORKELCursor& Writer, const TValues& Values, std::vector<uint8_t>* Stored = nullptr) {
        Writer.WriteLockTable();
        const int32_t number = AppendUnflushed(Writer, Values, Stored);
        Flush(Writer);
        Writer.WriteUnlockTable();
        return number;
    }
    // Count records, the K-th of the values Make(K), written through Writer
    // in one write lock; every thirteenth then deleted.
    template <typename Make>
    static void FillWith(TVORKELCursor& Writer, int32_t Count, Make ValuesOf) {
        Writer.WriteLockTable();
        for (int32_t k = 1; k <= Count; ++k) AppendUnflushed(Writer, ValuesOf(k));
        Flush(Writer);
        Writer.WriteUnlockTable();
        for (int32_t number = 13; number <= Count; number += 13) DeleteWith(Writer, number);
    }
    // Table Name with F's fields, the automatic primary index and one on I;
    // encrypted with Password when one is given.
    void CreateTableIndexedOnI(const std::string& Name, const std::string& Password = {}) {
        std::vector<TVORKELFieldDefinition> fields = fields_;
        vorkelcn::TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        vorkelcn::TVORKELIndexDefinition text = MakeTextIndexDefinition();
        vorkelcn::TVORKELIndexDefinition byI = IndexOn("ByI", fields_, {1}, false);
        TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = 4096;
        params.BlobBlockSize = 512;
        params.Encrypted = !Password.empty();
        params.Password = Password;
        if (!Password.empty()) S().Session().AddPassword(Password);
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexCount = 1;
        params.IndexDefinitions[1] = &byI;
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        S().Close(static_cast<TVORKELTableManager*>(S().Database().CreateTable(Name, false, params)));
    }
    int32_t Append(const TValues& Values) { return AppendWith(*writer_, Values); }

    // Rewrites record Number with new values (keys moved); the old buffer in Old.
    static void ModifyWith(TVORKELCursor& Writer, int32_t Number, const TValues& Values,
                           std::vector<uint8_t>* Old = nullptr, std::vector<uint8_t>* New = nullptr) {
        Writer.WriteLockTable();
        TVORKELRecord* record = nullptr;
        while (!Writer.GetRecord(Number, false, true, record, 0)) {
        }
        std::vector<uint8_t> old(record->Buffer(), record->Buffer() + Writer.GetPhysicalRecordSize());
        std::vector<uint8_t> buffer = BufferOf(Writer, Values);
        TVORKELCursor::PutRecordID(TVORKELCursor::GetRecordID(old.data()), buffer.data());
        TVORKELCursor::PutRecordHash(Writer.CalcRecordHash(buffer.data()), buffer.data());
        std::memcpy(record->Buffer(), buffer.data(), Writer.GetPhysicalRecordSize());
        record->SetIsDirty(true);
        Writer.PutRecord(record);
        std::vector<std::vector<uint8_t>> oldKeys;
        ForEachIndex(Writer, old.data(), [&](const uint8_t* Key) {
            oldKeys.emplace_back(Key, Key + vorkelcn::MaxKeyBufferSize);
        });
        std::size_t i = 0;
        ForEachIndex(Writer, buffer.data(), [&](const uint8_t* Key) {
            Writer.ModifyKey(oldKeys[i++].data(), Key, Number);
        });
        Writer.GetTableManager()->FlushBuffers(true, true, true, false, false);
        Writer.SynchLastUpdateStamps();
        Writer.WriteUnlockTable();
        if (Old != nullptr) *Old = old;
        if (New != nullptr) *New = buffer;
    }

    static void DeleteWith(TVORKELCursor& Writer, int32_t Number, std::vector<uint8_t>* Old = nullptr) {
        Writer.WriteLockTable();
        TVORKELRecord* record = nullptr;
        while (!Writer.GetRecord(Number, false, true, record, 0)) {
        }
        std::vector<uint8_t> buffer(record->Buffer(), record->Buffer() + Writer.GetPhysicalRecordSize());
        ForEachIndex(Writer, buffer.data(), [&](const uint8_t* Key) { Writer.DeleteKey(Key); });
        Writer.FreeRecordSlot(record);
        Writer.PutRecord(record);
        Writer.GetTableManager()->DecRecordCount();
        Writer.GetTableManager()->FlushBuffers(true, true, true, false, false);
        Writer.SynchLastUpdateStamps();
        Writer.WriteUnlockTable();
        if (Old != nullptr) *Old = buffer;
    }
    void Delete(int32_t Number) { DeleteWith(*writer_, Number); }

    // The record numbers GetNextRecord reads from the beginning.
    static std::vector<int32_t> Walk(TVORKELCursor& Cursor) {
        std::vector<int32_t> numbers;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(buffer.data()) == 0) numbers.push_back(Cursor.GetPhysicalRecordNumber());
        return numbers;
    }
    static std::set<int32_t> WalkSet(TVORKELCursor& Cursor) {
        const std::vector<int32_t> numbers = Walk(Cursor);
        return {numbers.begin(), numbers.end()};
    }

    // The live records for which Tree holds, evaluated one by one.
    static std::set<int32_t> EvaluatedSet(TVORKELCursor& Cursor, vorkellb::TVORKELExprToken* Tree) {
        std::set<int32_t> result;
        const int32_t slots = Cursor.GetPhysicalRecordsUsed();
        for (int32_t number = 1; number <= slots; ++number) {
            TVORKELRecord* record = nullptr;
            while (!Cursor.GetRecord(number, false, false, record, 0)) {
            }
            std::vector<uint8_t> buffer(record->Buffer(), record->Buffer() + Cursor.GetPhysicalRecordSize());
            const bool live = record->Status() != vorkelcn::rsFree;
            Cursor.PutRecord(record);
            if (live && Cursor.EvaluateRecord(buffer.data(), number, {}, Tree, nullptr)) result.insert(number);
        }
        return result;
    }

    int32_t AddText(TVORKELCursor& Cursor, const std::string& Text, bool CaseInsensitive = false,
                    bool CalculateCosts = true) {
        int32_t handle = 0;
        Cursor.AddFilter(&Text, nullptr, false, {}, false, CalculateCosts, CaseInsensitive, false, handle);
        return handle;
    }

    std::vector<TVORKELFieldDefinition> fields_;
    TVORKELCursor* writer_ = nullptr;
};

}  // namespace filter_test
