// A small in-memory dataset for the dataset layer's tests. It keeps rows as
// record images (per column a null-flag byte and the column's data bytes,
// the engine's field layout), records every hook the platform calls in Log,
// and can be told to fail its Internal operations with an EDatabaseError.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/core/byte_image.h"
#include "platform/db/dataset/dataset.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/links/data_link.h"
#include "platform/db/values/stream.h"

namespace platform::testing {

// Turns a column list into a working dataset whose rows are byte images in FRows. Column number n
// (from 1) is the field's FieldNo, and n - 1 indexes both FColumns and FOffsets. Reads go from
// FRows through GetRecord into a record buffer, then through GetActiveRecordBuffer and
// GetFieldData to the field; writes return through SetFieldData and InternalPost. FCursor is the
// shared position, from -1 before the first row to the row count after the last. Rows are found
// again by Id, not by index, so bookmarks survive inserts and deletes around them.
struct Column {
    UnicodeString Name;
    TFieldType Type;
    int Size = 0;
    bool Required = false;
};

// Bytes of data only; the null-flag byte is added by the constructor. Text types get one byte more
// than Size for the terminator, so a Size of 10 takes 11 bytes.
inline int ColumnDataSize(const Column& c) {
    switch (c.Type) {
        case ftString: case ftFixedChar: case ftWideString: return c.Size + 1;
        case ftSmallint: case ftWord: case ftBoolean: return 2;
        case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
        case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: return 8;
        case ftBCD: return 34;
        case ftBytes: case ftVarBytes: return c.Size;
        default: return 4;  // BLOB kinds: an index into the BLOB store
    }
}

class TMemoryDataSet : public TDataSet {
public:
    // Lays the columns out one after another, each with a flag byte in front. An integer followed
    // by a string of Size 10 gets offsets 0 and 5 and a record size of 17 (1 + 4, then 1 + 11).
    TMemoryDataSet(TComponent* Owner, std::vector<Column> Columns) : TDataSet(Owner), FColumns(std::move(Columns)) {
        int offset = 0;
        for (const Column& c : FColumns) {
            FOffsets.push_back(offset);
            offset += 1 + ColumnDataSize(c);
        }
        FRecordSize = offset;
        FBlobs.emplace_back();  // index 0: no value
    }
    ~TMemoryDataSet() override {
        // Closing must happen in this destructor: once the base destructor runs, virtual calls no
        // longer reach InternalClose and the other overrides here.
        Destroying();
        Close();
    }

    std::vector<std::string> Log;
    bool LogReads = true;  // false: record reads are not logged
    bool Quiet = false;    // true: events are not logged either
    // Counts records GetRecord delivered; calls that end in grBOF, grEOF or an error do not count.
    int Fetches = 0;
    // Each counts down by one per forced failure: with FailPost = 2 two posts fail and the third
    // goes through.
    int FailEdit = 0, FailPost = 0, FailDelete = 0;  // times to fail
    bool FailWithOther = false;                       // fail with a plain exception instead
    int FailPriorAt = -1;                             // row (0-based) whose backward read raises
    // Not owned. It must stay valid, or be reset to null, for as long as the dataset can ask
    // GetDataSource for it.
    TDataSource* MasterSource = nullptr;

    // --- Rows ---
    int RowCount() const { return static_cast<int>(FRows.size()); }
    // Appends a row from values in column order (null Variant for null).
    void AddRow(const std::vector<Variant>& Values) {
        // The image starts as zeros, and a zero flag means null, so columns beyond the end of
        // Values are null. FCursor stays where it is and no event is raised.
        Row row{FNextId++, std::vector<uint8_t>(static_cast<std::size_t>(FRecordSize), 0)};
        for (std::size_t i = 0; i < Values.size(); ++i) PutColumn(row.Image, i, Values[i]);
        FRows.push_back(row);
    }
    // The reference points into FRows and holds only until a row is added or removed. An index out
    // of range throws.
    std::vector<uint8_t>& RowImage(int Index) { return FRows.at(static_cast<std::size_t>(Index)).Image; }
    int ColumnOffset(int Column) const { return FOffsets.at(static_cast<std::size_t>(Column)); }
    int RecordSizeOf() const { return FRecordSize; }

