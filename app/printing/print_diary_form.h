// TFormPrintDiary, the print dialog of the diary: asks for a range of days,
// filters the diary table to it, loads the variant's template from the INI
// folder when there is one (it then stays in the report for the rest of
// the run), and shows the report's preview, from which the user prints.
// Afterwards the diary is unfiltered and back on the day it was on, also
// when the filter, a template or the report fails.
//
// The dialog works on what it is given: the diary table and the two
// reports of the data module and the template folder. RunPrintDialog
// makes the dialog of one variant, shows it modally and frees it.
#pragma once

#include <QDate>

#include "platform/core/text.h"
#include "platform/ui/forms/form.h"

class QLabel;
class QPushButton;

namespace platform {
class TDataSet;
class TDateTimePicker;
class TReport;
}  // namespace platform

namespace hanakiro {

struct TPrintDiaryTargets {
    platform::TDataSet* Diary = nullptr;
    platform::TReport* ReportDiary = nullptr;
    platform::TReport* ReportDiaryKinsen = nullptr;
    platform::UnicodeString IniFolder;
};

// One print variant of the main window's menu.
struct TPrintVariant {
    int Tag;
    const char16_t* Caption;
    const char16_t* TemplateFile;  // in the template folder
    bool DiaryReport;              // the diary report, else the diary-and-cash report
};
// The variant of a Tag (0, 1 or 3); null for any other.
const TPrintVariant* PrintVariantOfTag(int Tag);

// The diary's filter text for the days Start ... End, with the dates in the
// engine's literal form year-month-day whatever the date format settings.
platform::UnicodeString DiaryRangeFilter(const QDate& Start, const QDate& End);

class TFormPrintDiary : public platform::TForm {
    Q_OBJECT
public:
    explicit TFormPrintDiary(const TPrintDiaryTargets& Targets, QWidget* Owner = nullptr);

    QLabel* Label1 = nullptr;
    platform::TDateTimePicker* DateTimePrintStart = nullptr;
    QLabel* Label2 = nullptr;
    platform::TDateTimePicker* DateTimePrintEnd = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* BitBtnDiaryPrint = nullptr;
    QPushButton* BitBtn1 = nullptr;

    void BitBtnDiaryPrintClick();
    void BitBtn1Click();

protected:
    void FormCreate() override;

private:
    platform::TReport& ReportOfVariant(const TPrintVariant& Variant) const;

    TPrintDiaryTargets FTargets;
};

// Makes the dialog of the variant with Tag owned by Owner, shows it
// modally and frees it, also when it fails.
void RunPrintDialog(const TPrintDiaryTargets& Targets, int Tag, QWidget* Owner);

}  // namespace hanakiro
