// Verify and repair of a closed table: the headers, the full-text
// parameters, every physical record (record ID, hash, BLOB references and
// chains, free records), the index trees, and the three counters of the data
// header. Findings go out as English log lines through OnLog and progress
// through OnSteppedProgress. Verifying only reads: records are judged in a
// private copy and nothing in the caches is marked dirty.
//
// The repair differs from a plain reading of its steps in four places, all
// for the table's safety: record IDs handed to records without a valid one
// start above the largest ID any record holds; once IDs have come round past
// the largest integer, the last record ID is left where the next IDs handed
// out are held by no record, not at the largest ID held (whose next IDs are
// the low ones records hold); the free-record chain is rebuilt from empty
// rather than extended; and an index tree is only walked after a check that
// no page occurs twice in it and no path is too deep.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/cursor/btree/tree_bulk.h"
#include "engine/cursor/fulltext/text_gather.h"
#include "engine/cursor/btree/tree_pages.h"
#include "engine/cursor/maintenance/step_progress.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/user_format_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/format_settings.h"
#include "platform/core/text.h"

namespace vorkelen {

namespace {

// A counter standing at this value has no larger successor, so CheckCounters reports it for record
// IDs and for auto-increment values alike.
constexpr int32_t LargestInteger = std::numeric_limits<int32_t>::max();

// The user's short date and long time, as the start and end lines show them.
std::string NowText() {
    const platform::TFormatSettings settings = platform::GetFormatSettings();
    return vorkellb::FormatDateTimeText(
        platform::UnicodeToAnsi(settings.ShortDateFormat) + " " + platform::UnicodeToAnsi(settings.LongTimeFormat),
        vorkellb::LocalDayTimeNow());
}

// One BLOB block held from the cache; put back on every path.
class THeldBlock {
public:
    explicit THeldBlock(TVORKELCursor& Cursor) : FCursor(Cursor) {}
    ~THeldBlock() { Release(); }
    THeldBlock(const THeldBlock&) = delete;
    THeldBlock& operator=(const THeldBlock&) = delete;

    // At most one block is held per object: the old one goes back before the new one is asked for.
    // The call is repeated until GetBlock returns true, so on a normal return FBlock can be used.
    void Get(int32_t Number) {
        Release();
        while (!FCursor.GetBlock(Number, 1, FBlock, 0)) {
        }
    }
    TVORKELBlock* operator->() const { return FBlock; }
    void Release() {
        if (FBlock == nullptr) return;
        TVORKELBlock* block = FBlock;
        // Cleared before the block is put back, so that a failing PutBlock cannot lead the
        // destructor to put the same block a second time.
        FBlock = nullptr;
        FCursor.PutBlock(block);
    }
    // Only the block pointers change places, not the cursors, so both objects must belong to the
    // same cursor.
    void Swap(THeldBlock& Other) { std::swap(FBlock, Other.FBlock); }

private:
    TVORKELCursor& FCursor;
    TVORKELBlock* FBlock = nullptr;
};

// One physical record held from the cache; put back on every path.
class THeldRecord {
public:
    // The constructor returns only once GetRecord has returned true. If GetRecord throws, the
    // destructor does not run and nothing is put back.
    THeldRecord(TVORKELCursor& Cursor, int32_t Number) : FCursor(Cursor) {
        while (!FCursor.GetRecord(Number, true, false, FRecord, 1)) {
        }
    }
    ~THeldRecord() {
        if (FRecord != nullptr) FCursor.PutRecord(FRecord);
    }
    THeldRecord(const THeldRecord&) = delete;
    THeldRecord& operator=(const THeldRecord&) = delete;
    TVORKELRecord* operator->() const { return FRecord; }
    TVORKELRecord* Get() const { return FRecord; }

private:
    TVORKELCursor& FCursor;
    TVORKELRecord* FRecord = nullptr;
};

}  // namespace

// ---- The run ------------------------------------------------------------------------------

class TVORKELCursor::TRepairRun {
public:
    // Recovering deleted records implies an index rebuild, since a slot turned from free to live
    // needs its keys added to every tree.
    TRepairRun(TVORKELCursor& Cursor, bool VerifyOnly, bool FixBlobSignatures, bool ForceIndexRebuild,
               bool RecoverDeletedRecords)
        : C(Cursor),
          FVerifyOnly(VerifyOnly),
          FFixBlobSignatures(FixBlobSignatures),
          FForceIndexRebuild(ForceIndexRebuild || RecoverDeletedRecords),
          FRecover(RecoverDeletedRecords) {}

    bool Run();

private:
    std::string Fixed(const std::string& Line) const { return FVerifyOnly ? Line : Line + ", error fixed"; }
    // "physical record # N (logical record ID of M", closed by the caller.
    static std::string RecordOf(int32_t Number, int32_t ID) {
        return "physical record # " + std::to_string(Number) + " (logical record ID of " + std::to_string(ID);
    }
    void CheckHeaders();
    void CheckTextParams();
    void FindLargestRecordID();
    int32_t HandOutRecordID();
    void RecordPass();
    void CheckRecord(int32_t Number);
    void CheckBlobFields(uint8_t* Buffer, int32_t Number, int32_t ID);
    void CheckKeys(uint8_t* Buffer, int32_t Number);
    void CheckTrees();
    void RebuildIndexes();
    bool RebuildFromSortedKeys(int32_t Used, TStepProgress& Progress);
    void RebuildRecord(int32_t Number);
    void CheckCounters();
    int32_t RepairedLastRecordID() const;

