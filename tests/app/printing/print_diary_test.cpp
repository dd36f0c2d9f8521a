// Printing the diary: the print dialog filters the diary to the chosen days
// and shows the variant's report, built in or from a template in the INI
// folder; afterwards, also after a failure, the diary is unfiltered and on
// the day it was on. PDF files of the built-in layouts are read back.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "app/printing/builtin_layouts.h"
#include "app/printing/print_diary_form.h"
#include "platform/core/format_settings.h"
#include "platform/ui/forms/date_time_picker.h"
#include "platform/ui/report/report_text.h"
#include "tests/platform/ui/report/report_test_support.h"

namespace report_test {
namespace {

using hanakiro::TFormPrintDiary;

// Keeps the diary, two reports and a preview hook ready, so that a print runs from the dialog to
// its finished pages without a window. The reports live on between prints, while each print gets a
// new dialog.
class PrintDiaryTest : public DiaryTablesTest {
protected:
    void SetUp() override {
        DiaryTablesTest::SetUp();
        AddDay(2024, 3, 1, QStringLiteral("一日目の日記"));
        // The amounts tell the days apart: 800 belongs to the 1st, 250000 and 1200 to the 2nd, and
        // 300 to the 4th.
        AddLine(u"昼食", 0, 800);
        AddDay(2024, 3, 2, QStringLiteral("二日目の日記"));
        AddLine(u"給料", 250000, 0);
        AddLine(u"本", 0, 1200);
        AddDay(2024, 3, 3, QStringLiteral("三日目の日記"));
        AddDay(2024, 3, 4, QStringLiteral("四日目の日記"));
        AddLine(u"電車", 0, 300);
        iniFolder_ = Path("INI");
        // The folder starts empty, so the built-in layouts are used until a test writes a template
        // into it.
        std::filesystem::create_directory(iniFolder_);
        NewRun();
        // The hook runs while the report is being shown, the one moment at which the filter can be
        // seen in force. It adds the report to shown_ but replaces pages_, so shown_ tells the
        // order of all prints and pages_ the content of the last.
        previousHook_ = SetReportPreviewHook([this](TReport& Report) {
            shown_.push_back(&Report);
            filteredWhileShown_ = diary_->Filtered();
            std::vector<QString> pages;
            for (int i = 0; i < Report.PreparedPages().Count(); ++i) {
                pages.push_back(Squeezed(Report.PreparedPages().Page(i).Texts().join(QString())));
            }
            pages_ = pages;
            if (exportTo_.empty()) return;
            Report.PreparedPages().ExportToPdf(QString::fromStdString(exportTo_));
        });
    }
    void TearDown() override {
        // The hook captures this fixture and is taken out first. The reports go next, because they
        // refer to data sets that the base class still holds.
        SetReportPreviewHook(previousHook_);
        reportDiary_.reset();
        reportDiaryKinsen_.reset();
        DiaryTablesTest::TearDown();
    }
    // The data module's two reports as a fresh run has them.
    void NewRun() {
        // Building both reports anew also drops any template that an earlier print loaded into
        // them.
        reportDiary_ = std::make_unique<TReport>(nullptr);
        reportDiary_->AddDataSet(diaryData_.get());
        hanakiro::BuildDiaryLayout(*reportDiary_);
        reportDiaryKinsen_ = std::make_unique<TReport>(nullptr);
        reportDiaryKinsen_->AddDataSet(kinsenData_.get());
        reportDiaryKinsen_->AddDataSet(diaryData_.get());
        hanakiro::BuildDiaryKinsenLayout(*reportDiaryKinsen_);
    }
    // The dialog gets plain pointers while the fixture keeps ownership. They go stale when NewRun
    // replaces the reports, which is why Print asks for them each time.
    hanakiro::TPrintDiaryTargets Targets() {
        return {diary_.get(), reportDiary_.get(), reportDiaryKinsen_.get(), Utf8ToUtf16(iniFolder_)};
    }
    // Prints variant Tag for the days Start ... End from the dialog.
    void Print(int Tag, QDate Start, QDate End) {
        TFormPrintDiary dialog(Targets());
        // DoCreate sets the opening date range, so it has to come before the dates are set or it
        // would overwrite them.
        dialog.DoCreate();
        dialog.Tag = Tag;
        dialog.DateTimePrintStart->SetDate(Start);
        dialog.DateTimePrintEnd->SetDate(End);
        // The handler is called directly rather than through a modal loop, so its exceptions reach
        // the test.
        dialog.BitBtnDiaryPrintClick();
    }
    QDate CurrentDay() {
        int y = 0, m = 0, d = 0;
        DecodeDate(diary_->FieldByName(u"Date")->AsDateTime(), y, m, d);
        return QDate(y, m, d);
    }
    // Saves the built-in diary and cash layout with only its first text changed. That title is how
    // a test recognises that the template, not the built-in layout, was printed.
    void WriteTemplate(const char16_t* Name, const QString& Title) {
        TReport report(nullptr);
        hanakiro::BuildDiaryKinsenLayout(report);
        report.Pages().front().Bands[0].Objects[0].Text = Title;
        report.SaveToFile(QDir(QString::fromStdString(iniFolder_)).filePath(QString::fromUtf16(Name)));
    }
    // Text of the first page of the last print, or an empty string if nothing was shown.
    QString Shown() const { return pages_.empty() ? QString() : pages_.front(); }

