// The main window's picture panel, summary-word editor and print items
// wired to the data module: what a load, a clear and a rotation leave in
// the diary record, the editor refreshing the cash grid's list, and the
// print menu opening its dialog and printing through the report.
#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>

#include <functional>

#include "app/his_edit/his_edit_form.h"
#include "app/pictures/gazou_kensaku_form.h"
#include "app/pictures/gazou_size_form.h"
#include "app/printing/print_diary_form.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/values/stream.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/data/db_image.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/graphics/picture.h"
#include "platform/ui/report/report.h"
#include "platform/ui/text/qt_text.h"
#include "tests/app/window_fixture.h"

namespace hanakiro_test {
namespace {

using namespace platform;

// Runs Action on the modal window that the next call opens.
void OnNextModal(std::function<void(QWidget*)> Action) {
    // A zero timer fires only once an event loop runs, which is the loop of the modal dialog that
    // the next call blocks in. OnNextModal must therefore come before that call. Action gets null
    // if no modal widget is active by then, so the callers check their cast.
    QTimer::singleShot(0, [Action] { Action(QApplication::activeModalWidget()); });
}

// The result is the whole file image as it would lie on disk. JPEG is lossy, so tests compare
// these bytes with each other and check pixels only roughly.
QByteArray Encoded(const QImage& Image, const char* Format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Image.save(&buffer, Format);
    return bytes;
}

// A picture whose left half is red and right half blue.
QImage TwoColours(int Width, int Height) {
    // RGB32 has no transparency, so only the two colours count. With Width 40, columns 0 to 19 are
    // painted red over the blue fill and 20 to 39 stay blue.
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width / 2; ++x) image.setPixelColor(x, y, Qt::red);
    }
    return image;
}

// Drives the picture, word and print commands of a shown main window and reads their effect from
// the diary record. Pictures pass as raw bytes, so a test can tell a file stored unchanged from
// one encoded again.
class MainWindowFeaturesTest : public WindowTest {
protected:
    void SetUp() override {
        Start();
        Show();
    }
    QString WriteFile(const QString& Name, const QByteArray& Bytes) {
        const QString path = profile_.Root() + "/" + Name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Bytes);
        // The file closes when it goes out of scope here, so its bytes are written out before the
        // caller hands the path on.
        return path;
    }
    QByteArray StoredPicture() {
        auto* field = dynamic_cast<TBlobField*>(Diary().FieldByName(u"Picture"));
        // A null field reads as an empty array, which is what the clear test expects for a day
        // without a picture. The field's current value is read, so a change still waiting for its
        // Post shows too.
        if (field == nullptr || field->IsNull()) return QByteArray();
        TMemoryStream stream;
        field->SaveToStream(stream);
        // The array takes its own copy of the memory and so may outlive the stream.
        return QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.Size()));
    }
    // Puts Bytes into the current record and posts it, so a test starts from a record that is not
    // being edited. An edit found open after the next command was then begun by that command.
    void StorePicture(const QByteArray& Bytes) {
        Diary().Edit();
        TMemoryStream stream;
        stream.WriteBuffer(Bytes.constData(), static_cast<int32_t>(Bytes.size()));
        // Writing leaves the position behind the last byte; the rewind lets the field load from
        // the first.
        stream.SetPosition(0);
        dynamic_cast<TBlobField*>(Diary().FieldByName(u"Picture"))->LoadFromStream(stream);
        Diary().Post();
    }
    // Loads File answering the size dialog with the resize choice at Width
    // (0: the original size) or with Cancel.
    void Load(const QString& File, int Width, bool Ok = true) {
        dialogs_.OpenFile = FromQString(File);
        // The answers are queued before the click handler starts, because the handler does not
        // return until the size dialog has closed. An exception from the handler leaves through
        // Load, so a test can expect it there.
        OnNextModal([this, Width, Ok](QWidget* Modal) {
            auto* size = qobject_cast<hanakiro::TFormGazouSize*>(Modal);
            ASSERT_NE(size, nullptr);
            // The labels and the choice are noted before anything is changed, so they show the
            // state in which the dialog opened.
            sizeLabels_ = size->LabelOriginalWidth->text() + "/" + size->LabelOriginalHeight->text();
            openedWithOriginal_ = size->RadioButtonOriginalSize->isChecked();
            (Width > 0 ? size->RadioButtonResize : size->RadioButtonOriginalSize)->setChecked(true);
            if (Width > 0) size->SpinEditDestWidth->setValue(Width);
            (Ok ? size->ButtonOK : size->ButtonCancel)->click();
        });
        Form().BitBtnGazouLoadClick();
    }

    // Original width and height as the dialog showed them, joined by a slash; the fixture keeps
    // them from the last Load.
    QString sizeLabels_;
    bool openedWithOriginal_ = false;
};

