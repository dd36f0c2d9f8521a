// Open BLOB values: reading, writing, truncating, reopening and freeing, the
// capacity of the registry, and the chains written through the test-only
// writer's append, modify and delete.
#include <string>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/cursor/blobs/blob_test_support.h"

namespace blob_test {
namespace {

// Follows one value that is never stored from open to free, so each size and null flag seen here
// comes from the open buffer and not from a chain in the file.
TEST_F(BlobTest, ReadsWritesAndTruncatesAnOpenValue) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    int32_t size = -1;
    c.OpenBlob(kPic, buffer.data(), 2, false, false, size);
    EXPECT_EQ(0, size);
    EXPECT_TRUE(c.ValidBlobHandle(kPic, buffer.data(), false));
    // While a value is open its field holds the negated handle, so handle 1 reads as -1. The null
    // flag is separate from that number and stays set until bytes are put.
    EXPECT_EQ(-1, FieldValue(c, buffer, kPic));
    EXPECT_TRUE(FieldIsNull(c, buffer, kPic));

    // Into an empty value at offset 10: the size is offset + bytes written.
    c.PutBlob(kPic, buffer.data(), 10, "abc", 3, false);
    // The write began at 10 and put 3 bytes, so the size is 10 + 3 = 13 even though bytes 0 to 9
    // were never given.
    c.GetBlobSize(kPic, buffer.data(), size, false);
    EXPECT_EQ(13, size);
    EXPECT_FALSE(FieldIsNull(c, buffer, kPic));

    char out[32] = {};
    int32_t actual = -1;
    // Reads are clipped to the 13 bytes held: offset 10 with count 100 leaves 13 - 10 = 3, and
    // offset 5 with the largest count leaves 8. An offset at or past the end, or a negative
    // argument, gives 0 and no error. The two INT64_MAX rows would overflow if offset and count
    // were simply added, so they pin that case.
    const struct {
        int64_t Offset, Count;
        int32_t Expected;
    } reads[] = {{0, 13, 13}, {10, 100, 3}, {13, 5, 0}, {20, 5, 0}, {-1, 5, 0}, {2, -5, 0},
                 {INT64_MAX - 2, 5, 0}, {5, INT64_MAX, 8}};
    for (const auto& r : reads) {
        c.GetBlob(kPic, buffer.data(), r.Offset, out, r.Count, actual, false);
        EXPECT_EQ(r.Expected, actual) << r.Offset << " " << r.Count;
    }
    // Only the three bytes that were put are compared; what the gap before them holds is not
    // pinned here.
    c.GetBlob(kPic, buffer.data(), 10, out, 3, actual, false);
    EXPECT_EQ("abc", std::string(out, 3));

    // Sums past 32 bits and negative arguments write nothing.
    c.PutBlob(kPic, buffer.data(), INT32_MAX, "x", 1, false);
    c.PutBlob(kPic, buffer.data(), -1, "x", 1, false);
    c.PutBlob(kPic, buffer.data(), 0, "x", -1, false);
    c.GetBlobSize(kPic, buffer.data(), size, false);
    EXPECT_EQ(13, size);

