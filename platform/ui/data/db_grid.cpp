/*
 * Shows the records held by a data link as a table with cell editors, sorting, filters and a
 * footer of sums. The model's rows are the link's record numbers; a proxy reorders and hides them,
 * so a row of the view has to be mapped before it means a record. Painting switches the link's
 * active record for a moment, while a move by the user goes through GotoRow to the dataset. Link
 * events lead to DataChanged, which reloads the model and puts the view's cursor back on the
 * active record; the counters FSyncing, FAdjusting and FAttaching stop these steps from setting
 * each other off. An open editor's value reaches its field through UpdateData or the model's
 * setData.
 */
#include "platform/ui/data/db_grid.h"

#include <QAbstractSpinBox>
#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleValidator>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPainter>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

#include "platform/core/byte_image.h"
#include "platform/core/format_settings.h"
#include "platform/core/format_settings_shared.h"
#include "platform/db/dataset/dataset.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/fields/native_read.h"
#include "platform/db/values/date_time.h"
#include "platform/db/values/stream.h"
#include "platform/ui/app/application.h"
#include "platform/ui/data/db_controls.h"
#include "platform/ui/forms/date_time_picker.h"
#include "platform/ui/forms/memo.h"
#include "platform/ui/text/number_format.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

// Reads the link's records by switching its active record, and restores it.
class TActiveRecordScope {
public:
    // FSaved is taken in the initializer list, before the body switches the record. Scopes may be
    // nested, since each one puts back the record it found.
    TActiveRecordScope(TDataLink& Link, int Row) : FLink(Link), FSaved(Link.ActiveRecord()) {
        FLink.SetActiveRecord(Row);
    }
    // Runs when a read throws as well, so a damaged value cannot leave the link on the wrong
    // record.
    ~TActiveRecordScope() { FLink.SetActiveRecord(FSaved); }
    TActiveRecordScope(const TActiveRecordScope&) = delete;
    TActiveRecordScope& operator=(const TActiveRecordScope&) = delete;

private:
    TDataLink& FLink;
    int FSaved;
};

namespace {

bool IsNumeric(TFieldType Type) {
    switch (Type) {
        case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
        case ftAutoInc: case ftLargeint:
            return true;
        default:
            return false;
    }
}

bool IsDate(TFieldType Type) { return Type == ftDate || Type == ftDateTime || Type == ftTime; }

// Field types whose text is empty for a null value: their cells need no
// separate null test before the text is read.
bool TextEmptyWhenNull(TFieldType Type) {
    return Type == ftString || Type == ftFixedChar || Type == ftWideString || IsNumeric(Type) || IsDate(Type) ||
           Type == ftBoolean;
}

// A number with one read of the record: false for a null value.
bool ReadNumber(const TField& Field, double& Value) {
    // A float field tells null and value apart in a single native read. Other types ask IsNull
    // first and then AsFloat. Value is left untouched when the result is false.
    if (Field.DataType() == ftFloat) {
        const TNativeRead read(Field);
        if (!read.Present()) return false;
        Value = ReadLE<double>(read.Data());
        return true;
    }
    if (Field.IsNull()) return false;
    Value = Field.AsFloat();
    return true;
}

QDate ToQDate(TDateTime Value) {
    int y, m, d;
    DecodeDate(Value, y, m, d);
    return QDate(y, m, d);
}

}  // namespace

// The table the proxy reads: a row for each record in the link, a column for each entry of
// FColumns. data() is const but fills caches as it goes, which is why most members are mutable.
// The caches hold for one load and are dropped by Reset; Refresh drops the readers and keeps the
// unreadable marks.
class TGridModel : public QAbstractTableModel {
public:
    explicit TGridModel(TDBGrid* Grid) : QAbstractTableModel(Grid), FGrid(Grid) {}

    void Reset() {
        // The caches and the row count change between the begin and end calls, so the proxy and
        // the view do not ask for cells while the two disagree.
        beginResetModel();
        FUnreadable.clear();
        FReaders.clear();
        FRows = FGrid->FDataLink.RecordCount();
        endResetModel();
    }
    // The same rows with new values: open editors stay open.
    void Refresh() {
        // FUnreadable is kept here: a cell that failed before stays empty and its error is not
        // reported again on each change of state.
        FReaders.clear();
        // An empty table has no valid corner cells to name in the signal, hence the test.
        if (FRows > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(FRows - 1, columnCount() - 1));
    }
    int Rows() const { return FRows; }
    // The columns' readers are worked out again at the next cell.
    void ForgetReaders() { FReaders.clear(); }

    // A valid parent is a cell, and the cells of a table have no children.
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override { return Parent.isValid() ? 0 : FRows; }
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override {
        return Parent.isValid() ? 0 : static_cast<int>(FGrid->FColumns.size());
    }

    QVariant data(const QModelIndex& Index, int Role) const override {
        // Tested against the link and not FRows: the link may already hold fewer records than the
        // model was last reset with.
        if (!Index.isValid() || Index.row() >= FGrid->FDataLink.RecordCount()) return {};
        TCellReader* reader = ReaderOf(Index.column());
        TField* field = reader ? reader->Field : nullptr;
        if (!field) return {};
        const std::pair<int, int> cell(Index.row(), Index.column());
        if (!FUnreadable.empty() && FUnreadable.count(cell)) return Role == Qt::EditRole ? QVariant(QString()) : QVariant();
        // From here to the return, the field's reads refer to this row's record; the scope puts
        // the former one back.
        TActiveRecordScope scope(FGrid->FDataLink, Index.row());
        try {
            const TGridColumn& column = FGrid->FColumns[static_cast<std::size_t>(Index.column())];
            // The prepared reader serves the displayed text alone. Edit values, alignment and
            // pictures, and the columns left Generic, go through ValueOf.
            if (Role == Qt::DisplayRole && reader->Kind != TCellReader::Generic) return ReadCell(*reader);
            return ValueOf(field, column, Role);
        } catch (const std::exception& e) {
            // A value that cannot be read (a damaged memo or picture) shows as
            // empty; the error is reported once while the rows stay as they are.
            FUnreadable.insert(cell);
            ReportFieldReadError(field, e);
            return Role == Qt::EditRole ? QVariant(QString()) : QVariant();
        }
    }

