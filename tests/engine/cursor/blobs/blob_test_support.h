// Helpers of the BLOB and full-text tests: a table "Notes" of an INTEGER,
// an indexed VARCHAR(40) "Title", an indexed MEMO "Body", a BLOB "Pic" and a
// MEMO "Packed" compressed at level 6 (BLOB blocks of 512 bytes), and a
// test-only writer that runs the BLOB and full-text steps of append, modify
// and delete in the order record writing runs them (no triggers, locks,
// other indexes or change tests: those belong to record writing).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "tests/engine/cursor/cursor_test_support.h"

namespace blob_test {

using namespace vorkelen;
using cursor_test::ErrorCodeOf;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

inline constexpr uint16_t kId = 1;
inline constexpr uint16_t kTitle = 2;
inline constexpr uint16_t kBody = 3;
inline constexpr uint16_t kPic = 4;
inline constexpr uint16_t kPacked = 5;
inline constexpr int32_t kBlockBuffer = 512 - 18;

class BlobTest : public cursor_test::CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        CreateNotes("Notes", 0);
    }

    void CreateNotes(const std::string& Name, int32_t LocaleID) {
        std::vector<TVORKELFieldDefinition> fields{
            cursor_test::Field("ID", vorkelcn::dtInteger),
            cursor_test::Field("Title", vorkelcn::dtString, 0, 40),
            cursor_test::Field("Body", vorkelcn::dtBlob, vorkelcn::stMemo),
            cursor_test::Field("Pic", vorkelcn::dtBlob, vorkelcn::stGraphic),
            cursor_test::Field("Packed", vorkelcn::dtBlob, vorkelcn::stMemo),
        };
        fields[kPacked - 1].Compression = 6;
        table_test::LayOut(fields);
        TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        text.KeyFieldCount = 2;
        text.KeyFields[0] = kTitle;
        text.KeyFields[1] = kBody;
        TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = 1024;
        params.BlobBlockSize = 512;
        params.LocaleID = LocaleID;
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        S().Close(static_cast<TVORKELTableManager*>(S().Database().CreateTable(Name, false, params)));
    }

    // ---- Values of a record buffer --------------------------------------------------

    static void SetTitle(TVORKELCursor& C, std::vector<uint8_t>& Buffer, const std::string& Title) {
        C.PutField(kTitle, Buffer.data(), Title.c_str(), false, false);
    }
    // Opens the field for writing, replaces its value and leaves it open.
    static void SetBlob(TVORKELCursor& C, std::vector<uint8_t>& Buffer, uint16_t Field, const std::string& Value) {
        int32_t size = 0;
        C.OpenBlob(Field, Buffer.data(), 2, false, false, size);
        C.TruncateBlob(Field, Buffer.data(), 0, false);
        C.PutBlob(Field, Buffer.data(), 0, Value.data(), static_cast<int64_t>(Value.size()), false);
    }
    // The whole value, opened and freed again.
    static std::string ReadBlob(TVORKELCursor& C, std::vector<uint8_t>& Buffer, uint16_t Field) {
        int32_t size = 0;
        C.OpenBlob(Field, Buffer.data(), 1, false, false, size);
        std::string value(static_cast<std::size_t>(size), '\0');
        int32_t actual = 0;
        C.GetBlob(Field, Buffer.data(), 0, value.data(), size, actual, false);
        C.FreeBlob(Field, Buffer.data(), false, false);
        value.resize(static_cast<std::size_t>(actual));
        return value;
    }
    static int32_t FieldValue(TVORKELCursor& C, const std::vector<uint8_t>& Buffer, uint16_t Field) {
        return blobfield::Value(*C.GetFieldDefinition(Field), Buffer.data());
    }
    static bool FieldIsNull(TVORKELCursor& C, const std::vector<uint8_t>& Buffer, uint16_t Field) {
        return blobfield::IsNull(*C.GetFieldDefinition(Field), Buffer.data());
    }

    // The values open in the cursor's registry.
    static int OpenCount(TVORKELCursor& C) {
        int count = 0;
        int32_t handle = 0;
        vorkellb::TVORKELHandleObject* object = nullptr;
        while (C.GetBlobBuffers()->NextObject(handle, object)) ++count;
        return count;
    }

    // ---- Stored records ------------------------------------------------------------------

    // A copy of stored record Number, as a read hands it to a dataset.
    static std::vector<uint8_t> ReadRecord(TVORKELCursor& C, int32_t Number) {
        TVORKELRecord* record = nullptr;
        while (!C.GetRecord(Number, false, true, record, 0)) {
        }
        std::vector<uint8_t> copy(record->Buffer(), record->Buffer() + C.GetRecordSize());
        C.PutRecord(record);
        return copy;
    }

    // Inserts or deletes the record's key in the primary index, as a writer
    // keeps it: an open refuses a table whose records its tree lacks.
    static void PrimaryKey(TVORKELCursor& C, const uint8_t* Record, int32_t Number, bool Insert) {
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        const uint8_t previous = C.GetIndexPos();
        C.SelectIndexPosition(vorkelcn::PrimaryIndexPos);
        C.GetKeyValues(Record, key.data());
        if (Insert) C.InsertKey(key.data(), Number);
        else C.DeleteKey(key.data());
        C.SelectIndexPosition(previous);
    }

    // Append: the new record takes the free slot, keeps the chains the slot
    // owned, gets its full-text keys, then its BLOB values are written and
    // the caller's buffer gets its block numbers back.
    static int32_t Append(TVORKELCursor& C, std::vector<uint8_t>& Buffer) {
        std::vector<uint8_t> scratch = Buffer;
        C.SetRecordID(scratch.data(), false);
        TVORKELRecord* record = nullptr;
        C.NewRecord(record);
        const int32_t number = record->Number();
        uint8_t* stored = record->Buffer();
        C.CopyBlobBlocks(stored, scratch.data(), true);
        std::memcpy(stored, scratch.data(), C.GetPhysicalRecordSize());
        stored[vorkelcn::RecordOffset::Status] = vorkelcn::rsActive;
        C.GetTableManager()->IncRecordCount();
        C.SetRecordID(stored, true);
        PrimaryKey(C, stored, number, true);
        bool blobHeader = false;
        try {
            C.AddTextIndexKeys(stored, number);
            C.UpdateBlobBlocks(stored, true, true);
            C.UpdateBlobSignatures(stored, true);
            blobHeader = C.WriteDirtyBlobs();
            C.UpdateBlobBlocks(stored, false, true);
            C.FreeAllBlobs(false, false);
        } catch (...) {
            record->SetIsDirty(true);
            C.PutRecord(record);
            throw;
        }
        record->SetIsDirty(true);
        C.PutRecord(record);
        C.GetTableManager()->FlushBuffers(false, true, true, blobHeader, false);
        C.ReleaseBlobHandles(Buffer.data(), false);
        TVORKELCursor::PutRecordID(TVORKELCursor::GetRecordID(scratch.data()), Buffer.data());
        TVORKELCursor::PutRecordNo(number, Buffer.data());
        return number;
    }

    // Modify of record Number with the caller's buffer (read from it before).
    static void Modify(TVORKELCursor& C, std::vector<uint8_t>& Buffer, int32_t Number) {
        const std::vector<uint8_t> old = ReadRecord(C, Number);
        TVORKELRecord* record = nullptr;
        while (!C.GetRecord(Number, false, true, record, 0)) {
        }
        uint8_t* stored = record->Buffer();
        std::memcpy(stored, Buffer.data(), C.GetPhysicalRecordSize());
        TVORKELCursor::PutRecordNo(Number, stored);
        TVORKELCursor::PutRecordID(TVORKELCursor::GetRecordID(old.data()), stored);
        bool blobHeader = false;
        try {
            C.UpdateTextIndexKeys(stored, old.data(), Number);
            C.UpdateBlobSignatures(stored, true);
            blobHeader = C.WriteDirtyBlobs();
            C.UpdateBlobBlocks(stored, false, true);
            C.FreeAllBlobs(false, false);
        } catch (...) {
            record->SetIsDirty(true);
            C.PutRecord(record);
            throw;
        }
        record->SetIsDirty(true);
        C.PutRecord(record);
        C.GetTableManager()->FlushBuffers(false, true, true, blobHeader, false);
        C.ReleaseBlobHandles(Buffer.data(), false);
    }

    // Delete of record Number: its values are emptied (the free slot keeps
    // the chains), its full-text keys go.
    static void Delete(TVORKELCursor& C, int32_t Number) {
        TVORKELRecord* record = nullptr;
        while (!C.GetRecord(Number, false, true, record, 0)) {
        }
        uint8_t* stored = record->Buffer();
        bool blobHeader = false;
        try {
            PrimaryKey(C, stored, Number, false);
            C.DeleteAllBlobs(stored);
            C.DeleteTextIndexKeys(stored);
            C.UpdateBlobSignatures(stored, true);
            blobHeader = C.WriteDirtyBlobs();
            C.UpdateBlobBlocks(stored, false, true);
            C.FreeAllBlobs(false, false);
            C.FreeRecordSlot(record);
        } catch (...) {
            C.PutRecord(record);
            throw;
        }
        C.PutRecord(record);
        C.GetTableManager()->DecRecordCount();
        C.GetTableManager()->FlushBuffers(false, true, true, blobHeader, false);
    }

    // The keys of the full-text index, as "FIELD WORD ID" lines in key order.
    static std::vector<std::string> TextKeys(TVORKELCursor& C) {
        std::vector<std::string> keys;
        const uint8_t saved = C.GetIndexPos();
        C.SelectIndexPosition(TextIndexPosition);
        for (bool found = C.PositionOnFirstKey(); found; found = C.StepNextKey()) {
            const uint8_t* key = C.GetCurrentKey();
            const int field = key[1] * 256 + key[2];
            const std::string word(reinterpret_cast<const char*>(key + 3), strnlen(reinterpret_cast<const char*>(key + 3), 61));
            const int32_t id = static_cast<int32_t>((static_cast<uint32_t>(key[64]) << 24 | key[65] << 16 | key[66] << 8 | key[67]) ^ 0x80000000U);
            keys.push_back(std::to_string(field) + " " + word + " " + std::to_string(id));
        }
        if (saved != TextIndexPosition && saved != NoIndexChosen) C.SelectIndexPosition(saved);
        return keys;
    }
};

}  // namespace blob_test
