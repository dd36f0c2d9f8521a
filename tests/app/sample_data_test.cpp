// The sample data folder: a month of days with texts, pictures and cash
// lines, the accounts and the summary words, opened by the main window; and
// the sample profile's template, with which the picture variant prints the
// days' pictures.
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include "app/printing/print_diary_form.h"
#include "app/sample/sample_data.h"
#include "engine/dataset/defs/vorkel_index_defs.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/forms/date_time_picker.h"
#include "platform/ui/report/report.h"
#include "tests/app/window_fixture.h"
#include "tests/platform/ui/report/report_test_support.h"

namespace hanakiro_test {
namespace {

using namespace platform;
using hanakiro::TFormHanakiro;

class SampleData : public WindowTest {};

TEST_F(SampleData, TheCashBookIsMadeWithItsKeysAndIndexes) {
    Start();
    vorkeltb::TVORKELIndexDefs& indexes = Dtm().DBTableKinsenItiran->IndexDefs();
    indexes.Update();
    struct Case {
        const char16_t* Name;
        const char16_t* Fields;
    };
    for (const Case& c : {Case{u"", u"年月日;カウンタ"}, Case{u"コードカウント", u"コード;年月日;カウンタ"},
                          Case{u"コード", u"コード"}, Case{u"カウンタ", u"カウンタ"}}) {
        vorkeltb::TVORKELIndexDef* index = indexes.Find(c.Name);
        ASSERT_NE(index, nullptr) << Utf16ToUtf8(c.Name);
        EXPECT_EQ(index->Fields(), c.Fields) << Utf16ToUtf8(c.Name);
    }
}

TEST_F(SampleData, AMonthOfDaysOpensInTheMainWindow) {
    const hanakiro::TSampleDataCounts counts =
        hanakiro::MakeSampleData(Utf8ToUtf16(Folder()), 2024, 2);  // a leap-year February
    EXPECT_EQ(counts.Days, 29);
    EXPECT_EQ(counts.Pictures, 6);
    EXPECT_EQ(counts.Accounts, 8);
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary"}).size(), 29u);
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KINSEN"}).size(), static_cast<std::size_t>(counts.CashLines));
    const std::vector<std::string> first = ProbeLines({"rows", Folder(), "JPDiary", "--range", "2024-02-01..2024-02-01"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rfind("2024-02-01|晴れ|", 0), 0u) << first[0];

    Start();
    // Every sample day and today; the day's picture is a JPEG.
    EXPECT_EQ(Diary().RecordCount(), 30);
    ASSERT_TRUE(Diary().Locate(u"Date", Variant::FromDate(EncodeDate(2024, 2, 6)), 0));
    const AnsiString jpeg = Diary().FieldByName(u"Picture")->AsAnsiString();
    EXPECT_FALSE(QImage::fromData(QByteArray(jpeg.data(), static_cast<qsizetype>(jpeg.size())), "JPEG").isNull());
    EXPECT_GT(Form().cxGridKinsen->View()->model()->rowCount(), 0);
    EXPECT_EQ(Form().cxGridKinsen->CellText(0, TFormHanakiro::KinsenKamokuColumn).empty(), false);
    EXPECT_EQ(Form().cxGridKinsen->Columns()[TFormHanakiro::KinsenTekiyouColumn].Items.size(), 8);
}

TEST_F(SampleData, ThePictureVariantPrintsTheDaysPicturesWithTheProfilesTemplate) {
    const hanakiro::TSampleDataCounts counts = hanakiro::MakeSampleData(Utf8ToUtf16(Folder()), 2024, 5);
    ASSERT_EQ(counts.Pictures, 7);
    hanakiro::MakeSampleTemplates(FromQString(profile_.IniFolder()));
    ASSERT_TRUE(QFile::exists(profile_.IniFolder() + "/" + QString::fromUtf16(hanakiro::kPictureTemplateName)));
    Start();
    const std::string pdf = profile_.Root().toStdString() + "/pictures.pdf";
    const TReportPreviewHook previous =
        SetReportPreviewHook([&](TReport& Report) { Report.PreparedPages().ExportToPdf(QString::fromStdString(pdf)); });
    // The whole month, then its first nine days (pictures on the 1st and 6th).
    const struct {
        int lastDay;
        int pictures;
    } cases[] = {{31, counts.Pictures}, {9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastDay);
        QFile::remove(QString::fromStdString(pdf));
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<hanakiro::TFormPrintDiary*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->DateTimePrintStart->SetDate(QDate(2024, 5, 1));
            dialog->DateTimePrintEnd->SetDate(QDate(2024, 5, c.lastDay));
            dialog->BitBtnDiaryPrint->click();
            dialog->BitBtn1->click();
        });
        Form().NPrintDiaryKinsenGazou->trigger();
        EXPECT_EQ(report_test::PdfImageCount(pdf), c.pictures);
        const std::vector<QString> pages = report_test::PdfPageTexts(pdf);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(report_test::Occurrences(pages.front(), QStringLiteral("はなきろ － 日記＋金銭の印刷")), 1);
    }
    SetReportPreviewHook(previous);
}

}  // namespace
}  // namespace hanakiro_test
