// An encrypted table written with the whole-buffer cipher holds the same
// bytes as one written a block at a time through the block hooks (the
// cipher's single-block form), operation after operation, and reads back
// every field and memo as written. Each of its stored blocks, deciphered on
// its own, is the block a plain table holds after the same operations.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/tables/data_file.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/table_file_header.h"
#include "tests/engine/cursor/indexes/indexes_test_support.h"

namespace {

using namespace indexes_test;

const std::string Password = "Kagi-7";

// Routes the engine's cipher through the block hooks, one CBC block a call,
// while it lives.
class BlockByBlockCipher {
public:
    BlockByBlockCipher() {
        auto& hooks = GetEngineManager().Hooks();
        hooks.OnEncryptBlock = [](void* Data, void* Block) {
            vorkellb::BlowfishEncryptCBC(*static_cast<vorkellb::TBlowfishContext*>(Data), Block, Block);
        };
        hooks.OnDecryptBlock = [](void* Data, void* Block) {
            vorkellb::BlowfishDecryptCBC(*static_cast<vorkellb::TBlowfishContext*>(Data), Block, Block);
        };
    }
    ~BlockByBlockCipher() {
        auto& hooks = GetEngineManager().Hooks();
        hooks.OnEncryptBlock = nullptr;
        hooks.OnDecryptBlock = nullptr;
    }
    BlockByBlockCipher(const BlockByBlockCipher&) = delete;
    BlockByBlockCipher& operator=(const BlockByBlockCipher&) = delete;
};

class EncryptedWritesTest : public IndexesTest {
protected:
    // Goes to the record with the ID, leaving it in Buffer.
    static void GoTo(TVORKELCursor& Cursor, int32_t ID, std::vector<uint8_t>& Buffer) {
        Cursor.SetIndexPos(0);
        Cursor.SetToBegin();
        Buffer.assign(Cursor.GetRecordSize(), 0);
        while (Cursor.GetNextRecord(Buffer.data()) == 0) {
            int32_t id = 0;
            bool blank = false;
            Cursor.GetField(FieldID, Buffer.data(), &id, blank);
            if (id == ID) return;
        }
        FAIL() << "no record " << ID;
    }
    static void Modify(TVORKELCursor& Cursor, int32_t ID, const std::string& Name, const std::string& Notes) {
        std::vector<uint8_t> buffer;
        GoTo(Cursor, ID, buffer);
        std::array<char, 21> text{};
        std::memcpy(text.data(), Name.data(), std::min<std::size_t>(Name.size(), 20));
        Cursor.PutField(FieldName, buffer.data(), text.data(), false, false);
        int32_t size = 0;
        Cursor.OpenBlob(FieldNotes, buffer.data(), 2, false, false, size);
        Cursor.TruncateBlob(FieldNotes, buffer.data(), 0, false);
        Cursor.PutBlob(FieldNotes, buffer.data(), 0, Notes.data(), static_cast<int64_t>(Notes.size()), false);
        Cursor.ModifyRecord(buffer.data(), true, false, false);
        Cursor.ReleaseBlobHandles(buffer.data(), false);
    }
    static void Delete(TVORKELCursor& Cursor, int32_t ID) {
        std::vector<uint8_t> buffer;
        GoTo(Cursor, ID, buffer);
        Cursor.DeleteRecord(buffer.data(), false);
    }
    // "ID:Name:Notes" of every record in ID order.
    static std::vector<std::string> Contents(TVORKELCursor& Cursor) {
        Cursor.SetIndexPos(0);
        Cursor.SetToBegin();
        std::vector<std::string> rows;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        while (Cursor.GetNextRecord(buffer.data()) == 0) {
            int32_t id = 0;
            bool blank = false;
            Cursor.GetField(FieldID, buffer.data(), &id, blank);
            std::array<char, 21> text{};
            Cursor.GetField(FieldName, buffer.data(), text.data(), blank);
            int32_t size = 0;
            Cursor.OpenBlob(FieldNotes, buffer.data(), 1, false, false, size);
            std::string notes(static_cast<std::size_t>(size), '\0');
            int32_t actual = 0;
            if (size > 0) Cursor.GetBlob(FieldNotes, buffer.data(), 0, notes.data(), size, actual, false);
            Cursor.FreeBlob(FieldNotes, buffer.data(), false, false);
            rows.push_back(std::to_string(id) + ":" + text.data() + ":" + notes);
        }
        return rows;
    }
    // The table's files past their headers, which carry the time of the
    // last write.
    std::vector<std::string> Bodies(const std::string& Name) {
        std::vector<std::string> files = Files(Name);
        for (std::string& file : files) file.erase(0, std::min(file.size(), vorkelen::TableFileHeaderSize));
        return files;
    }
    struct TStep {
        const char* What;
        std::function<void(TVORKELCursor&)> Apply;
    };
    // Appends, a BLOB write, modifies of a record and of its BLOB, a delete,
    // a secondary index added and an append that reaches it.
    static std::vector<TStep> Steps() {
        const std::string longNotes(3000, 'm');
        return {
            {"append",
             [](TVORKELCursor& C) {
                 for (int32_t i = 1; i <= 60; ++i) {
                     Append(C, {i, "name " + std::to_string(i), i % 3 == 0 ? "memo " + std::to_string(i) : ""});
                 }
             }},
            {"BLOB write", [longNotes](TVORKELCursor& C) { Append(C, {61, "long", longNotes + "end"}); }},
            {"modify", [](TVORKELCursor& C) { Modify(C, 7, "seven", "a new memo for seven"); }},
            {"modify BLOB", [](TVORKELCursor& C) { Modify(C, 61, "long again", "short now"); }},
            {"delete", [](TVORKELCursor& C) { Delete(C, 12); }},
            {"index add",
             [](TVORKELCursor& C) {
                 TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, false);
                 C.AddSecondaryIndex(byName, false, true, true);
             }},
            {"append after index", [](TVORKELCursor& C) { Append(C, {62, "after", "memo after the index"}); }},
        };
    }
    // "ID:Name:Notes" of every record after the steps, in ID order.
    static std::vector<std::string> Expected() {
        std::vector<std::string> expected;
        for (int32_t i = 1; i <= 62; ++i) {
            if (i == 12) continue;
            std::string name = "name " + std::to_string(i), notes = i % 3 == 0 ? "memo " + std::to_string(i) : "";
            if (i == 7) name = "seven", notes = "a new memo for seven";
            if (i == 61) name = "long again", notes = "short now";
            if (i == 62) name = "after", notes = "memo after the index";
            expected.push_back(std::to_string(i) + ":" + name + ":" + notes);
        }
        return expected;
    }
    // A little-endian number of the (never enciphered) data header.
    static std::size_t HeaderNumber(const std::string& DataFile, std::size_t Offset, std::size_t Bytes) {
        std::size_t value = 0;
        for (std::size_t i = 0; i < Bytes && Offset + i < DataFile.size(); ++i) {
            value |= static_cast<std::size_t>(static_cast<uint8_t>(DataFile[Offset + i])) << (8 * i);
        }
        return value;
    }
    // The table's stored units past the file headers: the field and index
    // definition areas, then every record slot, index page and BLOB block.
    // With a password each unit is deciphered on its own, as its own chain
    // keyed by the password's MD5 digest, the way a reader of the format
    // takes the files apart. Unit sizes come from the data header.
    std::vector<std::string> Units(const std::string& Name, const std::string& Password = {}) {
        vorkellb::TBlowfishContext cipher{};
        if (!Password.empty()) {
            vorkellb::TMD5Context md5;
            vorkellb::MD5Init(md5);
            vorkellb::MD5Update(md5, Password.data(), Password.size());
            vorkellb::TMD5Digest key;
            vorkellb::MD5Final(key, md5);
            vorkellb::BlowfishInit(cipher, key.data(), static_cast<int32_t>(key.size()));
        }
        const std::vector<std::string> files = Files(Name);
        namespace D = vorkelcn::DataHeaderOffset;
        const std::size_t recordLength = HeaderNumber(files[0], D::RecordLength, 2);
        const std::size_t fieldArea = HeaderNumber(files[0], D::FieldCount, 2) * vorkelcn::FieldDefinitionSize;
        const std::size_t blockSize = HeaderNumber(files[0], D::BlobBlockSize, 4);
        const std::size_t pageSize = HeaderNumber(files[0], D::IndexPageSize, 4);
        EXPECT_GT(recordLength, 0u);
        EXPECT_GT(pageSize, 0u);
        EXPECT_GT(blockSize, 0u);
        std::vector<std::string> units;
        // The units of File from From on: a first one of First bytes (none
        // when 0), then Unit bytes each.
        auto split = [&](const std::string& File, std::size_t From, std::size_t First, std::size_t Unit) {
            for (std::size_t at = From; at < File.size() && Unit > 0;) {
                const std::size_t size = std::min(at == From && First > 0 ? First : Unit, File.size() - at);
                std::string unit = File.substr(at, size);
                if (!Password.empty()) {
                    vorkellb::BlowfishReset(cipher);
                    vorkellb::BlowfishDecryptCBCBuffer(cipher, unit.data(), size - size % 8);
                }
                units.push_back(std::move(unit));
                at += size;
            }
        };
        split(files[0], vorkelcn::DataHeaderSize, fieldArea, recordLength);
        split(files[1], vorkelcn::IndexHeaderSize, vorkelcn::IndexDefinitionAreaSize, pageSize);
        split(files[2], vorkelen::TableFileHeaderSize, 0, blockSize);
        return units;
    }
};

