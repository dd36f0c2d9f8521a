// Templates: a report written and read back has the same layout and prints
// the same text; files that are no template fail and leave the report as
// it was; the designer's edits saved to a file load back the same.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/ui/report/design/report_design_canvas.h"
#include "platform/ui/report/design/report_designer.h"
#include "platform/ui/report/output/report_preview.h"
#include "platform/ui/report/report_text.h"
#include "tests/platform/ui/report/report_layouts.h"
#include "tests/platform/ui/report/report_test_support.h"
#include "tests/platform/ui/support/qt_test_app.h"

namespace report_test {
namespace {

// The fixture keeps a report laid out over a small diary of two days with one cash line, in the
// scratch folder its base makes. The template tests write that report to a file, read it into a
// second report on the same data sets, and compare both the pages and the printed text. The
// designer and preview tests open their windows directly on report_, so an edit made through a
// window is checked in report_->Pages(). Each test starts from a freshly built report and may
// change it freely.
class ReportTemplateTest : public DiaryTablesTest {
protected:
    void SetUp() override {
        DiaryTablesTest::SetUp();
        AddDay(2024, 3, 1, QStringLiteral("朝から雨"));
        // The cash table is a detail of the diary, so the line lands on the day just posted. It
        // has to be added before the next AddDay moves the diary on.
        AddLine(u"昼食", 0, 800);
        AddDay(2024, 3, 2, QStringLiteral("散歩に出た"));
        report_ = std::make_unique<TReport>(nullptr);
        AddDataSets(*report_);
        // A fixed date instead of the day of the run; Loaded copies it, so a text that shows it
        // comes out the same in both reports.
        report_->SetReportDate(EncodeDate(2024, 3, 10));
        DiaryLayout(*report_, true);
    }
    void TearDown() override {
        // The report goes first, because the data sets it was given are destroyed by the base's
        // TearDown.
        report_.reset();
        DiaryTablesTest::TearDown();
    }
    // The second report gets the same data set objects and date as report_, so any difference in
    // its print can come only from what the file brought back.
    std::unique_ptr<TReport> Loaded(const QString& File) {
        auto report = std::make_unique<TReport>(nullptr);
        AddDataSets(*report);
        report->SetReportDate(report_->ReportDate());
        report->LoadFromFile(File);
        return report;
    }
    // Prepares the report afresh on each call, so the texts follow the layout as it stands now and
    // not an earlier preparation.
    static QStringList AllTexts(TReport& Report) {
        Report.PrepareReport();
        QStringList texts;
        for (int i = 0; i < Report.PreparedPages().Count(); ++i) texts += Report.PreparedPages().Page(i).Texts();
        return texts;
    }
    QString File(const char* Name) const { return QString::fromStdString(Path(Name)); }

