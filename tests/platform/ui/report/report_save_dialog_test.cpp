// The report windows' save dialogs open in the user's documents folder (the
// designer's "save as" on the report's own file once it has one), not in
// whatever folder the program was started in; a name typed there is where
// the file goes. The real Qt dialogs are opened from the windows' buttons.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/ui/report/design/report_designer.h"
#include "platform/ui/report/output/report_preview.h"
#include "tests/platform/ui/report/report_layouts.h"
#include "tests/platform/ui/report/report_test_support.h"
#include "tests/platform/ui/support/qt_test_app.h"

namespace report_test {
namespace {

// Clicks Button; Answer sees the first file dialog that opens meanwhile and
// gives the file name to accept it with (empty: cancel). False when none opened.
// The name is typed into the dialog's name field as a user would: selectFile
// leaves that field alone while it has the focus, and whether the dialog has
// been activated yet when it is first seen depends on the event order, so
// the accept could otherwise only step into the folder and stay open.
// A dialog still open after the answer is a failure and is cancelled, so the
// click returns.
bool WithFileDialog(QPushButton* Button, const std::function<QString(QFileDialog*)>& Answer) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        poll.stop();
        seen = true;
        const QString name = Answer(dialog);
        if (name.isEmpty()) {
            dialog->reject();
        } else if (auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                   nameEdit == nullptr) {
            ADD_FAILURE() << "the file dialog has no name field";
            dialog->reject();
        } else {
            nameEdit->setText(name);
            static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
        }
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the file dialog stayed open after answering " << name.toStdString();
            dialog->reject();
        }
    });
    poll.start();
    QTest::mouseClick(Button, Qt::LeftButton);
    poll.stop();
    return seen;
}

class ReportSaveDialogs : public DiaryTablesTest {
protected:
    void SetUp() override {
        DiaryTablesTest::SetUp();
        AddDay(2024, 3, 1, QStringLiteral("朝から雨"));
        report_ = std::make_unique<TReport>(nullptr);
        AddDataSets(*report_);
        DiaryLayout(*report_, false);
        // A profile with its documents folder, and a start folder elsewhere.
        std::filesystem::create_directories(Documents());
        std::filesystem::create_directories(Path("started-here"));
        old_profile_ = qgetenv("USERPROFILE");
        qputenv("USERPROFILE", QByteArray::fromStdString(Path("profile")));
        old_current_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(Path("started-here")));
    }
    void TearDown() override {
        QDir::setCurrent(old_current_);
        if (old_profile_.isNull()) qunsetenv("USERPROFILE");
        else qputenv("USERPROFILE", old_profile_);
        report_.reset();
        DiaryTablesTest::TearDown();
    }
    std::string Documents() const { return Path("profile") + "/Documents"; }
    static std::string Folder(QFileDialog* Dialog) { return Dialog->directory().absolutePath().toStdString(); }

    std::unique_ptr<TReport> report_;
    QByteArray old_profile_;
    QString old_current_;
};

TEST_F(ReportSaveDialogs, ThePreviewsPdfExportOpensInTheDocumentsFolderAndWritesTheFileChosen) {
    report_->PrepareReport();
    TReportPreview preview(*report_);
    const bool opened = WithFileDialog(preview.findChild<QPushButton*>(QStringLiteral("PdfButton")),
                                       [&](QFileDialog* Dialog) {
                                           EXPECT_EQ(Folder(Dialog), Documents());
                                           return QStringLiteral("diary.pdf");
                                       });
    EXPECT_TRUE(opened);
    EXPECT_EQ(PdfPageCount(Documents() + "/diary.pdf"), report_->PreparedPages().Count());
    EXPECT_FALSE(std::filesystem::exists(Path("started-here/diary.pdf")));
}

TEST_F(ReportSaveDialogs, TheDesignersSaveDialogsOpenInTheDocumentsFolderThenOnTheReportsFile) {
    TReportDesignerWindow designer(*report_);
    auto* save = designer.findChild<QPushButton*>(QStringLiteral("SaveButton"));
    auto* saveAs = designer.findChild<QPushButton*>(QStringLiteral("SaveAsButton"));
    // A report without a file: both ask from the documents folder.
    bool opened = WithFileDialog(saveAs, [&](QFileDialog* Dialog) {
        EXPECT_EQ(Folder(Dialog), Documents());
        return QString();
    });
    EXPECT_TRUE(opened);
    opened = WithFileDialog(save, [&](QFileDialog* Dialog) {
        EXPECT_EQ(Folder(Dialog), Documents());
        return QStringLiteral("diary.fr3");
    });
    EXPECT_TRUE(opened);
    const std::string saved = Documents() + "/diary.fr3";
    EXPECT_EQ(report_->FileName().toStdString(), saved);
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(Path("started-here/diary.fr3")));

    // Once the report has its file, save as opens on that file.
    opened = WithFileDialog(saveAs, [&](QFileDialog* Dialog) {
        EXPECT_EQ(Folder(Dialog), Documents());
        EXPECT_EQ(Dialog->selectedFiles(), QStringList{QString::fromStdString(saved)});
        return QString();
    });
    EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace report_test
