// Record-by-record filtering: the walk over a set of record slots that
// evaluates a condition tree (prepared once for the walk) or a callback for
// each live record and clears the bits of the records that fail, releasing
// the table's read lock at a fixed cadence so that writers are not held up;
// the evaluator's column
// loader and the verifier's column binder of filter texts; and the
// normalisation of a lone comparison written with its column on the right.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/cursor/filters/filter.h"
#include "engine/expr/tree/expr_operators.h"
#include "engine/expr/eval/expr_prepared.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

using vorkellb::TVORKELExprToken;
using vorkellb::TVORKELSparseBitmap;

namespace {

bool IsComparison(const TVORKELExprToken* Token) {
    return Token != nullptr && Token->TokenType == vorkellb::etBINARY && vorkellb::IsComparisonOperator(Token->TokenOperator);
}

// A filter text's parser stamps its tokens with the cursor that parsed it;
// a tree built elsewhere (an SQL statement's) carries its own context.
bool IsOwnColumnSource(const vorkellb::TVORKELBaseObject* Source, const TVORKELCursor& Cursor) {
    return Source == nullptr || Source == &Cursor;
}

// A column read from this cursor's own record: one of the cursor's own
// filter, or one of a statement whose source table reads through this
// cursor (the statement's WHERE conditions on the table it filters).
bool IsOwnColumn(const TVORKELExprToken& Token, const TVORKELCursor& Cursor) {
    if (Token.FieldNumber == 0) return false;
    if (IsOwnColumnSource(Token.SourceObject, Cursor) &&
        (Token.DataSource == nullptr || Token.DataSource == &Cursor)) {
        return true;
    }
    const auto* table = dynamic_cast<const vorkellb::TVORKELSourceTableServices*>(Token.DataSource);
    return table != nullptr && table->FCursor == static_cast<const TVORKELCursorServices*>(&Cursor);
}

// True when evaluating the tree reads nothing but this cursor's own
// non-BLOB columns from the record (so it may look at the cached record
// itself): an opened BLOB writes its handle into the record it is given,
// and anything unknown may too.
bool ReadsOnlyPlainColumns(const TVORKELExprToken* Token, TVORKELCursor& Cursor) {
    if (Token == nullptr) return true;
    switch (Token->TokenType) {
        case vorkellb::etCONST:
            return true;
        case vorkellb::etFIELD: {
            if (!IsOwnColumn(*Token, Cursor)) return false;
            const vorkelcn::TVORKELFieldDefinition* definition =
                Cursor.GetPhysicalFieldDefinitionByNumber(Token->FieldNumber);
            return definition != nullptr && definition->DataType != vorkelcn::dtBlob;
        }
        case vorkellb::etUNARY:
            return ReadsOnlyPlainColumns(Token->LeftExpToken, Cursor);
        case vorkellb::etBINARY:
        case vorkellb::etCOMPARE:
            return ReadsOnlyPlainColumns(Token->LeftExpToken, Cursor) &&
                   ReadsOnlyPlainColumns(Token->RightExpToken, Cursor);
        case vorkellb::etEXTBINARY:
        case vorkellb::etFUNC:
            for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
                if (!ReadsOnlyPlainColumns(argument, Cursor)) return false;
            }
            return true;
        default:
            return false;
    }
}

}  // namespace

// Reads records in data-file order for the duration: the read-ahead follows
// the set being evaluated, and the position and index come back afterwards.
class TEvaluationScope {
public:
    TEvaluationScope(TVORKELCursor& Cursor, const TVORKELSparseBitmap& Bitmap, bool BitmapFull, uint8_t& IndexPos,
                     int32_t& CurRecordNumber, const TVORKELSparseBitmap*& ReadAheadBitmap, bool& ReadAheadBitmapFull)
        : FIndexPos(IndexPos),
          FCurRecordNumber(CurRecordNumber),
          FReadAheadBitmap(ReadAheadBitmap),
          FReadAheadBitmapFull(ReadAheadBitmapFull),
          FSavedIndexPos(IndexPos),
          FSavedRecordNumber(CurRecordNumber),
          FSavedBitmap(ReadAheadBitmap),
          FSavedBitmapFull(ReadAheadBitmapFull),
          FCursor(Cursor) {
        FIndexPos = PhysicalOrder;
        FReadAheadBitmap = &Bitmap;
        FReadAheadBitmapFull = BitmapFull;
    }
    ~TEvaluationScope() {
        FIndexPos = FSavedIndexPos;
        FCurRecordNumber = FSavedRecordNumber;
        FReadAheadBitmap = FSavedBitmap;
        FReadAheadBitmapFull = FSavedBitmapFull;
        FCursor.UpdateFiltersInEffect();
        ReleaseReadLock(FCursor);
    }
    TEvaluationScope(const TEvaluationScope&) = delete;
    TEvaluationScope& operator=(const TEvaluationScope&) = delete;

