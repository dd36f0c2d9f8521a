// TDataSet: the platform's dataset protocol. It keeps the state machine
// (inactive, browse, edit, insert, set-key, ...), the window of record
// buffers that data links see, the fields, and the Before/After events, and
// drives all record movement through the virtual hooks a concrete dataset
// overrides (GetRecord, InternalOpen, InternalPost, ...).
//
// Buffer window: BufferCount is the largest BufferCount of the data links
// (at least 1). The dataset keeps BufferCount + 1 record buffers made by
// AllocRecordBuffer; RecordCount of them hold records, ActiveRecord is the
// visible one, CurrentRecord the one the underlying cursor stands on (-1
// when unknown), and the buffer after the last record is the spare
// (TempBuffer) that reads land in. Calculated fields are computed into the
// buffer being read (the calculation buffer) once per fetched record.
//
// Call order of the editing operations:
//   Edit:    BeforeEdit, InternalEdit (OnEditError), record change, AfterEdit
//   Insert:  BeforeInsert, InitRecord, InternalInsert, OnNewRecord, AfterInsert
//   Post:    update record, BeforePost, InternalPost (OnPostError), Resync, AfterPost
//   Cancel:  BeforeCancel, InternalCancel, Resync, AfterCancel
//   Delete:  BeforeDelete, BeforeScroll, InternalDelete (OnDeleteError), Resync,
//            AfterDelete, AfterScroll
// An error event answering daFail re-raises, daAbort raises the silent
// EAbort, daRetry runs the operation again; only EDatabaseError reaches it.
//
// A concrete dataset closes itself in its own destructor (Destroying, then
// Close): once the base destructor runs, the hooks are gone.
//
// A dataset is used by one thread. Its fields, links and lookup datasets
// must outlive their use by it, or be taken off it first.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/db/component/component.h"
#include "platform/db/fields/field.h"
#include "platform/db/fields/field_types.h"
#include "platform/db/values/stream.h"
#include "platform/db/values/variant.h"

