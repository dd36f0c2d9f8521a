// Kagiban as a real process under the test driver on a copy of the sample
// data folder, with vorkel-probe looking at the table files from outside
// and holding the table open as Hanakiro does while it shows the diary.
#include <gtest/gtest.h>

#include "tests/tool/kagiban_session.h"
#include "tests/tools/probe_runner.h"

namespace kagiban_test {
namespace {

using Dialogs = std::vector<std::string>;

bool StartsWith(const std::string& Text, const std::string& Prefix) { return Text.rfind(Prefix, 0) == 0; }

TEST_F(KagibanSession, SetsAPasswordLeavingNothingReadableAndAFreshRunRemovesIt) {
    const std::string rows = DiaryContent();
    ASSERT_NE(rows.find("COUNT 31\n"), std::string::npos) << rows;  // the sample's May
    const auto others = OtherFiles();
    ASSERT_EQ(others.count("kinsen.dat"), 1u);
    const auto names = FileNames();
    ASSERT_EQ(names.count("JPDiary.dat"), 1u);
    // The plain table holds the texts the search looks for.
    ASSERT_FALSE(FilesHoldingDiaryText().empty());
    DrivenRun set = Kagiban(SetPassword("abc12") + "answer OK\n");
    EXPECT_EQ(set.Of("DIALOG"), Dialogs{kSetDone});
    EXPECT_EQ(Diary.HeaderLine("Encrypted"), "Encrypted True");
    // No file of the folder holds the diary readable, no backup is left, and
    // the table's files keep their names.
    EXPECT_EQ(FilesHoldingDiaryText(), std::vector<std::string>{});
    EXPECT_EQ(FileNames(), names);
    EXPECT_TRUE(NoTemporaryTable());
    EXPECT_EQ(DiaryContent("abc12"), rows);
    EXPECT_TRUE(StartsWith(Diary.Rows(), "ERROR 10498")) << Diary.Rows();

    // In a fresh run the password given at the tick is all the removal needs.
    DrivenRun removed =
        Kagiban("tick CheckBoxPassword on\nanswer password abc12\nclick BitBtnDeletePassword\nanswer Yes\nanswer OK\n");
    EXPECT_EQ(removed.Of("DIALOG"), (Dialogs{kPasswordAsked, kDeleteQuestion, kDeleteDone}));
    EXPECT_EQ(Diary.HeaderLine("Encrypted"), "Encrypted False");
    EXPECT_EQ(DiaryContent(), rows);
    EXPECT_TRUE(NoTemporaryTable());
    EXPECT_TRUE(OtherFiles() == others);
    EXPECT_EQ(FileNames(), names);
}

TEST_F(KagibanSession, RemovingInTheRunThatSetItAsksForTheNewPasswordOnce) {
    const std::string rows = DiaryContent();
    // No changes nothing (the next dialog is the question again); Yes makes
    // the engine ask for the password the set held only while it ran.
    DrivenRun run = Kagiban(SetPassword("Pw9") +
                            "answer OK\nclick BitBtnDeletePassword\nanswer No\nclick BitBtnDeletePassword\n"
                            "answer Yes\nanswer password Pw9\nanswer OK\n");
    EXPECT_EQ(run.Of("DIALOG"), (Dialogs{kSetDone, kDeleteQuestion, kDeleteQuestion, kPasswordAsked, kDeleteDone}));
    EXPECT_EQ(Diary.HeaderLine("Encrypted"), "Encrypted False");
    EXPECT_EQ(DiaryContent(), rows);
}

TEST_F(KagibanSession, ChangingQToRAsksForQOnceAndThenOnlyRReadsTheTable) {
    const std::string rows = DiaryContent();
    Diary.Encrypt("Q");
    EXPECT_EQ(DiaryContent("Q"), rows);
    DrivenRun run = Kagiban("answer password Q\n" + SetPassword("R") + "answer OK\n");
    EXPECT_EQ(run.Of("DIALOG"), (Dialogs{kPasswordAsked, kSetDone}));
    EXPECT_TRUE(StartsWith(Diary.Rows("Q"), "ERROR 10498")) << Diary.Rows("Q");
    EXPECT_EQ(DiaryContent("R"), rows);
    EXPECT_TRUE(NoTemporaryTable());
}

TEST_F(KagibanSession, WhileAnotherProgramHasTheTableOpenSetAndDeleteChangeNothing) {
    struct Case {
        std::string Password;  // of the table before; empty: plain
        std::string Actions;
        Dialogs Expected;
    };
    const Case cases[] = {
        {"", SetPassword("abc12"), {kWrongPassword}},
        {"Q7", "tick CheckBoxPassword on\nanswer password Q7\nclick BitBtnDeletePassword\nanswer Yes\n",
         {kPasswordAsked, kDeleteQuestion, kWrongPassword}},
        {"Q7", "answer password Q7\n" + SetPassword("R7"), {kPasswordAsked, kWrongPassword}},
    };
    for (const Case& c : cases) {
        if (!c.Password.empty() && Diary.HeaderLine("Encrypted") == "Encrypted False") Diary.Encrypt(c.Password);
        std::vector<std::string> hold{"holdtable", Diary.Path(), "JPDiary", "120000"};
        if (!c.Password.empty()) hold.insert(hold.end(), {"--password", c.Password});
        probe_test::ProbeProcess holder(hold);
        ASSERT_EQ(holder.ReadLine(), "OPEN");
        EXPECT_TRUE(StartsWith(Diary.ProbeAnyway({"try", Diary.Path(), "JPDiary", "exclusive"}), "ERROR 11013"));
        const auto before = TableFiles();
        DrivenRun run = Kagiban(c.Actions);
        EXPECT_EQ(run.Of("DIALOG"), c.Expected) << c.Actions;
        EXPECT_TRUE(TableFiles() == before) << c.Actions;
        EXPECT_TRUE(NoTemporaryTable());
        holder.Stop();
        // Kagiban left nothing held behind.
        EXPECT_FALSE(StartsWith(Diary.ProbeAnyway({"try", Diary.Path(), "JPDiary", "exclusive"}), "ERROR 11013"));
    }
}

TEST_F(KagibanSession, ATableHeldExclusivelyCannotBeTicked) {
    // The table cannot even be asked whether it is encrypted: the tick gives
    // the warning and is taken back.
    probe_test::ProbeProcess holder({"hold", Diary.Path(), "JPDiary", "exclusive", "120000"});
    ASSERT_EQ(holder.ReadLine(), "HELD");
    const auto before = TableFiles();
    DrivenRun run = Kagiban("tick CheckBoxPassword on\n");
    EXPECT_EQ(run.Of("DIALOG"), Dialogs{kWrongPassword});
    EXPECT_TRUE(TableFiles() == before);
}

}  // namespace
}  // namespace kagiban_test