    TVORKELCursor& C;
    bool FVerifyOnly;
    bool FFixBlobSignatures;
    bool FForceIndexRebuild;
    bool FRecover;
    // Cleared by findings and not set again, so a repair that fixed everything it found still
    // returns false.
    bool FValid = true;
    // Once false, the remaining key and tree checks are skipped, because the whole set of indexes
    // will be rebuilt (or, when verifying, reported) anyway.
    bool FIndexesTrusted = true;
    bool FHasTextIndex = false;
    // The table's counter before the pass. A repair moves the counter itself when it hands out
    // IDs, so CheckCounters needs this value to judge and report what was stored.
    int32_t FLastIDAtStart = 0;
    // A private stand-by for the table's counter while verifying, moved on by HandOutRecordID so
    // that the table itself stays untouched.
    int32_t FRunningID = 0;
    // Taken over all slots, free ones included, as they were stored before the pass. It is filled
    // only by a repair and stays 0 when verifying.
    int32_t FLargestStoredID = 0;
    // Taken over live records only, after invalid or repeated IDs have been replaced, unlike
    // FLargestStoredID.
    int32_t FLargestID = 0;
    int32_t FLargestAutoInc = 0;
    // Live records counted by RecordPass. It is the expected size of the trees in CheckTrees, goes
    // down for each record a unique index refuses, and ends as the table's record count.
    int32_t FLiveCount = 0;
    std::vector<uint16_t> FBlobFields;
    std::vector<uint16_t> FAutoIncFields;
    // The private copy of one record. All judging and correcting happens here, and only a repair
    // copies it back.
    std::vector<uint8_t> FWork;
    // Scratch space for a single key, overwritten by each GetKeyValues call, so a key must be used
    // or copied before the next one is made.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FKey{};
};

// The order matters. The headers decide whether the indexes are worth checking, the record pass
// yields the live count the tree check compares with, and the counters come last because a rebuild
// may delete records and lower that count.
bool TVORKELCursor::TRepairRun::Run() {
    TVORKELTableManager& table = C.Table();
    const std::string name = C.GetProperTableName();
    C.DoLog((FVerifyOnly ? "Verification of table " : "Repair of table ") + name + " started at " + NowText());
    CheckHeaders();
    for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
        const vorkelcn::TVORKELFieldDefinition& field = *table.GetFieldDefinitionByPos(position);
        if (field.DataType == vorkelcn::dtBlob) FBlobFields.push_back(field.FieldNum);
        if (field.DataType == vorkelcn::dtInteger && field.SubType == vorkelcn::stAutoInc) {
            FAutoIncFields.push_back(field.FieldNum);
        }
    }
    const vorkelcn::TVORKELIndexDefinition* text = table.GetIndexDefinition(TextIndexPosition);
    // A text index definition without key fields counts as no full-text index.
    FHasTextIndex = text != nullptr && text->KeyFieldCount > 0;
    RecordPass();
    CheckTrees();
    if (FForceIndexRebuild || !FIndexesTrusted) RebuildIndexes();
    CheckCounters();
    C.DoLog((FVerifyOnly ? "Verification of table " : "Repair of table ") + name + " completed at " + NowText());
    return FValid;
}

void TVORKELCursor::TRepairRun::CheckHeaders() {
    TStepProgress progress(C, FVerifyOnly ? "Verifying headers" : "Repairing headers");
    progress.Send(0);
    bool dataValid = false;
    bool indexValid = false;
    bool blobValid = false;
    C.RepairTableHeaders(FVerifyOnly, dataValid, indexValid, blobValid);
    if (!(dataValid && indexValid && blobValid)) FValid = false;
    // Set before CheckTextParams, which may lower it to false. The other way round, this
    // assignment would wipe out that finding.
    FIndexesTrusted = indexValid;
    CheckTextParams();
    progress.Finish();
}

void TVORKELCursor::TRepairRun::CheckTextParams() {
    try {
        // Marks the parameters as not yet read, so that the call below does not rest on a set read
        // earlier. A throw from it is taken as corruption.
        C.FTextParamsRead = false;
        C.GetTextIndexParams();
        return;
    } catch (const std::exception&) {
        // Unreadable parameters are reported below.
    }
    C.DoLog(Fixed("Invalid or corrupt text indexing parameters in index"));
    FValid = false;
    FIndexesTrusted = false;
    // The defaults replace whatever a failed read left behind. They also serve the rest of a
    // verifying run, but only a repair marks them dirty.
    C.FTextStopWords->Clear();
    C.FTextSpaceChars = {};
    C.FTextIncludeChars = {};
    GetEngineManager().Hooks().GetDefaultTextIndexParams(*C.FTextStopWords, C.FTextSpaceChars, C.FTextIncludeChars);
    C.FTextParamsRead = true;
    if (!FVerifyOnly) C.FTextParamsDirty = true;
}

void TVORKELCursor::TRepairRun::FindLargestRecordID() {
    const int32_t used = C.GetPhysicalRecordsUsed();
    // Free slots are looked at too, so an ID still standing in a deleted record is not handed out
    // again. IDs of zero or below leave the result at 0.
    for (int32_t number = 1; number <= used; ++number) {
        THeldRecord record(C, number);
        FLargestStoredID = std::max(FLargestStoredID, record->ID());
    }
}

