// Printing from engine tables: what a report's pages carry, read back from
// the PDF file it writes, page breaks between records and inside a memo
// longer than a page, pictures from a graphic field, and failures.
#include <iconv.h>

#include <gtest/gtest.h>

#include "platform/ui/report/report_text.h"
#include "tests/platform/ui/report/report_layouts.h"
#include "tests/platform/ui/report/report_test_support.h"

namespace report_test {
namespace {

// A fixed report date keeps the printed [Date] independent of the day the tests run.
const TDateTime kPrintDay = EncodeDate(2024, 3, 10);

// Gives each test a fresh report over the diary tables of the base class. A test fills the tables,
// builds a layout, and then either prepares the report and looks at the prepared pages or exports
// it and reads the PDF file back. Exporting also leaves the prepared pages in place, so a test can
// check both.
class ReportRenderTest : public DiaryTablesTest {
protected:
    void SetUp() override {
        // The base class comes first, because the report is given its data sets once the tables
        // are there.
        DiaryTablesTest::SetUp();
        report_ = std::make_unique<TReport>(nullptr);
        AddDataSets(*report_);
        report_->SetReportDate(kPrintDay);
    }
    void TearDown() override {
        // The report goes before the base class is torn down, so it is not left holding data sets
        // whose tables are gone.
        report_.reset();
        DiaryTablesTest::TearDown();
    }
    // Three days; the second has no cash lines.
    void ThreeDays() {
        AddDay(2024, 3, 1, QStringLiteral("朝から雨"));
        // A cash line belongs to the day added before it. Each line has a zero in one of its two
        // amounts, which the check for zero amounts relies on.
        AddLine(u"昼食", 0, 800);
        AddLine(u"給料", 250000, 0);
        AddDay(2024, 3, 2, QStringLiteral("散歩に出た"));
        AddDay(2024, 3, 3, QStringLiteral("晴れ"));
        AddLine(u"本", 0, 1200);
    }
    // The texts of every prepared page, squeezed, one entry per page.
    std::vector<QString> PreparedTexts() {
        // Reads what the last preparation left, so PrepareReport or ExportToPdf has to come first.
        // Joining without a separator lets a search find a text that was broken over several
        // lines.
        std::vector<QString> pages;
        for (int i = 0; i < report_->PreparedPages().Count(); ++i) {
            pages.push_back(Squeezed(report_->PreparedPages().Page(i).Texts().join(QString())));
        }
        return pages;
    }
    // Page count and page texts are read from the file separately, so a test can check that the
    // two agree before it indexes the texts.
    std::vector<QString> ExportAndRead(int& Pages) {
        const std::string file = Path("report.pdf");
        report_->ExportToPdf(QString::fromStdString(file));
        Pages = PdfPageCount(file);
        return PdfPageTexts(file);
    }