    c.TruncateBlob(kPic, buffer.data(), 0, false);
    EXPECT_TRUE(FieldIsNull(c, buffer, kPic));
    bool blank = false;
    // The destination is null because only the blank flag is wanted.
    c.GetField(kPic, buffer.data(), nullptr, blank);
    EXPECT_TRUE(blank);
    c.FreeBlob(kPic, buffer.data(), false, false);
    // The last free puts back the block number the field had before the open. This value never had
    // a chain, so that number is 0, not a leftover handle.
    EXPECT_EQ(0, FieldValue(c, buffer, kPic));
    EXPECT_EQ(0, OpenCount(c));
}

// Writes through modes 1 and 3 are dropped without an error, so a caller can't learn from the call
// itself that nothing changed.
TEST_F(BlobTest, ModesOneAndThreeNeverChangeTheValue) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    SetBlob(c, buffer, kPic, "original");
    Append(c, buffer);
    for (uint8_t mode : {1, 3}) {
        int32_t size = 0;
        c.OpenBlob(kPic, buffer.data(), mode, false, false, size);
        // The new text is as long as "original", so the size check below would miss this write;
        // the dirty flag and the final read catch it. The truncation to 2 would show in the size.
        c.PutBlob(kPic, buffer.data(), 0, "changed!", 8, false);
        c.TruncateBlob(kPic, buffer.data(), 2, false);
        c.GetBlobSize(kPic, buffer.data(), size, false);
        EXPECT_EQ(8, size) << int(mode);
        EXPECT_FALSE(c.FindBlobBuffer(-FieldValue(c, buffer, kPic))->IsDirty());
        c.FreeBlob(kPic, buffer.data(), false, false);
    }
    EXPECT_EQ("original", ReadBlob(c, buffer, kPic));
}

// One record buffer opens the same field twice. The second open finds the handle already in the
// field and adds a use to it, so each open needs its own free.
TEST_F(BlobTest, ReopeningSharesTheHandleAndWritingRaisesTheMode) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    SetBlob(c, buffer, kPic, "0123456789");
    const int32_t number = Append(c, buffer);
    const int32_t block = FieldValue(c, buffer, kPic);
    // A positive number in the field is the first block of a stored chain; a negative one is an
    // open handle.
    ASSERT_GT(block, 0);

    std::vector<uint8_t> record = ReadRecord(c, number);
    int32_t size = 0;
    c.OpenBlob(kPic, record.data(), 1, false, false, size);
    const int32_t handle = -FieldValue(c, record, kPic);
    c.OpenBlob(kPic, record.data(), 2, false, false, size);
    EXPECT_EQ(handle, -FieldValue(c, record, kPic));
    TVORKELBlobBuffer* open = c.FindBlobBuffer(handle);
    EXPECT_EQ(2, open->UseCount());
    // Reopened for writing, the value takes the write.
    EXPECT_EQ(2, open->OpenMode());
    c.PutBlob(kPic, record.data(), 0, "AB", 2, false);
    EXPECT_TRUE(open->IsDirty());

    // The first free only drops the count from 2 to 1, so the handle stays in the field. The
    // second closes the value and puts the block number back, and a third finds no handle there
    // and raises 10030.
    c.FreeBlob(kPic, record.data(), false, false);
    EXPECT_EQ(-handle, FieldValue(c, record, kPic));
    c.FreeBlob(kPic, record.data(), false, false);
    EXPECT_EQ(block, FieldValue(c, record, kPic));
    EXPECT_EQ(10030, ErrorCodeOf([&] { c.FreeBlob(kPic, record.data(), false, false); }));
    // "AB" reached only the open buffer. Freeing a dirty value does not write it, so the stored
    // chain still has the old digits.
    EXPECT_EQ("0123456789", ReadBlob(c, record, kPic));
}

// The fifth argument of OpenBlob marks the buffer as the engine's. When the dataset opens the same
// value, it takes over the engine's use: the mark is cleared and the count stays 1, so one free is
// enough.
TEST_F(BlobTest, AnEngineBufferPassesToTheDatasetWithoutANewUse) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    int32_t size = 0;
    c.OpenBlob(kPic, buffer.data(), 2, false, true, size);
    TVORKELBlobBuffer* open = c.FindBlobBuffer(-FieldValue(c, buffer, kPic));
    EXPECT_TRUE(open->EngineAllocated());
    c.OpenBlob(kPic, buffer.data(), 2, false, false, size);
    EXPECT_FALSE(open->EngineAllocated());
    EXPECT_EQ(1, open->UseCount());
    // Freeing the engine's buffers leaves the dataset's.
    c.FreeAllBlobs(false, false);
    EXPECT_EQ(1, OpenCount(c));
    // With true as the first argument the dataset's buffers are freed as well.
    c.FreeAllBlobs(true, false);
    EXPECT_EQ(0, OpenCount(c));
}