    // The value of a column of a stored row, read through the dataset's own
    // field in the filter state.
    Variant RowValue(int Index, const UnicodeString& FieldName) {
        // In dsFilter GetActiveRecordBuffer returns FFilterBuffer, so the field reads the stored
        // row without moving the cursor or touching the active buffer. The fields must exist,
        // which with default fields means an open dataset.
        const TDataSetState saved = SetTempState(dsFilter);
        FFilterBuffer = RowImage(Index).data();
        Variant value;
        try {
            value = FieldByName(FieldName)->Value();
        } catch (...) {
            // FieldByName or the conversion may throw; without this the dataset would stay in the
            // filter state.
            RestoreState(saved);
            throw;
        }
        RestoreState(saved);
        return value;
    }

    // --- Overrides of the public protocol ---
    int GetFieldBufferSize(const TField* Field) const override {
        if (Field->FieldNo() > 0) return ColumnDataSize(FColumns[static_cast<std::size_t>(Field->FieldNo() - 1)]);
        return Field->DataSize();
    }

    // Returns true when the field has a value and false when it is null. A null Buffer asks only
    // that question and copies nothing. Having no record to read, as when browsing an empty
    // dataset, also counts as null.
    bool GetFieldData(TField* Field, void* Buffer) override {
        TRecordBuffer record = GetActiveRecordBuffer();
        if (record == nullptr) return false;
        if (Field->FieldNo() > 0) {
            const auto col = static_cast<std::size_t>(Field->FieldNo() - 1);
            const int offset = FOffsets[col];
            if (Buffer != nullptr) {
                std::memcpy(Buffer, record + offset + 1, static_cast<std::size_t>(ColumnDataSize(FColumns[col])));
            }
            return record[offset] != 0;
        }
        const TDataSetState s = State();
        if (s == dsBrowse || s == dsEdit || s == dsInsert || s == dsCalcFields || s == dsBlockRead) {
            // Fields without a column lie behind the stored record at their own Offset, again as a
            // flag byte followed by the data.
            const uint8_t* p = record + FRecordSize + Field->Offset();
            if (p[0] != 0 && Buffer != nullptr) std::memcpy(Buffer, p + 1, static_cast<std::size_t>(Field->DataSize()));
            return p[0] != 0;
        }
        return true;
    }

    // Writes a field into the buffer that the current state selects; a null Buffer stores null.
    // FRows is not touched here, since InternalPost copies the edited image there.
    void SetFieldData(TField* Field, const void* Buffer) override {
        const TDataSetState s = State();
        if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue &&
            s != dsInternalCalc) {
            DatabaseError(u"Dataset is not in edit or insert mode", this);
        }
        TRecordBuffer record = GetActiveRecordBuffer();
        if (Field->FieldNo() < 1) {
            uint8_t* p = record + FRecordSize + Field->Offset();
            p[0] = Buffer != nullptr ? 1 : 0;
            if (Buffer != nullptr) std::memcpy(p + 1, Buffer, static_cast<std::size_t>(Field->DataSize()));
        } else {
            // While calculated fields are being worked out, only fields without a column may be
            // written; the stored columns are input to that work.
            if (s == dsCalcFields) DatabaseError(u"Dataset is not in edit or insert mode", this);
            // Validation comes before the first byte is changed, so an exception from it leaves
            // the record as it was.
            Field->Validate(Buffer);
            const auto col = static_cast<std::size_t>(Field->FieldNo() - 1);
            const int offset = FOffsets[col];
            const auto size = static_cast<std::size_t>(ColumnDataSize(FColumns[col]));
            if (Buffer == nullptr) {
                record[offset] = 0;
                // The data is cleared along with the flag, so a null column has the same bytes
                // whatever it held before.
                std::memset(record + offset + 1, 0, size);
            } else {
                record[offset] = 1;
                std::memcpy(record + offset + 1, Buffer, size);
                // Forces a terminator into the last data byte. With Size 10 the data fills offset
                // + 1 to offset + 11, and offset + 11 becomes zero.
                if (FColumns[col].Type == ftString) record[offset + size] = 0;
            }
        }
        // The event carries the field's address as an integer. Writes made while calculating,
        // filtering or setting new values are not announced as user changes.
        if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
    }

