/*
 * Moves the records of one open cursor into another cursor's new table and reports the percentage
 * done. FillNewTable frames the work: it turns off record IDs and triggers on the target, runs a
 * copy, then takes over the source's last numbers and closes the target. CopyRecords goes field by
 * field through the cursors' own calls and appends each record. CopyRecordsWhole instead builds
 * finished slots in memory and writes them to the data file in runs, doing an append's bookkeeping
 * itself.
 */
#include "engine/cursor/maintenance/record_copy.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/storage/files/writes/write_cipher.h"
#include "engine/storage/tables/data_file.h"

namespace vorkelen {

// The step is at least 1: with 0 the growth test in Report would never hold a report back, and
// each record would send one.
TTableProgress::TTableProgress(TVORKELCursor& Cursor)
    : FCursor(Cursor), FGrowth(std::max<uint16_t>(Cursor.GetProgressPercent(), 1)) {}

void TTableProgress::Report(int64_t Done, int64_t Total) {
    // Without a count there is nothing to divide by.
    if (Total <= 0) return;
    // The clamp keeps the result at 100 when more records come than were counted.
    const auto percent = static_cast<int32_t>(std::clamp<int64_t>(Done * 100 / Total, 0, 100));
    if (FLast >= 0 && percent - FLast < FGrowth) return;
    // The first report needs a test of its own: measured from the starting -1, a step of 5 would
    // already be met at 4 percent.
    if (FLast < 0 && percent < FGrowth) return;
    FLast = percent;
    if (FCursor.OnProgress) FCursor.OnProgress(static_cast<uint16_t>(percent));
}

// With a step of 30 the reports are 30, 60 and 90, and the 100 comes from here; it also comes when
// there were no records. If Report has already sent 100, nothing is sent twice.
void TTableProgress::Finish() {
    if (FLast == 100) return;
    FLast = 100;
    if (FCursor.OnProgress) FCursor.OnProgress(100);
}

namespace {

// Opens a BLOB value for as long as it is read; freed on every path.
class TOpenBlob {
public:
    TOpenBlob(TVORKELCursor& Cursor, uint16_t Field, uint8_t* Record, uint8_t Mode)
        : FCursor(Cursor), FField(Field), FRecord(Record) {
        FCursor.OpenBlob(FField, FRecord, Mode, false, false, FSize);
    }
    // Nothing may leave a destructor, least of all while another failure is unwinding, so a failed
    // free ends here.
    ~TOpenBlob() {
        try {
            FCursor.FreeBlob(FField, FRecord, false, false);
        } catch (...) {
            // The buffer goes with the cursor's registry at the latest.
        }
    }
    TOpenBlob(const TOpenBlob&) = delete;
    TOpenBlob& operator=(const TOpenBlob&) = delete;
    int32_t Size() const { return FSize; }

private:
    TVORKELCursor& FCursor;
    uint16_t FField;
    uint8_t* FRecord;
    int32_t FSize = 0;
};

}  // namespace

int32_t CopyRecords(TVORKELCursor& Source, TVORKELCursor& Target, const TFieldPairs& Fields,
                    bool ComputeExpressions, TTableProgress& Progress, const TRecordFeed& Feed,
                    const TAppendedRecord& Appended) {
    std::vector<uint8_t> source(Source.GetRecordSize());
    std::vector<uint8_t> target(Target.GetRecordSize());
    std::vector<uint8_t> value;
    std::string blob;
    const int32_t total = Source.GetTotalRecordCount();
    int32_t copied = 0;
    // The source's definitions stay as they are for the whole copy.
    std::vector<const vorkelcn::TVORKELFieldDefinition*> definitions;
    definitions.reserve(Fields.size());
    for (const auto& pair : Fields) definitions.push_back(Source.GetFieldDefinition(pair.first));
    // A feed brings its own order, so the source cursor is only positioned for a walk.
    if (!Feed) Source.SetToBegin();
    while (Feed ? Feed(source) : Source.GetNextRecord(source.data()) == 0) {
        // Must precede the field loop, which reads the expression fields out of this same buffer.
        if (ComputeExpressions) Source.CalculateFields(source.data());
        Target.InitRecord(target.data());
        for (std::size_t f = 0; f < Fields.size(); ++f) {
            const auto& [from, to] = Fields[f];
            const vorkelcn::TVORKELFieldDefinition& definition = *definitions[f];
            bool blank = true;
            value.assign(static_cast<std::size_t>(definition.DataSize) + 1, 0);
            if (definition.DataType == vorkelcn::dtBlob && !definition.ExpressionField) {
                // Only the null flag is read here; the value comes whole below.
                blank = source[definition.Offset] == 0;
                // Only the flag decides: an empty value that is not null goes on below and is put
                // with length 0.
                if (blank) {
                    Target.PutField(to, target.data(), nullptr, false, false);
                    continue;
                }
                {
                    // The inner scope frees the source's value before the target's is opened; only
                    // the copy in blob is needed from then on.
                    TOpenBlob read(Source, from, source.data(), 1);
                    blob.assign(static_cast<std::size_t>(read.Size()), '\0');
                    int32_t actual = 0;
                    if (read.Size() > 0) Source.GetBlob(from, source.data(), 0, blob.data(), read.Size(), actual, false);
                    // Cut to what was really read: 7 bytes got of an announced 10 leave 7, and a
                    // negative count leaves an empty value.
                    blob.resize(static_cast<std::size_t>(std::max(actual, 0)));
                }
                int32_t size = 0;
                // This handle stays open past the loop, because the append still has to store the
                // value; it is released after the append, whether that succeeds or fails.
                Target.OpenBlob(to, target.data(), 2, false, false, size);
                Target.PutBlob(to, target.data(), 0, blob.data(), static_cast<int64_t>(blob.size()), false);
                continue;
            }
            Source.GetField(from, source.data(), value.data(), blank);
            Target.PutField(to, target.data(), blank ? nullptr : value.data(), false, false);
        }
        TVORKELCursor::PutRecordID(TVORKELCursor::GetRecordID(source.data()), target.data());
        try {
            Target.AppendRecord(target.data(), false, true, true, true, false);
        } catch (...) {
            Target.ReleaseBlobHandles(target.data(), false);
            throw;
        }
        Target.ReleaseBlobHandles(target.data(), false);
        if (Appended) Appended(Target.GetCurrentRecordBuffer(), TVORKELCursor::GetRecordNo(target.data()));
        Source.FreeAllBlobs(false, false);
        ++copied;
        Progress.Report(copied, total);
    }
    return copied;
}

namespace {

// The most bytes of record slots written to the new data file in one run.
constexpr std::size_t WholeRunBytes = std::size_t{256} << 10;

}  // namespace

int32_t CopyRecordsWhole(TVORKELCursor& Source, TVORKELCursor& Target, const std::vector<TMovedField>& Fields,
                         std::size_t LongestText, const TStringWrite& WriteString, const TRecordFeed& Feed,
                         TTableProgress& Progress, const TStagedRun& Staged) {
    TVORKELTableManager& table = *Target.GetTableManager();
    TVORKELDataFile& dataFile = table.GetDataFile();
    const std::size_t recordSize = Target.GetRecordSize();
    const int32_t total = Source.GetTotalRecordCount();
    // Records of 1000 bytes give 262144 / 1000 = 262 slots a run; a record larger than the limit
    // still gets a run of one.
    const std::size_t runSlots = std::max<std::size_t>(WholeRunBytes / recordSize, 1);
    std::vector<uint8_t> source(recordSize);
    std::vector<uint8_t> run(runSlots * recordSize);
    std::vector<char> text(LongestText + 1, 0);
    const bool encrypted = table.GetEncrypted();
    // Read once before anything is added; from here on writeRun moves it by the slots written, so
    // a first run of 262 from record 1 is followed by one from 263.
    int32_t first = table.GetNextFreeRecordNumber();
    std::size_t staged = 0;
    int32_t count = 0;
    // Staged must see the run before the encryption, which works in place on the same bytes. An
    // empty run returns at once, so the closing call is harmless when the last record has just
    // filled a run.
    auto writeRun = [&] {
        if (staged == 0) return;
        if (Staged) Staged(run.data(), staged, first);
        if (encrypted) {
            // Each slot a chain of its own, enciphered side by side.
            try {
                BeginNotingWrittenBlocks(dataFile);
                for (std::size_t k = 0; k < staged; ++k) {
                    dataFile.EncryptBuffer(run.data() + k * recordSize, static_cast<int32_t>(recordSize));
                }
                EncryptNotedBlocks();
            } catch (...) {
                // The noted blocks lie in the run buffer, so none may stay noted once the failure
                // unwinds it.
                DropNotedBlocks();
                throw;
            }
        }
        iovec piece{run.data(), staged * recordSize};
        dataFile.WriteUncached(first, static_cast<int32_t>(staged), &piece, 1,
                               static_cast<int32_t>(staged * recordSize));
        first += static_cast<int32_t>(staged);
        staged = 0;
    };
    while (Feed(source)) {
        uint8_t* slot = run.data() + staged * recordSize;
        // Slots are reused from run to run; without the clearing, a null field would keep an
        // earlier record's flag and value.
        std::memset(slot, 0, recordSize);
        for (const TMovedField& field : Fields) {
            const uint8_t* from = source.data() + field.Offset;
            if (from[0] == 0) continue;
            uint8_t* to = slot + field.Offset;
            if (field.Kind == 0) {
                to[0] = 1;
                std::memcpy(to + 1, from + 1, field.Size);
            } else if (field.Kind == 1) {
                to[0] = 1;
                // Either byte set counts as true, so 0 and 255 become 1 and 0; the second byte
                // stays zero from the clearing. The field must therefore be at least two bytes
                // long.
                to[1] = (from[1] | from[2]) != 0 ? 1 : 0;
            } else {
                // As a read gives it: the stored bytes and a zero after them.
                std::memcpy(text.data(), from + 1, field.Size);
                // The buffer is shared by all string fields, so without this zero a short text
                // could run on into a longer one left from before.
                text[field.Size] = 0;
                WriteString(*field.Definition, slot, text.data());
            }
        }
        TVORKELCursor::PutRecordID(TVORKELCursor::GetRecordID(source.data()), slot);
        if (Target.GetHasValidityChecks()) Target.CheckRecordValidity(slot);
        // Comes after the fields are in place and checked, since the hash is taken from the slot's
        // contents.
        TVORKELCursor::PutRecordHash(Target.CalcRecordHash(slot), slot);
        dataFile.CheckRoomToGrow();
        // The block is added to the file's count now, while its bytes wait in the run until
        // writeRun.
        dataFile.AddEndingBlock();
        table.IncRecordCount();
        if (Target.GetHasAutoIncFields()) Target.SetAutoIncFields(slot, true);
        Target.SetRecordID(slot, true);
        table.UpdateHeaderStamps(true, true, false);
        ++staged;
        ++count;
        Progress.Report(count, total);
        if (staged == runSlots) writeRun();
    }
    // Writes the last, partly filled run.
    writeRun();
    Target.SynchLastUpdateStamps();
    return count;
}

int32_t FillNewTable(TVORKELCursor& Source, TVORKELCursor& Target, const TFieldPairs& Fields,
                     bool ComputeExpressions, TTableProgress& Progress, const std::function<void()>& AfterCopy,
                     const TRecordFeed& Feed, const TAppendedRecord& Appended,
                     const std::function<int32_t()>& Copy) {
    try {
        Target.SetSuppressRecordIDs(true);
        Target.SetSuppressTriggers(true);
        const int32_t copied =
            Copy ? Copy() : CopyRecords(Source, Target, Fields, ComputeExpressions, Progress, Feed, Appended);
        if (AfterCopy) AfterCopy();
        // Set after the copy so that the source's values have the last word: if its last record ID
        // is 50 but the highest live record has 40, the new table still carries on from 50.
        Target.SetLastAutoIncID(Source.GetLastAutoIncID());
        Target.SetLastRecordID(Source.GetLastRecordID());
        Target.CloseCursor(true);
        return copied;
    } catch (...) {
        try {
            Target.CloseCursor(true);
            Target.DeleteTable();
        } catch (...) {
            // The fill's own failure is the one to report.
        }
        // The inner handler has ended by now, so this passes on the fill's failure and not one
        // from the cleanup.
        throw;
    }
}

}  // namespace vorkelen
