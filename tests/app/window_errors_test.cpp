// The main window when the data fails it: a damaged memo of one day, a
// record changed by the balance recalculation or by another program, and
// tables that cannot be written. Each is driven as a user does (keys into
// fields and cells, button clicks) and read back from outside.
#include <QAbstractItemModel>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "controls/cap_navi/caption_db_navi.h"
#include "controls/return_compo/db_return_edit.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "platform/ui/app/application.h"
#include "platform/ui/data/db_controls.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/text/qt_text.h"
#include "tests/app/window_fixture.h"

namespace hanakiro_test {
namespace {

using namespace platform;
using hanakiro::TFormHanakiro;

const char16_t* const kChangedElsewhere =
    u"このデータは、ほかの場所（別に起動した“はなきろ”や残高再計算）で変更されていました。\r\n"
    u"いまの内容を読み込み直しましたので、もう一度入力してください。";

std::string U8(const UnicodeString& Text) { return Utf16ToUtf8(Text); }

class WindowErrors : public WindowTest {
protected:
    // The dialogs shown so far, as "kind<TAB>text".
    std::vector<std::string> Shown() const {
        std::vector<std::string> shown;
        for (const platform_test::ShownDialog& d : dialogs_.Shown) shown.push_back(d.Kind + "\t" + U8(d.Text));
        return shown;
    }
    std::string ShownText() const {
        std::string all;
        for (const std::string& s : Shown()) all += s + "\n";
        return all;
    }

    // Puts Text into a cell of the day's cash grid as a user does: the cell
    // made current, the keys typed into it (the first opens the editor), Enter.
    void TypeCell(int Row, int Column, const char16_t* Text) {
        TDBGrid* grid = Form().cxGridKinsen;
        QAbstractItemModel* model = grid->View()->model();
        grid->View()->setFocus();
        // A row of its own first: moving the record shows the rows anew.
        grid->View()->setCurrentIndex(model->index(Row, Column));
        grid->View()->setCurrentIndex(model->index(Row, Column));
        for (const char16_t* c = Text; *c; ++c) {
            const char16_t one[2] = {*c, 0};
            TypeText(QApplication::focusWidget(), one);
        }
        QWidget* editor = QApplication::focusWidget();
        if (editor != grid->View()) QTest::keyClick(editor, Qt::Key_Return);
        platform_test::ProcessEvents();
    }
    void NewCashLine(const char16_t* Code, const char16_t* In, const char16_t* Out) {
        Form().CaptionDBNaviKinsenInsert->BtnClick(nbInsert);
        const int row = Form().cxGridKinsen->CurrentRow();
        ASSERT_GE(row, 0);
        TypeCell(row, TFormHanakiro::KinsenCodeColumn, Code);
        if (*In) TypeCell(row, TFormHanakiro::KinsenInColumn, In);
        if (*Out) TypeCell(row, TFormHanakiro::KinsenOutColumn, Out);
        Form().CaptionDBNaviKinsenPost->BtnClick(nbPost);
        platform_test::ProcessEvents();
    }
};

// Flips Count bytes of the BLOB file from the start of the block that holds
// Marker at the start of its value; returns that block's offset (-1: none).
qint64 DamageBlobChainOf(const QString& BlobFile, const QByteArray& Marker, int Count) {
    QFile file(BlobFile);
    if (!file.open(QIODevice::ReadWrite)) return -1;
    QByteArray bytes = file.readAll();
    const qint64 at = bytes.indexOf(Marker);
    if (at < 0) return -1;
    const qint64 block = at - 18;  // the block header comes before the value
    for (int i = 0; i < Count; ++i) bytes[block + i] = static_cast<char>(~bytes[block + i]);
    file.seek(block);
    file.write(bytes.constData() + block, Count);
    return block;
}

QByteArray FileBytes(const QString& Path) {
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(WindowErrors, ADamagedMemoIsToldOnceNamingTheDayAndTheOtherDaysStayUsable) {
    Start();
    AddDay(2024, 5, 1, u"DAMAGEDMEMO この日の日記は長めに書いておく。");
    AddDay(2024, 5, 2, u"無事な日");
    Stop();
    const QString blob = QString::fromStdString(Folder()) + "/JPDiary.blb";
    const qint64 block = DamageBlobChainOf(blob, "DAMAGEDMEMO", 24);
    ASSERT_GE(block, 0);
    const QByteArray damaged = FileBytes(blob);

    // The window is made (its diary list reads every memo) and shows today.
    ASSERT_NO_THROW(Start());
    Show();
    platform_test::ProcessEvents();
    ASSERT_EQ(Shown().size(), 1u) << ShownText();
    EXPECT_EQ(dialogs_.Shown[0].Kind, "error");
    const std::string told = U8(dialogs_.Shown[0].Text);
    EXPECT_NE(told.find("2024年05月01日 (水)の日記が壊れているため表示できません。"), std::string::npos) << told;
    EXPECT_NE(told.find("8963"), std::string::npos) << told;

    // The list shows the damaged memo as empty and the other day's in full.
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetItiran);
    platform_test::ProcessEvents();
    TDBGrid* list = Form().cxGridDiary;
    std::map<std::string, std::string> memos;
    for (int row = 0; row < list->View()->model()->rowCount(); ++row)
        memos[U8(list->CellText(row, TFormHanakiro::DiaryDateColumn))] = U8(list->CellText(row, TFormHanakiro::DiaryDiaryColumn));
    EXPECT_EQ(memos["2024年05月01日 (水)"], "");
    EXPECT_EQ(memos["2024年05月02日 (木)"], "無事な日");

    // The damaged day itself: the memo is empty and takes no keys; the
    // weather of that day can still be written.
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetNikki);
    Pick(2024, 5, 1);
    platform_test::ProcessEvents();
    EXPECT_EQ(DiaryDay(), EncodeDate(2024, 5, 1));
    EXPECT_EQ(U8(Form().DBMemoDiary->Text()), "");
    Form().DBMemoDiary->setFocus();
    TypeText(Form().DBMemoDiary, u"上書き");
    EXPECT_EQ(U8(Form().DBMemoDiary->Text()), "");
    Form().DBRetEditOtenki->setFocus();
    TypeText(Form().DBRetEditOtenki, u"曇り");
    Form().CaptionDBNavi1->BtnClick(nbPost);