    std::string iniFolder_;
    // Where the hook writes the PDF; while it is empty, no file is written.
    std::string exportTo_;
    std::unique_ptr<TReport> reportDiary_, reportDiaryKinsen_;
    TReportPreviewHook previousHook_;
    std::vector<TReport*> shown_;
    std::vector<QString> pages_;
    bool filteredWhileShown_ = false;
};

TEST_F(PrintDiaryTest, TheDialogStartsAMonthBackAndFiltersInTheEnginesDateFormWhateverTheSettings) {
    TFormPrintDiary dialog(Targets());
    dialog.DoCreate();
    EXPECT_EQ(dialog.DateTimePrintEnd->date(), QDate::currentDate());
    EXPECT_EQ(dialog.DateTimePrintStart->date(), QDate::currentDate().addDays(-31));
    const TFormatSettings saved = GetFormatSettings();
    TFormatSettings dotted = saved;
    // These settings would write 2 March 2024 as 02.03.2024. The filter must still say
    // '2024-03-02', the form the engine reads.
    dotted.DateSeparator = u'.';
    dotted.ShortDateFormat = u"dd.MM.yyyy";
    SetFormatSettings(dotted);
    EXPECT_EQ(Utf16ToUtf8(hanakiro::DiaryRangeFilter(QDate(2024, 3, 2), QDate(2024, 12, 31))),
              "(([Date]>='2024-03-02') and ([Date]<='2024-12-31'))");
    // Prints while the changed settings are active, so the filter is also applied under them and
    // not just compared as text.
    Print(0, QDate(2024, 3, 2), QDate(2024, 3, 3));
    SetFormatSettings(saved);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("二日目の日記")), 1);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("一日目の日記")), 0);
}

