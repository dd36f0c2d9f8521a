// Helpers of the index and alter tests: a table created through a cursor
// with an INTEGER "ID", a VARCHAR(20) "Name" and, optionally, a MEMO
// "Notes"; records appended through the cursor; the values read back in the
// order of an index; and the table's files as bytes.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "tests/engine/cursor/tables/tables_test_support.h"

namespace indexes_test {

using namespace vorkelen;
using namespace tables_test;
using vorkelcn::TVORKELIndexDefinition;

struct TRow {
    TRow(int32_t AnID, std::string AName, std::string SomeNotes = {})
        : ID(AnID), Name(std::move(AName)), Notes(std::move(SomeNotes)) {}
    int32_t ID = 0;
    std::string Name;
    std::string Notes;
};

class IndexesTest : public cursor_test::CursorTest {
protected:
    static constexpr uint16_t FieldID = 1;
    static constexpr uint16_t FieldName = 2;
    static constexpr uint16_t FieldNotes = 3;

    // Creates T (page size PageSize) and opens it exclusively with Rows.
    TVORKELCursor& Table(const std::vector<TRow>& Rows, bool Memo = false, int32_t PageSize = 4096,
                         const std::string& Name = "T", const std::string& Password = {}) {
        TDefinition definition = BasicDefinition(Memo);
        definition.PageSize = PageSize;
        definition.Encrypted = !Password.empty();
        definition.Password = Password;
        if (!Password.empty()) S().Session().AddPassword(Password);
        CreateThrough(NewCursor(Name, true), definition);
        TVORKELCursor& cursor = Open(Name, true);
        for (const TRow& row : Rows) Append(cursor, row);
        cursor.FlushBuffers(true, false, true, true, true);
        return cursor;
    }
    static void Append(TVORKELCursor& Cursor, const TRow& Row) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        Cursor.PutField(FieldID, buffer.data(), &Row.ID, false, false);
        std::array<char, 21> text{};
        std::memcpy(text.data(), Row.Name.data(), std::min<std::size_t>(Row.Name.size(), 20));
        Cursor.PutField(FieldName, buffer.data(), Row.Name == "<null>" ? nullptr : text.data(), false, false);
        if (!Row.Notes.empty()) {
            int32_t size = 0;
            Cursor.OpenBlob(FieldNotes, buffer.data(), 2, false, false, size);
            Cursor.PutBlob(FieldNotes, buffer.data(), 0, Row.Notes.data(), static_cast<int64_t>(Row.Notes.size()),
                           false);
        }
        Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
        Cursor.ReleaseBlobHandles(buffer.data(), false);
    }
    // "ID:Name" of each record in the order of the index position.
    static std::vector<std::string> Rows(TVORKELCursor& Cursor, uint8_t IndexPos = 0) {
        Cursor.SetIndexPos(IndexPos);
        std::vector<std::string> rows;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(buffer.data()) == 0) {
            int32_t id = 0;
            bool blank = false;
            Cursor.GetField(FieldID, buffer.data(), &id, blank);
            std::array<char, 21> text{};
            Cursor.GetField(FieldName, buffer.data(), text.data(), blank);
            rows.push_back(std::to_string(id) + ":" + (blank ? "<null>" : text.data()));
        }
        return rows;
    }
    // The records in the order of the index position.
    static int32_t Count(TVORKELCursor& Cursor, uint8_t IndexPos) {
        Cursor.SetIndexPos(IndexPos);
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        int32_t count = 0;
        while (Cursor.GetNextRecord(buffer.data()) == 0) ++count;
        return count;
    }
    static TVORKELIndexDefinition IndexOn(const std::string& Name, std::vector<int16_t> Fields, bool Unique) {
        TVORKELIndexDefinition index;
        index.IndexName = Name;
        index.KeyUnique = Unique;
        for (std::size_t i = 0; i < Fields.size(); ++i) index.KeyFields[i] = Fields[i];
        return index;
    }
    // The bytes of the table's files (absent ones empty).
    std::vector<std::string> Files(const std::string& Name = "T") {
        return {ReadBytes(Path(Name + ".dat")), ReadBytes(Path(Name + ".idx")), ReadBytes(Path(Name + ".blb"))};
    }
};

}  // namespace indexes_test