// Verifying only counts forward in FRunningID, to learn where a repair's counter would be heading.
// A repair picks a real ID and moves the table's counter to it.
int32_t TVORKELCursor::TRepairRun::HandOutRecordID() {
    if (FVerifyOnly) {
        FRunningID = vorkellb::IncrementWithWrap(FRunningID);
        return FRunningID;
    }
    // Above every ID a record holds, so that no later record shares it.
    TVORKELTableManager& table = C.Table();
    // With a counter of 10 and a largest stored ID of 14, the first ID handed out is 15 and the
    // next 16. Starting from the counter alone would give 11, which a record later in the pass may
    // hold.
    int32_t candidate = std::max(table.GetLastRecordID(), FLargestStoredID);
    // The bitmap knows only the IDs of records already passed; the starting point above covers
    // those still to come. The test for zero and below matters once the increment has wrapped.
    do {
        candidate = vorkellb::IncrementWithWrap(candidate);
    } while (candidate <= 0 || C.FRecordIDBitmap->BitSet(candidate));
    // Stored at once, so that the next call starts beyond this ID.
    table.SetLastRecordID(candidate);
    return candidate;
}

void TVORKELCursor::TRepairRun::RecordPass() {
    TVORKELTableManager& table = C.Table();
    // Both bitmaps belong to the cursor and outlive a run. Bits left from an earlier run would
    // make valid IDs and blocks look like duplicates.
    C.FRecordIDBitmap->ClearBits();
    C.FBlockOffsetBitmap->ClearBits();
    FLastIDAtStart = table.GetLastRecordID();
    FRunningID = FLastIDAtStart;
    if (!FVerifyOnly) {
        // Must come before the first CheckRecord call, as HandOutRecordID relies on the result.
        FindLargestRecordID();
        // The chain is made again from the slots that are not live.
        table.SetNextFreeRecordNumber(0);
    }
    FWork.assign(static_cast<std::size_t>(table.GetRecordSize()), 0);
    TStepProgress progress(C, FVerifyOnly ? "Verifying record, index, and BLOB data"
                                           : "Repairing record, index, and BLOB data");
    const int32_t used = C.GetPhysicalRecordsUsed();
    for (int32_t number = 1; number <= used; ++number) {
        int32_t id = 0;
        // An error costs only the record at hand and the pass goes on. A throw before CheckRecord
        // copies its work back leaves the stored record as it was.
        try {
            CheckRecord(number);
        } catch (const std::exception& E) {
            {
                // CheckRecord has already let go of its hold when control arrives here, so the
                // record is fetched afresh just to read its ID for the log line.
                THeldRecord record(C, number);
                id = record->ID();
            }
            FValid = false;
            C.DoLog("Unexpected error '" + std::string(E.what()) + "'" +
                    (FVerifyOnly ? " during verification for " : " during repair for ") +
                    RecordOf(number, id) +
                    (FVerifyOnly ? "), continuing with verification" : "), continuing with repair"));
        }
        progress.Report(number, used);
    }
    progress.Finish();
}

// Corrects a copy of the record, in an order where later steps use earlier results: status, record
// number, ID, hash, keys, BLOB fields, full-text keys. A repair then writes the copy back if it
// differs, and links a slot that is not live into the free chain.
void TVORKELCursor::TRepairRun::CheckRecord(int32_t Number) {
    THeldRecord record(C, Number);
    const std::size_t size = FWork.size();
    std::memcpy(FWork.data(), record->Buffer(), size);
    uint8_t* work = FWork.data();
    uint8_t status = GetRecordStatus(work);
    // Recovery simply declares the free slot live. From here on it is checked like any other
    // record, gets a new ID if its own is taken, and enters the live count.
    if (status == vorkelcn::rsFree && FRecover) {
        status = 0;
        PutRecordStatus(0, work);
    }
    const bool live = status == 0;
    int32_t id = GetRecordID(work);
    if (live) {
        // A wrong record number is set right without a log line and without clearing FValid. In a
        // repair the difference alone is enough to have the record written.
        PutRecordNo(Number, work);
        // The first record in physical order keeps a shared ID. If slots 3 and 8 both hold ID 5,
        // slot 3 keeps it and slot 8 gets a new one.
        if (id <= 0 || C.FRecordIDBitmap->BitSet(id)) {
            C.DoLog(Fixed("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(Number) +
                          " is invalid"));
            FValid = false;
            id = HandOutRecordID();
            PutRecordID(id, work);
        }
        C.FRecordIDBitmap->SetBit(id);
        FLargestID = std::max(FLargestID, id);

        const vorkellb::TMD5Digest hash = C.CalcRecordHash(work);
        // Only the stored hash can be brought in line; the data stays as found. After a repair the
        // record therefore passes this check, and the log line is the remaining trace of the
        // damage.
        if (hash != GetRecordHash(work)) {
            C.DoLog("Checksum for physical record # " + std::to_string(Number) + " (logical record ID of " +
                    std::to_string(id) + ") is invalid and " +
                    Fixed("the data is most likely corrupted"));
            FValid = false;
            PutRecordHash(hash, work);
        }
        ++FLiveCount;
        // Skipped once a rebuild is certain, since one mismatch anywhere condemns all the indexes
        // together.
        if (!FForceIndexRebuild && FIndexesTrusted) CheckKeys(work, Number);
        for (uint16_t field : FAutoIncFields) {
            const vorkelcn::TVORKELFieldDefinition& definition = *C.GetPhysicalFieldDefinition(field);
            // The byte at the field's offset tells whether it has a value, which starts one byte
            // later. An empty field must not count towards the largest value.
            if (work[definition.Offset] == 0) continue;
            FLargestAutoInc = std::max(FLargestAutoInc, platform::ReadLE<int32_t>(work, definition.Offset + 1u));
        }
    }
    // Done for free slots as well, so blocks still referenced by a deleted record are marked in
    // FBlockOffsetBitmap and a later chain running into them is noticed.
    CheckBlobFields(work, Number, id);
    // Placed after the BLOB check, so that the references in the copy have been judged before
    // full-text keys are worked out from it. An exception here counts as a mismatch, not as a
    // failure of the record.
    if (live && !FForceIndexRebuild && FIndexesTrusted && FHasTextIndex) {
        try {
            if (!C.VerifyTextIndexKeys(work, Number)) FIndexesTrusted = false;
        } catch (const std::exception&) {
            FIndexesTrusted = false;
        }
    }
    if (FVerifyOnly) return;
    // Comparing first keeps sound records from being marked dirty and written for nothing.
    if (std::memcmp(record->Buffer(), work, size) != 0) {
        std::memcpy(record->Buffer(), work, size);
        record->SetIsDirty(true);
    }
    // RecordPass has emptied the free chain, so every slot that is not live must be linked in
    // again here. That includes a slot whose status is neither 0 nor rsFree.
    if (!live) C.FreeRecordSlot(record.Get());
}

