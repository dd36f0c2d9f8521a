// Hanakiro's start-up as a real process: the data folder, the tables made
// when their data files are missing, the warnings and failure chains, and
// the diary table held by another process.
#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "tests/app/hanakiro_test_support.h"

namespace hanakiro_test {
namespace {

// The script Run uses unless a test passes another. It closes the main window as soon as that
// appears, so a start-up that succeeds ends by itself.
const QString kCloseScript = QStringLiteral("waitwindow FormHanakiro 60000\nclose FormHanakiro\n");
// Each \\n here is a backslash and an n, not a line break: a reported dialog is read from a single
// output line, so the expected text has to match in that form.
const QString kNoDataFolder = QString::fromUtf16(
    u"保存先フォルダがないか、または、作成できません。\\n正しい保存先フォルダを指定してください。\\n"
    u"プログラムを終了します。");
const QString kDiaryNotOpened = QString::fromUtf16(u"”はなきろ”のデータテーブルが開けません。");

// The dialogs the driver reported, as "kind<TAB>text".
QStringList Dialogs(const RunResult& Result) {
    QStringList dialogs;
    for (const QString& line : Result.Lines) {
        const QStringList fields = line.split('\t');
        // Field 0 marks the line, field 1 is the kind and field 3 the text; field 2 is left out.
        // "DIALOG", "warning", "x", "Text" thus becomes "warning<TAB>Text". value() gives an empty
        // string for a field that is not there, so short lines do no harm.
        if (fields.value(0) == QStringLiteral("DIALOG")) dialogs << fields.value(1) + "\t" + fields.value(3);
    }
    return dialogs;
}

std::string Today() { return QDate::currentDate().toString(Qt::ISODate).toStdString(); }

bool Exists(const QString& Path) { return QFileInfo::exists(Path); }

// GoogleTest builds a new fixture for each test, so no test sees another's profile. Runs within
// one test share it: a second Run meets the files the first one left behind.
class StartUp : public ::testing::Test {
protected:
    RunResult Run(const QStringList& Arguments = {}, const QString& Script = kCloseScript) {
        return RunHanakiro(profile_.Root() + "/script.txt", Script, Arguments);
    }
    std::string Folder() const { return profile_.DefaultTableFolder().toStdString(); }

