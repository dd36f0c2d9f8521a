/*
 * Gives the report a cursor and field readers over a borrowed TDataSet. Navigation and reading
 * both go through Active, which throws while no dataset is attached. The readers see the dataset's
 * current record, so their results change with First and Next.
 */
#include "platform/ui/report/report_dataset.h"

#include "platform/db/fields/field_classes.h"
#include "platform/db/values/stream.h"
#include "platform/ui/report/report_text.h"
#include "platform/ui/text/number_format.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

TReportDataSet::~TReportDataSet() { SetDataSet(nullptr); }

// Moves the free notification from the old dataset to the new one; the old pointer must be
// released before it is overwritten. Null detaches, as the destructor does.
void TReportDataSet::SetDataSet(TDataSet* Value) {
    if (Value == FDataSet) return;
    if (FDataSet != nullptr) FDataSet->RemoveFreeNotification(this);
    FDataSet = Value;
    if (FDataSet != nullptr) FDataSet->FreeNotification(this);
}

TDataSet& TReportDataSet::Active() const {
    if (FDataSet == nullptr) {
        throw EReportError("レポートのデータセット " + FUserName.toStdString() + " にデータセットがありません");
    }
    return *FDataSet;
}

void TReportDataSet::First() { Active().First(); }
void TReportDataSet::Next() { Active().Next(); }
bool TReportDataSet::Eof() const { return Active().Eof(); }
bool TReportDataSet::IsEmpty() const { return Active().IsEmpty(); }

// Null returns before any conversion. Numeric with format "0.00" turns 2.5 into "2.50"; with an
// empty format, numbers and dates fall through to the field's own AsString.
QString TReportDataSet::FieldText(const QString& FieldName, TReportFormatKind Kind, const QString& Format) const {
    TField* field = Active().FieldByName(FromQString(FieldName));
    if (field->IsNull()) return {};
    switch (Kind) {
        case TReportFormatKind::Numeric:
            if (!Format.isEmpty()) {
                return ToQString(FormatFloat(FromQString(Format), field->AsFloat()));
            }
            break;
        case TReportFormatKind::Date:
            if (!Format.isEmpty()) return FormatDisplayDate(Format, field->AsDateTime());
            break;
        case TReportFormatKind::Text:
            break;
    }
    return WithQtLineBreaks(ToQString(field->AsString()));
}

QByteArray TReportDataSet::FieldBytes(const QString& FieldName) const {
    // The cast yields null for a field that is no BLOB, which then gives empty bytes instead of an
    // error.
    auto* field = dynamic_cast<TBlobField*>(Active().FieldByName(FromQString(FieldName)));
    if (field == nullptr || field->IsNull()) return {};
    TMemoryStream stream;
    field->SaveToStream(stream);
    // QByteArray copies the bytes, so they outlive the local stream.
    return QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.Size()));
}

void TReportDataSet::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSet) FDataSet = nullptr;
}

}  // namespace platform
