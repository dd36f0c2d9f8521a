// The table T that engine_vs_sqlite_bench and shared_write_cost_bench both
// write: ID (the unique primary key), K, Name (a case-insensitive index),
// Amount, Day and a memo, with indexes on ID, K, Name and Day.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/cursor/core/cursor.h"

namespace vorkel_bench {

constexpr uint16_t FieldID = 1, FieldK = 2, FieldName = 3, FieldAmount = 4, FieldDay = 5, FieldMemo = 6;
constexpr uint8_t IndexPrimary = 0, IndexK = 1, IndexName = 2, IndexDay = 3;

// One record of T as both sides write it.
struct TRow {
    int32_t ID;
    int32_t K;
    double Amount;
    int32_t Day;
    char Name[41];
};

// Appends Row to T through Buffer, a record buffer of the cursor's size.
inline void AppendTRow(vorkelen::TVORKELCursor& Cursor, const TRow& Row, std::vector<uint8_t>& Buffer) {
    Cursor.InitRecord(Buffer.data());
    Cursor.PutField(FieldID, Buffer.data(), &Row.ID, false, false);
    Cursor.PutField(FieldK, Buffer.data(), &Row.K, false, false);
    Cursor.PutField(FieldName, Buffer.data(), Row.Name, false, false);
    Cursor.PutField(FieldAmount, Buffer.data(), &Row.Amount, false, false);
    Cursor.PutField(FieldDay, Buffer.data(), &Row.Day, false, false);
    Cursor.AppendRecord(Buffer.data(), true, true, false, false, false);
}

// Finds the record of ID through the primary index; its copy in Found.
inline bool FindTRecord(vorkelen::TVORKELCursor& Cursor, int32_t ID, std::vector<uint8_t>& Search,
                        std::vector<uint8_t>& Found) {
    Cursor.PutField(FieldID, Search.data(), &ID, false, false);
    return Cursor.Find(false, Search.data(), 0, false, 0, Found.data());
}

// Creates T under Name in Database (encrypted when Password is not empty)
// and opens it, exclusively or shared.
inline std::unique_ptr<vorkelen::TVORKELCursor> CreateTTable(vorkelen::TVORKELDatabaseManager* Database,
                                                             const std::string& Name, const std::string& Password,
                                                             bool Exclusive) {
    std::vector<vorkelcn::TVORKELFieldDefinition> fields{
        Field("ID", FieldID, vorkelcn::dtInteger),   Field("K", FieldK, vorkelcn::dtInteger),
        Field("Name", FieldName, vorkelcn::dtString, 40), Field("Amount", FieldAmount, vorkelcn::dtFloat),
        Field("Day", FieldDay, vorkelcn::dtDate),    Field("Memo", FieldMemo, vorkelcn::dtBlob)};
    fields[FieldMemo - 1].SubType = vorkelcn::stMemo;
    std::array<vorkelcn::TVORKELIndexDefinition, 32> indexes{};
    auto index = [&](uint8_t Position, const char* IndexName, uint16_t Field) {
        indexes[Position].IndexName = IndexName;
        indexes[Position].KeyFieldCount = 1;
        indexes[Position].KeyFields[0] = static_cast<int16_t>(Field);
    };
    index(IndexPrimary, "", FieldID);
    indexes[IndexPrimary].KeyUnique = true;
    index(IndexK, "ByK", FieldK);
    index(IndexName, "ByName", FieldName);
    indexes[IndexName].KeyCaseInsensitive = true;
    index(IndexDay, "ByDay", FieldDay);
    std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
    for (auto& field : fields) fieldPointers.push_back(&field);
    std::array<vorkelcn::pVORKELIndexDefinition, 32> indexPointers{};
    for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];

    auto cursor = std::make_unique<vorkelen::TVORKELCursor>(Database, false);
    cursor->SetTableName(Name);
    cursor->SetExclusive(true);
    cursor->CreateTable(0, 1, 0, !Password.empty(), Password, {}, 4096, 4096, -1, nullptr, {}, {}, false,
                        static_cast<uint16_t>(fields.size()), fieldPointers.data(), 3, indexPointers.data(), false);
    cursor->SetExclusive(Exclusive);
    cursor->OpenCursor(false, false);
    return cursor;
}

}  // namespace vorkel_bench