    // Whether a cell's value could not be read since the rows were last loaded.
    bool Unreadable(int Row, int Column) const { return FUnreadable.count({Row, Column}) > 0; }

    // How the cells of one column are read, worked out once per load: the
    // column's field, and for the kinds a cash list shows (text, amounts with
    // a display format, dates) the format ready to write the cell's text
    // straight from the field's native bytes. Other cells take ValueOf.
    struct TCellReader {
        // Generic is the fallback: PlanReaders raises a column to another kind when both its field
        // class and its format allow it.
        enum TKind { Generic, Text, Number, Date };
        TField* Field = nullptr;
        TKind Kind = Generic;
        std::size_t BufferSize = 0;  // of a native read of the field
        std::optional<TNumberFormat> NumberFormat;
        std::optional<TDateTimeFormat> DateFormat;
        // Texts already made in this load, by a hash of their bytes: a cash
        // book repeats its codes and summary words from line to line, and a
        // repeated text is shared rather than converted again.
        struct TTextSlot {
            // Kept to compare in full, because two different texts can fall into the same slot.
            std::string Bytes;
            QString Text;
            bool Used = false;
        };
        std::vector<TTextSlot> Texts;
        // Needed beside LastBits, since all-zero bits are a real value (the number 0) and not a
        // sign that nothing was read yet.
        bool HasLast = false;
        uint64_t LastBits = 0;
        QString LastText;
    };
    // A text goes to slot hash % 256 and replaces what was there, so a text column remembers at
    // most 256 texts however many rows it has.
    static constexpr std::size_t kTextSlots = 256;

    TCellReader* ReaderOf(int Column) const {
        // The pointer returned below points into FReaders and is good until the readers are next
        // cleared.
        if (Column < 0 || Column >= static_cast<int>(FGrid->FColumns.size()) || !FGrid->FDataLink.Active()) {
            return nullptr;
        }
        // Empty means not planned yet. The range test above proves there is at least one column,
        // so the plan leaves an entry to return.
        if (FReaders.empty()) PlanReaders();
        return &FReaders[static_cast<std::size_t>(Column)];
    }

    // Each column's field found once, and the settings read once, per load.
    void PlanReaders() const {
        // Holding the shared pointer keeps one set of settings alive for the whole plan. The
        // separators are copied out of it, so changed settings show once the readers have been
        // cleared and planned again.
        const std::shared_ptr<const TFormatSettings> settings = SharedFormatSettings();
        FThousandSeparator = settings->ThousandSeparator;
        FDecimalSeparator = settings->DecimalSeparator;
        FReaders.assign(FGrid->FColumns.size(), TCellReader());
        for (std::size_t c = 0; c < FGrid->FColumns.size(); ++c) {
            const TGridColumn& column = FGrid->FColumns[c];
            TCellReader& reader = FReaders[c];
            reader.Field = FGrid->FieldOf(static_cast<int>(c));
            // A missing field leaves Field null, for which data() returns nothing; an image column
            // stays Generic and draws through ValueOf.
            if (!reader.Field || column.Editor == ceImage) continue;
            reader.BufferSize = TNativeRead::BufferSize(*reader.Field);
            // Only the field classes whose text is known from their native
            // bytes; any other class keeps its own text.
            const std::type_info& kind = typeid(*reader.Field);
            if (kind == typeid(TStringField) || kind == typeid(TWideStringField) || kind == typeid(TGuidField)) {
                reader.Kind = TCellReader::Text;
                reader.Texts.resize(kTextSlots);
            } else if (!column.DisplayFormat.empty() &&
                       (kind == typeid(TFloatField) || kind == typeid(TCurrencyField) || kind == typeid(TIntegerField) ||
                        kind == typeid(TSmallintField) || kind == typeid(TWordField) || kind == typeid(TAutoIncField))) {
                // A number column without a display format does not get here; it stays Generic and
                // shows the field's AsString.
                reader.Kind = TCellReader::Number;
                reader.NumberFormat.emplace(column.DisplayFormat);
            } else if (kind == typeid(TDateField) && column.DisplayFormat.empty()) {
                // A plain date without a format of its own takes the short date format from the
                // settings; the date-and-time and time classes without one stay Generic.
                reader.Kind = TCellReader::Date;
                reader.DateFormat.emplace(settings->ShortDateFormat);
            } else if (!column.DisplayFormat.empty() &&
                       (kind == typeid(TDateField) || kind == typeid(TDateTimeField) || kind == typeid(TTimeField))) {
                reader.Kind = TCellReader::Date;
                reader.DateFormat.emplace(column.DisplayFormat);
            }
        }
    }