    void At(int32_t RecordNumber) { FCurRecordNumber = RecordNumber; }

    static void ReleaseReadLock(TVORKELCursor& Cursor) {
        if (Cursor.GetSessionManager()->StrictChangeDetection()) return;
        try {
            Cursor.ReadUnlockTable();
        } catch (...) {
            // Releasing fails only with the lock file gone.
        }
    }

private:
    uint8_t& FIndexPos;
    int32_t& FCurRecordNumber;
    const TVORKELSparseBitmap*& FReadAheadBitmap;
    bool& FReadAheadBitmapFull;
    uint8_t FSavedIndexPos;
    int32_t FSavedRecordNumber;
    const TVORKELSparseBitmap* FSavedBitmap;
    bool FSavedBitmapFull;
    TVORKELCursor& FCursor;
};

namespace {

// A record-by-record walk reads the data file in runs of about this many
// bytes, and takes the runs only where at least one slot in this many is a
// candidate.
constexpr int32_t kRunBytes = 256 * 1024;
constexpr int32_t kDenseShare = 8;

// Applies Test to the live candidate slots of Bitmap (every slot unless
// OnlySet) in data-file order, setting the bits of those that pass in
// Passed. The slots are read in runs straight from the file, each run after
// the change detection a cache miss would make, and are looked at where they
// landed; a slot the cache holds is taken from the cache instead, since it
// may hold this cursor's writes not yet flushed. Number is left on the
// candidate being evaluated; the read lock is released every Cadence
// records, as the walk over the cache does.
template <typename TTest>
void EvaluateRecordRuns(TVORKELCursor& Cursor, const TVORKELSparseBitmap& Bitmap, bool OnlySet, TTest&& Test,
                        TVORKELSparseBitmap& Passed, int32_t& Number, int32_t Cadence, TEvaluationScope& Scope) {
    TVORKELDataFile& data = Cursor.GetTableManager()->GetDataFile();
    const int32_t slotSize = data.GetIOBlockSize();
    if (slotSize <= 0) return;
    const int32_t runLength = std::max(1, kRunBytes / slotSize);
    const bool checkChanges = !data.TableManager()->GetStrictChangeDetection();
    const bool encrypted = data.Encrypted();
    const int32_t last = Bitmap.GetBitCount();
    std::unique_ptr<uint8_t[]> run(new uint8_t[static_cast<std::size_t>(runLength) * slotSize]);
    // A cached slot is held while it is evaluated, as a read through the
    // cache would hold it.
    struct THeld {
        TVORKELDataFile& Data;
        TVORKELBuffer* Buffer = nullptr;
        ~THeld() {
            if (Buffer != nullptr) Data.PutBuffer(Buffer);
        }
    };
    // Slots past the file's end are this cursor's appends, still cached; a
    // slot missing there otherwise is a read error, unless this cursor has
    // written the file (an exclusive table or a transaction), as a read
    // through the cache rules.
    const bool shortAllowed =
        (data.Exclusive() || data.TableManager()->GetInTransaction()) && data.TableManager()->GetWrittenTo();
    int32_t evaluated = 0;
    int32_t candidate = 0;
    while (OnlySet ? Bitmap.NextBitSet(candidate) : ++candidate <= last) {
        int32_t end = std::min(last, candidate + runLength - 1);
        // The run is read from the first slot of the stretch the cache does
        // not hold, as a miss there would; a stretch the cache holds whole
        // is not read, as its hits would not be.
        int32_t runFirst = 0;
        int32_t onDisk = 0;
        int32_t nextCached = data.NextCachedNumber(candidate - 1);
        for (int32_t number = candidate; number <= end;) {
            Number = number;
            Scope.At(number);
            THeld held{data};
            while (nextCached != 0 && nextCached < number) nextCached = data.NextCachedNumber(nextCached);
            if (nextCached == number) held.Buffer = data.CachedBuffer(number);
            if (held.Buffer == nullptr && runFirst == 0) {
                if (checkChanges) Cursor.ReadLockTableCheckChanges();
                // Slots the table no longer has (it was emptied meanwhile)
                // are not evaluated.
                end = std::min(end, data.IOBlocksUsed());
                if (number > end) {
                    candidate = last;
                    break;
                }
                runFirst = number;
                onDisk = data.ReadRun(runFirst, end - runFirst + 1, run.get());
                // The change detection may have emptied the cache.
                nextCached = data.NextCachedNumber(number - 1);
                if (nextCached == number) held.Buffer = data.CachedBuffer(number);
            }
            const uint8_t* values = nullptr;
            if (held.Buffer != nullptr) {
                held.Buffer->IncUseCount();
                values = held.Buffer->Buffer();
            } else {
                if (number - runFirst >= onDisk && !shortAllowed) {
                    GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = data.GetProperFileName()});
                }
                uint8_t* slot = run.get() + static_cast<std::size_t>(number - runFirst) * slotSize;
                if (encrypted) data.DecryptBuffer(slot, slotSize);
                values = slot;
            }
            if (values[vorkelcn::RecordOffset::Status] != vorkelcn::rsFree) {
                try {
                    if (Test(values)) Passed.SetBit(number);
                } catch (const EVORKELEngineError& error) {
                    if (error.ErrorCode != vorkelcn::VORKEL_KEYORRECDELETED) throw;
                }
            }
            if (++evaluated % Cadence == 0) TEvaluationScope::ReleaseReadLock(Cursor);
            if (OnlySet) {
                int32_t next = number;
                if (!Bitmap.NextBitSet(next) || next > end) break;
                number = next;
            } else {
                ++number;
            }
        }
        candidate = std::max(candidate, end);
    }
    Number = last + 1;
}

}  // namespace

