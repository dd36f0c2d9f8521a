// UNION, INTERSECT and EXCEPT: the rows of each merge query's result are
// merged, in order, into this query's result table. Rows are compared by
// their record hash through a temporary "Merge" index (unique for the forms
// without ALL, so building it also removes the duplicates already in the
// result); INTERSECT marks the rows it meets in the hidden last column
// "Sys__Intersect__Mark" and then deletes the unmarked ones.
//
// A merge query's values are converted to this query's column types and
// always stored at this query's column sizes, so a longer value of a later
// query is cut as a field write cuts it and never overruns the column.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

namespace {

using vorkelcn::TVORKELFieldDefinition;
using vorkelen::TVORKELCursor;

constexpr const char* MergeIndexName = "Merge";
constexpr const char* IntersectMarkPrefix = "Sys__Intersect__Mark";
// Room for any stored value and for the text a conversion writes.
constexpr std::size_t ValueBufferSize = 1024;

bool IsIntersect(TVORKELMergeType Type) { return Type == mtIntersect || Type == mtIntersectAll; }

bool IsAllForm(TVORKELMergeType Type) { return Type == mtUnionAll || Type == mtIntersectAll || Type == mtExceptAll; }

// The field position of the intersect mark; 0 without one.
uint16_t FindIntersectMark(TVORKELCursor& Cursor) {
    for (uint16_t position = Cursor.GetFieldCount(); position >= 1; --position) {
        const TVORKELFieldDefinition* field = Cursor.GetFieldDefinition(position);
        if (field->Hidden && field->FieldName.rfind(IntersectMarkPrefix, 0) == 0) return position;
    }
    return 0;
}

bool IsMarked(TVORKELCursor& Cursor, uint16_t MarkField, const uint8_t* Record) {
    uint16_t value = 0;
    bool blank = false;
    Cursor.GetField(MarkField, Record, &value, blank);
    return !blank && value != 0;
}

// Sets or clears the mark of the current record (whose copy Record is).
void WriteMark(TVORKELCursor& Cursor, uint16_t MarkField, uint8_t* Record, bool Marked) {
    const uint16_t value = 1;
    Cursor.PutField(MarkField, Record, Marked ? &value : nullptr, false, false);
    Cursor.ModifyRecord(Record, false, false, true);
}

// Copies a whole BLOB value of the merge query's record into the result
// record, as an engine value that the next post writes.
void CopyBlob(TVORKELCursor& Source, uint16_t SourceField, uint8_t* SourceRecord, TVORKELCursor& Target,
              uint16_t TargetField, uint8_t* TargetRecord) {
    int32_t size = 0;
    Source.OpenBlob(SourceField, SourceRecord, 1, false, false, size);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    try {
        int32_t read = 0;
        if (size > 0) Source.GetBlob(SourceField, SourceRecord, 0, bytes.data(), size, read, false);
        bytes.resize(static_cast<std::size_t>(read));
    } catch (...) {
        Source.FreeBlob(SourceField, SourceRecord, false, false);
        throw;
    }
    Source.FreeBlob(SourceField, SourceRecord, false, false);
    int32_t targetSize = 0;
    Target.OpenBlob(TargetField, TargetRecord, 2, false, true, targetSize);
    Target.PutBlob(TargetField, TargetRecord, 0, bytes.data(), static_cast<int64_t>(bytes.size()), false);
}

// Drops the "Merge" index and releases the open BLOB values of the record
// being merged when a merge fails, so that the statement can run again.
class TMergeCleanup {
public:
    TMergeCleanup(TVORKELCursor& Cursor, std::vector<uint8_t>& Record) : FCursor(Cursor), FRecord(Record) {}
    ~TMergeCleanup() {
        if (!FArmed) return;
        try {
            FCursor.ResetRange();
            FCursor.ReleaseBlobHandles(FRecord.data(), false);
            if (FIndexed) {
                FCursor.SetIndexPos(vorkelen::PrimaryIndexPosition);
                FCursor.DeleteIndex(MergeIndexName);
            }
        } catch (...) {
            // The failure that ended the merge is the one reported.
        }
    }
    TMergeCleanup(const TMergeCleanup&) = delete;
    TMergeCleanup& operator=(const TMergeCleanup&) = delete;
    void SetIndexed(bool Value) { FIndexed = Value; }
    void Disarm() { FArmed = false; }

private:
    TVORKELCursor& FCursor;
    std::vector<uint8_t>& FRecord;
    bool FIndexed = false;
    bool FArmed = true;
};

}  // namespace