TEST_F(BlobTest, TheRegistryHoldsAtMost256OpenValues) {
    TVORKELCursor& c = Open("Notes", true);
    // One buffer more than the registry can hold, each with its own field to carry a handle.
    std::vector<std::vector<uint8_t>> buffers(257, NewBuffer(c));
    int32_t size = 0;
    for (int i = 0; i < 256; ++i) c.OpenBlob(kPic, buffers[i].data(), 1, false, false, size);
    try {
        c.OpenBlob(kPic, buffers[256].data(), 1, false, false, size);
        FAIL() << "no capacity error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Handle objects container capacity")) << e.what();
    }
    // The refused open leaves the field as it was, with no half-made handle in it.
    EXPECT_EQ(0, FieldValue(c, buffers[256], kPic));
    // Handles were given out from 1 upwards, so buffers[7] holds handle 8. Freeing it makes that
    // handle the one the next open gets, which the field shows as -8.
    c.FreeBlob(kPic, buffers[7].data(), false, false);
    c.OpenBlob(kPic, buffers[256].data(), 1, false, false, size);
    EXPECT_EQ(-8, FieldValue(c, buffers[256], kPic));  // the lowest free handle
}

// Using a handle that isn't there raises 10030, while opening a field that already carries an
// unregistered handle raises 9998. ValidBlobHandle answers false instead of raising.
TEST_F(BlobTest, HandleErrors) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    int32_t size = 0;
    // A field without a handle, and a handle nobody registered.
    EXPECT_EQ(10030, ErrorCodeOf([&] { c.GetBlobSize(kPic, buffer.data(), size, false); }));
    EXPECT_EQ(10030, ErrorCodeOf([&] { c.FindBlobBuffer(3); }));
    // Plants handle 5 in the field without going through OpenBlob. The field's number is 32 bits,
    // little-endian, and starts one byte past the field's offset.
    platform::WriteLE<int32_t>(buffer.data(), c.GetFieldDefinition(kPic)->Offset + 1u, -5);
    EXPECT_FALSE(c.ValidBlobHandle(kPic, buffer.data(), false));
    EXPECT_EQ(9998, ErrorCodeOf([&] { c.OpenBlob(kPic, buffer.data(), 1, false, false, size); }));
    // Zero means neither a chain nor a handle, so it can't be turned into one.
    EXPECT_EQ(10030, ErrorCodeOf([&] { c.BlobHandleFromField(0); }));
    EXPECT_EQ(0, OpenCount(c));
}

// ---- Chains -----------------------------------------------------------------------------------

TEST_F(BlobTest, AValueOfOneBlockBufferTakesOneBlockAndOneByteMoreTwo) {
    TVORKELCursor& c = Open("Notes", true);
    for (int32_t length : {kBlockBuffer, kBlockBuffer + 1}) {
        // Taken anew in each round, because the blocks of the first record stay in use during the
        // second.
        const int32_t before = c.GetPhysicalBlocksUsed();
        std::vector<uint8_t> buffer = NewBuffer(c);
        const std::string value(static_cast<std::size_t>(length), 'q');
        SetBlob(c, buffer, kPic, value);
        Append(c, buffer);
        EXPECT_EQ(length == kBlockBuffer ? 1 : 2, c.GetPhysicalBlocksUsed() - before);
        EXPECT_EQ(value, ReadBlob(c, buffer, kPic));
    }
    // One block from the first record and two from the second.
    EXPECT_EQ(3 * 512, c.GetBlobSpaceUsed());
}