    // A cell's text from one read of its field, written into the Qt string
    // without passing through the field's own text.
    QVariant ReadCell(TCellReader& Reader) const {
        // One buffer serves the columns in turn. It grows to the largest size asked for and does
        // not shrink.
        if (FBytes.size() < Reader.BufferSize) FBytes.resize(Reader.BufferSize);
        uint8_t* data = FBytes.data();
        // Clears what the previous cell left. Stale bytes after a shorter text would be read as
        // part of it, and stale bytes after a number would make equal values look different to the
        // comparison with LastBits.
        std::memset(data, 0, Reader.BufferSize);
        // No data means a null value, shown as empty text. The remembered value is left as it was,
        // so the next equal cell can still use it.
        if (!Reader.Field->GetData(data)) return QString();
        switch (Reader.Kind) {
            case TCellReader::Text: {
                // The buffer is one byte longer than anything the dataset
                // writes, so the search ends inside it.
                const char* text = reinterpret_cast<const char*>(data);
                const std::size_t length = strnlen(text, Reader.BufferSize);
                uint32_t hash = 2166136261u;  // FNV-1a
                bool ascii = true;
                for (std::size_t i = 0; i < length; ++i) {
                    const auto byte = static_cast<unsigned char>(text[i]);
                    // Worked on the bytes as stored. An empty text skips the loop and keeps the
                    // start value, whose low byte is 197, so it goes to slot 197; the single
                    // letter A ends in slot 204.
                    hash = (hash ^ byte) * 16777619u;
                    ascii = ascii && byte < 0x80;
                }
                TCellReader::TTextSlot& slot = Reader.Texts[hash % kTextSlots];
                // Length and bytes must both match, as an equal slot number proves nothing about
                // the text.
                if (slot.Used && slot.Bytes.size() == length && std::memcmp(slot.Bytes.data(), text, length) == 0) {
                    return slot.Text;
                }
                // The code page's characters below 0x80 are ASCII; only other
                // text needs the conversion.
                slot.Text = ascii ? QString::fromLatin1(text, static_cast<qsizetype>(length))
                                  : ToQString(AnsiToUnicode(std::string_view(text, length)));
                slot.Bytes.assign(text, length);
                slot.Used = true;
                return slot.Text;
            }
            case TCellReader::Number:
            case TCellReader::Date: {
                // Every native form here fits 8 bytes: the same bytes as the
                // cell above give the same text.
                uint64_t bits = 0;
                // The smaller of the two sizes is copied, so a short field does not read past its
                // buffer; the bytes of bits that are not filled stay zero.
                std::memcpy(&bits, data, std::min<std::size_t>(sizeof bits, Reader.BufferSize));
                // A run of equal values down a column is formatted once: three rows of the same
                // amount cost one call of AppendTo.
                if (Reader.HasLast && bits == Reader.LastBits) return Reader.LastText;
                FText.clear();
                if (Reader.Kind == TCellReader::Number) {
                    double value = 0;
                    // The type decides how many bytes are meaningful: eight for ftFloat and
                    // ftCurrency, two for ftSmallint and ftWord, four for the rest. The number is
                    // widened to double because one formatter serves them.
                    switch (Reader.Field->DataType()) {
                        case ftFloat: case ftCurrency: value = ReadLE<double>(data); break;
                        case ftSmallint: value = ReadLE<int16_t>(data); break;
                        case ftWord: value = ReadLE<uint16_t>(data); break;
                        default: value = ReadLE<int32_t>(data); break;
                    }
                    Reader.NumberFormat->AppendTo(FText, value, FThousandSeparator, FDecimalSeparator);
                } else {
                    TDateTime value = 0;
                    // ftDate and ftTime are read as four-byte integers and the default as an
                    // eight-byte double, with a different conversion for each of the three.
                    switch (Reader.Field->DataType()) {
                        case ftDate: value = DayNumberToDateTime(ReadLE<int32_t>(data)); break;
                        case ftTime: value = TimeMsToDateTime(ReadLE<int32_t>(data)); break;
                        default: value = TimeStampMsToDateTime(ReadLE<double>(data)); break;
                    }
                    Reader.DateFormat->AppendTo(FText, value);
                }
                Reader.HasLast = true;
                Reader.LastBits = bits;
                // This constructor copies the characters, so FText can be cleared and reused for
                // the next cell while the returned string lives on.
                Reader.LastText = QString(reinterpret_cast<const QChar*>(FText.data()), static_cast<qsizetype>(FText.size()));
                return Reader.LastText;
            }
            case TCellReader::Generic: break;
        }
        return {};
    }

    static QVariant ValueOf(TField* field, const TGridColumn& column, int Role) {
        // The slower path, which goes through the field's own accessors. The caller must already
        // have made the wanted record the active one.
        switch (Role) {
            case Qt::DisplayRole:
                if (column.Editor == ceImage) return {};
                return ToQString(CellTextOf(field, column));
            case Qt::EditRole:
                // A null keeps a type that fits the column: an invalid QDate for the date types,
                // an empty string for the others. Store turns both back into Clear for date and
                // number fields.
                if (field->IsNull()) return IsDate(field->DataType()) ? QVariant(QDate()) : QVariant(QString());
                if (IsDate(field->DataType())) return ToQDate(field->AsDateTime());
                // Handed over as a double and not as text, so the proxy orders 9 before 10, and
                // Qt's default delegate can choose a number editor from the value's type.
                if (IsNumeric(field->DataType())) return field->AsFloat();
                return ToQString(field->AsString());
            case Qt::DecorationRole: {
                if (column.Editor != ceImage || field->IsNull()) return {};
                // An image column whose field is not a blob field shows nothing.
                auto* blob = dynamic_cast<TBlobField*>(field);
                if (!blob) return {};
                TMemoryStream stream;
                blob->SaveToStream(stream);
                QImage image;
                image.loadFromData(stream.Memory(), static_cast<int>(stream.Size()));
                if (image.isNull()) return {};
                // The picture is fitted into the column's width by 48 pixels with its proportions
                // kept: 400 by 200 in a column 80 wide becomes 80 by 40.
                return QPixmap::fromImage(image.scaled(column.Width, 48, Qt::KeepAspectRatio));
            }
            case Qt::TextAlignmentRole:
                if (IsNumeric(field->DataType())) return int(Qt::AlignRight | Qt::AlignVCenter);
                return int(Qt::AlignLeft | Qt::AlignVCenter);
            default:
                return {};
        }
    }