bool TVORKELQueryManager::ExecuteSetOperations() {
    if (FMergeQueries.GetCount() == 0) return true;
    TVORKELCursor& cursor = *static_cast<TVORKELCursor*>(FResultCursor);
    int32_t visibleColumns = 0;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        if (!ResultField(i)->IsHidden) ++visibleColumns;
    }
    const uint16_t markField = FindIntersectMark(cursor);
    const auto* lastMerge =
        static_cast<const TVORKELQueryManager*>(FMergeQueries.GetObjectAt(FMergeQueries.GetCount() - 1));
    std::vector<uint8_t> record(cursor.GetRecordSize());
    std::vector<uint8_t> found(cursor.GetRecordSize());
    std::array<uint8_t, ValueBufferSize> value{};
    TMergeCleanup cleanup(cursor, record);

    for (int32_t m = 0; m < FMergeQueries.GetCount(); ++m) {
        auto* merge = static_cast<TVORKELQueryManager*>(FMergeQueries.GetObjectAt(m));
        const TVORKELMergeType type = merge->FMergeType;
        // 1.
        const bool indexed = !(type == mtUnionAll && lastMerge->FMergeType == mtUnionAll);
        if (indexed) {
            vorkelcn::TVORKELIndexDefinition index;
            index.IndexName = MergeIndexName;
            index.KeyUnique = !IsAllForm(type);
            index.KeyCompressionType = vorkelcn::icDuplicateByte;
            index.NoKeyStatistics = true;
            index.KeyFieldCount = 1;
            index.KeyFields[0] = vorkelcn::RecordHashFieldNum;
            cursor.AddSecondaryIndex(index, true, false, false);
            cleanup.SetIndexed(true);
            cursor.SetIndexName(MergeIndexName);
        }
        // 2. and 3.
        auto* source = static_cast<TVORKELCursor*>(merge->FResultCursor);
        if (source != nullptr) {
            std::vector<uint8_t> sourceRecord(source->GetRecordSize());
            source->SetToBegin();
            while (source->GetNextRecord(sourceRecord.data()) == 0) {
                if (TVORKELCursor::GetRecordStatus(sourceRecord.data()) != 0) continue;
                cursor.InitRecord(record.data());
                for (uint16_t column = 1; column <= visibleColumns; ++column) {
                    const TVORKELFieldDefinition& from = *source->GetFieldDefinition(column);
                    const TVORKELFieldDefinition& to = *cursor.GetFieldDefinition(column);
                    bool blank = false;
                    if (from.DataType == vorkelcn::dtBlob) {
                        source->GetField(column, sourceRecord.data(), nullptr, blank);
                        if (blank) {
                            cursor.PutField(column, record.data(), nullptr, false, false);
                        } else if (to.DataType == vorkelcn::dtBlob) {
                            CopyBlob(*source, column, sourceRecord.data(), cursor, column, record.data());
                        } else {
                            ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or "
                                         "EXCEPT operation");
                        }
                        continue;
                    }
                    value.fill(0);
                    source->GetField(column, sourceRecord.data(), value.data(), blank);
                    if (blank) {
                        cursor.PutField(column, record.data(), nullptr, false, false);
                        continue;
                    }
                    if ((from.DataType != to.DataType || from.DataDecimals != to.DataDecimals) &&
                        !vorkellb::CastNativeValue(from.DataType, from.DataSize, from.DataDecimals, value.data(),
                                                   to.DataDecimals, to.DataSize, to.DataType)) {
                        ExecuteError(
                            "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
                    }
                    // Stored at this query's column size.
                    cursor.PutField(column, record.data(), value.data(), false, false);
                }
                TVORKELCursor::PutRecordHash(cursor.CalcRecordHash(record.data()), record.data());
                bool kept = false;
                switch (type) {
                    case mtUnion:
                        if (!cursor.ExactFind(record.data(), found.data())) {
                            cursor.AppendRecord(record.data(), true, true, true, true, false);
                            kept = true;
                        }
                        break;
                    case mtUnionAll:
                        cursor.AppendRecord(record.data(), true, true, true, true, false);
                        kept = true;
                        break;
                    case mtIntersect:
                        if (markField != 0 && cursor.ExactFind(record.data(), found.data()) &&
                            !IsMarked(cursor, markField, found.data())) {
                            WriteMark(cursor, markField, found.data(), true);
                        }
                        break;
                    case mtIntersectAll:
                        if (markField != 0) {
                            // The first unmarked one of the equal rows.
                            cursor.SetRange(false, record.data(), 1, record.data(), 1);
                            try {
                                cursor.SetToBegin();
                                while (cursor.GetNextRecord(found.data()) == 0) {
                                    if (IsMarked(cursor, markField, found.data())) continue;
                                    WriteMark(cursor, markField, found.data(), true);
                                    break;
                                }
                            } catch (...) {
                                cursor.ResetRange();
                                throw;
                            }
                            cursor.ResetRange();
                        }
                        break;
                    case mtExcept:
                    case mtExceptAll:
                        if (cursor.ExactFind(record.data(), found.data())) cursor.DeleteRecord(found.data(), false);
                        break;
                    default:
                        break;
                }
                if (!kept) cursor.ReleaseBlobHandles(record.data(), false);
            }
        }
        // 4.
        if (IsIntersect(type) && markField != 0) {
            const bool clearMarks =
                m + 1 < FMergeQueries.GetCount() &&
                IsIntersect(static_cast<const TVORKELQueryManager*>(FMergeQueries.GetObjectAt(m + 1))->FMergeType);
            cursor.SetIndexPos(vorkelen::PhysicalOrder);
            cursor.SetToBegin();
            while (cursor.GetNextRecord(found.data()) == 0) {
                // Physical order also passes the free slots.
                if (TVORKELCursor::GetRecordStatus(found.data()) != 0) continue;
                if (!IsMarked(cursor, markField, found.data())) {
                    cursor.DeleteRecord(found.data(), false);
                } else if (clearMarks) {
                    WriteMark(cursor, markField, found.data(), false);
                }
            }
        }
        // 5.
        if (indexed) {
            cursor.SetIndexPos(vorkelen::PrimaryIndexPosition);
            cursor.DeleteIndex(MergeIndexName);
            cleanup.SetIndexed(false);
        }
        cursor.SetIndexPos(vorkelen::PrimaryIndexPosition);
    }
    cleanup.Disarm();
    // 6.
    TrimResultToTop();
    return true;
}

}  // namespace vorkelsq