// Shrinking a value does not give its blocks back: they stay linked behind it and are used again
// when it grows.
TEST_F(BlobTest, ALongChainKeepsItsBlocksForALongerValueLater) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    const std::string longValue(5 * kBlockBuffer, 'L');
    SetBlob(c, buffer, kPic, longValue);
    const int32_t number = Append(c, buffer);
    EXPECT_EQ(5, c.GetPhysicalBlocksUsed());

    std::vector<uint8_t> record = ReadRecord(c, number);
    SetBlob(c, record, kPic, "short");
    Modify(c, record, number);
    EXPECT_EQ("short", ReadBlob(c, record, kPic));
    // The space used counts only the one block that "short" fills, although the chain still has
    // five.
    EXPECT_EQ(512, c.GetBlobSpaceUsed());

    // 4 * 494 + 7 = 1983 bytes need five blocks, exactly what the old chain has, so an unchanged
    // block count proves that it was reused.
    const std::string longer(4 * kBlockBuffer + 7, 'M');
    SetBlob(c, record, kPic, longer);
    Modify(c, record, number);
    EXPECT_EQ(5, c.GetPhysicalBlocksUsed());
    EXPECT_EQ(longer, ReadBlob(c, record, kPic));
    // Reading through a newly opened cursor shows that the longer value was stored, not just held
    // by the cursor that wrote it.
    c.CloseCursor(false);
    TVORKELCursor& again = Open("Notes", true);
    std::vector<uint8_t> reread = ReadRecord(again, number);
    EXPECT_EQ(longer, ReadBlob(again, reread, kPic));
}

// One cursor reads value after value into the memory the last closed one
// left: each comes back with exactly its own bytes, whatever was read before.
TEST_F(BlobTest, ValuesReadInTurnKeepTheirOwnBytesAndLength) {
    TVORKELCursor& c = Open("Notes", true);
    // The order matters: a value of 2473 bytes is followed by a short one and an empty one, so
    // bytes or a length left from the value before would show.
    const std::vector<std::string> values{std::string(5 * kBlockBuffer + 3, 'a'), "short", "",
                                          std::string(2 * kBlockBuffer, 'b'), std::string(7 * kBlockBuffer, 'c')};
    std::vector<int32_t> numbers;
    for (const std::string& value : values) {
        std::vector<uint8_t> buffer = NewBuffer(c);
        SetBlob(c, buffer, kPic, value);
        SetBlob(c, buffer, kPacked, value);
        numbers.push_back(Append(c, buffer));
    }
    // The second pass begins right after the longest value, an order the first pass does not have.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::vector<uint8_t> record = ReadRecord(c, numbers[i]);
            EXPECT_EQ(values[i], ReadBlob(c, record, kPic)) << i;
            EXPECT_EQ(values[i], ReadBlob(c, record, kPacked)) << i;
        }
    }
    // A value still open keeps its bytes while others are read and closed.
    std::vector<uint8_t> held = ReadRecord(c, numbers[0]);
    int32_t size = 0;
    c.OpenBlob(kPic, held.data(), 1, false, false, size);
    std::vector<uint8_t> other = ReadRecord(c, numbers[4]);
    // This value is longer than the held one, so if the two shared memory its 'c' bytes would
    // overwrite the held 'a' bytes.
    EXPECT_EQ(values[4], ReadBlob(c, other, kPic));
    std::string first(static_cast<std::size_t>(size), '\0');
    int32_t actual = 0;
    c.GetBlob(kPic, held.data(), 0, first.data(), size, actual, false);
    c.FreeBlob(kPic, held.data(), false, false);
    EXPECT_EQ(values[0], first);
}