    static UnicodeString CellTextOf(TField* Field, const TGridColumn& Column) {
        const TFieldType type = Field->DataType();
        // A formatted number comes first because ReadNumber finds out about null by itself; a null
        // gives empty text and not a formatted 0.
        if (!Column.DisplayFormat.empty() && IsNumeric(type)) {
            double value = 0;
            return ReadNumber(*Field, value) ? FormatFloat(Column.DisplayFormat, value) : UnicodeString();
        }
        // These types give empty text for null, so AsString is enough. A date with a display
        // format is held back, since its null must be caught before AsDateTime is formatted below.
        if (TextEmptyWhenNull(type) && (Column.DisplayFormat.empty() || !IsDate(type))) return Field->AsString();
        if (Field->IsNull()) return {};
        if (!Column.DisplayFormat.empty() && IsDate(type)) {
            return FormatDateTimeText(Column.DisplayFormat, Field->AsDateTime());
        }
        return Field->AsString();
    }

    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
        if (Section < 0 || Section >= static_cast<int>(FGrid->FColumns.size())) return {};
        const TGridColumn& column = FGrid->FColumns[static_cast<std::size_t>(Section)];
        // The column's caption wins, then the field's display label. The bare field name is what
        // remains when the field cannot be found, as with a closed dataset.
        if (!column.Caption.empty()) return ToQString(column.Caption);
        TField* field = FGrid->FieldOf(Section);
        return field ? ToQString(field->DisplayLabel()) : ToQString(column.FieldName);
    }

    Qt::ItemFlags flags(const QModelIndex& Index) const override {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        TField* field = FGrid->FieldOf(Index.column());
        // Editing needs four things at once: a field that can be modified, a column that is not a
        // picture, a link that is not read-only, and a value that could be read. The last keeps an
        // empty-looking cell from being typed over.
        if (field && field->CanModify() && FGrid->FColumns[static_cast<std::size_t>(Index.column())].Editor != ceImage &&
            !FGrid->FDataLink.ReadOnly() && !Unreadable(Index.row(), Index.column()))
            f |= Qt::ItemIsEditable;
        return f;
    }

    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override {
        if (Role != Qt::EditRole || !Index.isValid()) return false;
        TField* field = FGrid->FieldOf(Index.column());
        if (!field || Unreadable(Index.row(), Index.column())) return false;
        // Becomes true after Store has returned, so a refused edit or an exception on the way
        // reports failure to the delegate.
        bool done = false;
        CallProtected([&] {
            FGrid->GotoRow(Index.row());
            if (!FGrid->FDataLink.Edit()) return;
            Store(field, Value);
            done = true;
        });
        return done;
    }

    // An editor's value into a field of the active record.
    static void Store(TField* Field, const QVariant& Value) {
        // The caller must have the right record active and in edit mode, since the value goes
        // straight into the field. An invalid date clears a date field.
        if (IsDate(Field->DataType())) {
            QDate d = Value.toDate();
            if (d.isValid()) Field->SetAsDateTime(EncodeDate(d.year(), d.month(), d.day()));
            else Field->Clear();
        } else {
            QString text = Value.toString();
            // An empty text clears a number field, as it cannot be converted; in other fields it
            // is stored as an empty string.
            if (text.isEmpty() && IsNumeric(Field->DataType())) Field->Clear();
            else Field->SetAsString(FromQString(text));
        }
    }

private:
    TDBGrid* FGrid;
    // Record number and column of the cells whose reading threw. Reset empties the set, because
    // the same row number may then mean another record.
    mutable std::set<std::pair<int, int>> FUnreadable;
    // One entry per column once planned; empty means that ReaderOf must plan first.
    mutable std::vector<TCellReader> FReaders;
    mutable char16_t FThousandSeparator = u',';
    mutable char16_t FDecimalSeparator = u'.';
    mutable UnicodeString FText;          // a cell's text as it is written
    mutable std::vector<uint8_t> FBytes;  // a field's native bytes as they are read
    // The row count the view was told at the last Reset. DataChanged compares it with the link to
    // choose between Refresh and Reset.
    int FRows = 0;
};

class TGridProxy : public QSortFilterProxyModel {
public:
    explicit TGridProxy(TDBGrid* Grid) : QSortFilterProxyModel(Grid), FGrid(Grid) {}

    void sort(int Column, Qt::SortOrder Order) override {
        // Column -1 is let through: it is how SetSorting returns the rows to the dataset's order.
        // A real column that may not be sorted leaves the present order alone.
        if (Column >= 0 && !FGrid->SortingAllowed(Column)) return;
        QSortFilterProxyModel::sort(Column, Order);
    }

    // Indexed by column, with an empty string meaning no filter. SetColumns sizes it together with
    // FColumns.
    std::vector<QString> Filters;

protected:
    bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override {
        // A row must pass the filters of all columns. With "ab" on the first column and "12" on
        // the second, a row showing "Cable" and "312" stays, and one showing "Cable" and "45"
        // goes.
        for (std::size_t c = 0; c < Filters.size(); ++c) {
            if (Filters[c].isEmpty()) continue;
            // The displayed text is searched, so a filter matches the formatted amount or date the
            // user sees and not the stored value.
            QString text = sourceModel()->index(Row, static_cast<int>(c), Parent).data().toString();
            if (!text.contains(Filters[c], Qt::CaseInsensitive)) return false;
        }
        return true;
    }
    bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override {
        QVariant a = Left.data(Qt::EditRole), b = Right.data(Qt::EditRole);
        return QVariant::compare(a, b) == QPartialOrdering::Less;
    }

private:
    TDBGrid* FGrid;
};

// A strip under the view that draws each footer text below its column. It keeps no positions of
// its own: they are taken from the header at each paint, and the grid's constructor connects
// resizing and scrolling to a repaint.
class TGridFooter : public QWidget {
public:
    explicit TGridFooter(TDBGrid* Grid) : QWidget(Grid), FGrid(Grid) { setMinimumHeight(fontMetrics().height() + 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Button));
        QHeaderView* header = FGrid->View()->horizontalHeader();
        // The header counts its sections from its own viewport, so the row header's width, if
        // shown, and the view's frame are added to reach the footer's coordinates.
        int offset = FGrid->View()->verticalHeader()->isVisible() ? FGrid->View()->verticalHeader()->width() : 0;
        for (int c = 0; c < static_cast<int>(FGrid->Columns().size()); ++c) {
            QString text = ToQString(FGrid->FooterText(c));
            if (text.isEmpty()) continue;
            QRect cell(offset + header->sectionViewportPosition(c) + FGrid->View()->frameWidth(), 0,
                       header->sectionSize(c), height());
            p.drawText(cell.adjusted(2, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, text);
        }
    }

private:
    TDBGrid* FGrid;
};