    FreshProfile profile_;
};

TEST_F(StartUp, AnEmptyProfileGetsItsFoldersTablesAndTodaysDiaryDay) {
    const RunResult result = Run();
    ASSERT_TRUE(result.Finished);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors.toStdString();
    EXPECT_TRUE(Dialogs(result).isEmpty()) << Dialogs(result).join("\n").toStdString();
    EXPECT_TRUE(result.Lines.contains(QString::fromUtf16(u"WINDOW\tFormHanakiro\tはなきろ")))
        << result.Lines.join("\n").toStdString();

    const QString folder = profile_.DefaultTableFolder();
    for (const char* file : {"JPDiary.dat", "JPDiary.idx", "JPDiary.blb", "KINSEN.dat", "KINSEN.idx", "KAMOKU.dat",
                             "KAMOKU.idx", "vorkel.lck"}) {
        EXPECT_TRUE(Exists(folder + "/" + file)) << file << ": " << FilesOf(folder).join(" ").toStdString();
    }
    EXPECT_FALSE(Exists(profile_.IniFolder()));
    // Six fields with only the first filled: the date, then five separators. Comparing the whole
    // vector also proves that the table holds exactly one row.
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary"}), std::vector<std::string>{Today() + "|||||"});
    // KINSEN's secondary indexes, by name, over their fields.
    for (const char* index : {"コードカウント", "コード", "カウンタ"}) {
        // Starts as a failure, so the check passes only if the probe call really stores 0 here.
        int status = 1;
        ProbeLines({"indexstats", Folder(), "KINSEN", index}, &status);
        EXPECT_EQ(status, 0) << index;
    }
}

TEST_F(StartUp, AnArgumentFolderIsCreatedWithTheTablesAndTheDefaultFolderStillIs) {
    // Neither "elsewhere" nor the folder below it exists, so two levels have to be made; the space
    // in the name shows that the argument arrives in one piece.
    const QString data = profile_.Root() + "/elsewhere/diary data";
    const RunResult result = Run({data});
    ASSERT_TRUE(result.Finished);
    EXPECT_TRUE(Dialogs(result).isEmpty()) << Dialogs(result).join("\n").toStdString();
    for (const char* file : {"JPDiary.dat", "KINSEN.dat", "KAMOKU.dat"}) EXPECT_TRUE(Exists(data + "/" + file)) << file;
    EXPECT_TRUE(QDir(profile_.DefaultTableFolder()).exists());
    EXPECT_FALSE(Exists(profile_.DefaultTableFolder() + "/JPDiary.dat"));
    EXPECT_EQ(ProbeLines({"rows", data.toStdString(), "JPDiary"}).size(), 1u);
}

TEST_F(StartUp, OnlyAMissingDataFileIsCreatedWhateverTheLetterCase) {
    // This run makes the tables that the steps below fill, remove and rename.
    ASSERT_TRUE(Run().Finished);
    const QString folder = profile_.DefaultTableFolder();
    probe_test::RunProbeOutput({"insert", Folder(), "KINSEN", "年月日=2024-01-05;コード=A1;入金=1000"});
    probe_test::RunProbeOutput({"insert", Folder(), "JPDiary", "Date=2024-01-05;Weather=晴れ"});

    // The diary's data file goes: only the diary is made again, the cash line stays.
    ASSERT_TRUE(QFile::remove(folder + "/JPDiary.dat"));
    EXPECT_TRUE(Dialogs(Run()).isEmpty());
    // The row for 2024-01-05 went with the old data file, although JPDiary.idx and JPDiary.blb
    // were still in the folder.
    EXPECT_EQ(ProbeLines({"rows", Folder(), "JPDiary"}), std::vector<std::string>{Today() + "|||||"});
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KINSEN"}).size(), 1u);

    // Data files spelled in another case are the tables: nothing is made.
    for (const char* ext : {".dat", ".idx", ".blb"}) {
        ASSERT_TRUE(QFile::rename(folder + "/JPDiary" + ext, folder + "/jpdiary" + ext));
    }
    // Only the data file of KINSEN is renamed; its index file keeps the old spelling, and the row
    // must still be found.
    ASSERT_TRUE(QFile::rename(folder + "/KINSEN.dat", folder + "/Kinsen.DAT"));
    EXPECT_TRUE(Dialogs(Run()).isEmpty());
    // These two checks need a file system that tells letter cases apart; on another one the old
    // names would still find the renamed files.
    EXPECT_FALSE(Exists(folder + "/JPDiary.dat"));
    EXPECT_FALSE(Exists(folder + "/KINSEN.dat"));
    EXPECT_EQ(ProbeLines({"rows", Folder(), "KINSEN"}).size(), 1u);
}

TEST_F(StartUp, AnUncreatableDataFolderGivesOneWarningAndEnds) {
    // A file stands where a folder has to be made.
    QFile blocker(profile_.Root() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* Name;
        QStringList Arguments;
        // Both the expected outcome and a switch: false makes the loop block Documents before the
        // run.
        bool DefaultFolderMade;
    };
    // The order matters. The second case replaces Documents with a file and nothing puts it back,
    // so the first case could no longer get its default folder if it ran later.
    const Case cases[] = {
        {"argument folder", {profile_.Root() + "/blocker/data"}, true},
        {"default folder", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.DefaultFolderMade) {
            // Documents is a file: the default data folder cannot be made.
            ASSERT_TRUE(QDir(profile_.Profile() + "/Documents").removeRecursively());
            QFile documents(profile_.Profile() + "/Documents");
            ASSERT_TRUE(documents.open(QIODevice::WriteOnly));
            documents.close();
        }
        const RunResult result = Run(c.Arguments);
        ASSERT_TRUE(result.Finished);
        // Giving up is not reported through the exit code; the warning is the only sign.
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(Dialogs(result), QStringList{"warning\t" + kNoDataFolder});
        EXPECT_EQ(QDir(profile_.DefaultTableFolder()).exists(), c.DefaultFolderMade);
        // The window never comes.
        EXPECT_FALSE(result.Lines.contains(QString::fromUtf16(u"WINDOW\tFormHanakiro\tはなきろ")));
        EXPECT_FALSE(result.Lines.contains(QStringLiteral("DONE")));
    }
}

TEST_F(StartUp, AFailedCreateEndsTheChainWithItsMessages) {
    struct Case {
        const char* InTheWay;
        const char16_t* Error;
        // True when a "box" dialog comes before the error, which puts the error at index 1 instead
        // of 0.
        bool MessageFirst;
        // The tables are made in the order JPDiary, KINSEN, KAMOKU, and a failure stops the rest.
        // A blocked KINSEN.dat therefore leaves KAMOKU.dat missing, while a blocked KAMOKU.dat has
        // nothing after it.
        std::vector<const char*> NotMade;
    };
    const Case cases[] = {
        {"JPDiary.dat", u"JPDiaryテーブルが作成できませんでした。", true, {"KINSEN.dat", "KAMOKU.dat"}},
        {"KINSEN.dat", u"KINSENテーブルが作成できませんでした。", true, {"KAMOKU.dat"}},
        {"KAMOKU.dat", u"KAMOKUテーブルが作成できませんでした。", false, {}},
    };
    for (const Case& c : cases) {
        // A folder for each case, such as "KINSEN.dat-case", keeps tables made in one case from
        // upsetting the NotMade check of another.
        const QString folder = profile_.Root() + "/" + c.InTheWay + "-case";
        ASSERT_TRUE(QDir().mkpath(folder + "/" + c.InTheWay));  // a folder where the data file goes
        const QStringList dialogs = Dialogs(Run({folder}));
        ASSERT_FALSE(dialogs.isEmpty()) << c.InTheWay;
        // The whole entry must match, and -1 means it was not shown. Dialogs that follow the error
        // are not checked.
        const int at = dialogs.indexOf("error\t" + QString::fromUtf16(c.Error));
        ASSERT_GE(at, 0) << c.InTheWay << ": " << dialogs.join("\n").toStdString();
        if (c.MessageFirst) {
            ASSERT_EQ(at, 1) << dialogs.join("\n").toStdString();
            EXPECT_TRUE(dialogs[0].startsWith("box\t")) << dialogs[0].toStdString();
        } else {
            EXPECT_EQ(at, 0) << dialogs.join("\n").toStdString();
        }
        for (const char* file : c.NotMade) EXPECT_FALSE(Exists(folder + "/" + file)) << c.InTheWay << " " << file;
    }
}

TEST_F(StartUp, ADiaryTableHeldExclusivelyElsewhereWarnsOpensTheRestAndEnds) {
    ASSERT_TRUE(Run().Finished);
    probe_test::ProbeProcess holder({"hold", Folder(), "JPDiary", "exclusive", "60000"});
    // Waiting for this line makes sure the table is held before the program starts; otherwise the
    // two would race for it.
    ASSERT_EQ(holder.ReadLine(), "HELD");
    const RunResult result = Run();
    // Released before the assertions, so a failed one does not leave the table held.
    holder.Stop();
    ASSERT_TRUE(result.Finished);
    EXPECT_EQ(result.ExitCode, 0);
    const QStringList dialogs = Dialogs(result);
    ASSERT_FALSE(dialogs.isEmpty());
    EXPECT_EQ(dialogs[0], "warning\t" + kDiaryNotOpened);
    EXPECT_EQ(dialogs.size(), 1) << dialogs.join("\n").toStdString();
    // The other tables opened: no engine error about them follows.
    for (const QString& d : dialogs) EXPECT_FALSE(d.contains("11013")) << d.toStdString();
    EXPECT_FALSE(result.Lines.contains(QStringLiteral("DONE")));
}

TEST_F(StartUp, AnEncryptedDiaryWhosePasswordIsCancelledWarnsAndEnds) {
    // No run has come before, so the folder must be made here for the probe to put the table in.
    ASSERT_TRUE(QDir().mkpath(profile_.DefaultTableFolder()));
    probe_test::RunProbeOutput({"create", Folder(), "JPDiary",
                                "Date:DATE,Weather:VARCHAR(40),Received:VARCHAR(80),Sent:VARCHAR(80),Diary:MEMO,"
                                "Picture:GRAPHIC",
                                "--primary", "Date", "--password", "himitsu"});
    ASSERT_TRUE(Exists(profile_.DefaultTableFolder() + "/JPDiary.dat"));
    // The answer goes ahead of the closing script because the password prompt comes up during
    // start-up, before there is a main window to wait for.
    const RunResult result = Run({}, QStringLiteral("answer Cancel\n") + kCloseScript);
    ASSERT_TRUE(result.Finished);
    const QStringList dialogs = Dialogs(result);
    // The prompt and one message: nothing about closed tables follows.
    ASSERT_EQ(dialogs.size(), 2) << dialogs.join("\n").toStdString();
    EXPECT_TRUE(dialogs[0].startsWith("password")) << dialogs[0].toStdString();
    EXPECT_EQ(dialogs[1], "warning\t" + kDiaryNotOpened);
    // The other tables were made all the same.
    EXPECT_TRUE(Exists(profile_.DefaultTableFolder() + "/KINSEN.dat"));
    EXPECT_FALSE(result.Lines.contains(QStringLiteral("DONE")));
}

TEST_F(StartUp, WhileHanakiroRunsTheDiaryTableCannotBeOpenedExclusively) {
    const QString go = profile_.Root() + "/go";
    QProcess program;
    // The script keeps the window open until the "go" file appears, which gives the test time to
    // try the table from outside.
    StartHanakiro(program, profile_.Root() + "/script.txt",
                  "waitwindow FormHanakiro 60000\nwaitfile " + go + " 60000\nclose FormHanakiro\n", {});
    QString seen;
    // Output may arrive in pieces, so it is gathered until the window line is complete. The loop
    // also ends when nothing comes for 60 seconds or the program exits; the assertion after it
    // tells these apart.
    while (!seen.contains(QStringLiteral("WINDOW\tFormHanakiro")) && program.waitForReadyRead(60000)) {
        seen += QString::fromUtf8(program.readAllStandardOutput());
    }
    ASSERT_TRUE(seen.contains(QStringLiteral("WINDOW\tFormHanakiro"))) << seen.toStdString();
    const auto [output, status] = probe_test::RunProbeOutput({"try", Folder(), "JPDiary", "exclusive"});
    // EXPECT and not ASSERT: after a mismatch the test still goes on to create the "go" file and
    // let the program close.
    EXPECT_EQ(status, 1);
    // rfind with position 0 looks only at the start of the text, so this means "begins with ERROR
    // 11013".
    EXPECT_EQ(output.rfind("ERROR 11013", 0), 0u) << output;
    QFile signal(go);
    ASSERT_TRUE(signal.open(QIODevice::WriteOnly));
    signal.close();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace hanakiro_test