    // Another day works as ever.
    Pick(2024, 5, 2);
    platform_test::ProcessEvents();
    EXPECT_EQ(U8(Form().DBMemoDiary->Text()), "無事な日");
    Form().DBMemoDiary->setFocus();
    QTest::keyClick(Form().DBMemoDiary, Qt::Key_End, Qt::ControlModifier);
    TypeText(Form().DBMemoDiary, u"。追記");
    Form().CaptionDBNavi1->BtnClick(nbPost);
    platform_test::ProcessEvents();
    EXPECT_EQ(Shown().size(), 1u) << ShownText();
    Stop();

    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary", "--range", "2024-05-02..2024-05-02"}),
              std::vector<std::string>{"2024-05-02||||14|"});  // 7 characters of CP932
    // The damaged chain is as it was: nothing was written over it.
    const QByteArray after = FileBytes(blob);
    ASSERT_GE(after.size(), block + 512);
    EXPECT_EQ(after.mid(block, 512), damaged.mid(block, 512));
    // Its record took the weather typed; its memo is still the damaged one.
    EXPECT_EQ(ProbeLines({"sql", Folder(), "SELECT \"Date\", \"Weather\", \"Received\", \"Sent\" FROM \"JPDiary\" "
                                          "WHERE \"Date\" < '2024-05-03'"}),
              (std::vector<std::string>{"Date|Weather|Received|Sent", "2024-05-01|曇り||", "2024-05-02|||", "ROWS 2"}));
    int status = 0;
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary", "--range", "2024-05-01..2024-05-01"}, &status).front().rfind(
                  "ERROR 8963", 0),
              0u);
}