void TVORKELCursor::TRepairRun::CheckKeys(uint8_t* Buffer, int32_t Number) {
    const uint8_t count = C.GetIndexCount();
    try {
        // The bound is inclusive: position 0 is an index as well, so there are count + 1 trees.
        // Each must be selected before its key is made. The loops over indexes below work the same
        // way.
        for (uint8_t index = 0; index <= count; ++index) {
            C.SelectIndexPosition(index);
            C.GetKeyValues(Buffer, FKey.data());
            if (!C.VerifyKeyForRecord(FKey.data(), Number)) {
                FIndexesTrusted = false;
                return;
            }
        }
    } catch (const std::exception&) {
        FIndexesTrusted = false;
    }
}

// A BLOB field is a flag byte, the first block number at offset + 1 and a signature at offset + 5.
// The signature must match the one in the block, which shows that the block belongs to this
// reference.
void TVORKELCursor::TRepairRun::CheckBlobFields(uint8_t* Buffer, int32_t Number, int32_t ID) {
    const int32_t blocksUsed = C.GetPhysicalBlocksUsed();
    for (uint16_t field : FBlobFields) {
        const vorkelcn::TVORKELFieldDefinition& definition = *C.GetPhysicalFieldDefinition(field);
        const std::size_t offset = definition.Offset;
        int32_t block = platform::ReadLE<int32_t>(Buffer, offset + 1);
        if (block != 0) {
            // Checked before any block is fetched. With 40 blocks in use, 41 and -3 are both
            // turned down here.
            if (block < 0 || block > blocksUsed) {
                C.DoLog(FVerifyOnly ? "Invalid BLOB offset into BLOB file for " + RecordOf(Number, ID) + ")"
                                    : "Invalid BLOB offset into BLOB file for physical record # " +
                                          std::to_string(Number) + "(logical record ID of " + std::to_string(ID) +
                                          "), error fixed");
                FValid = false;
                // The block number goes in by reference: a repair sets it to 0 when the chain
                // cannot belong to this record, and the write below then clears the field.
                block = 0;
            } else if (!C.VerifyBlobChain(FVerifyOnly, block, FFixBlobSignatures, ID, Number,
                                          platform::ReadLE<int32_t>(Buffer, offset + 5))) {
                FValid = false;
            }
        } else if (Buffer[offset] != 0) {
            // The flag claims a value but there is no block to hold it. The field is emptied
            // below.
            C.DoLog(FVerifyOnly ? "Invalid BLOB offset into BLOB file for " + RecordOf(Number, ID) + ")"
                                : "Invalid BLOB offset into BLOB file for physical record # " + std::to_string(Number) +
                                      "(logical record ID of " + std::to_string(ID) + "), error fixed");
            FValid = false;
        }
        // Goes into the caller's private copy, so it is harmless to a verifying run. A block
        // number of 0 must go together with a cleared flag, or the next check would report the
        // field again.
        platform::WriteLE<int32_t>(Buffer, offset + 1, block);
        if (block == 0) Buffer[offset] = 0;
    }
}

void TVORKELCursor::TRepairRun::CheckTrees() {
    if (!FIndexesTrusted || FForceIndexRebuild) return;
    if (FLiveCount == 0) {
        // Without records every tree is empty: a root left over holds keys
        // of records that are gone.
        for (uint8_t index = 0; index <= C.GetIndexCount(); ++index) {
            if (C.Table().GetRootPageNumber(index) != 0) FIndexesTrusted = false;
        }
        return;
    }
    TStepProgress progress(C, FVerifyOnly ? "Verifying index data" : "Repairing index data");
    const uint8_t count = C.GetIndexCount();
    try {
        for (uint8_t index = 0; index <= count && FIndexesTrusted; ++index) {
            C.SelectIndexPosition(index);
            const int32_t root = C.Table().GetRootPageNumber(index);
            // With live records present, a missing root already fails the first test. The second
            // walks the tree and is given the live count to hold the number of keys against.
            if (!C.IndexTreeIsSound(root) || !C.VerifyIndexPage(root, nullptr, FLiveCount)) FIndexesTrusted = false;
            progress.Report(index + 1, count + 1);
        }
    } catch (const std::exception&) {
        FIndexesTrusted = false;
    }
    progress.Finish();
}

