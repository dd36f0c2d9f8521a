// TDataSource and the data links that listen on it.
//
// A data source connects one dataset to any number of data links (controls,
// master-detail links). The dataset tells its sources about every data event
// (unless controls are disabled); a source passes the events to its links
// and follows the dataset's state. Each link asks for a number of record
// buffers; the dataset's window is as large as the largest request.
//
// TMasterDataLink serves a detail dataset: it resolves the master's fields
// from a ";"-separated name text and calls OnMasterChange when the master
// record changes (once per scroll) and OnMasterDisable when the master goes
// inactive or has no link fields. TFieldDataLink serves a control that
// shows one field.
//
// Links and sources do not own each other; each takes itself off the other
// when freed.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/component/component.h"
#include "platform/db/dataset/dataset.h"

namespace platform {

class TDataLink;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* AOwner);
    ~TDataSource() override;

    UnicodeString ClassName() const override { return u"TDataSource"; }

    TDataSet* DataSet() const { return FDataSet; }
    // Raises "Circular data links are not allowed" when the dataset is
    // linked back to this source through master sources.
    void SetDataSet(TDataSet* Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    bool AutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool Value) { FAutoEdit = Value; }
    TDataSetState State() const { return FState; }
    const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }
    // True when following master sources from DataSet reaches this source.
    bool IsLinkedTo(TDataSet* DataSet) const;
    void Edit();

    std::function<void(TDataSource* Sender)> OnStateChange;
    std::function<void(TDataSource* Sender, TField* Field)> OnDataChange;
    std::function<void(TDataSource* Sender)> OnUpdateData;

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent Event, intptr_t Info);
    void SetState(TDataSetState Value);
    void UpdateState();
    void AddDataLink(TDataLink* Link);
    void RemoveDataLink(TDataLink* Link);

    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FDataLinks;
    bool FEnabled = true;
    bool FAutoEdit = true;
    TDataSetState FState = dsInactive;
};

class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* Value);
    TDataSet* DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int Value);
    // The link's record within its part of the window.
    int ActiveRecord() const;
    void SetActiveRecord(int Value);
    int RecordCount() const;
    bool Edit();
    void UpdateRecord();

    // Which detail dataset follows this link (null: none).
    virtual TDataSet* GetDetailDataSet() { return nullptr; }

protected:
    friend class TDataSource;
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int Distance) {
        (void)Distance;
        DataSetChanged();
    }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* Field) { (void)Field; }
    virtual void UpdateData() {}

private:
    void DataEvent(TDataEvent Event, intptr_t Info);
    void UpdateState();
    void UpdateRange();
    void SetActive(bool Value);
    void SetEditing(bool Value);

    TDataSource* FDataSource = nullptr;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    bool FUpdating = false;
    int FBufferCount = 1;
    int FFirstRecord = 0;
};

// A link whose listener is a detail dataset.
class TDetailDataLink : public TDataLink {};

class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* DataSet) : FDataSet(DataSet) {}

    const UnicodeString& FieldNames() const { return FFieldNames; }
    void SetFieldNames(const UnicodeString& Value);
    const std::vector<TField*>& Fields() const { return FFields; }
    TDataSet* GetDetailDataSet() override { return FDataSet; }

    std::function<void(TMasterDataLink* Sender)> OnMasterChange;
    std::function<void(TMasterDataLink* Sender)> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* Field) override;

private:
    TDataSet* FDataSet;
    UnicodeString FFieldNames;
    std::vector<TField*> FFields;
};

// The link of a control that shows one field.
class TFieldDataLink : public TDataLink {
public:
    const UnicodeString& FieldName() const { return FFieldName; }
    void SetFieldName(const UnicodeString& Value);
    TField* Field() const { return FField; }
    bool CanModify() const;
    bool Modified() const { return FModified; }
    // Marks the control's value changed; Reset takes the field's value back.
    void Modify();
    void Reset();

    std::function<void(TFieldDataLink* Sender)> OnDataChange;
    std::function<void(TFieldDataLink* Sender)> OnEditingChange;
    std::function<void(TFieldDataLink* Sender)> OnUpdateData;
    std::function<void(TFieldDataLink* Sender)> OnActiveChange;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField* Field) override;
    void UpdateData() override;

private:
    void UpdateField();

    UnicodeString FFieldName;
    TField* FField = nullptr;
    bool FModified = false;
};

}  // namespace platform