    std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;

    bool BookmarkValid(const TBookmark& Bookmark) override {
        // A bookmark is the row's Id in four bytes. The length is tested first so that a shorter
        // one is not read past its end, and a deleted row makes the bookmark invalid.
        return Bookmark.size() == 4 && RowById(ReadLE<int32_t>(Bookmark.data())) >= 0;
    }
    int CompareBookmarks(const TBookmark& B1, const TBookmark& B2) override {
        if (B1.empty() || B2.empty()) return TDataSet::CompareBookmarks(B1, B2);
        // Compares positions, not Ids, because a row inserted in the middle has a higher Id than
        // the rows after it. A bookmark whose row is gone gets -1 and sorts before the rows that
        // exist.
        const int a = RowById(ReadLE<int32_t>(B1.data())), b = RowById(ReadLE<int32_t>(B2.data()));
        return a < b ? -1 : (a > b ? 1 : 0);
    }

    // Scans from the first row and returns the first match, or Null. Each name string is passed
    // whole to FieldByName, so it names one field. Variants of different kinds are unequal, so the
    // key must have the same kind as the field's value.
    Variant Lookup(const UnicodeString& KeyFields, const Variant& KeyValues, const UnicodeString& ResultFields) override {
        for (int i = 0; i < RowCount(); ++i) {
            if (RowValue(i, KeyFields) == KeyValues) return RowValue(i, ResultFields);
        }
        return Variant::Null();
    }

    TDataSource* GetDataSource() const override { return MasterSource; }

    using TDataSet::CalcBuffer;
    using TDataSet::TempBuffer;

protected:
    // Picks the record that field access works on. An empty dataset has none while browsing, but
    // editing and inserting use the active buffer regardless, because the first row is inserted
    // while the dataset is still empty. dsOldValue reads the image that InternalEdit saved.
    TRecordBuffer GetActiveRecordBuffer() {
        switch (State()) {
            case dsBrowse: case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
            case dsEdit: case dsInsert: case dsNewValue: return ActiveBuffer();
            case dsCalcFields: return CalcBuffer();
            case dsFilter: return FFilterBuffer;
            case dsOldValue: return FOldBuffer.empty() ? nullptr : FOldBuffer.data();
            default: return nullptr;
        }
    }

    // A buffer holds the stored record, the calculated fields and 12 bytes of bookkeeping: the
    // record number at +0, the bookmark flag at +4 and the row Id at +8. With a 17-byte record and
    // no calculated fields these are at 17, 21 and 25, and the buffer is 29 bytes long.
    int RecBufSize() const { return FRecordSize + CalcFieldsSize() + 8 + 4; }
    int RecInfoOffset() const { return FRecordSize + CalcFieldsSize(); }

    TRecordBuffer AllocRecordBuffer() override {
        auto* buffer = new uint8_t[static_cast<std::size_t>(RecBufSize())];
        std::memset(buffer, 0, static_cast<std::size_t>(RecBufSize()));
        return buffer;
    }
    void FreeRecordBuffer(TRecordBuffer& Buffer) override {
        // Matches the new[] in AllocRecordBuffer. The caller's pointer is then nulled, so a second
        // call does nothing.
        delete[] Buffer;
        Buffer = nullptr;
    }
    int GetRecordSize() const override { return FRecordSize; }