void TVORKELCursor::TRepairRun::RebuildIndexes() {
    // Verifying ends with the log line. Under a forced rebuild the trees were not compared with
    // the records, so FValid is left as it is.
    if (FVerifyOnly) {
        C.DoLog("Indexes do not match record data and are invalid");
        if (!FForceIndexRebuild) FValid = false;
        return;
    }
    if (!FForceIndexRebuild) C.DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
    // The full-text parameters are kept in the index that is about to be emptied, so they are
    // marked to be written again.
    C.FTextParamsDirty = true;
    C.EmptyIndex();
    TStepProgress progress(C, FForceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes");
    const int32_t used = C.GetPhysicalRecordsUsed();
    // The full-text keys are gathered as the records pass and written in index order at the end.
    std::optional<TTextKeyGathering> textKeys;
    // Has to exist before the records pass: RebuildFromSortedKeys looks it up through the cursor
    // with TTextKeyGathering::Of.
    if (FHasTextIndex) textKeys.emplace(C);
    // Only one of the two ways runs. The sorted build returns false before touching anything if
    // the keys need too much memory, and the records are then inserted one by one.
    if (!RebuildFromSortedKeys(used, progress)) {
        for (int32_t number = 1; number <= used; ++number) {
            RebuildRecord(number);
            progress.Report(number, used);
        }
    }
    // Comes after either way of rebuilding, when records refused by a unique index have already
    // been dealt with.
    if (textKeys) textKeys->Write();
    progress.Finish();
    if (!FForceIndexRebuild) {
        C.DoLog("Invalid indexes fixed");
        FValid = false;
    }
}

// While the keys of every index fit in memory they are gathered in one pass
// and each tree is written bottom-up from them. The records a unique index
// refuses, in physical order as the rebuild record by record finds them,
// are deleted once the pass is through. False, with nothing done, when the
// keys do not fit.
bool TVORKELCursor::TRepairRun::RebuildFromSortedKeys(int32_t Used, TStepProgress& Progress) {
    const uint8_t count = C.GetIndexCount();
    std::size_t keyBytes = 0;
    for (uint8_t index = 0; index <= count; ++index) {
        C.SelectIndexPosition(index);
        // Memory per record: its key in each index plus one entry in that index's sort order. Key
        // sizes of 12 and 20 with an 8-byte size_t give 20 + 28 = 48 bytes.
        keyBytes += C.FKeySize + sizeof(std::size_t);
    }
    if (!FitsBulkBuild(static_cast<uint64_t>(std::max(Used, 0)), keyBytes)) return false;
    // Keys lie packed, one array per index: slot s starts at s times that index's key size, and
    // numbers[s] is the physical record it came from. All arrays must therefore keep the same
    // number of slots.
    std::vector<std::vector<uint8_t>> keys(count + 1u);
    std::vector<int32_t> numbers;
    TTextKeyGathering* textKeys = TTextKeyGathering::Of(&C);
    for (int32_t number = 1; number <= Used; ++number) {
        THeldRecord record(C, number);
        if (record->Status() != vorkelcn::rsFree) {
            uint8_t* buffer = record->Buffer();
            // Remembers how many full-text keys there were before this record, so that a failure
            // halfway can cut back to that point.
            const std::size_t textMark = textKeys != nullptr ? textKeys->Count() : 0;
            try {
                for (uint8_t index = 0; index <= count; ++index) {
                    C.SelectIndexPosition(index);
                    C.GetKeyValues(buffer, FKey.data());
                    keys[index].insert(keys[index].end(), FKey.data(), FKey.data() + C.FKeySize);
                }
                if (FHasTextIndex) C.BuildTextIndexKeys(buffer, number);
                // Added last, when all keys exist. Until then numbers.size() still counts only the
                // complete records, which the clean-up below depends on.
                numbers.push_back(number);
            } catch (const std::exception& E) {
                // A record whose keys could not all be made is in no index.
                for (uint8_t index = 0; index <= count; ++index) {
                    C.SelectIndexPosition(index);
                    // After 10 complete records and a key size of 12, this cuts back to 120 bytes.
                    // An index that already took the eleventh key loses it; one that did not is
                    // unchanged.
                    keys[index].resize(numbers.size() * C.FKeySize);
                }
                if (textKeys != nullptr) textKeys->Truncate(textMark);
                C.DoLog("Unexpected error '" + std::string(E.what()) + "' during rebuild of index keys for " +
                        RecordOf(number, record->ID()) + "), continuing with repair");
            }
        }
        Progress.Report(number, Used);
    }
    std::vector<std::vector<std::size_t>> orders(count + 1u);
    std::vector<std::vector<std::size_t>> runs;
    for (uint8_t index = 0; index <= count; ++index) {
        C.SelectIndexPosition(index);
        // The keys stay where they are; only slot numbers are sorted. That lets one slot stand for
        // the same record in every index.
        orders[index] = SortedKeyOrder(C, keys[index], numbers, C.KeyLayout().PlainBytes);
        // Only unique indexes contribute runs of equal keys, as duplicates elsewhere are allowed.
        if (C.IsIndexUnique(index)) runs.push_back(EqualKeyRuns(C, keys[index], orders[index]));
    }
    std::vector<bool> refused(numbers.size(), false);
    std::vector<int32_t> refusedNumbers;
    for (const auto& refusal : RefusedByUniqueKeys(runs, numbers.size())) {
        const std::size_t slot = refusal.first;
        // Set before the deletion is tried, so the record stays out of all the trees even if
        // deleting it fails.
        refused[slot] = true;
        refusedNumbers.push_back(numbers[slot]);
        THeldRecord record(C, numbers[slot]);
        try {
            C.DoLog("Error rebuilding index keys for " + RecordOf(numbers[slot], record->ID()) +
                    "), error fixed but physical record deleted");
            // The BLOBs are found through the record's buffer, so they go before the slot is
            // freed. The live count drops only after both steps succeeded.
            C.DeletePostBlobsAndTextKeys(record->Buffer());
            C.FreeRecordSlot(record.Get());
            --FLiveCount;
        } catch (const std::exception& E) {
            C.DoLog("Unexpected error '" + std::string(E.what()) + "' during rebuild of index keys for " +
                    RecordOf(numbers[slot], record->ID()) + "), continuing with repair");
        }
    }
    // A deleted record keeps none of its gathered full-text keys (in physical order, so sorted).
    if (textKeys != nullptr) textKeys->Forget(refusedNumbers);
    for (uint8_t index = 0; index <= count; ++index) {
        C.SelectIndexPosition(index);
        // A refused record leaves every index, not just the one that refused it. Removing entries
        // keeps the rest in sorted order.
        std::erase_if(orders[index], [&](std::size_t Slot) { return refused[Slot]; });
        WriteSortedKeys(C, C.Table(), index, keys[index], numbers, orders[index]);
        // Swapping with an empty vector gives the memory back before the next tree is written;
        // clear() would keep it allocated.
        std::vector<uint8_t>().swap(keys[index]);
    }
    return true;
}

// The fallback for tables too large for the sorted build. All unique indexes are asked before the
// first key is inserted, so a refused record leaves no keys behind in some of the trees.
void TVORKELCursor::TRepairRun::RebuildRecord(int32_t Number) {
    THeldRecord record(C, Number);
    if (record->Status() == vorkelcn::rsFree) return;
    uint8_t* buffer = record->Buffer();
    const uint8_t count = C.GetIndexCount();
    try {
        try {
            for (uint8_t index = 0; index <= count; ++index) {
                if (!C.IsIndexUnique(index)) continue;
                C.SelectIndexPosition(index);
                C.GetKeyValues(buffer, FKey.data());
                // The trees hold only the records rebuilt so far, so of two records with the same
                // unique key the one with the lower physical number stays.
                if (C.KeyExists(FKey.data())) C.RaiseKeyViolation();
            }
        } catch (const EVORKELEngineError& E) {
            // Only a key violation costs the record. Any other engine error goes on to the outer
            // handler, which logs it and keeps the record.
            if (E.ErrorCode != vorkelcn::VORKEL_KEYVIOL) throw;
            C.DoLog("Error rebuilding index keys for " + RecordOf(Number, record->ID()) +
                    "), error fixed but physical record deleted");
            C.DeletePostBlobsAndTextKeys(buffer);
            C.FreeRecordSlot(record.Get());
            --FLiveCount;
            return;
        }
        for (uint8_t index = 0; index <= count; ++index) {
            C.SelectIndexPosition(index);
            C.GetKeyValues(buffer, FKey.data());
            C.InsertKey(FKey.data(), Number);
        }
        if (FHasTextIndex) C.BuildTextIndexKeys(buffer, Number);
    } catch (const std::exception& E) {
        C.DoLog("Unexpected error '" + std::string(E.what()) + "' during rebuild of index keys for " +
                RecordOf(Number, record->ID()) + "), continuing with repair");
    }
}

void TVORKELCursor::TRepairRun::CheckCounters() {
    TVORKELTableManager& table = C.Table();
    const int32_t lastID = table.GetLastRecordID();
    // A repair is judged by the counter as it stood at the start, since handing out IDs may have
    // moved it meanwhile. With 10 at the start and a stored ID of 14, the fault is reported even
    // if the counter now stands at 15.
    const bool idTooLow = FVerifyOnly ? (FRunningID < FLargestID || FRunningID == LargestInteger)
                                      : (FLastIDAtStart < FLargestStoredID || lastID < FLargestID ||
                                         FLastIDAtStart == LargestInteger);
    if (idTooLow) {
        C.DoLog(Fixed("Invalid next available record ID of " + std::to_string(FLastIDAtStart)));
        if (!FVerifyOnly) table.SetLastRecordID(RepairedLastRecordID());
        FValid = false;
    }
    const int32_t lastAutoInc = table.GetLastAutoIncID();
    if (lastAutoInc < FLargestAutoInc || lastAutoInc == LargestInteger) {
        C.DoLog(Fixed("Invalid next available auto-increment value of " + std::to_string(lastAutoInc)));
        // Becomes 0 when the table has no auto-increment field or no record holds a positive value
        // in one.
        if (!FVerifyOnly) table.SetLastAutoIncID(FLargestAutoInc);
        FValid = false;
    }
    const int32_t recordCount = table.GetRecordCount();
    if (recordCount != FLiveCount) {
        // Recovery is expected to raise the count, so the log wording is milder, but the run still
        // returns false.
        if (FRecover && !FVerifyOnly) {
            C.DoLog("Record count adjusted to reflect undeleted records");
        } else {
            C.DoLog(Fixed("Invalid total record count of " + std::to_string(recordCount)));
        }
        if (!FVerifyOnly) table.SetRecordCount(FLiveCount);
        FValid = false;
    }
}

// The largest ID a record holds, so that the IDs handed out next are above
// every one held. But when a wider run of IDs that no live record holds
// lies below it than the run from it past the largest integer round to the
// lowest ID held (the IDs went on from 1 after the largest integer, and
// those after the largest held are low ones that records hold): the held ID
// that the widest run follows.
int32_t TVORKELCursor::TRepairRun::RepairedLastRecordID() const {
    const int32_t largest = std::max(FLargestID, FLargestStoredID);
    const vorkellb::TVORKELSparseBitmap& held = *C.FRecordIDBitmap;
    int32_t id = 0;
    // Without any live record, the largest ID left in a deleted one is the answer, or 0 if there
    // is none.
    if (!held.NextBitSet(id)) return largest;
    const int32_t lowest = id;
    int32_t previous = id;
    int32_t widestAfter = 0;
    // Starts below zero so that the first pair of neighbours is taken even with no free ID between
    // them.
    int64_t widest = -1;
    while (held.NextBitSet(id)) {
        const int64_t free = int64_t{id} - previous - 1;
        if (free > widest) {
            widest = free;
            widestAfter = previous;
        }
        previous = id;
    }
    // A deleted record may hold a larger ID, which the counter then passes.
    if (largest > previous && int64_t{largest} - previous - 1 > widest) {
        widest = int64_t{largest} - previous - 1;
        widestAfter = previous;
    }
    previous = largest;
    const int64_t roundTheEnd = int64_t{LargestInteger} - previous + lowest - 1;
    // On a tie the largest ID wins, which keeps new IDs above all those held.
    return roundTheEnd >= widest ? largest : widestAfter;
}

// ---- The cursor's operations -----------------------------------------------------------------

namespace {

// The repairing mark and the open of a run; closed and cleared on every path.
class TRepairingOpen {
public:
    TRepairingOpen(TVORKELCursor& Cursor, bool& Repairing) : FCursor(Cursor), FRepairing(Repairing) {
        // Set before the open, so that the open already runs under the mark. If it throws, the
        // destructor of this unfinished object does not run, hence the clearing by hand.
        FRepairing = true;
        try {
            FCursor.OpenCursor(false, false);
        } catch (...) {
            FRepairing = false;
            throw;
        }
    }
    ~TRepairingOpen() {
        try {
            Close();
        } catch (...) {
            // The run's own failure is the one reported.
        }
    }
    // The close that writes a repair's changes; its failure is reported.
    void Close() {
        // A cleared mark means the close has been tried, so the destructor does nothing after an
        // explicit Close, even one that failed.
        if (!FRepairing) return;
        // Clears the mark when Close is left, by return or by exception. The cursor's own close
        // thus still runs with the mark set.
        struct TClear {
            bool& Flag;
            ~TClear() { Flag = false; }
        } clear{FRepairing};
        FCursor.CloseCursor(true);
    }
    TRepairingOpen(const TRepairingOpen&) = delete;
    TRepairingOpen& operator=(const TRepairingOpen&) = delete;

private:
    TVORKELCursor& FCursor;
    bool& FRepairing;
};

}  // namespace

bool TVORKELCursor::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                                bool ForceIndexRebuild, bool RecoverDeletedRecords) {
    CheckNotReset();
    // Both flags only travel with a remote request.
    if (GetIsRemote()) return RemoteRepairTable(VerifyOnly, FixBlobSignatures, SendProgress, SendLog, ForceIndexRebuild);
    CheckTransaction();
    // The run opens and closes the cursor itself, so the caller must hand it over closed.
    CheckNotOpen();
    CheckExclusive();
    if (!VerifyOnly) CheckNotReadOnly();
    // The close clears the handlers: the run keeps the caller's.
    const TVORKELSteppedProgressEvent progress = OnSteppedProgress;
    const TVORKELLogEvent log = OnLog;
    bool result = false;
    {
        TRepairingOpen open(*this, FRepairing);
        OnSteppedProgress = progress;
        OnLog = log;
        TRepairRun run(*this, VerifyOnly, FixBlobSignatures, ForceIndexRebuild, RecoverDeletedRecords);
        result = run.Run();
        // Called here rather than left to the destructor, which swallows exceptions: a failure to
        // write the repaired data has to reach the caller.
        open.Close();
    }
    OnSteppedProgress = progress;
    OnLog = log;
    return result;
}

