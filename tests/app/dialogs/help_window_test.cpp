// Hanakiro's help: the help menu item and F1 show the HTML help file that
// the build puts beside the program in the program's own help window.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextDocumentFragment>

#include <functional>

#include "platform/ui/app/application.h"
#include "platform/ui/dialogs/help_window.h"
#include "platform/ui/text/qt_text.h"
#include "tests/app/window_fixture.h"

namespace hanakiro_test {
namespace {

using namespace platform;

// Searches all top-level windows of the application and gives back the first visible help window,
// or null. The visibility check matters because a closed window can still be in Qt's list, and it
// must not count as shown.
THelpWindow* ShownHelpWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* help = qobject_cast<THelpWindow*>(w);
        if (help != nullptr && help->isVisible()) return help;
    }
    return nullptr;
}

class HelpWindow : public WindowTest {};

TEST_F(HelpWindow, TheHelpMenuItemAndF1ShowTheHelpFileInTheHelpWindow) {
    // As the program starts: the help file beside the executable.
    TApplication application;
    application.SetTitle(u"はなきろ");
    const QString file = QFileInfo(QStringLiteral(VORKEL_HANAKIRO_PATH)).dir().filePath("HanakiroHelp.html");
    QFile html(file);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly)) << file.toStdString();
    // The file goes through Qt's HTML conversion to plain text, so it can be compared with the
    // window's plain text whatever the markup.
    const QString text = QTextDocumentFragment::fromHtml(QString::fromUtf8(html.readAll())).toPlainText();
    // Without this check an empty or wrongly decoded file could still equal an equally empty
    // window.
    ASSERT_TRUE(text.contains(QStringLiteral("「日記一覧」タブ")));
    application.SetHelpFile(FromQString(file));
    Start();
    Show();

    struct Case {
        const char* Way;
        std::function<void()> Ask;
    };
    const Case cases[] = {
        {"menu", [&] { Form().findChild<QAction*>(QStringLiteral("hShowHelp"))->trigger(); }},
        {"F1", [&] { QTest::keyClick(&Form(), Qt::Key_F1); }},
    };
    for (const Case& c : cases) {
        // No help window may be open yet, or the one found after Ask would prove nothing. The
        // close at the end of the first pass makes this hold for the second.
        ASSERT_EQ(ShownHelpWindow(), nullptr) << c.Way;
        // Qt delivers shortcuts by the active window, so the form must be active again after the
        // help window was closed.
        QApplication::setActiveWindow(&Form());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
        c.Ask();
        platform_test::ProcessEvents();
        THelpWindow* help = ShownHelpWindow();
        ASSERT_NE(help, nullptr) << c.Way;
        EXPECT_EQ(help->windowTitle().toStdString(), "はなきろ ヘルプ") << c.Way;
        EXPECT_EQ(help->toPlainText().toStdString(), text.toStdString()) << c.Way;
        EXPECT_TRUE(dialogs_.Shown.empty()) << c.Way;
        help->close();
    }
}

}  // namespace
}  // namespace hanakiro_test
