// Kagiban run as a real process on a scratch diary folder: the fixture
// makes a work folder for the driver's scripts, the engine's temporary
// tables ($TMPDIR) and the program's home, and runs Kagiban with the diary
// file chosen before the given actions.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/ui/support/diary_folder.h"
#include "tests/support/folder_files.h"
#include "tests/tool/driven_program.h"

namespace kagiban_test {

// The driver's DIALOG lines (kind, caption, text) Kagiban's steps give.
inline const std::string kSetDone = "box\tパスワード設定解除\tパスワードを設定/修正しました。";
inline const std::string kDeleteDone = "box\tパスワード設定解除\tパスワードを削除しました。";
inline const std::string kDeleteQuestion = "confirmation\t確認\tパスワードを削除します。\\nよろしいですか？";
inline const std::string kPasswordAsked = "password\t\t";
inline const std::string kWrongPassword = "warning\t警告\t正しいパスワードを入力してください。";

class KagibanSession : public ::testing::Test {
protected:
    KagibanSession() {
        char pattern[] = "/tmp/vorkel-kagiban-XXXXXX";
        if (mkdtemp(pattern) != nullptr) Work = pattern;
        std::filesystem::create_directories(Temp());
        std::filesystem::create_directories(Home());
        std::filesystem::create_directories(Runtime());
        std::filesystem::permissions(Runtime(), std::filesystem::perms::owner_all);
    }
    ~KagibanSession() override {
        std::error_code ignored;
        std::filesystem::remove_all(Work, ignored);
    }

    std::string Temp() const { return Work + "/tmp"; }
    std::string Home() const { return Work + "/home"; }
    std::string Runtime() const { return Work + "/runtime"; }
    // No table of the engine's is left in $TMPDIR (its lock file may stay
    // there, as in any folder the engine has used as a database).
    bool NoTemporaryTable() const {
        for (const auto& entry : std::filesystem::directory_iterator(Temp())) {
            if (entry.path().filename() != "vorkel.lck") return false;
        }
        return true;
    }

    std::map<std::string, std::string> Environment() const {
        return {{"TMPDIR", Temp()}, {"HOME", Home()}, {"USERPROFILE", ""},
                {"XDG_CONFIG_HOME", Home() + "/.config"}, {"XDG_RUNTIME_DIR", Runtime()}};
    }

    // One Kagiban run: the diary file chosen (named in another letter case),
    // then Actions (driver commands and answers), then quit.
    DrivenRun Kagiban(const std::string& Actions) {
        const std::string script = "folder JvDirectoryListBox1 " + Diary.Path() + "\nfile JvFileListBox1 jpdiary.DAT\n" +
                                   Actions + "quit\n";
        DrivenRun run = RunDriven(KAGIBAN_PATH, {}, script, Work, Environment());
        EXPECT_EQ(run.Status, 0) << Joined(run.Lines);
        EXPECT_TRUE(run.Of("FAIL").empty()) << Joined(run.Lines);
        return run;
    }

    // Driver commands that tick the check box, type Password twice and set it.
    static std::string SetPassword(const std::string& Password) {
        return "tick CheckBoxPassword on\ntype MaskEditPassword1 " + Password + "\ntype MaskEditPassword2 " +
               Password + "\nclick BitBtnAddPassword\n";
    }

    // The folder's files by lower-case name: a rebuild names the table's
    // files as the statement spells the table.
    std::map<std::string, std::string> TableFiles() const { return test_support::FolderFiles(Diary.Path(), true); }

    platform_test::DiaryFolder Diary;
    std::string Work;
};

}  // namespace kagiban_test