TVORKELRecord* TVORKELCursor::ReadFilterRecord(int32_t RecordNumber, bool ReadAhead) {
    TVORKELRecord* record = nullptr;
    // A read that found the table changed dropped the stale blocks and now
    // holds the read lock: the next read is from disk.
    if (!GetRecord(RecordNumber, ReadAhead, false, record, ReadAhead ? 1 : 0)) {
        while (!GetRecord(RecordNumber, false, false, record, 0)) {
        }
    }
    return record;
}

void TVORKELCursor::EvaluateRecordsToBitmap(TVORKELSparseBitmap& Bitmap, TVORKELExprToken* Tree,
                                            const TVORKELFilterEvent& Handler, bool UpperOperatorIsAnd) {
    if (!UpperOperatorIsAnd) Bitmap.SetBits();
    const int32_t candidates = UpperOperatorIsAnd ? Bitmap.TotalBitsSet() : Bitmap.GetBitCount();
    const int32_t maxReadLockCount = std::max<int32_t>(GetEngineManager().MaxReadLockCount(), 1);
    const int32_t cadence = std::max(1, candidates / maxReadLockCount);
    // A callback gets a copy of the record; a condition tree that only
    // reads plain columns is evaluated on the cached record itself, held
    // until it is evaluated.
    const bool copy = static_cast<bool>(Handler) || !ReadsOnlyPlainColumns(Tree, *this);
    std::vector<uint8_t> buffer(copy ? std::max<std::size_t>(FRecordSize, GetPhysicalRecordSize()) : 0, 0);
    // The walk leaves Bitmap as it is, so that it goes on over the same
    // records and the read-ahead sees every one still ahead; the records
    // that pass are collected, and Bitmap keeps only those at the end.
    TVORKELSparseBitmap passed(false, false);
    passed.SetBitCount(Bitmap.GetBitCount());
    int32_t number = 0;
    struct TKeepPassed {
        TVORKELSparseBitmap& Bitmap;
        TVORKELSparseBitmap& Passed;
        const int32_t& Number;
        bool Done = false;
        ~TKeepPassed() {
            if (Done) return;
            // A failed walk clears only the records it found failing: the
            // record it stopped at and those after it stay.
            try {
                for (int32_t left = Number - 1; Bitmap.NextBitSet(left);) Passed.SetBit(left);
                Bitmap.AndBits(Passed);
            } catch (...) {
                // The walk's own failure is the one to report.
            }
        }
    } keep{Bitmap, passed, number};
    TEvaluationScope scope(*this, Bitmap, !UpperOperatorIsAnd, FIndexPos, FCurRecordNumber, FReadAheadBitmap,
                           FReadAheadBitmapFull);
    struct THeldRecord {
        TVORKELCursor& Cursor;
        TVORKELRecord* Record = nullptr;
        void Release() {
            if (Record != nullptr) Cursor.PutRecord(std::exchange(Record, nullptr));
        }
        ~THeldRecord() { Release(); }
    } held{*this};
    // A condition tree is prepared once for the walk: its comparisons get
    // their typed form and this cursor's plain columns their place in the
    // record, so that each record costs only the reads and the compares.
    std::optional<vorkellb::TVORKELPreparedExpression> prepared;
    if (!Handler && Tree != nullptr) {
        prepared.emplace(
            Tree, static_cast<uint32_t>(FLocaleID),
            [this](const uint8_t* Record, TVORKELExprToken& Token) { GetFilterFieldValue(Record, Token); },
            [this](const TVORKELExprToken& Token, vorkellb::TVORKELFieldPlace& Place) {
                if (!IsOwnColumn(Token, *this)) return false;
                const vorkelcn::TVORKELFieldDefinition* definition =
                    GetPhysicalFieldDefinitionByNumber(Token.FieldNumber);
                if (definition == nullptr || definition->DataType == vorkelcn::dtBlob ||
                    definition->DataType != Token.DataType) {
                    return false;
                }
                Place = {static_cast<int32_t>(definition->Offset), static_cast<int32_t>(definition->DataSize)};
                return true;
            });
    }
    // Over every slot every bit is set: the next candidate is the next number.
    const int32_t last = Bitmap.GetBitCount();
    int32_t evaluated = 0;
    // A prepared tree that reads only plain columns is evaluated on the
    // slots of long runs read past the cache, when the candidates are dense
    // enough that a run holds mostly candidates.
    if (prepared && !copy && (!UpperOperatorIsAnd || candidates >= last / kDenseShare)) {
        EvaluateRecordRuns(
            *this, Bitmap, UpperOperatorIsAnd, [&](const uint8_t* Values) { return prepared->Matches(Values); },
            passed, number, cadence, scope);
        keep.Done = true;
        Bitmap.AndBits(passed);
        return;
    }
    while (UpperOperatorIsAnd ? Bitmap.NextBitSet(number) : ++number <= last) {
        scope.At(number);
        held.Record = ReadFilterRecord(number, true);
        const bool deleted = held.Record->Status() == vorkelcn::rsFree;
        const uint8_t* values = held.Record->Buffer();
        if (copy && !deleted) {
            std::memcpy(buffer.data(), values, GetPhysicalRecordSize());
            values = buffer.data();
        }
        if (copy || deleted) held.Release();
        if (!deleted) {
            try {
                const bool passes =
                    prepared ? prepared->Matches(values) : EvaluateRecord(values, number, Handler, Tree, nullptr);
                if (passes) passed.SetBit(number);
            } catch (const EVORKELEngineError& error) {
                if (error.ErrorCode != vorkelcn::VORKEL_KEYORRECDELETED) throw;
            }
        }
        held.Release();
        if (++evaluated % cadence == 0) TEvaluationScope::ReleaseReadLock(*this);
    }
    keep.Done = true;
    Bitmap.AndBits(passed);
}