// A record whose date was damaged no longer carries the key its index holds
// for it: filling the diary list stops before it with one message, and the
// other days stay usable; nothing is written over the record.
TEST_F(WindowErrors, ADamagedRecordIsToldOnceAndTheOtherDaysStayUsable) {
    Start();
    AddDay(2024, 5, 1, u"一日目");
    AddDay(2024, 5, 2);
    Diary().Edit();
    Diary().FieldByName(u"Weather")->SetAsString(u"DMGREC");
    Diary().Post();
    AddDay(2024, 5, 3, u"三日目");
    Stop();
    // The stored date (a flag byte, then the day number, little-endian)
    // stands just before the weather's flag byte.
    const QString data = QString::fromStdString(Folder()) + "/JPDiary.dat";
    QByteArray bytes = FileBytes(data);
    const qsizetype weather = bytes.indexOf("DMGREC");
    ASSERT_GT(weather, 6);
    const qsizetype date = weather - 5;
    int32_t day = 0;
    std::memcpy(&day, bytes.constData() + date, 4);
    ASSERT_EQ(day, 739008);  // 2024-05-02
    day += 16;
    std::memcpy(bytes.data() + date, &day, 4);
    {
        QFile file(data);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    ASSERT_NO_THROW(Start());
    Show();
    platform_test::ProcessEvents();
    ASSERT_EQ(Shown().size(), 1u) << ShownText();
    EXPECT_EQ(dialogs_.Shown[0].Kind, "error");
    // The day is the one the index names (the 2nd), not the record's own.
    EXPECT_EQ(U8(dialogs_.Shown[0].Text),
              "2024年05月02日 (木)の日記が壊れているため表示できません。\r\n"
              "ほかの日はそのまま使えます（データは書き換えません）。\r\n\r\n"
              "データのファイルが壊れています。バックアップから元に戻すか、データを修復してください。\r\n"
              "VORKEL Engine Error # 8965 Index page buffers corrupt in the table 'JPDiary'");

    // The days on either side are shown and can be written.
    for (int d : {1, 3}) {
        SCOPED_TRACE(d);
        Pick(2024, 5, d);
        platform_test::ProcessEvents();
        EXPECT_EQ(DiaryDay(), EncodeDate(2024, 5, d));
        EXPECT_EQ(U8(Form().DBMemoDiary->Text()), d == 1 ? "一日目" : "三日目");
        Form().DBRetEditOtenki->setFocus();
        TypeText(Form().DBRetEditOtenki, u"晴");
        Form().CaptionDBNavi1->BtnClick(nbPost);
        platform_test::ProcessEvents();
    }
    EXPECT_EQ(Shown().size(), 1u) << ShownText();
    Stop();

    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary", "--range", "2024-05-01..2024-05-01"}),
              (std::vector<std::string>{"2024-05-01|晴|||6|"}));
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary", "--range", "2024-05-03..2024-05-03"}),
              (std::vector<std::string>{"2024-05-03|晴|||6|"}));
    const QByteArray after = FileBytes(data);
    EXPECT_EQ(after.mid(date - 1, 32), bytes.mid(date - 1, 32));
}

TEST_F(WindowErrors, AfterTheBalanceRecalculationTheDaysLineCanBeChanged) {
    Start();
    AddAccount(u"B2", u"食費");
    Show();
    Pick(2024, 6, 1);
    NewCashLine(u"B2", u"", u"999");
    NewCashLine(u"B2", u"", u"100");
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    Form().BitBtnCalkZandaka->click();
    platform_test::ProcessEvents();
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetNikki);
    platform_test::ProcessEvents();

    // The first line's amount typed over, then posted with the button.
    TypeCell(0, TFormHanakiro::KinsenOutColumn, u"777");
    Form().CaptionDBNaviKinsenPost->BtnClick(nbPost);
    platform_test::ProcessEvents();
    EXPECT_TRUE(Shown().empty()) << ShownText();
    EXPECT_EQ(U8(Form().cxGridKinsen->CellText(0, TFormHanakiro::KinsenOutColumn)), "777");
    Stop();
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KINSEN"}),
              (std::vector<std::string>{"2024-06-01|1|B2||||777|-999", "2024-06-01|2|B2||||100|-1099"}));
}

// A cash book of twelve lines whose first two hold their balance and the
// others a wrong one, as a fresh engine session reads them back.
struct BookLine {
    int Day;
    int In, Out;  // 0: null
    int Stored;
};
const BookLine kWrongBook[] = {{1, 1000, 0, 1000}, {1, 0, 300, 700},  {2, 50, 0, 0},     {2, 0, 20, 9},
                               {3, 0, 5, 9},        {3, 200, 0, 9},    {4, 0, 1, 9},      {4, 0, 2, 9},
                               {5, 70, 0, 9},       {5, 0, 30, 9},     {6, 0, 4, 9},      {6, 9, 0, 9}};
constexpr int kBookLines = 12;

std::string Amount(int Value) { return Value == 0 ? std::string() : std::to_string(Value); }