    std::unique_ptr<TReport> report_;
};

TEST_F(ReportRenderTest, DiaryAndCashPdfCarriesTitleDatePageDaysAndFormattedAmounts) {
    ThreeDays();
    DiaryLayout(*report_, true);
    int pages = 0;
    const std::vector<QString> texts = ExportAndRead(pages);
    ASSERT_EQ(pages, 1);
    ASSERT_EQ(texts.size(), 1u);
    const QString& page = texts[0];
    for (const QString& expected :
         {QStringLiteral("はなきろ － 日記＋金銭の印刷"), QStringLiteral("印刷：") + ToQString(DateToStr(kPrintDay)),
          QStringLiteral("－ 1 －"), QStringLiteral("2024年03月01日 (金)"), QStringLiteral("2024年03月02日 (土)"),
          QStringLiteral("2024年03月03日 (日)"), QStringLiteral("250,000"), QStringLiteral("1,200"),
          QStringLiteral("散歩に出た")}) {
        // Exactly one occurrence is asked for, which catches a record or band printed twice as
        // well as one left out.
        EXPECT_EQ(Occurrences(page, expected), 1) << expected.toStdString() << " in " << page.toStdString();
    }
    // Days in order, each followed by its own lines (by their places on the page).
    auto top = [&](const QString& Text) {
        // Looks for an item whose whole text matches, so a date that had been broken over two
        // lines would not be found. When nothing matches it reports a failure and returns 0, and
        // the remaining comparisons still run.
        for (const TPreparedItem& item : report_->PreparedPages().Page(0).Items) {
            if (item.Kind == TPreparedItem::TKind::Text && item.Text == Text) return item.Pos.y();
        }
        ADD_FAILURE() << "no text " << Text.toStdString() << " in " << report_->PreparedPages().Page(0).Texts().join(u'|').toStdString();
        return 0.0;
    };
    // Places grow downward, so a smaller value means higher on the page. Day 2 has no cash lines,
    // and day 3 has to follow it directly.
    const double day1 = top(QStringLiteral("2024年03月01日 (金)")), lunch = top(QStringLiteral("昼食")),
                 pay = top(QStringLiteral("給料")), day2 = top(QStringLiteral("2024年03月02日 (土)")),
                 day3 = top(QStringLiteral("2024年03月03日 (日)")), book = top(QStringLiteral("本"));
    EXPECT_LT(day1, lunch);
    EXPECT_LT(lunch, pay);
    EXPECT_LT(pay, day2);
    EXPECT_LT(day2, day3);
    EXPECT_LT(day3, book);
    // A zero amount prints as nothing under "#,###".
    for (const QString& text : report_->PreparedPages().Page(0).Texts()) EXPECT_NE(text, QStringLiteral("0"));
}

TEST_F(ReportRenderTest, ADayWithoutDetailRecordsPrintsOnlyWhenTheMasterBandAsksForIt) {
    ThreeDays();
    for (const bool printIfEmpty : {true, false}) {
        // Laying the report out again replaces the bands of the previous round, and the second
        // preparation has to show just the days of this round.
        DiaryLayout(*report_, true, printIfEmpty);
        report_->PrepareReport();
        const std::vector<QString> pages = PreparedTexts();
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(Occurrences(pages[0], QStringLiteral("散歩に出た")), printIfEmpty ? 1 : 0) << printIfEmpty;
        // The third day has a cash line and prints either way, so leaving out the second day must
        // not end the run through the records.
        EXPECT_EQ(Occurrences(pages[0], QStringLiteral("晴れ")), 1) << printIfEmpty;
    }
}

TEST_F(ReportRenderTest, RecordsThatDoNotFitMoveWholeToTheNextPageUnderItsHeader) {
    // The two loops make 31 + 29 = 60 days, 2024 being a leap year. Numbers have two digits so
    // that no mark is the beginning of another: "日記1" would also be found in "日記10" and spoil the
    // counts below.
    for (int day = 1; day <= 31; ++day) AddDay(2024, 1, day, QStringLiteral("日記%1").arg(day, 2, 10, QChar(u'0')));
    for (int day = 1; day <= 29; ++day) AddDay(2024, 2, day, QStringLiteral("日記%1").arg(day + 31));
    DiaryLayout(*report_, false);
    int pages = 0;
    const std::vector<QString> texts = ExportAndRead(pages);
    // The exact number of pages depends on the fonts and the layout; the test needs just one page
    // break.
    ASSERT_GE(pages, 2);
    ASSERT_EQ(static_cast<int>(texts.size()), pages);
    EXPECT_EQ(report_->PreparedPages().Count(), pages);
    QString all;
    for (int i = 0; i < pages; ++i) {
        const QString& page = texts[static_cast<std::size_t>(i)];
        EXPECT_EQ(Occurrences(page, QStringLiteral("はなきろ － 日記の印刷")), i == 0 ? 1 : 0) << i;
        // The title stands above the page header on the first page, so that page begins with the
        // title and the later ones with the print date.
        EXPECT_TRUE(page.startsWith(Squeezed(i == 0 ? QStringLiteral("はなきろ") : QStringLiteral("印刷："))));
        EXPECT_TRUE(page.endsWith(Squeezed(QStringLiteral("－ %1 －").arg(i + 1)))) << page.toStdString();
        all += page;
    }
    // Every day once, in order, with its date on the same page.
    qsizetype at = 0;
    for (int n = 1; n <= 60; ++n) {
        const QString day = Squeezed(QStringLiteral("日記%1").arg(n, 2, 10, QChar(u'0')));
        // The search starts behind the previous mark, so a day printed out of order is not found.
        // The count over the whole text then rules out a second copy.
        const qsizetype found = all.indexOf(day, at);
        ASSERT_GE(found, 0) << n;
        EXPECT_EQ(all.count(day), 1) << n;
        at = found + day.size();
        // Days 32 to 60 belong to February: 32 becomes 2024年02月01日.
        const QString date = n <= 31 ? QStringLiteral("2024年01月%1日").arg(n, 2, 10, QChar(u'0'))
                                     : QStringLiteral("2024年02月%1日").arg(n - 31, 2, 10, QChar(u'0'));
        int pagesWithBoth = 0;
        // Adds one for a page that holds both the mark and its date. A record split at the page
        // end would leave the two on different pages and the sum at 0.
        for (const QString& page : texts) pagesWithBoth += page.contains(day) && page.contains(Squeezed(date));
        EXPECT_EQ(pagesWithBoth, 1) << n;
    }
}

TEST_F(ReportRenderTest, AMemoLongerThanAPageGoesOnOverPagesUnderThePageHeader) {
    QStringList lines;
    // Three digits keep the line texts distinct, so that none is found inside another.
    for (int n = 1; n <= 150; ++n) lines << QStringLiteral("第%1行").arg(n, 3, 10, QChar(u'0'));
    AddDay(2024, 3, 1, QStringLiteral("前の日"));
    AddDay(2024, 3, 2, lines.join(QStringLiteral("\r\n")));
    AddDay(2024, 3, 3, QStringLiteral("次の日"));
    DiaryLayout(*report_, false);
    int pages = 0;
    const std::vector<QString> texts = ExportAndRead(pages);
    ASSERT_GE(pages, 3);
    QString all;
    for (int i = 0; i < pages; ++i) {
        const QString& page = texts[static_cast<std::size_t>(i)];
        // The first page begins with the title and is left out here.
        if (i > 0) {
            EXPECT_TRUE(page.startsWith(Squeezed(QStringLiteral("印刷：")))) << page.toStdString();
        }
        EXPECT_TRUE(page.endsWith(Squeezed(QStringLiteral("－ %1 －").arg(i + 1))));
        all += page;
    }
    qsizetype at = all.indexOf(Squeezed(QStringLiteral("前の日")));
    ASSERT_GE(at, 0);
    for (const QString& line : lines) {
        const qsizetype found = all.indexOf(Squeezed(line), at);
        // Each line has to start behind the one before it, which together with the count below
        // shows that no line is lost, repeated or moved at a page break.
        ASSERT_GT(found, at) << line.toStdString();
        EXPECT_EQ(all.count(Squeezed(line)), 1) << line.toStdString();
        at = found;
    }
    // The record after the long one goes on behind its last line.
    EXPECT_GT(all.indexOf(Squeezed(QStringLiteral("次の日"))), at);
    // The memo's frame closes on every page it covers.
    for (int i = 1; i < report_->PreparedPages().Count(); ++i) {
        int frameLines = 0;
        for (const TPreparedItem& item : report_->PreparedPages().Page(i).Items) {
            // Each matching line adds one. Four sides make a closed frame, and more are allowed
            // because other framed memos may share the page.
            frameLines += item.Kind == TPreparedItem::TKind::Line && item.LineWidth == 1;
        }
        EXPECT_GE(frameLines, 4) << i;
    }
}

TEST_F(ReportRenderTest, APictureObjectPrintsTheGraphicFieldOfEachRecord) {
    AddDay(2024, 3, 1, QStringLiteral("赤"), Jpeg(120, 80, Qt::red));
    AddDay(2024, 3, 2, QStringLiteral("なし"));
    AddDay(2024, 3, 3, QStringLiteral("青"), Jpeg(60, 90, Qt::blue));
    DiaryLayout(*report_, false);
    // The band is changed in place within the page, so the picture added below becomes part of the
    // layout that is exported.
    TReportBand& days = *report_->Pages().front().FindBand(QStringLiteral("MasterData1"));
    TReportObject picture;
    picture.Kind = TReportObjectKind::Picture;
    picture.Name = QStringLiteral("Picture1");
    picture.Left = 151.18;
    picture.Top = 40;
    picture.Width = 200;
    picture.Height = 100;
    picture.DataSetName = QStringLiteral("frxDBDatasetDiary");
    picture.DataField = QStringLiteral("Picture");
    days.Objects.push_back(picture);
    const std::string file = Path("pictures.pdf");
    report_->ExportToPdf(QString::fromStdString(file));
    // Three records but two images: a day without a picture prints none and is no error.
    EXPECT_EQ(PdfImageCount(file), 2);
    // Scaled into the box with its shape kept.
    std::vector<QRectF> boxes;
    for (const TPreparedItem& item : report_->PreparedPages().Page(0).Items) {
        if (item.Kind == TPreparedItem::TKind::Image) boxes.push_back(item.Rect);
    }
    ASSERT_EQ(boxes.size(), 2u);
    // The box is 200 by 100. A picture of 120 by 80 is limited by its height, 100 / 80 = 1.25, and
    // becomes 150 by 100. The one of 60 by 90 is scaled by 100 / 90 and becomes 66.67 by 100.
    EXPECT_NEAR(boxes[0].width(), 150, 0.01);
    EXPECT_NEAR(boxes[0].height(), 100, 0.01);
    EXPECT_NEAR(boxes[1].width(), 66.67, 0.01);
}

TEST_F(ReportRenderTest, AHiddenBandPrintsItsChildOnlyWhenAskedTo) {
    AddDay(2024, 3, 1, QStringLiteral("一日目"));
    AddDay(2024, 3, 2, QStringLiteral("二日目"));
    for (const bool childIfInvisible : {true, false}) {
        // The layout is built anew in each round, which also removes the child band and the hidden
        // state left by the previous one.
        DiaryLayout(*report_, false);
        TReportPage& page = report_->Pages().front();
        TReportBand child = Band(TReportBandKind::Child, QStringLiteral("Child1"), 20);
        // The text is fixed, so the number of times it occurs is the number of times the band
        // printed.
        child.Objects.push_back(Memo(QStringLiteral("Note"), 0, 0, 200, 18.9, QStringLiteral("子バンド")));
        page.Bands.push_back(child);
        // Looked up after the child band is added, since push_back may move the bands and leave an
        // earlier pointer invalid.
        TReportBand& days = *page.FindBand(QStringLiteral("MasterData1"));
        days.ChildName = QStringLiteral("Child1");
        days.PrintChildIfInvisible = childIfInvisible;
        report_->PrepareReport();
        // Two days give two children, whatever the flag says, as long as the master band is
        // visible.
        EXPECT_EQ(Occurrences(PreparedTexts()[0], QStringLiteral("子バンド")), 2) << "visible";
        days.Visible = false;
        report_->PrepareReport();
        // With the master hidden, the child still prints for both records if asked to, and
        // otherwise not at all. The master's own text is gone in both cases.
        EXPECT_EQ(Occurrences(PreparedTexts()[0], QStringLiteral("子バンド")), childIfInvisible ? 2 : 0);
        EXPECT_EQ(Occurrences(PreparedTexts()[0], QStringLiteral("一日目")), 0);
    }
}

TEST_F(ReportRenderTest, UnknownDataSetsAndFieldsFailThePreparation) {
    AddDay(2024, 3, 1, QStringLiteral("一日目"));
    struct Case {
        const char* name;
        QString text;
        QString bandDataSet;
    };
    const Case cases[] = {
        {"unknown data set in a memo", QStringLiteral("[NoSuchData.\"Diary\"]"), QStringLiteral("frxDBDatasetDiary")},
        {"unknown field", QStringLiteral("[frxDBDatasetDiary.\"NoSuchField\"]"), QStringLiteral("frxDBDatasetDiary")},
        {"no data set or field", QStringLiteral("[Nothing]"), QStringLiteral("frxDBDatasetDiary")},
        {"unknown data set of a band", QStringLiteral("text"), QStringLiteral("NoSuchData")},
    };
    for (const Case& c : cases) {
        DiaryLayout(*report_, false);
        // A good preparation comes first, so that there are prepared pages when the next one
        // fails. The check for Empty below then shows that a failure leaves no pages from the
        // earlier run.
        report_->PrepareReport();
        TReportBand& days = *report_->Pages().front().FindBand(QStringLiteral("MasterData1"));
        // Objects[1] is the diary text of DiaryLayout. The cases that test the text keep the
        // band's usual data set, so the failure can come from the expression alone.
        days.Objects[1].Text = c.text;
        days.DataSetName = c.bandDataSet;
        EXPECT_THROW(report_->PrepareReport(), EReportError) << c.name;
        EXPECT_TRUE(report_->PreparedPages().Empty()) << c.name;
    }
}

TEST_F(ReportRenderTest, AnEmptyRangePrintsTheFramePageOnly) {
    DiaryLayout(*report_, true);
    int pages = 0;
    // No day has been added, so the data bands have no records to print.
    const std::vector<QString> texts = ExportAndRead(pages);
    ASSERT_EQ(pages, 1);
    // Compares the whole text of the page, so any output from the master or detail band would fail
    // it. The order is title, page header, page footer.
    EXPECT_EQ(texts[0], Squeezed(QStringLiteral("はなきろ － 日記＋金銭の印刷印刷：") + ToQString(DateToStr(kPrintDay)) +
                                 QStringLiteral("－ 1 －")));
}

// Each memo's lines lie inside its frame less its gaps, with the line
// heights of the fonts that draw them: a memo of fixed height whose text is
// taller gets a smaller font (and, where the smaller font needs them, fewer
// lines), never a cut; a stretching memo keeps its font and grows.
TEST_F(ReportRenderTest, TextFitsItsFrameAndIsMadeSmallerOnlyWhereItWouldNot) {
    const struct {
        const char* name;
        const char16_t* text;
        const char16_t* font;
        double width, height;
        bool stretch;
        // Unshrunk text has a height of 15, so an upper limit below 15 demands a smaller font and
        // 15 for both demands none. For three lines in a box of 18.9, gaps of 2 above and below
        // leave 14.9, or about 4.97 a line, which the range 2 to 6 allows for.
        double smallest, largest;  // the font height printed
        int lines;
    } cases[] = {
        {"room to spare", u"一行の文", u"ＭＳ 明朝", 100, 30, false, 15, 15, 1},
        {"a row of the cash book", u"携帯電話", u"ＭＳ 明朝", 98.27, 18.9, false, 12, 14.95, 1},
        {"three lines in the room of one", u"一行目\n二行目\n三行目", u"ＭＳ 明朝", 100, 18.9, false, 2, 6, 3},
        {"a date too wide in a wider font", u"2024年05月01日 (水)", u"DejaVu Serif", 151.18, 18.9, false, 5, 14.5, 1},
        {"a stretching memo", u"一行目\n二行目\n三行目", u"ＭＳ 明朝", 100, 18.9, true, 15, 15, 3},
    };
    TReportPage& page = report_->Pages().front();
    for (const auto& c : cases) {
        // The bands name no data set and print once each, so there is one memo on the page for
        // each case.
        TReportBand band = Band(TReportBandKind::MasterData, QString::fromLatin1(c.name), 60);
        band.Stretched = true;
        TReportObject memo = Memo(QStringLiteral("Memo"), 10, 5, c.width, c.height, QString::fromUtf16(c.text));
        memo.Font.Name = QString::fromUtf16(c.font);
        memo.Stretch = c.stretch;
        band.Objects.push_back(memo);
        page.Bands.push_back(band);
    }
    report_->PrepareReport();
    // With all the bands on one page, the items stand in the order of the cases.
    ASSERT_EQ(report_->PreparedPages().Count(), 1);
    const TPreparedPage& prepared = report_->PreparedPages().Page(0);
    // The pointers lead into the prepared page and hold until the report is prepared again.
    std::vector<std::vector<const TPreparedItem*>> memos;  // the text lines of each memo, in case order
    for (const TPreparedItem& item : prepared.Items) {
        if (item.Kind != TPreparedItem::TKind::Text) continue;
        // Lines of one memo carry the same Box and stand next to each other, so a new Box starts
        // the next memo. The test for an empty list has to come first, because back() needs an
        // element.
        if (memos.empty() || memos.back().front()->Box != item.Box) memos.emplace_back();
        memos.back().push_back(&item);
    }
    ASSERT_EQ(memos.size(), std::size(cases));
    for (std::size_t i = 0; i < memos.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<const TPreparedItem*>& lines = memos[i];
        QString printed;
        for (const TPreparedItem* line : lines) printed += line->Text;
        // The printed lines joined together must give the text without its breaks, which shows
        // that making it fit has cut nothing.
        EXPECT_EQ(printed, QString::fromUtf16(c.text).remove(u'\n'));
        EXPECT_EQ(static_cast<int>(lines.size()), c.lines);
        const QRectF box = lines.front()->Box;
        EXPECT_NEAR(box.width(), c.width, 0.001);
        // A stretching memo grows beyond the height it was given, so just its width is compared.
        if (!c.stretch) {
            EXPECT_NEAR(box.height(), c.height, 0.001);
        }
        // The frame less a gap of 2 on each side, widened by 0.01 for rounding.
        const QRectF inside = box.adjusted(2 - 0.01, 2 - 0.01, -2 + 0.01, -2 + 0.01);
        for (const TPreparedItem* line : lines) {
            // The font is made smaller for the memo as a whole and not line by line.
            EXPECT_EQ(line->Font.Height, lines.front()->Font.Height);
            EXPECT_GE(line->Font.Height, c.smallest);
            EXPECT_LE(line->Font.Height, c.largest);
            const QRectF at = TextItemLine(*line);
            EXPECT_TRUE(inside.contains(at)) << line->Text.toStdString() << " at " << at.top() << ".." << at.bottom()
                                             << " in " << inside.top() << ".." << inside.bottom();
        }
    }
}

// Characters whose glyph the layouts' font shares with another character
// (the horizontal bar, the full-width tilde, yen, pound and cent signs and
// not sign, the half-width middle dot) come back from the PDF file as
// written, beside the characters they share with and the ideographs that
// other fonts share with radicals.
TEST_F(ReportRenderTest, ThePdfTextLayerGivesBackCharactersThatShareAGlyph) {
    const QString texts[] = {QStringLiteral("10時―12時 昼食￥980 14時～15時"),
                             QStringLiteral("￢￡￠･〜—¥ 日月金食入文長 〜～")};
    TReportBand band = Band(TReportBandKind::MasterData, QStringLiteral("MasterData1"), 60);
    for (int i = 0; i < 2; ++i) {
        // The tops are 5 and 30 and each memo is 18.9 high, so the two do not overlap and both end
        // inside the band's 60.
        band.Objects.push_back(Memo(QStringLiteral("Memo%1").arg(i + 1), 10, 5 + 25 * i, 400, 18.9, texts[i]));
    }
    report_->Pages().front().Bands.push_back(band);
    const std::string file = Path("shared.pdf");
    report_->ExportToPdf(QString::fromStdString(file));
    ASSERT_EQ(report_->PreparedPages().Count(), 1);
    const TPreparedPage& page = report_->PreparedPages().Page(0);
    // Checked before the PDF file is read: the prepared page has both texts unchanged and
    // unbroken, so a difference found below arises in writing or reading the file.
    ASSERT_EQ(page.Texts(), QStringList(std::begin(texts), std::end(texts)));
    const std::vector<std::vector<TPdfWord>> words = PdfWords(file);
    ASSERT_EQ(words.size(), 1u);
    std::vector<std::string> stray;
    EXPECT_EQ(PdfTextOfItems(page, words[0], stray), Utf8(page.Texts()));
    // The call above fills stray, which has to come back empty in addition to the texts being
    // equal.
    EXPECT_EQ(stray, std::vector<std::string>());
}

// Every character of the Windows Japanese code page that a diary text can
// hold (all but the control characters, the blanks and the user-defined
// area, which no font draws, and the brackets, which open an expression in
// a memo's text), printed in each font the layouts name, comes back from the
// PDF file's text layer exactly as written.
TEST_F(ReportRenderTest, EveryCharacterOfTheCodePageComesBackFromThePdfTextLayer) {
    QString all;
    // The target encoding comes first in iconv_open. Naming the byte order keeps a byte order mark
    // out of the result, which is read below as char16_t on a little-endian machine.
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Converts one character given as one or two bytes and adds it to all if a diary text can hold
    // it and it is not there yet.
    const auto add = [&](std::initializer_list<int> Bytes) {
        char in[2];
        std::size_t inLeft = 0;
        for (int b : Bytes) in[inLeft++] = static_cast<char>(b);
        char16_t out[2] = {};
        char* ip = in;
        char* op = reinterpret_cast<char*>(out);
        std::size_t outLeft = sizeof(out);
        // Puts the converter back into its first state, so a sequence refused earlier has no
        // effect on this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Skips byte sequences that are invalid or incomplete, such as a lead byte by itself. The
        // output has room for two units, so outLeft is 2 when exactly one was written.
        if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1) || outLeft != 2) return;
        const QChar c(out[0]);
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_PrivateUse) return;
        if (c == u'[' || c == u']') return;
        // Some characters have more than one code in this code page and are kept once.
        if (!all.contains(c)) all += c;
    };
    // This range includes lead bytes, which the converter refuses when they stand alone.
    for (int b = 0x21; b <= 0xDF; ++b) add({b});
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        // In this code page 0xA0 to 0xDF do not begin a two-byte character; the half-width
        // katakana there were added by the loop above.
        if (lead >= 0xA0 && lead <= 0xDF) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) add({lead, trail});
    }
    iconv_close(cd);
    // Keeps the test from passing on an empty or much reduced set of characters.
    ASSERT_GT(all.size(), 7000);

    // A band holds 20 lines of 40 characters, so a text of more than 7000 characters is spread
    // over at least nine bands that can move to further pages.
    constexpr int kPerLine = 40, kLinesPerBand = 20;
    QStringList lines;
    for (qsizetype at = 0; at < all.size(); at += kPerLine) lines << all.mid(at, kPerLine);
    for (const char16_t* font : {u"ＭＳ 明朝", u"ＭＳ ゴシック", u"ＭＳ Ｐ明朝", u"ＭＳ Ｐゴシック"}) {
        SCOPED_TRACE(QString::fromUtf16(font).toStdString());
        // A new report for each font drops the bands of the previous one. It needs no data sets,
        // since these bands name none.
        report_ = std::make_unique<TReport>(nullptr);
        for (qsizetype first = 0; first < lines.size(); first += kLinesPerBand) {
            TReportBand band = Band(TReportBandKind::MasterData, QStringLiteral("MasterData%1").arg(first), 20 * kLinesPerBand);
            // The last band may have fewer lines, so the end is limited to the number of lines.
            for (qsizetype i = first; i < std::min(lines.size(), first + kLinesPerBand); ++i) {
                TReportObject memo = Memo(QStringLiteral("Memo%1").arg(i), 10, 20.0 * (i - first), 700, 20, lines[i]);
                memo.Font.Name = QString::fromUtf16(font);
                // Without wrapping a memo stays one line and one prepared text, which the
                // comparison with lines after the loop depends on.
                memo.WordWrap = false;
                band.Objects.push_back(memo);
            }
            report_->Pages().front().Bands.push_back(band);
        }
        const std::string file = Path("code-page.pdf");
        report_->ExportToPdf(QString::fromStdString(file));
        const std::vector<std::vector<TPdfWord>> words = PdfWords(file);
        // An assertion, because words is indexed by page below.
        ASSERT_EQ(static_cast<int>(words.size()), report_->PreparedPages().Count());
        QStringList printed;
        for (int p = 0; p < report_->PreparedPages().Count(); ++p) {
            const TPreparedPage& page = report_->PreparedPages().Page(p);
            printed << page.Texts();
            std::vector<std::string> stray;
            EXPECT_EQ(PdfTextOfItems(page, words[static_cast<std::size_t>(p)], stray), Utf8(page.Texts())) << "page " << p;
            EXPECT_EQ(stray, std::vector<std::string>()) << "page " << p;
        }
        // The texts gathered over the pages must equal the lines in number, order and content, so
        // no memo is lost or repeated where a page ends.
        EXPECT_EQ(printed, lines);
    }
}

