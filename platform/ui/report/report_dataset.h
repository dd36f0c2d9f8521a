// The report's view of a dataset: a named data set ("frxDBDatasetDiary")
// that a data band iterates from its first record to its end and that memo
// expressions and pictures read fields of. A detail data set follows its
// master through the dataset's own master link: moving the master moves the
// detail's records, so the report only walks each from First to Eof.
//
// The data set does not own its dataset; the dataset must outlive the
// report run (or be taken off first).
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/db/component/component.h"
#include "platform/db/dataset/dataset.h"
#include "platform/ui/report/report_model.h"

namespace platform {

class TReportDataSet : public TComponent {
public:
    explicit TReportDataSet(TComponent* AOwner) : TComponent(AOwner) {}
    ~TReportDataSet() override;

    UnicodeString ClassName() const override { return u"TReportDataSet"; }

    const QString& UserName() const { return FUserName; }
    void SetUserName(const QString& Value) { FUserName = Value; }
    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* Value);

    void First();
    void Next();
    bool Eof() const;
    bool IsEmpty() const;

    // The field's value as a memo shows it: the display format applied to
    // numbers and dates, a null value as empty text. An unknown field raises.
    QString FieldText(const QString& FieldName, TReportFormatKind Kind, const QString& Format) const;
    // The bytes of a BLOB field (empty for null).
    QByteArray FieldBytes(const QString& FieldName) const;

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TDataSet& Active() const;

    QString FUserName;
    TDataSet* FDataSet = nullptr;
};

}  // namespace platform