bool TVORKELCursor::EvaluateRecord(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                   const TVORKELFilterEvent& Handler, TVORKELExprToken* Tree,
                                   TVORKELSparseBitmap* Bitmap) {
    bool passed = false;
    if (Handler) {
        passed = Handler(this, GetPhysicalRecordSize(), RecordBuffer, RecordNumber);
    } else if (Tree != nullptr) {
        vorkellb::EvaluateExpression(
            Tree, RecordBuffer, static_cast<uint32_t>(FLocaleID),
            [this](const uint8_t* Record, TVORKELExprToken& Token) { GetFilterFieldValue(Record, Token); });
        uint16_t value = 0;
        std::memcpy(&value, Tree->Value(), sizeof(value));
        passed = value != 0;
    }
    if (!passed && Bitmap != nullptr) Bitmap->ClearBit(RecordNumber);
    return passed;
}

void TVORKELCursor::ClearFreeRecordBits(TVORKELSparseBitmap& Bitmap) {
    TEvaluationScope scope(*this, Bitmap, false, FIndexPos, FCurRecordNumber, FReadAheadBitmap, FReadAheadBitmapFull);
    int32_t number = 0;
    const int32_t candidates = Bitmap.TotalBitsSet();
    if (candidates >= Bitmap.GetBitCount() / kDenseShare) {
        // Most slots are candidates: their status bytes are read in runs.
        TVORKELSparseBitmap live(false, false);
        live.SetBitCount(Bitmap.GetBitCount());
        const int32_t maxReadLockCount = std::max<int32_t>(GetEngineManager().MaxReadLockCount(), 1);
        EvaluateRecordRuns(
            *this, Bitmap, true, [](const uint8_t*) { return true; }, live, number,
            std::max(1, candidates / maxReadLockCount), scope);
        Bitmap.AndBits(live);
        return;
    }
    while (Bitmap.NextBitSet(number)) {
        scope.At(number);
        TVORKELRecord* record = ReadFilterRecord(number, true);
        const bool deleted = record->Status() == vorkelcn::rsFree;
        PutRecord(record);
        if (deleted) Bitmap.ClearBit(number);
    }
}

