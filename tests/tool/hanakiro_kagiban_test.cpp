// Kagiban and Hanakiro on a copy of the sample data folder, both as real
// processes under the test driver, sharing nothing but the table files.
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/tool/kagiban_session.h"
#include "tests/tools/probe_runner.h"

namespace kagiban_test {
namespace {

using Dialogs = std::vector<std::string>;

const std::string kCannotOpen = "warning\t警告\t”はなきろ”のデータテーブルが開けません。";

class HanakiroWithKagiban : public KagibanSession {
protected:
    void SetUp() override {
        KagibanSession::SetUp();
        ASSERT_TRUE(std::filesystem::exists(HANAKIRO_PATH)) << "Hanakiro is not built: " << HANAKIRO_PATH;
    }
    // Hanakiro on the diary folder; start-up dialogs take the answers of the
    // script, which then runs its commands.
    DrivenRun Hanakiro(const std::string& Script) {
        return RunDriven(HANAKIRO_PATH, {Diary.Path()}, Script, Work, Environment());
    }
    // Start-up may add today's day; the days there were are all still there
    // as they were.
    static void ExpectDaysKept(const std::string& Before, const std::string& After) {
        std::istringstream lines(Before);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("COUNT", 0) == 0 || line.rfind("ROWS", 0) == 0) continue;
            EXPECT_NE(After.find(line + "\n"), std::string::npos) << line;
        }
    }
};

TEST_F(HanakiroWithKagiban, HanakiroAsksForThePasswordKagibanSetRemovedOrChanged) {
    const std::string rows = DiaryContent();
    EXPECT_EQ(Kagiban(SetPassword("abc12") + "answer OK\n").Of("DIALOG"), Dialogs{kSetDone});

    // A wrong password is asked again; the right one opens the diary intact.
    DrivenRun opened = Hanakiro("answer password wrong\nanswer password abc12\nquit\n");
    EXPECT_EQ(opened.Status, 0) << Joined(opened.Lines);
    EXPECT_EQ(opened.Of("DIALOG"), (Dialogs{kPasswordAsked, kPasswordAsked})) << Joined(opened.Lines);
    ExpectDaysKept(rows, DiaryContent("abc12"));

    // Cancel: the warning, and the program ends by itself. Start-up runs on
    // after the end request, so the main window's creation may report the
    // closed diary as well.
    DrivenRun cancelled = Hanakiro("answer Cancel\n");
    EXPECT_EQ(cancelled.Status, 0) << Joined(cancelled.Lines);
    Dialogs shown = cancelled.Of("DIALOG");
    ASSERT_GE(shown.size(), 2u) << Joined(cancelled.Lines);
    shown.resize(2);
    EXPECT_EQ(shown, (Dialogs{kPasswordAsked, kCannotOpen})) << Joined(cancelled.Lines);

    // While Hanakiro runs on the folder, Kagiban's set and delete fail and
    // change nothing. Hanakiro saves a picture of its window once its
    // start-up is over, and waits for the stop file.
    const std::string ready = Work + "/hanakiro-ready.png";
    const std::string stop = Work + "/stop-hanakiro";
    auto running = std::async(std::launch::async, [&] {
        return Hanakiro("answer password abc12\nwaitwindow FormHanakiro 60000\npng FormHanakiro " + ready +
                        "\nwaitfile " + stop + " 120000\nquit\n");
    });
    for (int i = 0; i < 1200 && !std::filesystem::exists(ready); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(std::filesystem::exists(ready));
    EXPECT_EQ(Diary.ProbeAnyway({"try", Diary.Path(), "JPDiary", "exclusive"}).rfind("ERROR 11013", 0), 0u);
    const auto before = TableFiles();
    EXPECT_EQ(Kagiban("answer password abc12\n" + SetPassword("xyz") + "answer OK\n").Of("DIALOG"),
              (Dialogs{kPasswordAsked, kWrongPassword}));
    EXPECT_EQ(Kagiban("tick CheckBoxPassword on\nanswer password abc12\nclick BitBtnDeletePassword\nanswer Yes\n").Of("DIALOG"),
              (Dialogs{kPasswordAsked, kDeleteQuestion, kWrongPassword}));
    EXPECT_TRUE(TableFiles() == before);
    EXPECT_TRUE(NoTemporaryTable());
    std::ofstream(stop) << "stop";
    EXPECT_EQ(running.get().Status, 0);

    // Removed, Hanakiro opens without asking.
    EXPECT_EQ(Kagiban("tick CheckBoxPassword on\nanswer password abc12\nclick BitBtnDeletePassword\nanswer Yes\nanswer OK\n").Of("DIALOG"),
              (Dialogs{kPasswordAsked, kDeleteQuestion, kDeleteDone}));
    EXPECT_TRUE(Hanakiro("quit\n").Of("DIALOG").empty());

    // Q changed to R in one Kagiban run: Hanakiro refuses Q and takes R.
    EXPECT_EQ(Kagiban(SetPassword("Q") + "answer OK\n").Of("DIALOG"), Dialogs{kSetDone});
    EXPECT_EQ(Kagiban("answer password Q\n" + SetPassword("R") + "answer OK\n").Of("DIALOG"),
              (Dialogs{kPasswordAsked, kSetDone}));
    DrivenRun changed = Hanakiro("answer password Q\nanswer password R\nquit\n");
    EXPECT_EQ(changed.Of("DIALOG"), (Dialogs{kPasswordAsked, kPasswordAsked})) << Joined(changed.Lines);
    ExpectDaysKept(rows, DiaryContent("R"));
}

TEST_F(HanakiroWithKagiban, AfterKagibanSetAndRemovedThePasswordInOneRunHanakiroOpensWithoutAsking) {
    const std::string rows = DiaryContent();
    // The removal asks once for the password the set held only while it ran.
    DrivenRun run = Kagiban(SetPassword("Pw9") +
                            "answer OK\nclick BitBtnDeletePassword\nanswer Yes\nanswer password Pw9\nanswer OK\n");
    EXPECT_EQ(run.Of("DIALOG"), (Dialogs{kSetDone, kDeleteQuestion, kPasswordAsked, kDeleteDone}));
    EXPECT_EQ(Diary.HeaderLine("Encrypted"), "Encrypted False");
    EXPECT_EQ(DiaryContent(), rows);
    DrivenRun opened = Hanakiro("quit\n");
    EXPECT_EQ(opened.Status, 0) << Joined(opened.Lines);
    EXPECT_TRUE(opened.Of("DIALOG").empty()) << Joined(opened.Lines);
    ExpectDaysKept(rows, DiaryContent());
}

}  // namespace
}  // namespace kagiban_test