    // Moves the cursor first and reads afterwards. With three rows, next from -1 reads row 0, and
    // next from 2 sets the cursor to 3 and returns grEOF; prior from there reads row 2 again. At
    // either end Buffer is left unchanged.
    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override {
        const int n = RowCount();
        if (LogReads) Log.push_back(GetMode == gmNext ? "GetRecord(next)" : GetMode == gmPrior ? "GetRecord(prior)" : "GetRecord(current)");
        switch (GetMode) {
            case gmNext:
                if (FCursor < n) ++FCursor;
                if (FCursor >= n) return grEOF;
                break;
            case gmPrior:
                if (FCursor >= 0) --FCursor;
                if (FCursor < 0) return grBOF;
                // Raised after the cursor has moved onto the damaged row. The default of -1 cannot
                // match, because a negative cursor has already returned grBOF.
                if (FCursor == FailPriorAt) DatabaseError(u"damaged record", this);
                break;
            case gmCurrent:
                if (FCursor < 0 || FCursor >= n) {
                    // DoCheck chooses how a missing current record is reported: by an exception or
                    // by grError.
                    if (DoCheck) DatabaseError(u"no current record", this);
                    return grError;
                }
                break;
        }
        ++Fetches;
        const Row& row = FRows[static_cast<std::size_t>(FCursor)];
        std::memcpy(Buffer, row.Image.data(), static_cast<std::size_t>(FRecordSize));
        // The record number counts from 1; GetRecNo reads it back from the active buffer.
        WriteLE<int32_t>(Buffer, static_cast<std::size_t>(RecInfoOffset()), FCursor + 1);
        Buffer[RecInfoOffset() + 4] = bfCurrent;
        WriteLE<int32_t>(Buffer, static_cast<std::size_t>(RecInfoOffset() + 8), row.Id);
        // Runs last because calculating may read the stored columns, which must already be in
        // Buffer.
        GetCalcFields(Buffer);
        return grOK;
    }

