// The data-aware edit, memo and date picker: each shows one field of the
// current record of its data source through a TFieldDataLink. Typing puts
// the dataset into edit mode (a key the dataset cannot take is dropped);
// what was typed goes into the field when the record is updated (on post,
// or when the control is left); Escape takes the field's value back.
#pragma once

#include <QLineEdit>

#include <exception>
#include <functional>

#include "platform/db/links/data_link.h"
#include "platform/ui/forms/date_time_picker.h"
#include "platform/ui/forms/memo.h"

namespace platform {

// What every data-aware control of one field has: the link, its source and
// field name, and the guard that tells a change by the program from one by
// the user.
class TFieldControlLink {
public:
    TFieldDataLink DataLink;
    int Setting = 0;  // > 0 while the control shows the field's value

    TDataSource* DataSource() const { return DataLink.DataSource(); }
    TField* Field() const { return DataLink.Field(); }
    // Puts the dataset into edit mode for a change by the user; false when
    // the field cannot be changed now (also while its value is unreadable).
    bool BeginUserChange();
    // Set while the shown value could not be read: the control shows it as
    // empty and takes no change, so nothing is written over the stored value.
    bool Unreadable = false;
};

// A value of the current record that cannot be read (a damaged memo,
// picture or record) is shown as empty; the error goes here, called while
// that record is the dataset's active one. Without a handler the message
// is shown once the event loop is back, never while a view paints.
using TFieldReadErrorEvent = std::function<void(TField* Field, const std::exception& E)>;
extern TFieldReadErrorEvent OnFieldReadError;
void ReportFieldReadError(TField* Field, const std::exception& E);

class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* Parent = nullptr);

    TDataSource* DataSource() const { return FLink.DataSource(); }
    void SetDataSource(TDataSource* Source) { FLink.DataLink.SetDataSource(Source); }
    const UnicodeString& DataField() const { return FLink.DataLink.FieldName(); }
    void SetDataField(const UnicodeString& Name) { FLink.DataLink.SetFieldName(Name); }
    TField* Field() const { return FLink.Field(); }
    TFieldDataLink& DataLink() { return FLink.DataLink; }

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

private:
    void DataChange();
    TFieldControlLink FLink;
};

class TDBMemo : public TMemo {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* Parent = nullptr);

    TDataSource* DataSource() const { return FLink.DataSource(); }
    void SetDataSource(TDataSource* Source) { FLink.DataLink.SetDataSource(Source); }
    const UnicodeString& DataField() const { return FLink.DataLink.FieldName(); }
    void SetDataField(const UnicodeString& Name) { FLink.DataLink.SetFieldName(Name); }
    TField* Field() const { return FLink.Field(); }
    TFieldDataLink& DataLink() { return FLink.DataLink; }

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void insertFromMimeData(const QMimeData* Source) override;

private:
    void DataChange();
    TFieldControlLink FLink;
};

class TDBDateEdit : public TDateTimePicker {
    Q_OBJECT
public:
    explicit TDBDateEdit(QWidget* Parent = nullptr);

    TDataSource* DataSource() const { return FLink.DataSource(); }
    void SetDataSource(TDataSource* Source) { FLink.DataLink.SetDataSource(Source); }
    const UnicodeString& DataField() const { return FLink.DataLink.FieldName(); }
    void SetDataField(const UnicodeString& Name) { FLink.DataLink.SetFieldName(Name); }
    TField* Field() const { return FLink.Field(); }
    TFieldDataLink& DataLink() { return FLink.DataLink; }

    // The user's changes, after the field has taken them.
    std::function<void()> OnUserChange;

protected:
    void focusOutEvent(QFocusEvent* Event) override;

private:
    void DataChange();
    TFieldControlLink FLink;
};

// Whether a key changes an edit's text.
bool IsEditingKey(const QKeyEvent* Event);

}  // namespace platform