// Deleting a record empties its values but leaves their chains with the record slot, and the next
// append into that slot takes them over.
TEST_F(BlobTest, ADeletedRecordsChainsGoToTheNextAppendIntoItsSlot) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> first = NewBuffer(c);
    SetBlob(c, first, kPic, std::string(3 * kBlockBuffer, 'p'));
    SetBlob(c, first, kBody, "some words");
    const int32_t number = Append(c, first);
    const int32_t blocks = c.GetPhysicalBlocksUsed();
    // Three blocks for the picture and one for the memo.
    EXPECT_EQ(4, blocks);

    Delete(c, number);
    std::vector<uint8_t> freed = ReadRecord(c, number);
    // Null but with a positive block number: this is how a free slot remembers a chain it still
    // owns.
    EXPECT_TRUE(FieldIsNull(c, freed, kPic));
    EXPECT_GT(FieldValue(c, freed, kPic), 0);
    EXPECT_TRUE(TextKeys(c).empty());

    std::vector<uint8_t> second = NewBuffer(c);
    SetBlob(c, second, kPic, std::string(2 * kBlockBuffer, 'n'));
    SetBlob(c, second, kBody, "other");
    EXPECT_EQ(number, Append(c, second));
    // The new picture needs two blocks of a chain of three, and the memo fits in its single block,
    // so nothing is added at the end of the file.
    EXPECT_EQ(blocks, c.GetPhysicalBlocksUsed());
    EXPECT_EQ(std::string(2 * kBlockBuffer, 'n'), ReadBlob(c, second, kPic));
    EXPECT_EQ("other", ReadBlob(c, second, kBody));
    // A field the new record left empty keeps the old chain but reads null.
    EXPECT_TRUE(FieldIsNull(c, second, kPacked));
}

TEST_F(BlobTest, ACompressedMemoStoresItsCompressedLength) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    std::string text;
    // 400 times 31 characters make 12400 bytes, so the limit checked below is 1240.
    for (int i = 0; i < 400; ++i) text += "the same words again and again ";
    SetBlob(c, buffer, kPacked, text);
    TVORKELBlobBuffer* open = c.FindBlobBuffer(-FieldValue(c, buffer, kPacked));
    Append(c, buffer);
    const int32_t block = FieldValue(c, buffer, kPacked);
    TVORKELBlock* first = nullptr;
    ASSERT_TRUE(c.GetBlock(block, 1, first, 0));
    // The first block of a chain records the length as stored, after compression, not the length a
    // reader gets back.
    const int32_t stored = first->TotalLength();
    // A block obtained from GetBlock has to be handed back with PutBlock.
    c.PutBlock(first);
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, static_cast<int32_t>(text.size()) / 10);
    EXPECT_EQ(1, c.GetPhysicalBlocksUsed());
    static_cast<void>(open);
    EXPECT_EQ(text, ReadBlob(c, buffer, kPacked));
}

// The chain gets compressed bytes, but the open buffer must keep the plain ones. If it did not, a
// second write would compress bytes that were already compressed.
TEST_F(BlobTest, AWriteKeepsThePlainBytesOfTheOpenValue) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    const std::string text(3000, 'z');
    SetBlob(c, buffer, kPacked, text);
    TVORKELBlobBuffer* open = c.FindBlobBuffer(-FieldValue(c, buffer, kPacked));
    // WriteBlobChain is called directly here, without the signature step that Append runs before
    // its writes, so the test sets the signature itself.
    open->SetSignature(c.GetNextBlobSignature());
    c.WriteBlobChain(*open);
    // A retried post writes the same plain bytes again.
    open->SetIsDirty(true);
    c.WriteBlobChain(*open);
    EXPECT_EQ(3000, open->Size());
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(open->Buffer()), 3000));
    bool retry = false;
    // With the size cleared, the length compared below has to come from the chain.
    open->SetSize(0);
    c.ReadBlobChain(*open, retry);
    EXPECT_FALSE(retry);
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(open->Buffer()), static_cast<std::size_t>(open->Size())));
}

// Three open values, three cases: a changed one of the dataset stays open, an unchanged one is
// closed, and one marked as the engine's is closed even though it was changed.
TEST_F(BlobTest, CancelClosesUnchangedValuesAndKeepsTheDatasetsChanges) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    SetBlob(c, buffer, kPic, "kept");
    int32_t size = 0;
    c.OpenBlob(kBody, buffer.data(), 1, false, false, size);
    c.OpenBlob(kPacked, buffer.data(), 2, false, true, size);
    c.PutBlob(kPacked, buffer.data(), 0, "x", 1, false);
    c.CancelAllBlobs(buffer.data());
    EXPECT_TRUE(c.ValidBlobHandle(kPic, buffer.data(), false));
    EXPECT_FALSE(c.ValidBlobHandle(kBody, buffer.data(), false));
    EXPECT_FALSE(c.ValidBlobHandle(kPacked, buffer.data(), false));
    EXPECT_EQ(1, OpenCount(c));
}

