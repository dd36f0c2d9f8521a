// Helpers of the navigation, lock and change-detection tests: a table of an
// INTEGER "K" and a CHAR(8) "Name" with a secondary index on each, small
// index pages so that a few hundred records make a tree of several levels,
// and a test-only writer that appends and deletes records as record writing
// will (record, keys of every index, count, flush under the write lock).
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/cursor/btree/btree_test_support.h"

namespace navigation_test {

using namespace vorkelen;
using btree_test::IndexOn;
using cursor_test::Field;
using table_test::ErrorCodeOf;
using vorkelcn::TVORKELFieldDefinition;

// One record as the tests see it.
struct TRow {
    int32_t ID = 0;
    int32_t K = 0;
    std::string Name;
    friend bool operator==(const TRow&, const TRow&) = default;
};

class NavigationTest : public btree_test::BTreeTest {
protected:
    static constexpr uint8_t ByK = 1;
    static constexpr uint8_t ByName = 2;

    void SetUp() override {
        BTreeTest::SetUp();
        fields_ = {Field("K", vorkelcn::dtInteger), Field("Name", vorkelcn::dtString, 0, 8)};
        table_test::LayOut(fields_);
        CreateTable("T", fields_,
                    {IndexOn("ByK", fields_, {1}, false), IndexOn("ByName", fields_, {2}, false)},
                    {.PageSize = 1024});
        writer_ = &Open("T");
    }

    // Appends a record; returns its record number.
    int32_t Append(int32_t K, const std::string& Name) { return AppendWith(*writer_, K, Name); }

    static int32_t AppendWith(TVORKELCursor& Writer, int32_t K, const std::string& Name) {
        std::vector<uint8_t> buffer = NewBuffer(Writer);
        Writer.PutField(1, buffer.data(), &K, false, false);
        std::array<char, 9> text{};
        std::memcpy(text.data(), Name.data(), std::min<std::size_t>(Name.size(), 8));
        Writer.PutField(2, buffer.data(), text.data(), false, false);
        Writer.WriteLockTable();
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
        ForEachIndex(Writer, [&](const uint8_t* Key) { Writer.InsertKey(Key, number); }, buffer.data());
        Writer.GetTableManager()->IncRecordCount();
        Writer.GetTableManager()->FlushBuffers(true, true, true, false, false);
        // A writer does not take its own write for somebody else's.
        Writer.SynchLastUpdateStamps();
        Writer.WriteUnlockTable();
        return number;
    }

    void Delete(int32_t Number) { DeleteWith(*writer_, Number); }

    static void DeleteWith(TVORKELCursor& Writer, int32_t Number) {
        Writer.WriteLockTable();
        TVORKELRecord* record = nullptr;
        while (!Writer.GetRecord(Number, false, true, record, 0)) {
        }
        std::vector<uint8_t> buffer(record->Buffer(), record->Buffer() + Writer.GetPhysicalRecordSize());
        ForEachIndex(Writer, [&](const uint8_t* Key) { Writer.DeleteKey(Key); }, buffer.data());
        Writer.FreeRecordSlot(record);
        Writer.PutRecord(record);
        Writer.GetTableManager()->DecRecordCount();
        Writer.GetTableManager()->FlushBuffers(true, true, true, false, false);
        // A writer does not take its own write for somebody else's.
        Writer.SynchLastUpdateStamps();
        Writer.WriteUnlockTable();
    }

    // Rewrites the Name of record Number in place (the stored hash too).
    void Rename(int32_t Number, const std::string& Name) {
        writer_->WriteLockTable();
        TVORKELRecord* record = nullptr;
        while (!writer_->GetRecord(Number, false, true, record, 0)) {
        }
        std::vector<uint8_t> old(record->Buffer(), record->Buffer() + writer_->GetPhysicalRecordSize());
        std::vector<uint8_t> buffer = old;
        std::array<char, 9> text{};
        std::memcpy(text.data(), Name.data(), std::min<std::size_t>(Name.size(), 8));
        writer_->PutField(2, buffer.data(), text.data(), false, false);
        TVORKELCursor::PutRecordHash(writer_->CalcRecordHash(buffer.data()), buffer.data());
        std::memcpy(record->Buffer(), buffer.data(), buffer.size());
        record->SetIsDirty(true);
        writer_->PutRecord(record);
        writer_->SelectIndexPosition(ByName);
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> oldKey{};
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> newKey{};
        writer_->GetKeyValues(old.data(), oldKey.data());
        writer_->GetKeyValues(buffer.data(), newKey.data());
        writer_->ModifyKey(oldKey.data(), newKey.data(), Number);
        writer_->GetTableManager()->FlushBuffers(true, true, true, false, false);
        writer_->SynchLastUpdateStamps();
        writer_->WriteUnlockTable();
    }

    static TRow RowOf(TVORKELCursor& Cursor, const uint8_t* Buffer) {
        TRow row;
        row.ID = TVORKELCursor::GetRecordID(Buffer);
        bool blank = false;
        Cursor.GetField(1, Buffer, &row.K, blank);
        std::array<char, 9> text{};
        Cursor.GetField(2, Buffer, text.data(), blank);
        row.Name = text.data();
        return row;
    }

    // Every record read with GetNextRecord (or GetPriorRecord) from the crack.
    static std::vector<TRow> Walk(TVORKELCursor& Cursor, bool Forward) {
        std::vector<TRow> rows;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        if (Forward) {
            Cursor.SetToBegin();
        } else {
            Cursor.SetToEnd();
        }
        while ((Forward ? Cursor.GetNextRecord(buffer.data()) : Cursor.GetPriorRecord(buffer.data())) == 0) {
            rows.push_back(RowOf(Cursor, buffer.data()));
        }
        return rows;
    }

    std::vector<TVORKELFieldDefinition> fields_;
    TVORKELCursor* writer_ = nullptr;

private:
    template <typename Action>
    static void ForEachIndex(TVORKELCursor& Writer, Action Do, const uint8_t* Buffer) {
        const uint8_t count = Writer.GetIndexCount();
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        for (uint8_t position = 0; position <= count; ++position) {
            Writer.SelectIndexPosition(position);
            Writer.GetKeyValues(Buffer, key.data());
            Do(key.data());
        }
        Writer.SelectIndexPosition(0);
    }
};

}  // namespace navigation_test
