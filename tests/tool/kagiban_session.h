// Kagiban run as a real process on a copy of Hanakiro's sample data folder:
// the fixture makes a work folder for the driver's scripts, the engine's
// temporary tables ($TMPDIR) and the program's home, and runs Kagiban with
// the diary file chosen before the given actions.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/text.h"

#include "tests/platform/ui/support/diary_folder.h"
#include "tests/support/folder_files.h"
#include "tests/tool/driven_program.h"
#include "tests/tool/sample_folder.h"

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
    void SetUp() override { ASSERT_FALSE(Diary.Path().empty()) << "no sample folder from " << HANAKIRO_SAMPLE_PATH; }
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

    // The folder's file names as spelled on disk, the lock file too.
    std::set<std::string> FileNames() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Diary.Path())) names.insert(entry.path().filename());
        return names;
    }
    // "file: text" for each file of the folder whose bytes hold one of the
    // sample diary's texts, in UTF-8 or in the table's own encoding (CP932).
    std::vector<std::string> FilesHoldingDiaryText() const {
        static const char* const texts[] = {"公園の藤の花がきれいだった。", "来月会う約束をした。", "はがき（叔母へ）",
                                            "宅配便（実家から野菜）", "晴れ時々曇り"};
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Diary.Path())) {
            if (!entry.is_regular_file()) continue;
            const std::string bytes = test_support::FileBytes(entry.path());
            for (const char* text : texts) {
                for (const std::string& form : {std::string(text), platform::Utf8ToAnsi(text)}) {
                    if (bytes.find(form) != std::string::npos) {
                        found.push_back(entry.path().filename().string() + ": " + text);
                    }
                }
            }
        }
        return found;
    }

    // The diary as the probe reads it (with Password when given): every
    // day's fields, the memo's and picture's sizes, and the diary texts.
    std::string DiaryContent(const std::string& Password = {}) const {
        std::vector<std::string> texts{"sql", Diary.Path(),
                                       "SELECT Date, CAST(Diary AS VARCHAR(250)) FROM JPDiary ORDER BY Date"};
        if (!Password.empty()) texts.insert(texts.end(), {"--password", Password});
        return Diary.Rows(Password) + Diary.ProbeAnyway(texts);
    }
    // The files of the sample's other tables and its summary words, which
    // Kagiban never touches.
    std::map<std::string, std::string> OtherFiles() const {
        std::map<std::string, std::string> files = TableFiles();
        std::erase_if(files, [](const auto& File) { return File.first.rfind("jpdiary.", 0) == 0 || File.first == "vorkel.lck"; });
        return files;
    }

    platform_test::DiaryFolder Diary{SampleFolder()};
    std::string Work;
};

}  // namespace kagiban_test