// Makes the cell editors and moves values between them and the model. Opening an editor also moves
// the dataset to that row and starts editing the record, so a refusal shows as no editor at all.
class TGridDelegate : public QStyledItemDelegate {
public:
    explicit TGridDelegate(TDBGrid* Grid) : QStyledItemDelegate(Grid), FGrid(Grid) {}

    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        const TGridColumn& column = FGrid->Column(Index.column());
        // Tested before the record is touched, so trying to edit a picture cell does not put the
        // dataset into edit mode.
        if (column.Editor == ceImage) return nullptr;
        // The record goes into edit mode as the editor opens, so that what is
        // typed is posted with it (or refused before anything is typed).
        bool editing = false;
        CallProtected([&] {
            // The move comes before Edit, which would otherwise act on the record that was current
            // until now.
            FGrid->GotoRow(Index.row());
            editing = FGrid->FDataLink.Edit();
        });
        if (!editing) return nullptr;
        QWidget* editor = nullptr;
        switch (column.Editor) {
            case ceDate: {
                auto* date = new QDateEdit(Parent);
                date->setCalendarPopup(true);
                date->setDisplayFormat(QtDateFormat(ToQString(GetFormatSettings().ShortDateFormat)));
                editor = date;
                break;
            }
            case ceMemo:
                editor = new TMemo(Parent);
                break;
            case ceImage:
                return nullptr;
            case ceCombo: {
                auto* combo = new QComboBox(Parent);
                combo->setEditable(true);
                combo->addItems(column.Items);
                editor = combo;
                break;
            }
            case ceCalc: {
                auto* edit = new QLineEdit(Parent);
                edit->setValidator(new QDoubleValidator(edit));
                edit->setAlignment(Qt::AlignRight);
                editor = edit;
                break;
            }
            case ceText:
                // Qt picks the editor from the type of the cell's edit value: a spin box for a
                // double, a line edit for a string, which is also what a null number yields.
                editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
                break;
        }
        if (editor) {
            editor->setObjectName(QStringLiteral("CellEditor"));
            // The editor covers its whole cell, so the old text cannot show
            // through.
            editor->setAutoFillBackground(true);
            SetImeMode(editor, column.ImeMode);
        }
        return editor;
    }

    void updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option, const QModelIndex&) const override {
        Editor->setGeometry(Option.rect);
    }

    // What the editor holds, as setModelData hands it to the model.
    static QVariant EditorValue(QWidget* Editor) {
        // QDateEdit is itself a QAbstractSpinBox, so it has to be tested before the spin box below
        // to hand over a date.
        if (auto* date = qobject_cast<QDateEdit*>(Editor)) return date->date();
        if (auto* memo = qobject_cast<TMemo*>(Editor)) return ToQString(memo->Text());
        if (auto* combo = qobject_cast<QComboBox*>(Editor)) return combo->currentText();
        if (auto* edit = qobject_cast<QLineEdit*>(Editor)) return edit->text();
        // Turns the text typed so far into the spin box's value; without it the property read
        // below could still give the value from before the typing.
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(Editor)) spin->interpretText();
        // Other editors are read through the property their class marks as the user's. A class
        // without one gives an invalid value.
        const QByteArray name = Editor->metaObject()->userProperty().name();
        return name.isEmpty() ? QVariant() : Editor->property(name.constData());
    }

    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
        QVariant value = Index.data(Qt::EditRole);
        if (auto* date = qobject_cast<QDateEdit*>(Editor)) date->setDate(value.toDate().isValid() ? value.toDate() : QDate::currentDate());
        else if (auto* memo = qobject_cast<TMemo*>(Editor)) memo->SetText(FromQString(value.toString()));
        else if (auto* combo = qobject_cast<QComboBox*>(Editor)) {
            combo->setEditText(value.toString());
            // As in a plain text cell, the first key typed replaces the value.
            combo->lineEdit()->selectAll();
        }
        else QStyledItemDelegate::setEditorData(Editor, Index);
    }

    void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override {
        Model->setData(Index, EditorValue(Editor));
    }

protected:
    // The focus leaving the grid from a cell editor is leaving the grid.
    bool eventFilter(QObject* Object, QEvent* Event) override {
        // The base class goes first, since it may commit and close the editor on this event; the
        // test that follows needs the view's state after that.
        const bool handled = QStyledItemDelegate::eventFilter(Object, Event);
        if (Event->type() == QEvent::FocusOut && !FGrid->FDestroying && !FGrid->View()->Editing()) {
            QWidget* now = QApplication::focusWidget();
            if (now && !FGrid->isAncestorOf(now)) CallProtected(FGrid->OnExit);
        }
        return handled;
    }

private:
    TDBGrid* FGrid;
};

// These events can change which records the link holds, so DataChanged runs with its default and
// may resize the link's buffer first.
void TGridDataLink::ActiveChanged() { FGrid->DataChanged(); }
void TGridDataLink::DataSetChanged() { FGrid->DataChanged(); }
void TGridDataLink::DataSetScrolled(int) { FGrid->DataChanged(); }
// A change of state or of the record's values shows again what the window
// holds; resizing the window here would read records while the dataset is
// between states (a post not yet resynchronised).
void TGridDataLink::EditingChanged() { FGrid->DataChanged(false); }
void TGridDataLink::RecordChanged(TField*) { FGrid->DataChanged(false); }
void TGridDataLink::LayoutChanged() { FGrid->DataChanged(); }
void TGridDataLink::UpdateData() { FGrid->UpdateData(); }

TGridView::TGridView(TDBGrid* Grid) : QTableView(Grid), FGrid(Grid) {
    setObjectName(QStringLiteral("GridView"));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
}

void TGridView::keyPressEvent(QKeyEvent* Event) {
    int key = Event->key();
    // While an editor is open the key belongs to it, and the step to the next cell is made in
    // closeEditor.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && FGrid->EnterToNextCell && state() != EditingState) {
        FGrid->MoveToNextCell();
        Event->accept();
        return;
    }
    // In an empty table the current row is -1 and so is rowCount() - 1, so Down appends the first
    // record there too.
    if (key == Qt::Key_Down && FGrid->Appending && currentIndex().row() == model()->rowCount() - 1 &&
        state() != EditingState) {
        FGrid->AppendRow();
        Event->accept();
        return;
    }
    QTableView::keyPressEvent(Event);
}