void TVORKELCursor::RepairTableHeaders(bool VerifyOnly, bool& DataValid, bool& IndexValid, bool& BlobValid) {
    Table().RepairHeaders(this, VerifyOnly, DataValid, IndexValid, BlobValid);
}

// Follows one field's chain from its first block, marking each block in FBlockOffsetBitmap so that
// no block serves two places. False means something was reported. In a repair, FirstBlock comes
// back as 0 if the reference itself has to be dropped; faults further along shorten the chain
// instead.
bool TVORKELCursor::VerifyBlobChain(bool VerifyOnly, int32_t& FirstBlock, bool FixBlobSignatures, int32_t RecordID,
                                    int32_t RecordNumber, int32_t BlobSignature) {
    auto report = [&](const char* What) {
        DoLog(std::string(What) + " in BLOB file for physical record # " + std::to_string(RecordNumber) +
              " (logical record ID of " + std::to_string(RecordID) + (VerifyOnly ? ")" : "), error fixed"));
    };
    const int32_t blocksUsed = GetPhysicalBlocksUsed();
    THeldBlock current(*this);
    current.Get(FirstBlock);
    // Tested before the block is marked, so a reference with the wrong signature does not claim a
    // block that another record may rightly own.
    if (current->Signature() != BlobSignature) {
        if (!FixBlobSignatures) {
            report("Invalid BLOB offset");
            if (!VerifyOnly) FirstBlock = 0;
            return false;
        }
        // With FixBlobSignatures the reference is believed over the block: the block takes the
        // record's signature, with no log line and no effect on the result.
        if (!VerifyOnly) current->SetSignature(BlobSignature);
    }
    if (!VerifyOnly && current->PrevNumber() != 0) current->SetPrevNumber(0);
    // An earlier field or chain already has this block. The first one to reach it keeps it.
    if (FBlockOffsetBitmap->BitSet(FirstBlock)) {
        report("Invalid BLOB offset");
        if (!VerifyOnly) FirstBlock = 0;
        return false;
    }
    FBlockOffsetBitmap->SetBit(FirstBlock);
    bool result = true;
    const int32_t total = current->TotalLength();
    if (total <= 0) return result;
    const int32_t bufferSize = GetBlobBlockBufferSize();
    int32_t counted = 0;
    int32_t currentNumber = FirstBlock;
    THeldBlock first(*this);
    bool firstHeld = true;
    for (;;) {
        if (counted < total) {
            // Every block is full except the last. With 500 bytes per block and a total of 1200,
            // the lengths must be 500, 500 and 200.
            const int32_t expected = std::min(bufferSize, total - counted);
            if (current->Length() != expected) {
                report("Invalid block size");
                result = false;
                if (!VerifyOnly) current->SetLength(static_cast<uint16_t>(expected));
            }
        }
        const int32_t next = current->NextNumber();
        if (next == 0) break;
        // Cutting the chain here keeps the blocks before the bad link. The shorter length is then
        // settled by the total check after the loop.
        if (next > blocksUsed || next <= 0) {
            report("Invalid intra-block pointer");
            result = false;
            if (!VerifyOnly) current->SetNextNumber(0);
            break;
        }
        // Covers both a chain that loops back on itself and one that runs into another chain.
        // Without it a loop would never end.
        if (FBlockOffsetBitmap->BitSet(next)) {
            report("Recursive intra-block pointer");
            result = false;
            if (!VerifyOnly) current->SetNextNumber(0);
            break;
        }
        FBlockOffsetBitmap->SetBit(next);
        // Counted after the length check, so in a repair the corrected length is added; when
        // verifying, it is the length as stored.
        if (counted < total) counted += current->Length();
        // The first block stays held: its total length may be set below.
        if (firstHeld) {
            // The swap moves the first block into the other holder and leaves this one empty, so
            // the Get below does not put the first block back.
            first.Swap(current);
            firstHeld = false;
        }
        current.Get(next);
        // Back links are set right without a report, as the forward links alone decide what the
        // chain contains.
        if (!VerifyOnly && current->PrevNumber() != currentNumber) current->SetPrevNumber(currentNumber);
        currentNumber = next;
    }
    // The loop adds a block only when moving on from it, so the last one is still missing here.
    if (counted < total) counted += current->Length();
    // If a chain of 1200 bytes was cut after two blocks of 500, 1000 were counted, and a repair
    // lowers the total in the first block to 1000. What remains can be read; the rest is lost.
    if (counted != total) {
        report("BLOB size mismatch");
        result = false;
        if (!VerifyOnly) {
            // True means the loop never moved on, so the current block is itself the first.
            if (firstHeld) {
                current->SetTotalLength(counted);
            } else {
                first->SetTotalLength(counted);
            }
        }
    }
    return result;
}