// The cases build on each other and must keep their order. The first scales 3000x2000 to width
// 1024: 2000 * 1024 / 3000 = 682.67, stored as 682. The second is narrower than 1024 and is not
// enlarged, so its bytes stay as they are. The third chooses the original size, which is why the
// dialog opens with that choice in the fourth.
TEST_F(MainWindowFeaturesTest, ALoadStoresTheScaledJpegOrTheFilesOwnBytesWithoutPosting) {
    const struct {
        const char* name;
        QSize size;
        int width;  // 0: original size
        QSize stored;
        bool ownBytes;
        bool opensWithOriginal;  // the choice the dialog opens with (the last one made)
    } cases[] = {
        {"big.jpg", {3000, 2000}, 1024, {1024, 682}, false, false},
        {"small.jpg", {800, 600}, 1024, {800, 600}, true, false},
        {"original.jpg", {3000, 2000}, 0, {3000, 2000}, true, false},
        {"after-original.jpg", {800, 600}, 0, {800, 600}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = Encoded(TwoColours(c.size.width(), c.size.height()), "JPG");
        Load(WriteFile(c.name, file), c.width);
        EXPECT_EQ(sizeLabels_, QString("%1 ピクセル/%2 ピクセル").arg(c.size.width()).arg(c.size.height()));
        EXPECT_EQ(openedWithOriginal_, c.opensWithOriginal);
        EXPECT_EQ(Diary().State(), dsEdit);  // the record is posted when the user moves on
        // No override cursor may be left once the load has returned.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // Posting ends this case's edit, so the next one starts from a posted record, and the
        // checks below read what was really kept.
        Diary().Post();
        const QByteArray stored = StoredPicture();
        // A scaled picture is encoded anew, so only its size and its leading JPEG marker can be
        // checked.
        if (c.ownBytes) {
            EXPECT_EQ(stored, file);
        }
        EXPECT_EQ(QImage::fromData(stored).size(), c.stored);
        EXPECT_TRUE(stored.startsWith("\xFF\xD8"));  // JPEG
        EXPECT_EQ(Form().SrcImageFilename, FromQString(profile_.Root() + "/" + c.name));
    }
}

// The PNG is 2000 pixels wide and the chosen width is 1024, so it needs scaling and cannot be
// stored with its own bytes. The exception must leave no edit open, the earlier picture in place
// and no override cursor behind.
TEST_F(MainWindowFeaturesTest, APngOnTheScaledPathFailsAndLeavesTheRecordAsItWas) {
    const QByteArray before = Encoded(TwoColours(40, 20), "JPG");
    StorePicture(before);
    const QString png = WriteFile("wide.png", Encoded(TwoColours(2000, 100), "PNG"));
    EXPECT_THROW(Load(png, 1024), EInvalidGraphic);
    EXPECT_EQ(Diary().State(), dsBrowse);
    EXPECT_EQ(StoredPicture(), before);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Cancel has two starting points. With no edit open, the record must be back in browse state; with
// text already typed, that edit belongs to the user and must stay open with its text.
TEST_F(MainWindowFeaturesTest, CancelKeepsTheStoredPictureAndTheTextTypedBefore) {
    for (const bool typedBefore : {false, true}) {
        SCOPED_TRACE(typedBefore ? "typed before" : "nothing typed");
        const QByteArray before = Encoded(TwoColours(40, 20), "JPG");
        StorePicture(before);
        if (typedBefore) {
            // This edit is open before the load starts, so cancelling the load must not cancel it.
            Diary().Edit();
            Diary().FieldByName(u"Diary")->SetAsString(u"書きかけ");
        }
        Load(WriteFile("other.jpg", Encoded(TwoColours(60, 30), "JPG")), 1024, false);
        EXPECT_EQ(Diary().State(), typedBefore ? dsEdit : dsBrowse);
        EXPECT_EQ(StoredPicture(), before);
        if (typedBefore) {
            EXPECT_EQ(Diary().FieldByName(u"Diary")->AsString(), u"書きかけ");
            // Posting shows that the text left in the open edit can still be saved.
            Diary().Post();
            EXPECT_EQ(Diary().FieldByName(u"Diary")->AsString(), u"書きかけ");
        }
    }
}

TEST_F(MainWindowFeaturesTest, ClearAsksAndYesLeavesNoPictureAfterThePost) {
    const QByteArray before = Encoded(TwoColours(40, 20), "JPG");
    // No runs first and must keep the picture; Yes must remove it.
    for (const int answer : {int(mrNo), int(mrYes)}) {
        SCOPED_TRACE(answer);
        // The picture is stored again each round, so neither round depends on what the other left.
        StorePicture(before);
        // Emptying the list makes the count below stand for this round's question alone.
        dialogs_.Shown.clear();
        dialogs_.Answers = {answer};
        Form().BitBtnGazouClearClick();
        ASSERT_EQ(dialogs_.Shown.size(), 1u);
        EXPECT_EQ(dialogs_.Shown[0].Text, u"保存されている画像を消去します。\r\nよろしいですか？");
        // Only an answer that changed the record leaves an edit to post; after No there may be
        // none.
        if (Diary().State() == dsEdit) Diary().Post();
        EXPECT_EQ(StoredPicture(), answer == mrYes ? QByteArray() : before);
    }
}

// A right turn makes 40x20 into 20x40 and brings the red left half to the top; the left turn
// undoes both. Samples lie a few pixels from the edges and need only exceed 200, since JPEG does
// not keep exact colours.
TEST_F(MainWindowFeaturesTest, RotatingRightThenLeftGivesBackTheOrientation) {
    StorePicture(Encoded(TwoColours(40, 20), "JPG"));
    Form().cxButtonRotate90Click();
    const QImage right = QImage::fromData(StoredPicture());
    ASSERT_EQ(right.size(), QSize(20, 40));
    EXPECT_GT(right.pixelColor(2, 2).red(), 200);      // the left half is on top
    EXPECT_GT(right.pixelColor(2, 37).blue(), 200);
    // The second turn starts from the result of the first, which has not been posted yet.
    Form().cxButtonRotate270Click();
    const QImage back = QImage::fromData(StoredPicture());
    ASSERT_EQ(back.size(), QSize(40, 20));
    EXPECT_GT(back.pixelColor(2, 10).red(), 200);
    EXPECT_GT(back.pixelColor(37, 10).blue(), 200);
    // Ends the edit the rotations began, so that the state check at the end can only see an edit
    // begun by the last click.
    Diary().Post();
    // No picture: nothing to turn and no edit begun.
    StorePicture(QByteArray());
    Form().cxButtonRotate90Click();
    EXPECT_EQ(Diary().State(), dsBrowse);
}

// The search window is not modal, so each click returns at once and no queued answer is needed.
// The same button opens the window and closes it again.
TEST_F(MainWindowFeaturesTest, ThePictureSearchButtonShowsTheSearchAtTheTopLeftAndClosesIt) {
    hanakiro::TFormGazouKensaku& search = Form().GazouKensakuDialog();
    Form().BitBtnGazouKensaku->click();
    EXPECT_TRUE(search.isVisible());
    EXPECT_FALSE(search.isModal());
    EXPECT_EQ(search.pos(), Form().frameGeometry().topLeft());
    Form().BitBtnGazouKensaku->click();
    EXPECT_FALSE(search.isVisible());
}

// Both ways into the editor must end alike: the grid column offers the new word, and the word file
// holds it. Each case sets word 1, so the second word replaces the first and the list has one
// entry both times.
TEST_F(MainWindowFeaturesTest, TheSummaryWordEditorFromButtonAndMenuRefreshesTheCashList) {
    const struct {
        const char* how;
        std::function<void()> open;
        QString word;
    } cases[] = {
        {"button", [this] { Form().BitBtnTekiyouListEdit->click(); }, QStringLiteral("昼食")},
        {"menu", [this] { Form().NTekiyouListEdit->trigger(); }, QStringLiteral("交通費")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The checks inside the queued action say nothing if it never runs; this flag shows that
        // it did.
        bool opened = false;
        // Capturing by reference works because c.open() returns only after the editor has closed,
        // while opened and c are still in scope.
        OnNextModal([&](QWidget* Modal) {
            auto* editor = qobject_cast<hanakiro::TFormHisEdit*>(Modal);
            ASSERT_NE(editor, nullptr);
            opened = true;
            editor->SetWord(1, c.word);
            editor->BitBtnClose->click();
        });
        c.open();
        EXPECT_TRUE(opened);
        EXPECT_EQ(Form().cxGridKinsen->ColumnItems(hanakiro::TFormHanakiro::KinsenTekiyouColumn), QStringList{c.word});
        QFile file(QString::fromStdString(Folder()) + "/TekiHist.items");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file is read as raw bytes, so both the ANSI encoding and the CR LF line end are
        // checked.
        EXPECT_EQ(file.readAll(), QByteArray::fromStdString(UnicodeToAnsi(FromQString(c.word)) + "\r\n"));
    }
}

TEST_F(MainWindowFeaturesTest, ThePrintMenuOpensItsVariantAndPrintsTheRangeThroughTheReport) {
    const QDate today = QDate::currentDate();
    // The test never sets dates in the dialog and relies on its opening range, which starts 31
    // days back: 3 days ago falls inside and 40 days ago outside.
    const QDate inRange = today.addDays(-3), outside = today.addDays(-40);
    AddDay(inRange.year(), inRange.month(), inRange.day(), u"範囲内の日記");
    AddDay(outside.year(), outside.month(), outside.day(), u"範囲外の日記");
    Pick(inRange.year(), inRange.month(), inRange.day());
    // The day chosen before printing is kept, to check after each variant that the diary has
    // returned to it.
    const TDateTime day = DiaryDay();
    ASSERT_EQ(day, EncodeDate(inRange.year(), inRange.month(), inRange.day()));
    const QString pdf = profile_.Root() + "/diary.pdf";
    QString printed;
    // The hook receives the prepared report in place of a preview window, collects the texts of
    // its pages and writes the PDF.
    const TReportPreviewHook previous = SetReportPreviewHook([&](TReport& Report) {
        for (int i = 0; i < Report.PreparedPages().Count(); ++i) printed += Report.PreparedPages().Page(i).Texts().join("|");
        Report.PreparedPages().ExportToPdf(pdf);
    });
    // The third variant has its own tag and caption but shows the title of the diary and cash
    // report, because without a template of its own it prints that built-in layout.
    const struct {
        QAction* item;
        int tag;
        const char16_t* caption;
        const char16_t* title;
    } cases[] = {
        {Form().NPrintDiary, 0, u"日記の印刷", u"はなきろ － 日記の印刷"},
        {Form().NPrintDiaryKinsen, 1, u"日記＋金銭の印刷", u"はなきろ － 日記＋金銭の印刷"},
        {Form().NPrintDiaryKinsenGazou, 3, u"日記＋金銭＋画像の印刷", u"はなきろ － 日記＋金銭の印刷"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // The text and the PDF of the previous variant are removed, so they cannot satisfy this
        // one's checks.
        printed.clear();
        QFile::remove(pdf);
        OnNextModal([&](QWidget* Modal) {
            auto* dialog = qobject_cast<hanakiro::TFormPrintDiary*>(Modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->Tag, c.tag);
            EXPECT_EQ(dialog->windowTitle(), QString::fromUtf16(c.caption));
            dialog->BitBtnDiaryPrint->click();
            dialog->BitBtn1->click();
        });
        c.item->trigger();
        EXPECT_TRUE(printed.contains(QString::fromUtf16(c.title))) << printed.toStdString();
        EXPECT_TRUE(printed.contains(QStringLiteral("範囲内の日記")));
        EXPECT_FALSE(printed.contains(QStringLiteral("範囲外の日記")));
        EXPECT_TRUE(QFile::exists(pdf));
        EXPECT_FALSE(Diary().Filtered());
        EXPECT_EQ(DiaryDay(), day);
    }
    // Reading the PDF back needs an external program, so this part is left out where it is not
    // installed. The file is the one written by the last variant.
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    if (!pdftotext.isEmpty()) {
        QProcess text;
        text.start(pdftotext, {pdf, "-"});
        ASSERT_TRUE(text.waitForFinished(30000));
        const QString out = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QStringLiteral("範囲内の日記"))) << out.toStdString();
    }
    // The hook refers to this test's local variables and has to be gone before they are.
    SetReportPreviewHook(previous);
}

TEST_F(MainWindowFeaturesTest, TheDesignItemOpensTheDesignerOnTheDiaryReport) {
    TReport* designed = nullptr;
    // The hook only notes which report the designer was asked to open; comparing addresses then
    // shows that it is the data module's own object, not a copy.
    const TReportDesignerHook previous = SetReportDesignerHook([&](TReport& Report) { designed = &Report; });
    Form().NPrintDesign->trigger();
    SetReportDesignerHook(previous);
    EXPECT_EQ(designed, Dtm().frxReportDiary);
}

}  // namespace
}  // namespace hanakiro_test