bool TGridView::IsOpenEditor(QWidget* Editor) const {
    // Compared as a pointer first: a closed editor may already be gone.
    const QList<QWidget*> children = viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // The pointer is looked up among the viewport's children before isHidden is called on it, so a
    // deleted editor is compared but not used.
    return Editor && children.contains(Editor) && !Editor->isHidden();
}

void TGridView::commitData(QWidget* Editor) {
    // A request for an editor that UpdateData has closed in the meantime is dropped, so its value
    // is not stored a second time.
    if (IsOpenEditor(Editor)) QTableView::commitData(Editor);
}

void TGridView::closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) {
    if (!IsOpenEditor(Editor)) return;
    // Enter in a cell editor ends with this hint. The base class is then given NoHint, so the
    // grid's own step to the next cell is the one move made.
    bool next = Hint == QAbstractItemDelegate::SubmitModelCache && FGrid->EnterToNextCell;
    QTableView::closeEditor(Editor, next ? QAbstractItemDelegate::NoHint : Hint);
    if (next) FGrid->MoveToNextCell();
}

void TGridView::CommitOpenEditor() {
    if (state() != EditingState) return;
    // Found through the current index, as the cell being edited is the current one.
    QWidget* editor = indexWidget(currentIndex());
    if (!editor) return;
    commitData(editor);
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Calls the base class directly, which skips the step to the next cell that the grid's own
// closeEditor may take.
void TGridView::CloseOpenEditor(QWidget* Editor) { QTableView::closeEditor(Editor, QAbstractItemDelegate::NoHint); }

QWidget* TDBGrid::OpenEditor(QModelIndex* Source) const {
    if (!FView->Editing()) return nullptr;
    const QModelIndex at = FView->currentIndex();
    QWidget* editor = FView->indexWidget(at);
    // Source is filled in when there is an editor, and mapped, so its row can be compared with the
    // link's record numbers.
    if (editor && Source) *Source = FProxy->mapToSource(at);
    return editor;
}

void TDBGrid::UpdateData() {
    QModelIndex source;
    QWidget* editor = OpenEditor(&source);
    // An editor standing on a record other than the active one is left alone: storing its value
    // now would put it into the wrong record.
    if (!editor || !FDataLink.Active() || source.row() != FDataLink.ActiveRecord()) return;
    TField* field = FieldOf(source.column());
    if (!field) return;
    const QVariant value = TGridDelegate::EditorValue(editor);
    // An unchanged editor leaves the field (and the record's modified flag)
    // alone.
    if (value != FModel->data(source, Qt::EditRole)) TGridModel::Store(field, value);
    // Reached after the value is stored. If Store throws, the editor stays open with what the user
    // typed.
    FView->CloseOpenEditor(editor);
}

void TDBGrid::CommitEditor() {
    QModelIndex source;
    if (!FDataLink.Active() || !OpenEditor(&source)) return;
    CallProtected([this] {
        // With the dataset in edit mode the value goes through UpdateRecord, which has the link
        // ask for UpdateData. Otherwise the view commits, and the model's setData calls Edit
        // first.
        if (FDataLink.Editing()) FDataLink.UpdateRecord();
        else FView->CommitOpenEditor();
    });
}

void TDBGrid::FocusNewRow() {
    const int row = CurrentRow();
    if (row < 0) return;
    // The dataset is on this record already, so the raised counter keeps currentChanged from
    // moving it again.
    ++FSyncing;
    FView->setCurrentIndex(FProxy->index(row, 0));
    --FSyncing;
    FView->setFocus(Qt::OtherFocusReason);
}

void TGridView::focusOutEvent(QFocusEvent* Event) {
    QTableView::focusOutEvent(Event);
    if (FGrid->FDestroying) return;
    QWidget* now = QApplication::focusWidget();
    // Focus passing to a cell editor or another child has not left the grid.
    if (now && FGrid->isAncestorOf(now)) return;
    CallProtected(FGrid->OnExit);
}

void TGridView::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
    QTableView::currentChanged(Current, Previous);
    // Remembered while syncing as well, because a model reset loses the current index and
    // SyncCurrent then needs a column to return to.
    if (Current.isValid()) FGrid->FCurrentColumn = Current.column();
    // A step along the same row needs no move of the dataset. While FSyncing is raised the grid is
    // following the dataset, and moving it from here would go round in a circle.
    if (FGrid->FSyncing || !Current.isValid() || Current.row() == Previous.row()) return;
    CallProtected([this, Current] { FGrid->GotoRow(Current.row()); });
}

TDBGrid::TDBGrid(QWidget* Parent)
    : QWidget(Parent), FModel(new TGridModel(this)), FProxy(new TGridProxy(this)), FView(new TGridView(this)),
      FFooter(new TGridFooter(this)) {
    FProxy->setSourceModel(FModel);
    FView->setModel(FProxy);
    FView->setItemDelegate(new TGridDelegate(this));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FView);
    layout->addWidget(FFooter);
    FFooter->setVisible(false);
    SetSorting(true);
    // The footer draws at the header's positions, so a resized column or a horizontal scroll has
    // to repaint it.
    connect(FView->horizontalHeader(), &QHeaderView::sectionResized, FFooter, qOverload<>(&QWidget::update));
    connect(FView->horizontalScrollBar(), &QScrollBar::valueChanged, FFooter, qOverload<>(&QWidget::update));
}

TDBGrid::~TDBGrid() {
    // A grid closed with an editor open leaves its text in the record.
    FDestroying = true;
    if (FDataLink.Editing()) CommitEditor();
    // The link is detached while the model and the view still exist, since its events reach into
    // both; the child widgets go later, in QWidget's destructor.
    FDataLink.SetDataSource(nullptr);
}

QSortFilterProxyModel* TDBGrid::Proxy() const { return FProxy; }

void TDBGrid::SetDataSource(TDataSource* Source) {
    // The link reports the new dataset as it is attached; the window is
    // loaded and shown once, afterwards.
    ++FAttaching;
    try {
        FDataLink.SetDataSource(Source);
    } catch (...) {
        // Lowered on failure too; a counter left up would make DataChanged return at once from
        // then on.
        --FAttaching;
        throw;
    }
    --FAttaching;
    DataChanged();
}