TEST_F(EncryptedWritesTest, WholeBufferCipherWritesTheBytesOfTheBlockByBlockOne) {
    const std::vector<TStep> steps = Steps();
    TVORKELCursor& whole = Table({}, true, 1024, "W", Password);
    std::unique_ptr<BlockByBlockCipher> blocks = std::make_unique<BlockByBlockCipher>();
    TVORKELCursor& byBlock = Table({}, true, 1024, "B", Password);
    TVORKELIndexDefinition primary = IndexOn("", {FieldID}, true);
    byBlock.AddPrimaryIndex(primary, false, true, true);
    blocks.reset();
    whole.AddPrimaryIndex(primary, false, true, true);
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        step.Apply(whole);
        whole.FlushBuffers(true, false, true, true, true);
        blocks = std::make_unique<BlockByBlockCipher>();
        step.Apply(byBlock);
        byBlock.FlushBuffers(true, false, true, true, true);
        blocks.reset();
        const std::vector<std::string> wholeFiles = Bodies("W"), blockFiles = Bodies("B");
        EXPECT_EQ(wholeFiles[0], blockFiles[0]) << "data file";
        EXPECT_EQ(wholeFiles[1], blockFiles[1]) << "index file";
        EXPECT_EQ(wholeFiles[2], blockFiles[2]) << "BLOB file";
        EXPECT_EQ(wholeFiles[0].find("name 1"), std::string::npos);
    }
    Free(whole);
    Free(byBlock);

    // Each table reads back whole through the other path.
    const std::vector<std::string> expected = Expected();
    TVORKELCursor& wholeAgain = Open("W", true);
    {
        BlockByBlockCipher readByBlock;
        EXPECT_EQ(Contents(wholeAgain), expected);
        EXPECT_EQ(Count(wholeAgain, 1), 61);
    }
    Free(wholeAgain);
    TVORKELCursor& blockAgain = Open("B", true);
    EXPECT_EQ(Contents(blockAgain), expected);
    EXPECT_EQ(Count(blockAgain, 1), 61);
    Free(blockAgain);
}

