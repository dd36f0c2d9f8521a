// What a user types into the main window's grids and fields is stored,
// however the typing ends: a click on 登録, another date, another tab or
// closing the window, with the cell editor still open (no Enter or Tab).
// 取消 drops it. The tables are read back by a separate process.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/main_window/kamoku_edit.h"
#include "controls/cap_navi/caption_db_navi.h"
#include "controls/return_compo/db_return_edit.h"
#include "platform/ui/data/db_controls.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/data/db_navigator.h"
#include "tests/app/window_fixture.h"

namespace hanakiro_test {
namespace {

using namespace platform;
using hanakiro::TFormHanakiro;

// Qt's warnings while a test runs (an editor committed to the wrong view
// shows here).
class QtWarnings {
public:
    QtWarnings() {
        Texts().clear();
        FPrevious = qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
            if (Type != QtDebugMsg && Type != QtInfoMsg) Texts() << Text;
        });
    }
    ~QtWarnings() { qInstallMessageHandler(FPrevious); }
    static QStringList& Texts() {
        static QStringList texts;
        return texts;
    }
    QStringList About(const QString& Word) const { return Texts().filter(Word); }

private:
    QtMessageHandler FPrevious;
};

class TypedEntries : public WindowTest {
protected:
    void SetUp() override {
        Start();
        AddAccount(u"A1", u"給料");
    }


    void Click(QWidget* Widget) {
        QTest::mouseClick(Widget, Qt::LeftButton);
        platform_test::ProcessEvents();
    }
    void ClickNavi(TDBNavigator* Navigator, TNavigateBtn Button) {
        ASSERT_TRUE(Navigator->Button(Button)->isEnabled()) << "button " << Button << " is disabled";
        Click(reinterpret_cast<QWidget*>(Navigator->Button(Button)));
    }
    void ClickTab(QWidget* Page) {
        QTabBar* bar = Form().cxPageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Form().cxPageControl1->indexOf(Page)).center());
        platform_test::ProcessEvents();
    }
    // Clicks a cell, as a user picks it with the mouse.
    void ClickCell(TDBGrid* Grid, int Row, int Column) {
        QAbstractItemModel* model = Grid->View()->model();
        const QRect cell = Grid->View()->visualRect(model->index(Row, Column));
        ASSERT_TRUE(cell.isValid());
        QTest::mouseClick(Grid->View()->viewport(), Qt::LeftButton, {}, cell.center());
        platform_test::ProcessEvents();
    }
    // Keys into whatever has the focus, as the keyboard delivers them.
    static void Keys(const char16_t* Text) {
        for (const QChar ch : QString::fromUtf16(Text)) {
            QWidget* target = QApplication::focusWidget();
            ASSERT_NE(target, nullptr);
            const int key = ch.isDigit() ? Qt::Key_0 + ch.digitValue() : ch.isLetter() && ch.unicode() < 128 ? ch.toUpper().unicode() : 0;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(target, &release);
        }
    }
    void AddCashLine(int Day, const char16_t* Code, double Out) {
        vorkeltb::TVORKELTable& kinsen = *Dtm().DbTableKinsen;
        Pick(2024, 3, Day);
        kinsen.Append();
        kinsen.FieldByName(u"コード")->SetAsString(Code);
        kinsen.FieldByName(u"出金")->SetAsFloat(Out);
        kinsen.Post();
    }
    std::vector<std::string> CashLines() { return ProbeLines({"rows", Folder(), "KINSEN"}); }

    // How the typing ends.
    struct Ending {
        const char* Name;
        std::function<void()> Finish;
    };
};

// A new line: 追加 puts the focus on its first cell; the code is typed and
// entered, 500 is typed into 出金 and left in the open editor.
TEST_F(TypedEntries, ANewCashLineKeepsTheAmountLeftInItsCell) {
    const std::vector<Ending> endings = {
        {"登録", [this] { ClickNavi(Form().CaptionDBNaviKinsenPost, nbPost); }},
        {"closing the window", [] {}},
        {"another date", [this] { Pick(2024, 4, 30); }},
        {"the cash-list tab", [this] { ClickTab(Form().cxTabSheetKinsenItiran); }},
    };
    // Each ending types on a day of its own.
    std::vector<std::string> expected;
    int day = 0;
    for (const Ending& ending : endings) {
        ++day;
        SCOPED_TRACE(ending.Name);
        if (!form_) Start();
        QtWarnings warnings;
        Show();
        Pick(2024, 3, day);
        Form().DBRetEditOtenki->setFocus();
        TDBGrid* grid = Form().cxGridKinsen;
        ClickNavi(Form().CaptionDBNaviKinsenInsert, nbInsert);
        ASSERT_EQ(QApplication::focusWidget(), grid->View()) << "追加 left the focus elsewhere";
        EXPECT_EQ(grid->View()->currentIndex().column(), TFormHanakiro::KinsenCodeColumn);
        Keys(u"A1");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ClickCell(grid, grid->CurrentRow(), TFormHanakiro::KinsenOutColumn);
        Keys(u"500");
        ASSERT_NE(QApplication::focusWidget(), grid->View()) << "no cell editor";
        ending.Finish();
        Stop();
        expected.push_back("2024-03-0" + std::to_string(day) + "|" + std::to_string(day) + "|A1||||500|");
        EXPECT_EQ(CashLines(), expected);
        EXPECT_EQ(warnings.About("commitData").join(u'\n').toStdString(), "");
    }
}