void TDBGrid::SetColumns(std::vector<TGridColumn> Columns) {
    FColumns = std::move(Columns);
    // Sized before the reset, because the proxy reads one filter per column as it takes in the
    // rows again.
    FProxy->Filters.assign(FColumns.size(), QString());
    bool footer = false;
    for (const TGridColumn& c : FColumns) footer = footer || c.FooterSum;
    FFooter->setVisible(footer);
    FModel->Reset();
    // The header has sections for the new columns after the reset, so the widths are set here and
    // not earlier.
    for (int i = 0; i < static_cast<int>(FColumns.size()); ++i) FView->setColumnWidth(i, FColumns[static_cast<std::size_t>(i)].Width);
    RecomputeFooter();
}

TGridColumn& TDBGrid::Column(int Index) {
    TGridColumn& column = FColumns.at(static_cast<std::size_t>(Index));
    // The caller may change the format or field name through the reference, so the readers are
    // planned again. Make such changes before the next cell is read, as the readers are not
    // dropped a second time. An index out of range throws from at().
    FModel->ForgetReaders();
    return column;
}

int TDBGrid::ColumnWidth(int Index) const { return FView->columnWidth(Index); }

void TDBGrid::SetColumnWidth(int Index, int Width) {
    Column(Index).Width = Width;
    FView->setColumnWidth(Index, Width);
}

TField* TDBGrid::FieldOf(int Column) const {
    if (!FDataLink.Active() || Column < 0 || Column >= static_cast<int>(FColumns.size())) return nullptr;
    return DataSet()->FindField(FColumns[static_cast<std::size_t>(Column)].FieldName);
}

void TDBGrid::SetGridMode(bool On, int BufferCount) {
    FGridMode = On;
    // At least one buffer, whatever the caller passes: 0 and negative counts become 1.
    FGridModeBufferCount = std::max(1, BufferCount);
    AdjustBufferCount();
    DataChanged();
}

void TDBGrid::AdjustBufferCount() {
    if (FAdjusting) return;
    ++FAdjusting;
    int wanted = FGridModeBufferCount;
    // Full load keeps one buffer spare, so that a record inserted into the
    // window does not push the last one out of it.
    if (!FGridMode) wanted = DataSet() && FDataLink.Active() ? std::max(1, DataSet()->RecordCount() + 1) : 1;
    try {
        // Changing the buffer can make the link report events, which return early while FAdjusting
        // is up.
        FDataLink.SetBufferCount(wanted);
    } catch (...) {
        --FAdjusting;
        throw;
    }
    --FAdjusting;
}

void TDBGrid::DataChanged(bool AdjustBuffers) {
    // Both counters mark work that ends with a load of its own or is part of one already running.
    if (FAdjusting || FAttaching) return;
    // Comes before the model reads the record count, which depends on the size of the buffer.
    if (AdjustBuffers) AdjustBufferCount();
    // A reset clears the view's current cell. Without the counter that change could be taken for a
    // move by the user and sent to the dataset.
    ++FSyncing;
    // The same rows are shown again in place, keeping an open cell editor;
    // other changes rebuild the view.
    if (!AdjustBuffers && FModel->Rows() == FDataLink.RecordCount()) FModel->Refresh();
    else FModel->Reset();
    if (FAutoRowHeight) FView->resizeRowsToContents();
    --FSyncing;
    // Runs after the model has its new rows, as it looks for the active record among them.
    SyncCurrent();
    RecomputeFooter();
}

void TDBGrid::SyncCurrent() {
    int row = CurrentRow();
    // With no records, or with the active one hidden by a filter, the view's current cell is left
    // as it is.
    if (row < 0) return;
    ++FSyncing;
    // Moving the dataset rebuilds the view; the cell keeps its column.
    const QModelIndex current = FView->currentIndex();
    int column = current.isValid() ? current.column() : FCurrentColumn;
    // After a change to fewer columns the old one may not exist: column 5 of a grid that now has 3
    // becomes 2.
    column = std::clamp(column, 0, std::max(0, static_cast<int>(FColumns.size()) - 1));
    QModelIndex at = FProxy->mapFromSource(FModel->index(FDataLink.ActiveRecord(), column));
    if (at.isValid()) FView->setCurrentIndex(at);
    --FSyncing;
}

int TDBGrid::CurrentRow() const {
    if (!FDataLink.Active() || FDataLink.RecordCount() == 0) return -1;
    // The active record's number is a row of the model; the proxy gives its row in the view, or an
    // invalid index when a filter hides it.
    QModelIndex at = FProxy->mapFromSource(FModel->index(FDataLink.ActiveRecord(), 0));
    return at.isValid() ? at.row() : -1;
}

void TDBGrid::GotoRow(int Row) {
    if (!FDataLink.Active()) return;
    QModelIndex source = FProxy->mapToSource(FProxy->index(Row, 0));
    if (!source.isValid()) return;
    // Row is a row of the view, so it is mapped to a record first. The move is relative: record 7
    // with record 4 active gives MoveBy(3), and a distance of 0 leaves the dataset undisturbed.
    int distance = source.row() - FDataLink.ActiveRecord();
    if (distance != 0) DataSet()->MoveBy(distance);
}

UnicodeString TDBGrid::CellText(int Row, int Column) const {
    return FromQString(FProxy->index(Row, Column).data(Qt::DisplayRole).toString());
}

void TDBGrid::SetSorting(bool On) {
    FSorting = On;
    // Rows keep the dataset's order until the user sorts.
    if (On && !FView->isSortingEnabled()) FView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    FView->setSortingEnabled(On);
    // Disabling sorting keeps the last order; sorting by column -1 is what brings the dataset's
    // order back.
    if (!On) FProxy->sort(-1, Qt::AscendingOrder);
}

void TDBGrid::SetFiltering(bool On) {
    FFiltering = On;
    if (!On) {
        // The strings are emptied and the vector keeps its size, because the filters are reached
        // by column number.
        for (QString& f : FProxy->Filters) f.clear();
        FProxy->invalidate();
    }
}

