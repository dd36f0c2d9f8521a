/*
 * Exercises TApplication's creation of forms, its main form, start-up failures and event loop,
 * together with the protected event handlers, the scope guards and the tab-order focus moves.
 * Objects made through CreateForm write their names from their destructors into the vector gFreed
 * points at, so the order of destruction can still be read once the application is gone. A
 * DialogRecorder is set up before anything that may show a message, and the test then reads what
 * it collected in Shown. Tests that enter Run also start a timer that quits the loop, so a Run
 * that does not return by itself cannot hang the suite.
 */
#include "platform/ui/app/application.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"
#include "platform/ui/app/focus.h"
#include "platform/ui/app/guards.h"
#include "platform/ui/forms/form.h"
#include "tests/platform/ui/support/qt_test_app.h"
#include "tests/platform/ui/support/recording_dialogs.h"

namespace platform {
namespace {

// Null except while a test points it at its own live vector; the destructors below check it, so
// forms freed by other tests log nothing.
std::vector<std::string>* gFreed = nullptr;

class LoggedForm : public TForm {
public:
    explicit LoggedForm(std::string Name, bool FailInCreate = false)
        : FName(std::move(Name)), FFail(FailInCreate) {
        setObjectName(QString::fromStdString(FName));
    }
    ~LoggedForm() override {
        if (gFreed) gFreed->push_back(FName);
    }
    bool Created = false;

protected:
    void FormCreate() override {
        // Throwing before Created is set leaves the flag false, which is how a test sees that
        // FormCreate did not finish.
        if (FFail) throw platform::Exception("作成に失敗しました: " + FName);
        Created = true;
    }

private:
    std::string FName;
    bool FFail;
};

class LoggedModule : public QObject, public TCreatable {
public:
    explicit LoggedModule(std::string Name) : FName(std::move(Name)) {}
    ~LoggedModule() override {
        if (gFreed) gFreed->push_back(FName);
    }

private:
    std::string FName;
};

TEST(Application, FreesWhatItCreatedInReverseOrderAndTheFirstFormIsMain) {
    std::vector<std::string> freed;
    // Set before the application exists and cleared after the inner scope has ended, because the
    // names are written while app is being destroyed.
    gFreed = &freed;
    {
        TApplication app;
        // The module is created first but is no TForm, so the main form has to be the first form
        // and not the first object.
        app.CreateForm<LoggedModule>("DataModule");
        auto* main = app.CreateForm<LoggedForm>("Main");
        app.CreateForm<LoggedForm>("Search");
        app.CreateForm<LoggedForm>("Size");
        EXPECT_EQ(app.MainForm(), main);
    }
    gFreed = nullptr;
    EXPECT_EQ(freed, (std::vector<std::string>{"Size", "Search", "Main", "DataModule"}));
}

TEST(Application, AnExceptionInOnCreateIsShownAndStartUpGoesOn) {
    platform_test::DialogRecorder dialogs;
    TApplication app;
    app.SetTitle(u"はなきろ");
    auto* failing = app.CreateForm<LoggedForm>("Broken", true);
    auto* next = app.CreateForm<LoggedForm>("Next");
    EXPECT_FALSE(failing->Created);
    EXPECT_TRUE(next->Created);
    // A form whose FormCreate threw is kept, and as the first form it is still the main one.
    EXPECT_EQ(app.MainForm(), failing);
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown[0].Kind, "box");
    EXPECT_EQ(dialogs.Shown[0].Icon, TBoxIcon::Error);
    EXPECT_EQ(dialogs.Shown[0].Caption, u"はなきろ");
    EXPECT_EQ(dialogs.Shown[0].Text, u"作成に失敗しました: Broken");
}

TEST(Application, AQuitBeforeTheLoopEndsTheLoopAtOnce) {
    TApplication app;
    app.CreateForm<LoggedForm>("Main");
    app.Terminate();
    bool loopRan = false;
    // A zero timer fires as soon as events are processed, so loopRan staying false shows that Run
    // returned without a pass of the loop.
    QTimer::singleShot(0, [&] { loopRan = true; });
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::quit(); });
    guard.start(3000);
    app.Run();
    EXPECT_FALSE(loopRan);
    EXPECT_FALSE(app.MainForm()->isVisible());
    // Lets the pending zero timer fire while loopRan, which it captures by reference, is still
    // alive.
    platform_test::ProcessEvents();
}

TEST(Application, ClosingTheMainFormEndsTheLoop) {
    TApplication app;
    auto* main = app.CreateForm<LoggedForm>("Main");
    // A second form stays open, so the loop cannot end merely because the last window has closed.
    app.CreateForm<LoggedForm>("Other")->show();
    QTimer::singleShot(0, [&] { main->close(); });
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::quit(); });
    guard.start(5000);
    app.Run();
    EXPECT_TRUE(app.Terminated());
    EXPECT_TRUE(guard.isActive());
}

TEST(Application, ExceptionsFromEventHandlersGoToTheDefaultHandling) {
    platform_test::DialogRecorder dialogs;
    TApplication app;
    app.SetTitle(u"T");
    QPushButton button;
    // Qt does not support exceptions travelling through its event dispatch, so CallProtected has
    // to stop them inside the handler.
    QObject::connect(&button, &QPushButton::clicked,
                     [] { CallProtected([] { throw platform::EDatabaseError("bad post"); }); });
    QPushButton silent;
    // EAbort ends the handler without a message: two handlers throw, but one dialog is recorded.
    QObject::connect(&silent, &QPushButton::clicked, [] { CallProtected([] { throw platform::EAbort("quiet"); }); });
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&silent, Qt::LeftButton);
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown[0].Text, u"bad post");
}

TEST(Application, GuardsRestoreCursorAndControls) {
    struct Counted {
        int Disabled = 0;
        void DisableControls() { ++Disabled; }
        void EnableControls() { --Disabled; }
    } data;
    try {
        // Both guards live inside the try block, so unwinding has run their destructors before the
        // checks after the catch.
        TScreenCursorGuard cursor;
        TDisabledControlsGuard<Counted> controls(data);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EXPECT_EQ(data.Disabled, 1);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(data.Disabled, 0);
}

TEST(Focus, MovesToTheNextAndPreviousControlInTabOrder) {
    TForm form;
    auto* a = new QLineEdit(&form);
    auto* b = new QLineEdit(&form);
    auto* c = new QLineEdit(&form);
    auto* disabled = new QLineEdit(&form);
    disabled->setEnabled(false);
    // The tab order differs from the order of creation: forward from a skips the disabled edit and
    // reaches c, then b, and backward from b returns to c.
    TForm::SetTabOrder({a, disabled, c, b});
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    a->setFocus();
    EXPECT_TRUE(MoveFocus(a, false));
    EXPECT_TRUE(c->hasFocus());
    EXPECT_TRUE(MoveFocus(c, false));
    EXPECT_TRUE(b->hasFocus());
    EXPECT_TRUE(MoveFocus(b, true));
    EXPECT_TRUE(c->hasFocus());
    EXPECT_TRUE(WorkArea().isValid());
}

}  // namespace
}  // namespace platform