// Line I as the probe prints it, with the balance given.
std::string BookRow(int I, int Balance) {
    const BookLine& line = kWrongBook[I];
    return "2024-09-0" + std::to_string(line.Day) + "|" + std::to_string(I + 1) + "||||" + Amount(line.In) + "|" +
           Amount(line.Out) + "|" + std::to_string(Balance);
}

std::vector<int> RunningSums() {
    std::vector<int> sums;
    int sum = 0;
    for (const BookLine& line : kWrongBook) sums.push_back(sum += line.In - line.Out);
    return sums;
}

TEST_F(WindowErrors, ABalanceRecalculationStoppedByAFailingDiskIsToldAndLeavesEachLineWholeAndNothingLocked) {
    // The program's application object: its default handling tells what the
    // button's handler does not catch.
    TApplication application;
    application.SetTitle(u"はなきろ");
    Start();
    vorkeltb::TVORKELTable& list = *Dtm().DBTableKinsenItiran;
    for (const BookLine& line : kWrongBook) {
        list.Append();
        list.FieldByName(u"年月日")->SetAsDateTime(EncodeDate(2024, 9, line.Day));
        if (line.In != 0) list.FieldByName(u"入金")->SetAsFloat(line.In);
        if (line.Out != 0) list.FieldByName(u"出金")->SetAsFloat(line.Out);
        list.FieldByName(u"残高")->SetAsFloat(line.Stored);
        list.Post();
    }
    Show();
    // The day of lines 3 and 4 is shown, then the cash list.
    Pick(2024, 9, 2);
    platform_test::ProcessEvents();
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    platform_test::ProcessEvents();
    const std::vector<int> sums = RunningSums();

    // The disk refuses one write a few lines into the run (past line 4
    // while a post makes two to six writes).
    vorkellb::TOSFaultPlan plan;
    plan.Kind = vorkellb::TOSFaultKind::Write;
    plan.FailAt = 13;
    vorkellb::OSSetFaultPlan(plan);
    QTest::mouseClick(Form().BitBtnCalkZandaka, Qt::LeftButton);
    platform_test::ProcessEvents();
    const bool failed = vorkellb::OSFaultTriggered();
    vorkellb::OSClearFaultPlan();
    ASSERT_TRUE(failed);

    // Told once, with the engine's message; the list is usable again and
    // holds no edit.
    EXPECT_EQ(Shown().size(), 1u) << ShownText();
    EXPECT_NE(ShownText().find("VORKEL Engine Error # "), std::string::npos) << ShownText();
    EXPECT_FALSE(list.ControlsDisabled());
    EXPECT_EQ(list.State(), dsBrowse);
    EXPECT_TRUE(Form().BitBtnCalkZandaka->isEnabled());

    // Nothing stays locked for another program: the table's write lock and
    // every line's record lock are free while the window stays open.
    EXPECT_EQ(ProbeLines({"try", Folder(), "KINSEN", "write", "--timeout-ms", "300"}),
              std::vector<std::string>{"OK"});
    for (int i = 1; i <= kBookLines; ++i) {
        EXPECT_EQ(ProbeLines({"try", Folder(), "KINSEN", "record:" + std::to_string(i)}),
                  std::vector<std::string>{"OK"})
            << "line " << i;
    }

    // Every line is whole: the lines before the failing one carry their new
    // balance, that one and the rest their old one.
    const std::vector<std::string> rows = ProbeLines({"rows", Folder(), "KINSEN"});
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBookLines));
    int recalculated = 0;
    while (recalculated < kBookLines && rows[static_cast<std::size_t>(recalculated)] ==
                                            BookRow(recalculated, sums[static_cast<std::size_t>(recalculated)])) {
        ++recalculated;
    }
    EXPECT_GT(recalculated, 2) << "the failure came before the first write";
    EXPECT_LT(recalculated, kBookLines) << "the failure came after the last write";
    for (int i = recalculated; i < kBookLines; ++i) {
        EXPECT_EQ(rows[static_cast<std::size_t>(i)], BookRow(i, kWrongBook[i].Stored)) << "line " << i + 1;
    }

    // The day's lines, rewritten before the failure, show as stored: the
    // first one's income typed anew is posted without a word.
    ASSERT_GE(recalculated, 4) << "lines 3 and 4 were not reached";
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetNikki);
    platform_test::ProcessEvents();
    ASSERT_EQ(DiaryDay(), EncodeDate(2024, 9, 2));
    TypeCell(0, TFormHanakiro::KinsenInColumn, u"50");
    Form().CaptionDBNaviKinsenPost->BtnClick(nbPost);
    platform_test::ProcessEvents();
    EXPECT_EQ(Shown().size(), 1u) << ShownText();
    Form().cxPageControl1->setCurrentWidget(Form().cxTabSheetKinsenItiran);
    platform_test::ProcessEvents();

    // Pressed again on a sound disk it finishes the book; a third time
    // finds every balance right and writes nothing at all.
    QTest::mouseClick(Form().BitBtnCalkZandaka, Qt::LeftButton);
    platform_test::ProcessEvents();
    EXPECT_EQ(Shown().size(), 1u) << ShownText();
    vorkellb::OSSetFaultPlan(vorkellb::TOSFaultPlan{});
    QTest::mouseClick(Form().BitBtnCalkZandaka, Qt::LeftButton);
    platform_test::ProcessEvents();
    const int64_t writes = vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Write);
    vorkellb::OSClearFaultPlan();
    EXPECT_EQ(writes, 0);
    std::vector<std::string> want;
    for (int i = 0; i < kBookLines; ++i) want.push_back(BookRow(i, sums[static_cast<std::size_t>(i)]));
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KINSEN"}), want);
    Stop();
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KINSEN"}), want);
}

