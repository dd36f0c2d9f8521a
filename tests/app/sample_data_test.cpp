// The sample data folder: a month of days with texts, pictures and cash
// lines, the accounts and the summary words, opened by the main window; and
// the print variants on the sample days, read back from PDF, and the
// sample profile's template, with which the picture variant prints the
// days' pictures.
#include <QFile>
#include <QMap>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <sstream>

#include "app/data/program_values.h"
#include "app/printing/print_diary_form.h"
#include "app/printing/builtin_layouts.h"
#include "app/sample/sample_data.h"
#include "controls/return_compo/db_return_edit.h"
#include "engine/dataset/table/vorkel_table.h"
#include "engine/dataset/defs/vorkel_index_defs.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/data/db_controls.h"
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

TEST_F(SampleData, WithoutAMonthTheSampleRunsUpToTodaySoTheWindowOpensOnAFilledDay) {
    // The sample program as a user runs it: a folder and nothing more.
    QProcess sample;
    sample.setStandardOutputFile(QProcess::nullDevice());
    sample.start(QStringLiteral(VORKEL_HANAKIRO_SAMPLE_PATH), {QString::fromStdString(Folder())});
    ASSERT_TRUE(sample.waitForFinished(-1)) << sample.errorString().toStdString();
    ASSERT_EQ(sample.exitCode(), 0);

    int year = 0, month = 0, day = 0;
    DecodeDate(hanakiro::Today(), year, month, day);
    const TDateTime first = month == 1 ? EncodeDate(year - 1, 12, 1) : EncodeDate(year, month - 1, 1);
    const int days = static_cast<int>(hanakiro::Today() - first) + 1;
    const std::vector<std::string> rows = ProbeLines({"rows", Folder(), "JPDiary"});
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(days));
    const auto iso = [](TDateTime Date) { return Utf16ToUtf8(FormatDateTimeText(u"yyyy-mm-dd", Date)); };
    EXPECT_EQ(rows.front().substr(0, 10), iso(first));
    EXPECT_EQ(rows.back().substr(0, 10), iso(hanakiro::Today()));

    // Hanakiro opens on today, which holds the sample's texts.
    Start();
    Show();
    EXPECT_EQ(DiaryDay(), hanakiro::Today());
    // Today's stored row: date, weather, received, sent, the memo's and the
    // picture's sizes; the window shows the same weather and memo.
    std::vector<std::string> fields;
    std::stringstream stored(rows.back());
    for (std::string field; std::getline(stored, field, '|');) fields.push_back(field);
    ASSERT_GE(fields.size(), 5u) << rows.back();
    const UnicodeString memo = Form().DBMemoDiary->Text();
    EXPECT_FALSE(memo.empty());
    EXPECT_EQ(Utf16ToUtf8(FromQString(Form().DBRetEditOtenki->text())), fields[1]);
    EXPECT_EQ(std::to_string(UnicodeToAnsi(memo).size()), fields[4]);
}

// Prints a variant from its menu item over From ... To and exports the
// report the preview shows to Pdf.
class SamplePrint : public SampleData {
protected:
    void SetUp() override {
        SampleData::SetUp();
        pdf_ = profile_.Root().toStdString() + "/print.pdf";
        previous_ = SetReportPreviewHook([this](TReport& Report) {
            prepared_ = Report.PreparedPages();
            Report.PreparedPages().ExportToPdf(QString::fromStdString(pdf_));
        });
    }
    void TearDown() override {
        SetReportPreviewHook(previous_);
        SampleData::TearDown();
    }
    void Print(QAction* Item, QDate From, QDate To) {
        QFile::remove(QString::fromStdString(pdf_));
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<hanakiro::TFormPrintDiary*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->DateTimePrintStart->SetDate(From);
            dialog->DateTimePrintEnd->SetDate(To);
            dialog->BitBtnDiaryPrint->click();
            dialog->BitBtn1->click();
        });
        Item->trigger();
    }
    static QString Day(int Month, int Day) {
        const QDate date(2024, Month, Day);
        return QStringLiteral("2024年%1月%2日 (%3)")
            .arg(Month, 2, 10, QChar(u'0'))
            .arg(Day, 2, 10, QChar(u'0'))
            .arg(QString::fromUtf16(u"月火水木金土日").at(date.dayOfWeek() - 1));
    }
    static QString Printed() {
        const QDate today = QDate::currentDate();
        return QStringLiteral("印刷：") + ToQString(DateToStr(EncodeDate(today.year(), today.month(), today.day())));
    }

    std::string pdf_;
    TReportPreviewHook previous_;
    TPreparedPages prepared_;
};

