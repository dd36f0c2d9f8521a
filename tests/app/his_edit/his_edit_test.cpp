// The summary-word list editor on a list file in a scratch folder: what it
// reads, the moves, deletion and drag and drop, and what OK and Cancel leave
// in the file and the main window's list.
#include <QApplication>
#include <QKeyEvent>
#include <QtTest/QTest>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include "app/his_edit/his_edit_form.h"
#include "platform/db/errors/db_errors.h"
#include "platform/ui/text/qt_text.h"

namespace {

using namespace platform;
using hanakiro::TekiListRows;
using hanakiro::TFormHisEdit;

// Each test gets its own scratch folder holding one list file. Open builds an editor on that
// folder, and its refresh callback records the words and the number of calls, so a test can
// compare the file and the main window's list separately.
class HisEditTest : public ::testing::Test {
protected:
    QString File() const { return QDir(dir_.path()).filePath(QStringLiteral("TekiHist.items")); }
    void WriteFile(const QByteArray& Bytes) {
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(Bytes);
    }
    QByteArray FileBytes() const {
        QFile file(File());
        // The marker keeps a missing file apart from an empty one in comparisons.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
    // Words as the file holds them: CP932, each ended by CR LF.
    static QByteArray Cp932Lines(const QStringList& Words) {
        std::string bytes;
        for (const QString& word : Words) bytes += UnicodeToAnsi(FromQString(word)) + "\r\n";
        return QByteArray::fromStdString(bytes);
    }
    static QStringList Numbered(int Count) {
        QStringList words;
        // Numbers are padded to two digits, so 1 gives 語01 and 50 gives 語50, and each line takes 6
        // bytes in the file.
        for (int n = 1; n <= Count; ++n) words << QStringLiteral("語%1").arg(n, 2, 10, QChar(u'0'));
        return words;
    }
    std::unique_ptr<TFormHisEdit> Open() {
        hanakiro::THisEditTargets targets;
        targets.TableFolder = FromQString(dir_.path());
        // The callback captures the fixture, so the editor must not outlive the test.
        targets.RefreshList = [this](const QStringList& Words) {
            refreshed_ = Words;
            ++refreshes_;
        };
        auto editor = std::make_unique<TFormHisEdit>(targets);
        editor->DoCreate();
        return editor;
    }
    // Both ends are included and rows count from 1, since row 0 is the heading. Row n therefore
    // matches index n - 1 of a word list.
    static QStringList Rows(TFormHisEdit& Editor, int From, int To) {
        QStringList words;
        for (int row = From; row <= To; ++row) words << Editor.Word(row);
        return words;
    }

    QTemporaryDir dir_;
    QStringList refreshed_;
    int refreshes_ = 0;
};

TEST_F(HisEditTest, SixtyLinesShowTheFirstFiftyAndOkWritesThoseInCp932WithCrLf) {
    QStringList words = Numbered(60);
    // In CP932 these second bytes are also the codes of the vertical bar and the backslash, so
    // code that treats single bytes as characters would damage the words.
    words[2] = QStringLiteral("ポ表ソ");  // trail bytes 0x7C, 0x5C and 0x5C
    WriteFile(Cp932Lines(words));
    auto editor = Open();
    EXPECT_EQ(editor->Word(0), QStringLiteral("　摘　要　リ　ス　ト"));
    EXPECT_EQ(Rows(*editor, 1, 50), words.mid(0, 50));
    editor->BitBtnCloseClick();
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(refreshed_, words.mid(0, 50));
    EXPECT_EQ(FileBytes(), Cp932Lines(words.mid(0, 50)));
}

TEST_F(HisEditTest, RowsEmptiedInTheMiddleDisappearAndTheOrderStays) {
    WriteFile(Cp932Lines(Numbered(6)));
    auto editor = Open();
    editor->SetWord(2, QString());
    editor->SetWord(5, QString());
    editor->BitBtnCloseClick();
    const QStringList kept = {QStringLiteral("語01"), QStringLiteral("語03"), QStringLiteral("語04"),
                              QStringLiteral("語06")};
    EXPECT_EQ(refreshed_, kept);
    EXPECT_EQ(FileBytes(), Cp932Lines(kept));
}

TEST_F(HisEditTest, UpAndDownSwapWithTheNeighbourExceptAtTheEnds) {
    WriteFile(Cp932Lines(Numbered(50)));
    auto editor = Open();
    const struct {
        int row;
        bool up;
        int current;
        // Zero can stand for no swap because row 0 is the heading and never takes part in one.
        int changedA, changedB;  // rows swapped (0: none)
    } cases[] = {
        {1, true, 1, 0, 0},   {3, true, 2, 2, 3},    {50, false, 50, 0, 0},
        {3, false, 4, 3, 4},  {49, false, 50, 49, 50}, {2, true, 1, 1, 2},
    };
    for (const auto& c : cases) {
        // The editor is shared by the cases and the swaps add up, so each case is compared with
        // the rows just before it, not with the file.
        const QStringList before = Rows(*editor, 1, 50);
        editor->SetCurrentRow(c.row);
        c.up ? editor->SBUpClick() : editor->SBDownClick();
        QStringList expected = before;
        // Rows count from 1 and the list from 0: moving row 3 up swaps rows 2 and 3, which are
        // indexes 1 and 2.
        if (c.changedA != 0) expected.swapItemsAt(c.changedA - 1, c.changedB - 1);
        EXPECT_EQ(Rows(*editor, 1, 50), expected) << c.row << (c.up ? " up" : " down");
        EXPECT_EQ(editor->CurrentRow(), c.current) << c.row << (c.up ? " up" : " down");
    }
}

TEST_F(HisEditTest, DeleteClosesUpAndClearsTheLastRow) {
    WriteFile(Cp932Lines(Numbered(50)));
    auto editor = Open();
    editor->SetCurrentRow(3);
    editor->SBDeleteClick();
    QStringList expected = Numbered(50);
    // Row 3 is index 2. 語04 moves up into row 3 and 語50 into row 49, and the appended empty word
    // stands for the cleared row 50.
    expected.removeAt(2);
    expected << QString();
    EXPECT_EQ(Rows(*editor, 1, 50), expected);
}

// Drags with the mouse inside the grid from one row's cell to another's.
void DragRow(TFormHisEdit& Editor, int From, int To) {
    QTableWidget* grid = Editor.ComboGridTekiList;
    QWidget* viewport = grid->viewport();
    auto centre = [&](int Row) { return grid->visualItemRect(grid->item(Row, 0)).center(); };
    const QPointF from = centre(From), to = centre(To);
    QMouseEvent press(QEvent::MouseButtonPress, from, viewport->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    // The pointer first moves 4 pixels towards the target and then jumps to its centre, so the
    // editor sees a drag begin near the press before it reaches the other row.
    for (const QPointF at : {from + QPointF(0, To < From ? -4 : 4), to}) {
        // A move event names no button as its cause but lists the left one as held, which is how
        // Qt reports a drag.
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, viewport->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
}

TEST_F(HisEditTest, DraggingARowMovesItsWordAndTheWordsBetweenCloseUp) {
    WriteFile(Cp932Lines(Numbered(6)));
    auto editor = Open();
    // The grid must be shown and laid out before the cell centres are read, and the height leaves
    // room for the rows used here.
    editor->resize(400, 800);
    editor->show();
    DragRow(*editor, 5, 2);
    EXPECT_EQ(editor->FRow, 5);
    // The word of row 5 lands in row 2 and the old rows 2 to 4 each go down by one. The next drag,
    // from 2 to 5, undoes exactly this.
    EXPECT_EQ(Rows(*editor, 1, 6), (QStringList{"語01", "語05", "語02", "語03", "語04", "語06"}));
    DragRow(*editor, 2, 5);
    EXPECT_EQ(Rows(*editor, 1, 6), (QStringList{"語01", "語02", "語03", "語04", "語05", "語06"}));
    DragRow(*editor, 3, 0);  // onto the header: nothing
    EXPECT_EQ(Rows(*editor, 1, 6), Numbered(6));
}

// A word still in the open cell editor counts as typed: the moves, the
// deletion and OK (from the keyboard, so the focus stays in the editor) work
// on it.
TEST_F(HisEditTest, AWordLeftInTheCellEditorIsMovedDeletedOrSavedAsTyped) {
    struct Case {
        const char* Name;
        QToolButton* TFormHisEdit::*Button;  // null: OK alone
        QStringList Expected;
    };
    const QString typed = QStringLiteral("昼食");
    // The typed word replaces B in row 2 before the button acts. Up then swaps it with A, down
    // swaps it with C, and delete removes it, so B must not come back in any case.
    const std::vector<Case> cases = {
        {"OK", nullptr, {"A", typed, "C"}},
        {"up", &TFormHisEdit::SBUp, {typed, "A", "C"}},
        {"down", &TFormHisEdit::SBDown, {"A", "C", typed}},
        {"delete", &TFormHisEdit::SBDelete, {"A", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(Cp932Lines({"A", "B", "C"}));
        auto editor = Open();
        editor->show();
        // The keys below go to the application's focus widget, which exists only while one of its
        // windows is active.
        QApplication::setActiveWindow(editor.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        QTableWidget* grid = editor->ComboGridTekiList;
        grid->setFocus();
        editor->SetCurrentRow(2);
        for (const QChar ch : typed) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            // The focus widget is looked up for every character, because the first one opens the
            // cell editor and the second has to go there.
            QApplication::sendEvent(QApplication::focusWidget(), &press);
        }
        // An editor that had already closed would have stored its word, and the case would then
        // test nothing special.
        ASSERT_NE(grid->indexWidget(grid->currentIndex()), nullptr) << "no cell editor";
        if (c.Button) QTest::mouseClick((*editor).*c.Button, Qt::LeftButton);
        // QPushButton's click runs the handler without moving the focus, so in the OK case the
        // cell editor is still open when saving starts.
        editor->BitBtnClose->click();
        EXPECT_EQ(FileBytes(), Cp932Lines(c.Expected));
        EXPECT_EQ(refreshed_, c.Expected);
    }
}

TEST_F(HisEditTest, CancelLeavesFileAndListAlone) {
    WriteFile(Cp932Lines(Numbered(3)));
    auto editor = Open();
    editor->SetWord(1, QStringLiteral("変更"));
    editor->BitBtnCancelClick();
    EXPECT_EQ(refreshes_, 0);
    EXPECT_EQ(FileBytes(), Cp932Lines(Numbered(3)));
}

TEST_F(HisEditTest, AnUnwritableFolderFailsAfterTheListIsRefreshed) {
    hanakiro::THisEditTargets targets;
    // This folder is never created, so there is no list to read and nowhere to write one. Opening
    // still succeeds with empty rows, and the failure comes only with OK.
    targets.TableFolder = FromQString(dir_.filePath(QStringLiteral("missing")));
    targets.RefreshList = [this](const QStringList& Words) { refreshed_ = Words; };
    TFormHisEdit lost(targets);
    lost.DoCreate();
    EXPECT_EQ(lost.Word(1), QString());
    lost.SetWord(1, QStringLiteral("語"));
    EXPECT_THROW(lost.BitBtnCloseClick(), EStreamError);
    EXPECT_EQ(refreshed_, QStringList{QStringLiteral("語")});
}

// A size limit on the files this process writes, which binds root as well:
// a write past it fails (EFBIG) as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. Once it is ignored, the write past the limit
        // returns an error that the code under test can handle.
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = Bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal handler, so the signal is never active while the
        // small limit still holds. The limit covers the whole process, so the object should live
        // only briefly.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
    bool ok_ = false;
};

TEST_F(HisEditTest, AWriteThatFailsPartWayKeepsTheOldFileByteForByte) {
    const QByteArray old = Cp932Lines(Numbered(3));
    WriteFile(old);
    auto editor = Open();
    // Every row is filled, at 11 bytes or more per line, so the new list passes the 16-byte limit
    // in its second line.
    for (int row = 1; row <= TekiListRows; ++row) editor->SetWord(row, QStringLiteral("新しい語%1").arg(row));
    {
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.Ok());
        // The failure is real: a file rewritten in place under the limit
        // keeps only its first 16 bytes.
        QFile inPlace(QDir(dir_.path()).filePath(QStringLiteral("in-place")));
        ASSERT_TRUE(inPlace.open(QIODevice::WriteOnly));
        inPlace.write(Cp932Lines(Numbered(50)));
        // The 300 bytes fit into QFile's buffer, so the error appears only when they are flushed
        // to the file.
        EXPECT_FALSE(inPlace.flush());
        inPlace.close();
        EXPECT_EQ(inPlace.size(), 16);
        // The trial file has to go, since the folder listing below expects the list file alone.
        inPlace.remove();

        EXPECT_THROW(editor->BitBtnCloseClick(), EStreamError);
    }
    // The old list is 18 bytes long, so even a cut at 16 bytes would show here.
    EXPECT_EQ(FileBytes(), old);
    // Hidden files are listed too, so a temporary file left behind by the failed save would be
    // noticed.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("TekiHist.items")});
    // The list was refreshed before the write, as the window does it.
    EXPECT_EQ(refreshes_, 1);
}

}  // namespace