    void InternalOpen() override {
        Log.push_back("InternalOpen");
        FOpen = true;
        // Marking the definitions as outdated makes Update build them again from FColumns. The
        // order matters: default fields are created from the definitions, and only existing fields
        // can be bound.
        FieldDefs().SetUpdated(false);
        FieldDefs().Update();
        if (DefaultFields()) CreateFields();
        BindFields(true);
        SetBookmarkSize(4);
        FCursor = -1;
    }
    void InternalClose() override {
        Log.push_back("InternalClose");
        // Undoes InternalOpen in reverse: fields are unbound before the default ones are
        // destroyed.
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        FOpen = false;
    }
    bool IsCursorOpen() const override { return FOpen; }
    void InternalInitFieldDefs() override {
        Log.push_back("InternalInitFieldDefs");
        FieldDefs().Clear();
        for (std::size_t i = 0; i < FColumns.size(); ++i) {
            // Size is passed on only for types that take one; for an integer column a Size set by
            // mistake is dropped.
            TFieldDef* def = FieldDefs().Add(FColumns[i].Name, FColumns[i].Type,
                                             IsSized(FColumns[i].Type) ? FColumns[i].Size : 0, FColumns[i].Required);
            def->SetFieldNo(static_cast<int>(i) + 1);
        }
    }
    void InternalFirst() override {
        Log.push_back("InternalFirst");
        // One before the first row, so that the following gmNext lands on row 0.
        FCursor = -1;
    }
    void InternalLast() override {
        Log.push_back("InternalLast");
        // One past the last row, so that the following gmPrior lands on it: with 4 rows the cursor
        // is 4 and then 3.
        FCursor = RowCount();
    }
    void InternalEdit() override {
        Log.push_back("InternalEdit");
        // Fails before the copy, so a refused edit leaves the earlier old-value image in place.
        MaybeFail(FailEdit);
        FOldBuffer.assign(ActiveBuffer(), ActiveBuffer() + FRecordSize);
    }
    void InternalInsert() override { Log.push_back("InternalInsert"); }
    void InternalPost() override {
        Log.push_back("InternalPost");
        TDataSet::InternalPost();
        // Comes before any change to FRows, so a forced failure leaves the stored rows as they
        // were and the post can be tried again.
        MaybeFail(FailPost);
        TRecordBuffer buffer = ActiveBuffer();
        std::vector<uint8_t> image(buffer, buffer + FRecordSize);
        // An edit replaces only the image and keeps the row's Id, so bookmarks to it stay valid.
        // It relies on FCursor standing on the edited row.
        if (State() == dsEdit) {
            FRows[static_cast<std::size_t>(FCursor)].Image = image;
        } else {
            InsertRow(buffer, image);
        }
    }
    void InternalCancel() override { Log.push_back("InternalCancel"); }
    void InternalDelete() override {
        Log.push_back("InternalDelete");
        MaybeFail(FailDelete);
        // The cursor keeps its index and so now stands on the row that followed, or past the end
        // if the last row was deleted.
        FRows.erase(FRows.begin() + FCursor);
    }
    void InternalRefresh() override { Log.push_back("InternalRefresh"); }
    void InternalInitRecord(TRecordBuffer Buffer) override {
        Log.push_back("InternalInitRecord");
        // Clears only the stored columns, which makes them null. The calculated part and the
        // bookkeeping behind it, including the bookmark InsertRow needs, are left alone.
        std::memset(Buffer, 0, static_cast<std::size_t>(FRecordSize));
    }
    void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
        (void)Append;
        // Append is not consulted: InsertRow takes the place from the buffer's bookmark flag and
        // Id.
        InsertRow(Buffer, std::vector<uint8_t>(Buffer, Buffer + FRecordSize));
    }
    void InternalSetToRecord(TRecordBuffer Buffer) override {
        if (LogReads) Log.push_back("InternalSetToRecord");
        // Goes by Id, since the record number in the buffer may be outdated once rows have been
        // inserted or deleted. Raises an error if the row is gone.
        GotoId(ReadLE<int32_t>(Buffer, static_cast<std::size_t>(RecInfoOffset() + 8)));
    }
    void InternalGotoBookmark(const TBookmark& Bookmark) override {
        Log.push_back("InternalGotoBookmark");
        GotoId(ReadLE<int32_t>(Bookmark.data()));
    }
    void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override {
        std::memcpy(Data, Buffer + RecInfoOffset() + 8, 4);
    }
    void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override {
        std::memcpy(Buffer + RecInfoOffset() + 8, Data, 4);
    }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override {
        return static_cast<TBookmarkFlag>(Buffer[RecInfoOffset() + 4]);
    }
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
        Buffer[RecInfoOffset() + 4] = static_cast<uint8_t>(Value);
    }
    void ClearCalcFields(TRecordBuffer Buffer) override {
        // Covers just the bytes between the stored record and the bookkeeping.
        std::memset(Buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
    }
    int GetRecordCount() const override { return static_cast<int>(FRows.size()); }
    int GetRecNo() const override {
        // A record being inserted has no number yet, and an empty dataset has no record to take
        // one from.
        if (State() == dsInsert || IsEmpty()) return 0;
        return ReadLE<int32_t>(ActiveBuffer(), static_cast<std::size_t>(RecInfoOffset()));
    }

    // These overrides replace the base dispatch, so Event has to call the handler itself as well
    // as log the name.
    void DoBeforeOpen() override { Event("BeforeOpen", BeforeOpen); }
    void DoAfterOpen() override { Event("AfterOpen", AfterOpen); }
    void DoBeforeClose() override { Event("BeforeClose", BeforeClose); }
    void DoAfterClose() override { Event("AfterClose", AfterClose); }
    void DoBeforeInsert() override { Event("BeforeInsert", BeforeInsert); }
    void DoAfterInsert() override { Event("AfterInsert", AfterInsert); }
    void DoBeforeEdit() override { Event("BeforeEdit", BeforeEdit); }
    void DoAfterEdit() override { Event("AfterEdit", AfterEdit); }
    void DoBeforePost() override { Event("BeforePost", BeforePost); }
    void DoAfterPost() override { Event("AfterPost", AfterPost); }
    void DoBeforeCancel() override { Event("BeforeCancel", BeforeCancel); }
    void DoAfterCancel() override { Event("AfterCancel", AfterCancel); }
    void DoBeforeDelete() override { Event("BeforeDelete", BeforeDelete); }
    void DoAfterDelete() override { Event("AfterDelete", AfterDelete); }
    void DoBeforeScroll() override { Event("BeforeScroll", BeforeScroll); }
    void DoAfterScroll() override { Event("AfterScroll", AfterScroll); }
    void DoBeforeRefresh() override { Event("BeforeRefresh", BeforeRefresh); }
    void DoAfterRefresh() override { Event("AfterRefresh", AfterRefresh); }
    void DoOnNewRecord() override { Event("OnNewRecord", OnNewRecord); }

private:
    friend class TMemoryBlobStream;
    struct Row {
        int32_t Id;
        std::vector<uint8_t> Image;
    };

    static bool IsSized(TFieldType t) {
        return t == ftString || t == ftFixedChar || t == ftWideString || t == ftBytes || t == ftVarBytes || t == ftBCD;
    }
    void Event(const char* Name, const TDataSetNotifyEvent& Handler) {
        // Logs before calling, so the name is in Log even if the handler throws. Quiet stops the
        // logging but not the handler.
        if (!Quiet) Log.push_back(Name);
        if (Handler) Handler(this);
    }
    // Takes the counter by reference and lowers it before throwing, so every forced failure uses
    // up one.
    void MaybeFail(int& Counter) {
        if (Counter <= 0) return;
        --Counter;
        if (FailWithOther) throw std::runtime_error("plain failure");
        DatabaseError(u"forced failure", this);
    }
    // Linear search for the row's present index; -1 if no row has this Id.
    int RowById(int32_t Id) const {
        for (std::size_t i = 0; i < FRows.size(); ++i) {
            if (FRows[i].Id == Id) return static_cast<int>(i);
        }
        return -1;
    }
    void GotoId(int32_t Id) {
        const int row = RowById(Id);
        // Raised before FCursor is assigned, so a failed jump leaves the position unchanged.
        if (row < 0) DatabaseError(u"record not found", this);
        FCursor = row;
    }
    // Inserts before the row whose Id is in the buffer, or at the end if the flag is bfEOF or no
    // row has that Id; 0 matches none, as Ids start at 1. With Ids 1, 2, 3 and a buffer Id of 2,
    // the new row 4 goes to index 1, giving 1, 4, 2, 3. The cursor ends on the new row.
    void InsertRow(TRecordBuffer Buffer, std::vector<uint8_t> Image) {
        Row row{FNextId++, std::move(Image)};
        int at = RowCount();
        if (GetBookmarkFlag(Buffer) != bfEOF) {
            const int before = RowById(ReadLE<int32_t>(Buffer, static_cast<std::size_t>(RecInfoOffset() + 8)));
            if (before >= 0) at = before;
        }
        FRows.insert(FRows.begin() + at, row);
        FCursor = at;
    }
    void PutColumn(std::vector<uint8_t>& Image, std::size_t Col, const Variant& Value) {
        // Relies on the image being zeroed beforehand: returning here leaves the flag at 0, which
        // is null.
        if (Value.IsNull() || Value.IsEmpty()) return;
        uint8_t* p = Image.data() + FOffsets[Col];
        p[0] = 1;
        uint8_t* d = p + 1;
        const Column& c = FColumns[Col];
        switch (c.Type) {
            case ftString: {
                const AnsiString text = Value.AsAnsiString();
                // Cuts the text to Size bytes. The slot is one byte longer and already zero, so
                // the text stays terminated.
                std::memcpy(d, text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(c.Size)));
                break;
            }
            case ftSmallint: case ftWord: case ftBoolean: WriteLE<int16_t>(d, 0, static_cast<int16_t>(Value.AsInteger())); break;
            case ftInteger: case ftAutoInc: case ftDate: case ftTime: WriteLE<int32_t>(d, 0, Value.AsInteger()); break;
            case ftLargeint: WriteLE<int64_t>(d, 0, Value.AsInt64()); break;
            case ftFloat: case ftCurrency: case ftDateTime: WriteLE<double>(d, 0, Value.AsDouble()); break;
            default: break;
        }
    }

    std::vector<Column> FColumns;
    std::vector<int> FOffsets;
    int FRecordSize = 0;
    std::vector<Row> FRows;
    int32_t FNextId = 1;
    int FCursor = -1;
    bool FOpen = false;
    // Borrowed from a row's image and meaningful only in dsFilter; it must be set before a field
    // is read in that state.
    TRecordBuffer FFilterBuffer = nullptr;
    // Holds the stored columns only, without calculated fields or bookkeeping.
    std::vector<uint8_t> FOldBuffer;