TEST_F(PrintDiaryTest, TheDiaryAndCashPrintShowsTheRangeThenTheDiaryIsBackUnfilteredOnItsDay) {
    // Day 4 lies outside the printed range of 2 to 3, so the diary can be on it afterwards only if
    // its position was restored.
    GotoDay(2024, 3, 4);
    exportTo_ = Path("kinsen.pdf");
    Print(1, QDate(2024, 3, 2), QDate(2024, 3, 3));
    ASSERT_EQ(shown_, std::vector<TReport*>{reportDiaryKinsen_.get()});
    EXPECT_TRUE(filteredWhileShown_);
    EXPECT_FALSE(diary_->Filtered());
    EXPECT_EQ(CurrentDay(), QDate(2024, 3, 4));
    // Only the filter's effect is switched off; its text stays in the data set.
    EXPECT_EQ(Utf16ToUtf8(diary_->Filter()), "(([Date]>='2024-03-02') and ([Date]<='2024-03-03'))");

    ASSERT_EQ(PdfPageCount(exportTo_), 1);
    const QString page = PdfPageTexts(exportTo_).at(0);
    for (const QString& expected :
         {QStringLiteral("はなきろ － 日記＋金銭の印刷"), QStringLiteral("印刷：") + ToQString(DateToStr(EncodeDate(
                                                           QDate::currentDate().year(), QDate::currentDate().month(),
                                                           QDate::currentDate().day()))),
          QStringLiteral("－ 1 －"), QStringLiteral("2024年03月02日 (土)"), QStringLiteral("二日目の日記"),
          QStringLiteral("250,000"), QStringLiteral("1,200"), QStringLiteral("2024年03月03日 (日)"),
          QStringLiteral("三日目の日記")}) {
        EXPECT_EQ(Occurrences(page, expected), 1) << expected.toStdString() << " in " << page.toStdString();
    }
    // Amounts are looked for apart from the print date, whose digits could
    // run into the texts around it once the page is squeezed.
    QString body = page;
    body.remove(Squeezed(QStringLiteral("印刷：") + ToQString(DateToStr(EncodeDate(QDate::currentDate().year(),
                                                                               QDate::currentDate().month(),
                                                                               QDate::currentDate().day())))));
    // Neither the neighbouring days nor their amounts may appear: 800 belongs to the 1st and 300
    // to the 4th.
    for (const QString& outside : {QStringLiteral("一日目"), QStringLiteral("四日目"), QStringLiteral("800"),
                                   QStringLiteral("300")}) {
        EXPECT_EQ(Occurrences(body, outside), 0) << outside.toStdString();
    }
}

TEST_F(PrintDiaryTest, AStartAfterTheEndPrintsAnEmptyReport) {
    // No day is both on or after the 3rd and on or before the 2nd, so the filter leaves no
    // records; one page with the title must still come out.
    Print(0, QDate(2024, 3, 3), QDate(2024, 3, 2));
    ASSERT_EQ(pages_.size(), 1u);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("はなきろ － 日記の印刷")), 1);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("日記")), 1);  // the title's only
    EXPECT_FALSE(diary_->Filtered());
}

// Variants 1 and 3 share one report object. Variant 3 prints the built-in layout until variant 1
// has loaded its template there, and shows that template from then on. Variant 0 has its own
// report and is not affected.
TEST_F(PrintDiaryTest, ATemplateServesItsVariantAndStaysInTheReportForTheRun) {
    WriteTemplate(u"日記金銭印刷.fr3", QStringLiteral("テンプレートの印刷"));
    const QDate from(2024, 3, 1), to(2024, 3, 4);
    // A fresh run: the picture variant first shows the built-in layout.
    Print(3, from, to);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("はなきろ － 日記＋金銭の印刷")), 1);
    Print(0, from, to);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("はなきろ － 日記の印刷")), 1);
    Print(1, from, to);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("テンプレートの印刷")), 1);
    // Later in the same run the picture variant shows the loaded template.
    Print(3, from, to);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("テンプレートの印刷")), 1);
    Print(0, from, to);
    EXPECT_EQ(Occurrences(Shown(), QStringLiteral("はなきろ － 日記の印刷")), 1);
    // The addresses confirm the sharing: prints one, three and four went to the cash report,
    // prints two and five to the diary report.
    EXPECT_EQ(shown_, (std::vector<TReport*>{reportDiaryKinsen_.get(), reportDiary_.get(), reportDiaryKinsen_.get(),
                                             reportDiaryKinsen_.get(), reportDiary_.get()}));
}

TEST_F(PrintDiaryTest, ThePictureVariantsTemplatePrintsTheDaysPictures) {
    AddDay(2024, 3, 5, QStringLiteral("写真の日"), Jpeg(64, 48, Qt::red));
    AddDay(2024, 3, 6, QStringLiteral("もう一枚"), Jpeg(48, 64, Qt::blue));
    TReport layout(nullptr);
    hanakiro::BuildDiaryKinsenPictureLayout(layout);
    layout.SaveToFile(QDir(QString::fromStdString(iniFolder_)).filePath(QStringLiteral("日記金銭画像印刷.fr3")));
    exportTo_ = Path("pictures.pdf");
    // The range covers days 4 to 6, of which only 5 and 6 have pictures, hence two images in the
    // PDF.
    Print(3, QDate(2024, 3, 4), QDate(2024, 3, 6));
    EXPECT_EQ(PdfImageCount(exportTo_), 2);
    EXPECT_EQ(Occurrences(PdfPageTexts(exportTo_).at(0), QStringLiteral("写真の日")), 1);
    // Without its template the variant prints no pictures.
    NewRun();
    std::filesystem::remove_all(iniFolder_);
    Print(3, QDate(2024, 3, 4), QDate(2024, 3, 6));
    EXPECT_EQ(PdfImageCount(exportTo_), 0);
}