TEST_F(EncryptedWritesTest, EachStoredUnitDeciphersToThePlainTablesUnit) {
    TVORKELCursor& plain = Table({}, true, 1024, "P");
    TVORKELCursor& enciphered = Table({}, true, 1024, "E", Password);
    TVORKELIndexDefinition primary = IndexOn("", {FieldID}, true);
    plain.AddPrimaryIndex(primary, false, true, true);
    enciphered.AddPrimaryIndex(primary, false, true, true);
    for (const TStep& step : Steps()) {
        SCOPED_TRACE(step.What);
        step.Apply(plain);
        plain.FlushBuffers(true, false, true, true, true);
        step.Apply(enciphered);
        enciphered.FlushBuffers(true, false, true, true, true);
        const std::vector<std::string> expected = Units("P"), deciphered = Units("E", Password);
        ASSERT_EQ(deciphered.size(), expected.size());
        for (std::size_t unit = 0; unit < expected.size(); ++unit) {
            EXPECT_EQ(deciphered[unit], expected[unit]) << "unit " << unit;
        }
        EXPECT_EQ(Files("E")[0].find("name 1"), std::string::npos);
        EXPECT_EQ(Files("E")[2].find("memo 3"), std::string::npos);
    }
    Free(plain);
    Free(enciphered);

    TVORKELCursor& again = Open("E", true);
    EXPECT_EQ(Contents(again), Expected());
    EXPECT_EQ(Count(again, 1), 61);
    Free(again);
}