TEST(ReportTextTest, DateDisplayFormats) {
    const TDateTime day = EncodeDate(2024, 3, 1);  // a Friday
    // Both kinds of quotes mark literal text. The codes aaa and aaaa give the Japanese weekday,
    // short and long, while ddd and dddd give the English one, and mmm and mmmm the English month.
    const struct {
        const char16_t* format;
        const char16_t* expected;
    } cases[] = {
        {u"yyyy\"年\"mm\"月\"dd\"日 (\"aaa\")\"", u"2024年03月01日 (金)"},
        {u"yy'.'m'.'d", u"24.3.1"},
        {u"d mmm yyyy, dddd", u"1 Mar 2024, Friday"},
        {u"aaaa", u"金曜日"},
        {u"ddd mmmm", u"Fri March"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDisplayDate(QString::fromUtf16(c.format), day), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.format).toStdString();
    }
    // This date is day 0 of TDateTime and a Saturday. The next one is day -6, a Sunday: a
    // remainder of a negative number is negative in C++, so the weekday has to be brought back
    // into range before 1899-12-30.
    EXPECT_EQ(FormatDisplayDate(QStringLiteral("aaa"), EncodeDate(1899, 12, 30)), QStringLiteral("土"));
    EXPECT_EQ(FormatDisplayDate(QStringLiteral("aaa"), EncodeDate(1899, 12, 24)), QStringLiteral("日"));
}

}  // namespace
}  // namespace report_test