TEST_F(BlobTest, BlobCopiesArePrivateAndCopiedBlocksKeepTheNullFlag) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    SetBlob(c, buffer, kPic, "picture");
    const int32_t number = Append(c, buffer);
    std::vector<uint8_t> copy = ReadRecord(c, number);
    c.CreateBlobCopies(copy.data(), false);
    // All three BLOB fields get a copy, including the two that are null.
    EXPECT_EQ(3, OpenCount(c));
    TVORKELBlobBuffer* open = c.FindBlobBuffer(-FieldValue(c, copy, kPic));
    EXPECT_EQ(3, open->OpenMode());
    // Copies are opened in mode 3, which takes no writes, so there is nothing dirty to write.
    EXPECT_FALSE(c.WriteDirtyBlobs());
    c.FreeAllBlobs(true, false);

    std::vector<uint8_t> target = NewBuffer(c);
    c.CopyBlobBlocks(buffer.data(), target.data(), false);
    EXPECT_EQ(FieldValue(c, buffer, kPic), FieldValue(c, target, kPic));
    EXPECT_EQ(c.GetBlobSignature(kPic, buffer.data(), false), c.GetBlobSignature(kPic, target.data(), false));
    // The block number and signature are copied, but the target keeps its own null flag. Code that
    // copies blocks must not take a positive number to mean that the field has a value.
    EXPECT_TRUE(FieldIsNull(c, target, kPic));
}

TEST_F(BlobTest, ChangedValuesOfTwoRecordsAtOnePostAreRefused) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> a = NewBuffer(c);
    std::vector<uint8_t> b = NewBuffer(c);
    // The record numbers are set by hand so that the two values belong to different records
    // without either being stored. A single post may write the values of one record only.
    TVORKELCursor::PutRecordNo(1, a.data());
    TVORKELCursor::PutRecordNo(2, b.data());
    SetBlob(c, a, kPic, "a");
    SetBlob(c, b, kPic, "b");
    EXPECT_EQ(8963, ErrorCodeOf([&] { c.WriteDirtyBlobs(); }));
}

TEST_F(BlobTest, EvaluatedBlobColumnsCarryTheirWholeValue) {
    TVORKELCursor& c = Open("Notes", true);
    std::vector<uint8_t> buffer = NewBuffer(c);
    SetBlob(c, buffer, kBody, "memo text");
    SetBlob(c, buffer, kPic, "\x01\x02\x03");
    Append(c, buffer);
    const struct {
        uint16_t Field;
        std::string Expected;
    } cases[] = {{kBody, std::string("memo text") + '\0'}, {kPic, "\x01\x02\x03"}, {kPacked, std::string(1, '\0')}};
    for (const auto& item : cases) {
        vorkellb::TVORKELExprToken token;
        token.FieldNumber = item.Field;
        c.EvaluateField(buffer.data(), token);
        EXPECT_EQ(item.Expected, std::string(reinterpret_cast<const char*>(token.Value()),
                                             static_cast<std::size_t>(token.DataSize())));
    }
    // An empty BLOB has size 0.
    std::vector<uint8_t> empty = NewBuffer(c);
    vorkellb::TVORKELExprToken token;
    token.FieldNumber = kPic;
    c.EvaluateField(empty.data(), token);
    EXPECT_EQ(0, token.DataSize());
    EXPECT_TRUE(token.IsNull);
    // EvaluateField closes what it opens, so no handle is left after evaluating stored or empty
    // fields.
    EXPECT_EQ(0, OpenCount(c));
}

}  // namespace
}  // namespace blob_test