// The diary alone and the diary with its cash lines over the first three
// days of the sample May: titles, print date and page number, the days in
// the display format with their texts, and the cash lines with their
// amounts in the variant that has them; nothing of the days around.
TEST_F(SamplePrint, TheDiaryAndTheDiaryAndCashVariantsPrintTheChosenDays) {
    hanakiro::MakeSampleData(Utf8ToUtf16(Folder()), 2024, 5);
    Start();
    const TDateTime before = DiaryDay();
    // What the sample holds for 1 to 3 May: the diary texts line by line and
    // the cash lines' summary words and amounts (the salary's word is also
    // its account's name).
    const QStringList days{Day(5, 1), Day(5, 2), Day(5, 3)};
    const QStringList texts{QStringLiteral("朝から散歩に出かけた。公園の藤の花がきれいだった。"),
                            QStringLiteral("一日中家で本を読んだ。"), QStringLiteral("夜は鍋にした。"),
                            QStringLiteral("駅前の新しい喫茶店に入ってみた。珈琲がおいしい。")};
    const QStringList cash{QStringLiteral("250,000"), QStringLiteral("スーパー"), QStringLiteral("2,380"),
                           QStringLiteral("電車賃"),  QStringLiteral("420"),      QStringLiteral("洗剤"),
                           QStringLiteral("398"),     QStringLiteral("文庫本"),   QStringLiteral("770"),
                           QStringLiteral("八百屋"),  QStringLiteral("640"),      QStringLiteral("フリマ"),
                           QStringLiteral("1,500")};
    // 4 and 5 May, and the amount of the 5th.
    const QStringList outside{Day(5, 4), Day(5, 5), QStringLiteral("仕事が忙しく、帰りが遅くなった。"),
                              QStringLiteral("庭の草取りをした。"), QStringLiteral("携帯電話"), QStringLiteral("3,300")};
    const struct {
        QAction* item;
        QString title;
        bool withCash;
    } variants[] = {{Form().NPrintDiary, QStringLiteral("はなきろ － 日記の印刷"), false},
                    {Form().NPrintDiaryKinsen, QStringLiteral("はなきろ － 日記＋金銭の印刷"), true}};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.title.toStdString());
        Print(v.item, QDate(2024, 5, 1), QDate(2024, 5, 3));
        ASSERT_EQ(report_test::PdfPageCount(pdf_), 1);
        const QString page = report_test::PdfPageTexts(pdf_).at(0);
        for (const QString& expected : QStringList{v.title, Printed(), QStringLiteral("－ 1 －")} + days + texts) {
            EXPECT_EQ(report_test::Occurrences(page, expected), 1) << expected.toStdString() << " in " << page.toStdString();
        }
        // The amounts are counted apart from the print date: squeezed, a date
        // such as 2026/12/14 runs into the first day's 2024 and shows "420".
        QString body = page;
        body.remove(report_test::Squeezed(Printed()));
        for (const QString& line : cash) {
            EXPECT_EQ(report_test::Occurrences(body, line), v.withCash ? 1 : 0) << line.toStdString();
        }
        for (const QString& other : outside) EXPECT_EQ(report_test::Occurrences(body, other), 0) << other.toStdString();
        // Afterwards the diary is unfiltered on the day it was on.
        EXPECT_FALSE(Diary().Filtered());
        EXPECT_EQ(DiaryDay(), before);
    }
}