    std::unique_ptr<TReport> report_;
};

// An attribute lost on the way would come back as its default, so a value left at the default
// would hide the loss from the comparison of pages.
TEST_F(ReportTemplateTest, ASavedTemplateLoadsBackTheSameLayoutAndPrintsTheSameText) {
    // Every attribute away from its default somewhere.
    TReportPage& page = report_->Pages().front();
    page.PaperWidth = 182;
    page.PaperHeight = 257;
    TReportObject& date = page.FindBand(QStringLiteral("MasterData1"))->Objects[0];
    date.Font = {QStringLiteral("Meiryo UI"), 13.5, true, true, true};
    date.VAlign = TReportVAlign::Bottom;
    date.WordWrap = false;
    date.FrameWidth = 2;
    // Characters that XML gives a meaning to, and a line break: writing must escape them and
    // reading must restore them for the pages to compare equal.
    date.Text += QStringLiteral("\n<&>\"'");
    TReportBand& days = *page.FindBand(QStringLiteral("MasterData1"));
    // The link to the child band is by name; the band called Child1 is appended to the page
    // further down.
    days.ChildName = QStringLiteral("Child1");
    days.PrintChildIfInvisible = true;
    TReportBand child = Band(TReportBandKind::Child, QStringLiteral("Child1"), 12);
    child.Visible = false;
    TReportObject picture;
    picture.Kind = TReportObjectKind::Picture;
    picture.Name = QStringLiteral("Picture1");
    picture.DataSetName = QStringLiteral("frxDBDatasetDiary");
    picture.DataField = QStringLiteral("Picture");
    picture.KeepAspectRatio = false;
    child.Objects.push_back(picture);
    // Growing the band list may move its bands, so days and date must not be used after this line.
    // The same holds for page once a second page is added below.
    page.Bands.push_back(child);
    report_->Pages().push_back(TReportPage{});
    report_->Pages().back().Name = QStringLiteral("Page2");
    report_->SetScript(QStringLiteral("begin\nend."));

    report_->SaveToFile(File("layout.fr3"));
    EXPECT_EQ(report_->FileName(), File("layout.fr3"));
    const auto loaded = Loaded(File("layout.fr3"));
    EXPECT_TRUE(loaded->Pages() == report_->Pages());
    EXPECT_EQ(loaded->Script(), report_->Script());
    EXPECT_EQ(loaded->FileName(), File("layout.fr3"));
    // Equal pages do not show that the loaded report finds its data, so both are printed too. The
    // 800 is the cash line's expense, which also rules out two empty lists being equal.
    const QStringList texts = AllTexts(*report_);
    EXPECT_EQ(AllTexts(*loaded), texts);
    EXPECT_TRUE(texts.contains(QStringLiteral("800")));
}

TEST_F(ReportTemplateTest, FilesThatAreNoTemplateFailAndKeepTheLayout) {
    // A copy, not a reference, since LoadFromFile works on the very pages it is compared with.
    const std::vector<TReportPage> before = report_->Pages();
    // The cases fail at different depths of reading. The last ones begin with a good root and
    // page, so a reader that filled the report as it went would already have changed the layout
    // when it met the error.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"not XML", "this is not a template"},
        {"another root", "<?xml version=\"1.0\"?><Other/>"},
        {"another version", "<VorkelReport Version=\"7\"><Page/></VorkelReport>"},
        {"no pages", "<VorkelReport Version=\"1\"><Script/></VorkelReport>"},
        {"a bad number", "<VorkelReport Version=\"1\"><Page PaperWidth=\"wide\"/></VorkelReport>"},
        {"an unknown band kind", "<VorkelReport Version=\"1\"><Page><Band Kind=\"Side\"/></Page></VorkelReport>"},
        {"cut off", "<VorkelReport Version=\"1\"><Page><Band Kind=\"Child\">"},
    };
    for (const auto& c : cases) {
        QFile file(File("bad.fr3"));
        // Every case reuses one file and must start it empty; otherwise the cut off text would be
        // followed by the tail of the longer case before it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        EXPECT_THROW(report_->LoadFromFile(File("bad.fr3")), EReportError) << c.name;
        EXPECT_TRUE(report_->Pages() == before) << c.name;
    }
    EXPECT_THROW(report_->LoadFromFile(File("missing.fr3")), EReportError);
    EXPECT_THROW(report_->SaveToFile(File("no-such-folder/x.fr3")), EReportError);
}

// Sends a left-button drag from one canvas point to another.
void Drag(QWidget* Canvas, QPointF From, QPointF To) {
    // sendEvent returns only after the canvas has handled the event, so the report can be checked
    // as soon as Drag returns. One move carries the whole distance.
    QMouseEvent press(QEvent::MouseButtonPress, From, Canvas->mapToGlobal(From), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(Canvas, &press);
    // A move is caused by no button, so the left one appears only among those held. The release is
    // the reverse: it names the left button and reports none held, the state after the event.
    QMouseEvent move(QEvent::MouseMove, To, Canvas->mapToGlobal(To), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Canvas, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, To, Canvas->mapToGlobal(To), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(Canvas, &release);
}

TEST_F(ReportTemplateTest, TheDesignerEditsMovesResizesAndSavesATemplateThatPrintsTheSame) {
    TReportDesignerWindow designer(*report_);
    TReportDesignCanvas* canvas = designer.Canvas();
    const int days = 3;  // title, header, footer, then the days
    // The later checks index the bands with days, so the test stops here if the layout's order
    // changes.
    ASSERT_EQ(report_->Pages().front().Bands[days].Name, QStringLiteral("MasterData1"));

    // Select the date memo by clicking it and move it 20 right, 4 down.
    const QRectF dateBox = canvas->ObjectRect(days, 0);
    Drag(canvas, dateBox.center(), dateBox.center() + QPointF(20, 4));
    EXPECT_EQ(designer.Selection().Band, days);
    EXPECT_EQ(designer.Selection().Object, 0);
    // One canvas pixel is one report unit here: from Left 0 and Top 6, the drag by 20 and 4 gives
    // 20 and 10.
    EXPECT_NEAR(report_->Pages().front().Bands[days].Objects[0].Left, 20, 0.01);
    EXPECT_NEAR(report_->Pages().front().Bands[days].Objects[0].Top, 10, 0.01);
    // Resize it by its lower right corner.
    const QRectF moved = canvas->ObjectRect(days, 0);
    Drag(canvas, moved.bottomRight() - QPointF(1, 1), moved.bottomRight() + QPointF(30, 10));
    // The drag starts 1 inside the corner and ends 30 right and 10 below it, so the size grows by
    // 31 and 11, to 182.18 by 29.9.
    EXPECT_NEAR(report_->Pages().front().Bands[days].Objects[0].Width, 151.18 + 31, 0.01);
    EXPECT_NEAR(report_->Pages().front().Bands[days].Objects[0].Height, 18.9 + 11, 0.01);
    // Make the band taller by its lower edge.
    const QRectF area = canvas->BandArea(days);
    Drag(canvas, QPointF(area.center().x(), area.bottom()), QPointF(area.center().x(), area.bottom() + 25));
    EXPECT_EQ(designer.Selection().Object, -1);
    // The lower edge was pulled down by 25, so a band 30 high becomes 55. Object -1 above means
    // the band is selected without any of its objects.
    EXPECT_NEAR(report_->Pages().front().Bands[days].Height, 55, 0.01);

    // Add a memo to the selected band and give it text, bold type and a frame.
    designer.AddMemo();
    // The new memo becomes the selection, and the property fields set below act on the selected
    // object.
    ASSERT_NE(designer.SelectedObject(), nullptr);
    designer.findChild<QPlainTextEdit*>(QStringLiteral("TextEdit"))->setPlainText(QStringLiteral("天気 [frxDBDatasetDiary.\"Weather\"]済"));
    designer.findChild<QCheckBox*>(QStringLiteral("Bold"))->setChecked(true);
    designer.findChild<QCheckBox*>(QStringLiteral("FrameBottom"))->setChecked(true);
    const TReportObject added = *designer.SelectedObject();
    EXPECT_EQ(added.Text, QStringLiteral("天気 [frxDBDatasetDiary.\"Weather\"]済"));
    EXPECT_TRUE(added.Font.Bold);
    EXPECT_EQ(added.Font.Name, QStringLiteral("ＭＳ 明朝"));
    EXPECT_EQ(added.Frame, fsBottom);
    designer.AddPicture();
    EXPECT_EQ(designer.SelectedObject()->Kind, TReportObjectKind::Picture);

    designer.SaveAs(File("designed"));  // the extension is added
    ASSERT_TRUE(QFile::exists(File("designed.fr3")));
    const auto loaded = Loaded(File("designed.fr3"));
    EXPECT_TRUE(loaded->Pages() == report_->Pages());
    const QStringList texts = AllTexts(*loaded);
    EXPECT_EQ(texts, AllTexts(*report_));
    // AddDay leaves Weather unset, so the bracketed expression prints as nothing and only the
    // space before it remains. The band prints once per day, hence two.
    EXPECT_EQ(texts.count(QStringLiteral("天気 済")), 2) << texts.join(u'|').toStdString();
}

// The rows of Image within Box that hold ink, as runs of neighbouring rows
// (the first and last row of each).
std::vector<std::pair<int, int>> InkRows(const QImage& Image, const QRect& Box) {
    // Box must lie within Image, as pixel() needs valid coordinates. Ink in rows 5, 6 and 9 gives
    // the runs (5, 6) and (9, 9).
    std::vector<std::pair<int, int>> runs;
    for (int y = Box.top(); y <= Box.bottom(); ++y) {
        bool ink = false;
        // Only pixels darker than mid grey count, so the faint edges of smoothed glyphs do not
        // join neighbouring lines into one run.
        for (int x = Box.left(); x <= Box.right() && !ink; ++x) ink = qGray(Image.pixel(x, y)) < 128;
        if (!ink) continue;
        if (!runs.empty() && runs.back().second == y - 1) runs.back().second = y;
        else runs.emplace_back(y, y);
    }
    return runs;
}

// The designer draws a memo whole: a text taller than its box is made
// smaller, as in print, not cut at the box.
TEST_F(ReportTemplateTest, TheDesignerShowsAMemoWholeInItsBox) {
    TReportBand& title = report_->Pages().front().Bands[0];
    ASSERT_EQ(title.Kind, TReportBandKind::ReportTitle);
    // The title already holds Memo1, so this memo is object 1 of band 0, the pair given to
    // ObjectRect below.
    title.Objects.push_back(Memo(QStringLiteral("ThreeLines"), 10, 2, 150, 40,
                                 QStringLiteral("一行目の文\n二行目の文\n三行目の文")));
    TReportDesignerWindow designer(*report_);
    TReportDesignCanvas* canvas = designer.Canvas();
    const QImage image = canvas->grab().toImage();
    // toAlignedRect rounds outwards, so a pixel the box covers only in part still counts as
    // inside.
    const QRect box = canvas->ObjectRect(0, 1).toAlignedRect();
    // The box and the empty band below it: all ink is inside the box, in
    // three lines of the same height (the lines' texts are alike), none cut.
    const std::vector<std::pair<int, int>> rows = InkRows(image, box.adjusted(2, -1, -2, 3));
    // The trim of 2 at either side matters: a dark vertical edge of the box would put ink in every
    // row and merge the lines into one run. On failure the message gives the last inked row, or -1
    // for none.
    ASSERT_EQ(rows.size(), 3u) << (rows.empty() ? -1 : rows.back().second);
    EXPECT_GE(rows.front().first, box.top());
    EXPECT_LE(rows.back().second, box.bottom());
    const int height = rows[0].second - rows[0].first;
    // The height is last row minus first, so 5 means at least six rows of ink.
    EXPECT_GE(height, 5);
    for (const auto& [first, last] : rows) EXPECT_NEAR(last - first, height, 1) << first << ".." << last;
}

// An object clicked with the mouse goes with the Delete key or the delete
// button; a band selected alone keeps its objects.
TEST_F(ReportTemplateTest, TheDesignerDeletesTheClickedObject) {
    TReportBand& title = report_->Pages().front().Bands[0];
    title.Objects.push_back(Memo(QStringLiteral("Misplaced"), 10, 2, 150, 40, QStringLiteral("置き違えたメモ")));
    TReportDesignerWindow designer(*report_);
    TReportDesignCanvas* canvas = designer.Canvas();
    // Reads the object names from the report at each call, so the checks see what was deleted
    // there and not just what the canvas shows.
    auto names = [&](int Band) {
        QStringList list;
        for (const TReportObject& object : report_->Pages().front().Bands[static_cast<std::size_t>(Band)].Objects) {
            list.push_back(object.Name);
        }
        return list;
    };
    const int days = 3;
    ASSERT_EQ(names(days), (QStringList{QStringLiteral("DiaryDate"), QStringLiteral("DiaryText")}));
    ASSERT_EQ(names(0), (QStringList{QStringLiteral("Memo1"), QStringLiteral("Misplaced")}));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->ObjectRect(0, 1).center().toPoint());
    EXPECT_EQ(designer.Selection().Band, 0);
    EXPECT_EQ(designer.Selection().Object, 1);
    QTest::keyClick(canvas, Qt::Key_Delete);
    EXPECT_EQ(names(0), QStringList{QStringLiteral("Memo1")});
    EXPECT_EQ(designer.Selection().Band, 0);
    // After a delete the selection falls back to the band, not to a neighbouring object; otherwise
    // a second Delete would take Memo1 as well.
    EXPECT_EQ(designer.Selection().Object, -1);
    // The band alone selected: Delete leaves it and its objects.
    QTest::keyClick(canvas, Qt::Key_Delete);
    EXPECT_EQ(names(0), QStringList{QStringLiteral("Memo1")});
    EXPECT_EQ(report_->Pages().front().Bands.size(), 5u);
    // The day's date memo, clicked, goes with the delete button.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->ObjectRect(days, 0).center().toPoint());
    EXPECT_EQ(designer.Selection().Object, 0);
    auto* deleteButton = designer.findChild<QPushButton*>(QStringLiteral("DeleteButton"));
    ASSERT_NE(deleteButton, nullptr);
    deleteButton->click();
    EXPECT_EQ(names(days), QStringList{QStringLiteral("DiaryText")});
    // The deleted memo printed the date, so no printed text may hold the year any more.
    EXPECT_EQ(AllTexts(*report_).filter(QStringLiteral("2024年")), QStringList());
}

TEST_F(ReportTemplateTest, ANewReportHasTheDesignersPaperAndMargins) {
    TReportDesigner defaults(nullptr);
    EXPECT_EQ(defaults.DefaultExtension, QStringLiteral("fr3"));
    TReportDesignerWindow designer(*report_);
    designer.NewReport();
    ASSERT_EQ(report_->Pages().size(), 1u);
    const TReportPage& page = report_->Pages().front();
    // A4 upright in millimetres.
    EXPECT_EQ(page.PaperWidth, 210);
    EXPECT_EQ(page.PaperHeight, 297);
    for (double margin : {page.LeftMargin, page.RightMargin, page.TopMargin, page.BottomMargin}) EXPECT_EQ(margin, 10);
    EXPECT_TRUE(page.Bands.empty());
    EXPECT_TRUE(report_->FileName().isEmpty());
}

TEST_F(ReportTemplateTest, ThePreviewPagesZoomsAndExportsThePreparedReport) {
    // With the fixture's two days this makes 28 of three lines or so, enough for the second page
    // that the paging checks need.
    for (int day = 3; day <= 28; ++day) AddDay(2024, 3, day, QStringLiteral("日記\n二行目\n三行目"));
    int shown = 0;
    // The hook receives the report from ShowReport and notes its page count. It captures a local
    // by reference, so the previous hook must be put back before the test ends.
    const TReportPreviewHook previous = SetReportPreviewHook([&](TReport& Report) {
        shown = Report.PreparedPages().Count();
    });
    report_->ShowReport();
    SetReportPreviewHook(previous);
    ASSERT_GE(shown, 2);

    // The preview shows the pages ShowReport has prepared; nothing prepares them again here.
    TReportPreview preview(*report_);
    auto* label = preview.findChild<QLabel*>(QStringLiteral("PageLabel"));
    // The label counts pages from 1, while PageIndex counts from 0.
    EXPECT_EQ(label->text(), QStringLiteral("1 / %1").arg(shown));
    QTest::mouseClick(preview.findChild<QPushButton*>(QStringLiteral("NextButton")), Qt::LeftButton);
    EXPECT_EQ(preview.PageIndex(), 1);
    QTest::mouseClick(preview.findChild<QPushButton*>(QStringLiteral("LastButton")), Qt::LeftButton);
    preview.SetPageIndex(shown + 5);
    // An index past the end is held at the last page: with 3 pages, asking for 8 gives 2, and the
    // label reads 3 / 3.
    EXPECT_EQ(preview.PageIndex(), shown - 1);
    EXPECT_EQ(label->text(), QStringLiteral("%1 / %1").arg(shown));
    preview.SetZoom(2);
    EXPECT_EQ(preview.Zoom(), 2);
    preview.ExportPdf(File("preview.pdf"));
    EXPECT_EQ(PdfPageCount(Path("preview.pdf")), shown);
    // Printing goes through a printer; here one that writes a PDF file.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(File("printed.pdf"));
    report_->Print(printer);
    EXPECT_EQ(PdfPageCount(Path("printed.pdf")), shown);
    // Export and print must give the same text page by page; PdfPageTexts drops white space, so
    // only the characters and their order count.
    EXPECT_EQ(PdfPageTexts(Path("printed.pdf")), PdfPageTexts(Path("preview.pdf")));
    platform_test::ProcessEvents();
}

}  // namespace
}  // namespace report_test