// The two cases fail at different points, one on reading the template and one on a report whose
// last band names an unknown data set. Either way the error must reach the caller with the filter
// off and the day restored.
TEST_F(PrintDiaryTest, AFailingTemplateOrReportLeavesTheDiaryUnfilteredOnItsDay) {
    const struct {
        const char* name;
        std::function<void()> breakIt;
    } cases[] = {
        {"template that is no template",
         [&] {
             QFile file(QDir(QString::fromStdString(iniFolder_)).filePath(QStringLiteral("日記印刷.fr3")));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("not a report");
         }},
        {"report naming a data set it lacks",
         [&] { reportDiary_->Pages().front().Bands.back().DataSetName = QStringLiteral("NoSuchData"); }},
    };
    for (const auto& c : cases) {
        NewRun();
        // An empty folder keeps the first case's broken template from being what fails in the
        // second.
        std::filesystem::remove_all(iniFolder_);
        std::filesystem::create_directory(iniFolder_);
        c.breakIt();
        // Day 4 is outside the range of 1 to 2 printed below, so staying on it by chance is ruled
        // out.
        GotoDay(2024, 3, 4);
        EXPECT_THROW(Print(0, QDate(2024, 3, 1), QDate(2024, 3, 2)), EReportError) << c.name;
        EXPECT_FALSE(diary_->Filtered()) << c.name;
        EXPECT_EQ(CurrentDay(), QDate(2024, 3, 4)) << c.name;
    }
}

TEST_F(PrintDiaryTest, ADiaryTextLongerThanAPageGoesOnUnderThePageHeader) {
    QStringList lines;
    // Each line carries its number, so a line lost or moved at a page break can be named.
    for (int n = 1; n <= 120; ++n) lines << QStringLiteral("長い日記の%1行目").arg(n);
    AddDay(2024, 3, 5, lines.join(QStringLiteral("\r\n")));
    exportTo_ = Path("long.pdf");
    Print(1, QDate(2024, 3, 4), QDate(2024, 3, 5));
    const int pages = PdfPageCount(exportTo_);
    // Only a minimum is asked for; the exact number of pages depends on how the text is laid out.
    ASSERT_GE(pages, 2);
    const std::vector<QString> texts = PdfPageTexts(exportTo_);
    ASSERT_EQ(static_cast<int>(texts.size()), pages);
    // Starts at the second page, since the continuation is what matters. Index 1 is page 2, so its
    // footer must read i + 1.
    for (int i = 1; i < pages; ++i) {
        const QString& page = texts[static_cast<std::size_t>(i)];
        EXPECT_TRUE(page.startsWith(Squeezed(QStringLiteral("印刷：")))) << i;
        EXPECT_TRUE(page.endsWith(Squeezed(QStringLiteral("－ %1 －").arg(i + 1)))) << i;
    }
    QString all;
    for (const QString& page : texts) all += page;
    qsizetype at = 0;
    for (int n = 1; n <= 120; ++n) {
        const QString line = Squeezed(QStringLiteral("長い日記の%1行目").arg(n));
        // Each search starts where the last match ended, so the lines must all appear and in order
        // across the pages. A missing line gives -1, which is below at and stops the test.
        const qsizetype found = all.indexOf(line, at);
        ASSERT_GE(found, at) << n;
        at = found + line.size();
    }
    EXPECT_TRUE(texts.back().contains(Squeezed(QStringLiteral("長い日記の120行目"))));
    EXPECT_EQ(Occurrences(texts[0], QStringLiteral("300")), 1);  // the lines of the day before
}

}  // namespace
}  // namespace report_test
