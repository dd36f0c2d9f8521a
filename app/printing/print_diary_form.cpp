/*
 * Prints the diary for a chosen range of days. RunPrintDialog creates the form, gives it the Tag
 * of a print variant and shows it; the print button then looks the variant up by that Tag, which
 * selects report and template file. While the report is shown, a filter on the shared diary table
 * limits it to the range. The click handler changes that table's state and so puts it back on
 * success and on failure.
 */
#include "app/printing/print_diary_form.h"

#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "platform/db/dataset/dataset.h"
#include "platform/ui/app/application.h"
#include "platform/ui/forms/date_time_picker.h"
#include "platform/ui/report/report.h"
#include "platform/ui/text/qt_text.h"

namespace hanakiro {

using namespace platform;

namespace {

// Tags 1 and 3 share the diary-and-cash report. When a variant has no template file, it shows
// whatever layout that report holds at the time.
constexpr TPrintVariant kVariants[] = {
    {0, u"日記の印刷", u"日記印刷.fr3", true},
    {1, u"日記＋金銭の印刷", u"日記金銭印刷.fr3", false},
    {3, u"日記＋金銭＋画像の印刷", u"日記金銭画像印刷.fr3", false},
};

}  // namespace

const TPrintVariant* PrintVariantOfTag(int Tag) {
    for (const TPrintVariant& variant : kVariants) {
        if (variant.Tag == Tag) return &variant;
    }
    return nullptr;
}

// Both ends count. 1 to 31 May 2024 gives (([Date]>='2024-05-01') and ([Date]<='2024-05-31')); a
// start after the end lets no day through.
UnicodeString DiaryRangeFilter(const QDate& Start, const QDate& End) {
    const QString format = QStringLiteral("yyyy-MM-dd");
    return u"(([Date]>='" + FromQString(Start.toString(format)) + u"') and ([Date]<='" +
           FromQString(End.toString(format)) + u"'))";
}

// The targets struct is copied, but its pointers still lead to the caller's table and reports,
// which must outlive the dialog.
TFormPrintDiary::TFormPrintDiary(const TPrintDiaryTargets& Targets, QWidget* Owner)
    : TForm(Owner), FTargets(Targets) {
    setObjectName(QStringLiteral("FormPrintDiary"));
    SetPosition(poScreenCenter);
    SetFontNameHeight(u"Meiryo UI", 15);
    SetBorderStyle(bsDialog);
    auto* grid = new QGridLayout(this);
    Label1 = new QLabel(QStringLiteral("印刷する範囲を選択してください。"), this);
    grid->addWidget(Label1, 0, 0, 1, 2);
    DateTimePrintStart = new TDateTimePicker(this);
    DateTimePrintStart->setObjectName(QStringLiteral("DateTimePrintStart"));
    Label2 = new QLabel(QStringLiteral("から"), this);
    grid->addWidget(DateTimePrintStart, 1, 0);
    grid->addWidget(Label2, 1, 1);
    DateTimePrintEnd = new TDateTimePicker(this);
    DateTimePrintEnd->setObjectName(QStringLiteral("DateTimePrintEnd"));
    Label3 = new QLabel(QStringLiteral("まで"), this);
    grid->addWidget(DateTimePrintEnd, 2, 0);
    grid->addWidget(Label3, 2, 1);
    BitBtnDiaryPrint = new QPushButton(QStringLiteral("プレビューして印刷する"), this);
    BitBtnDiaryPrint->setObjectName(QStringLiteral("BitBtnDiaryPrint"));
    BitBtn1 = new QPushButton(QStringLiteral("閉じる"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    grid->addWidget(BitBtnDiaryPrint, 3, 0);
    grid->addWidget(BitBtn1, 3, 1);
    SetCancelButton(BitBtn1);
    connect(BitBtnDiaryPrint, &QPushButton::clicked, this, [this] { CallProtected([this] { BitBtnDiaryPrintClick(); }); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { CallProtected([this] { BitBtn1Click(); }); });
    SetTabOrder({DateTimePrintStart, DateTimePrintEnd, BitBtnDiaryPrint, BitBtn1});
}

// The range includes both ends, so it offers 32 days at first: on 31 May it starts on 30 April.
void TFormPrintDiary::FormCreate() {
    const QDate today = QDate::currentDate();
    DateTimePrintStart->SetDate(today.addDays(-31));
    DateTimePrintEnd->SetDate(today);
}

TReport& TFormPrintDiary::ReportOfVariant(const TPrintVariant& Variant) const {
    return Variant.DiaryReport ? *FTargets.ReportDiary : *FTargets.ReportDiaryKinsen;
}

void TFormPrintDiary::BitBtnDiaryPrintClick() {
    TDataSet& diary = *FTargets.Diary;
    const TBookmark bookmark = diary.GetBookmark();
    // The diary leaves every path unfiltered and on its day, so no day
    // outside the range stays out of reach after a failure.
    auto restore = [&] {
        // The filter goes off first, since the bookmarked day may lie outside the range and be
        // hidden by it. An empty or invalid bookmark is skipped.
        diary.SetFilteredProperty(false);
        if (!bookmark.empty() && diary.BookmarkValid(bookmark)) diary.GotoBookmark(bookmark);
    };
    try {
        diary.SetFilteredProperty(false);
        diary.SetFilter(DiaryRangeFilter(DateTimePrintStart->date(), DateTimePrintEnd->date()));
        diary.SetFilteredProperty(true);
        // An unknown Tag shows nothing; the filter is still set and undone.
        if (const TPrintVariant* variant = PrintVariantOfTag(Tag)) {
            TReport& report = ReportOfVariant(*variant);
            const QString file = QDir(ToQString(FTargets.IniFolder)).filePath(QString::fromUtf16(variant->TemplateFile));
            if (QFileInfo(file).isFile()) report.LoadFromFile(file);
            report.ShowReport(this);
        }
    } catch (...) {
        try {
            restore();
        } catch (...) {
            // The first failure is the one to report.
        }
        // The inner handler has ended by now, so this rethrows the first exception, not one from
        // restore.
        throw;
    }
    // Outside the try, so an error here reaches the caller and does not run restore a second time.
    restore();
}

void TFormPrintDiary::BitBtn1Click() { close(); }

void RunPrintDialog(const TPrintDiaryTargets& Targets, int Tag, QWidget* Owner) {
    const TPrintVariant* variant = PrintVariantOfTag(Tag);
    auto dialog = std::make_unique<TFormPrintDiary>(Targets, Owner);
    dialog->DoCreate();
    // The Tag has to be set before ShowModal, because the print click reads it.
    dialog->Tag = Tag;
    if (variant != nullptr) dialog->SetCaption(variant->Caption);
    dialog->ShowModal();
}

}  // namespace hanakiro