// A page read back from the file is deciphered only as far as its keys can
// reach, which depends on how it packs them: leaves whole or compressed each
// way, inner pages with and without lower-key counts. Through an index
// cache of a few pages, records appended in random order (descending through
// inner pages read back again and again) and deleted read back in the order
// of each index exactly as a plain table written the same way does.
TEST_F(EncryptedWritesTest, PagesOfEachPackingReadBackAfterBeingDroppedFromTheCache) {
    struct TCacheSize {
        int32_t Saved = GetEngineManager().MaxIndexBufferSize();
        ~TCacheSize() { GetEngineManager().SetMaxIndexBufferSize(Saved); }
    } restore;
    GetEngineManager().SetMaxIndexBufferSize(4 * 1024);

    struct TPacking {
        const char* What;
        vorkelcn::TIndexCompression Compression;
        bool NoKeyStatistics;
    };
    const TPacking packings[] = {
        {"whole keys, lower-key counts", vorkelcn::icNone, false},
        {"whole keys, no counts", vorkelcn::icNone, true},
        {"duplicate bytes", vorkelcn::icDuplicateByte, false},
        {"trailing bytes", vorkelcn::icTrailingByte, false},
        {"full compression, no counts", vorkelcn::icFull, true},
    };
    std::vector<int32_t> ids(400);
    std::iota(ids.begin(), ids.end(), 1);
    std::mt19937 random(11);
    std::shuffle(ids.begin(), ids.end(), random);
    // Names sharing long fronts, some ending in the same letters.
    auto name = [](int32_t ID) { return "name" + std::to_string(ID * 7919 % 997) + (ID % 3 == 0 ? "zz" : ""); };
    int table = 0;
    for (const TPacking& packing : packings) {
        SCOPED_TRACE(packing.What);
        TVORKELIndexDefinition primary = IndexOn("", {FieldID}, true);
        primary.KeyCompressionType = packing.Compression;
        primary.NoKeyStatistics = packing.NoKeyStatistics;
        TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, false);
        byName.KeyCompressionType = packing.Compression;
        byName.NoKeyStatistics = packing.NoKeyStatistics;
        std::vector<std::vector<std::string>> orders[2];
        for (int side = 0; side < 2; ++side) {
            const std::string tableName = "K" + std::to_string(table++);
            TVORKELCursor& cursor = Table({}, false, 1024, tableName, side == 0 ? std::string() : Password);
            cursor.AddPrimaryIndex(primary, false, true, true);
            cursor.AddSecondaryIndex(byName, false, true, true);
            for (int32_t id : ids) Append(cursor, {id, name(id)});
            for (std::size_t i = 0; i < ids.size(); i += 5) Delete(cursor, ids[i]);
            Free(cursor);
            TVORKELCursor& again = Open(tableName, true);
            orders[side] = {Rows(again, 0), Rows(again, 1)};
            Free(again);
        }
        ASSERT_EQ(orders[0][0].size(), ids.size() - ids.size() / 5);
        EXPECT_EQ(orders[1][0], orders[0][0]) << "primary order";
        EXPECT_EQ(orders[1][1], orders[0][1]) << "name order";
    }
}