namespace platform {

class TDataSource;
class TDataLink;
class TFieldDefs;
class TIndexDefs;
class TParams;
class EUpdateError;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;
using TReadAheadErrorEvent = std::function<void(TDataSet* DataSet, const EDatabaseError& E)>;

// Told when a record read ahead to fill the linked controls' buffers cannot
// be read (a damaged record): the buffers end before it and the move that
// asked for them goes on; moving onto that record raises the error itself.
extern TReadAheadErrorEvent OnReadAheadError;

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* AOwner);
    ~TDataSet() override;

    UnicodeString ClassName() const override { return u"TDataSet"; }

    // --- State ---
    bool Active() const { return FState != dsInactive && FState != dsOpening; }
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return FState; }
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool Modified() const { return FModified; }
    bool IsEmpty() const { return FActiveRecord >= FRecordCount && FState != dsInsert; }
    bool Found() const { return FFound; }
    bool CanModify() const { return GetCanModify(); }
    bool ControlsDisabled() const { return FDisableCount != 0; }
    void Loaded() override;

    void CheckActive() const;
    void CheckInactive() const;
    void CheckBrowseMode();

    // --- Navigation ---
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int Distance);
    int RecNo() const { return GetRecNo(); }
    void SetRecNo(int Value) { SetRecNoValue(Value); }
    int RecordCount() const { return GetRecordCount(); }
    int RecordSize() const { return GetRecordSize(); }
    void Refresh();
    void Resync(TResyncMode Mode);
    void UpdateCursorPos();
    void CursorPosChanged() { FCurrentRecord = -1; }

    // --- Editing ---
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void UpdateRecord();
    void ClearFields();

    // --- Buffer window ---
    int BufferCount() const { return FBufferCount; }
    int ActiveRecord() const { return FActiveRecord; }
    int CurrentRecord() const { return FCurrentRecord; }
    int BufferRecordCount() const { return FRecordCount; }
    TRecordBuffer ActiveBuffer() const;
    TRecordBuffer TempBuffer() const;
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    TRecordBuffer Buffer(int Index) const { return FBuffers.at(static_cast<std::size_t>(Index)); }
    int CalcFieldsSize() const { return FCalcFieldsSize; }
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    virtual bool GetCurrentRecord(TRecordBuffer Buffer);
    void DisableControls();
    void EnableControls();
    // Tells the links about an event (unless controls are disabled).
    virtual void DataEvent(TDataEvent Event, intptr_t Info);

    // --- Bookmarks ---
    int BookmarkSize() const { return FBookmarkSize; }
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& Bookmark);
    virtual bool BookmarkValid(const TBookmark& Bookmark);
    virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);

    // --- Fields ---
    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TFieldDefs& FieldDefs() { return *FFieldDefs; }
    TField* FieldByName(const UnicodeString& FieldName) const { return FFields.FieldByName(FieldName); }
    TField* FindField(const UnicodeString& FieldName) const { return FFields.FindField(FieldName); }
    // The fields named in a ";"-separated list; an unknown name raises.
    void GetFieldList(std::vector<TField*>& List, const UnicodeString& FieldNames) const;
    void GetFieldNames(std::vector<UnicodeString>& List);
    // One value, or a variant array for several ";"-separated names.
    Variant GetFieldValues(const UnicodeString& FieldNames) const;
    void SetFieldValues(const UnicodeString& FieldNames, const Variant& Value);
    bool DefaultFields() const { return FDefaultFields; }
    virtual TFieldClass GetFieldClass(TFieldType FieldType) const;
    // Field data in the native form; false for null.
    virtual bool GetFieldData(TField* Field, void* Buffer);
    virtual bool GetFieldData(int FieldNo, void* Buffer);
    bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat);
    virtual void SetFieldData(TField* Field, const void* Buffer);
    void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat);
    // Bytes a read of the field's column may write: the field's DataSize
    // here; an engine dataset answers with its column's size.
    virtual int GetFieldBufferSize(const TField* Field) const;
    // Converts between the native form and the form the field classes use
    // for non-native access (a BCD field: currency x 10,000).
    virtual void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative);
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
    virtual int GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer);
    virtual Variant GetStateFieldValue(TDataSetState State, TField* Field);
    virtual void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value);
    virtual bool GetIsIndexField(const TField* Field) const;
    virtual void UpdateIndexDefs() {}

    // --- Filters and searching ---
    bool Filtered() const { return FFiltered; }
    void SetFilteredProperty(bool Value) { SetFiltered(Value); }
    const UnicodeString& Filter() const { return FFilterText; }
    void SetFilter(const UnicodeString& Value) { SetFilterText(Value); }
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptionsProperty(TFilterOptions Value) { SetFilterOptions(Value); }
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    void SetOnFilterRecordProperty(TFilterRecordEvent Value) { SetOnFilterRecord(std::move(Value)); }
    bool FindFirst();
    bool FindLast();
    bool FindNext();
    bool FindPrior();
    virtual bool Locate(const UnicodeString& KeyFields, const Variant& KeyValues, TLocateOptions Options);
    virtual Variant Lookup(const UnicodeString& KeyFields, const Variant& KeyValues, const UnicodeString& ResultFields);
    virtual bool IsSequenced() { return true; }
    int BlockReadSize() const { return FBlockReadSize; }
    void SetBlockReadSizeProperty(int Value) { SetBlockReadSize(Value); }

    // --- Links ---
    // The data source this dataset takes its master values from (detail datasets).
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // True when following master sources from DataSource reaches this dataset.
    bool IsLinkedTo(TDataSource* DataSource) const;
    // Recomputes BufferCount from the links.
    void UpdateBufferCount();

    // --- Provider support: answers of a dataset that supports nothing ---
    virtual bool PSIsSQLSupported() { return false; }
    virtual bool PSIsSQLBased() { return false; }
    virtual bool PSInTransaction() { return false; }
    virtual void PSStartTransaction() {}
    virtual void PSEndTransaction(bool Commit) { (void)Commit; }
    virtual int PSExecuteStatement(const UnicodeString& SQL, TParams* Params, TDataSet** ResultSet);
    virtual UnicodeString PSGetQuoteChar() { return UnicodeString(); }
    virtual UnicodeString PSGetTableName() { return UnicodeString(); }
    virtual UnicodeString PSGetKeyFields();
    virtual TParams* PSGetParams() { return nullptr; }
    virtual void PSSetParams(TParams* Params) { (void)Params; }
    virtual void PSSetCommandText(const UnicodeString& CommandText) { (void)CommandText; }
    virtual void PSExecute() {}
    virtual void PSReset() {}
    virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta);
    // The update error for E (an EDatabaseError becomes an EUpdateError with
    // its message and Prev's code); null for anything else.
    virtual std::exception_ptr PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev);

    // --- Events ---
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;
    bool AutoCalcFields = true;

