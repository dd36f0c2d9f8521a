// Record-by-record filtering: the walk over a set of record slots that
// evaluates a condition tree (prepared once for the walk) or a callback for
// each live record and clears the bits of the records that fail, releasing
// the table's read lock at a fixed cadence so that writers are not held up;
// the evaluator's column
// loader and the verifier's column binder of filter texts; and the
// normalisation of a lone comparison written with its column on the right.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/cursor/filters/filter.h"
#include "engine/expr/expr_operators.h"
#include "engine/expr/expr_prepared.h"
#include "engine/expr/expr_rewrite.h"
#include "engine/storage/manager/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

using vorkellb::TVORKELExprToken;
using vorkellb::TVORKELSparseBitmap;

namespace {

bool IsComparison(const TVORKELExprToken* Token) {
    return Token != nullptr && Token->TokenType == vorkellb::etBINARY && vorkellb::IsComparisonOperator(Token->TokenOperator);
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
            if (Token->FieldNumber == 0 || Token->SourceObject != nullptr) return false;
            if (Token->DataSource != nullptr && Token->DataSource != &Cursor) return false;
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
                if (Token.FieldNumber == 0 || Token.SourceObject != nullptr) return false;
                if (Token.DataSource != nullptr && Token.DataSource != this) return false;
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