// Looks only at the shape of the tree, not at its keys. That makes it fit to run ahead of
// VerifyIndexPage, which follows the same links.
bool TVORKELCursor::IndexTreeIsSound(int32_t Root) {
    if (Root <= 0) return false;
    // Breadth by level: every page once, at most the deepest level allowed.
    std::unordered_set<int32_t> seen{Root};
    std::vector<int32_t> level{Root};
    for (int32_t depth = 1; !level.empty(); ++depth) {
        // The root is level 1, so a tree of exactly MaxIndexLevels levels still passes.
        if (depth > MaxIndexLevels) return false;
        std::vector<int32_t> below;
        for (int32_t number : level) {
            THeldPage page(*this);
            page.Slot() = GetPageForChange(number);
            if (IsLeafPage(page.Get())) continue;
            for (int32_t slot = 1; slot <= page->NumberOfKeys(); ++slot) {
                const int32_t child = page->GetRecordNumber(slot);
                // The insert fails for a page met before, the root included, so loops and pages
                // shared by two parents are both caught. The range test comes first, so no page
                // outside the file is asked for.
                if (child <= 0 || child > GetPhysicalPagesUsed() || !seen.insert(child).second) return false;
                below.push_back(child);
            }
        }
        level.swap(below);
    }
    return true;
}

}  // namespace vorkelen