// Many pages through an index cache of a few: pages are written, dropped,
// read back and written again, in random key order, so that each page's
// rewrite starts from what was read or last written of it. The stored bytes
// stay those of the block-by-block cipher, deciphered they are the plain
// table's, and every record reads back as last written.
TEST_F(EncryptedWritesTest, PagesRewrittenThroughASmallCacheKeepTheirStoredBytes) {
    struct TCacheSize {
        int32_t Saved = GetEngineManager().MaxIndexBufferSize();
        ~TCacheSize() { GetEngineManager().SetMaxIndexBufferSize(Saved); }
    } restore;
    GetEngineManager().SetMaxIndexBufferSize(6 * 1024);

    // Name and memo of each record the steps leave, by ID.
    std::map<int32_t, std::pair<std::string, std::string>> model;
    std::vector<int32_t> ids(300);
    std::iota(ids.begin(), ids.end(), 1);
    std::mt19937 random(5);
    std::shuffle(ids.begin(), ids.end(), random);
    auto firstName = [](int32_t ID) { return "n" + std::to_string(ID * 7919 % 1000); };
    auto firstMemo = [](int32_t ID) { return ID % 5 == 0 ? "memo " + std::to_string(ID) : std::string(); };
    auto newMemo = [](int32_t ID) { return std::string(static_cast<std::size_t>(ID * 13 % 700), 'x'); };
    const std::vector<int32_t> changed(ids.begin(), ids.begin() + 40);
    const std::vector<int32_t> deleted(ids.begin() + 100, ids.begin() + 160);
    const std::vector<TStep> steps = {
        {"appends in random order",
         [&](TVORKELCursor& C) {
             for (int32_t id : ids) Append(C, {id, firstName(id), firstMemo(id)});
         }},
        {"modifies moving keys",
         [&](TVORKELCursor& C) {
             for (int32_t id : changed) Modify(C, id, "m" + std::to_string(id), newMemo(id));
         }},
        {"deletes",
         [&](TVORKELCursor& C) {
             for (int32_t id : deleted) Delete(C, id);
         }},
        {"appends into freed slots",
         [](TVORKELCursor& C) {
             for (int32_t id = 301; id <= 340; ++id) Append(C, {id, "z" + std::to_string(id % 17), "late"});
         }},
    };
    for (int32_t id : ids) model[id] = {firstName(id), firstMemo(id)};
    for (int32_t id : changed) model[id] = {"m" + std::to_string(id), newMemo(id)};
    for (int32_t id : deleted) model.erase(id);
    for (int32_t id = 301; id <= 340; ++id) model[id] = {"z" + std::to_string(id % 17), "late"};

    TVORKELIndexDefinition primary = IndexOn("", {FieldID}, true);
    TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, false);
    auto make = [&](const std::string& Name, const std::string& Key) -> TVORKELCursor& {
        TVORKELCursor& cursor = Table({}, true, 1024, Name, Key);
        cursor.AddPrimaryIndex(primary, false, true, true);
        cursor.AddSecondaryIndex(byName, false, true, true);
        return cursor;
    };
    TVORKELCursor& plain = make("P", {});
    TVORKELCursor& whole = make("W", Password);
    std::unique_ptr<BlockByBlockCipher> blocks = std::make_unique<BlockByBlockCipher>();
    TVORKELCursor& byBlock = make("B", Password);
    blocks.reset();
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        step.Apply(plain);
        plain.FlushBuffers(true, false, true, true, true);
        step.Apply(whole);
        whole.FlushBuffers(true, false, true, true, true);
        blocks = std::make_unique<BlockByBlockCipher>();
        step.Apply(byBlock);
        byBlock.FlushBuffers(true, false, true, true, true);
        blocks.reset();
        const std::vector<std::string> wholeFiles = Bodies("W"), blockFiles = Bodies("B");
        EXPECT_EQ(wholeFiles[0], blockFiles[0]) << "data file";
        EXPECT_EQ(wholeFiles[1], blockFiles[1]) << "index file";
        EXPECT_EQ(wholeFiles[2], blockFiles[2]) << "BLOB file";
        const std::vector<std::string> expected = Units("P"), deciphered = Units("W", Password);
        ASSERT_EQ(deciphered.size(), expected.size());
        for (std::size_t unit = 0; unit < expected.size(); ++unit) {
            EXPECT_EQ(deciphered[unit], expected[unit]) << "unit " << unit;
        }
    }
    Free(plain);
    Free(whole);
    Free(byBlock);

    std::vector<std::string> expected;
    for (const auto& [id, row] : model) expected.push_back(std::to_string(id) + ":" + row.first + ":" + row.second);
    TVORKELCursor& again = Open("W", true);
    EXPECT_EQ(Contents(again), expected);
    EXPECT_EQ(Count(again, 1), static_cast<int32_t>(model.size()));
    Free(again);
}

}  // namespace