void TVORKELCursor::GetFilterFieldValue(const uint8_t* RecordBuffer, TVORKELExprToken& FieldToken) {
    if (FieldToken.DataSource == nullptr) FieldToken.DataSource = this;
    const vorkelcn::TVORKELFieldDefinition* definition = GetPhysicalFieldDefinitionByNumber(FieldToken.FieldNumber);
    if (definition == nullptr) RaiseFieldNotFound(FieldToken.FieldName);
    const bool isNull = RecordBuffer[definition->Offset] == 0;
    const uint8_t* value = RecordBuffer + definition->Offset + 1;
    if (definition->DataType == vorkelcn::dtBlob) {
        const bool memo = definition->SubType == vorkelcn::stMemo;
        FieldToken.IsNull = isNull;
        if (isNull) {
            FieldToken.ChangeDataSize(memo ? 1 : 0);
            if (FieldToken.Value() != nullptr) FieldToken.Value()[0] = 0;
            return;
        }
        ReadBlobIntoToken(FieldToken.FieldNumber, RecordBuffer, true, memo, FieldToken);
        return;
    }
    if (definition->DataType == vorkelcn::dtString) {
        const std::size_t length = strnlen(reinterpret_cast<const char*>(value), definition->DataSize);
        FieldToken.ChangeDataSize(static_cast<int32_t>(length + 1));
        std::memcpy(FieldToken.Value(), value, length);
        FieldToken.Value()[length] = 0;
        FieldToken.IsNull = isNull;
        return;
    }
    if (FieldToken.ValueBufferSize() < definition->DataSize) FieldToken.ResizeValueBuffer(definition->DataSize);
    std::memcpy(FieldToken.Value(), value, definition->DataSize);
    FieldToken.IsNull = isNull;
}

bool TVORKELCursor::BindFilterField(TVORKELExprToken& FieldToken) {
    const vorkelcn::TVORKELFieldDefinition* definition = nullptr;
    try {
        definition = GetPhysicalFieldDefinitionByName(FieldToken.FieldName);
    } catch (const EVORKELEngineError&) {
        // An unknown name: the checker reports it in the filter's terms.
        return false;
    }
    if (definition == nullptr || definition->FieldNum == 0) return false;
    FieldToken.FieldNumber = definition->FieldNum;
    FieldToken.DataType = definition->DataType;
    FieldToken.SubType = definition->SubType;
    FieldToken.ChangeDataSize(definition->DataSize);
    FieldToken.DataDecimals = definition->DataDecimals;
    FieldToken.DataSource = this;
    return true;
}

void TVORKELCursor::NormalizeFilterComparison(TVORKELExprToken* Tree) {
    TVORKELExprToken* comparison = Tree;
    if (comparison != nullptr && comparison->TokenType == vorkellb::etUNARY &&
        comparison->TokenOperator == vorkellb::eoNOT) {
        comparison = comparison->LeftExpToken;
    }
    if (!IsComparison(comparison)) return;
    if (vorkellb::ExpressionHasFields(comparison->LeftExpToken)) return;
    if (!vorkellb::ExpressionHasFields(comparison->RightExpToken)) return;
    vorkellb::ReverseCompareToken(comparison);
}

}  // namespace vorkelen
