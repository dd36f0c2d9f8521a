/*
 * Sends real key events to two edit classes inside a shown dialog and checks where the focus lands
 * and whether the default button was pressed. One templated table run serves both classes and
 * builds a new dialog for each row, so focus and the press count do not carry over. The remaining
 * tests cover the starting property values, the caret after entering by Tab, and the length limit
 * together with the password echo.
 */
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "controls/return_compo/return_key_edit.h"
#include "controls/return_compo/return_mask_edit.h"
#include "platform/ui/forms/form.h"

namespace controls {
namespace {

using PlainReturnEdit = TReturnKeyEdit<QLineEdit>;

// A dialog with a default button and three controls in tab order:
// first, the edit under test, last.
template <class Edit>
struct KeyForm {
    KeyForm() {
        First = new QLineEdit(&Form);
        Tested = new Edit(&Form);
        Last = new QLineEdit(&Form);
        Default = new QPushButton(QStringLiteral("OK"), &Form);
        Default->setDefault(true);
        QObject::connect(Default, &QPushButton::clicked, [this] { ++DefaultPressed; });
        platform::TForm::SetTabOrder({First, Tested, Last, Default});
        Form.show();
        QApplication::setActiveWindow(&Form);
        // hasFocus() needs an active window, so the constructor waits for one. A failed wait is
        // only recorded, as the ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&Form));
    }
    // Parent of the widgets below, which it deletes, so the pointers need no cleanup.
    platform::TForm Form;
    QLineEdit* First;
    Edit* Tested;
    QLineEdit* Last;
    QPushButton* Default;
    int DefaultPressed = 0;
};

struct KeyCase {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    bool ReturnNext;
    const char* FocusAfter;  // "first", "tested", "last"
};

template <class Edit>
void RunKeysTable() {
    // Shift with Up or Down moves the focus whatever ReturnNext says, plain Down leaves it, and
    // Enter moves it only with ReturnNext on.
    const KeyCase cases[] = {
        {Qt::Key_Return, Qt::NoModifier, true, "last"},
        {Qt::Key_Enter, Qt::KeypadModifier, true, "last"},
        {Qt::Key_Return, Qt::ShiftModifier, true, "first"},
        {Qt::Key_Down, Qt::ShiftModifier, true, "last"},
        {Qt::Key_Up, Qt::ShiftModifier, true, "first"},
        {Qt::Key_Return, Qt::NoModifier, false, "tested"},
        {Qt::Key_Return, Qt::ShiftModifier, false, "tested"},
        {Qt::Key_Down, Qt::ShiftModifier, false, "last"},
        {Qt::Key_Up, Qt::ShiftModifier, false, "first"},
        {Qt::Key_Down, Qt::NoModifier, true, "tested"},
    };
    for (const KeyCase& c : cases) {
        KeyForm<Edit> f;
        f.Tested->ReturnNext = c.ReturnNext;
        f.Tested->setFocus();
        ASSERT_TRUE(f.Tested->hasFocus());
        QTest::keyClick(f.Tested, c.Key, c.Modifiers);
        QWidget* expected = std::string(c.FocusAfter) == "first" ? static_cast<QWidget*>(f.First)
                            : std::string(c.FocusAfter) == "last" ? static_cast<QWidget*>(f.Last)
                                                                  : static_cast<QWidget*>(f.Tested);
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << "key " << c.Key << " modifiers " << c.Modifiers << " ReturnNext " << c.ReturnNext;
        bool swallowed = c.ReturnNext || (c.Key != Qt::Key_Return && c.Key != Qt::Key_Enter);
        // A swallowed Enter never reaches the dialog's default button; one
        // that the edit leaves to its own handling does, as on the platform.
        if (c.Key == Qt::Key_Return || c.Key == Qt::Key_Enter) {
            bool plainEnter = c.Modifiers == Qt::NoModifier;
            // Return without modifiers and with ReturnNext off expects 1 press; Shift+Return with
            // it off expects 0.
            EXPECT_EQ(f.DefaultPressed, !swallowed && plainEnter ? 1 : 0) << "ReturnNext " << c.ReturnNext;
        }
    }
}

TEST(ReturnKeyEdit, KeysTableForTheDataEditBase) { RunKeysTable<PlainReturnEdit>(); }

TEST(ReturnKeyEdit, KeysTableForTheMaskEdit) { RunKeysTable<TReturnMaskEdit>(); }

TEST(ReturnKeyEdit, DefaultsAreReturnNextOnAndCarretEndOff) {
    TReturnMaskEdit edit;
    EXPECT_TRUE(edit.ReturnNext);
    EXPECT_FALSE(edit.CarretEnd);
    // An unknown property would give an invalid QVariant, whose toBool() is false, so this also
    // shows that the name can be reached as a property.
    EXPECT_TRUE(edit.property("ReturnNext").toBool());
}

TEST(ReturnKeyEdit, CarretEndPutsTheCaretAfterTheTextUnselected) {
    for (bool carretEnd : {true, false}) {
        KeyForm<TReturnMaskEdit> f;
        f.Tested->setText(QStringLiteral("晴れのち曇り"));
        f.Tested->CarretEnd = carretEnd;
        f.First->setFocus();
        // The focus has to arrive by Tab: QLineEdit then selects all its text, which the else
        // branch relies on, while a plain setFocus() would not select it.
        QTest::keyClick(f.First, Qt::Key_Tab);
        ASSERT_TRUE(f.Tested->hasFocus());
        if (carretEnd) {
            EXPECT_FALSE(f.Tested->hasSelectedText());
            EXPECT_EQ(f.Tested->cursorPosition(), 6);
        } else {
            EXPECT_EQ(f.Tested->selectedText(), QStringLiteral("晴れのち曇り"));
        }
    }
}

TEST(ReturnKeyEdit, MaskEditKeepsItsLengthAndEcho) {
    KeyForm<TReturnMaskEdit> f;
    f.Tested->SetMaxLength(15);
    f.Tested->SetPasswordChar(u'*');
    f.Tested->setFocus();
    // Types 17 letters against a limit of 15, so "p" and "q" are dropped.
    QTest::keyClicks(f.Tested, QStringLiteral("abcdefghijklmnopq"));
    EXPECT_EQ(f.Tested->text(), QStringLiteral("abcdefghijklmno"));
    EXPECT_EQ(f.Tested->displayText(), QString(15, QChar(u'*')));
    QTest::keyClick(f.Tested, Qt::Key_Return);
    EXPECT_TRUE(f.Last->hasFocus());
}

}  // namespace
}  // namespace controls