// The whole sample May runs over pages: each page carries the print date
// and its own number, and every day comes once, the pages in day order.
TEST_F(SamplePrint, TheWholeMonthGoesOverNumberedPagesWithEveryDayOnce) {
    hanakiro::MakeSampleData(Utf8ToUtf16(Folder()), 2024, 5);
    Start();
    for (QAction* item : {Form().NPrintDiary, Form().NPrintDiaryKinsen}) {
        SCOPED_TRACE(item->text().toStdString());
        Print(item, QDate(2024, 5, 1), QDate(2024, 5, 31));
        const int count = report_test::PdfPageCount(pdf_);
        const std::vector<QString> pages = report_test::PdfPageTexts(pdf_);
        ASSERT_GE(count, 2);
        ASSERT_EQ(static_cast<int>(pages.size()), count);
        for (int i = 0; i < count; ++i) {
            const QString& page = pages[static_cast<std::size_t>(i)];
            EXPECT_EQ(report_test::Occurrences(page, Printed()), 1) << i;
            EXPECT_EQ(report_test::Occurrences(page, QStringLiteral("－ %1 －").arg(i + 1)), 1) << i;
            EXPECT_EQ(report_test::Occurrences(page, QStringLiteral("はなきろ － ")), i == 0 ? 1 : 0) << i;
        }
        // Text within a page comes back from the PDF in no fixed order, so
        // the order of the days is checked by page.
        int lastPage = 0;
        for (int day = 1; day <= 31; ++day) {
            int on = -1, times = 0;
            for (int i = 0; i < count; ++i) {
                const int here = report_test::Occurrences(pages[static_cast<std::size_t>(i)], Day(5, day));
                if (here > 0 && on < 0) on = i;
                times += here;
            }
            EXPECT_EQ(times, 1) << day;
            EXPECT_GE(on, lastPage) << day;
            lastPage = std::max(lastPage, on);
        }
    }
}

TEST_F(SamplePrint, ThePictureVariantPrintsTheDaysPicturesWithTheProfilesTemplate) {
    const hanakiro::TSampleDataCounts counts = hanakiro::MakeSampleData(Utf8ToUtf16(Folder()), 2024, 5);
    ASSERT_EQ(counts.Pictures, 7);
    hanakiro::MakeSampleTemplates(FromQString(profile_.IniFolder()));
    ASSERT_TRUE(QFile::exists(profile_.IniFolder() + "/" + QString::fromUtf16(hanakiro::kPictureTemplateName)));
    Start();
    // The whole month, then its first nine days (pictures on the 1st and 6th).
    const struct {
        int lastDay;
        int pictures;
    } cases[] = {{31, counts.Pictures}, {9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastDay);
        Print(Form().NPrintDiaryKinsenGazou, QDate(2024, 5, 1), QDate(2024, 5, c.lastDay));
        EXPECT_EQ(report_test::PdfImageCount(pdf_), c.pictures);
        const std::vector<QString> pages = report_test::PdfPageTexts(pdf_);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(report_test::Occurrences(pages.front(), QStringLiteral("はなきろ － 日記＋金銭の印刷")), 1);
    }
}


// The texts a print of the sample May up to LastDay shows, memo by memo, as
// the tables hold them: the title, the print date and the number of each page,
// each day's date and diary (its line breaks are where the memo's lines
// break), and with Cash each cash line's account, summary and amounts.
QStringList MayTexts(const std::string& Folder, const QString& Title, int LastDay, int Pages, bool Cash) {
    QStringList texts{Title};
    for (int page = 1; page <= Pages; ++page) {
        const QDate today = QDate::currentDate();
        texts.push_back(QStringLiteral("印刷：") +
                        ToQString(DateToStr(EncodeDate(today.year(), today.month(), today.day()))));
        texts.push_back(QStringLiteral("－ %1 －").arg(page));
    }
    auto open = [&](const char16_t* Name) {
        auto table = std::make_unique<vorkeltb::TVORKELTable>();
        table->SetDatabaseName(Utf8ToUtf16(Folder));
        table->SetTableName(Name);
        table->Open();
        return table;
    };
    auto text = [](TDataSet& Table, const char16_t* Field) { return ToQString(Table.FieldByName(Field)->AsString()); };
    // Amounts as "#,###" shows them: thousands grouped, nothing for zero.
    auto amount = [](double Value) {
        QString digits = QString::number(static_cast<long long>(Value));
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u',');
        return Value == 0 ? QString() : digits;
    };
    const auto diary = open(u"JPDiary");
    for (diary->First(); !diary->Eof(); diary->Next()) {
        int year = 0, month = 0, day = 0;
        DecodeDate(diary->FieldByName(u"Date")->AsDateTime(), year, month, day);
        if (year != 2024 || month != 5 || day > LastDay) continue;
        texts.push_back(QStringLiteral("2024年05月%1日 (%2)")
                            .arg(day, 2, 10, QChar(u'0'))
                            .arg(QString::fromUtf16(u"月火水木金土日").at(QDate(year, month, day).dayOfWeek() - 1)));
        texts.push_back(text(*diary, u"Diary").remove(QStringLiteral("\r\n")));
    }
    if (Cash) {
        QMap<QString, QString> accounts;
        const auto kamoku = open(u"KAMOKU");
        for (kamoku->First(); !kamoku->Eof(); kamoku->Next()) {
            accounts[text(*kamoku, u"コード").trimmed()] = text(*kamoku, u"勘定科目");
        }
        const auto kinsen = open(u"KINSEN");
        for (kinsen->First(); !kinsen->Eof(); kinsen->Next()) {
            if (kinsen->FieldByName(u"年月日")->AsDateTime() > EncodeDate(2024, 5, LastDay)) continue;
            texts.push_back(accounts.value(text(*kinsen, u"コード").trimmed()));
            texts.push_back(text(*kinsen, u"摘要"));
            for (const char16_t* field : {u"入金", u"出金"}) {
                const QString shown = amount(kinsen->FieldByName(field)->AsFloat());
                if (!shown.isEmpty()) texts.push_back(shown);
            }
        }
    }
    texts.sort();
    return texts;
}