TEST_F(WindowErrors, ADayChangedByAnotherProgramIsReadAgainToldAndThenTakesTheEdit) {
    Start();
    AddDay(2024, 7, 1);
    Show();
    Pick(2024, 7, 1);
    platform_test::ProcessEvents();
    const int32_t id = Diary().RecordID();
    ASSERT_EQ(probe_test::RunProbeOutput({"update", Folder(), "JPDiary", std::to_string(id), "Weather=雨"}).second, 0);

    // The first key finds the record changed: it is read again and the
    // user told; what the user types next goes onto the stored text.
    Form().DBRetEditOtenki->setFocus();
    TypeText(Form().DBRetEditOtenki, u"x");
    platform_test::ProcessEvents();
    ASSERT_EQ(Shown(), std::vector<std::string>{"warning\t" + U8(kChangedElsewhere)});
    EXPECT_EQ(U8(FromQString(Form().DBRetEditOtenki->text())), "雨");
    QTest::keyClick(Form().DBRetEditOtenki, Qt::Key_End);
    TypeText(Form().DBRetEditOtenki, u"のち晴れ");
    Form().CaptionDBNavi1->BtnClick(nbPost);
    platform_test::ProcessEvents();
    EXPECT_EQ(Shown().size(), 1u) << ShownText();
    Stop();
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary", "--range", "2024-07-01..2024-07-01"}),
              std::vector<std::string>{"2024-07-01|雨のち晴れ||||"});
}

TEST_F(WindowErrors, ReadOnlyTablesAreToldOnceAndKeysAreDroppedSilently) {
    Start();
    AddDay(2024, 8, 1, u"読むだけ");
    Stop();
    const QString folder = QString::fromStdString(Folder());
    for (const QString& name : FilesOf(folder)) ::chmod((folder + "/" + name).toLocal8Bit().constData(), 0444);
    const std::vector<std::string> before = ProbeLines({"rows", Folder(), "JPDiary"});

    Start();
    Show();
    Pick(2024, 8, 1);
    platform_test::ProcessEvents();
    ASSERT_EQ(Shown().size(), 1u) << ShownText();
    EXPECT_EQ(dialogs_.Shown[0].Kind, "information");
    EXPECT_NE(U8(dialogs_.Shown[0].Text).find("読み取り専用"), std::string::npos);
    EXPECT_EQ(U8(Form().DBMemoDiary->Text()), "読むだけ");
    Form().DBRetEditOtenki->setFocus();
    TypeText(Form().DBRetEditOtenki, u"晴れ");
    Form().DBMemoDiary->setFocus();
    TypeText(Form().DBMemoDiary, u"追記");
    platform_test::ProcessEvents();
    EXPECT_EQ(Shown().size(), 1u) << ShownText();
    EXPECT_EQ(U8(FromQString(Form().DBRetEditOtenki->text())), "");
    EXPECT_EQ(U8(Form().DBMemoDiary->Text()), "読むだけ");
    Stop();
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary"}), before);
    for (const QString& name : FilesOf(folder)) ::chmod((folder + "/" + name).toLocal8Bit().constData(), 0644);
}

}  // namespace
}  // namespace hanakiro_test