protected:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;
    friend class TFieldDefs;
    friend class TIndexDefs;
    friend class TDefCollection;

    // --- Hooks of the concrete dataset ---
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
    virtual int GetRecordSize() const { return 0; }
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalHandleException();
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    // Checks the required fields; concrete datasets write after it.
    virtual void InternalPost();
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual void InternalRefresh() {}
    virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
    virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
    virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
    virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
    virtual void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) = 0;
    virtual void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
    virtual void ClearCalcFields(TRecordBuffer Buffer) { (void)Buffer; }
    virtual void InitRecord(TRecordBuffer Buffer);
    virtual void OpenCursor(bool InfoQuery);
    virtual void CloseCursor();
    virtual bool GetCanModify() const { return true; }
    virtual int GetRecNo() const { return -1; }
    virtual void SetRecNoValue(int Value) { (void)Value; }
    virtual int GetRecordCount() const { return -1; }
    virtual bool FindRecord(bool Restart, bool GoForward);
    virtual void SetFiltered(bool Value);
    virtual void SetFilterText(const UnicodeString& Value);
    virtual void SetFilterOptions(TFilterOptions Value);
    virtual void SetOnFilterRecord(TFilterRecordEvent Value);
    virtual void SetBlockReadSize(int Value);
    virtual void CloseBlob(TField* Field) { (void)Field; }
    virtual void CalculateFields(TRecordBuffer Buffer);
    virtual void DefChanged(TPersistent* Sender) { (void)Sender; }

    virtual void DoBeforeOpen() { Fire(BeforeOpen); }
    virtual void DoAfterOpen() { Fire(AfterOpen); }
    virtual void DoBeforeClose() { Fire(BeforeClose); }
    virtual void DoAfterClose() { Fire(AfterClose); }
    virtual void DoBeforeInsert() { Fire(BeforeInsert); }
    virtual void DoAfterInsert() { Fire(AfterInsert); }
    virtual void DoBeforeEdit() { Fire(BeforeEdit); }
    virtual void DoAfterEdit() { Fire(AfterEdit); }
    virtual void DoBeforePost() { Fire(BeforePost); }
    virtual void DoAfterPost() { Fire(AfterPost); }
    virtual void DoBeforeCancel() { Fire(BeforeCancel); }
    virtual void DoAfterCancel() { Fire(AfterCancel); }
    virtual void DoBeforeDelete() { Fire(BeforeDelete); }
    virtual void DoAfterDelete() { Fire(AfterDelete); }
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
    virtual void DoAfterRefresh() { Fire(AfterRefresh); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }
    virtual void DoOnCalcFields() { Fire(OnCalcFields); }

    // --- Helpers for concrete datasets ---
    void SetState(TDataSetState Value);
    // Switches to a temporary state (no events); RestoreState puts it back.
    TDataSetState SetTempState(TDataSetState Value);
    void RestoreState(TDataSetState Value);
    void SetModified(bool Value) { FModified = Value; }
    void SetFound(bool Value) { FFound = Value; }
    void SetBookmarkSize(int Value) { FBookmarkSize = Value; }
    // Computes the calculated and lookup fields into Buffer.
    void GetCalcFields(TRecordBuffer Buffer);
    void CreateFields();
    void DestroyFields();
    // Binding gives data fields their FieldNo and calculated fields their
    // Offset and computes CalcFieldsSize; unbinding clears them.
    void BindFields(bool Binding);
    virtual void InitFieldDefs();
    void ClearBuffers();
    void SetBufListSize(int Value);
    void SetBufferCount(int Value);
    bool InternalCalcFields() const { return FInternalCalcFields; }

private:
    friend class TDataSetStateGuard;

    void Fire(const TDataSetNotifyEvent& Event) {
        if (Event) Event(this);
    }
    void DoInternalOpen();
    // One record read ahead (Next: after the buffers, else before them);
    // false at the end or when the record cannot be read.
    bool ReadAhead(bool Next);
    void CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent);
    void CheckRequiredFields();
    void CheckCanModify();
    void BeginInsertAppend();
    void EndInsertAppend();
    void SetCurrentRecord(int Index);
    bool GetNextRecord();
    bool GetPriorRecord();
    void ActivateBuffers();
    void MoveBuffer(int CurIndex, int NewIndex);
    // BLOB fields written during the edit let go of their open values.
    void FreeFieldBuffers();
    void UpdateCalcFields();
    void CalcLookupValue(TField* Field);
    void AddDataSource(TDataSource* DataSource);
    void RemoveDataSource(TDataSource* DataSource);
    void AddField(TField* Field);
    void RemoveField(TField* Field);

    TDataSetState FState = dsInactive;
    TDataSetState FDisableState = dsInactive;
    TDataEvent FEnableEvent = deDataSetChange;
    int FDisableCount = 0;
    bool FBOF = true;
    bool FEOF = true;
    bool FModified = false;
    bool FFound = false;
    bool FDefaultFields = false;
    bool FInternalOpenComplete = false;
    bool FStreamedActive = false;
    bool FInternalCalcFields = false;
    int FBookmarkSize = 0;
    int FCalcFieldsSize = 0;
    int FBlockReadSize = 0;

    std::vector<TRecordBuffer> FBuffers;
    int FBufferCount = 0;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    int FCurrentRecord = -1;
    TRecordBuffer FCalcBuffer = nullptr;

    TFields FFields;
    std::unique_ptr<TFieldDefs> FFieldDefs;
    std::vector<TDataSource*> FDataSources;

    bool FFiltered = false;
    UnicodeString FFilterText;
    TFilterOptions FFilterOptions = 0;
    TFilterRecordEvent FOnFilterRecord;
};

}  // namespace platform