bool TDBGrid::SortingAllowed(int Column) const {
    return FSorting && Column >= 0 && Column < static_cast<int>(FColumns.size()) &&
           FColumns[static_cast<std::size_t>(Column)].Sorting;
}

bool TDBGrid::FilteringAllowed(int Column) const {
    return FFiltering && Column >= 0 && Column < static_cast<int>(FColumns.size()) &&
           FColumns[static_cast<std::size_t>(Column)].Filtering;
}

bool TDBGrid::SortByColumn(int Column, Qt::SortOrder Order) {
    if (!SortingAllowed(Column)) return false;
    FView->sortByColumn(Column, Order);
    // The dataset has not moved but its record may now stand in another row of the view, so the
    // cursor is brought along.
    SyncCurrent();
    return true;
}

bool TDBGrid::SetColumnFilter(int Column, const UnicodeString& Text) {
    if (!FilteringAllowed(Column)) return false;
    FProxy->Filters[static_cast<std::size_t>(Column)] = ToQString(Text);
    FProxy->invalidate();
    // If the new filter hides the active record, this leaves the cursor where the proxy put it and
    // the dataset stays put.
    SyncCurrent();
    return true;
}

void TDBGrid::SetAutoRowHeight(bool On) {
    FAutoRowHeight = On;
    FView->setWordWrap(On);
    FView->verticalHeader()->setSectionResizeMode(On ? QHeaderView::ResizeToContents : QHeaderView::Interactive);
}

void TDBGrid::SetPlainMode(bool On) {
    // Off does nothing: the footer, sorting and filters are not switched back on.
    if (!On) return;
    SetFooterVisible(false);
    SetSorting(false);
    SetFiltering(false);
}

void TDBGrid::SetFooterVisible(bool On) { FFooter->setVisible(On); }

// Asks whether the footer would show once the grid does, so the answer is right before the grid is
// on screen.
bool TDBGrid::FooterVisible() const { return FFooter->isVisibleTo(const_cast<TDBGrid*>(this)); }

void TDBGrid::RecomputeFooter() {
    // Columns without a sum, and sums whose field cannot be found, keep this empty text and are
    // skipped when the footer is drawn.
    FFooterTexts.assign(FColumns.size(), UnicodeString());
    // Every summed column in one pass over the rows, one read per value.
    struct TSum {
        std::size_t Column;
        TField* Field;
        double Sum;
        std::size_t BufferSize;  // of a native read; 0: read through the field
    };
    std::vector<TSum> sums;
    std::size_t bufferSize = 0;
    for (std::size_t c = 0; c < FColumns.size(); ++c) {
        if (!FColumns[c].FooterSum) continue;
        if (TField* field = FieldOf(static_cast<int>(c))) {
            // A float column's values are read as doubles, sized once.
            const std::type_info& kind = typeid(*field);
            // Size 0 sends the column through ReadNumber below, so a sum over whole numbers works
            // without knowing their native form.
            const std::size_t size =
                kind == typeid(TFloatField) || kind == typeid(TCurrencyField) ? TNativeRead::BufferSize(*field) : 0;
            bufferSize = std::max(bufferSize, size);
            sums.push_back({c, field, 0.0, size});
        }
    }
    if (!sums.empty()) {
        // The rows are the records the link holds, taken directly and not through the proxy.
        const int rows = FDataLink.RecordCount();
        std::vector<uint8_t> buffer(bufferSize);
        // The loop switches records itself; the scope is here to put the active one back at the
        // end, even after an exception.
        TActiveRecordScope scope(FDataLink, FDataLink.ActiveRecord());
        for (int row = 0; row < rows; ++row) {
            FDataLink.SetActiveRecord(row);
            for (TSum& s : sums) {
                if (s.BufferSize != 0) {
                    std::memset(buffer.data(), 0, s.BufferSize);
                    // GetData is false for a null value, which adds nothing to the sum.
                    if (s.Field->GetData(buffer.data())) s.Sum += ReadLE<double>(buffer.data());
                    continue;
                }
                double value = 0;
                if (ReadNumber(*s.Field, value)) s.Sum += value;
            }
        }
    }
    for (const TSum& s : sums) FFooterTexts[s.Column] = FormatFloat(FColumns[s.Column].FooterFormat, s.Sum);
    FFooter->update();
}

UnicodeString TDBGrid::FooterText(int Column) const {
    return Column >= 0 && Column < static_cast<int>(FFooterTexts.size()) ? FFooterTexts[static_cast<std::size_t>(Column)]
                                                                         : UnicodeString();
}

void TDBGrid::MoveToNextCell() {
    QModelIndex at = FView->currentIndex();
    if (!at.isValid()) return;
    int columns = FProxy->columnCount();
    // From the last of three columns in row 0 the cursor goes to row 1, column 0; from the others
    // it goes one to the right.
    if (at.column() + 1 < columns) {
        FView->setCurrentIndex(FProxy->index(at.row(), at.column() + 1));
        return;
    }
    if (at.row() + 1 < FProxy->rowCount()) {
        FView->setCurrentIndex(FProxy->index(at.row() + 1, 0));
        return;
    }
    if (Appending) {
        AppendRow();
        return;
    }
    // Grid mode: the next record past the window.
    if (DataSet() && !DataSet()->Eof()) {
        CallProtected([this] { DataSet()->Next(); });
        // Next may have shifted the window or rebuilt the view, so the row is asked for again and
        // not carried over.
        FView->setCurrentIndex(FProxy->index(CurrentRow(), 0));
    }
}

void TDBGrid::AppendRow() {
    if (!DataSet() || !FDataLink.Active()) return;
    CallProtected([this] { DataSet()->Append(); });
    // Appending reloads the view, so the new record's row is looked up afterwards; there is none
    // if a filter hides it.
    int row = CurrentRow();
    if (row < 0) return;
    // A view without a current cell gives column -1, which is raised to 0.
    int column = FocusFirstCellOnNewRow ? 0 : std::max(0, FView->currentIndex().column());
    ++FSyncing;
    FView->setCurrentIndex(FProxy->index(row, column));
    --FSyncing;
    FView->setFocus();
}

}  // namespace platform
