// The remote-login dialog: the application installs it into the dataset
// layer's hook; OK hands back the names typed, Cancel answers false and
// leaves the names alone.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/db/session/db_session.h"
#include "platform/ui/app/application.h"
#include "platform/ui/dialogs/login_dialog.h"
#include "platform/ui/text/qt_text.h"
#include "tests/platform/ui/support/qt_test_app.h"

namespace platform {
namespace {

// Answers the dialog the hook is about to show: checks what it shows, types
// into both edits and presses OK or Cancel.
void AnswerLoginDialog(bool Ok, QString* ShownUser) {
    QTimer::singleShot(0, [Ok, ShownUser] {
        auto* dialog = qobject_cast<TRemoteLoginDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* user = dialog->findChild<QLineEdit*>("UserName");
        auto* password = dialog->findChild<QLineEdit*>("Password");
        ASSERT_NE(user, nullptr);
        ASSERT_NE(password, nullptr);
        *ShownUser = user->text();
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        user->clear();
        password->clear();
        // QTest types ASCII only: the Japanese name goes in as an edit would take it.
        user->insert(QStringLiteral("佐藤"));
        QTest::keyClicks(password, QStringLiteral("kagi 42"));
        dialog->findChild<QPushButton*>(Ok ? "OK" : "Cancel")->click();
    });
}

TEST(RemoteLoginDialog, TheApplicationInstallsItOkGivesTheTypedNamesCancelFalse) {
    RemoteLoginDialog() = nullptr;
    {
        TApplication app;
        ASSERT_TRUE(static_cast<bool>(RemoteLoginDialog()));
    }
    struct Case {
        bool Ok;
        UnicodeString User;
        UnicodeString Password;
    };
    for (const Case& c : {Case{true, u"佐藤", u"kagi 42"}, Case{false, u"admin", u"old"}}) {
        UnicodeString user = u"admin";
        UnicodeString password = u"old";
        QString shown;
        AnswerLoginDialog(c.Ok, &shown);
        EXPECT_EQ(RemoteLoginDialog()(user, password), c.Ok);
        // The dialog starts from the session's names.
        EXPECT_EQ(shown, QStringLiteral("admin"));
        EXPECT_EQ(user, c.User);
        EXPECT_EQ(password, c.Password);
    }
}

}  // namespace
}  // namespace platform