// An amount typed over a stored one: 777 over 999, left in the open editor;
// 取消 keeps 999.
TEST_F(TypedEntries, AnAmountTypedOverAStoredOneIsKeptUnlessCancelled) {
    const std::vector<std::pair<Ending, const char*>> endings = {
        {{"登録", [this] { ClickNavi(Form().CaptionDBNaviKinsenPost, nbPost); }}, "777"},
        {{"closing the window", [] {}}, "777"},
        {{"another date", [this] { Pick(2024, 4, 30); }}, "777"},
        {{"the diary-list tab", [this] { ClickTab(Form().cxTabSheetItiran); }}, "777"},
        {{"取消", [this] { ClickNavi(Form().CaptionDBNaviKinsenCancel, nbCancel); }}, "999"},
    };
    std::vector<std::string> expected;
    int day = 0;
    for (const auto& [ending, amount] : endings) {
        SCOPED_TRACE(ending.Name);
        ++day;
        if (!form_) Start();
        AddCashLine(day, u"A1", 999);
        QtWarnings warnings;
        Show();
        Pick(2024, 3, day);
        TDBGrid* grid = Form().cxGridKinsen;
        ClickCell(grid, 0, TFormHanakiro::KinsenOutColumn);
        Keys(u"777");
        ASSERT_NE(QApplication::focusWidget(), grid->View()) << "no cell editor";
        ending.Finish();
        Stop();
        expected.push_back("2024-03-0" + std::to_string(day) + "|" + std::to_string(day) + "|A1||||" + amount + "|");
        EXPECT_EQ(CashLines(), expected);
        EXPECT_EQ(warnings.About("commitData").join(u'\n').toStdString(), "");
    }
}

// The same in the cash list of the whole book.
TEST_F(TypedEntries, TheCashListKeepsAnAmountLeftInItsCell) {
    const std::vector<Ending> endings = {
        {"登録", [this] { ClickNavi(Form().CaptionDBNaviItiranPost, nbPost); }},
        {"closing the window", [] {}},
        {"the diary tab", [this] { ClickTab(Form().cxTabSheetNikki); }},
    };
    std::vector<std::string> expected;
    int day = 0;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.Name);
        ++day;
        if (!form_) Start();
        AddCashLine(day, u"A1", 999);
        Dtm().DBTableKinsenItiran->Refresh();
        QtWarnings warnings;
        Show();
        ClickTab(Form().cxTabSheetKinsenItiran);
        TDBGrid* grid = Form().cxGridKinsenItiran;
        ClickCell(grid, day - 1, 5);  // 出金
        Keys(u"777");
        ASSERT_NE(QApplication::focusWidget(), grid->View()) << "no cell editor";
        ending.Finish();
        Stop();
        expected.push_back("2024-03-0" + std::to_string(day) + "|" + std::to_string(day) + "|A1||||777|");
        EXPECT_EQ(CashLines(), expected);
        EXPECT_EQ(warnings.About("commitData").join(u'\n').toStdString(), "");
    }
}

// The account editor: a name typed into its grid is posted when it closes.
TEST_F(TypedEntries, TheAccountEditorPostsTheNameLeftInItsCell) {
    Show();
    {
        hanakiro::TFormKamokuEdit editor(&Form());
        editor.show();
        QApplication::setActiveWindow(&editor);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        ClickCell(editor.DBGrid1, 0, 1);
        Keys(u"交通費");
        ASSERT_NE(QApplication::focusWidget(), editor.DBGrid1->View()) << "no cell editor";
        editor.close();
        EXPECT_EQ(Dtm().DbTableKamoku->State(), dsBrowse);
    }
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KAMOKU"}), std::vector<std::string>{"A1|交通費"});
}

// The diary's own fields: typed text is stored on another date and on
// closing.
TEST_F(TypedEntries, TheDiaryFieldsKeepWhatIsTyped) {
    Show();
    Pick(2024, 3, 1);
    Form().DBRetEditOtenki->setFocus();
    Keys(u"晴れ");
    Form().DBRetEditSent->setFocus();
    Keys(u"手紙");
    Pick(2024, 3, 2);
    Form().DBRetEditReceived->setFocus();
    Keys(u"小包");
    Stop();
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary", "--range", "2024-03-01..2024-03-02"}),
              (std::vector<std::string>{"2024-03-01|晴れ||手紙||", "2024-03-02||小包|||"}));
}

// The narrow picture column of the diary list shows its whole caption.
TEST_F(TypedEntries, TheDiaryListShowsThePictureCaptionWhole) {
    Show();
    ClickTab(Form().cxTabSheetItiran);
    QHeaderView* header = Form().cxGridDiary->View()->horizontalHeader();
    const int column = TFormHanakiro::DiaryPictureColumn;
    const QString caption = header->model()->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(caption, QString::fromUtf16(u"ピクチャー"));
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    EXPECT_GE(header->sectionSize(column), header->fontMetrics().horizontalAdvance(caption) + 2 * margin);
}

}  // namespace
}  // namespace hanakiro_test
