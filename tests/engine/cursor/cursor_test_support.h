// Helpers of the cursor tests: the active engine with a scratch folder and a
// session on it (from the table manager tests), cursors made on its database
// and freed before it, tables of a few typed fields, and a small writer that
// puts a record buffer into a new slot of the data file and flushes it.
#pragma once

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "tests/engine/storage/database/table_manager/table_manager_test_support.h"

namespace cursor_test {

using namespace vorkelen;
using table_manager_test::TTableSpec;
using table_test::ErrorCodeOf;
using vorkelcn::TVORKELFieldDefinition;

// A table of the given fields, laid out as table creation does.
inline TTableSpec Spec(std::vector<TVORKELFieldDefinition> Fields) {
    TTableSpec spec;
    spec.Fields = std::move(Fields);
    table_test::LayOut(spec.Fields);
    return spec;
}

inline TVORKELFieldDefinition Field(const std::string& Name, uint8_t Type, uint8_t SubType = 0,
                                    uint16_t Length = 0) {
    return table_test::Field(Name, Type, SubType, Length);
}

// Overwrites Count bytes of a file at Offset.
inline void PatchFile(const std::string& Path, std::streamoff Offset, const void* Bytes, std::size_t Count) {
    std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(Offset);
    file.write(static_cast<const char*>(Bytes), static_cast<std::streamsize>(Count));
}

class CursorTest : public table_manager_test::TableManagerTest {
protected:
    void TearDown() override {
        for (TVORKELCursor* cursor : cursors_) delete cursor;
        cursors_.clear();
        TableManagerTest::TearDown();
    }

    // A closed cursor on Name; the fixture frees it.
    TVORKELCursor& NewCursor(const std::string& Name, bool Exclusive = false) {
        auto* cursor = new TVORKELCursor(&S().Database(), false);
        cursors_.push_back(cursor);
        cursor->SetTableName(Name);
        cursor->SetExclusive(Exclusive);
        return *cursor;
    }
    TVORKELCursor& Open(const std::string& Name, bool Exclusive = false) {
        TVORKELCursor& cursor = NewCursor(Name, Exclusive);
        cursor.OpenCursor(false, false);
        return cursor;
    }
    void Free(TVORKELCursor& Cursor) {
        std::erase(cursors_, &Cursor);
        delete &Cursor;
    }
    // A record buffer of the cursor's size, initialised with its defaults.
    static std::vector<uint8_t> NewBuffer(TVORKELCursor& Cursor) {
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.InitRecord(buffer.data());
        return buffer;
    }
    // Writes the buffer into a new record slot and flushes the table;
    // returns the record number.
    static int32_t WriteRecord(TVORKELCursor& Cursor, const std::vector<uint8_t>& Buffer) {
        TVORKELRecord* record = nullptr;
        Cursor.NewRecord(record);
        const int32_t number = record->Number();
        std::memcpy(record->Buffer(), Buffer.data(), Cursor.GetPhysicalRecordSize());
        record->SetOriginalNumber(number);
        record->SetIsDirty(true);
        Cursor.PutRecord(record);
        Cursor.GetTableManager()->IncRecordCount();
        Cursor.GetTableManager()->FlushBuffers(true, true, false, false, false);
        return number;
    }

    std::vector<TVORKELCursor*> cursors_;
};

}  // namespace cursor_test
