/*
 * Ties a line edit, a memo and a date picker to a field of the current record. When the link
 * reports new data or a change of its active state, DataChange copies the field into the control;
 * in the edit and the memo it raises Setting meanwhile, so the change handlers can tell this from
 * typing. An editing key asks BeginUserChange for edit mode before the text changes, whereas the
 * date picker asks once its date has changed. Modify then marks the link, and OnUpdateData carries
 * the control's value back into the field. Losing the focus calls UpdateRecord.
 */
#include "platform/ui/data/db_controls.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QTimer>

#include "platform/db/fields/field.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

// The shortcuts and the two deleting keys are tested before the modifiers, or Ctrl+V and
// Ctrl+Backspace would count as commands. Ctrl+A passes those tests and is turned away by the
// modifier test.
bool IsEditingKey(const QKeyEvent* Event) {
    if (Event->matches(QKeySequence::Paste) || Event->matches(QKeySequence::Cut) ||
        Event->matches(QKeySequence::Undo) || Event->matches(QKeySequence::Redo))
        return true;
    int key = Event->key();
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) return true;
    if (Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    QString text = Event->text();
    return !text.isEmpty() && (text[0].isPrint() || text[0] == u'\r' || text[0] == u'\n');
}

TFieldReadErrorEvent OnFieldReadError;

void ReportFieldReadError(TField* Field, const std::exception& E) {
    if (OnFieldReadError) {
        OnFieldReadError(Field, E);
        return;
    }
    // E belongs to the caller's catch block and is gone when the timer fires, so the message is
    // copied into an object the lambda owns.
    const Exception copy(E.what());
    QTimer::singleShot(0, [copy] {
        if (Application) Application->ShowException(copy);
    });
}

bool TFieldControlLink::BeginUserChange() {
    // A dataset that cannot be changed (read-only data) takes no key, and
    // says nothing about it: the program has told the user once.
    if (!Field() || Unreadable || !Field()->CanModify()) return false;
    // Starts false, so an Edit that throws counts as a refusal.
    bool editing = false;
    CallProtected([&] { editing = DataLink.Edit(); });
    return editing && DataLink.CanModify();
}

TDBEdit::TDBEdit(QWidget* Parent) : QLineEdit(Parent) {
    FLink.DataLink.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
    FLink.DataLink.OnActiveChange = [this](TFieldDataLink*) { DataChange(); };
    FLink.DataLink.OnUpdateData = [this](TFieldDataLink*) {
        if (Field()) Field()->SetAsString(FromQString(text()));
    };
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (FLink.Setting == 0 && Field()) FLink.DataLink.Modify();
    });
}

void TDBEdit::DataChange() {
    ++FLink.Setting;
    TField* field = Field();
    if (field) {
        // A text field of size 20 takes 20 characters and a size of 0 is raised to 1; other types
        // get 32767.
        setMaxLength(field->DataType() == ftString || field->DataType() == ftFixedChar || field->DataType() == ftWideString
                         ? std::max(1, field->Size())
                         : 32767);
        // Unchanged text is left alone, so the caret stays where it is.
        QString value = ToQString(field->AsString());
        if (value != text()) setText(value);
    } else {
        clear();
    }
    --FLink.Setting;
}

void TDBEdit::keyPressEvent(QKeyEvent* Event) {
    // Escape is taken here while there is a change to drop; otherwise it goes on to QLineEdit.
    if (Event->key() == Qt::Key_Escape && Field() && FLink.DataLink.Modified()) {
        FLink.DataLink.Reset();
        selectAll();
        Event->accept();
        return;
    }
    // Without a data source the key passes on as in a plain line edit; with one, a refused change
    // swallows the key.
    if (IsEditingKey(Event) && DataSource() && !FLink.BeginUserChange()) {
        Event->accept();
        return;
    }
    QLineEdit::keyPressEvent(Event);
}

void TDBEdit::focusOutEvent(QFocusEvent* Event) {
    CallProtected([this] { FLink.DataLink.UpdateRecord(); });
    QLineEdit::focusOutEvent(Event);
}

TDBMemo::TDBMemo(QWidget* Parent) : TMemo(Parent) {
    FLink.DataLink.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
    FLink.DataLink.OnActiveChange = [this](TFieldDataLink*) { DataChange(); };
    FLink.DataLink.OnUpdateData = [this](TFieldDataLink*) {
        if (Field()) Field()->SetAsString(Text());
    };
    // QPlainTextEdit emits textChanged for text set by the program too, so without the Setting
    // test showing a record would mark it as modified.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (FLink.Setting == 0 && Field()) FLink.DataLink.Modify();
    });
}

void TDBMemo::DataChange() {
    ++FLink.Setting;
    UnicodeString value;
    // Cleared on each load, so moving on to a readable record unlocks the memo.
    FLink.Unreadable = false;
    if (TField* field = Field()) {
        try {
            value = field->AsString();
        } catch (const std::exception& e) {
            FLink.Unreadable = true;
            value.clear();
            ReportFieldReadError(field, e);
        }
    }
    if (value != Text()) SetText(value);
    --FLink.Setting;
}

void TDBMemo::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && Field() && FLink.DataLink.Modified()) {
        FLink.DataLink.Reset();
        Event->accept();
        return;
    }
    if (IsEditingKey(Event) && DataSource() && !FLink.BeginUserChange()) {
        Event->accept();
        return;
    }
    TMemo::keyPressEvent(Event);
}

// Pasted and dropped content arrives here even when no key press came before it, so edit mode is
// asked for at this point as well.
void TDBMemo::insertFromMimeData(const QMimeData* Source) {
    if (DataSource() && !FLink.BeginUserChange()) return;
    TMemo::insertFromMimeData(Source);
}

void TDBMemo::focusOutEvent(QFocusEvent* Event) {
    CallProtected([this] { FLink.DataLink.UpdateRecord(); });
    TMemo::focusOutEvent(Event);
}

TDBDateEdit::TDBDateEdit(QWidget* Parent) : TDateTimePicker(Parent) {
    FLink.DataLink.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
    FLink.DataLink.OnActiveChange = [this](TFieldDataLink*) { DataChange(); };
    FLink.DataLink.OnUpdateData = [this](TFieldDataLink*) {
        if (!Field()) return;
        QDate d = date();
        Field()->SetAsDateTime(EncodeDate(d.year(), d.month(), d.day()));
    };
    OnChange = [this] {
        if (!Field()) return;
        // Entering edit mode shows the field again; the user's date stays.
        QDate chosen = date();
        if (!FLink.BeginUserChange()) {
            DataChange();
            return;
        }
        if (date() != chosen) SetDate(chosen);
        FLink.DataLink.Modify();
        if (OnUserChange) OnUserChange();
    };
}

void TDBDateEdit::DataChange() {
    TField* field = Field();
    if (!field || field->IsNull()) return;
    int y, m, d;
    DecodeDate(field->AsDateTime(), y, m, d);
    SetDate(QDate(y, m, d));
}

void TDBDateEdit::focusOutEvent(QFocusEvent* Event) {
    CallProtected([this] { FLink.DataLink.UpdateRecord(); });
    TDateTimePicker::focusOutEvent(Event);
}

}  // namespace platform