// Each variant over the whole sample May in the layouts' font, and over its
// first week in a wider font put in its place by templates: what pdftotext reads on each
// text line of the PDF file is the line as printed, character for
// character, and the memos hold the tables' texts; on the pages drawn by
// pdftoppm no text lies outside its frame or over another memo.
TEST_F(SamplePrint, EveryVariantReadsBackTheTablesTextsAndKeepsItsTextInsideItsFrames) {
    hanakiro::MakeSampleData(Utf8ToUtf16(Folder()), 2024, 5);
    const QString ini = profile_.IniFolder();
    // Templates of the three variants with every memo in a wider font.
    auto writeWideTemplates = [&] {
        const struct {
            void (*build)(TReport&);
            const char16_t* file;
        } layouts[] = {{hanakiro::BuildDiaryLayout, u"日記印刷.fr3"},
                       {hanakiro::BuildDiaryKinsenLayout, u"日記金銭印刷.fr3"},
                       {hanakiro::BuildDiaryKinsenPictureLayout, u"日記金銭画像印刷.fr3"}};
        for (const auto& layout : layouts) {
            TReport report(nullptr);
            layout.build(report);
            for (TReportBand& band : report.Pages().front().Bands) {
                for (TReportObject& object : band.Objects) object.Font.Name = QStringLiteral("DejaVu Serif");
            }
            report.SaveToFile(ini + u'/' + QString::fromUtf16(layout.file));
        }
    };
    Start();
    const struct {
        QAction* item;
        QString title;
        bool cash;
    } variants[] = {{Form().NPrintDiary, QStringLiteral("はなきろ － 日記の印刷"), false},
                    {Form().NPrintDiaryKinsen, QStringLiteral("はなきろ － 日記＋金銭の印刷"), true},
                    {Form().NPrintDiaryKinsenGazou, QStringLiteral("はなきろ － 日記＋金銭の印刷"), true}};
    for (const bool wide : {false, true}) {
        if (wide) writeWideTemplates();
        else hanakiro::MakeSampleTemplates(FromQString(ini));
        for (const auto& v : variants) {
            SCOPED_TRACE((v.item->text() + (wide ? QStringLiteral(", wide font") : QString())).toStdString());
            const int lastDay = wide ? 7 : 31;
            Print(v.item, QDate(2024, 5, 1), QDate(2024, 5, lastDay));
            const std::vector<std::vector<report_test::TPdfWord>> words = report_test::PdfWords(pdf_);
            ASSERT_EQ(static_cast<int>(words.size()), prepared_.Count());
            QStringList memos;
            for (int i = 0; i < prepared_.Count(); ++i) {
                SCOPED_TRACE(i + 1);
                const TPreparedPage& page = prepared_.Page(i);
                std::vector<std::string> stray;
                EXPECT_EQ(report_test::PdfTextOfItems(page, words[static_cast<std::size_t>(i)], stray),
                          report_test::Utf8(page.Texts()));
                EXPECT_EQ(stray, std::vector<std::string>());
                memos += report_test::MemoTexts(page);
            }
            memos.sort();
            EXPECT_EQ(report_test::Utf8(memos), report_test::Utf8(MayTexts(Folder(), v.title, lastDay, prepared_.Count(), v.cash)));
            for (const int page : {1, prepared_.Count()}) {
                EXPECT_EQ(report_test::StrayInk(pdf_, prepared_.Page(page - 1), page, profile_.Root().toStdString()),
                          std::vector<std::string>())
                    << "page " << page;
            }
        }
    }
}

}  // namespace
}  // namespace hanakiro_test