public:
    // Values are appended and not overwritten, so an index in an older image, or in a row whose
    // edit was cancelled, still finds its text.
    std::vector<std::string> FBlobs;
};

// A BLOB value of the active record as a memory stream; a written value is
// stored and its index put into the record when the stream is freed.
class TMemoryBlobStream : public TMemoryStream {
public:
    TMemoryBlobStream(TMemoryDataSet& DataSet, TField* Field, TBlobStreamMode Mode)
        : FDataSet(DataSet), FField(Field), FMode(Mode) {
        std::vector<uint8_t> native(8, 0);
        // bmWrite starts empty, since the old value is to be replaced. A null field also gives an
        // empty stream.
        if (Mode != bmWrite && Field->GetData(native.data())) {
            const std::string& value = DataSet.FBlobs.at(static_cast<std::size_t>(ReadLE<int32_t>(native.data())));
            if (!value.empty()) Write(value.data(), static_cast<int32_t>(value.size()));
            // Loading left the position at the end; the caller expects to read from the start.
            SetPosition(0);
        }
        // Opening for writing counts as a change in itself, so freeing the stream without writing
        // anything sets the field to null.
        if (Mode == bmWrite) FDirty = true;
    }
    int32_t Write(const void* Buffer, int32_t Count) override {
        // Loading the value in bmRead also passes through here and must not mark the stream as
        // changed.
        FDirty = FMode != bmRead || FDirty;
        return TMemoryStream::Write(Buffer, Count);
    }
    // Stores the content as a new FBlobs entry and puts its index into the field. Index 0 is taken
    // from the start, so the first value written gets 1. An empty stream stores null instead of an
    // index.
    ~TMemoryBlobStream() override {
        if (FMode == bmRead || !FDirty) return;
        FDataSet.FBlobs.emplace_back(reinterpret_cast<const char*>(Memory()), static_cast<std::size_t>(GetSize()));
        std::vector<uint8_t> native(8, 0);
        WriteLE<int32_t>(native.data(), 0, static_cast<int32_t>(FDataSet.FBlobs.size() - 1));
        // An exception leaving a destructor would end the program, so one raised by SetData, for
        // instance because the dataset has left the edit state, stops here.
        try {
            FField->SetData(GetSize() > 0 ? native.data() : nullptr);
            FField->SetModified(true);
        } catch (...) {
        }
    }

private:
    // The destructor uses both the dataset and the field, so the stream must be freed before
    // either of them.
    TMemoryDataSet& FDataSet;
    TField* FField;
    TBlobStreamMode FMode;
    bool FDirty = false;
};

inline std::unique_ptr<TStream> TMemoryDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
    // Checked on creation, because an error while storing is swallowed in the stream's destructor
    // and the caller would not hear of it.
    if (Mode != bmRead && State() != dsEdit && State() != dsInsert) {
        DatabaseError(u"Dataset is not in edit or insert mode", this);
    }
    return std::make_unique<TMemoryBlobStream>(*this, Field, Mode);
}

}  // namespace platform::testing
